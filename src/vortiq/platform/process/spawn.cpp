/*
 * Runs a program to its end and returns its output and exit code. The program's path is resolved
 * and the folder, environment and arguments are prepared first, so that most bad input fails
 * before a child exists; then the child starts with its output and error on two pipes, which are
 * drained together until both close, and only then is it waited for. Errors travel as system error
 * codes, whether they come from errno or are chosen here.
 */
#include "vortiq/platform/process/spawn.hpp"

#include "vortiq/base/fd.hpp"
#include "vortiq/platform/process/child_start.hpp"

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vortiq::platform::process {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

expected<std::pair<UniqueFd, UniqueFd>, std::error_code> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of programs started elsewhere in the process; the dup2
  // copies at 1 and 2 in the child do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(last_error());
  return std::pair<UniqueFd, UniqueFd>(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // The execute check alone would also accept a folder that may be entered, hence the test for a
  // regular file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  // The `<=` lets a trailing colon count as a last empty entry: "/a:" gives "/a" and ".", and an
  // empty list gives ".".
  while (start <= list.size()) {
    auto colon = list.find(':', start);
    if (colon == std::string_view::npos) colon = list.size();
    auto folder = list.substr(start, colon - start);
    folders.emplace_back(folder.empty() ? "." : folder);  // an empty entry is the working folder
    start = colon + 1;
  }
  return folders;
}

std::string absolute_from_here(const std::string& path) {
  // The child changes folder before it executes the program, so a relative path would be looked up
  // from the new folder instead of ours. When our folder cannot be told, the path stays relative.
  if (path.starts_with('/')) return path;
  char here[4096];
  if (!::getcwd(here, sizeof here)) return path;
  return std::string(here) + "/" + path;
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

expected<std::string, std::error_code> resolve_program(
    const std::string& program, const std::vector<std::pair<std::string, std::string>>& env) {
  if (program.empty()) return unexpected(std::error_code(ENOENT, std::system_category()));
  if (program.find('/') != std::string::npos) return absolute_from_here(program);
  std::vector<std::string> folders;
  // Read from the back, so the PATH found is the one that also wins in the child's environment,
  // where later entries replace earlier ones.
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (it->first == "PATH") {
      folders = split_path_list(it->second);
      break;
    }
  }
  const char* inherited = std::getenv("PATH");
  for (auto& folder : split_path_list(inherited ? inherited : "/usr/local/bin:/usr/bin:/bin")) {
    folders.push_back(std::move(folder));
  }
  bool denied = false;
  for (const auto& folder : folders) {
    std::string candidate = folder + "/" + program;
    if (is_executable_file(candidate)) return absolute_from_here(candidate);
    // A file that exists but cannot be run does not end the search, as a later folder may hold a
    // usable one. It only turns the final error from "not found" into "permission denied".
    if (::access(candidate.c_str(), F_OK) == 0) denied = true;
  }
  return unexpected(std::error_code(denied ? EACCES : ENOENT, std::system_category()));
}

expected<RunResult, std::error_code> run_and_capture(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const SpawnOptions& options) {
  VQ_TRY(path, resolve_program(program, options.env));
  if (options.cwd) {
    // Checked here so that a missing folder is the start's failure, not an exit code of the child.
    struct stat st {};
    if (::stat(options.cwd->c_str(), &st) != 0) return unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) return unexpected(std::error_code(ENOTDIR, std::system_category()));
  }

  std::map<std::string, std::string> environment;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    environment.insert_or_assign(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  for (const auto& [name, value] : options.env) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      // Such an entry cannot be written as NAME=value without changing its meaning, so it is left
      // out and the start goes on; an argument with a NUL byte fails the start instead.
      continue;
    }
    environment.insert_or_assign(name, value);
  }
  std::vector<std::string> env_texts;
  env_texts.reserve(environment.size());
  for (const auto& [name, value] : environment) env_texts.push_back(name + "=" + value);
  // The pointers lead into the strings of `env_texts`, which must stay unchanged until the child
  // has started. The list ends with a null pointer, as exec expects; `argv` below is built the
  // same way.
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(program);
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos)
      return unexpected(std::error_code(EINVAL, std::system_category()));
    argv_texts.push_back(arg);
  }
  std::vector<char*> argv;
  for (auto& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  VQ_TRY(out, make_pipe());
  VQ_TRY(err, make_pipe());

  ChildStart child;
  posix_spawn_file_actions_adddup2(child.actions(), out->second.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(child.actions(), err->second.get(), STDERR_FILENO);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(child.actions(), options.cwd->c_str());
  // A new session already makes the child leader of its own process group, and setpgid fails for a
  // session leader, so the session setting takes precedence when both are asked for.
  if (options.new_session) {
    child.add_flags(POSIX_SPAWN_SETSID);
  } else if (options.new_process_group) {
    child.add_flags(POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(child.attributes(), 0);
  }

  pid_t pid = 0;
  if (int rc = child.start(pid, path->c_str(), argv.data(), envp.data()); rc != 0) {
    return unexpected(std::error_code(rc, std::system_category()));
  }
  // Our copies of the write ends must be closed before reading: while one is open the pipe has no
  // end, and the loop below would wait for ever.
  out->second.reset();
  err->second.reset();

  RunResult result;
  std::error_code read_error;
  pollfd fds[2] = {{out->first.get(), POLLIN, 0}, {err->first.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.stdout_bytes, &result.stderr_bytes};
  int open_pipes = 2;
  char buffer[16384];
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      read_error = last_error();
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report POLLHUP alone, and
      // the read then returns 0. A finished pipe has its descriptor set to -1, which poll passes
      // over.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        if (n < 0) read_error = last_error();
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  // The child is waited for even after a read error, so that it does not stay behind as a zombie;
  // that error is returned afterwards.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected(last_error());
  }
  if (read_error) return unexpected(read_error);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vortiq::platform::process
