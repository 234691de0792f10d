/*
 * Serves a file or standard input as one forward stream, with a replayable start. Head() pulls
 * bytes off the descriptor into head_ without moving position_; Read() and Skip() use up those
 * bytes before they touch the descriptor, which already stands just past them. Open() must succeed
 * first. The first failure stays in error_ and stops further reads.
 */
#include "tools/qfm3play/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qfm3play {

// Standard input is not closed here, since Open() sets owned_ only for a descriptor it opened
// itself.
InputFile::~InputFile() {
  if (owned_ && fd_ >= 0) close(fd_);
}

bool InputFile::Open(const std::string& path) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::string("cannot open: ") + std::strerror(errno);
      return false;
    }
    owned_ = true;
  }
  if (fstat(fd_, &status_) != 0) {
    error_ = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(status_.st_mode)) {
    error_ = "is a directory";
    return false;
  }
  return true;
}

size_t InputFile::ReadFd(uint8_t* out, size_t count) {
  size_t done = 0;
  // A pipe may deliver less than asked, so reading goes on until the count is met, the input ends
  // or an error is recorded; an EINTR simply retries.
  while (done < count && error_.empty()) {
    const ssize_t n = read(fd_, out + done, count - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error_ = std::string("cannot read: ") + std::strerror(errno);
    }
  }
  return done;
}

std::span<const uint8_t> InputFile::Head(size_t count) {
  // Growing is possible only at position 0, where the descriptor is sure to stand at head_.size().
  // Head(4) followed by Head(12) reads just 8 more bytes. Growth may reallocate head_, which
  // invalidates spans returned earlier.
  if (head_.size() < count && position_ == 0) {
    const size_t had = head_.size();
    head_.resize(count);
    head_.resize(had + ReadFd(head_.data() + had, count - had));
  }
  return std::span<const uint8_t>(head_).first(std::min(count, head_.size()));
}

size_t InputFile::Read(std::span<uint8_t> out) {
  size_t done = 0;
  if (position_ < head_.size()) {
    done = std::min(out.size(), head_.size() - size_t(position_));
    std::memcpy(out.data(), head_.data() + position_, done);
  }
  done += ReadFd(out.data() + done, out.size() - done);
  position_ += done;
  return done;
}

bool InputFile::ReadAll(std::vector<uint8_t>& bytes, size_t limit) {
  bytes.clear();
  constexpr size_t kPiece = 64 * 1024;
  while (bytes.size() < limit) {
    const size_t had = bytes.size();
    const size_t piece = std::min(kPiece, limit - had);
    bytes.resize(had + piece);
    const size_t n = Read(std::span<uint8_t>(bytes).subspan(had));
    bytes.resize(had + n);
    // Read() comes up short only at the end or on a failure; failed() tells the two apart.
    if (n < piece) break;
  }
  return !failed();
}

bool InputFile::Skip(uint64_t count) {
  const uint64_t from_head = position_ < head_.size() ? std::min<uint64_t>(count, head_.size() - position_) : 0;
  position_ += from_head;
  count -= from_head;
  if (count == 0) return true;
  if (S_ISREG(status_.st_mode)) {
    const off_t at = lseek(fd_, off_t(count), SEEK_CUR);
    // lseek goes past the end of a regular file without complaint, so the resulting offset is
    // compared with the size.
    if (at < 0 || at > status_.st_size) return false;
    position_ += count;
    return true;
  }
  uint8_t scratch[4096];
  while (count > 0) {
    const size_t n = Read(std::span<uint8_t>(scratch, size_t(std::min<uint64_t>(count, sizeof scratch))));
    if (n == 0) return false;
    count -= n;
  }
  return true;
}

std::optional<uint64_t> InputFile::size() const {
  if (!S_ISREG(status_.st_mode)) return std::nullopt;
  return uint64_t(status_.st_size);
}

}  // namespace qfm3play
