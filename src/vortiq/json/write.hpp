// Writers.
//   TextWriter — JSON text straight from a record, members in the order the record writes them;
//                compact (no white space) or pretty (two-space indent, "k": v, empty [] and {}).
//   dump       — a JSON value as text; objects come out sorted, as nlohmann keeps them.
//   json_put_* — put one field into a JSON object being built (sorted by key, a repeated key replaces).
// Floats print in the shortest form that reads back (2.0, 0.1, 1e20, -0.0); a float field prints the
// shortest decimal of the float in text and is widened exactly into a value (0.7f -> 0.699999988079071).
// Text writes a non-finite number as null; a value refuses it (an error), since null would not read back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/error.hpp"
#include "vortiq/json/uuid.hpp"

namespace vortiq::json {

enum class Style : std::uint8_t { compact, pretty };

class TextWriter {
 public:
  explicit TextWriter(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

  TextWriter& begin_object();
  TextWriter& end_object();
  TextWriter& begin_array();
  TextWriter& end_array();
  // The next member's key; a value call follows.
  TextWriter& key(std::string_view k);

  TextWriter& null();
  TextWriter& boolean(bool v);
  TextWriter& u64(std::uint64_t v);
  TextWriter& i64(std::int64_t v);
  TextWriter& f64(double v);  // non-finite: null
  TextWriter& f32(float v);   // shortest as a float; non-finite: null
  TextWriter& string(std::string_view v);
  TextWriter& uuid(const Uuid& v);
  TextWriter& value(const nlohmann::json& v);

 private:
  void before_value();
  void newline();

  struct Level {
    bool empty = true;
  };
  std::string& out_;
  Style style_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Numbers of the stored form, written as their JSON values print (a float widened exactly); a number that
// is not finite is refused, as a value refuses it.
Status write_finite_f64(TextWriter& w, double v);
Status write_widened_f32(TextWriter& w, float v);

// Appends `s` as a JSON string literal with the standard escapes.
void append_string(std::string& out, std::string_view s);

std::string dump(const nlohmann::json& v, Style style = Style::compact);
// Appends `v` exactly as nlohmann's own compact dump writes it, and faster: what peers that read the
// library's text get. False, with `out` as it was, where that dump would differ or throw: a string that is
// no UTF-8, a number that is not finite, a binary or discarded value.
bool append_library_compact(std::string& out, const nlohmann::json& v);
// The same for a string value, without making one: false, with `out` as it was, where `s` is no UTF-8.
bool append_library_string(std::string& out, std::string_view s);

// JSON values of fields.
nlohmann::json int_value(std::int64_t v);  // non-negative values are held unsigned, as parsed ones are
Result<nlohmann::json> f64_value(double v);
Result<nlohmann::json> f32_value(float v);  // widened exactly
nlohmann::json uuid_value(const Uuid& v);

// The field writers: each puts `key` into `obj` (an object, or null that becomes one). Only a number that
// is not finite can fail, so only the writers of floats and of a Result give a Status.
Status json_put_value(nlohmann::json& obj, std::string_view key, Result<nlohmann::json> v);
void json_put_string(nlohmann::json& obj, std::string_view key, std::string_view v);
void json_put_owned_string(nlohmann::json& obj, std::string_view key, const std::optional<std::string>& v);
void json_put_uuid(nlohmann::json& obj, std::string_view key, const Uuid& v);
void json_put_optional_uuid(nlohmann::json& obj, std::string_view key, const std::optional<Uuid>& v);
void json_put_u64(nlohmann::json& obj, std::string_view key, std::uint64_t v);
void json_put_i32(nlohmann::json& obj, std::string_view key, std::int32_t v);
Status json_put_f64(nlohmann::json& obj, std::string_view key, double v);
Status json_put_f32(nlohmann::json& obj, std::string_view key, float v);
Status json_put_f32_pair(nlohmann::json& obj, std::string_view key, const std::pair<float, float>& v);
void json_put_bool(nlohmann::json& obj, std::string_view key, bool v);
void json_put_optional_bool(nlohmann::json& obj, std::string_view key, std::optional<bool> v);
void json_put_uuid_list(nlohmann::json& obj, std::string_view key, std::span<const Uuid> v);
void json_put_u32_list(nlohmann::json& obj, std::string_view key, std::span<const std::uint32_t> v);
void json_put_json_list(nlohmann::json& obj, std::string_view key, std::span<const nlohmann::json> v);
void json_put_json_object(nlohmann::json& obj, std::string_view key, const nlohmann::json& v);  // any value

}  // namespace vortiq::json
