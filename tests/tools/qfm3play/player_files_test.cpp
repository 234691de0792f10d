// The built player as a user runs it: a child process with arguments, its input through a
// pipe, a FIFO or a descriptor, its output onto links, devices and FIFOs, and signals sent to
// it. Each case checks the exit status, the message, the input's bytes and what is left in the
// folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/tools/qfm3play/test_support.h"
#include "tools/qfm3play/wav_io.h"

namespace qfm3play::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ToolRun {
  int code = -1;  // the exit status, or -1 when a signal ended it
  std::string out, err;
};

// What the child gets besides its arguments: standard input from these bytes (or an empty
// pipe), standard output to `stdout_fd` when set, and `extra` handed over as descriptor 10.
struct ChildSetup {
  Bytes stdin_bytes;
  int stdout_fd = -1;
  int extra = -1;
};

pid_t Spawn(const std::vector<std::string>& args, const ChildSetup& setup, int& in_w, int& out_r, int& err_r) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (setup.extra >= 0) dup2(setup.extra, 10);
    std::vector<char*> argv;
    static std::string player = QFM3PLAY_PATH;
    argv.push_back(player.data());
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(player.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]), close(out[1]), close(err[1]);
  in_w = in[1], out_r = out[0], err_r = err[0];
  return pid;
}

