// Inside this module: the record writers put every member, then report the first failure.
#pragma once

#include <initializer_list>

#include "vortiq/json/error.hpp"

namespace vortiq::records::widget::detail {

inline json::Status first_failure(std::initializer_list<json::Status> puts) {
  for (const auto& s : puts)
    if (!s) return s;
  return {};
}

}  // namespace vortiq::records::widget::detail
