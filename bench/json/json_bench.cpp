// JSON against nlohmann on the documents the program handles, in one run: for each, parse to a value and
// dump (compact and pretty), ours and nlohmann's timed in turn, and the ratio of ours to theirs.
//   profile 5000 / 2500  the stored profile file as the program saves it (actions of a Keyboard, Delay,
//                        Webhook and Widget step; triggers; widgets of all ten types), and one half its size
//   synthetic            a 5 MB pretty document of nested steps, escapes and non-ASCII names
//   numbers              a number-heavy document: positions, sizes and amounts of every kind of number
//   gift, like, ...      live events as the live-site page sends them (the whole invoke message), socket.io
//                        packets' JSON and a widget as the pages get it
// Parse is given three ways: "parse alone" leaves the value's freeing out of the clock; "parse + free"
// frees it, as every parse in the program ends; "free" is that freeing alone, the value each side built
// released by nlohmann's own destructor (the same code on both sides, so its ratio shows whether our parse
// builds a value that is dearer to free; given for the large documents).
// Each figure is the best of interleaved rounds, each round long enough to be timed, with the C allocator
// set as the program sets it.
// Usage: vortiq_json_bench [document names...]        the ratio table (all documents when none named)
//        vortiq_json_bench --benchmark_filter=...     the typed readers' benchmarks on the synthetic document
//        vortiq_json_bench --save FOLDER              each document written to FOLDER/<name>.json
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "vortiq/base/allocator.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/profile/profile.hpp"

namespace json = vortiq::json;

namespace {

nlohmann::json config(std::mt19937& rng) {
  nlohmann::json e = {{"repeat_count", rng() % 4 + 1},
                      {"detach", nullptr},
                      {"combo", nullptr},
                      {"uncancel", rng() % 2 == 0},
                      {"semaphore", nullptr}};
  if (rng() % 5 == 0)
    e["semaphore"] = {{"channel", rng() % 8},
                      {"return", false},
                      {"ec", {"Less", "Great"}},
                      {"priority", -static_cast<int>(rng() % 9)},
                      {"parallel_limit", 1}};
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
    case 1:
      i = {{"t", "Delay"}, {"c", (rng() % 10000) / 7.0}};
      break;
    case 2:
      i = {{"t", "Command"}, {"c", {{"command", "say \"olá\" {user}\\n\tline " + std::to_string(rng())}}}};
      break;
    default:
      i = {{"t", "Sound"},
           {"c",
            {{"audio", {{"name", "ding.mp3"}, {"asset", nullptr}}},
             {"volume", static_cast<double>(static_cast<float>((rng() % 1000) / 10.0))},
             {"cut", {0.0, 12.5}}}}};
  }
  return {{"i", i}, {"e", config(rng)}};
}

std::string document() {
  std::mt19937 rng(42);
  nlohmann::json profile = {{"name", "Perfil de teste"},
                            {"description", "linha 1\nlinha 2 \u00e9"},
                            {"id", json::Uuid::new_v4().to_string()},
                            {"version", "2.1.0"}};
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
                         {"bounds",
                          {{"isLocked", false},
                           {"isVisible", true},
                           {"fliped", false},
                           {"transform", "rotate(0deg)"},
                           {"width", 200.0},
                           {"height", 120.5},
                           {"x", (rng() % 1920) * 1.25},
                           {"y", (rng() % 1080) / 3.0},
                           {"scale", 1.0}}},
                         {"setup",
                          {{"settings", {{"text", "<b>\"hi\"</b>"}, {"size", 32}}},
                           {"assets", nlohmann::json::object()}}}});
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

// The stored profile: its source text read and saved by the program, the saved file returned.
constexpr const char* kWidgetTypes[] = {"best_gift", "game_overlay", "goal",  "image", "table",
                                        "table2",    "text",         "timer", "video", "x1"};

std::string id_text(char kind, std::size_t i) {
  char text[37];
  std::snprintf(text, sizeof text, "%c%07zx-0000-4000-8000-%012zx", kind, i, i);
  return text;
}

