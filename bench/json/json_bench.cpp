// Reading and writing a 5 MB profile-like document, against nlohmann's own parse and dump.
#include <random>
#include <string>
#include <variant>

#include <benchmark/benchmark.h>

#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"

namespace json = vortiq::json;

namespace {

nlohmann::json config(std::mt19937& rng) {
  nlohmann::json e = {{"repeat_count", rng() % 4 + 1}, {"detach", nullptr}, {"combo", nullptr},
                      {"uncancel", rng() % 2 == 0}, {"semaphore", nullptr}};
  if (rng() % 5 == 0)
    e["semaphore"] = {{"channel", rng() % 8}, {"return", false}, {"ec", {"Less", "Great"}},
                      {"priority", -static_cast<int>(rng() % 9)}, {"parallel_limit", 1}};
  return e;
}

nlohmann::json node(std::mt19937& rng, int depth) {
  nlohmann::json i;
  switch (depth > 4 ? rng() % 3 + 1 : rng() % 4) {
    case 0: {
      nlohmann::json children = nlohmann::json::array();
      for (unsigned k = 0, n = rng() % 4 + 1; k < n; ++k) children.push_back(node(rng, depth + 1));
      i = {{"t", "Container"},
           {"c", {{"instructions", children}, {"execution_method", {{"t", "Random"}, {"c", {1, 3, 2}}}}}}};
      break;
    }
    case 1: i = {{"t", "Delay"}, {"c", (rng() % 10000) / 7.0}}; break;
    case 2:
      i = {{"t", "Command"}, {"c", {{"command", "say \"olá\" {user}\\n\tline " + std::to_string(rng())}}}};
      break;
    default:
      i = {{"t", "Sound"},
           {"c", {{"audio", {{"name", "ding.mp3"}, {"asset", nullptr}}},
                  {"volume", static_cast<double>(static_cast<float>((rng() % 1000) / 10.0))},
                  {"cut", {0.0, 12.5}}}}};
  }
  return {{"i", i}, {"e", config(rng)}};
}

std::string document() {
  std::mt19937 rng(42);
  nlohmann::json profile = {{"name", "Perfil de teste"}, {"description", "linha 1\nlinha 2 \u00e9"},
                            {"id", json::Uuid::new_v4().to_string()}, {"version", "2.1.0"}};
  nlohmann::json actions = nlohmann::json::array(), widgets = nlohmann::json::array();
  std::string text;
  for (int n = 0;; ++n) {
    actions.push_back({{"name", "Ação " + std::to_string(n)},
                       {"id", json::Uuid::new_v4().to_string()},
                       {"icon", nullptr},
                       {"instruction", node(rng, 0)}});
    if (n % 4 == 0)
      widgets.push_back({{"type", "text"},
                         {"name", "Widget " + std::to_string(n)},
                         {"id", json::Uuid::new_v4().to_string()},
                         {"screen", n % 3},
                         {"bounds", {{"isLocked", false}, {"isVisible", true}, {"fliped", false},
                                     {"transform", "rotate(0deg)"}, {"width", 200.0}, {"height", 120.5},
                                     {"x", (rng() % 1920) * 1.25}, {"y", (rng() % 1080) / 3.0}, {"scale", 1.0}}},
                         {"setup", {{"settings", {{"text", "<b>\"hi\"</b>"}, {"size", 32}}}, {"assets", nlohmann::json::object()}}}});
    if (n % 200 == 0) {
      profile["actions"] = actions;
      profile["widgets"] = widgets;
      text = json::dump(profile, json::Style::pretty);
      if (text.size() >= 5'000'000) return text;
    }
  }
}

const std::string& doc() {
  static const std::string d = document();
  return d;
}

// A typed reader over the document, written as record readers are.
struct Node;
struct Config {
  std::uint64_t repeat_count = 1;
  std::optional<bool> detach, uncancel;
  nlohmann::json semaphore;
};
struct Node {
  std::variant<std::vector<Node>, double, std::string, float> step;
  Config e;
};
struct Action {
  std::string name;
  json::Uuid id;
  Node instruction;
};

json::Result<Node> read_node(json::Reader& r);

json::Result<Config> read_config(json::Reader& r) {
  return json::read_struct(r, "ExecutionConfig", Config{}, json::required("repeat_count", &Config::repeat_count),
                           json::optional("detach", &Config::detach), json::optional("uncancel", &Config::uncancel),
                           json::optional("semaphore", &Config::semaphore));
}

using Step = decltype(Node::step);
json::Result<Step> read_step(json::Reader& r) {
  static const json::Variants<Step> variants{
      json::content_variant<Step>("Container",
                                  [](json::Reader& c) -> json::Result<Step> {
                                    struct C {
                                      std::vector<Node> instructions;
                                      nlohmann::json method;
                                    };
                                    auto v = json::read_struct(
                                        c, "Container", C{},
                                        json::required("instructions", &C::instructions,
                                                       [](json::Reader& l) { return json::read_list(l, read_node); }),
                                        json::required("execution_method", &C::method));
                                    if (!v) return json::fail(std::move(v).error());
                                    return Step(std::move(v->instructions));
                                  }),
      json::content_variant<Step>("Delay",
                                  [](json::Reader& c) -> json::Result<Step> {
                                    auto d = json::read_f64(c);
                                    if (!d) return json::fail(std::move(d).error());
                                    return Step(*d);
                                  }),
      json::content_variant<Step>("Command",
                                  [](json::Reader& c) -> json::Result<Step> {
                                    struct C {
                                      std::string command;
                                    };
                                    auto v = json::read_struct(c, "CommandAction", C{}, json::required("command", &C::command));
                                    if (!v) return json::fail(std::move(v).error());
                                    return Step(std::move(v->command));
                                  }),
      json::content_variant<Step>("Sound", [](json::Reader& c) -> json::Result<Step> {
        struct S {
          nlohmann::json audio;
          float volume = 0;
          nlohmann::json cut;
        };
        auto v = json::read_struct(c, "SoundAction", S{}, json::required("audio", &S::audio),
                                   json::required("volume", &S::volume), json::required("cut", &S::cut));
        if (!v) return json::fail(std::move(v).error());
        return Step(v->volume);
      })};
  return json::read_adjacent_enum(r, "InstructionVariant", variants);
}

json::Result<Node> read_node(json::Reader& r) {
  return json::read_struct(r, "Instruction", Node{}, json::required("i", &Node::step, read_step),
                           json::defaulted("e", &Node::e, read_config));
}

json::Result<std::vector<Action>> read_profile_actions(json::Reader& r) {
  struct P {
    std::vector<Action> actions;
  };
  auto read_action = [](json::Reader& a) {
    return json::read_struct(a, "Action", Action{}, json::required("name", &Action::name),
                             json::required("id", &Action::id), json::required("instruction", &Action::instruction, read_node));
  };
  auto p = json::read_struct(r, "Profile", P{}, json::required("actions", &P::actions, [&](json::Reader& l) {
                               return json::read_list(l, read_action);
                             }));
  if (!p) return json::fail(std::move(p).error());
  return std::move(p->actions);
}

void bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  doc();  // generated outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc()));
  bytes(state);
}

