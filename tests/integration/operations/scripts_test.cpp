// Script runs of an installed integration and the execute request around them.
#include "vortiq/integration/scripts/scripts.hpp"
#include "operations_fixture.hpp"
#include "vortiq/integration/requests.hpp"

#include <future>
#include <thread>

namespace vortiq::integration::testing {
namespace {

using Scripts = Operations;

TEST_F(Scripts, ExecuteScriptsEndAsTheirTextAndTheHostSay) {
  struct Case {
    std::optional<std::string> script;  // nothing: no execute.lua
    std::string outcome;                // "" for success, else the start of the error text
  };
  const Case cases[] = {
      {std::nullopt, "Erro ao ler: execute.lua"},
      {std::string("print('ol\xe1')"), "Erro ao ler: execute.lua"},  // 8-bit code page text, not UTF-8
      {std::string(""), ""},
      // The byte order mark an editor puts first, as in the integration's other files.
      {std::string("\xEF\xBB\xBF"
                   "assert(integration.namespace == 'alpha')"),
       ""},
      {std::string("local a = 1\n\nerror('boom')"),
       "runtime error: src\\integration\\integration.cpp:416:3: boom\nstack traceback:"},
      {std::string("local x = = 1"), "syntax error: src\\integration\\integration.cpp:416:1:"},
      {std::string("sleep()"), "bad argument #1"},
      {std::string(
           "if not integration.data:match('/alpha/data$') then error('data ' .. integration.data) end\n"
           "if not integration.resources:match('/installed/alpha/resources$') then error('res') end\n"
           "assert(integration.namespace == 'alpha')\n"
           "assert(user_config.volume == 3 and deploy_config.deployed == false)\n"
           "user_config.volume = 9"),
       ""},
  };
  write_file(data("alpha") / "user_config.json", R"({"volume": 3})");
  Package p{manifest_json("alpha", 1), {}, {}};
  const auto alpha = put(p);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.value_or("<none>"));
    const fs::path file = installed("alpha") / "scripts" / "execute.lua";
    fs::remove(file);
    if (c.script) write_file(file, *c.script);
    const auto ran = run(scripts::run_integration_script(alpha, scripts::Script::Execute));
    if (c.outcome.empty()) {
      EXPECT_TRUE(ran) << ran.error();
    } else {
      ASSERT_FALSE(ran);
      EXPECT_TRUE(ran.error().starts_with(c.outcome)) << ran.error();
      if (c.outcome.starts_with("bad argument")) {
        EXPECT_NE(ran.error().find("\nstack traceback:"), std::string::npos);
      }
    }
  }
  // The script's change of its copy reached nothing.
  EXPECT_EQ(alpha.user_config(), json::parse(R"({"volume": 3})"));
}

// A script run can last for ever (a script waiting on a program): however many wait, the file and
// profile work of the blocking pool still gets its threads.
TEST_F(Scripts, RunsThatLastNeverHoldTheThreadsOfFileWork) {
  const fs::path release = root_ / "release";
  Package p{manifest_json("waits", 1), {}, {}};
  p.scripts["execute.lua"] = "execute('sh', {'-c', 'while [ ! -e \"$1\" ]; do sleep 0.05; done', 'sh', [==[" +
                             release.string() + "]==]})";
  const auto waits = put(p);
  // More runs than the pool has threads at most (four a hardware thread, at least eight).
  const std::size_t runs =
      std::max<std::size_t>(8, 4 * std::max(2u, std::thread::hardware_concurrency())) + 1;
  std::atomic<std::size_t> ended{0};
  for (std::size_t i = 0; i < runs; ++i) {
    rt::spawn([&ended, waits]() -> rt::Task<void> {
      (void)co_await scripts::run_integration_script(waits, scripts::Script::Execute);
      ++ended;
    });
  }
  std::promise<void> saved;
  auto answered = saved.get_future();
  rt::spawn([&saved]() -> rt::Task<void> {
    co_await rt::blocking([] {});
    saved.set_value();
  });
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "file work waits on scripts";
  write_file(release, "");
  wait_for([&] { return ended == runs; }, "the runs");
  answered.wait();
}