std::string widget_settings(std::size_t i) {
  switch (i % 10) {
    case 0:
      return R"({"target":[")" + id_text('a', i) + R"("],"title":"Melhor presente","fontSize":28})";
    case 2:
      return R"j({"barColor":"#ff0050","barBackgroundColor":"rgba(0, 0, 0, 0.5)","textColor":"white","items":[{"amount":100},{"amount":250.5},{"amount":1000}],"target":[")j" +
             id_text('a', i) + R"("]})";
    case 3:
      return R"({"fit":"cover","opacity":0.85,"duration":5})";
    case 5:
      return R"j({"item_size":2,"columns":4,"spacing":3,"border_active":true,"scroll_x":0.5,"border":{"color":"rgba(255, 0, 80, 1)","size":2.5},"font":{"color":"#fff"}})j";
    case 6:
      return R"({"text":"<b>Obrigado, {nickname}!</b> \"top\" 🎉","size":32,"color":"#ffffff","shadow":true})";
    case 7:
      return R"({"seconds":300,"format":"mm:ss","autoStart":false,"step":1.5})";
    default:
      return R"({"theme":"dark","scale":1.25,"list":[1,2,3]})";
  }
}

std::string profile_source(std::size_t actions, std::size_t triggers, std::size_t widgets) {
  std::string t =
      R"({"name":"Live de sábado","description":"Presentes, metas e atalhos\nsegunda linha","id":")" +
      id_text('e', 1) + R"(","version":"2.1.0","actions":[)";
  for (std::size_t i = 0; i < actions; ++i) {
    if (i) t += ',';
    const std::string n = std::to_string(i);
    t +=
        R"({"id":")" + id_text('a', i) + R"(","name":"Ação )" + n +
        R"(","icon":null,"instruction":{"e":{"repeat_count":1,"combo":{"t":"MaxCombo","c":3}},"i":{"t":"Container","c":{"execution_method":{"t":"Sequence"},"instructions":[)"
        R"({"e":{"repeat_count":2},"i":{"t":"Keyboard","c":{"keys":["ControlLeft","KeyA",{"Unknown":250}],"duration":0.1}}},)"
        R"({"e":{"repeat_count":1,"detach":true},"i":{"t":"Delay","c":)" +
        std::to_string(i % 7) +
        R"(.25}},)"
        R"({"i":{"t":"Webhook","c":{"url":"https://hooks.example.com/live?user={uniqueId}&n=)" +
        n +
        R"("}}},)"
        R"({"e":{"repeat_count":1,"uncancel":true},)"
        R"("i":{"t":"Widget","c":{"event":{"type":"add","amount":)" +
        std::to_string(i % 50 + 1) + R"(,"ratio":0.5},"target":")" + id_text('c', i % widgets) +
        R"("}}}]}}}})";
  }
  t += R"(],"events":[)";
  for (std::size_t i = 0; i < triggers; ++i) {
    if (i) t += ',';
    t += R"({"id":")" + id_text('b', i) + R"(","active":true,"target":[")" + id_text('a', i % actions) +
         R"("],"filter":)";
    if (i % 2 == 0) {
      t += R"({"type":"tiktok","sub_type":"gift","gift":)" + std::to_string(5000 + i) +
           R"(,"amount":{"min":1,"max":100},"cooldown":5,"users":[]}})";
    } else {
      t += R"({"type":"tiktok","sub_type":"like","users":["viewer_)" + std::to_string(i) +
           R"("],"cooldown":2.5}})";
    }
  }
  t += R"(],"widgets":[)";
  for (std::size_t i = 0; i < widgets; ++i) {
    if (i) t += ',';
    t += R"({"type":")" + std::string(kWidgetTypes[i % 10]) + R"(","name":"Widget )" + std::to_string(i) +
         R"(","id":")" + id_text('c', i) + R"(","screen":)" + std::to_string(i % 7) + R"(,"bounds":{"x":)" +
         std::to_string(i * 13 % 1920) + R"(.5,"y":)" + std::to_string(i * 7 % 1080) +
         R"(,"width":640,"height":80.25,"isLocked":)" + (i % 3 == 0 ? "true" : "false") +
         R"(},"setup":{"settings":)" + widget_settings(i) + "}}";
  }
  t += "]}";
  return t;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string stored_profile(std::size_t actions, std::size_t triggers, std::size_t widgets) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/vortiq-bench-json-XXXXXX";
  if (!::mkdtemp(pattern)) return {};
  const fs::path data = pattern;
  const fs::path source = data / "source";
  fs::create_directories(source);
  std::ofstream(source / "config.json") << profile_source(actions, triggers, widgets);
  std::string text;
  if (auto p = vortiq::profile::profile_load_folder(source)) {
    if (vortiq::profile::profile_save(data / "profiles", *p))
      text = read_file(data / "profiles" / p->id.to_string() / "config.json");
  }
  fs::remove_all(data);
  return text;
}

