// A diagnostic line on standard output, written whole and without ever waiting on the output.
#pragma once

#include "vortiq/base/diag/diag.hpp"

#include <string_view>

namespace vortiq {

inline void print_line(std::string_view line) {
  diag::out(line);
}

}  // namespace vortiq
