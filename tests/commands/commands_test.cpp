/*
 * Calls the commands as a page does, through the fake platform's invoke, and checks the reply: a
 * JSON value on success, a text or null on rejection. The Commands fixture registers the program's
 * handlers with an app and opens the window whose page makes the calls; await turns each pending
 * reply into a result. The Processes fixture runs copies of a system executable under names of its
 * own, so that the process search has known paths to find. It needs Linux, as it reads /proc.
 */
#include "vortiq/commands/commands.hpp"

#include "vortiq/assets/store.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; start passes it on so that the child gets the
// test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace fw = vortiq::platform::framework;
using fw::fake::FakePlatform;
using fw::fake::InvokeResult;
using Json = nlohmann::json;

// A reply that does not come in time becomes a failed result instead of a hang. Tests that expect
// a rejection therefore check the value too, or "no reply" would pass for one.
InvokeResult await(std::future<InvokeResult> result) {
  if (result.wait_for(fw::fake::kDefaultWait) != std::future_status::ready)
    return InvokeResult{false, "no reply"};
  return result.get();
}

class Commands : public ::testing::Test {
 protected:
  Commands() {
    fw::AppCallbacks callbacks;
    callbacks.invoke_on_arrival = vortiq::commands::invoke_on_arrival;  // as the program registers them
    callbacks.invoke_handler = vortiq::commands::invoke_handler;
    app_ = std::make_unique<fw::App>(fw::fake::test_context(), platform_, std::move(callbacks));
    main_ = platform_.open_window("main");
  }
  // Waits for the reply, so calls in one test run strictly one after another.
  InvokeResult call(const char* command, Json args = Json::object()) {
    return await(main_->page().invoke(command, std::move(args)));
  }

  // Members are destroyed in reverse order: the window is released first, then the app, and last
  // the platform the app was built on.
  FakePlatform platform_;
  std::unique_ptr<fw::App> app_;
  std::shared_ptr<fw::fake::FakeWindow> main_;
};

TEST_F(Commands, NamesMatchExactly) {
  // A changed case, a trailing space, a mere prefix and the empty name all miss: nothing is
  // trimmed or folded. The reply repeats the name as sent, so the empty one gives two spaces in a
  // row.
  for (const char* name : {"Select_file", "select_file ", "GET_PROCESSES_PATH", "select", ""}) {
    auto result = call(name);
    EXPECT_FALSE(result.ok) << name;
    EXPECT_EQ(result.value, std::string("Command ") + name + " not found");
  }
}

