// copy, with the recursive copy behind it.
#include "vortiq/integration/luascript/copy_tree.hpp"
#include "vortiq/integration/luascript/host.hpp"
#include "vortiq/integration/luascript/path_rules.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::integration::luascript {

namespace fs = std::filesystem;

namespace {

// Reads errno at the moment of the call, so it must directly follow the failed system call, before
// another call overwrites the value.
std::error_code errno_code() {
  return {errno, std::system_category()};
}

// True only when stat succeeds: a link whose target is gone counts as absent, and so does a path
// whose parent folder cannot be searched.
bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

expected<void, std::error_code> copy_one_file(const fs::path& source, const fs::path& destination) {
  struct stat st {};
  // A folder at the destination is refused with EISDIR before a temporary file is made for it.
  if (::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return unexpected(std::error_code(EISDIR, std::system_category()));
  }
  // Copied under the program's one temporary name, then renamed over the destination.
  auto temp = misc::atomic_file::TemporaryFile::create(destination);
  if (!temp) return unexpected(temp.error().code);
  std::error_code ec;
  fs::copy_file(source, temp->path(), fs::copy_options::overwrite_existing, ec);
  if (ec) return unexpected(ec);
  if (auto committed = temp->commit(); !committed) return unexpected(committed.error().code);
  return {};
}

}  // namespace

expected<void, std::error_code> copy_tree_collect(const fs::path& source, const fs::path& destination,
                                                  std::set<std::string>& record) {
  std::error_code ec;
  if (fs::is_directory(source, ec)) {
    fs::create_directories(destination, ec);
    if (ec) return unexpected(ec);
    fs::directory_iterator it(source, ec), end;
    if (ec) return unexpected(ec);
    for (; it != end; it.increment(ec)) {
      if (ec) break;  // an entry that cannot be read ends this folder's listing
      const fs::path target = destination / it->path().filename();
      // Checked before the folder or file is made, since afterwards the target would exist either
      // way. Copying a folder with x and y into one that holds only x records the path of x alone.
      if (exists_following_links(target)) record.insert(target.string());
      std::error_code kind_error;
      if (fs::is_directory(it->path(), kind_error)) {
        fs::create_directories(target, ec);
        if (ec) return unexpected(ec);
        // The nested call does not record its own destination, so an existing subfolder has to be
        // recorded here, by its parent.
        VQ_TRY_VOID(copy_tree_collect(it->path(), target, record));
      } else if (auto copied = copy_one_file(it->path(), target); !copied) {
        return copied;
      }
    }
    return {};
  }
  if (exists_following_links(destination)) record.insert(destination.string());
  if (const auto parent = destination.parent_path(); !parent.empty() && !exists_following_links(parent)) {
    fs::create_directories(parent, ec);
    if (ec) return unexpected(ec);
  }
  if (!exists_following_links(source)) return unexpected(errno_code());
  return copy_one_file(source, destination);
}

void managed_paths_extend(std::set<std::string>& managed, const std::set<std::string>& record) {
  managed.insert(record.begin(), record.end());
}