// Numbers of every kind: shortest doubles of many digits, doubles of few decimals, integers small and
// large, negatives and exponents.
std::string number_document() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  nlohmann::json points = nlohmann::json::array();
  for (int i = 0; i < 20000; ++i) {
    points.push_back({{"x", unit(rng) * 1920},
                      {"y", -unit(rng) * 1080},
                      {"w", static_cast<std::uint64_t>(rng() % 4000)},
                      {"scale", static_cast<double>(rng() % 400) / 4.0},
                      {"t", unit(rng) * 1e-6},
                      {"id", rng()},
                      {"delta", -static_cast<std::int64_t>(rng() % 100000)},
                      {"xy", {static_cast<double>(static_cast<float>(unit(rng))), 1e21 * unit(rng)}}});
  }
  return nlohmann::json{{"points", std::move(points)}}.dump();
}

// A live event as the page's bridge sends it: the invoke message of an emit of "tiktok::event".
std::string user_fields(std::size_t i) {
  const std::string n = std::to_string(i);
  return R"("userId":")" + std::to_string(7'234'567'890'123'456ULL + i) + R"(","uniqueId":"viewer_)" + n +
         R"(","nickname":"Espectador ✨ )" + n +
         R"(","profilePictureUrl":"https://p16-sign-va.example-cdn.com/tos-maliva-avt-0068/7c5f3e4d2a1b~tplv-shrink:72:72.webp?x-expires=1718000000&x-signature=abcDEF123%2Bxyz%3D","followRole":1,"isModerator":false,"isSubscriber":false,"isNewGifter":true,"topGifterRank":null)";
}

std::string page_emit(const std::string& events) {
  return R"({"kind":"invoke","id":4711,"cmd":"plugin:event|emit","args":{"event":"tiktok::event","payload":[)" +
         events + "]}}";
}

std::string gift_event(std::size_t i) {
  return R"({"sub_type":"gift","payload":{)" + user_fields(i) +
         R"(,"giftId":5655,"giftName":"Rose","giftType":1,"diamondCount":1,"repeatCount":)" +
         std::to_string(i % 30 + 1) +
         R"(,"repeatEnd":false,"giftPictureUrl":"https://p19-webcast.example-cdn.com/img/maliva/webcast-va/eba3a9bb85c33e017f3648eaf88d7189~tplv-obj.webp"}})";
}

std::string like_event(std::size_t i) {
  return R"({"sub_type":"like","payload":{)" + user_fields(i) + R"(,"likeCount":15,"totalLikeCount":)" +
         std::to_string(120'000 + i) + "}}";
}

std::string comment_batch(std::size_t n) {
  static const char* const texts[] = {"oi, tudo bem? 😀", "manda um salve pro pessoal de São Paulo!",
                                      "kkkkkkk", "que jogo é esse?", "\"top\" demais \\o/"};
  std::string events;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) events += ',';
    events += R"({"sub_type":"comment","payload":{)" + user_fields(i) + R"(,"comment":)" +
              nlohmann::json(texts[i % std::size(texts)]).dump() + "}}";
  }
  return page_emit(events);
}

struct Document {
  std::string name;
  std::string text;
};