// Reads both outputs to their end while the input is fed, then waits for the child.
ToolRun Finish(pid_t pid, int in_w, int out_r, int err_r, const Bytes& stdin_bytes) {
  ToolRun run;
  std::thread feeder([&] {
    signal(SIGPIPE, SIG_IGN);
    for (size_t done = 0; done < stdin_bytes.size();) {
      const ssize_t n = write(in_w, stdin_bytes.data() + done, stdin_bytes.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(in_w);
  });
  pollfd fds[2] = {{out_r, POLLIN, 0}, {err_r, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ToolRun RunTool(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
  int in_w, out_r, err_r;
  const pid_t pid = Spawn(args, setup, in_w, out_r, err_r);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return {};
  return Finish(pid, in_w, out_r, err_r, setup.stdin_bytes);
}

// A one-note song at 500 ticks per quarter note (a tick is a millisecond): C4 for 300 ms.
const Bytes kSong = Smf(0, 500, {{0x00, 0x90, 0x3C, 0x7F, 0x82, 0x2C, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}});

void Put(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A canonical WAV file of 16-bit stereo at `rate`; its data chunk states `stated` bytes.
Bytes WavFile(const std::vector<int16_t>& samples, uint32_t rate, std::optional<uint32_t> stated = std::nullopt) {
  const uint32_t bytes = uint32_t(samples.size() * 2);
  Bytes h = {'R', 'I', 'F', 'F'};
  Put(h, stated ? (*stated == 0xFFFFFFFF ? *stated : 36 + *stated) : 36 + bytes, 4);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(h, 16, 4), Put(h, 1, 2), Put(h, 2, 2), Put(h, rate, 4), Put(h, rate * 4, 4), Put(h, 4, 2), Put(h, 16, 2);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  Put(h, stated.value_or(bytes), 4);
  for (const int16_t s : samples) Put(h, uint16_t(s), 2);
  return h;
}

// The same file with an odd-length chunk (and its pad byte) before the format, which a reader
// of a pipe must step over by reading.
Bytes WithChunkBeforeFormat(Bytes wav) {
  const Bytes chunk = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', '!', 0};
  wav.insert(wav.begin() + 12, chunk.begin(), chunk.end());
  const uint32_t riff = uint32_t(wav.size() - 8);
  for (int i = 0; i < 4; ++i) wav[size_t(4 + i)] = uint8_t(riff >> (8 * i));
  return wav;
}

std::vector<int16_t> Ramp(size_t frames) {
  std::vector<int16_t> samples;
  for (size_t i = 0; i < frames; ++i) samples.insert(samples.end(), {int16_t(i * 7 % 20000 - 10000), int16_t(-int(i % 3000))});
  return samples;
}

std::set<std::string> Entries(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  return names;
}

// The frames of a WAV file the player wrote, through the player's own reader.
WaveInput ReadOutput(const std::string& path) {
  WaveInput wave;
  std::string error;
  EXPECT_TRUE(ReadWav(path, wave, error)) << path << ": " << error;
  return wave;
}

class PlayerCliTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    WriteFile(dir_.File(name), bytes);
    return dir_.File(name);
  }
  ScratchDir dir_;
};

// The output names the input, by its own name or through a link: refused before anything is
// played, the input untouched, nothing new in the folder.
TEST_F(PlayerCliTest, AnOutputThatIsTheInputIsRefused) {
  const std::string song = Write("song.mid", kSong);
  const std::string sound = Write("sound.wav", WavFile(Ramp(2000), 22050));
  fs::create_hard_link(song, dir_.File("hard.mid"));
  fs::create_symlink("song.mid", dir_.File("soft.mid"));
  fs::create_symlink("soft.mid", dir_.File("softer.mid"));
  fs::create_symlink("sound.wav", dir_.File("soft.wav"));
  const struct {
    const char* name;
    std::string input, output;
  } cases[] = {
      {"the same MIDI file", song, song},
      {"the same WAV file", sound, sound},
      {"a hard link to it", song, dir_.File("hard.mid")},
      {"a symbolic link to it", song, dir_.File("soft.mid")},
      {"a link to a link to it", song, dir_.File("softer.mid")},
      {"a link as the input", dir_.File("soft.wav"), sound},
  };
  const std::set<std::string> before = Entries(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = ReadFile(c.input);
    const ToolRun run = RunTool({c.input, "-o", c.output});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("qfm3play: " + c.output + ": is the input file"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(c.input), input);
    EXPECT_EQ(Entries(dir_), before);
  }
  // Standard output opened onto the input, as `>> song.mid` does.
  const int fd = open(song.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ChildSetup setup;
  setup.stdout_fd = fd;
  const ToolRun run = RunTool({song, "-o", "-"}, setup);
  close(fd);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("standard output is the input file"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(song), kSong);
}

// A link's target is written and the link stays; a directory is refused before playing.
TEST_F(PlayerCliTest, LinksAreFollowedAndDirectoriesRefused) {
  const std::string song = Write("song.mid", kSong);
  Write("old.wav", {'o', 'l', 'd'});
  fs::create_symlink("old.wav", dir_.File("to-old.wav"));
  fs::create_symlink("sub/new.wav", dir_.File("to-new.wav"));
  fs::create_directory(dir_.File("sub"));
  const ToolRun reference = RunTool({song, "-o", dir_.File("plain.wav"), "--tail-ms", "100"});
  ASSERT_EQ(reference.code, 0) << reference.err;
  const Bytes expected = ReadFile(dir_.File("plain.wav"));
  for (const char* link : {"to-old.wav", "to-new.wav"}) {
    SCOPED_TRACE(link);
    const ToolRun run = RunTool({song, "-o", dir_.File(link), "--tail-ms", "100"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir_.File(link))) << "the link was replaced";
    EXPECT_EQ(ReadFile(dir_.File(link)), expected);
  }
  EXPECT_EQ(ReadFile(dir_.File("old.wav")), expected);
  EXPECT_EQ(ReadFile(dir_.File("sub/new.wav")), expected);

  const std::set<std::string> before = Entries(dir_);
  const ToolRun run = RunTool({song, "-o", dir_.File("sub")});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("sub: is a directory"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("wrote"), std::string::npos) << "played before refusing: " << run.err;
  EXPECT_EQ(Entries(dir_), before);
  EXPECT_TRUE(fs::is_directory(dir_.File("sub")));
}

TEST_F(PlayerCliTest, AFileThatCannotBeWrittenIsRefusedBeforePlaying) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, which may write any file";
  const std::string song = Write("song.mid", kSong);
  const std::string locked = Write("locked.wav", {'k', 'e', 'e', 'p'});
  fs::permissions(locked, fs::perms::owner_read);
  const ToolRun run = RunTool({song, "-o", locked});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("cannot write " + locked), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(locked), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"song.mid", "locked.wav"}));
}

// A character device (the null device, made here) takes the output and stays a device.
TEST_F(PlayerCliTest, ADeviceIsWrittenNotReplaced) {
  const std::string song = Write("song.mid", kSong);
  const std::string node = dir_.File("null");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  const ToolRun run = RunTool({song, "-o", node, "--tail-ms", "100"});
  EXPECT_EQ(run.code, 0) << run.err;
  struct stat st;
  ASSERT_EQ(stat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
  EXPECT_EQ(st.st_rdev, makedev(1, 3));
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"song.mid", "null"}));
}

