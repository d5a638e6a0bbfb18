// The properties every stored record promises: what reads from text writes a stored form that reads back
// to the same form, from its text and from its parsed value alike.
#pragma once

#include "fuzz_check.hpp"
#include "vortiq/json/reader.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vortiq::fuzz {

// `read` is a function of json::Reader&; `write` gives the record's stored text, or nothing where the
// record cannot be written.
template <class Read, class Write>
void check_record(std::string_view text, Read read, Write write) {
  auto record = json::from_text(text, read);
  if (!record) return;
  const std::optional<std::string> stored = write(*record);
  if (!stored) return;
  auto again = json::from_text(*stored, read);
  require(static_cast<bool>(again), "the stored form reads back");
  require(write(*again) == stored, "the stored form reads back to itself");
  auto value = json::parse_value(*stored);
  require(static_cast<bool>(value), "the stored form is JSON");
  auto from_value = json::from_value(std::move(*value), read);
  require(static_cast<bool>(from_value), "the stored form reads from its value");
  require(write(*from_value) == stored, "its value reads as its text does");
}

}  // namespace vortiq::fuzz
