// Lists kept in stored files (actions, triggers, widgets of a profile): a broken element is left out with a
// line on standard error, so that one bad record does not lose the others.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "vortiq/json/read.hpp"

namespace vortiq::json {

// An array whose elements are each taken as a value of their own and read by `read`; each record read goes to
// `add`, in order. An element that does not read is skipped with the line
// "Erro ao desserializar <record>: <message>" on `err`. Only a value that is no array fails the list, with the
// expectation "a sequence of <record> elements to deserialize into <list>".
template <class Read, class Add>
Status read_stored_list(Reader& r, std::string_view record, std::string_view list, Read&& read, Add&& add,
                        std::ostream& err) {
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k != Kind::array) {
    return fail(invalid_type(r, "a sequence of " + std::string(record) + " elements to deserialize into " +
                                    std::string(list)));
  }
  if (auto s = r.begin_array(); !s) return s;
  for (;;) {
    auto more = r.next_element();
    if (!more) return fail(std::move(more).error());
    if (!*more) return {};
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
