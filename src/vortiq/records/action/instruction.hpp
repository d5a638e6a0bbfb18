// The instruction tree: what a node does (InstructionVariant, "i") and how it runs (ExecutionConfig, "e").
// Tagged enums are adjacent: {"t": name, "c": content}, "c" of a content-less variant absent or null, either
// member first, or [name, content]. Text writers give declaration order ("i" before "e", "t" before "c");
// value writers give sorted keys ("e" before "i", "c" before "t").
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/action/steps.hpp"

namespace vortiq::records::action {

// ExecutionMethod, in variant order.
struct Sequence {
  friend bool operator==(const Sequence&, const Sequence&) = default;
};
struct Parallel {
  friend bool operator==(const Parallel&, const Parallel&) = default;
};
// Child k gets weights[k]; the lengths of the two lists are independent.
struct Random {
  std::vector<std::uint32_t> weights;
  friend bool operator==(const Random&, const Random&) = default;
};
struct FirstEnd {
  friend bool operator==(const FirstEnd&, const FirstEnd&) = default;
};
using ExecutionMethod = std::variant<Sequence, Parallel, Random, FirstEnd>;

// Combo, in variant order.
struct RepeatCombo {
  friend bool operator==(const RepeatCombo&, const RepeatCombo&) = default;
};
struct MaxCombo {
  std::uint64_t max = 0;
  friend bool operator==(const MaxCombo&, const MaxCombo&) = default;
};
using Combo = std::variant<RepeatCombo, MaxCombo>;

enum class SemaphoreComparison : std::uint8_t { Less, Same, Great };

struct SemaphoreStruct {
  std::uint64_t channel = 0;
  bool returns = false;  // key "return"
  std::set<SemaphoreComparison> ec;
  std::int32_t priority = 0;
  std::uint64_t parallel_limit = 0;
  friend bool operator==(const SemaphoreStruct&, const SemaphoreStruct&) = default;
};

struct ExecutionConfig {
  std::uint64_t repeat_count = 1;
  std::optional<bool> detach;
  std::optional<Combo> combo;
  std::optional<bool> uncancel;
  std::optional<SemaphoreStruct> semaphore;
  friend bool operator==(const ExecutionConfig&, const ExecutionConfig&) = default;
};

// The codecs and descriptions of the configuration's members. Counts (repeat count, MaxCombo, semaphore
// channel and limit) are machine words.
struct CountCodec {
  static json::Result<std::uint64_t> read(json::Reader& r);
  static void text(json::TextWriter& w, std::uint64_t n) { w.u64(n); }
  static nlohmann::json value(std::uint64_t n) { return n; }
};
struct ComparisonSetCodec {
  static json::Result<std::set<SemaphoreComparison>> read(json::Reader& r);
  static void text(json::TextWriter& w, const std::set<SemaphoreComparison>& ec);
  static nlohmann::json value(const std::set<SemaphoreComparison>& ec);
};
struct ComboCodec {
  static json::Result<Combo> read(json::Reader& r);
  static void text(json::TextWriter& w, const Combo& c);
  static void stored(json::TextWriter& w, const Combo& c);
  static json::Result<nlohmann::json> value(const Combo& c);
};

struct SemaphoreForm {
  static constexpr std::string_view name = "SemaphoreStruct";
  static constexpr auto fields =
      std::tuple{json::field("channel", &SemaphoreStruct::channel, CountCodec{}),
                 json::field("return", &SemaphoreStruct::returns),
                 json::field("ec", &SemaphoreStruct::ec, ComparisonSetCodec{}),
                 json::field("priority", &SemaphoreStruct::priority),
                 json::field("parallel_limit", &SemaphoreStruct::parallel_limit, CountCodec{})};
};

struct ExecutionConfigForm {
  static constexpr std::string_view name = "ExecutionConfig";
  static constexpr auto fields = std::tuple{
      json::field("repeat_count", &ExecutionConfig::repeat_count, CountCodec{}),
      json::field("detach", &ExecutionConfig::detach, json::Presence::optional),
      json::field("combo", &ExecutionConfig::combo, json::OptionalOf<ComboCodec>{}, json::Presence::optional),
      json::field("uncancel", &ExecutionConfig::uncancel, json::Presence::optional),
      json::field("semaphore", &ExecutionConfig::semaphore,
                  json::OptionalOf<json::Described<SemaphoreForm>>{}, json::Presence::optional)};
};

struct Instruction;

struct Container {
  std::vector<Instruction> instructions;
  ExecutionMethod execution_method;
  friend bool operator==(const Container&, const Container&) = default;
};

struct Delay {
  double seconds = 0;
  friend bool operator==(const Delay&, const Delay&) = default;
};

// The codecs of a container's members.
struct InstructionListCodec {
  static json::Result<std::vector<Instruction>> read(json::Reader& r);
  static void text(json::TextWriter& w, const std::vector<Instruction>& list);
  static json::Status stored(json::TextWriter& w, const std::vector<Instruction>& list);
  static json::Status put(nlohmann::json& obj, std::string_view key, const std::vector<Instruction>& list);
};
struct ExecutionMethodCodec {
  static json::Result<ExecutionMethod> read(json::Reader& r);
  static void text(json::TextWriter& w, const ExecutionMethod& m);
  static void stored(json::TextWriter& w, const ExecutionMethod& m);
  static json::Result<nlohmann::json> value(const ExecutionMethod& m);
};

template <>
struct InstructionKind<Container> {
  static constexpr std::string_view tag = "Container";
  static constexpr std::string_view name = "Container";
  static constexpr auto fields =
      std::tuple{json::field("instructions", &Container::instructions, InstructionListCodec{}),
                 json::field("execution_method", &Container::execution_method, ExecutionMethodCodec{})};
};

// A delay's content is its number of seconds.
template <>
struct InstructionKind<Delay> {
  static constexpr std::string_view tag = "Delay";
  static constexpr auto newtype = json::field("", &Delay::seconds);
};

// In variant order: the index is the variant's place in messages and in held content given by index. A kind
// added here is described by its InstructionKind, and every visit of the variant asks for one.
using InstructionVariant =
    std::variant<Container, CommandAction, SoundAction, KeyboardAction, WidgetAction, WebhookAction, Delay>;

struct Instruction {
  InstructionVariant i;
  ExecutionConfig e;  // left out when read: repeat count 1 and nothing else
  friend bool operator==(const Instruction&, const Instruction&) = default;
};

struct InstructionVariantCodec {
  static json::Result<InstructionVariant> read(json::Reader& r);
  static void text(json::TextWriter& w, const InstructionVariant& v);
  static json::Status stored(json::TextWriter& w, const InstructionVariant& v);
  static json::Result<nlohmann::json> value(const InstructionVariant& v);
};

struct InstructionForm {
  static constexpr std::string_view name = "Instruction";
  // Older stored trees have no "e": they read with the default configuration.
  static constexpr auto fields = std::tuple{
      json::field("i", &Instruction::i, InstructionVariantCodec{}),
      json::field("e", &Instruction::e, json::Described<ExecutionConfigForm>{}, json::Presence::defaulted)};
};
using InstructionCodec = json::Described<InstructionForm>;

// Readers, over text, a parsed value or held content alike.
json::Result<Instruction> deserialize_instruction(json::Reader& r);
json::Result<InstructionVariant> deserialize_instruction_variant(json::Reader& r);
json::Result<ExecutionMethod> deserialize_execution_method(json::Reader& r);
json::Result<ExecutionConfig> deserialize_execution_config(json::Reader& r);
json::Result<Combo> deserialize_combo(json::Reader& r);
json::Result<SemaphoreStruct> deserialize_semaphore(json::Reader& r);
// "Less", "Same", "Great", or a one-member object of that name with null.
json::Result<SemaphoreComparison> deserialize_semaphore_comparison(json::Reader& r);

std::string_view semaphore_comparison_name(SemaphoreComparison c);

// Compact text in declaration order.
void write_instruction(json::TextWriter& w, const Instruction& i);
void write_instruction_variant(json::TextWriter& w, const InstructionVariant& v);
void write_execution_method(json::TextWriter& w, const ExecutionMethod& m);
void write_execution_config(json::TextWriter& w, const ExecutionConfig& c);
void write_combo(json::TextWriter& w, const Combo& c);
void write_semaphore(json::TextWriter& w, const SemaphoreStruct& s);
std::string instruction_to_json_text(const Instruction& i);

// The stored form: what the JSON values below print, keys sorted, written straight from the record. A number
// that is not finite fails as it does in a value, leaving what was written incomplete.
json::Status write_stored_instruction(json::TextWriter& w, const Instruction& i);

// JSON values, keys sorted.
json::Result<nlohmann::json> serialize_instruction(const Instruction& i);
json::Result<nlohmann::json> serialize_instruction_variant(const InstructionVariant& v);
json::Result<nlohmann::json> serialize_execution_method(const ExecutionMethod& m);
json::Result<nlohmann::json> serialize_execution_config(const ExecutionConfig& c);
json::Result<nlohmann::json> serialize_combo(const Combo& c);
json::Result<nlohmann::json> serialize_semaphore(const SemaphoreStruct& s);
json::Status json_put_instruction(nlohmann::json& obj, std::string_view key, const Instruction& i);
json::Status json_put_instruction_list(nlohmann::json& obj, std::string_view key,
                                       const std::vector<Instruction>& list);

}  // namespace vortiq::records::action
