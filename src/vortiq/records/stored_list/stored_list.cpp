#include "vortiq/records/stored_list/stored_list.hpp"

#include <iostream>
#include <string>

namespace vortiq::records::stored_list {

void report_skipped(std::string_view record, const json::Error& error) {
  // One write, so lines of lists read at the same time do not interleave.
  std::string line = "Erro ao desserializar ";
  line += record;
  line += ": ";
  line += error.text();
  line += '\n';
  std::cerr << line << std::flush;
}

}  // namespace vortiq::records::stored_list
