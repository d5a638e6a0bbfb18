/*
 * Checks the stored configuration at two levels. The first fixture calls the load, text and save
 * functions directly on a file in a temporary folder. The second runs the configuration behind a
 * fake application: a page emits reads and writes, the answers come back as events, and a
 * debounced save reaches the file later. In those tests any prepared file is written before
 * config_init, a key is listened to before its answer is expected, and debouncer_flush runs before
 * the saved file is read.
 */
#include "vortiq/vortiqconfig/config.hpp"
#include "output_capture.hpp"
#include "vortiq/vortiqconfig/config_store.hpp"

#include "../rt/test_support.hpp"

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace fw = vortiq::platform::framework;
namespace config = vortiq::vortiqconfig;
using Json = nlohmann::json;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The process id keeps test processes running side by side apart, and the tag does the same for
// tests within one process. Removing the folder first clears what an aborted run with the same id
// may have left.
fs::path fresh_dir(const std::string& tag) {
  auto dir = fs::temp_directory_path() / ("vortiq-config-" + std::to_string(::getpid()) + "-" + tag);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "vortiq-config.json"; }
  fs::path dir_;
};

TEST_F(ConfigFile, MissingFileLoadsEmptyWithoutAWord) {
  ::vortiq::testing::capture_stderr();
  // A missing file is the normal first start, unlike an unusable one: it gives an empty map with
  // no message and no backup.
  EXPECT_TRUE(config::load_config_file(file()).empty());
  EXPECT_EQ(::vortiq::testing::captured_stderr(), "");
  EXPECT_FALSE(fs::exists(dir_ / "vortiq-config.json.bak"));
}

TEST_F(ConfigFile, LoadsOneObject) {
  // Whitespace before and after the object is accepted, and the keys are deliberately out of
  // order.
  write_file(file(), " \n{\"b\": [1, {\"y\": null, \"x\": 2.5}], \"a\": \"texto\"}\r\n\t");
  const auto map = config::load_config_file(file());
  EXPECT_EQ(Json(map), Json::parse(R"({"a":"texto","b":[1,{"x":2.5,"y":null}]})"));
}

TEST_F(ConfigFile, UnusableContentIsMovedAsideBeforeAnythingReplacesIt) {
  // Each unusable file keeps its own backup: a second broken file never overwrites the first one's.
  const std::vector<std::string> contents = {"",          "[1, 2]",   "{\"a\": 1} {}",
                                             "{\"a\": 1", "\"text\"", "{\"a\": 1} x"};
  // Gives the expected backup name of round i: 0 is "vortiq-config.json.bak", 1 is
  // "vortiq-config.json.1.bak", and so on.
  const auto backup = [](std::size_t i) {
    return i == 0 ? std::string("vortiq-config.json.bak")
                  : "vortiq-config.json." + std::to_string(i) + ".bak";
  };
  // The folder is not cleaned between rounds, so in round 2 both ".bak" and ".1.bak" are taken and
  // the loader has to pick ".2.bak".
  for (std::size_t i = 0; i < contents.size(); ++i) {
    write_file(file(), contents[i]);
    ::vortiq::testing::capture_stderr();
    EXPECT_TRUE(config::load_config_file(file()).empty()) << contents[i];
    const auto err = ::vortiq::testing::captured_stderr();
    // Exactly one line is printed, and it names the backup so the user can find the old content.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(backup(i)), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(file())) << contents[i];
  }
  // Compared after the last round, so a later round that overwrote an earlier backup would show
  // here.
  for (std::size_t i = 0; i < contents.size(); ++i)
    EXPECT_EQ(read_file(dir_ / backup(i)), contents[i]) << backup(i);
}

TEST_F(ConfigFile, TextIsPrettyInKeyOrderWithoutAFinalLineBreak) {
  // Keys sort by byte value: "B" (0x42), "a" (0x61), "b" (0x62), then "é", whose first UTF-8 byte
  // is 0xC3. The expected text also pins the exponent without a plus sign, and empty containers on
  // one line.
  const Json map =
      Json::parse(R"({"b": {"z": [], "a": {}}, "B": [1, "x", null, true], "a": 1e20, "é": -0.5})");
  EXPECT_EQ(config::config_file_text(map.get<Json::object_t>()),
            "{\n"
            "  \"B\": [\n"
            "    1,\n"
            "    \"x\",\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"a\": 1e20,\n"
            "  \"b\": {\n"
            "    \"a\": {},\n"
            "    \"z\": []\n"
            "  },\n"
            "  \"é\": -0.5\n"
            "}");
  EXPECT_EQ(config::config_file_text({}), "{}");
}

