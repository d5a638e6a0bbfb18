#include "vortiq/records/action/instruction.hpp"

#include <array>

#include "vortiq/json/read.hpp"
#include "vortiq/json/stored_list.hpp"
#include "vortiq/records/action/value_object.hpp"

namespace vortiq::records::action {
namespace {

using detail::finish;

constexpr std::array<std::string_view, 4> method_names = {"Sequence", "Parallel", "Random", "FirstEnd"};
constexpr std::array<std::string_view, 2> combo_names = {"RepeatCombo", "MaxCombo"};
constexpr std::array<std::string_view, 3> comparison_names = {"Less", "Same", "Great"};

// A content variant whose content is read by `read` and wrapped as T.
template <class T, class F>
json::Variant<T> content(std::string_view name, F read) {
  return json::content_variant<T>(name, [read](json::Reader& r) -> json::Result<T> {
    auto v = read(r);
    if (!v) return json::fail(std::move(v).error());
    return T(std::move(*v));
  });
}

json::Result<Random> read_random(json::Reader& r) {
  auto w = json::read_list(r, json::read_u32);
  if (!w) return json::fail(std::move(w).error());
  return Random{std::move(*w)};
}

json::Result<MaxCombo> read_max_combo(json::Reader& r) {
  auto n = CountCodec::read(r);
  if (!n) return json::fail(std::move(n).error());
  return MaxCombo{*n};
}

}  // namespace

std::string_view semaphore_comparison_name(SemaphoreComparison c) {
  return comparison_names[static_cast<std::size_t>(c)];
}

json::Result<SemaphoreComparison> deserialize_semaphore_comparison(json::Reader& r) {
  auto i = json::read_unit_enum(r, comparison_names);
  if (!i) return json::fail(std::move(i).error());
  return static_cast<SemaphoreComparison>(*i);
}

json::Result<std::uint64_t> CountCodec::read(json::Reader& r) {
  return json::read_u64(r, "usize");
}

json::Result<std::set<SemaphoreComparison>> ComparisonSetCodec::read(json::Reader& r) {
  auto list = json::read_list(r, deserialize_semaphore_comparison);
  if (!list) return json::fail(std::move(list).error());
  return std::set<SemaphoreComparison>(list->begin(), list->end());
}

void ComparisonSetCodec::text(json::TextWriter& w, const std::set<SemaphoreComparison>& ec) {
  w.begin_array();
  for (auto c : ec) w.string(semaphore_comparison_name(c));
  w.end_array();
}

nlohmann::json ComparisonSetCodec::value(const std::set<SemaphoreComparison>& ec) {
  nlohmann::json a = nlohmann::json::array();
  for (auto c : ec) a.push_back(std::string(semaphore_comparison_name(c)));
  return a;
}

json::Result<SemaphoreStruct> deserialize_semaphore(json::Reader& r) {
  return json::Described<SemaphoreForm>::read(r);
}

json::Result<Combo> deserialize_combo(json::Reader& r) {
  static const json::Variants<Combo> variants{json::unit_variant<Combo>(combo_names[0], RepeatCombo{}),
                                              content<Combo>(combo_names[1], read_max_combo)};
  return json::read_adjacent_enum(r, "Combo", variants);
}

json::Result<Combo> ComboCodec::read(json::Reader& r) {
  return deserialize_combo(r);
}

void ComboCodec::text(json::TextWriter& w, const Combo& c) {
  write_combo(w, c);
}

json::Result<nlohmann::json> ComboCodec::value(const Combo& c) {
  return serialize_combo(c);
}

json::Result<ExecutionConfig> deserialize_execution_config(json::Reader& r) {
  return json::Described<ExecutionConfigForm>::read(r);
}

json::Result<ExecutionMethod> deserialize_execution_method(json::Reader& r) {
  static const json::Variants<ExecutionMethod> variants{
      json::unit_variant<ExecutionMethod>(method_names[0], Sequence{}),
      json::unit_variant<ExecutionMethod>(method_names[1], Parallel{}),
      content<ExecutionMethod>(method_names[2], read_random),
      json::unit_variant<ExecutionMethod>(method_names[3], FirstEnd{})};
  return json::read_adjacent_enum(r, "ExecutionMethod", variants);
}

namespace {

// What the kinds' descriptions give of the variant, in its order.
template <class Variant>
struct Kinds;
template <class... K>
struct Kinds<std::variant<K...>> {
  static constexpr std::array<std::string_view, sizeof...(K)> tags{InstructionKind<K>::tag...};

  static const json::Variants<InstructionVariant>& reading() {
    static const json::Variants<InstructionVariant> variants{
        content<InstructionVariant>(InstructionKind<K>::tag, &KindForm<K>::read)...};
    return variants;
  }

  // The kind whose content is an object holding `key`.
  static constexpr std::optional<std::size_t> by_key(std::string_view key) {
    std::optional<std::size_t> index;
    std::size_t i = 0;
    ((KindForm<K>::has_key(key) ? void(index = i) : void(), ++i), ...);
    return index;
  }