TEST_F(Scripts, ExecuteOfADeployedIntegrationRunsOnlyItsScriptUnderAFreshId) {
  write_file(data("solo") / "deploy_config.json", R"({"managed_paths": [], "deployed": true})");
  put(logging_package("solo"));
  listen(busy_name("solo"));
  emit("integration::execute::req", "\"solo\"");
  wait_for([&] { return busy_states("solo").size() >= 3 && busy_states("solo").back() == "Standby"; },
           "the run");
  EXPECT_EQ(log(), "solo execute\n");
  const auto sent = events(busy_name("solo"));
  std::vector<std::string> states = busy_states("solo");
  // The flag worked out first, then Executing with one pair, then back.
  EXPECT_EQ(states.back(), "Standby");
  const auto executing = std::find(states.begin(), states.end(), "Executing");
  ASSERT_NE(executing, states.end());
  const json pairs = sent[executing - states.begin()].payload["busy"]["c"];
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0][0], "solo");
  EXPECT_TRUE(notifications().empty());
}

TEST_F(Scripts, ExecuteDeploysTheUndeployedChainFarthestFirstThenRuns) {
  put(logging_package("e"));
  put(logging_package("d", 1, {"e"}));
  auto x = logging_package("x", 1, {"d"});
  x.scripts["deploy.lua"] =
      log_line("x deploy") + "deploy_config.deployed = false\nuser_config = {level = 2}";
  put(x);
  for (const char* ns : {"x", "d", "e"}) listen("integration::" + std::string(ns) + "::deploy-config");
  listen("integration::x::user-config");
  listen(busy_name("x"));
  emit("integration::execute::req", "\"x\"");
  wait_for([&] { return log().find("x execute") != std::string::npos; }, "the execute script");
  wait_for([&] { return !busy_states("x").empty() && busy_states("x").back() == "Standby"; }, "the release");
  EXPECT_EQ(log(), "e deploy\nd deploy\nx deploy\nx execute\n");
  for (const char* ns : {"x", "d", "e"}) {
    EXPECT_EQ(json::parse(read_file(data(ns) / "deploy_config.json"))["deployed"], true) << ns;
    ASSERT_EQ(events("integration::" + std::string(ns) + "::deploy-config").size(), 1u) << ns;
  }
  EXPECT_EQ(read_file(data("x") / "user_config.json"), "{\n  \"level\": 2\n}");
  EXPECT_EQ(events("integration::x::user-config")[0].payload, json::parse(R"({"level": 2})"));
  const auto states = busy_states("x");
  const std::vector<std::string> expected_order{"Executing", "Deploying", "Executing", "Standby"};
  std::vector<std::string> transitions;
  for (const auto& s : states) {
    if (transitions.empty() || transitions.back() != s) transitions.push_back(s);
  }
  EXPECT_EQ(std::vector<std::string>(transitions.end() - 4, transitions.end()), expected_order);
  EXPECT_TRUE(notifications().empty());

  // Deployed now: a second execute runs no deploy script.
  fs::remove(root_ / "log.txt");
  const std::size_t statuses = busy_states("x").size();
  emit("integration::execute::req", "\"x\"");
  wait_for([&] { return busy_states("x").size() > statuses + 1 && busy_states("x").back() == "Standby"; },
           "the second run's release");
  EXPECT_EQ(log(), "x execute\n");
}