namespace {

// Leaves deploy_config (through _G's metatable, if any) and its managed_paths (through its own) on the stack.
int read_managed_paths_fn(lua_State* L) {
  lua_settop(L, 0);
  lua_getglobal(L, "deploy_config");
  if (lua_type(L, 1) != LUA_TTABLE) {
    lua_pushnil(L);
    return 2;
  }
  lua_getfield(L, 1, "managed_paths");
  return 2;
}

// deploy_config.managed_paths = the table at index 3; data unused.
int store_managed_paths_fn(lua_State* L) {
  // Fetches the global again and takes the list from upvalue 1. The assignment can run a
  // metamethod or raise a Lua error, so it is reached through protected_call.
  lua_settop(L, 0);
  lua_getglobal(L, "deploy_config");
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_setfield(L, 1, "managed_paths");
  return 0;
}

struct PathsToStore {
  const std::set<std::string>* paths;
};

// Builds a Lua list in the sorted order of the set and passes it to the setter. The set belongs to
// copy and must outlive this call; no local here needs a destructor if Lua raises an error.
int build_paths_table_fn(lua_State* L) {
  const auto* data = static_cast<const PathsToStore*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  lua_createtable(L, static_cast<int>(data->paths->size()), 0);
  lua_Integer i = 0;
  for (const std::string& path : *data->paths) {
    lua_pushlstring(L, path.data(), path.size());
    lua_rawseti(L, 1, ++i);
  }
  push_array_marker(L);
  lua_setmetatable(L, 1);
  // Stored through a closure so the table travels as an upvalue into the setter's own protected call.
  lua_pushcclosure(L, store_managed_paths_fn, 1);
  lua_call(L, 0, 0);
  return 0;
}

// Accepts two shapes: with a raw length above 0 the values are the paths, read up to the first
// nil; otherwise the keys are. {"a", "b", "a"} gives a and b, {a = true} gives a, and an empty
// table gives an empty set.
expected<std::set<std::string>, ConversionError> convert_path_set(lua_State* L, int index) {
  std::set<std::string> paths;
  if (lua_type(L, index) != LUA_TTABLE) {
    return unexpected(ConversionError{"error converting Lua " + std::string(lua_kind_name(L, index)) +
                                      " to set of strings"});
  }
  index = lua_absindex(L, index);
  if (!lua_checkstack(L, 3)) return unexpected(ConversionError{"stack overflow"});
  if (lua_rawlen(L, index) > 0) {
    for (lua_Integer i = 1;; ++i) {
      if (lua_rawgeti(L, index, i) == LUA_TNIL) {
        lua_pop(L, 1);
        break;
      }
      auto text = convert_text(L, -1);
      lua_pop(L, 1);
      if (!text) return unexpected(text.error());
      paths.insert(std::move(*text));
    }
    return paths;
  }
  lua_pushnil(L);
  // The value is popped at once and the key stays, because lua_next needs it to find the next
  // pair; the error exit pops the key too.
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    auto text = convert_text(L, -1);
    if (!text) {
      lua_pop(L, 1);
      return unexpected(text.error());
    }
    paths.insert(std::move(*text));
  }
  return paths;
}

}  // namespace

// The files are copied before deploy_config is touched, so a failed copy leaves managed_paths
// unchanged, although files copied before the failure stay.
HostResult copy(Call& call) {
  VQ_TRY(from, call.text(1));
  VQ_TRY(to, call.text(2));
  const std::string source = native_path(*from);
  // The NUL test comes first: stat would read the path only up to the NUL and could accept a
  // different one.
  if (from->find('\0') != std::string::npos || !exists_following_links(source)) {
    return unexpected(deserialize_error("source " + quoted_path(*from) + " nao existe"));
  }
  std::set<std::string> record;
  if (!copy_tree_collect(source, native_path(*to), record)) return unexpected(deserialize_error("Error"));

  lua_State* L = call.L();
  // The two results land at base + 1 and base + 2. The stack goes back to base only after they
  // have been converted or named in an error.
  const int base = lua_gettop(L);
  VQ_TRY_VOID(protected_call(L, read_managed_paths_fn, nullptr, 2));
  if (lua_type(L, base + 1) != LUA_TTABLE) {
    std::string text = "error converting Lua " + std::string(lua_kind_name(L, base + 1)) + " to table";
    lua_settop(L, base);
    return unexpected(HostError{std::move(text)});
  }
  auto managed = convert_path_set(L, base + 2);
  lua_settop(L, base);
  if (!managed) return unexpected(HostError{managed.error().text});
  managed_paths_extend(*managed, record);
  PathsToStore data{&*managed};
  VQ_TRY_VOID(protected_call(L, build_paths_table_fn, &data, 0));
  return Results{};
}

}  // namespace vortiq::integration::luascript