  // The kind whose content is a value of this kind other than an object.
  static constexpr std::optional<std::size_t> by_scalar(json::Kind kind) {
    std::optional<std::size_t> index;
    std::size_t i = 0;
    ((KindForm<K>::first_kind() == kind ? void(index = i) : void(), ++i), ...);
    return index;
  }

  // The guess at a content's kind needs every tag, every key and every kind of scalar content to be one
  // kind's alone.
  static constexpr bool distinct() {
    for (std::size_t a = 0; a < tags.size(); ++a)
      for (std::size_t b = a + 1; b < tags.size(); ++b)
        if (tags[a] == tags[b]) return false;
    bool alone = true;
    std::size_t i = 0;
    auto own = [&]<class One>(std::type_identity<One>) {
      for (auto key : KindForm<One>::keys())
        if (by_key(key) != i) alone = false;
      if (auto kind = KindForm<One>::first_kind();
          kind && *kind != json::Kind::object && by_scalar(*kind) != i)
        alone = false;
      ++i;
    };
    (own(std::type_identity<K>()), ...);
    return alone;
  }
};

using Instructions = Kinds<InstructionVariant>;
static_assert(Instructions::distinct());

std::string_view tag_of(const InstructionVariant& v) {
  return Instructions::tags[v.index()];
}

// The variant whose content begins this way: an object is named by any of its keys (stored content has its
// keys sorted, so the first one in byte order comes first there), another value by its kind.
std::optional<std::size_t> variant_by_content(json::TextReader& text) {
  auto kind = text.peek();
  if (!kind) return std::nullopt;
  if (*kind != json::Kind::object) return Instructions::by_scalar(*kind);
  const auto content = text.mark();
  std::optional<std::size_t> index;
  if (text.begin_object()) {
    if (auto key = text.next_key(); key && *key) index = Instructions::by_key(**key);
  }
  text.rewind(content);
  return index;
}

// The stored form, {"c": content, "t": name}, puts the content before its name, which the general reader
// meets by holding the whole content (a container's whole tree) and reading it again from the copy. Here the
// content is read straight from the text as the variant it looks like, and the name after it must say the
// same and end the object; otherwise nothing is taken and the general reader reads it from the start. Only
// for stored lists' text, whose reader parses what it skips as the held copy would, so that a reading that
// stands gives what the general one gives.
std::optional<InstructionVariant> read_stored_variant(json::detail::ParsedLikeTextReader& r) {
  json::TextReader& text = r.text();
  if (!r.begin_object()) return std::nullopt;
  if (auto key = r.next_key(); !key || !*key || **key != "c") return std::nullopt;
  const auto index = variant_by_content(text);
  if (!index) return std::nullopt;
  auto content = Instructions::reading()[*index].content(r);
  if (!content) return std::nullopt;
  if (auto key = r.next_key(); !key || !*key || **key != "t") return std::nullopt;
  if (auto named = json::read_unit_enum(r, Instructions::tags); !named || *named != *index)
    return std::nullopt;
  if (auto end = r.next_key(); !end || *end) return std::nullopt;
  return std::move(*content);
}

}  // namespace

json::Result<InstructionVariant> deserialize_instruction_variant(json::Reader& r) {
  if (r.source() == json::Source::text) {
    if (auto* stored = dynamic_cast<json::detail::ParsedLikeTextReader*>(&r)) {
      // peek takes the colon before the value, so the place below is one to come back to. Its failure is
      // the general reader's first step's.
      auto kind = stored->peek();
      if (!kind) return json::fail(std::move(kind).error());
      if (*kind == json::Kind::object) {
        const auto start = stored->text().mark();
        if (auto v = read_stored_variant(*stored)) return std::move(*v);
        stored->text().rewind(start);
      }
    }
  }
  return json::read_adjacent_enum(r, "InstructionVariant", Instructions::reading());
}

// A container's members.

json::Result<std::vector<Instruction>> InstructionListCodec::read(json::Reader& r) {
  return json::read_list(r, deserialize_instruction);
}

void InstructionListCodec::text(json::TextWriter& w, const std::vector<Instruction>& list) {
  w.begin_array();
  for (const auto& i : list) write_instruction(w, i);
  w.end_array();
}

json::Status InstructionListCodec::stored(json::TextWriter& w, const std::vector<Instruction>& list) {
  w.begin_array();
  for (const auto& i : list) VQ_TRY_VOID(write_stored_instruction(w, i));
  w.end_array();
  return {};
}

json::Status InstructionListCodec::put(nlohmann::json& obj, std::string_view key,
                                       const std::vector<Instruction>& list) {
  return json_put_instruction_list(obj, key, list);
}

json::Result<ExecutionMethod> ExecutionMethodCodec::read(json::Reader& r) {
  return deserialize_execution_method(r);
}

void ExecutionMethodCodec::text(json::TextWriter& w, const ExecutionMethod& m) {
  write_execution_method(w, m);
}

json::Result<nlohmann::json> ExecutionMethodCodec::value(const ExecutionMethod& m) {
  return serialize_execution_method(m);
}

json::Result<InstructionVariant> InstructionVariantCodec::read(json::Reader& r) {
  return deserialize_instruction_variant(r);
}

void InstructionVariantCodec::text(json::TextWriter& w, const InstructionVariant& v) {
  write_instruction_variant(w, v);
}

json::Result<nlohmann::json> InstructionVariantCodec::value(const InstructionVariant& v) {
  return serialize_instruction_variant(v);
}

json::Result<Instruction> deserialize_instruction(json::Reader& r) {
  return InstructionCodec::read(r);
}

// Text.

void write_instruction(json::TextWriter& w, const Instruction& i) {
  InstructionCodec::text(w, i);
}

void write_instruction_variant(json::TextWriter& w, const InstructionVariant& v) {
  w.begin_object().key("t").string(tag_of(v)).key("c");
  std::visit([&]<class Kind>(const Kind& content) { KindForm<Kind>::text(w, content); }, v);
  w.end_object();
}

void write_execution_method(json::TextWriter& w, const ExecutionMethod& m) {
  w.begin_object().key("t").string(method_names[m.index()]);
  if (const auto* random = std::get_if<Random>(&m)) {
    w.key("c").begin_array();
    for (auto weight : random->weights) w.u64(weight);
    w.end_array();
  }
  w.end_object();
}

void write_combo(json::TextWriter& w, const Combo& c) {
  w.begin_object().key("t").string(combo_names[c.index()]);
  if (const auto* max = std::get_if<MaxCombo>(&c)) w.key("c").u64(max->max);
  w.end_object();
}

void write_semaphore(json::TextWriter& w, const SemaphoreStruct& s) {
  json::Described<SemaphoreForm>::text(w, s);
}

void write_execution_config(json::TextWriter& w, const ExecutionConfig& c) {
  json::Described<ExecutionConfigForm>::text(w, c);
}

std::string instruction_to_json_text(const Instruction& i) {
  std::string out;
  json::TextWriter w(out);
  write_instruction(w, i);
  return out;
}

// The stored form. Keys in byte order: "c" before "t", "e" before "i".

void ExecutionMethodCodec::stored(json::TextWriter& w, const ExecutionMethod& m) {
  w.begin_object();
  if (const auto* random = std::get_if<Random>(&m)) {
    w.key("c").begin_array();
    for (auto weight : random->weights) w.u64(weight);
    w.end_array();
  }
  w.key("t").string(method_names[m.index()]).end_object();
}

void ComboCodec::stored(json::TextWriter& w, const Combo& c) {
  w.begin_object();
  if (const auto* max = std::get_if<MaxCombo>(&c)) w.key("c").u64(max->max);
  w.key("t").string(combo_names[c.index()]).end_object();
}

json::Status InstructionVariantCodec::stored(json::TextWriter& w, const InstructionVariant& v) {
  w.begin_object().key("c");
  VQ_TRY_VOID(
      std::visit([&]<class Kind>(const Kind& content) { return KindForm<Kind>::stored(w, content); }, v));
  w.key("t").string(tag_of(v)).end_object();
  return {};
}

json::Status write_stored_instruction(json::TextWriter& w, const Instruction& i) {
  return InstructionCodec::stored(w, i);
}

// Values.

json::Result<nlohmann::json> serialize_execution_method(const ExecutionMethod& m) {
  nlohmann::json o;
  json::json_put_string(o, "t", method_names[m.index()]);
  if (const auto* random = std::get_if<Random>(&m)) json::json_put_u32_list(o, "c", random->weights);
  return o;
}

json::Result<nlohmann::json> serialize_combo(const Combo& c) {
  nlohmann::json o;
  json::json_put_string(o, "t", combo_names[c.index()]);
  if (const auto* max = std::get_if<MaxCombo>(&c)) json::json_put_u64(o, "c", max->max);
  return o;
}

json::Result<nlohmann::json> serialize_semaphore(const SemaphoreStruct& s) {
  return json::Described<SemaphoreForm>::value(s);
}

json::Result<nlohmann::json> serialize_execution_config(const ExecutionConfig& c) {
  return json::Described<ExecutionConfigForm>::value(c);
}

json::Result<nlohmann::json> serialize_instruction_variant(const InstructionVariant& v) {
  nlohmann::json o;
  json::json_put_string(o, "t", tag_of(v));
  auto s = json::json_put_value(
      o, "c", std::visit([]<class Kind>(const Kind& content) { return KindForm<Kind>::value(content); }, v));
  return finish(std::move(o), std::move(s));
}

json::Status json_put_instruction_list(nlohmann::json& obj, std::string_view key,
                                       const std::vector<Instruction>& list) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& i : list) {
    auto v = serialize_instruction(i);
    if (!v) return json::fail(std::move(v).error());
    a.push_back(std::move(*v));
  }
  return json::json_put_value(obj, key, std::move(a));
}

json::Result<nlohmann::json> serialize_instruction(const Instruction& i) {
  return InstructionCodec::value(i);
}

json::Status json_put_instruction(nlohmann::json& obj, std::string_view key, const Instruction& i) {
  return json::json_put_value(obj, key, serialize_instruction(i));
}

}  // namespace vortiq::records::action
