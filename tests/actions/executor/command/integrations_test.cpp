// The "/integrations" namespace against real socket.io-client processes.
#include "fixture.hpp"

#include "vortiq/records/action/actions.hpp"

namespace vortiq::actions::executor::command::testing {
namespace {

// A header that fails any rule gives the empty namespace, the same result as no header at all, so
// a bad value is never an error. Spaces around the value are cut before it is parsed, and the
// parsed value must be a string: a list holding one is refused.
TEST(NamespaceHeader, OnlyAQuotedPrintableJsonStringNamesANamespace) {
  struct Case {
    std::optional<std::string> header;
    std::string nsp;
  };
  for (const auto& c : std::vector<Case>{{"\"obs\"", "obs"},
                                         {"obs", ""},                    // the letters without quotes
                                         {"\"caf\xe9\"", ""},            // a byte above 0x7E
                                         {"\"a\\u0062\\tc\"", "ab\tc"},  // escapes decoded
                                         {"\"a\tb\"", ""},  // a tab is a byte allowed, not a JSON character
                                         {" \"obs\" ", "obs"},
                                         {"[\"obs\"]", ""},  // no list form
                                         {"\"obs", ""},
                                         {std::nullopt, ""}}) {
    SCOPED_TRACE(c.header.value_or("<absent>"));
    EXPECT_EQ(namespace_from_header(c.header), c.nsp);
  }
}

TEST_F(IntegrationsFixture, TheConnectHeaderNamesTheConnectionsNamespace) {
  auto quoted = peer("\"obs\"");
  EXPECT_EQ(state->namespace_socket("obs"), quoted->id());
  auto bare = peer("obs");
  EXPECT_EQ(state->namespace_socket(""), bare->id());
  // The bare header went to the empty namespace, so the entry for obs must still name the first
  // process.
  EXPECT_EQ(state->namespace_socket("obs"), quoted->id());
  // Node writes the character as the single byte 0xE9.
  auto latin = peer("\"café\"");
  // The unquoted peer is still connected, yet the empty namespace now names this one: an entry
  // follows the latest process to connect.
  EXPECT_EQ(state->namespace_socket(""), latin->id());
}

// The state keeps the namespace and the namespace its connect handler: were the handler to hold the links,
// which hold the state, none of the three would ever be freed.
TEST_F(IntegrationsFixture, TheNamespaceDoesNotKeepItsLinksAlive) {
  const std::weak_ptr<const IntegrationsLinks> held = links;
  // This drops the fixture's own reference. The state is still there, so if its connect handler
  // held the links strongly, the weak pointer would not expire.
  links.reset();
  EXPECT_TRUE(held.expired());
}

TEST_F(IntegrationsFixture, QuitReachesTheLatestProcessOfTheNamespaceWhileItIsConnected) {
  const std::string status = "c::command-executor::socket-status::post";
  auto first = peer("\"obs\"");
  // Each publication is taken as soon as its step has caused it, so that a later next(status)
  // can't return one left over from an earlier step.
  EXPECT_EQ(published->next(status), true);
  auto second = peer("\"obs\"");
  EXPECT_EQ(published->next(status), true);
  EXPECT_EQ(state->namespace_socket("obs"), second->id());

  // The earlier process leaving does not take the later one's entry with it.
  first->disconnect();
  // The status stays true because the second process is still connected. Waiting for it also means
  // the disconnect has been handled before the entry is read.
  EXPECT_EQ(published->next(status), true);
  EXPECT_EQ(state->namespace_socket("obs"), second->id());
  integration_quit(*links, "obs");
  // No process has connected under this name, so there is no entry to send to and the call must
  // simply return.
  integration_quit(*links, "unknown");
  EXPECT_TRUE(second->next("quit"));

  second->disconnect();
  EXPECT_EQ(published->next(status), false) << "the last process has left";
  // The entry is removed with its process: no value, rather than the id of a socket that has gone.
  EXPECT_EQ(state->namespace_socket("obs"), std::nullopt);
}

TEST_F(IntegrationsFixture, AnswersTheVersionToAnAcknowledgedRequest) {
  auto process = peer();
  process->emit("get_client_version");  // no acknowledgement asked: nothing to answer
  // The extra argument shows that the request's arguments have no influence on the answer.
  process->emit_with_ack("get_client_version", json::array({"ignored"}));
  auto answer = process->next("#ack");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["args"], json::array({"1.1.8"}));
}

TEST_F(IntegrationsFixture, TheLogKeepsTheNewestThousandLinesCutToTheirBound) {
  auto process = peer();
  const std::string line_event = "c::integration::log::line::post";
  // One event at a time: events of one socket run as separate tasks, so only waiting keeps their order.
  for (int i = 1; i <= 1001; ++i) {
    // The outer array is the event's argument list. The inner one is the single argument the log
    // handler takes: a list holding one string.
    process->emit("log", json::array({json::array({"line " + std::to_string(i)})}));
    ASSERT_EQ(published->next(line_event), "line " + std::to_string(i));
  }
  integration_log_all(*links);
  auto all = published->next("c::integration::log::all::post");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1000u);
  EXPECT_EQ(all->front(), "line 2");
  EXPECT_EQ(all->back(), "line 1001");

