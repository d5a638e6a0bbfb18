// The package store client against a loopback stand-in: searches and records, the dependency
// resolution, downloads with their progress, and installs from the store.
#include <condition_variable>

#include "operations_fixture.hpp"
#include "output_capture.hpp"

namespace vortiq::integration::testing {
namespace {

using Store = Operations;

// Cuts at the first '?' and keeps the encoding, so expectations compare the raw text the client
// sent, such as "find=meu+jogo". A target without '?' gives "".
std::string query_of(const std::string& target) {
  const auto at = target.find('?');
  return at == std::string::npos ? "" : target.substr(at + 1);
}

// The version is taken as json, not as an unsigned number, so that a test can offer a value like
// -1. Each inner pair starts with a string, which makes the json library build an object instead
// of an array of arrays.
json record(std::string_view ns, json version, std::vector<std::string> dependencies = {}) {
  return {{"filename", std::string(ns) + ".zip"},
          {"namespace", ns},
          {"version", version},
          {"dependencies", dependencies}};
}

// A record carrying the "dependency" flag, the one a search with a text names in its excFlags
// parameter.
json library_record(std::string_view ns, std::uint64_t version) {
  json r = record(ns, version);
  r["flags"] = {"dependency"};
  return r;
}

// The steps build on each other: the event and request counts keep growing through the test, so
// the indexes used below depend on the order of the emits above them.
TEST_F(Store, SearchesAndRecordsAreKeptAndSentAsTheStoreAnswered) {
  StoreStandIn stand_in({{"game", {record("game", 3), "", 200}},
                         {"lib", {library_record("lib", 1), "", 200}},
                         {"odd", {record("odd", -1), "", 200}}});
  const std::string list = "integrations::api::searched-manifest-list::post";
  // Listening starts ahead of the first emit so that the counts below include the very first
  // answer.
  listen(list);
  for (const char* ns : {"game", "odd", "never"})
    listen("integration::" + std::string(ns) + "::api::manifest::post");

  emit("integrations::api::searched-manifest-list::req", "null");
  emit("integrations::api::manifest::req", "\"never\"");
  // Both answers are awaited in one condition, so it does not matter which of them arrives first.
  wait_for(
      [&] {
        return events(list).size() == 1 && events("integration::never::api::manifest::post").size() == 1;
      },
      "the answers before any search");
  // Nothing known yet has two shapes: the list is answered as an empty object, a single record as
  // null.
  EXPECT_EQ(events(list)[0].payload, json::object());
  EXPECT_EQ(events("integration::never::api::manifest::post")[0].payload, nullptr);

  emit("integrations::api::search-integration::post", "\"\"");
  // The second search is emitted once the first is answered, which fixes targets[0] as the empty
  // search and targets[1] as the one with a text.
  wait_for([&] { return events(list).size() == 2; }, "the empty search");
  emit("integrations::api::search-integration::post", "\"meu jogo\"");
  wait_for([&] { return events(list).size() == 3; }, "the search");
  const auto targets = stand_in.targets();
  ASSERT_EQ(targets.size(), 2u);
  // An empty search carries the version alone, with neither a find parameter nor the exclusion of
  // libraries.
  EXPECT_EQ(query_of(targets[0]), "version=1.1.8");
  // The query is compared as one string, so the order of parameters and the encoding count too:
  // the space becomes '+' here, whereas the download path further down needs %20.
  EXPECT_EQ(query_of(targets[1]), "excFlags=dependency&find=meu+jogo&version=1.1.8");
  EXPECT_EQ(stand_in.received()[0][boost::beast::http::field::authorization], "Bearer tok");
  // Index 2 is the answer to the text search; 0 came before any search and 1 from the empty one.
  // Of the three offers, game and odd remain.
  EXPECT_EQ(events(list)[2].payload["data"].size(), 2u);  // the library is left out of searches

  // A search keeps the odd record (a negative version); the installed-records query skips it.
  emit("integrations::api::manifest::req", "\"odd\"");
  wait_for([&] { return !events("integration::odd::api::manifest::post").empty(); }, "the odd record");
  EXPECT_EQ(events("integration::odd::api::manifest::post")[0].payload["version"], -1);

  // Same version as held: nothing sent (but kept); the odd one is skipped.
  emit("integrations::installed::post", "\"game\"");
  emit("integrations::installed::post", "\"odd\"");
  // Two searches plus one query for each installed post make four requests.
  wait_for([&] { return stand_in.targets().size() == 4; }, "the record queries");
  // The total awaited is one event, the answer to this request. Had the installed query sent the
  // unchanged game record, there would be a second.
  emit("integrations::api::manifest::req", "\"game\"");
  wait_for([&] { return events("integration::game::api::manifest::post").size() == 1; }, "the held record");
  app_->flush_events();
  // The one event is the answer to the explicit request for odd above. An absence cannot be waited
  // for, so the events are flushed before counting.
  EXPECT_EQ(events("integration::odd::api::manifest::post").size(), 1u);
  const auto record_queries = stand_in.targets();  // the two queries ran as independent tasks: any order
  EXPECT_EQ((std::set<std::string>{query_of(record_queries[2]), query_of(record_queries[3])}),
            (std::set<std::string>{"inc=game&version=1.1.8", "inc=odd&version=1.1.8"}));
}

// Three queries in turn: with nothing installed, with a installed and a newer record in the store,
// and once more when that record is already held. The second alone leads to an event.
TEST_F(Store, FetchingUpdatesSendsOnlyNewerRecordsAndAsksEvenWithNothingInstalled) {
  StoreStandIn stand_in({{"a", {record("a", 2), "", 200}}});
  listen("integration::a::api::manifest::post");
  emit("integrations::api::fetch-updates::req", "null");
  wait_for([&] { return stand_in.targets().size() == 1; }, "the empty query");
  // The inc parameter is still present when no namespace fills it.
  EXPECT_EQ(query_of(stand_in.targets()[0]), "inc=&version=1.1.8");

  // From here on the store's version 2 is newer than the installed package, so the next query has
  // something to send.
  put(logging_package("a"));
  emit("integrations::api::fetch-updates::req", "null");
  wait_for([&] { return events("integration::a::api::manifest::post").size() == 1; }, "the new record");
  emit("integrations::api::fetch-updates::req", "null");
  // The request count shows that the third query did reach the store; the unchanged event count
  // then means its record was held back, not that nothing was asked.
  wait_for([&] { return stand_in.targets().size() == 3; }, "the third query");
  app_->flush_events();
  EXPECT_EQ(events("integration::a::api::manifest::post").size(), 1u);
}

// Calls the resolution directly and checks three things per case: the namespaces found or the
// exact error, and how many requests it took. A chain a, b, c costs three requests, one per level.
// In the cycle, b names a again, but a is already resolved, so it stops after two.
TEST_F(Store, TheClosureIsResolvedLevelByLevelEachNamespaceOnce) {
  struct Case {
    std::string name;
    std::map<std::string, StoreStandIn::Offer> offers;
    // Set in the cases whose answer the offers cannot express: a null data member, and a record
    // lacking most of its fields. Both are reported like a package that is missing.
    std::optional<std::string> list_body;
    std::string root;
    std::set<std::string> resolved;  // empty: the resolution fails
    std::string error;
    // Failures count as well: a missing dependency takes two requests, one that finds a and one
    // that fails to find b, while an unknown root takes one.
    std::size_t requests;
  };
  // The message is this text followed by the missing names in braces, for example {"b"}.
  const std::string missing = std::string(packages::kMissingDependencies);
  const Case cases[] = {
      {"alone", {{"p", {record("p", 1), "", 200}}}, {}, "p", {"p"}, "", 1},
      {"chain",
       {{"a", {record("a", 1, {"b"}), "", 200}},
        {"b", {record("b", 1, {"c"}), "", 200}},
        {"c", {record("c", 1), "", 200}}},
       {},
       "a",
       {"a", "b", "c"},
       "",
       3},
      {"cycle",
       {{"a", {record("a", 1, {"b"}), "", 200}}, {"b", {record("b", 1, {"a"}), "", 200}}},
       {},
       "a",
       {"a", "b"},
       "",
       2},
      {"missing dependency", {{"a", {record("a", 1, {"b"}), "", 200}}}, {}, "a", {}, missing + "{\"b\"}", 2},
      {"unknown package", {}, {}, "z", {}, missing + "{\"z\"}", 1},
      {"no data", {{"a", {record("a", 1), "", 200}}}, R"({"data": null})", "a", {}, missing + "{\"a\"}", 1},
      {"a record that does not read",
       {{"a", {record("a", 1), "", 200}}},
       R"({"data": [{"namespace": "a"}]})",
       "a",
       {},
       missing + "{\"a\"}",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreStandIn stand_in(c.offers);
    stand_in.list_body = c.list_body;
    ::vortiq::testing::capture_stdout();
    auto resolved = run(packages::resolve_package_with_dependencies(c.root, *store));
    const std::string out = ::vortiq::testing::captured_stdout();
    EXPECT_EQ(stand_in.targets().size(), c.requests);
    if (c.resolved.empty()) {
      // A failed ASSERT leaves the whole test function, so the cases after it would not run; the
      // EXPECT lines let the loop go on.
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), c.error);
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error();
    std::set<std::string> names;
    // Collected into a set, so the comparison does not depend on the order in which the namespaces
    // were resolved.
    for (const auto& [ns, r] : *resolved) names.insert(ns);
    EXPECT_EQ(names, c.resolved);
    // The printed lines are pinned for the one-package case, where a single name leaves no
    // question of order.
    if (c.name == "alone") {
      EXPECT_EQ(out, "required depends {\"p\"}\nobtained depends {\"p\"}\n");
    }
  }
}

// The stand-in's download writes its body in pieces, each only once the client has reported the last.
TEST_F(Store, DownloadsReportEachGrownPercentThenNull) {
  const std::string progress = "integration::p::download-progress::post";
  listen(progress);
  std::map<std::string, TestServer::Handler> routes;
  // Called from inside the server's handler, it holds back the next piece until the client's
  // progress equals the given percent. Without it the pieces could be read together and the steps
  // at 30 and 60 might not appear.
  auto reached = [&](std::uint64_t percent) {
    rt::testing::wait_until([&] { return store->download_progress("p") == percent; },
                            "the client's progress");
  };
  routes["/v1/packages/download/p"] = [&](tcp::socket& s, const ServerRequest&) -> asio::awaitable<bool> {
    co_await TestServer::write_raw(s,
                                   "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'a'));
    // 300 of the 1000 announced bytes are 30 percent, 600 are 60, and the last 400 complete the
    // 100.
    reached(30);
    co_await TestServer::write_raw(s, std::string(300, 'b'));
    reached(60);
    co_await TestServer::write_raw(s, std::string(400, 'c'));
    co_return false;
  };
  // The key is the encoded form, so this handler is found when the client sends %20 and %2F, not a
  // raw space or slash.
  routes["/v1/packages/download/a%20b%2Fc"] = [](tcp::socket& s,
                                                 const ServerRequest& r) -> asio::awaitable<bool> {
    co_return co_await TestServer::reply(s, r, 200, "encoded");
  };
  // Declared after reached, which a handler captures by reference, so the server is destroyed
  // first.
  TestServer server(routes);
  ::setenv("VORTIQ_SERVICE_API_URL", server.url("").c_str(), 1);
  ::vortiq::testing::capture_stdout();

  // Lives outside the inner scope so that the path can still be checked once the holder is gone.
  fs::path kept;
  {
    auto file = run(packages::download_package("p", store));
    ASSERT_TRUE(file) << file.error();
    kept = file->path();
    EXPECT_TRUE(kept.filename().string().starts_with(".tmp") && kept.extension() == ".tmp") << kept;
    EXPECT_EQ(read_file(kept), std::string(300, 'a') + std::string(300, 'b') + std::string(400, 'c'));
  }
  EXPECT_FALSE(fs::exists(kept));  // the holder deletes it
  std::vector<json> sent;
  for (auto& e : events(progress)) sent.push_back(e.payload);
  // The sequence opens with 0 before any byte is counted and closes with null, which follows the
  // 100.
  EXPECT_EQ(sent, (std::vector<json>{0, 30, 60, 100, nullptr}));

  // The namespace travels as one encoded path segment.
  {
    auto encoded = run(packages::download_package("a b/c", store));
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(read_file(encoded->path()), "encoded");
  }
  const std::string out = ::vortiq::testing::captured_stdout();
  EXPECT_NE(out.find("emit progress p\n"), std::string::npos);
  ::unsetenv("VORTIQ_SERVICE_API_URL");
}

// Percentages need a total. Neither an answer without Content-Length nor a 404 yields one to
// report, yet both still open with 0 and close with null.
TEST_F(Store, DownloadsWithoutLengthOrWithAnErrorSendOnlyZeroAndNull) {
  for (const char* ns : {"q", "gone"})
    listen("integration::" + std::string(ns) + "::download-progress::post");
  std::map<std::string, TestServer::Handler> routes;
  routes["/v1/packages/download/q"] = [](tcp::socket& s, const ServerRequest&) -> asio::awaitable<bool> {
    // With no length given, HTTP lets the closing of the connection mark the end of the body, so
    // this download succeeds.
    co_await TestServer::write_raw(s, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length here");
    co_return false;
  };
  routes["/v1/packages/download/gone"] = [](tcp::socket& s, const ServerRequest& r) -> asio::awaitable<bool> {
    co_return co_await TestServer::reply(s, r, 404, "no");
  };
  TestServer server(routes);
  ::setenv("VORTIQ_SERVICE_API_URL", server.url("").c_str(), 1);
  ::vortiq::testing::capture_stdout();
  EXPECT_TRUE(run(packages::download_package("q", store)));
  auto gone = run(packages::download_package("gone", store));
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("404 Not Found"), std::string::npos) << gone.error();
  ::vortiq::testing::captured_stdout();
  // The events look the same for the success and the failure; the difference shows in the result,
  // whose error carries the status.
  for (const char* ns : {"q", "gone"}) {
    std::vector<json> sent;
    for (auto& e : events("integration::" + std::string(ns) + "::download-progress::post"))
      sent.push_back(e.payload);
    EXPECT_EQ(sent, (std::vector<json>{0, nullptr})) << ns;
  }
  emit("integration::download-progress::req", "\"q\"");
  // The third event answers the explicit request, after the 0 and null of the download itself. It
  // is null because that download is over.
  wait_for([&] { return events("integration::q::download-progress::post").size() == 3; }, "the answer");
  EXPECT_EQ(events("integration::q::download-progress::post")[2].payload, nullptr);
  ::unsetenv("VORTIQ_SERVICE_API_URL");
}

TEST(PackageDownloadAddress, TheNamespaceIsOneEncodedSegmentAndOnlySecureOrLoopbackAddressesAreUsed) {
  ::setenv("VORTIQ_SERVICE_API_URL", "https://api.example.test", 1);
  // Left unencoded, the slash would start another path segment and the question mark a query.
  EXPECT_EQ(packages::package_download_address("a b/c?d"),
            "https://api.example.test/v1/packages/download/a%20b%2Fc%3Fd");
  // Letters, digits, '-', '.' and '_' pass through unchanged.
  EXPECT_EQ(packages::package_download_address("jogo-1.2_x"),
            "https://api.example.test/v1/packages/download/jogo-1.2_x");
  ::unsetenv("VORTIQ_SERVICE_API_URL");
  struct Case {
    std::string url;
    bool allowed;
  };
  // Plain http is accepted for loopback hosts alone, with or without a port. The host must match
  // as a whole, so 127.0.0.1.example.test is refused despite its beginning, and a loopback host
  // does not help another scheme such as ftp.
  const Case cases[] = {
      {"https://api.example.test/v1/packages/download/a", true},
      {"http://api.example.test/v1/packages/download/a", false},
      {"http://127.0.0.1:8080/v1/packages/download/a", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"http://127.0.0.1.example.test/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(packages::is_allowed_download_address(c.url), c.allowed) << c.url;
}

// Three requests share one registry and one growing list of notifications: a fresh install, a
// repeat with nothing to do, and a package whose dependency the store lacks.
TEST_F(Store, ADownloadRequestInstallsThePackageAndWhatItNeeds) {
  auto lib = logging_package("lib", 1, {}, {"dependency"});
  auto have = logging_package("have", 2);
  auto app = logging_package("app", 1, {"lib", "have"});
  StoreStandIn stand_in({{"lib", offer_of(lib)}, {"have", offer_of(have)}, {"app", offer_of(app)}});
  put(have);  // installed at the store's version: skipped
  ::vortiq::testing::capture_stdout();
  emit("integrations::download::post", "\"app\"");
  const auto told = wait_notifications(1);
  ::vortiq::testing::captured_stdout();
  EXPECT_EQ(told[0], json::parse(R"(["Integração instalada com sucesso", {"type": "success"}])"));
  // lib and app were fetched; have was already in place at version 2.
  EXPECT_EQ(stand_in.downloads(), 2u);
  for (const char* ns : {"lib", "have", "app"}) EXPECT_TRUE(registry->find_integration(ns).has_value()) << ns;
  // Installing also records the link from app to lib, the kind of link that the refusals during a
  // deploy depend on.
  const auto edges = registry->edges();
  EXPECT_NE(std::find(edges.begin(), edges.end(), reg::EdgeView{"app", "lib", reg::EdgeKind::DependsOn}),
            edges.end());
  EXPECT_FALSE(fs::exists(integrations() / "app"));  // no backup for a fresh install
  const auto lists = events("c::integrations::installed-integrations::post");
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back().payload.size(), 3u);

  // Again: everything is at the store's version, nothing is downloaded, and the user is told so.
  ::vortiq::testing::capture_stdout();
  emit("integrations::download::post", "\"app\"");
  // Notifications are counted from the start of the test, so the repeat's answer is the second, at
  // index 1.
  const auto again = wait_notifications(2);
  ::vortiq::testing::captured_stdout();
  EXPECT_EQ(again[1], json::array({std::string(packages::kAlreadyInstalled), {{"type", "info"}}}));
  EXPECT_EQ(stand_in.downloads(), 2u);

  // A dependency missing from the store: its Portuguese error, nothing downloaded.
  StoreStandIn lacking({{"solo", offer_of(logging_package("solo", 1, {"absent"}))}});
  ::vortiq::testing::capture_stdout();
  emit("integrations::download::post", "\"solo\"");
  const auto missing = wait_notifications(3);
  ::vortiq::testing::captured_stdout();
  EXPECT_EQ(missing[2],
            json::array({std::string(packages::kMissingDependencies) + "{\"absent\"}", {{"type", "error"}}}));
  // The resolution fails before the first download, so even solo, which the store does offer, is
  // not fetched.
  EXPECT_EQ(lacking.downloads(), 0u);
}

// A newer version from the store is not put in place under a running deploy of that integration, nor
// under one of an integration linked to it: the request is refused as an update would be, before anything
// is downloaded, and the running script finishes over the files it started with.
TEST_F(Store, ANewerVersionIsRefusedWhileALinkedIntegrationDeploys) {
  // The deploy script loops until this file exists, which lets the test decide when the deploy
  // ends.
  const fs::path go = root_ / "go";
  // Dumping the path as json quotes and escapes it, so it can stand as a string literal in the
  // script.
  const std::string wait_for_go = "while not exists(" + json(go.string()).dump() + ") do sleep(5) end\n";
  struct Case {
    std::string name;
    std::string deploying;  // the integration whose deploy runs
    std::string requested;  // the package asked for from the store (a newer version of "lib")
  };
  const Case cases[] = {
      {"the integration itself", "lib", "lib"},
      {"its dependent", "app", "lib"},
      {"a fresh package that needs it", "lib", "tool"},
  };
  // The extra file exists in version 2 alone, so its presence on disk tells which version was put
  // in place.
  auto lib2 = logging_package("lib", 2);
  lib2.files["resources/new.txt"] = "2";
  auto tool = logging_package("tool", 1, {"lib"});
  // A default configuration makes tool ask for a deploy once installed, which the last part of the
  // test relies on.
  tool.files["user_config.json"] = R"({"fresh": true})";
  StoreStandIn stand_in({{"lib", offer_of(lib2)}, {"tool", offer_of(tool)}});
  // Notifications carry over from case to case. Each case adds two, the refusal and then the end
  // of the deploy, so this goes 0, 2, 4 and is 6 after the loop.
  std::size_t told_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    // A file left by the previous case would let the next deploy finish at once, with nothing
    // running when the request arrives.
    fs::remove(go);
    auto lib = logging_package("lib", 1);
    auto app = logging_package("app", 1, {"lib"});
    for (Package* p : {&lib, &app}) {
      const std::string ns = p->manifest["namespace"];
      if (ns == c.deploying)
        p->scripts["deploy.lua"] =
            log_line(ns + " deploy start") + wait_for_go + log_line(ns + " deploy end");
    }
    // Deployed, so that the user's deploy of app runs app's script alone.
    write_file(data("lib") / "deploy_config.json", R"({"managed_paths": [], "deployed": true})");
    put(lib);
    put(app);
    emit("integration::deploy::req", json(c.deploying).dump());
    // The request must meet a deploy that is really running, and the script's first log line
    // proves that.
    wait_for([&] { return log() == c.deploying + " deploy start\n"; }, "the deploy to start");

    ::vortiq::testing::capture_stdout();
    emit("integrations::download::post", json(c.requested).dump());
    // The refusal has to arrive while the script still waits, since the go file is written further
    // down.
    const auto refused = wait_notifications(told_before + 1);
    ::vortiq::testing::captured_stdout();
    EXPECT_TRUE(
        refused.back()[0].get<std::string>().starts_with("Não é possivel proseguir por causa de Deploying("))
        << refused.back();
    EXPECT_EQ(refused.back()[1], json({{"type", "error"}}));
    EXPECT_EQ(stand_in.downloads(), 0u);
    // Matters for the third case: tool itself is idle and new, but installing it would replace the
    // lib that is being deployed.
    EXPECT_FALSE(registry->find_integration("tool").has_value());

    // Releases the script; its success message is the second notification of this case.
    write_file(go, "");
    const auto told = wait_notifications(told_before + 2);
    EXPECT_EQ(told.back(), json::array({c.deploying + " deploy realizado", {{"type", "success"}}}));
    EXPECT_EQ(log(), c.deploying + " deploy start\n" + c.deploying + " deploy end\n");
    EXPECT_EQ(json::parse(read_file(installed("lib") / "manifest.json"))["version"], 1);
    EXPECT_FALSE(fs::exists(installed("lib") / "resources" / "new.txt"));
    told_before += 2;
  }

  // Once nothing runs, the same request goes through: the newer library is put in place and the fresh
  // package's deploy, asked for once the run's marks are given back, is not refused by them.
  ::vortiq::testing::capture_stdout();
  emit("integrations::download::post", "\"tool\"");
  const auto told = wait_notifications(told_before + 2);
  ::vortiq::testing::captured_stdout();
  // A set, because the two messages are not expected in a fixed order.
  const std::set<json> last(told.end() - 2, told.end());
  EXPECT_EQ(last, (std::set<json>{json::parse(R"(["Integração instalada com sucesso", {"type": "success"}])"),
                                  json::parse(R"(["tool deploy realizado", {"type": "success"}])")}));
  EXPECT_EQ(read_file(installed("lib") / "resources" / "new.txt"), "2");
  // The success message does not by itself show that the deploy has given its marks back, so the
  // state of tool is polled before the other two are compared.
  wait_for(
      [&] {
        return std::holds_alternative<records::integration::Standby>(
            registry->find_integration("tool")->read_busy_state());
      },
      "the deploy's release");
  EXPECT_TRUE(std::holds_alternative<records::integration::Standby>(
      registry->find_integration("lib")->read_busy_state()));
  EXPECT_TRUE(std::holds_alternative<records::integration::Standby>(
      registry->find_integration("app")->read_busy_state()));
}

// A dependent package adopting its default configuration is deployed with the library it needs, whether
// the library asks for a deploy of its own (the deploys then run in turn, dependencies first) or not; the
// statuses the page is sent at the end are what the next start reads.
TEST_F(Store, TheDeploysAnInstallationWantsRunInTurnAndEndDeployed) {
  struct Case {
    std::string name;
    // When false, lib is still deployed as something dep needs, but gets no notification of its
    // own.
    bool library_default;           // the library carries a default configuration too
    std::vector<std::string> told;  // the notifications' texts, all of type "success"
  };
  const Case cases[] = {
      {"a library without a default configuration",
       false,
       {"Integração instalada com sucesso", "dep deploy realizado"}},
      {"a library with its own default configuration",
       true,
       {"Integração instalada com sucesso", "lib deploy realizado", "dep deploy realizado"}},
  };
  for (const char* ns : {"lib", "dep"}) listen(busy_name(ns));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    auto lib = logging_package("lib", 1, {}, {"dependency"});
    if (c.library_default) lib.files["user_config.json"] = R"({"lib": 1})";
    auto dep = logging_package("dep", 1, {"lib"});
    dep.files["user_config.json"] = R"({"dep": 1})";
    StoreStandIn stand_in({{"lib", offer_of(lib)}, {"dep", offer_of(dep)}});
    // The cases add different numbers of notifications, two and three, so the starting point is
    // measured instead of computed.
    const std::size_t told_before = notifications().size();

    ::vortiq::testing::capture_stdout();
    emit("integrations::download::post", "\"dep\"");
    const auto all = wait_notifications(told_before + c.told.size());
    ::vortiq::testing::captured_stdout();
    std::vector<json> told(all.begin() + static_cast<std::ptrdiff_t>(told_before), all.end());
    std::vector<json> expected;
    for (const auto& text : c.told) expected.push_back(json::array({text, {{"type", "success"}}}));
    // Compared as a list, so the order counts: the installation first, then lib ahead of dep.
    EXPECT_EQ(told, expected);
    // The log is the same in both cases. When lib asks for its own deploy, its script still runs
    // once; the deploy of dep does not run it again.
    EXPECT_EQ(log(), "lib deploy\ndep deploy\n");

    // What the page was last sent, then what a start from the same data folder reads.
    for (const char* ns : {"lib", "dep"}) {
      SCOPED_TRACE(ns);
      wait_for([&] { return !busy_states(ns).empty() && busy_states(ns).back() == "Standby"; },
               "the last release");
      EXPECT_EQ(events(busy_name(ns)).back().payload["deployed"], true);
    }
    // A second registry filled from the same folders plays the part of the next start, so what it
    // reports as deployed must come from disk and not from the running app's memory.
    auto restarted = reg::IntegrationRegistry::create();
    ASSERT_TRUE(reg::load_installed_integrations(*restarted));
    for (const char* ns : {"lib", "dep"}) {
      EXPECT_TRUE(restarted->refresh_deployed(*restarted->find_integration(ns))) << ns;
    }
  }
}

// second needs first, so first is already installed when second fails, and the installation has to
// take it back out.
TEST_F(Store, AFailedInstallRemovesTheFreshPackagesAgain) {
  auto first = logging_package("first", 1);
  auto second = logging_package("second", 1, {"first"});
  auto offers =
      std::map<std::string, StoreStandIn::Offer>{{"first", offer_of(first)}, {"second", offer_of(second)}};
  // The record still says second, so the resolution and the downloads go through; the mismatch
  // comes to light when the package is installed.
  offers["second"].zip = logging_package("impostor", 1).zip();  // declares another namespace
  StoreStandIn stand_in(offers);
  ::vortiq::testing::capture_stdout();
  emit("integrations::download::post", "\"second\"");
  const auto told = wait_notifications(1);
  ::vortiq::testing::captured_stdout();
  EXPECT_EQ(told[0][1], json({{"type", "error"}}));
  EXPECT_NE(told[0][0].get<std::string>().find("\"impostor\""), std::string::npos) << told[0][0];
  // The removal covers the registry, the installed files and the data folder of first, and the log
  // shows that its uninstall script ran once.
  EXPECT_TRUE(registry->list_installed_namespaces().empty());
  EXPECT_FALSE(fs::exists(installed("first")));
  EXPECT_FALSE(fs::exists(installed("impostor")));
  EXPECT_FALSE(fs::exists(data("first")));
  EXPECT_EQ(log(), "first uninstall\n");
  // The page's last list no longer shows the package that went again.
  const auto lists = events("c::integrations::installed-integrations::post");
  // Taking back() of an empty list would be undefined, so the test stops here if no list was sent.
  ASSERT_FALSE(lists.empty());
  // An empty array, spelled out because a default json value would be null.
  EXPECT_EQ(lists.back().payload, json::array());
}

}  // namespace
}  // namespace vortiq::integration::testing
