// A helper process of a benchmark (the overlay pages' node scripts), run through the shell with its
// standard output read here line by line. Its standard input is a pipe held here: the process ends when
// that pipe is closed, by the destructor or by the kernel if the benchmark dies.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace vortiq::bench {

class ChildProcess {
 public:
  explicit ChildProcess(const std::string& command) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      fail("no pipe for " + command);
    pid_ = ::fork();
    if (pid_ < 0) fail("could not start " + command);
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    out_ = ::fdopen(from_child[0], "r");
    if (!out_) fail("could not read " + command);
  }
  ~ChildProcess() {
    end_input();
    std::fclose(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The end of its input tells the process to exit; a reader of its output then sees the end.
  void end_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The next line of its output, none once it has ended.
  std::optional<std::string> next_line() {
    char line[512];
    if (!std::fgets(line, sizeof line, out_)) return std::nullopt;
    return std::string(line);
  }

  [[noreturn]] static void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
};

}  // namespace vortiq::bench