TEST_F(Scripts, AFailingDependencyDeployLeavesTheDeeperOneDeployedAndTellsItsError) {
  put(logging_package("e"));
  auto d = logging_package("d", 1, {"e"});
  d.scripts["deploy.lua"] = "error('d cannot deploy')";
  put(d);
  put(logging_package("x", 1, {"d"}));
  emit("integration::execute::req", "\"x\"");
  const auto told = wait_notifications(1);
  EXPECT_EQ(told[0][1], json({{"type", "error"}}));
  EXPECT_TRUE(told[0][0].get<std::string>().starts_with(
      "runtime error: src\\integration\\integration.cpp:404:1: d cannot deploy"))
      << told[0][0];
  EXPECT_EQ(log(), "e deploy\n");
  EXPECT_TRUE(fs::exists(data("e") / "deploy_config.json"));
  EXPECT_FALSE(fs::exists(data("d") / "deploy_config.json"));
  EXPECT_FALSE(fs::exists(data("x") / "deploy_config.json"));
  EXPECT_TRUE(std::holds_alternative<records::integration::Standby>(
      registry->find_integration("x")->read_busy_state()));
}

// The user's deploy runs the integration's own script, deployed or not, and first those of its dependencies
// that are not deployed, so that it ends deployed; a deployed dependency is left alone.
TEST_F(Scripts, DeployRequestRunsTheIntegrationsOwnScriptAfterItsUndeployedDependencies) {
  struct Case {
    std::string name;
    bool lib_deployed;
    std::string log;
  };
  const Case cases[] = {
      {"an undeployed dependency", false, "lib deploy\napp deploy\n"},
      {"a deployed dependency", true, "app deploy\n"},
  };
  const std::string deployed = R"({"managed_paths": [], "deployed": true})";
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    if (c.lib_deployed) write_file(data("lib") / "deploy_config.json", deployed);
    write_file(data("app") / "deploy_config.json", deployed);
    put(logging_package("lib"));
    put(logging_package("app", 1, {"lib"}));
    emit("integration::deploy::req", "\"app\"");
    const auto told = wait_notifications(++n);
    EXPECT_EQ(told.back(), json::parse(R"(["app deploy realizado", {"type": "success"}])"));
    EXPECT_EQ(log(), c.log);
    EXPECT_TRUE(reg::read_deploy_config_file(data("lib") / "deploy_config.json").deployed);
    for (const char* ns : {"lib", "app"})
      EXPECT_EQ(registry->find_integration(ns)->read_status().deployed, true) << ns;
  }
}

// A deploy's outcome shows in the statuses at once, without a reload: the integration's own, and that of an
// integration whose record says deployed and that waited only for this one.
TEST_F(Scripts, ADeployShowsInTheStatusAtOnce) {
  put(logging_package("lib"));
  write_file(data("app") / "deploy_config.json", R"({"managed_paths": [], "deployed": true})");
  put(logging_package("app", 1, {"lib"}));
  listen(busy_name("app"));
  listen(busy_name("lib"));
  const auto deploy = [&](std::string_view ns, std::size_t told) {
    emit("integration::deploy::req", json(ns).dump());
    EXPECT_EQ(wait_notifications(told).back(),
              json::array({std::string(ns) + " deploy realizado", {{"type", "success"}}}));
    wait_for([&] { return !busy_states(ns).empty() && busy_states(ns).back() == "Standby"; }, "the release");
  };
  const auto shown = [&](std::string_view ns) { return events(busy_name(ns)).back().payload["deployed"]; };

  EXPECT_FALSE(registry->refresh_deployed(*registry->find_integration("app")));  // lib is not deployed
  deploy("lib", 1);
  EXPECT_EQ(registry->find_integration("lib")->read_status().deployed, true);
  EXPECT_EQ(shown("lib"), true);
  EXPECT_EQ(registry->find_integration("app")->read_status().deployed, true);
  EXPECT_EQ(shown("app"), true);

  // The request the page sends for a status it lacks gets the same answer.
  const std::size_t sent = events(busy_name("app")).size();
  emit("s::integration::busy::get", "\"app\"");
  wait_for([&] { return events(busy_name("app")).size() > sent; }, "the status");
  EXPECT_EQ(shown("app"), true);
}