TEST_F(Commands, ArgumentErrorsNameTheKeyTheCommandAndTheReason) {
  const std::string uuid = "5e4a1c2e-0b9d-4c8a-9f3e-2a6b1d7c8e90";
  struct Case {
    const char* command;
    Json args;
    std::string reason;
    const char* key;
  };
  // A full text reads "invalid args `id` for command `widgets_widget_get`: invalid type: integer
  // `7`" and so on. The two widgets_widget_update_bounds rows show that the key named is the one
  // at fault: "updates" when the id is good, "id" when it is absent.
  const Case cases[] = {
      {"get_processes_path", Json::object(), "missing required key programs", "programs"},
      {"get_processes_path",
       {{"programs", "obs.exe"}},
       "invalid type: string \"obs.exe\", expected a sequence",
       "programs"},
      {"get_processes_path",
       {{"programs", {"a", 1}}},
       "invalid type: integer `1`, expected a string",
       "programs"},
      {"widgets_widget_get", {{"id", "not-a-uuid"}}, "UUID parsing failed: ", "id"},
      {"widgets_widget_get", {{"id", 7}}, "invalid type: integer `7`", "id"},
      {"widgets_widget_get", Json::object(), "missing required key id", "id"},
      {"select_file", {{"title", 5}}, "invalid type: integer `5`, expected a string", "title"},
      {"select_file",
       {{"filters", Json::array({Json::array({"Images"})})}},
       "invalid length 1, expected a tuple of size 2",
       "filters"},
      {"try_parse_instruction", Json::object(), "missing required key object", "object"},
      {"assets_resolve_asset", {{"path", nullptr}}, "invalid type: null, expected a string", "path"},
      {"widgets_widget_update_bounds",
       {{"id", uuid}, {"updates", 5}},
       "invalid type: integer `5`, expected a map",
       "updates"},
      {"widgets_widget_update_bounds", {{"updates", Json::object()}}, "missing required key id", "id"},
  };
  for (const auto& c : cases) {
    auto result = call(c.command, c.args);
    ASSERT_FALSE(result.ok) << c.command << " " << c.args.dump();
    // Reading a value of another type as a string would throw, so the type is settled first.
    ASSERT_TRUE(result.value.is_string()) << result.value.dump();
    const auto text = result.value.get<std::string>();
    // The opening must stand at the very start of the text, while the reason may be followed by
    // more detail.
    EXPECT_EQ(text.rfind(std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ", 0),
              0u)
        << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
  EXPECT_TRUE(platform_.dialog_requests().empty()) << "a rejected call opened a dialog";
}

TEST_F(Commands, SelectFileOpensTheDialogAndAnswersThePath) {
  // Serves the first call only; the second finds the queue empty.
  platform_.push_pick_file_answer(std::string("/home/user/image.png"));
  // Json::array is spelled out because nlohmann::json takes a braced list of pairs that each begin
  // with a string for an object, and the command expects a list of [label, extensions] pairs.
  const Json filters = Json::array(
      {Json::array({"Imagens", Json::array({"png", "jpg"})}), Json::array({"Todos", Json::array({"*"})})});
  auto chosen = call("select_file", {{"title", "Escolha"}, {"filters", filters}});
  ASSERT_TRUE(chosen.ok) << chosen.value.dump();
  EXPECT_EQ(chosen.value, "/home/user/image.png");

  auto cancelled = call("select_file", {{"title", nullptr}});  // the queue is empty: the user cancels
  ASSERT_TRUE(cancelled.ok) << cancelled.value.dump();
  EXPECT_TRUE(cancelled.value.is_null());

  // The cancelled dialog is recorded as well, hence two requests.
  const auto requests = platform_.dialog_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].options.title, "Escolha");
  ASSERT_EQ(requests[0].options.filters.size(), 2u);
  EXPECT_EQ(requests[0].options.filters[0].label, "Imagens");
  EXPECT_EQ(requests[0].options.filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(requests[0].options.filters[1].label, "Todos");
  // A null title counts as no title and omitted filters as an empty list, though a title of a
  // wrong type, such as 5, is refused.
  EXPECT_FALSE(requests[1].options.title);
  EXPECT_TRUE(requests[1].options.filters.empty());
}

TEST_F(Commands, TryParseInstructionAnswersTheInstructionsOwnFormOrRejectsWithNull) {
  const Json delay = {{"t", "Delay"}, {"c", 1}};
  auto parsed = call("try_parse_instruction", {{"object", {{"i", delay}}}});
  ASSERT_TRUE(parsed.ok) << parsed.value.dump();
  EXPECT_EQ(parsed.value["i"]["t"], "Delay");
  // nlohmann::json finds 1 and 1.0 equal, so comparing values alone would not notice an integer.
  EXPECT_TRUE(parsed.value["i"]["c"].is_number_float()) << "a whole delay is written back as a float";
  EXPECT_EQ(parsed.value["i"]["c"].get<double>(), 1.0);
  EXPECT_TRUE(parsed.value["e"].is_object()) << "an omitted configuration reads as the default";

  // A number, an object without "i", and an unknown "t". The argument is present in each, so the
  // rejection is null and not the "invalid args" text that a missing "object" gets.
  for (const Json& object : {Json(42), Json{{"e", Json::object()}}, Json{{"i", {{"t", "Jump"}}}}}) {
    auto refused = call("try_parse_instruction", {{"object", object}});
    EXPECT_FALSE(refused.ok) << object.dump();
    EXPECT_TRUE(refused.value.is_null()) << refused.value.dump();
  }
}

// An id no widget has: the widget is null and a bounds update changes nothing and answers null; without
// an asset store no file is imported.
TEST_F(Commands, MissingRecordsAnswerNullOrRejectWithNull) {
  // Braces and capitals are accepted in an id: the calls get past argument parsing and answer
  // null.
  const std::string uuid = "{5E4A1C2E-0B9D-4C8A-9F3E-2A6B1D7C8E90}";
  auto widget = call("widgets_widget_get", {{"id", uuid}});
  EXPECT_TRUE(widget.ok);
  EXPECT_TRUE(widget.value.is_null());

  auto asset = call("assets_resolve_asset", {{"path", "/etc/hostname"}});
  EXPECT_FALSE(asset.ok);
  EXPECT_TRUE(asset.value.is_null());
  auto bounds = call("widgets_widget_update_bounds", {{"id", uuid}, {"updates", {{"x", 10}}}});
  EXPECT_TRUE(bounds.ok);
  EXPECT_TRUE(bounds.value.is_null());
}

// The import answers the digest under which the file is stored, and rejects with null what it cannot read.
TEST_F(Commands, ResolveAssetImportsTheFileAndAnswersItsDigest) {
  // The process id keeps test runs side by side apart; what an earlier run with the same id left
  // is cleared first.
  const fs::path dir = fs::temp_directory_path() / ("vortiq-commands-assets-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "assets");
  { std::ofstream(dir / "hello.mp3") << "hello"; }
  // Must not outlast this test, since the one above counts on there being no store.
  vortiq::assets::ScopedAssetStore store(vortiq::assets::AssetManager{dir / "assets", {}, {}, {}});
  auto asset = call("assets_resolve_asset", {{"path", (dir / "hello.mp3").string()}});
  ASSERT_TRUE(asset.ok) << asset.value.dump();
  EXPECT_EQ(asset.value, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  // The stored name is the bare digest, without the ".mp3" of the source.
  EXPECT_TRUE(fs::exists(dir / "assets" / asset.value.get<std::string>()));
  // A folder is a well-formed path argument, so it fails in the import, with null, and not with an
  // argument error.
  auto folder = call("assets_resolve_asset", {{"path", dir.string()}});
  EXPECT_FALSE(folder.ok);
  EXPECT_TRUE(folder.value.is_null());
  fs::remove_all(dir);
}

// Running copies of an executable, killed at the end.
class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vortiq-procs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override {
    // GoogleTest runs this after a failed assertion too. The waitpid after each kill reaps the
    // child, which would otherwise stay as a zombie until the test program ends.
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  // Copies a real executable so that each folder and name gives a process its own path. The path
  // returned has its symbolic links resolved, as the /proc link does; with a linked temporary
  // folder, the comparison in start would otherwise never match.
  fs::path install(const std::string& folder, const std::string& name) {
    fs::create_directories(root_ / folder);
    const auto path = root_ / folder / name;
    fs::copy_file("/bin/sleep", path);
    return fs::canonical(path);
  }
  // Returns once the child runs the given executable; a search made earlier could miss it. A fatal
  // failure in here leaves only this function, and the test goes on.
  void start(const fs::path& executable) {
    pid_t pid = 0;
    std::string program = executable.string();
    char seconds[] = "60";
    // argv takes pointers to writable characters, hence the local copies; the null ends the list.
    char* argv[] = {program.data(), seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Noted before the wait, so that TearDown ends the child even when the wait fails.
    children_.push_back(pid);
    // /proc shows the new executable once exec has happened.
    for (int i = 0; i < 2000; ++i) {
      // With an error code, an unreadable link gives an empty path and another try instead of an
      // exception. The 2000 tries, a millisecond apart, allow about two seconds.
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == executable) return;
      ::usleep(1000);
    }
    FAIL() << "process did not start " << program;
  }
  // Drops order and duplicates; a list longer than its set held some path twice.
  static std::set<std::string> set_of(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
  }

  fs::path root_;
  std::vector<pid_t> children_;
};

TEST_F(Processes, MatchesFileNamesIgnoringAsciiCaseEachPathOnce) {
  const auto first = install("one", "vortiq-probe.bin");
  const auto second = install("two", "vortiq-probe.bin");
  const auto other = install("three", "vortiq-probe.binx");
  // One letter longer than the name asked for, to show that the whole file name must match and not
  // just its beginning.
  start(first);
  start(first);
  start(second);
  start(other);

  using vortiq::commands::get_processes_path_body;
  // Of the four processes, two share one path and one has another name, so two paths remain. The
  // name without a match adds nothing and does no harm.
  const auto found = get_processes_path_body({"nothing-like-this", "VORTIQ-PROBE.BIN"});
  EXPECT_EQ(found.size(), set_of(found).size()) << "a path came twice";
  EXPECT_EQ(set_of(found), (std::set<std::string>{first.string(), second.string()}));
  EXPECT_TRUE(get_processes_path_body({}).empty());
  EXPECT_TRUE(get_processes_path_body({"vortiq-probe"}).empty());
}

TEST_F(Processes, CommandAnswersAnArrayOfPaths) {
  // Capitals in the file's own name and none in the request below: case is ignored on both sides,
  // and the answer keeps the spelling on disk.
  const auto probe = install("cmd", "Vortiq-Cased");
  start(probe);
  // This fixture has no app of its own, so the test builds one, with the invoke handler alone.
  FakePlatform platform;
  fw::AppCallbacks callbacks;
  callbacks.invoke_handler = vortiq::commands::invoke_handler;
  fw::App app(fw::fake::test_context(), platform, std::move(callbacks));
  auto main = platform.open_window("main");

  auto found = await(main->page().invoke("get_processes_path", {{"programs", {"vortiq-cased"}}}));
  ASSERT_TRUE(found.ok) << found.value.dump();
  EXPECT_EQ(found.value, Json::array({probe.string()}));
  // An empty list is a valid argument, unlike a missing one, and answers an empty array instead of
  // null.
  auto none = await(main->page().invoke("get_processes_path", {{"programs", Json::array()}}));
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value, Json::array());
}

}  // namespace