// A FIFO and standard output receive the WAV as it is made, with the lengths a streaming
// reader takes for "to the end"; the FIFO stays a FIFO.
TEST_F(PlayerCliTest, AFifoAndStandardOutputReceiveTheWavAsAStream) {
  const std::string song = Write("song.mid", kSong);
  const ToolRun reference = RunTool({song, "-o", dir_.File("plain.wav"), "--tail-ms", "100"});
  ASSERT_EQ(reference.code, 0) << reference.err;
  const WaveInput expected = ReadOutput(dir_.File("plain.wav"));
  ASSERT_GT(expected.frames(), 1000u);

  const ToolRun piped = RunTool({song, "-o", "-", "--tail-ms", "100"});
  ASSERT_EQ(piped.code, 0) << piped.err;
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes from_fifo;
  std::thread reader([&] { from_fifo = ReadFile(fifo); });
  const ToolRun fifo_run = RunTool({song, "-o", fifo, "--tail-ms", "100"});
  reader.join();
  ASSERT_EQ(fifo_run.code, 0) << fifo_run.err;
  EXPECT_TRUE(fs::is_fifo(fifo));

  for (const Bytes& stream : {Bytes(piped.out.begin(), piped.out.end()), from_fifo}) {
    ASSERT_GT(stream.size(), 44u);
    EXPECT_EQ(Bytes(stream.begin() + 4, stream.begin() + 8), Bytes(4, 0xFF));
    EXPECT_EQ(Bytes(stream.begin() + 40, stream.begin() + 44), Bytes(4, 0xFF));
    const WaveInput got = ReadOutput(Write("stream.wav", stream));
    EXPECT_EQ(got.rate, expected.rate);
    EXPECT_EQ(got.data, expected.data);
  }
}

