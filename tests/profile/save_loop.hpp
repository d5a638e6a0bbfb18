// The profile a save loop writes over and over, and the check that a file left by a killed loop is one
// whole save: each generation writes a description and a list whose sizes follow from the generation, so
// a file that mixes two saves or stops part-way cannot pass.
#pragma once

#include "vortiq/json/reader.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/profile/profile.hpp"
#include "vortiq/profile/profiles.hpp"
#include "vortiq/records/action/actions.hpp"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

namespace vortiq::testing {

inline const json::Uuid kLoopProfile = *json::Uuid::parse("5a5a5a5a-0000-4000-8000-000000000001");

inline std::size_t padding_for(std::uint64_t generation) {
  return (generation * 7919) % 30000;
}
inline std::size_t list_size_for(std::uint64_t generation) {
  return 1 + generation % 7;
}

inline profile::Profile loop_profile(std::size_t actions) {
  profile::Profile p;
  p.id = kLoopProfile;
  p.name = std::make_shared<records::profile::SharedText>("loop");
  p.description = std::make_shared<records::profile::SharedText>();
  p.o_active = std::make_shared<records::profile::ProfileFlag>();
  for (std::size_t i = 0; i < actions; ++i) {
    records::action::Action a;
    a.id = json::Uuid::new_v4();
    a.name = "action " + std::to_string(i);
    a.instruction = records::action::Instruction{records::action::Delay{0.5}, {}};
    records::action::actions_upsert(p.actions, std::move(a));
  }
  return p;
}

inline void set_generation(const profile::Profile& p, profile::ProfileStore& store,
                           std::uint64_t generation) {
  p.description->set("generation " + std::to_string(generation) + ":" +
                     std::string(padding_for(generation), 'x'));
  std::unique_lock lock(store.items->lock);
  store.items->ids = std::vector<json::Uuid>(list_size_for(generation), p.id);
}

// The generation a description was written by, or nothing when it is not whole.
inline std::optional<std::uint64_t> generation_of(const std::string& description) {
  constexpr std::string_view head = "generation ";
  if (description.rfind(head, 0) != 0) return std::nullopt;
  const auto colon = description.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::uint64_t g = 0;
  auto [end, ec] = std::from_chars(description.data() + head.size(), description.data() + colon, g);
  if (ec != std::errc() || end != description.data() + colon) return std::nullopt;
  if (description.size() - colon - 1 != padding_for(g)) return std::nullopt;
  return g;
}

struct LoopFiles {
  std::optional<std::uint64_t> profile_generation;  // none: no file yet
  std::optional<std::size_t> list_size;
  std::string problem;  // empty when both files are whole
};

// Reads what a loop left in `profiles_folder`.
inline LoopFiles check_loop_files(const std::filesystem::path& profiles_folder) {
  LoopFiles out;
  const auto file = profiles_folder / kLoopProfile.to_string() / "config.json";
  if (std::filesystem::exists(file)) {
    auto p = profile::profile_load_folder(file.parent_path());
    if (!p) {
      out.problem = "the profile file does not load";
      return out;
    }
    out.profile_generation = generation_of(p->description->get());
    if (!out.profile_generation) {
      out.problem = "the profile file holds no whole generation";
      return out;
    }
  }
  const auto list = profiles_folder / "config.json";
  if (std::filesystem::exists(list)) {
    std::ifstream in(list, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto config = json::from_text(text, records::profile::deserialize_profiles_config);
    if (!config) {
      out.problem = "the list file does not read: " + config.error().text();
      return out;
    }
    out.list_size = config->items.size();
  }
  return out;
}

}  // namespace vortiq::testing
