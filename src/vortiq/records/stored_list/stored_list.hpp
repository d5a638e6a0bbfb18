// The lists a profile stores (actions, triggers, widgets): an element that does not read costs only
// that element, with one line on standard error; the list fails only when it is no array.
#pragma once

#include <string_view>
#include <utility>

#include "vortiq/json/read.hpp"

namespace vortiq::records::stored_list {

// "Erro ao desserializar <record>: <message>" and a line feed, on standard error.
void report_skipped(std::string_view record, const json::Error& error);

// Reads a JSON array whose elements are taken one by one as free values and read with `read`
// (a function of json::Reader&); each record read goes to `add`. A value that is no array fails with
// the invalid-type error expecting `expected`; an element that is no well-formed JSON fails the list.
template <class Read, class Add>
json::Status read_stored_list(json::Reader& r, std::string_view expected, std::string_view record, Read&& read,
                              Add&& add) {
  auto k = r.peek();
  if (!k) return json::fail(std::move(k).error());
  if (*k != json::Kind::array) return json::fail(json::invalid_type(r, expected));
  if (auto s = r.begin_array(); !s) return s;
  for (;;) {
    auto more = r.next_element();
    if (!more) return json::fail(std::move(more).error());
    if (!*more) return {};
    auto element = r.value();
    if (!element) return json::fail(std::move(element).error());
    auto rec = json::from_value(std::move(*element), read);
    if (!rec) {
      report_skipped(record, rec.error());
      continue;
    }
    add(std::move(*rec));
  }
}

}  // namespace vortiq::records::stored_list
