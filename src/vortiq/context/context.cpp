/*
 * Assembles what the desktop layer is started with. build_framework_context fills in identity,
 * windows and page policy, then takes the permissions from build_permission_table and the page
 * files from the embedded table. The permission table is made by expanding the grant groups into
 * full command names and attaching to each the windows that may call it. Apart from the grant
 * list, which is kept after its first use, each call builds its result afresh.
 */
#include "vortiq/context/context.hpp"

#include "vortiq/remote/remote.hpp"

#include "vortiq/context/embedded_files.hpp"

#include <string>
#include <vector>

namespace vortiq::context {

namespace fw = platform::framework;

namespace {

struct Group {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// Framework and plug-in commands the program's own windows may call, by group.
const std::vector<Group>& window_grants() {
  // Built on the first call and shared after that. The views point at string literals, so they
  // stay valid for the life of the process.
  static const std::vector<Group> groups = {
      {"app", {"bundle_type", "identifier", "name", "version", "framework_version"}},
      {"clipboard-manager", {"read_text", "write_text"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "write", "write_file", "scope-app-index", "scope-app-recursive"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "show",
        "theme",
        "title"}},
  };
  return groups;
}

// Forms the key used in `table.allowed`: group "fs" and command "read_file" give
// "plugin:fs|read_file".
std::string command_name(std::string_view group, std::string_view command) {
  std::string name = "plugin:";
  name += group;
  name += '|';
  name += command;
  return name;
}

// Sets what both configured windows have in common, such as the height of 600. The caller chooses
// the rest; with `at_start` false the window is described but not marked for creation at start.
fw::WindowEntry window(std::string label, std::string title, std::string page, double width, bool at_start) {
  fw::WindowEntry entry;
  entry.label = std::move(label);
  entry.title = std::move(title);
  entry.page = std::move(page);
  entry.width = width;
  entry.height = 600;
  entry.create_at_start = at_start;
  entry.resizable = true;
  entry.visible = true;
  entry.focus = true;
  return entry;
}

}  // namespace

fw::PermissionTable build_permission_table() {
  fw::PermissionTable table;
  // This one grant is copied onto every command of every group, so "main" and "secondary" hold the
  // same permissions and a command added to window_grants() reaches both.
  const fw::GrantEntry own_windows{.local = true, .remote = std::nullopt, .windows = {"main", "secondary"}};
  for (const auto& group : window_grants()) {
    for (auto command : group.commands)
      table.allowed[command_name(group.name, command)].push_back(own_windows);
  }
  // The live-site window may only hand events to the back end, from its pages on the live site too.
  auto& emit = table.allowed[command_name("event", "emit")];
  // The loop has already put the grant for "main" and "secondary" under this key, so these two are
  // appended: "plugin:event|emit" ends with three grants while "plugin:event|listen" keeps one.
  // `emit` refers to the whole vector, not to an element, so it stays valid as the vector grows.
  emit.push_back(fw::GrantEntry{.local = true, .remote = std::nullopt, .windows = {"service-browser"}});
  // Local and remote use are separate grants. The address pattern is built from the origin that
  // the remote module gives, so it follows that origin if it changes.
  emit.push_back(fw::GrantEntry{
      .local = false, .remote = remote::live_site_origin() + "/*", .windows = {"service-browser"}});
  table.fs_scope = {"$RESOURCE/**", "$APPDATA/**"};
  return table;
}

fw::Context build_framework_context() {
  fw::Context context;
  context.product_name = "vortiq";
  context.identifier = "com.morlund.vortiq";
  context.version = "1.1.8";
  context.description = "Vortiq App";
  context.windows = {
      window("main", "Vortiq", "index.html", 800, true),
      window("secondary", "vortiq", "secondary.html", 300, false),
  };
  // The pieces join into one string, so each directive must keep its closing semicolon and space.
  // A directive named here replaces default-src for its kind of load and does not add to it: the
  // two localhost ports in default-src apply to media, for example, but not to fetches, which
  // connect-src limits to the ipc sources.
  context.content_security_policy =
      "default-src 'self' http://localhost:8102 http://localhost:8101 ipc: http://ipc.localhost; "
      "connect-src ipc: http://ipc.localhost; "
      "img-src 'self' asset: http://asset.localhost data: blob:; "
      "script-src 'self' blob:; "
      "style-src 'self' 'unsafe-inline'";
  context.permissions = build_permission_table();
  context.frontend_files = embedded_frontend_files();
  // The account's credentials lie in the data folder but are for the back end alone.
  context.asset_scope_withheld = {"auth"};
  return context;
}

}  // namespace vortiq::context