// What deploy.lua leaves in its globals is stored only when the next start can read it back: a table
// nested deeper than the file reader goes, or text that is not UTF-8, fails the deploy and leaves the files.
TEST_F(Scripts, DeployStoresOnlyWhatTheNextStartReads) {
  struct Case {
    std::string ns;
    std::string script;
    std::optional<std::string> error;  // nothing: the deploy succeeds
  };
  // The top-level object is one level; `deep` opens n + 1 more.
  const auto nested = [](int n) {
    return "local t = {} for i = 1, " + std::to_string(n) + " do t = {t} end user_config = {deep = t}";
  };
  const Case cases[] = {
      {"limit", nested(125), std::nullopt},
      {"over", nested(126), "deserialize error: recursion limit exceeded"},
      {"huge", nested(40000), "deserialize error: recursion limit exceeded"},
      {"version", "deploy_config.checked_version = '\\xff'",
       "deserialize error: invalid type: byte array, expected a string"},
      {"paths", "deploy_config.managed_paths = {'/ok', '/bad\\xff'}",
       "deserialize error: invalid type: byte array, expected path string"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    auto package = logging_package(c.ns);
    package.scripts["deploy.lua"] = c.script;
    write_file(data(c.ns) / "user_config.json", R"({"kept": 1})");
    put(package);
    emit("integration::deploy::req", json(c.ns).dump());
    const auto told = wait_notifications(++n);
    const auto registered = *registry->find_integration(c.ns);
    const auto next_start = reg::load_installed_integration(installed(c.ns));
    ASSERT_TRUE(next_start);
    if (!c.error) {
      EXPECT_EQ(told.back(), json::array({c.ns + " deploy realizado", {{"type", "success"}}}));
      EXPECT_TRUE(registered.user_config().contains("deep"));
      EXPECT_EQ(next_start->user_config(), registered.user_config());
      EXPECT_TRUE(next_start->deploy_config().deployed);
    } else {
      EXPECT_EQ(told.back(), json::array({*c.error, {{"type", "error"}}}));
      EXPECT_EQ(read_file(data(c.ns) / "user_config.json"), R"({"kept": 1})");
      EXPECT_FALSE(fs::exists(data(c.ns) / "deploy_config.json"));
      EXPECT_EQ(registered.user_config(), json::parse(R"({"kept": 1})"));
      EXPECT_FALSE(registered.deploy_config().deployed);
    }
  }
}

// The settings page's save wraps the configuration one level deeper: a configuration as deep as a deploy
// may store is still saved, and one deeper is refused with a word to the user, the stored one kept.
TEST_F(Scripts, ASettingsSaveIsStoredAsDeepAsItReadsBackAndRefusedAloudBeyond) {
  put(logging_package("cfg"));
  write_file(data("cfg") / "user_config.json", R"({"old": 1})");
  listen("integration::cfg::user-config");

  emit("integration::user-config::post", "[\"cfg\", " + nested_config(127) + "]");
  wait_for([&] { return events("integration::cfg::user-config").size() == 1; }, "the saved configuration");
  wait_for([&] { return fs::exists(data("cfg") / "deploy_config.json"); }, "the files");
  const auto next_start = reg::load_installed_integration(installed("cfg"));
  ASSERT_TRUE(next_start);
  EXPECT_EQ(next_start->user_config(), json::parse(nested_config(127)));
  EXPECT_TRUE(notifications().empty());

  const std::string stored = read_file(data("cfg") / "user_config.json");
  emit("integration::user-config::post", "[\"cfg\", " + nested_config(128) + "]");
  const auto told = wait_notifications(1);
  EXPECT_EQ(told[0], json::array({std::string(kUserConfigTooDeep), {{"type", "error"}}}));
  EXPECT_EQ(read_file(data("cfg") / "user_config.json"), stored);
  EXPECT_EQ(registry->find_integration("cfg")->user_config(), json::parse(nested_config(127)));
  EXPECT_EQ(events("integration::cfg::user-config").size(), 1u);

  // Far past any reader's limit (the page channel hands such a payload on as text): the same word.
  emit("integration::user-config::post", "[\"cfg\", " + nested_config(600) + "]");
  EXPECT_EQ(wait_notifications(2).at(1), told[0]);
  EXPECT_EQ(read_file(data("cfg") / "user_config.json"), stored);

  // A payload of another shape is still dropped, and an unknown namespace gets no word.
  for (const char* payload : {R"(["cfg", []])", R"(["cfg", {}, 1])", R"(["cfg"])"})
    emit("integration::user-config::post", payload);
  emit("integration::user-config::post", "[\"ghost\", " + nested_config(128) + "]");
  emit("integration::user-config::req", "\"cfg\"");  // what is stored is what the deeper save did not replace
  wait_for([&] { return events("integration::cfg::user-config").size() == 2; }, "the answer");
  EXPECT_EQ(events("integration::cfg::user-config")[1].payload, json::parse(nested_config(127)));
  EXPECT_EQ(notifications().size(), 2u);
}

// A reload while deploy.lua runs leaves the integration busy: an uninstall or a second deploy is refused
// until the first ends, so two scripts never run at once and the folders stay while the script writes.
TEST_F(Scripts, AReloadDuringADeployKeepsTheIntegrationBusy) {
  const fs::path go = root_ / "go";
  auto package = logging_package("slow");
  package.scripts["deploy.lua"] = log_line("slow deploy start") + "while not exists(" +
                                  json(go.string()).dump() + ") do sleep(5) end\n" +
                                  log_line("slow deploy end");
  put(package);
  emit("integration::deploy::req", "\"slow\"");
  wait_for([&] { return log() == "slow deploy start\n"; }, "the deploy to start");
  emit("integrations::reload::req", "null");
  wait_for([&] { return events("c::integrations::installed-integrations::post").size() == 1; }, "the reload");

  emit("integration::uninstall::req", "[\"slow\", true]");
  emit("integration::deploy::req", "\"slow\"");
  const auto refused = wait_notifications(2);
  for (const auto& told : refused) {
    EXPECT_TRUE(told[0].get<std::string>().starts_with("Não é possivel proseguir por causa de Deploying("))
        << told;
    EXPECT_EQ(told[1], json::parse(R"({"type": "error"})"));
  }
  write_file(go, "");
  const auto told = wait_notifications(3);
  EXPECT_EQ(told[2], json::parse(R"(["slow deploy realizado", {"type": "success"}])"));
  EXPECT_EQ(log(), "slow deploy start\nslow deploy end\n");
  EXPECT_TRUE(fs::exists(installed("slow") / "manifest.json"));
  EXPECT_TRUE(registry->find_integration("slow")->deploy_config().deployed);
}

TEST_F(Scripts, RequestsThatCannotStartTellWhy) {
  put(logging_package("busy"));
  const auto busy = *registry->find_integration("busy");
  auto holder = reg::acquire_execution_id();
  ASSERT_TRUE(registry->set_busy_state_in_graph(*holder, {reg::BusyOperation::Kind::Execute, "busy"},
                                                *busy.node_index()));
  struct Case {
    std::string event;
    std::string payload;
    std::string text;
  };
  const std::string refused =
      "Não é possivel proseguir por causa de Executing({(\"busy\", " + holder->id().to_string() + ")})";
  const Case cases[] = {
      {"integration::deploy::req", "\"ghost\"", "integration não encontrada"},
      {"integration::execute::req", "\"ghost\"", "namespace não encontrada"},
      {"integration::update::post", "\"ghost\"", "namespace não encontrada"},
      {"integration::uninstall::req", "[\"ghost\", true]", "namespace não encontrada"},
      {"integration::execute::req", "\"busy\"", refused},
      {"integration::deploy::req", "\"busy\"", refused},
      {"integration::uninstall::req", "[\"busy\", false]", refused},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event + " " + c.payload);
    emit(c.event, c.payload);
    const auto told = wait_notifications(++n);
    EXPECT_EQ(told.back(), json::array({c.text, {{"type", "error"}}}));
  }
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(fs::exists(installed("busy")));
}

}  // namespace
}  // namespace vortiq::integration::testing
