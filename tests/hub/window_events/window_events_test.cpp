// The back end's names of the window events and commands against the front end's map of them: each name
// a page sends, hears or invokes is one the back end names, written the same to the byte.
#include "vortiq/hub/window_events/window_events.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vortiq::hub::window_events {
namespace {

std::string read_text(const char* file) {
  std::ifstream in(std::filesystem::path(VORTIQ_SOURCE_DIR) / file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), last; it != last; ++it)
    found.push_back((*it)[1].matched ? (*it)[1] : (*it)[2]);
  return found;
}

// The names the back end declares, in the order written.
std::vector<std::string> program_names() {
  static const std::regex declared(R"re(inline constexpr [\w:]+ \w+\s*(?:=\s*|\{)"([^"]*)")re");
  return matches(read_text("src/vortiq/hub/window_events/window_events.hpp"), declared);
}

// The keys of one table of the front end's map (`export const <table> = { ... } as const;`).
std::vector<std::string> page_names(const std::string& table) {
  const std::string text = read_text("frontend/src/ipc/protocol.ts");
  const auto begin = text.find("export const " + table + " = {");
  const auto end = text.find("} as const;", begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  static const std::regex key(R"(\n\s*(?:'([^']+)'|([\w-]+)):)");
  return matches(text.substr(begin, end - begin), key);
}

TEST(WindowEvents, EveryNameAPageSendsHearsOrInvokesIsOneTheBackEndNames) {
  const auto declared = program_names();
  const std::set<std::string> program(declared.begin(), declared.end());
  for (const char* table : {"sentEvents", "heardEvents", "commands"}) {
    const auto names = page_names(table);
    EXPECT_GT(names.size(), 3u) << table << " not found in protocol.ts";
    for (const auto& name : names) {
      // The window framework's own commands are its names, not the program's.
      if (!name.starts_with("plugin:")) EXPECT_TRUE(program.contains(name)) << table << ": " << name;
    }
  }
}

TEST(WindowEvents, EachNameIsDeclaredOnce) {
  const auto declared = program_names();
  EXPECT_GT(declared.size(), 100u);
  std::set<std::string> seen;
  for (const auto& name : declared) EXPECT_TRUE(seen.insert(name).second) << name;
}

TEST(WindowEvents, AFamilyNamesOneValueOfItsPart) {
  struct Case {
    Family family;
    std::string_view part;
    std::string_view name;
  };
  const Case cases[] = {
      {actions::kRecord, "0b8f", "actions::0b8f::action"},
      {config::kValuePublished, "theme", "c::config::value::theme::post"},
      {integrations::kUserConfig, "", "integration::::user-config"},
      {integrations::kBusyPublished, "a<b>", "c::integration::busy::a<b>::post"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.family.with(c.part), c.name) << c.family.written;
}

}  // namespace
}  // namespace vortiq::hub::window_events