// Standard input, a pipe named as a file, a FIFO and a descriptor (process substitution) all
// play as the file itself does, MIDI and WAV alike.
TEST_F(PlayerCliTest, InputsThatCanBeReadOnlyOncePlay) {
  for (const Bytes& content : {kSong, WavFile(Ramp(30000), 22050), WithChunkBeforeFormat(WavFile(Ramp(30000), 22050))}) {
    const std::string file = Write("input", content);
    ASSERT_EQ(RunTool({file, "-o", dir_.File("plain.wav"), "--tail-ms", "100"}).code, 0);
    const Bytes expected = ReadFile(dir_.File("plain.wav"));
    const struct {
      const char* name;
      std::string input;
    } cases[] = {{"standard input", "-"}, {"/dev/stdin", "/dev/stdin"}, {"a FIFO", dir_.File("fifo")}, {"a descriptor", "/dev/fd/10"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ChildSetup setup;
      std::thread fifo_writer;
      int pipe_fds[2] = {-1, -1};
      if (c.input == "/dev/fd/10") {
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        setup.extra = pipe_fds[0];
        fifo_writer = std::thread([&] {
          for (size_t done = 0; done < content.size();) {
            const ssize_t n = write(pipe_fds[1], content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += size_t(n);
          }
          close(pipe_fds[1]);
        });
      } else if (c.input == dir_.File("fifo")) {
        ASSERT_EQ(mkfifo(c.input.c_str(), 0600), 0);
        fifo_writer = std::thread([&] { WriteFile(c.input, content); });
      } else {
        setup.stdin_bytes = content;
      }
      int in_w, out_r, err_r;
      const pid_t pid = Spawn({c.input, "-o", dir_.File("out.wav"), "--tail-ms", "100"}, setup, in_w, out_r, err_r);
      ASSERT_GT(pid, 0);
      if (pipe_fds[0] >= 0) close(pipe_fds[0]);
      const ToolRun run = Finish(pid, in_w, out_r, err_r, setup.stdin_bytes);
      if (fifo_writer.joinable()) fifo_writer.join();
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(ReadFile(dir_.File("out.wav")), expected);
      fs::remove(dir_.File("fifo"));
    }
  }
}

// What a streaming writer leaves: a data chunk stating 0 bytes. Its audio is played to the end.
TEST_F(PlayerCliTest, ADataChunkStatingZeroBytesPlaysToTheEndWithAWarning) {
  const std::vector<int16_t> samples = Ramp(30001);
  ASSERT_EQ(RunTool({Write("right.wav", WavFile(samples, 22050)), "-o", dir_.File("right-out.wav")}).code, 0);
  for (const uint32_t stated : {0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stated);
    const ToolRun run = RunTool({Write("zero.wav", WavFile(samples, 22050, stated)), "-o", dir_.File("out.wav")});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("warning: the data chunk states 0 bytes") != std::string::npos, stated == 0) << run.err;
    EXPECT_EQ(ReadFile(dir_.File("out.wav")), ReadFile(dir_.File("right-out.wav")));
  }
}

// A song far too long for a WAV file's lengths (a tempo of 16.7 s per quarter note, held for
// 1500 of them: about 7 hours) is refused before it is rendered.
TEST_F(PlayerCliTest, AnOutputPastWhatAWavFileCanStateIsRefusedBeforeRendering) {
  const Bytes song = Smf(0, 1, {{0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 60, 100, 0x8B, 0x5C, 0x80, 60, 0,
                                 0x00, 0xFF, 0x2F, 0x00}});
  const std::string input = Write("long.mid", song);
  const ToolRun run = RunTool({input, "-o", dir_.File("out.wav"), "--rate", "44100"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("out.wav: the output would hold"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("more than the 4 GiB a WAV file can hold"), std::string::npos) << run.err;
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"long.mid"}));
  EXPECT_EQ(ReadFile(input), song);
}

// Interrupted while it plays (its input, a FIFO, waits for more data), the player removes its
// temporary file and ends with 128 + the signal.
TEST_F(PlayerCliTest, ASignalRemovesTheTemporaryFile) {
  const std::string fifo = dir_.File("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  signal(SIGPIPE, SIG_IGN);  // a player that stopped reading fails the case, not the test program
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    int in_w, out_r, err_r;
    const pid_t pid = Spawn({fifo, "-o", dir_.File("out.wav")}, {}, in_w, out_r, err_r);
    ASSERT_GT(pid, 0);
    const int feed = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    const Bytes head = WavFile(Ramp(50000), 22050, 0xFFFFFFFF);
    ASSERT_EQ(write(feed, head.data(), head.size()), ssize_t(head.size()));
    // Once the temporary file is there, the player is playing and waiting for the rest.
    bool started = false;
    for (int i = 0; i < 1000 && !started; ++i) {
      started = Entries(dir_).size() > 1;
      if (!started) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(started) << "no temporary file appeared";
    std::this_thread::sleep_for(100ms);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(feed), close(in_w), close(out_r), close(err_r);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(Entries(dir_), (std::set<std::string>{"in.fifo"}));
  }
}

}  // namespace
}  // namespace qfm3play::test
