#include "vortiq/commands/commands.hpp"

#include <optional>
#include <set>
#include <system_error>

namespace vortiq::commands {

namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t min = 0;
    char32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, point = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> executable_of(const fs::path& process) {
  std::error_code ec;
  auto target = fs::read_symlink(process / "exe", ec);
  if (ec) return std::nullopt;  // gone meanwhile, kernel thread, or not ours to read
  return target.string();
}

bool is_pid(std::string_view name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> get_processes_path_body(const std::vector<std::string>& programs, const fs::path& proc) {
  std::set<std::string> paths;
  if (programs.empty()) return {};
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_pid(it->path().filename().native())) continue;
    auto exe = executable_of(it->path());
    if (!exe) continue;
    const auto slash = exe->rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(*exe)
                                                             : std::string_view(*exe).substr(slash + 1);
    if (name.empty() || !valid_utf8(name) || paths.contains(*exe)) continue;
    for (const auto& program : programs) {
      if (same_name(name, program)) {
        paths.insert(*exe);
        break;
      }
    }
  }
  return {paths.begin(), paths.end()};
}

}  // namespace vortiq::commands
