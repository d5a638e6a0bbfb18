// The framework commands the front end uses, carried out on the platform's services.
#include "vortiq/platform/framework/app_impl.hpp"

#include "vortiq/json/access.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/platform/bridge/pages.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace vortiq::platform::framework {
namespace {

using Json = nlohmann::json;

// A page's null stands for an option left out.
const Json* member(const Json& object, const char* key) {
  const Json* found = ::vortiq::json::member(object, key);
  return found == nullptr || found->is_null() ? nullptr : found;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void fail(Invocation& invocation, const std::string& reason) {
  invocation.respond(false, "invalid args for command " + invocation.command + ": " + reason);
}

// Dialog options come wrapped in "options" from the dialog module; plain arguments are accepted too.
const Json& dialog_options(const Json& args) {
  const Json* options = member(args, "options");
  return options != nullptr && options->is_object() ? *options : args;
}

expected<FileDialogOptions, std::string> read_dialog_options(const Json& options) {
  FileDialogOptions result;
  if (const Json* title = member(options, "title")) {
    if (!title->is_string()) return unexpected(std::string("title must be a string"));
    result.title = title->get<std::string>();
  }
  if (const Json* filters = member(options, "filters")) {
    if (!filters->is_array()) return unexpected(std::string("filters must be an array"));
    for (const auto& filter : *filters) {
      const Json* name = filter.is_object() ? member(filter, "name") : nullptr;
      const Json* extensions = filter.is_object() ? member(filter, "extensions") : nullptr;
      if (name == nullptr || !name->is_string() || extensions == nullptr || !extensions->is_array()) {
        return unexpected(std::string("a filter needs a name and a list of extensions"));
      }
      FileFilter entry{name->get<std::string>(), {}};
      for (const auto& extension : *extensions) {
        if (!extension.is_string()) return unexpected(std::string("extensions must be strings"));
        entry.extensions.push_back(extension.get<std::string>());
      }
      result.filters.push_back(std::move(entry));
    }
  }
  if (const Json* path = member(options, "defaultPath")) {
    if (!path->is_string()) return unexpected(std::string("defaultPath must be a string"));
    result.default_name = path->get<std::string>();
  }
  return result;
}

bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Pages open web, mail and phone addresses only; a local path or program is never theirs to launch.
bool page_may_open(std::string_view target) {
  for (std::string_view prefix : {"https://", "http://", "mailto:", "tel:"}) {
    if (target.starts_with(prefix)) return target.size() > prefix.size() && word_char(target[prefix.size()]);
  }
  return false;
}

void not_supported(Invocation& invocation) {
  invocation.respond(false, "Command " + invocation.command + " not supported");
}

std::string target_window(const Invocation& invocation) {
  return string_member(invocation.args, "label").value_or(invocation.window);
}

// The framework's number for the application data folder: the one folder pages ask the path service for,
// and the one base folder of their file operations.
constexpr int kAppDataDirectory = 14;

// A page's file under the data folder: a path relative to the folder (base folder "AppData") or an
// absolute one inside it. The credentials and other withheld folders are refused as outside it, and a
// missing file comes back as 404.
expected<std::filesystem::path, bridge::ScopeRefusal> page_file(const detail::AppState& impl,
                                                                const Json& args) {
  auto path = string_member(args, "path");
  if (!path || path->empty()) return unexpected(bridge::ScopeRefusal{400, "path must be a string"});
  const Json* options = member(args, "options");
  const Json* base = options != nullptr && options->is_object() ? member(*options, "baseDir") : nullptr;
  std::filesystem::path requested(*path);
  if (base != nullptr) {
    if (!base->is_number_integer() || base->get<int>() != kAppDataDirectory) {
      return unexpected(bridge::ScopeRefusal{403, "only the application data folder is open to pages"});
    }
    if (requested.is_absolute())
      return unexpected(bridge::ScopeRefusal{403, "an absolute path with a base folder"});
    requested = impl.data_dir / requested;
  } else if (!requested.is_absolute()) {
    return unexpected(bridge::ScopeRefusal{403, "a relative path needs a base folder"});
  }
  // The scope check takes the path as an asset address does (one leading "/" before it, escapes decoded),
  // so a literal "%" of the name is escaped.
  std::string encoded = "/";
  for (char c : requested.string()) {
    if (c == '%')
      encoded += "%25";
    else
      encoded += c;
  }
  VQ_TRY(file, bridge::resolve_scoped_file(impl.data_dir, encoded, impl.context.asset_scope_withheld));
  return file->path;
}

void fs_read_text_file(detail::AppState& impl, Invocation& invocation) {
  auto file = page_file(impl, invocation.args);
  if (!file) return invocation.respond(false, file.error().reason);
  std::ifstream in(*file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return invocation.respond(false, "cannot read " + file->string());
  invocation.respond(true, text);
}

// A page's folder under the data folder, by the same rules as its files: `..` and links that lead out, and
// the withheld folders, are refused. The file check of the asset scope is run on a name inside the folder, so
// the folder itself is judged exactly as a file of it would be.
expected<std::filesystem::path, bridge::ScopeRefusal> page_folder(const detail::AppState& impl,
                                                                  const Json& args) {
  auto path = string_member(args, "path");
  if (!path || path->empty()) return unexpected(bridge::ScopeRefusal{400, "path must be a string"});
  Json probe = args;
  probe["path"] = (std::filesystem::path(*path) / ".vortiq-folder-probe").string();
  auto inside = page_file(impl, probe);
  if (!inside && inside.error().status != 404) return unexpected(inside.error());
  std::error_code error;
  const std::filesystem::path requested =
      std::filesystem::path(*path).is_absolute() ? std::filesystem::path(*path) : impl.data_dir / *path;
  const std::filesystem::path folder = std::filesystem::canonical(requested, error);
  if (error || !std::filesystem::is_directory(folder, error)) {
    return unexpected(bridge::ScopeRefusal{404, "no such folder"});
  }
  const std::filesystem::path root = std::filesystem::canonical(impl.data_dir, error);
  const std::filesystem::path relative = folder.lexically_relative(root);
  if (error || relative.empty() || *relative.begin() == "..") {
    return unexpected(bridge::ScopeRefusal{403, "outside the asset scope"});
  }
  const auto& withheld = impl.context.asset_scope_withheld;
  if (relative != "." &&
      std::find(withheld.begin(), withheld.end(), relative.begin()->string()) != withheld.end()) {
    return unexpected(bridge::ScopeRefusal{403, "outside the asset scope"});
  }
  return folder;
}

// A file or a folder: pages check for a folder before they make it.
void fs_exists(detail::AppState& impl, Invocation& invocation) {
  auto file = page_file(impl, invocation.args);
  if (file) return invocation.respond(true, true);
  if (file.error().status != 404) return invocation.respond(false, file.error().reason);
  auto folder = page_folder(impl, invocation.args);
  if (folder) return invocation.respond(true, true);
  if (folder.error().status == 404) return invocation.respond(true, false);
  invocation.respond(false, folder.error().reason);
}

// The entries of a folder, sorted by name: {name, isDirectory, isFile, isSymlink}. An entry whose link
// leads out of the data folder is still listed (its name is the folder's), but reading it stays refused.
void fs_read_dir(detail::AppState& impl, Invocation& invocation) {
  auto folder = page_folder(impl, invocation.args);
  if (!folder) return invocation.respond(false, folder.error().reason);
  std::error_code error;
  std::vector<Json> entries;
  for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    const bool link = it->is_symlink(ignored);
    entries.push_back(Json{{"name", it->path().filename().string()},
                           {"isDirectory", it->is_directory(ignored)},
                           {"isFile", it->is_regular_file(ignored)},
                           {"isSymlink", link}});
  }
  if (error) return invocation.respond(false, "cannot read the folder " + folder->string());
  std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  invocation.respond(true, Json(std::move(entries)));
}

// Where pages may write: inside an installed integration's own folder ("integrations/installed/<name>/..."),
// which its settings page keeps its files in. The nearest existing folder on the way is made canonical, so
// neither ".." nor a link leads a write out of it; an existing link as the last part is followed and judged
// the same way.
expected<std::filesystem::path, bridge::ScopeRefusal> page_write_target(const detail::AppState& impl,
                                                                        const Json& args) {
  namespace fs = std::filesystem;
  auto path = string_member(args, "path");
  if (!path || path->empty()) return unexpected(bridge::ScopeRefusal{400, "path must be a string"});
  const Json* options = member(args, "options");
  const Json* base = options != nullptr && options->is_object() ? member(*options, "baseDir") : nullptr;
  fs::path requested(*path);
  if (base != nullptr) {
    if (!base->is_number_integer() || base->get<int>() != kAppDataDirectory || requested.is_absolute()) {
      return unexpected(bridge::ScopeRefusal{403, "only the application data folder is open to pages"});
    }
    requested = impl.data_dir / requested;
  } else if (!requested.is_absolute()) {
    return unexpected(bridge::ScopeRefusal{403, "a relative path needs a base folder"});
  }
  if (path->find('\0') != std::string::npos)
    return unexpected(bridge::ScopeRefusal{400, "path must be a string"});
  std::error_code error;
  const fs::path root = fs::canonical(impl.data_dir / "integrations" / "installed", error);
  if (error) return unexpected(bridge::ScopeRefusal{403, "no integration is installed"});
  const fs::path target = fs::weakly_canonical(requested.lexically_normal(), error);
  if (error) return unexpected(bridge::ScopeRefusal{403, "cannot resolve " + *path});
  const fs::path relative = target.lexically_relative(root);
  // At least "<name>/<file>": the installed folder and an integration's folder itself stay as they are.
  if (relative.empty() || *relative.begin() == ".." || *relative.begin() == "." ||
      std::distance(relative.begin(), relative.end()) < 2) {
    return unexpected(bridge::ScopeRefusal{403, "pages write only inside an installed integration's folder"});
  }
  return target;
}

void fs_mkdir(detail::AppState& impl, Invocation& invocation) {
  auto folder = page_write_target(impl, invocation.args);
  if (!folder) return invocation.respond(false, folder.error().reason);
  const Json* options = member(invocation.args, "options");
  const Json* recursive =
      options != nullptr && options->is_object() ? member(*options, "recursive") : nullptr;
  std::error_code error;
  if (recursive != nullptr && *recursive == true) {
    std::filesystem::create_directories(*folder, error);
  } else if (!std::filesystem::create_directory(*folder, error) && !error) {
    return invocation.respond(false, "already exists: " + folder->string());
  }
  if (error) return invocation.respond(false, "cannot create " + folder->string() + ": " + error.message());
  invocation.respond(true, nullptr);
}

// `data` is the file's text, or its bytes as a list of numbers 0..255. Written whole or not at all.
void fs_write_file(detail::AppState& impl, Invocation& invocation) {
  auto file = page_write_target(impl, invocation.args);
  if (!file) return invocation.respond(false, file.error().reason);
  const Json* data = member(invocation.args, "data");
  std::string bytes;
  if (data != nullptr && data->is_string()) {
    bytes = data->get<std::string>();
  } else if (data != nullptr && data->is_array()) {
    for (const auto& byte : *data) {
      if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255)
        return fail(invocation, "data must be text or bytes");
      bytes += static_cast<char>(byte.get<unsigned>());
    }
  } else {
    return fail(invocation, "data must be text or bytes");
  }
  std::error_code error;
  if (!std::filesystem::is_directory(file->parent_path(), error)) {
    return invocation.respond(false, "no such folder: " + file->parent_path().string());
  }
  if (std::filesystem::is_directory(*file, error))
    return invocation.respond(false, "a folder: " + file->string());
  auto written = misc::atomic_file::write_file_atomic(*file, bytes);
  if (!written) return invocation.respond(false, written.error());
  invocation.respond(true, nullptr);
}

void resolve_directory(detail::AppState& impl, Invocation& invocation) {
  const Json* directory = member(invocation.args, "directory");
  if (directory == nullptr || !directory->is_number_integer())
    return fail(invocation, "directory must be a number");
  if (*directory != kAppDataDirectory || member(invocation.args, "path") != nullptr)
    return not_supported(invocation);
  invocation.respond(true, impl.data_dir.string());
}

void join_paths(Invocation& invocation) {
  const Json* parts = member(invocation.args, "paths");
  if (parts == nullptr || !parts->is_array()) return fail(invocation, "paths must be a list of strings");
  std::filesystem::path joined;
  for (const auto& part : *parts) {
    if (!part.is_string()) return fail(invocation, "paths must be a list of strings");
    joined /= part.get<std::string>();
  }
  invocation.respond(true, joined.string());
}

// The last component, trailing separators ignored; with `ext`, that ending is taken off.
void base_name(Invocation& invocation) {
  auto path = string_member(invocation.args, "path");
  if (!path) return fail(invocation, "path must be a string");
  std::string name = std::filesystem::path(*path).lexically_normal().filename().string();
  if (name.empty()) name = std::filesystem::path(*path).lexically_normal().parent_path().filename().string();
  if (name.empty() || name == "." || name == "..")
    return invocation.respond(false, "Couldn't get the basename");
  if (auto ext = string_member(invocation.args, "ext");
      ext && name.size() > ext->size() && name.ends_with(*ext)) {
    name.resize(name.size() - ext->size());
  }
  invocation.respond(true, name);
}

struct Command {
  bool blocking;  // needs the platform's services, which may wait for the GUI thread
  void (*run)(detail::AppState&, Invocation&);
};

void dialog_pick(detail::AppState& impl, Invocation& invocation, bool save) {
  const Json& options = dialog_options(invocation.args);
  for (const char* flag : {"multiple", "directory"}) {
    if (const Json* value = member(options, flag); value != nullptr && *value != false)
      return not_supported(invocation);
  }
  auto parsed = read_dialog_options(options);
  if (!parsed) return fail(invocation, parsed.error());
  auto chosen = save ? impl.platform.save_file(*parsed) : impl.platform.pick_file(*parsed);
  invocation.respond(true, chosen ? Json(*chosen) : Json(nullptr));
}

const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> table{
      {"plugin:event|emit",
       {false, [](detail::AppState& impl, Invocation& inv) { impl.emit_from_page(inv); }}},
      {"plugin:event|listen",
       {false,
        [](detail::AppState& impl, Invocation& inv) {
          auto event = string_member(inv.args, "event");
          const Json* handler = member(inv.args, "handler");
          if (!event) return fail(inv, "event must be a string");
          if (!is_valid_event_name(*event)) return inv.respond(false, "invalid event name: " + *event);
          if (handler == nullptr) return fail(inv, "handler is missing");
          inv.respond(true, impl.hub.listen_page(inv.window, *event, *handler));
        }}},
      {"plugin:event|unlisten",
       {false,
        [](detail::AppState& impl, Invocation& inv) {
          const Json* id = member(inv.args, "eventId");
          if (id == nullptr || !id->is_number_unsigned()) return fail(inv, "eventId must be a listener id");
          impl.hub.unlisten_page(inv.window, id->get<ListenerId>());
          inv.respond(true, nullptr);
        }}},
      {"plugin:fs|exists", {true, fs_exists}},
      {"plugin:fs|read_text_file", {true, fs_read_text_file}},
      {"plugin:fs|read_dir", {true, fs_read_dir}},
      {"plugin:fs|mkdir", {true, fs_mkdir}},
      {"plugin:fs|write_file", {true, fs_write_file}},
      {"plugin:event|emit_to",
       {false, [](detail::AppState& impl, Invocation& inv) { impl.emit_to_window(inv); }}},
      {"plugin:dialog|open",
       {true, [](detail::AppState& impl, Invocation& inv) { dialog_pick(impl, inv, false); }}},
      {"plugin:dialog|save",
       {true, [](detail::AppState& impl, Invocation& inv) { dialog_pick(impl, inv, true); }}},
      {"plugin:clipboard-manager|read_text",
       {true,
        [](detail::AppState& impl, Invocation& inv) {
          auto text = impl.platform.read_clipboard_text();
          if (!text) return inv.respond(false, text.error().message);
          inv.respond(true, *text);
        }}},
      {"plugin:clipboard-manager|write_text",
       {true,
        [](detail::AppState& impl, Invocation& inv) {
          auto text = string_member(inv.args, "text");
          if (!text) return fail(inv, "text must be a string");
          auto written = impl.platform.write_clipboard_text(*text);
          if (!written) return inv.respond(false, written.error().message);
          inv.respond(true, nullptr);
        }}},
      {"plugin:shell|open",
       {true,
        [](detail::AppState& impl, Invocation& inv) {
          auto path = string_member(inv.args, "path");
          if (!path) return fail(inv, "path must be a string");
          if (member(inv.args, "with") != nullptr) return not_supported(inv);
          if (!page_may_open(*path)) return inv.respond(false, "shell open refused for " + *path);
          auto opened = impl.platform.open_with_default_handler(*path);
          if (!opened) return inv.respond(false, opened.error().message);
          inv.respond(true, nullptr);
        }}},
      {"plugin:path|resolve_directory", {false, resolve_directory}},
      {"plugin:path|join", {false, [](detail::AppState&, Invocation& inv) { join_paths(inv); }}},
      {"plugin:path|basename", {false, [](detail::AppState&, Invocation& inv) { base_name(inv); }}},
      {"plugin:app|version",
       {false, [](detail::AppState& impl, Invocation& inv) { inv.respond(true, impl.context.version); }}},
      {"plugin:app|name",
       {false,
        [](detail::AppState& impl, Invocation& inv) { inv.respond(true, impl.context.product_name); }}},
      {"plugin:app|identifier",
       {false, [](detail::AppState& impl, Invocation& inv) { inv.respond(true, impl.context.identifier); }}},
      {"plugin:window|title",
       {true,
        [](detail::AppState& impl, Invocation& inv) {
          auto window = impl.platform.get_window(target_window(inv));
          if (!window) return inv.respond(false, "window not found: " + target_window(inv));
          auto title = window->title();
          if (!title) return not_supported(inv);
          inv.respond(true, *title);
        }}},
      {"plugin:window|show",
       {true,
        [](detail::AppState& impl, Invocation& inv) {
          // Windows are shown when created and nothing granted hides one, so there is nothing to do.
          if (!impl.platform.get_window(target_window(inv))) {
            return inv.respond(false, "window not found: " + target_window(inv));
          }
          inv.respond(true, nullptr);
        }}},
  };
  return table;
}

}  // namespace

void detail::AppState::handle_plugin_command(Invocation invocation) {
  auto found = commands().find(invocation.command);
  if (found == commands().end()) return not_supported(invocation);
  auto run = found->second.run;
  if (!found->second.blocking) return run(*this, invocation);
  run_blocking([this, run, invocation = std::move(invocation)]() mutable { run(*this, invocation); });
}

}  // namespace vortiq::platform::framework
