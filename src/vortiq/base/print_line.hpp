// A diagnostic line on standard output, written whole: lines that executions print from several workers at
// once never join or split.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vortiq {

// One stdio call for the line and its line feed (the stream's lock keeps it whole), then flushed as
// std::endl did.
inline void print_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace vortiq
