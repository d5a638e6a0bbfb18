#include "vortiq/actions/textmacro/textmacro.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace vortiq::actions::textmacro {

namespace {

constexpr char16_t kPattern[] = u"\\$\\{(\\w+)(?:,\\s*([^}]+))?\\}";

struct UTextClose {
  void operator()(UText* t) const { utext_close(t); }
};

// Shortest round-trip digits laid out without an exponent: 2.0 -> "2", 1e21 -> "1" and 21 zeros,
// 1.5e-7 -> "0.00000015".
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return {};
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // Trailing zeros of the mantissa carry no digits of their own.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string value_text(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return v.get_ref<const std::string&>();
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return plain_decimal(v.get<double>());
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    default:
      return {};
  }
}

// The value that decides a name: the first object holding it, whatever it holds.
const nlohmann::json* lookup(std::span<const ObjectRef> objects, std::string_view name) {
  for (const nlohmann::json& object : objects) {
    if (!object.is_object()) continue;
    auto it = object.find(name);
    if (it != object.end()) return &*it;
  }
  return nullptr;
}

// Compiled once: a pattern never changes, and matching through it from many threads at once is safe as
// long as each thread has a matcher of its own. Null when it does not compile (it always does).
const icu::RegexPattern* macro_pattern() {
  static const icu::RegexPattern* const pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString(kPattern), 0, parse_error, status));
    return U_SUCCESS(status) ? compiled.release() : nullptr;  // never freed: expansions may run at exit
  }();
  return pattern;
}

// This thread's matcher over the pattern, made at its first expansion and reset for each one.
icu::RegexMatcher* thread_matcher() {
  thread_local const std::unique_ptr<icu::RegexMatcher> matcher = []() -> std::unique_ptr<icu::RegexMatcher> {
    const icu::RegexPattern* pattern = macro_pattern();
    if (!pattern) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> made(pattern->matcher(status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return matcher.get();
}

}  // namespace

std::string expand_text_macros(std::string_view text, std::span<const ObjectRef> objects) {
  // Every placeholder begins with "${": a text without one (most step texts) needs no matcher at all.
  if (text.find("${") == std::string_view::npos) return std::string(text);
  icu::RegexMatcher* matcher = thread_matcher();
  if (!matcher) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // Over UTF-8 directly, so match positions are byte offsets into `text`. The matcher takes a shallow
  // copy of it, which the next reset replaces.
  UText stack_text = UTEXT_INITIALIZER;
  std::unique_ptr<UText, UTextClose> input(
      utext_openUTF8(&stack_text, text.data(), static_cast<std::int64_t>(text.size()), &status));
  if (U_FAILURE(status)) return std::string(text);
  matcher->reset(input.get());

  const auto span_of = [&](int group) -> std::optional<std::string_view> {
    UErrorCode st = U_ZERO_ERROR;
    const std::int64_t begin = matcher->start64(group, st);
    const std::int64_t end = matcher->end64(group, st);
    if (U_FAILURE(st) || begin < 0) return std::nullopt;
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
  };

  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const auto whole = span_of(0);
    const auto name = span_of(1);
    if (!whole || !name) break;
    const auto begin = static_cast<std::size_t>(whole->data() - text.data());
    out.append(text.substr(copied, begin - copied));
    if (const nlohmann::json* value = lookup(objects, *name)) {
      out += value_text(*value);
    } else if (const auto fallback = span_of(2)) {
      out.append(*fallback);
    }
    copied = begin + whole->size();
  }
  out.append(text.substr(copied));
  return out;
}

std::string expand_text_macros(std::string_view text, std::initializer_list<ObjectRef> objects) {
  return expand_text_macros(text, std::span<const ObjectRef>(objects.begin(), objects.size()));
}

}  // namespace vortiq::actions::textmacro