  std::string long_line;
  for (int i = 0; i < 3000; ++i) long_line += "é";  // two bytes each
  process->emit("log", json::array({json::array({long_line})}));
  auto cut = published->next(line_event);
  ASSERT_TRUE(cut);
  // The input is 6000 bytes and substr counts bytes, so the bound is on bytes, not on characters.
  // The published line is a plain prefix, with no mark where it was cut.
  EXPECT_EQ(cut->get<std::string>(), long_line.substr(0, kLogLineBytes));
}

// Only a list of exactly one string is a log line. The bad values go straight to the handler, and
// the full log read at the end shows that none of them left an entry.
TEST_F(IntegrationsFixture, MalformedLogLinesAreDropped) {
  for (const json& bad :
       {json("x"), json::array({1}), json::array({"a", "b"}), json::array(), json(nullptr)}) {
    integration_log_line(*links, bad);
  }
  integration_log_line(*links, json::array({"  kept as sent \n"}));
  integration_log_all(*links);
  EXPECT_EQ(published->next("c::integration::log::all::post"), json::array({"  kept as sent \n"}));
}

// Stores three actions, two of them with the same name and one differing only in case, so that a
// lookup shows both which duplicate wins and whether case counts.
struct ActionExecute : IntegrationsFixture {
  ActionExecute() {
    for (const char* name : {"Alert", "alert", "Alert"}) {
      records::action::Action a;
      a.name = name;
      a.id = Uuid::new_v4();
      // The size is read before the push_back below, so the actions get 1, 2 and 3 in the order
      // they are stored.
      a.instruction.e.repeat_count = ids.size() + 1;  // tells them apart
      // The id has to be copied out here, because the next statement moves the action into the
      // store.
      ids.push_back(a.id);
      records::action::actions_upsert(*actions, std::move(a));
    }
  }
  // Hands over the recorded starts and leaves the list empty, so each case sees only what it
  // started itself. The lock is needed because a start caused by a process is recorded while the
  // test polls the same list.
  std::vector<Started> take() {
    std::lock_guard lock(started_mutex);
    return std::exchange(started, {});
  }
  std::vector<Uuid> ids;
};

// The argument must be a list of exactly two: a string, then an object or null, where null becomes
// an empty object. Names match by exact case, so "ALERT" runs nothing, and "Alert" runs action 1
// although action 3 has that name too.
TEST_F(ActionExecute, RunsTheFirstActionOfThatNameOrThatIdWithTheObject) {
  struct Case {
    json argument;
    std::optional<std::uint64_t> runs;  // repeat_count of the action started
    json payload;
  };
  // The third action shares its name with the first, so only its id can reach it.
  const auto id_of_third = ids[2].to_string();
  std::string braced = "{" + ids[1].to_string() + "}";
  // An id in braces and capitals must still match. The cast to unsigned char is needed since
  // toupper is undefined for negative values.
  for (auto& ch : braced) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const auto& c : std::vector<Case>{
           {json::array({"Alert", {{"amount", 5}}}), 1, {{"amount", 5}}},
           {json::array({"alert", nullptr}), 2, json::object()},
           {json::array({id_of_third, nullptr}), 3, json::object()},
           {json::array({braced, json::object()}), 2, json::object()},
           {json::array({"ALERT", nullptr}), std::nullopt, {}},
           {json::array({Uuid::new_v4().to_string(), nullptr}), std::nullopt, {}},
           {json::array({"Alert"}), std::nullopt, {}},
           {json::array({"Alert", nullptr, 3}), std::nullopt, {}},
           {json::array({"Alert", json::array()}), std::nullopt, {}},
           {json::array({7, nullptr}), std::nullopt, {}},
           {json("Alert"), std::nullopt, {}},
       }) {
    SCOPED_TRACE(c.argument.dump());
    integration_action_execute(*links, c.argument);
    // There is no wait here: the start has to be recorded by the time the direct call returns.
    const auto runs = take();
    if (!c.runs) {
      EXPECT_TRUE(runs.empty());
      continue;
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].instruction.e.repeat_count, *c.runs);
    EXPECT_EQ(runs[0].payload, c.payload);
    EXPECT_EQ(runs[0].item, json::object());
    // The start count is 1 whatever the action's own repeat_count, which stays inside the
    // instruction.
    EXPECT_EQ(runs[0].count, 1u);
  }
}

