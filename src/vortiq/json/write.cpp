#include "vortiq/json/write.hpp"

#include <charconv>
#include <cmath>

#include "vortiq/json/number.hpp"

namespace vortiq::json {
namespace {

constexpr std::array<bool, 256> make_needs_escape() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr auto needs_escape = make_needs_escape();

TextWriter& write_scalar(TextWriter& w, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean: return w.boolean(v.get<bool>());
    case T::number_integer: return w.i64(v.get<std::int64_t>());
    case T::number_unsigned: return w.u64(v.get<std::uint64_t>());
    case T::number_float: return w.f64(v.get<double>());
    case T::string: return w.string(*v.get_ptr<const std::string*>());
    default: return w.null();
  }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape[c]) continue;
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

void TextWriter::newline() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  auto& l = levels_.back();
  if (!l.empty) out_.push_back(',');
  l.empty = false;
  if (style_ == Style::pretty) newline();
}

TextWriter& TextWriter::key(std::string_view k) {
  auto& l = levels_.back();
  if (!l.empty) out_.push_back(',');
  l.empty = false;
  if (style_ == Style::pretty) newline();
  append_string(out_, k);
  out_.append(style_ == Style::pretty ? ": " : ":");
  after_key_ = true;
  return *this;
}

TextWriter& TextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({});
  return *this;
}

TextWriter& TextWriter::end_object() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (style_ == Style::pretty && !empty) newline();
  out_.push_back('}');
  return *this;
}

TextWriter& TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({});
  return *this;
}

TextWriter& TextWriter::end_array() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (style_ == Style::pretty && !empty) newline();
  out_.push_back(']');
  return *this;
}

TextWriter& TextWriter::null() {
  before_value();
  out_.append("null");
  return *this;
}

TextWriter& TextWriter::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
  return *this;
}

TextWriter& TextWriter::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

TextWriter& TextWriter::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

TextWriter& TextWriter::f64(double v) {
  if (!std::isfinite(v)) return null();
  before_value();
  append_f64(out_, v);
  return *this;
}

TextWriter& TextWriter::f32(float v) {
  if (!std::isfinite(v)) return null();
  before_value();
  append_f32(out_, v);
  return *this;
}

TextWriter& TextWriter::string(std::string_view v) {
  before_value();
  append_string(out_, v);
  return *this;
}

TextWriter& TextWriter::uuid(const Uuid& v) {
  before_value();
  out_.push_back('"');
  v.append_to(out_);
  out_.push_back('"');
  return *this;
}

