/*
 * Walks the numbered folders of a proc tree and builds one entry from each: the folder's name
 * gives the id, the `exe` link the path and name, and `comm` the name when that link cannot be
 * read. Processes may end during the walk, so a failed read leaves its field empty and the walk
 * goes on.
 */
#include "vortiq/platform/process/process_list.hpp"

#include <charconv>
#include <fstream>
#include <system_error>

namespace vortiq::platform::process {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint32_t> pid_of(const std::string& name) {
  std::uint32_t pid = 0;
  const char* end = name.data() + name.size();
  auto [ptr, ec] = std::from_chars(name.data(), end, pid);
  // The whole name must be a number that fits 32 bits: "123" gives 123, while "self", "12a" and
  // "4294967296" give nothing, and the walk passes over them.
  if (ec != std::errc() || ptr != end || name.empty()) return std::nullopt;
  return pid;
}

std::optional<std::string> executable_of(const fs::path& process) {
  std::error_code ec;
  auto target = fs::read_symlink(process / "exe", ec);
  if (ec || target.empty()) return std::nullopt;  // gone meanwhile, kernel thread, or not ours to read
  std::string text = target.native();
  // A replaced or removed executable keeps running; its link carries this mark.
  static constexpr std::string_view deleted = " (deleted)";
  // "/usr/bin/tool (deleted)" becomes "/usr/bin/tool"; a text that is the mark alone stays as it
  // is.
  if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return text;
}

std::string short_name_of(const fs::path& process) {
  std::ifstream comm(process / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

bool same_name_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<ProcessEntry> list_processes(const fs::path& proc) {
  std::vector<ProcessEntry> processes;
  std::error_code ec;
  // An error on opening or advancing ends the walk, and the entries gathered so far are returned.
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = pid_of(it->path().filename().native());
    if (!pid) continue;
    ProcessEntry entry;
    entry.pid = *pid;
    entry.executable = executable_of(it->path());
    if (entry.executable) {
      const auto slash = entry.executable->rfind('/');
      entry.name = slash == std::string::npos ? *entry.executable : entry.executable->substr(slash + 1);
    } else {
      entry.name = short_name_of(it->path());
    }
    processes.push_back(std::move(entry));
  }
  return processes;
}

}  // namespace vortiq::platform::process