TEST_F(ConfigFile, SavedFileLoadsBackAndAFailedSaveKeepsTheOldFile) {
  config::ConfigStore store;
  store.replace_blocking(
      Json::parse(R"({"hotkey_stop_actions": ["ControlLeft", "KeyS"], "n": null})").get<Json::object_t>());
  // An existing file with wider permissions is put in place first, so the 0600 check below proves
  // that saving narrows them and does not merely create new files that way.
  write_file(file(), "{}");
  fs::permissions(file(), fs::perms(0644));
  ASSERT_TRUE(store.save_blocking(file()));
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms(0600))
      << "settings are the user's alone";
  EXPECT_EQ(Json(config::load_config_file(file())),
            Json::parse(R"({"hotkey_stop_actions":["ControlLeft","KeyS"],"n":null})"));

  // The parent folder does not exist and saving does not create it; the error has to contain the
  // path.
  auto failed = store.save_blocking(dir_ / "missing-folder" / "vortiq-config.json");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("missing-folder"), std::string::npos);
}

// Writes stamped on arrival but run out of order: an older one that runs last changes nothing and announces
// nothing; keys are ordered apart; an unstamped write keeps working beside them.
TEST_F(ConfigFile, AnEarlierWriteThatRunsLastIsDropped) {
  config::ConfigStore store;
  std::vector<std::pair<std::string, Json>> announced;
  // Runs one stamped write to its end before returning, so the calls run in source order while the
  // arrival numbers tell a different order. The result says whether the write was taken.
  const auto set = [&](const char* key, Json value, std::uint64_t arrival) {
    return vortiq::rt::testing::run_task(
        vortiq::rt::io(),
        store.set_in_arrival_order(key, std::move(value), arrival, [&](const std::string& k, const Json& v) {
          announced.emplace_back(k, v);
        }));
  };
  // Stamp 3 is stored, so stamp 2 for the same key is dropped. Stamp 1 for "volume" still counts
  // because stamps are compared per key, and stamp 4 then beats 3.
  EXPECT_TRUE(set("user_uniqueid", "streamer_e2e", 3));
  EXPECT_FALSE(set("user_uniqueid", "streame", 2));
  EXPECT_TRUE(set("volume", 5, 1));
  EXPECT_TRUE(set("user_uniqueid", "streamer_e2e!", 4));
  EXPECT_EQ(store.get_blocking("user_uniqueid").value(), "streamer_e2e!");
  EXPECT_EQ(store.get_blocking("volume").value(), 5);
  const std::vector<std::pair<std::string, Json>> expected{
      {"user_uniqueid", "streamer_e2e"}, {"volume", 5}, {"user_uniqueid", "streamer_e2e!"}};
  EXPECT_EQ(announced, expected);
}

// The configuration as the program runs it: APP_HANDLE on a fake application, the data folder in a
// temporary folder, events from the main window's page.
class ConfigEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder exists and the variable points to it before a test calls config_init, which
    // leaves the test room to write a file for it to load.
    dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ::setenv("VORTIQ_DATA_DIR", dir_.c_str(), 1);
    app_ = std::make_unique<fw::App>(fw::fake::test_context(), platform_, fw::AppCallbacks{});
    main_ = platform_.open_window("main");
    vortiq::hub::handles::set_app_handle(*app_);
    vortiq::misc::debouncer::debouncer_create();
  }
  void TearDown() override {
    // A pending save runs now, while the application and the folder still exist. The handle was
    // set from *app_, so it is cleared before app_ is destroyed.
    vortiq::misc::debouncer::debouncer_flush();
    vortiq::hub::handles::clear_handles();
    app_.reset();
    ::unsetenv("VORTIQ_DATA_DIR");
    fs::remove_all(dir_);
  }
  fs::path file() const { return dir_ / "vortiq-config.json"; }
  // Subscribes to both answer names of a key. Waiting for each result makes sure the page listens
  // before the test emits anything.
  void listen(const std::string& key) {
    ASSERT_TRUE(main_->page().listen("config::value::" + key).get().ok);
    ASSERT_TRUE(main_->page().listen("c::config::value::" + key + "::post").get().ok);
  }
  // The text is the raw JSON payload, so a string key needs its own quotes inside the literal.
  void emit(const char* name, std::string_view text) { ASSERT_TRUE(main_->page().emit(name, text).get().ok); }
  // The two answers of one read or write, in their order.
  void expect_answer(const std::string& key, const Json& value) {
    auto first = main_->page().next_event();
    auto second = main_->page().next_event();
    // Stops here if an answer is missing, as the lines below dereference both.
    ASSERT_TRUE(first && second) << key;
    EXPECT_EQ(first->event, "config::value::" + key);
    EXPECT_EQ(first->payload, value);
    EXPECT_EQ(second->event, "c::config::value::" + key + "::post");
    EXPECT_EQ(second->payload, value);
  }

  fs::path dir_;
  // Declared before app_, which is built on it, so it is destroyed after it.
  fw::fake::FakePlatform platform_;
  std::unique_ptr<fw::App> app_;
  std::shared_ptr<fw::fake::FakeWindow> main_;
};

TEST_F(ConfigEvents, ReadsAnswerTheValueOrNullTwice) {
  write_file(file(), R"({"user_uniqueid": "streamer", "volume": 0.5})");
  config::config_init();
  listen("user_uniqueid");
  listen("absent");
  emit("config::value::req", R"("user_uniqueid")");
  expect_answer("user_uniqueid", "streamer");
  emit("s::config::value::get", R"("absent")");
  expect_answer("absent", nullptr);
}

