// Lists kept in stored files (actions, triggers, widgets of a profile): a broken element is left out with a
// line on standard error, so that one bad record does not lose the others.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "vortiq/json/read.hpp"

namespace vortiq::json {

namespace detail {

// Reads from JSON text as the same content parsed into a value would read: a member skipped by a record is
// still parsed whole, so that it counts against the nesting limit as it does in a parsed element.
class ParsedLikeTextReader final : public Reader {
 public:
  explicit ParsedLikeTextReader(TextReader& text) : t_(text) {}
  TextReader& text() const { return t_; }
  Source source() const override { return Source::text; }
  Result<Kind> peek() override { return t_.peek(); }
  Result<Scalar> scalar() override { return t_.scalar(); }
  Status begin_array() override { return t_.begin_array(); }
  Result<bool> next_element() override { return t_.next_element(); }
  Status end_array() override { return t_.end_array(); }
  Status begin_object() override { return t_.begin_object(); }
  Result<std::optional<std::string_view>> next_key() override { return t_.next_key(); }
  Status skip() override {
    if (auto v = t_.value(); !v) return fail(std::move(v).error());
    return {};
  }
  Result<Held> hold() override { return t_.hold(); }
  Result<nlohmann::json> value() override { return t_.value(); }
  Result<EnumTag> enum_begin() override { return t_.enum_begin(); }
  Status enum_end() override { return t_.enum_end(); }
  Error error(std::string message) const override { return t_.error(std::move(message)); }
  Error locate(Error e) const override { return t_.locate(std::move(e)); }

 private:
  TextReader& t_;
};

}  // namespace detail

// An array whose elements are each read by `read` as a value of their own; each record read goes to `add`,
// in order. An element that does not read is skipped with the line
// "Erro ao desserializar <record>: <message>" on `err`. Only a value that is no array fails the list, with
// the expectation "a sequence of <record> elements to deserialize into <list>".
//
// From JSON text an element is first read straight from the text; one that does not read that way (a repeated
// key, say, where the parsed value keeps the last) is read again from its parsed value, so the records and
// the messages are those of reading every element from its value.
template <class Read, class Add>
Status read_stored_list(Reader& r, std::string_view record, std::string_view list, Read&& read, Add&& add,
                        std::ostream& err) {
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k != Kind::array) {
    return fail(invalid_type(
        r, "a sequence of " + std::string(record) + " elements to deserialize into " + std::string(list)));
  }
  VQ_TRY_VOID(r.begin_array());
  TextReader* text = nullptr;
  if (r.source() == Source::text) {
    if (auto* parsed_like = dynamic_cast<detail::ParsedLikeTextReader*>(&r)) {
      text = &parsed_like->text();
    } else {
      text = dynamic_cast<TextReader*>(&r);
    }
  }
  for (;;) {
    auto more = r.next_element();
    if (!more) return fail(std::move(more).error());
    if (!*more) return {};
    if (text) {
      const auto start = text->mark();
      detail::ParsedLikeTextReader direct(*text);
      auto v = read(static_cast<Reader&>(direct));
      if (v) {
        add(std::move(*v));
        continue;
      }
      text->rewind(start);
    }
    auto element = r.value();
    if (!element) return fail(std::move(element).error());
    auto v = from_value(std::move(*element), read);
    if (!v) {
      // One write per line, so lines from concurrent readers do not interleave.
      err << ("Erro ao desserializar " + std::string(record) + ": " + v.error().text() + "\n");
      continue;
    }
    add(std::move(*v));
  }
}

}  // namespace vortiq::json
