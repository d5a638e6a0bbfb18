// sleep, pfind, ppath, pkill and execute against real processes.
#include "../../platform/descriptors.hpp"
#include "host_fixture.hpp"

#include <chrono>
#include <fstream>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vortiq::integration::luascript::testing {
namespace {

using ProcessesTest = HostTest;

// Scripts start, find and stop real processes, and the results are checked against what the system
// itself reports: the clock, wait statuses, process groups and open descriptors. Most checks are
// one-line scripts whose global `out` is compared as text. Where a process must exist beforehand,
// the test starts it, waits until it can be recognised, and collects it at the end. Small shell
// commands serve as probes that print what a started program sees.
TEST_F(ProcessesTest, SleepWaitsItsTime) {
  const auto start = std::chrono::steady_clock::now();
  // The time is in milliseconds, and a numeric string is accepted as well as a number.
  EXPECT_EQ(run("sleep('250') sleep(0) out = 'ok'"), "ok");
  // Only a lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(ProcessesTest, FindPathAndKill) {
  // A program of a name no other process has, started by the test.
  const std::string name = "VortiqSleeper" + std::to_string(::getpid());
  const fs::path program = dir / name;
  // The copy gives the process an executable of the unique name, which is what the search below
  // has to find.
  fs::copy_file("/bin/sleep", program);
  char* argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>("60"), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // Its executable link names the program once exec is done.
  const fs::path exe_link = "/proc/" + std::to_string(child) + "/exe";
  // Waits up to 1000 times 10 ms, about ten seconds. Until exec is done the link may name another
  // program or be unreadable, which the error code absorbs without an exception.
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::read_symlink(exe_link, ec) == program) break;
    ::usleep(10000);
  }

  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The name is given in lower case, so the search must ignore case. The id must be a Lua integer,
  // as a float would print with ".0".
  EXPECT_EQ(run("out = math.type(pfind('" + lower + "'))"), "integer");
  EXPECT_EQ(run("out = pfind('" + lower + "')"), std::to_string(child));
  // One letter short must find nothing: the whole name counts, not its beginning.
  EXPECT_EQ(run("out = pfind('" + name.substr(0, name.size() - 1) + "')"), "nil");
  EXPECT_EQ(run("out = ppath(pfind('" + name + "'))"), program.string());
  // 2147483647 is far above the largest process id Linux hands out, so no process can have it.
  // ppath raises an error for it, while pkill below treats a missing process as done.
  EXPECT_EQ(run("local ok, e = pcall(ppath, 2147483647) out = tostring(e)"),
            "deserialize error: pid nao encontrada");
  EXPECT_EQ(run("pkill(2147483647) out = 'ok'"), "ok");

  EXPECT_EQ(run("pkill(" + std::to_string(child) + ") out = 'ok'"), "ok");
  int status = 0;
  // Waiting collects the child, so no zombie is left, and gives the signal that ended it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(ProcessesTest, ExecuteRunsAndCaptures) {
  struct Case {
    std::string call;
    std::string expected;
  };
  fs::create_directories(dir / "42");
  // A program that ran and failed is a result with success false; one that could not be started is
  // an error. Output that is not UTF-8 gives nil for that stream alone. Arguments reach the
  // program without a shell, so $HOME stays as written. In env, the number 5 becomes text and the
  // boolean is left out, hence "one||5". A cwd of false counts as not given. Options are read with
  // metamethods, so an __index function can supply them or raise its own error.
  const Case cases[] = {
      {"local r = execute('sh', {'-c', 'exit 3'}) out = tostring(r.success) .. '[' .. r.stdout .. '][' .. "
       "r.stderr .. ']'",
       "false[][]"},
      {"local r = execute('sh', {'-c', 'printf out; printf err >&2'}) out = tostring(r.success) .. r.stdout "
       ".. r.stderr",
       "trueouterr"},
      {"local r = execute('sh', {'-c', 'printf \"\\\\377\"; printf e >&2'}) out = tostring(r.stdout) .. "
       "r.stderr",
       "nile"},
      {"local r = execute('echo', {'a b', '$HOME', '\"q\"'}) out = r.stdout", "a b $HOME \"q\"\n"},
      {"local r = execute('sh', {'-c', 'printf \"$A|$B|$N\"'}, {env = {A = 'one', B = true, N = 5, [7] = "
       "'seven'}}) "
       "out = r.stdout",
       "one||5"},
      {"local r = execute('sh', {'-c', 'printf \"$7\"'}, {env = {[7] = 'x'}}) out = r.stdout", ""},
      {"local r = execute('pwd', nil, {cwd = false}) out = r.stdout", fs::current_path().string() + "\n"},
      {"local r = execute('pwd', nil, {cwd = dir}) out = r.stdout", dir.string() + "\n"},
      {"local r = execute('pwd', nil, setmetatable({}, {__index = function(t, k) if k == 'cwd' then return "
       "dir end "
       "end})) out = r.stdout",
       dir.string() + "\n"},
      {"local ok, e = pcall(execute, 'pwd', nil, {cwd = join(dir, 'none')}) out = tostring(e)",
       "No such file or directory (os error 2)"},
      {"local ok, e = pcall(execute, 'no-such-program-here') out = tostring(e)",
       "No such file or directory (os error 2)"},
      {"local ok, e = pcall(execute, 'sh', nil, setmetatable({}, {__index = function() error('no options') "
       "end})) "
       "out = tostring(e)",
       "test.lua:1: no options"},
      {"local r = execute('true', nil, {}) out = tostring(r.success)", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.call), c.expected) << c.call;
}