TEST_F(ConfigEvents, WritesAnswerTheStoredValueAndReachTheFileAtExit) {
  write_file(file(), R"({"m": 1, "z": 2})");
  config::config_init();
  listen("k");
  listen("n");
  emit("config::value::post", R"(["k", {"nested": [true]}])");
  expect_answer("k", Json::parse(R"({"nested":[true]})"));
  emit("s::config::value::post", R"(["n", null])");
  expect_answer("n", nullptr);
  // Not a pair: nothing changes and nothing answers.
  for (const char* bad : {R"("k")", R"(["k"])", R"(["k", 1, 2])", R"({"k": 1})", R"([1, "k"])"}) {
    emit("config::value::post", bad);
  }
  // This read doubles as a marker: an answer to one of the bad posts for "k" or "n" would arrive
  // ahead of it and fail the comparison.
  emit("config::value::req", R"("n")");
  expect_answer("n", nullptr);
  EXPECT_FALSE(main_->page().next_event(50ms));
  EXPECT_EQ(read_file(file()), R"({"m": 1, "z": 2})") << "saved before its delay";

  // The exit waits for the pending save.
  vortiq::misc::debouncer::debouncer_flush();
  // The loaded keys "m" and "z" survive beside the new ones, and a stored null is written out, not
  // treated as a removal.
  EXPECT_EQ(read_file(file()),
            "{\n  \"k\": {\n    \"nested\": [\n      true\n    ]\n  },\n  \"m\": 1,\n  \"n\": null,\n  "
            "\"z\": 2\n}");
}

// Fast typing: every keystroke's text is posted at once. The file and the last answer hold the last text.
TEST_F(ConfigEvents, QuickWritesOfOneKeyEndOnTheLastOne) {
  config::config_init();
  listen("user_uniqueid");
  std::string typed;
  for (int i = 0; i < 200; ++i) {
    // Grows by one letter per round, wrapping from "z" to "a" at i = 26, so each text is different
    // and the last has 200 letters.
    typed += static_cast<char>('a' + i % 26);
    // Alternating the two event names checks that writes arriving under either name share one
    // order.
    emit(i % 2 == 0 ? "config::value::post" : "s::config::value::post",
         Json::array({"user_uniqueid", typed}).dump());
  }
  for (;;) {  // up to the second of the last text's two answers
    auto event = main_->page().next_event(2s);
    ASSERT_TRUE(event) << "no answer for the last text";
    if (event->payload == typed && event->event == "c::config::value::user_uniqueid::post") break;
  }
  EXPECT_FALSE(main_->page().next_event(200ms)) << "an answer came after the last text's";
  vortiq::misc::debouncer::debouncer_flush();
  EXPECT_EQ(Json::parse(read_file(file()))["user_uniqueid"], typed);
}

TEST_F(ConfigEvents, KeyThatMakesNoEventNameIsStoredButNeverAnswered) {
  config::config_init();
  ASSERT_TRUE(main_->page().listen("c::config::value::ok::post").get().ok);
  // A key with a space is still stored and saved, and it must not hold up the answer to the next
  // post.
  emit("config::value::post", R"(["two words", 1])");
  emit("config::value::post", R"(["ok", 2])");
  auto event = main_->page().next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->event, "c::config::value::ok::post");
  vortiq::misc::debouncer::debouncer_flush();
  EXPECT_EQ(Json::parse(read_file(file())), Json::parse(R"({"ok": 2, "two words": 1})"));
}

TEST_F(ConfigEvents, BrokenFileSurvivesTheNextSave) {
  // "tru" is no JSON literal, so config_init has to move the file aside; otherwise the save below
  // would replace the user's text.
  write_file(file(), "{\"typo\": tru}");
  ::vortiq::testing::capture_stderr();
  config::config_init();
  EXPECT_NE(::vortiq::testing::captured_stderr().find("vortiq-config.json"), std::string::npos);
  listen("k");
  emit("config::value::post", R"(["k", "v"])");
  expect_answer("k", "v");
  vortiq::misc::debouncer::debouncer_flush();
  EXPECT_EQ(read_file(dir_ / "vortiq-config.json.bak"), "{\"typo\": tru}");
  EXPECT_EQ(read_file(file()), "{\n  \"k\": \"v\"\n}");
}

TEST_F(ConfigEvents, FailedSavePrintsALine) {
  config::config_init();
  listen("k");
  fs::remove_all(dir_);  // the data folder is gone when the save runs
  ::vortiq::testing::capture_stderr();
  emit("config::value::post", R"(["k", 1])");
  // The answer comes from the stored value and does not depend on the save, which fails only at
  // the flush.
  expect_answer("k", 1);
  vortiq::misc::debouncer::debouncer_flush();
  const auto err = ::vortiq::testing::captured_stderr();
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind("could not save vortiq-config.json: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