std::vector<Document> documents() {
  std::vector<Document> out;
  out.push_back({"profile 5000", stored_profile(5000, 2000, 200)});
  out.push_back({"profile 2500", stored_profile(2500, 1000, 100)});
  out.push_back({"synthetic", doc()});
  out.push_back({"numbers", number_document()});
  out.push_back({"gift", page_emit(gift_event(1))});
  out.push_back({"like", page_emit(like_event(2))});
  out.push_back({"comments 10", comment_batch(10)});
  out.push_back({"comments 50", comment_batch(50)});
  // An "execute" to the overlays (a goal's "add 1") and its acknowledgement, as their packets carry them.
  out.push_back(
      {"execute packet",
       R"(["execute",")" + id_text('c', 2) +
           R"(",18446744073709551,{"amount":1250.0,"selected":0,"event":{"type":"add","amount":1}}])"});
  out.push_back({"ack packet", R"([{"ok":true,"screen":0,"stamp":1718000000123,"took":0.25}])"});
  // A widget as the pages get it: the first goal of the stored profile.
  {
    const auto stored = nlohmann::json::parse(out[1].text);
    for (const auto& w : stored["widgets"])
      if (w["type"] == "goal") {
        out.push_back({"widget", w.dump()});
        break;
      }
  }
  return out;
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
  return json::read_struct(
      r, "ExecutionConfig", Config{}, json::required("repeat_count", &Config::repeat_count),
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
                                        json::required(
                                            "instructions", &C::instructions,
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
                                    auto v = json::read_struct(c, "CommandAction", C{},
                                                               json::required("command", &C::command));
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
                             json::required("id", &Action::id),
                             json::required("instruction", &Action::instruction, read_node));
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

void BM_HoldText(benchmark::State& state) {
  doc();  // made outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(json::from_text(doc(), json::read_held));
  bytes(state);
}

void BM_SkipText(benchmark::State& state) {
  doc();  // made outside the timing
  for (auto _ : state) {
    json::TextReader r(doc());
    benchmark::DoNotOptimize(r.skip());
  }
  bytes(state);
}

void BM_TypedFromText(benchmark::State& state) {
  doc();  // made outside the timing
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

BENCHMARK(BM_HoldText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedFromValue)->Unit(benchmark::kMillisecond);

// The ratio table.

using Clock = std::chrono::steady_clock;

double since_ns(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// `run(reps)` makes `reps` calls and gives the nanoseconds they took; `reps` is chosen so a round lasts
// about `round_ms`.
struct Timed {
  std::function<double(std::size_t)> run;
  std::size_t reps = 1;
};

double once_ns(const Timed& t) {
  return t.run(t.reps) / static_cast<double>(t.reps);
}

void calibrate(Timed& t, double round_ms) {
  t.reps = 1;
  for (;;) {
    const double ns = once_ns(t) * static_cast<double>(t.reps);
    if (ns >= round_ms * 1e6 / 4 || t.reps >= (1u << 24)) {
      t.reps = std::max<std::size_t>(
          1, static_cast<std::size_t>(static_cast<double>(t.reps) * round_ms * 1e6 / std::max(ns, 1.0)));
      return;
    }
    t.reps *= 4;
  }
}

// Ours and theirs in turn, `rounds` times: the best round of each, the figure least disturbed by the
// machine's other work.
std::pair<double, double> compare(Timed ours, Timed theirs, int rounds, double round_ms) {
  calibrate(ours, round_ms);
  calibrate(theirs, round_ms);
  std::vector<double> a, b;
  for (int k = 0; k < rounds; ++k) {
    a.push_back(once_ns(ours));
    b.push_back(once_ns(theirs));
  }
  return {*std::min_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end())};
}

// Values parsed into slots made before the clock starts and freed after it stops.
template <class Parse>
Timed parse_kept(const std::string& text, Parse parse) {
  auto slots = std::make_shared<std::vector<nlohmann::json>>();
  return Timed{[&text, parse, slots](std::size_t reps) {
    slots->clear();
    slots->resize(reps);
    const auto start = Clock::now();
    for (auto& slot : *slots) slot = parse(text);
    return since_ns(start);
  }};
}

// `reps` calls of `call`, each result kept from the optimiser and freed on the clock.
template <class Call>
Timed repeated(Call call) {
  return Timed{[call](std::size_t reps) {
    const auto start = Clock::now();
    for (std::size_t k = 0; k < reps; ++k) benchmark::DoNotOptimize(call());
    return since_ns(start);
  }};
}

// Values parsed before the clock starts, then freed on it.
template <class Parse>
Timed freed_only(const std::string& text, Parse parse) {
  auto slots = std::make_shared<std::vector<nlohmann::json>>();
  return Timed{[&text, parse, slots](std::size_t reps) {
    slots->resize(reps);
    for (auto& slot : *slots) slot = parse(text);
    const auto start = Clock::now();
    for (auto& slot : *slots) slot = nullptr;
    return since_ns(start);
  }};
}

nlohmann::json ours_parse(const std::string& text) {
  auto v = json::parse_value(text);
  if (!v) {
    std::fprintf(stderr, "parse failed: %s\n", v.error().text().c_str());
    std::exit(1);
  }
  return std::move(*v);
}
nlohmann::json their_parse(const std::string& text) {
  return nlohmann::json::parse(text);
}

void print_row(const char* doc, const char* op, std::pair<double, double> t) {
  const auto us = [](double ns) { return ns / 1000.0; };
  std::printf("%-16s %-14s %12.2f %12.2f %7.2fx\n", doc, op, us(t.first), us(t.second), t.first / t.second);
  std::fflush(stdout);
}

int ratio_table(const std::vector<std::string>& only) {
  const auto docs = documents();
  std::printf("%-16s %-14s %12s %12s %8s\n", "document", "", "ours us", "nlohmann us", "ratio");
  for (const auto& d : docs) {
    if (!only.empty() && std::find(only.begin(), only.end(), d.name) == only.end()) continue;
    const auto& text = d.text;
    if (text.empty()) {
      std::fprintf(stderr, "%s: not made\n", d.name.c_str());
      return 1;
    }
    const auto value = nlohmann::json::parse(text);
    // The same work: the same value, and texts that read back as it (ours writes exponents without a plus
    // sign or leading zero, 1e20 and 1.5e-7, where nlohmann writes 1e+20 and 1.5e-07; nothing else differs).
    if (ours_parse(text) != value) std::printf("%s: parsed values differ\n", d.name.c_str());
    if (nlohmann::json::parse(json::dump(value)) != value)
      std::printf("%s: compact dump differs\n", d.name.c_str());
    if (nlohmann::json::parse(json::dump(value, json::Style::pretty)) != value)
      std::printf("%s: pretty dump differs\n", d.name.c_str());
    const bool large = text.size() > 1'000'000;
    const int rounds = large ? 7 : 11;
    const double round_ms = large ? 60 : 20;
    std::printf("%-16s %zu bytes\n", d.name.c_str(), text.size());
    print_row("", "parse alone",
              compare(parse_kept(text, ours_parse), parse_kept(text, their_parse), rounds, round_ms));
    print_row("", "parse + free",
              compare(repeated([&text] { return ours_parse(text); }),
                      repeated([&text] { return their_parse(text); }), rounds, round_ms));
    if (large)  // a small value frees in a few hundred nanoseconds: too many would have to be held at once
      print_row("", "free",
                compare(freed_only(text, ours_parse), freed_only(text, their_parse), rounds, round_ms));
    print_row("", "dump compact",
              compare(repeated([&value] { return json::dump(value); }),
                      repeated([&value] { return value.dump(); }), rounds, round_ms));
    print_row("", "dump pretty",
              compare(repeated([&value] { return json::dump(value, json::Style::pretty); }),
                      repeated([&value] { return value.dump(2); }), rounds, round_ms));
  }
  return 0;
}

}  // namespace

// Each document into `folder`, named after it, for a look or a profiler's run.
int save_documents(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const auto& d : documents()) {
    std::string file = d.name;
    std::replace(file.begin(), file.end(), ' ', '_');
    std::ofstream(folder / (file + ".json"), std::ios::binary) << d.text;
  }
  return 0;
}

int main(int argc, char** argv) {
  vortiq::tune_allocator();  // as the program runs
  std::vector<std::string> names;
  bool typed = false;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--save") == 0 && k + 1 < argc) return save_documents(argv[k + 1]);
    if (std::strncmp(argv[k], "--benchmark", 11) == 0)
      typed = true;
    else
      names.emplace_back(argv[k]);
  }
  if (!typed) return ratio_table(names);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