// Walks the value with a stack of its own: a value built in code may be nested far deeper than
// any text the reader accepts, and the call stack must not be what limits it.
TextWriter& TextWriter::value(const nlohmann::json& root) {
  struct Open {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Open> open;
  auto enter = [&](const nlohmann::json& v) {
    if (v.is_array()) {
      begin_array();
    } else if (v.is_object()) {
      begin_object();
    } else {
      write_scalar(*this, v);
      return;
    }
    open.push_back({&v, v.cbegin()});
  };
  enter(root);
  while (!open.empty()) {
    auto& top = open.back();
    if (top.next == top.container->cend()) {
      if (top.container->is_array()) {
        end_array();
      } else {
        end_object();
      }
      open.pop_back();
      continue;
    }
    const auto& element = *top.next;
    if (top.container->is_object()) key(top.next.key());
    ++top.next;
    enter(element);  // may grow `open`; `top` is not used after this
  }
  return *this;
}

std::string dump(const nlohmann::json& v, Style style) {
  std::string out;
  TextWriter(out, style).value(v);
  return out;
}

nlohmann::json int_value(std::int64_t v) {
  if (v >= 0) return static_cast<std::uint64_t>(v);
  return v;
}

Result<nlohmann::json> f64_value(double v) {
  if (!std::isfinite(v)) return fail(Error(std::string(msg::non_finite)));
  return nlohmann::json(v);
}

Result<nlohmann::json> f32_value(float v) { return f64_value(static_cast<double>(v)); }

nlohmann::json uuid_value(const Uuid& v) { return v.to_string(); }

Status json_put_value(nlohmann::json& obj, std::string_view key, Result<nlohmann::json> v) {
  if (!v) return fail(std::move(v).error());
  if (obj.is_null()) obj = nlohmann::json::object();
  auto& o = *obj.get_ptr<nlohmann::json::object_t*>();
  o.insert_or_assign(std::string(key), std::move(*v));
  return {};
}

Status json_put_string(nlohmann::json& obj, std::string_view key, std::string_view v) {
  return json_put_value(obj, key, nlohmann::json(std::string(v)));
}

Status json_put_owned_string(nlohmann::json& obj, std::string_view key, const std::optional<std::string>& v) {
  return json_put_value(obj, key, v ? nlohmann::json(*v) : nlohmann::json(nullptr));
}

Status json_put_str(nlohmann::json& obj, std::string_view key, std::string_view v) {
  return json_put_string(obj, key, v);
}

Status json_put_variant_name(nlohmann::json& obj, std::string_view key, std::string_view v) {
  return json_put_string(obj, key, v);
}

Status json_put_uuid(nlohmann::json& obj, std::string_view key, const Uuid& v) {
  return json_put_value(obj, key, uuid_value(v));
}

Status json_put_optional_uuid(nlohmann::json& obj, std::string_view key, const std::optional<Uuid>& v) {
  return json_put_value(obj, key, v ? uuid_value(*v) : nlohmann::json(nullptr));
}

Status json_put_u64(nlohmann::json& obj, std::string_view key, std::uint64_t v) {
  return json_put_value(obj, key, nlohmann::json(v));
}

Status json_put_u32(nlohmann::json& obj, std::string_view key, std::uint32_t v) {
  return json_put_value(obj, key, nlohmann::json(static_cast<std::uint64_t>(v)));
}

Status json_put_i32(nlohmann::json& obj, std::string_view key, std::int32_t v) {
  return json_put_value(obj, key, int_value(v));
}

Status json_put_f64(nlohmann::json& obj, std::string_view key, double v) { return json_put_value(obj, key, f64_value(v)); }

Status json_put_f32(nlohmann::json& obj, std::string_view key, float v) { return json_put_value(obj, key, f32_value(v)); }

Status json_put_f32_pair(nlohmann::json& obj, std::string_view key, const std::pair<float, float>& v) {
  auto a = f32_value(v.first);
  if (!a) return fail(std::move(a).error());
  auto b = f32_value(v.second);
  if (!b) return fail(std::move(b).error());
  return json_put_value(obj, key, nlohmann::json::array({std::move(*a), std::move(*b)}));
}

Status json_put_bool(nlohmann::json& obj, std::string_view key, bool v) {
  return json_put_value(obj, key, nlohmann::json(v));
}

Status json_put_optional_bool(nlohmann::json& obj, std::string_view key, std::optional<bool> v) {
  return json_put_value(obj, key, v ? nlohmann::json(*v) : nlohmann::json(nullptr));
}

Status json_put_uuid_list(nlohmann::json& obj, std::string_view key, std::span<const Uuid> v) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& u : v) a.push_back(uuid_value(u));
  return json_put_value(obj, key, std::move(a));
}

Status json_put_u32_list(nlohmann::json& obj, std::string_view key, std::span<const std::uint32_t> v) {
  nlohmann::json a = nlohmann::json::array();
  for (auto u : v) a.push_back(static_cast<std::uint64_t>(u));
  return json_put_value(obj, key, std::move(a));
}

Status json_put_json_list(nlohmann::json& obj, std::string_view key, std::span<const nlohmann::json> v) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& e : v) a.push_back(e);
  return json_put_value(obj, key, std::move(a));
}

Status json_put_json_object(nlohmann::json& obj, std::string_view key, const nlohmann::json& v) {
  return json_put_value(obj, key, v);
}

}  // namespace vortiq::json
