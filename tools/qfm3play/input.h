// The player's input, opened once and read from that one handle, so that pipes, FIFOs and
// process substitution work as well as files. The first bytes, read to tell the input's kind,
// are kept and served again to whatever reads the input next.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qfm3play {

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // "-" is standard input. False with error() set when it cannot be opened or is a directory.
  bool Open(const std::string& path);
  // The first `count` bytes (fewer at the end of the input), read once and kept.
  std::span<const uint8_t> Head(size_t count);
  // Up to out.size() bytes from the current position; fewer only at the end or on a failure.
  size_t Read(std::span<uint8_t> out);
  // Everything from the current position to the end, or its first `limit` bytes.
  bool ReadAll(std::vector<uint8_t>& bytes, size_t limit = SIZE_MAX);
  // Moves `count` bytes on (a seek where the input can, a read elsewhere); false at the end.
  bool Skip(uint64_t count);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  const struct stat& status() const { return status_; }
  uint64_t position() const { return position_; }
  // The whole input's size, when it is a regular file.
  std::optional<uint64_t> size() const;

 private:
  size_t ReadFd(uint8_t* out, size_t count);

  int fd_ = -1;
  bool owned_ = false;
  struct stat status_ {};
  std::vector<uint8_t> head_;  // the first bytes of the input
  uint64_t position_ = 0;      // bytes handed out or skipped
  std::string error_;
};

}  // namespace qfm3play
