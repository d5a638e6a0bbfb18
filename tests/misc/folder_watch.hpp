// What a folder saw made while it was watched (inotify): every entry created in it or renamed into it, in
// order, even one that was gone again before anyone looked; and whether what a process killed part-way
// left under such a name is removed by the clean-up that runs at start.
#pragma once

#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace vortiq::testing {

class FolderWatch {
 public:
  struct Made {
    std::string name;
    bool by_rename = false;  // renamed into the folder whole rather than created in it
    bool folder = false;
  };

  explicit FolderWatch(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) std::abort();
  }
  ~FolderWatch() { ::close(fd_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // What was made since the last take (the kernel queued it as it happened).
  std::vector<Made> take() {
    std::vector<Made> made;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return made;
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0)
          made.push_back({event->name, (event->mask & IN_MOVED_TO) != 0, (event->mask & IN_ISDIR) != 0});
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
};

// Whether a start clears an entry of this name, file or folder, that a killed process left in the data
// folder.
inline bool a_start_clears(const std::string& name, bool folder) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vortiq-left-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  const std::filesystem::path data(pattern);
  const std::filesystem::path left = data / "profiles" / name;
  std::filesystem::create_directories(folder ? left : left.parent_path());
  std::ofstream(folder ? left / "config.json" : left) << "cut sh";
  misc::atomic_file::remove_stale_temporary_files(data);
  std::error_code ec;
  const bool cleared = !std::filesystem::exists(std::filesystem::symlink_status(left, ec));
  std::filesystem::remove_all(data, ec);
  return cleared;
}

}  // namespace vortiq::testing
