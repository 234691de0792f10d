// A built tool run as a user runs it: a child process with arguments, its standard input an empty
// file, its standard output and error caught in files of a scratch folder; the exit status as a
// shell reports it (128 + the signal's number when a signal ended it).
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qfm3_tools_test {

struct ToolRun {
  int code = -1;
  std::string out, err;
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `dir` holds the caught output (and the empty input) and is the child's working folder.
inline ToolRun RunTool(const std::string& exe, const std::vector<std::string>& args, const std::filesystem::path& dir) {
  const std::string in = (dir / ".stdin").string(), out = (dir / ".stdout").string(), err = (dir / ".stderr").string();
  std::ofstream{in};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ToolRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  run.out = Slurp(out);
  run.err = Slurp(err);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

// Every line of a tool's standard error starts with the tool's name.
inline bool EveryLineStartsWith(const std::string& text, const std::string& name) {
  size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, name.size(), name) != 0) return false;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return true;
}

}  // namespace qfm3_tools_test