TEST_F(ActionExecute, AProcessRunsAnActionByName) {
  auto process = peer();
  process->emit("action_execute", json::array({json::array({"Alert", {{"from", "process"}}}), "ignored"}));
  // The event is handled outside this thread, so the list is polled, under its mutex, until the
  // start shows up.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(started_mutex);
    return !started.empty();
  }));
  EXPECT_EQ(take().at(0).payload, json({{"from", "process"}}));
}

TEST_F(IntegrationsFixture, TheTrackerEndsWithItsReasonWhenThereIsNothingToHold) {
  // This name has a node but no integration, while "missing" has neither, and the two cases must
  // give different errors. Nothing is sent on the stop watch, so both trackers have to end by
  // themselves.
  registry->keep_node_only("gone");
  rt::Watch<std::uint64_t> stop(0);
  auto no_node = start(integration_process_track(links, "missing", stop.subscribe()));
  auto no_integration = start(integration_process_track(links, "gone", stop.subscribe()));
  ASSERT_TRUE(ended(no_node));
  ASSERT_TRUE(ended(no_integration));
  EXPECT_EQ(no_node.get().error(), kNoNode);
  EXPECT_EQ(no_integration.get().error(), kNoIntegration);
}

TEST_F(IntegrationsFixture, ABusyIntegrationIsMarkedOnlyOnceItIsInStandby) {
  auto obs = std::make_shared<FakeIntegration>();
  // Set before the tracker starts, so that it can't find the integration in standby at first.
  obs->busy.send(records::integration::Deploying{});
  registry->install("obs", obs);

  // Gone before the deploy ends: never marked.
  rt::Watch<std::uint64_t> stop(0);
  auto tracker = start(integration_process_track(links, "obs", stop.subscribe()));
  stop.send(1);
  ASSERT_TRUE(ended(tracker));
  // Being stopped while waiting is a normal end, not an error like a missing node.
  EXPECT_TRUE(tracker.get());
  obs->busy.send(records::integration::Standby{});
  EXPECT_EQ(obs->marks, 0);

  // Deploying while a process connects: marked when the deploy ends, released when it leaves.
  obs->busy.send(records::integration::Deploying{});
  // No tracker is started by hand here: connecting under the integration's name is enough to have
  // it marked.
  auto process = peer("\"obs\"");
  obs->busy.send(records::integration::Standby{});
  ASSERT_TRUE(eventually([&] { return obs->marks == 1 && obs->executing(); }));
  process->disconnect();
  ASSERT_TRUE(eventually([&] { return !obs->executing(); }));
}

TEST_F(IntegrationsFixture, ASecondProcessOfAHeldIntegrationWaitsForTheFirstToLeave) {
  auto obs = std::make_shared<FakeIntegration>();
  registry->install("obs", obs);
  auto first = peer("\"obs\"");
  ASSERT_TRUE(eventually([&] { return obs->marks == 1; }));
  // Connects while the first process still holds the integration, so its mark has to wait until
  // that one is released.
  auto second = peer("\"obs\"");
  first->disconnect();
  ASSERT_TRUE(eventually([&] { return obs->marks == 2 && obs->executing(); }));
  second->disconnect();
  ASSERT_TRUE(eventually([&] { return !obs->executing(); }));
  // One mark for each process: the count of marks never falls, while executing() tells whether one
  // is held now.
  EXPECT_EQ(obs->marks, 2);
}

}  // namespace
}  // namespace vortiq::actions::executor::command::testing