void BM_ParseValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse_value(doc());
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  bytes(state);
}

// The same two without the freeing of the value, which is nlohmann's own destructor in both and as long as
// the parse itself: what each parser spends.
void BM_NlohmannParseOnly(benchmark::State& state) {
  doc();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc());
    benchmark::DoNotOptimize(v);
    state.PauseTiming();
    v = nullptr;
    state.ResumeTiming();
  }
  bytes(state);
}

void BM_ParseValueOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse_value(doc());
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
    state.PauseTiming();
    *v = nullptr;
    state.ResumeTiming();
  }
  bytes(state);
}

void BM_HoldText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::from_text(doc(), json::read_held));
  bytes(state);
}

void BM_SkipText(benchmark::State& state) {
  for (auto _ : state) {
    json::TextReader r(doc());
    benchmark::DoNotOptimize(r.skip());
  }
  bytes(state);
}

void BM_TypedFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto a = json::from_text(doc(), read_profile_actions);
    if (!a) state.SkipWithError(a.error().text().c_str());
    benchmark::DoNotOptimize(a);
  }
  bytes(state);
}

void BM_TypedFromValue(benchmark::State& state) {
  const auto parsed = *json::parse_value(doc());
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = parsed;
    state.ResumeTiming();
    auto a = json::from_value(std::move(copy), read_profile_actions);
    if (!a) state.SkipWithError(a.error().text().c_str());
    benchmark::DoNotOptimize(a);
  }
  bytes(state);
}

void BM_NlohmannDump(benchmark::State& state) {
  const auto v = nlohmann::json::parse(doc());
  for (auto _ : state) benchmark::DoNotOptimize(v.dump());
  bytes(state);
}

void BM_DumpCompact(benchmark::State& state) {
  const auto v = nlohmann::json::parse(doc());
  for (auto _ : state) benchmark::DoNotOptimize(json::dump(v));
  bytes(state);
}

void BM_NlohmannDumpPretty(benchmark::State& state) {
  const auto v = nlohmann::json::parse(doc());
  for (auto _ : state) benchmark::DoNotOptimize(v.dump(2));
  bytes(state);
}

void BM_DumpPretty(benchmark::State& state) {
  const auto v = nlohmann::json::parse(doc());
  for (auto _ : state) benchmark::DoNotOptimize(json::dump(v, json::Style::pretty));
  bytes(state);
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseValueOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpPretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpPretty)->Unit(benchmark::kMillisecond);

}  // namespace