// A started program begins with its standard descriptors only, whatever this program holds open (its
// listeners, its connections, descriptors a library opened without close-on-exec).
TEST_F(ProcessesTest, AStartedProgramGetsOnlyTheStandardDescriptors) {
  // These stay open while the script runs, so a leak into the started program would show in its
  // list.
  const vortiq::testing::InheritableSockets sockets;
  ASSERT_TRUE(sockets.open());
  const std::string listed = run("local r = execute('ls', {'-l', '/proc/self/fd'}) out = r.stdout");
  // /proc/self is the started ls itself, so the listing shows what that process holds.
  EXPECT_EQ(vortiq::testing::descriptors_listed(listed), (std::set<int>{0, 1, 2})) << listed;
}

TEST_F(ProcessesTest, ExecuteFlagsAndPath) {
  // A process group of its own shows as a process group id equal to the process id.
  const std::string own_group =
      "local r = execute('sh', {'-c', 'test \"$(cut -d\\\" \\\" -f5 /proc/$$/stat)\" = $$ && printf own || "
      "printf "
      "shared'}, {flags = FLAGS}) out = r.stdout";
  auto with_flags = [&](const std::string& flags) {
    std::string script = own_group;
    script.replace(script.find("FLAGS"), 5, flags);
    return run(script);
  };
  // A repeated flag does no harm, and DETACHED_PROCESS below also gives a group of its own.
  EXPECT_EQ(with_flags("{'CREATE_NEW_PROCESS_GROUP', 'CREATE_NEW_PROCESS_GROUP'}"), "own");
  EXPECT_EQ(with_flags("{'DETACHED_PROCESS'}"), "own");
  // Names are matched with their case, and an unknown one is ignored without an error.
  EXPECT_EQ(with_flags("{'create_new_process_group'}"), "shared");
  EXPECT_EQ(with_flags("'CREATE_NEW_PROCESS_GROUP'"), "shared");
  // One item that is not a string makes the whole list count for nothing, including the valid flag
  // before it.
  EXPECT_EQ(with_flags("{'CREATE_NEW_PROCESS_GROUP', true}"), "shared");
  EXPECT_EQ(with_flags("{'CREATE_NO_WINDOW'}"), "shared");

  // A bare name is looked for in the PATH that env sets first.
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "vortiq-probe") << "#!/bin/sh\nprintf probe\n";
  fs::permissions(dir / "bin" / "vortiq-probe", fs::perms::owner_all);
  // The new PATH holds this one folder, yet the probe runs: its first line names the shell by its
  // full path.
  EXPECT_EQ(run("local r = execute('vortiq-probe', nil, {env = {PATH = join(dir, 'bin')}}) out = r.stdout"),
            "probe");
}

}  // namespace
}  // namespace vortiq::integration::luascript::testing
