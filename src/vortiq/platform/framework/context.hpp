// What the program tells the desktop layer about itself once, at start: identity, the configured windows,
// the page security policy, the front-end files and the per-window permissions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::platform::framework {

// One configured window. `page` is a path into the front-end files ("index.html") or, for a window opened
// on a remote site, an absolute https address.
struct WindowEntry {
  std::string label;
  std::string title;
  std::string page;
  double width = 800;
  double height = 600;
  bool create_at_start = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

// One front-end file as served to the pages.
struct FrontendFile {
  std::string_view mime_type;              // empty: by the path's extension
  std::string content;                     // decompressed bytes
  std::vector<std::string> script_hashes;  // CSP hashes of inline scripts the page carries, if any
};

// Looks a path of the front-end files up ("index.html", "assets/app.js"); nullopt when absent.
using FrontendFiles = std::function<std::optional<FrontendFile>(std::string_view path)>;

// Which windows and origins may call a framework ("plugin:...") command.
struct GrantEntry {
  bool local = true;                  // pages of the embedded front end
  std::optional<std::string> remote;  // remote URL pattern ("https://host/*"), when the entry is remote
  std::vector<std::string> windows;   // window labels (exact: the program's labels carry no wildcards)
};

// The origin of the page that makes a call: its own front end, or a remote address.
struct PageOrigin {
  bool local = true;
  std::string url;  // the page's address when remote
};

struct PermissionTable {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::vector<std::string> fs_scope;  // "$RESOURCE/**", "$APPDATA/**"

  // True when a grant entry admits `command` from `window` showing a page of `origin`.
  bool allows(std::string_view command, std::string_view window, const PageOrigin& origin) const;
};

struct Context {
  std::string product_name;
  std::string identifier;  // names the data folder
  std::string version;     // "1.1.8"
  std::string description;
  std::vector<WindowEntry> windows;
  std::string content_security_policy;
  PermissionTable permissions;
  FrontendFiles frontend_files;
  // Folders of the data folder that the asset scheme never serves, though they lie in its scope.
  std::vector<std::string> asset_scope_withheld;
};

}  // namespace vortiq::platform::framework
