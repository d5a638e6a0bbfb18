// The program on the fake platform, on a data folder of three profiles of 1,000 actions each, so that a
// switch writes a real file. Each round the main window sends, back to back, 300 action puts with a profile
// switch after every 10th; a second window asks for a profile's name halfway through. Per round: the time
// from the first message to the last one handled, the puts that landed in a profile other than the one
// current when they were sent, and the second window's wait for its answer. Reports median and max.
// Usage: vortiq_bench_edits [rounds]
#include "vortiq/app/app.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fw = vortiq::platform::framework;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kProfiles = 3;
constexpr int kStoredActions = 1000;
constexpr int kPuts = 300;
constexpr int kPutsPerSwitch = 10;

std::string new_id() {
  return vortiq::json::Uuid::new_v4().to_string();
}

std::string action_text(const std::string& id) {
  return R"({"name":"a","instruction":{"i":{"t":"Delay","c":1}},"icon":null,"id":")" + id + R"("})";
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::vector<std::string> make_profiles(const fs::path& data) {
  std::vector<std::string> ids;
  for (int p = 0; p < kProfiles; ++p) {
    ids.push_back(new_id());
    Json profile = {
        {"version", "2.1.0"}, {"name", "p" + std::to_string(p)}, {"description", ""}, {"id", ids.back()}};
    Json actions = Json::array();
    for (int a = 0; a < kStoredActions; ++a) actions.push_back(Json::parse(action_text(new_id())));
    profile["actions"] = std::move(actions);
    write(data / "profiles" / ids.back() / "config.json", profile.dump());
  }
  write(data / "profiles" / "config.json", Json({{"current", ids[0]}, {"items", ids}}).dump());
  return ids;
}

// Takes the page's events until `done` says so; false when none came for 10 s.
template <class F>
bool take_until(fw::fake::FakePage& page, F&& done) {
  while (!done()) {
    auto event = page.next_event(10s);
    if (!event) return false;
    done(&*event);
  }
  return true;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  std::printf("%-44s median %8.2f %s   max %8.2f %s\n", what, values[values.size() / 2], unit, values.back(),
              unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const fs::path data = fs::temp_directory_path() / ("vortiq-bench-edits-" + std::to_string(::getpid()));
  fs::remove_all(data);
  const auto profiles = make_profiles(data);
  ::setenv("VORTIQ_DATA_DIR", data.c_str(), 1);
  for (const char* name : {"VORTIQ_LIVE_SITE_URL", "VORTIQ_WEBCAST_API_URL", "VORTIQ_SERVICE_API_URL",
                           "VORTIQ_IDENTITY_URL", "VORTIQ_DONATION_API_URL", "VORTIQ_DONATION_SOCKET_URL"}) {
    ::setenv(name, "http://127.0.0.1:9", 1);
  }
  fw::fake::FakePlatform platform;
  vortiq::app::AppOptions options;
  options.socketio_port = 0;
  options.web_port = 0;
  auto exit =
      std::async(std::launch::async, [&] { return vortiq::app::app_main(platform, std::move(options)); });
  if (!platform.wait_ready(20s)) return std::fprintf(stderr, "the program did not start\n"), 1;
  auto& main_page = platform.window("main")->page();
  auto second = platform.open_window("secondary");
  if (!second) return std::fprintf(stderr, "no second window\n"), 1;
  auto& second_page = second->page();
  const std::string asked = "profile::" + profiles[1] + "::name";
  (void)second_page.listen(asked).get();
  (void)main_page.listen("c::profiles::current::post").get();
  (void)main_page.listen("c::actions::action-list::post").get();

  std::vector<double> handled, misplaced, waited;
  std::size_t current = 0;  // index of the current profile
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> ids;
    std::vector<std::size_t> meant;  // the profile current when each put was sent
    for (int i = 0; i < kPuts; ++i) {
      ids.push_back(new_id());
      (void)main_page.listen("actions::" + ids.back() + "::action").get();
    }
    std::vector<std::future<fw::fake::InvokeResult>> sent;
    int switches = 0;
    std::future<Clock::time_point> answered;
    const auto start = Clock::now();
    Clock::time_point asked_at;
    for (int i = 0; i < kPuts; ++i) {
      if (i > 0 && i % kPutsPerSwitch == 0) {
        current = (current + 1) % profiles.size();
        sent.push_back(main_page.emit("s::profiles::current::post", '"' + profiles[current] + '"'));
        ++switches;
      }
      if (i == kPuts / 2) {
        asked_at = Clock::now();
        sent.push_back(second_page.emit("profile::name::req", '"' + profiles[1] + '"'));
        answered = std::async(std::launch::async, [&] {
          (void)second_page.next_event_named(asked, 10s);
          return Clock::now();
        });
      }
      meant.push_back(current);
      sent.push_back(main_page.emit("actions::action::put", action_text(ids[static_cast<std::size_t>(i)])));
    }
    int puts_seen = 0, switches_seen = 0;
    const bool ended = take_until(main_page, [&](const fw::fake::PageEvent* event = nullptr) {
      if (event && event->event == "c::profiles::current::post") ++switches_seen;
      if (event && event->event.ends_with("::action")) ++puts_seen;
      return puts_seen == kPuts && switches_seen == 2 * switches;
    });
    handled.push_back(ms(Clock::now() - start));
    waited.push_back(ms(answered.get() - asked_at));
    for (auto& reply : sent) (void)reply.get();
    if (!ended) return std::fprintf(stderr, "round %d: not every message was handled\n", round), 1;
    // Where each put landed: each profile's list, read with that profile current.
    std::vector<std::set<std::string>> held(profiles.size());
    for (std::size_t p = 0; p < profiles.size(); ++p) {
      const std::size_t at = (current + 1 + p) % profiles.size();
      (void)main_page.emit("s::profiles::current::post", '"' + profiles[at] + '"').get();
      int currents = 0;
      (void)take_until(main_page, [&](const fw::fake::PageEvent* event = nullptr) {
        if (event && event->event == "c::profiles::current::post") ++currents;
        return currents == 2;
      });
      (void)main_page.emit("s::actions::action-list::get", "null").get();
      std::optional<Json> list;
      (void)take_until(main_page, [&](const fw::fake::PageEvent* event = nullptr) {
        if (event && event->event == "c::actions::action-list::post") list = event->payload;
        return list.has_value();
      });
      for (const auto& id : *list) held[at].insert(id.get<std::string>());
    }
    int wrong = 0;  // puts not held by their profile alone
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (std::size_t p = 0; p < profiles.size(); ++p) {
        if (held[p].contains(ids[i]) != (meant[i] == p)) {
          ++wrong;
          break;
        }
      }
    }
    // The last profile read is the one current after the burst: `current` holds.
    misplaced.push_back(wrong);
    std::fprintf(stderr, "round %d: %.1f ms, %d misplaced\n", round, handled.back(), wrong);
  }
  std::printf("%d rounds of %d puts with %d switches, profiles of %d actions\n", rounds, kPuts,
              (kPuts - 1) / kPutsPerSwitch, kStoredActions);
  report("burst handled in", handled, "ms");
  report("puts not in their profile alone (of 300)", misplaced, "  ");
  report("second window's answer mid-burst", waited, "ms");
  platform.request_exit(0);
  const int code = exit.get();
  fs::remove_all(data);
  return code;
}
