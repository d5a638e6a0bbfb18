/*
 * Installs a package and its dependency closure as one run that is undone when a step fails.
 * install_package resolves the closure into a map, orders it dependencies first and plans what is
 * absent or outdated. Installed packages in that plan are marked busy before the first download.
 * The planned packages are then handled one at a time: backup if installed, download to a
 * temporary file, install from it. The first failure ends the loop, and undo works from the two
 * lists of what was changed so far. Download progress goes through the shared store state and is
 * cleared on success and failure alike.
 */
#include "vortiq/integration/packages/install_package.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/base/percent.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "vortiq/integration/install/install.hpp"
#include "vortiq/integration/lifecycle/lifecycle.hpp"
#include "vortiq/integration/luascript/backup.hpp"
#include "vortiq/integration/registry/config_files.hpp"
#include "vortiq/integration/registry/folders.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/rt/runtime.hpp"

namespace vortiq::integration::packages {

namespace fs = std::filesystem;
namespace http = platform::http;
using registry::Integration;

namespace {

// Escapes only the quote, the backslash, newline, carriage return and tab; other bytes, UTF-8
// included, pass unchanged. The text a"b becomes "a\"b".
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// The records of an answer's "data": all of them when every element reads, else none.
std::vector<IntegrationData> records_of(const nlohmann::json& answer) {
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_array()) return {};
  std::vector<IntegrationData> records;
  for (const auto& element : *data) {
    auto record =
        json::from_value(nlohmann::json(element), records::integration::deserialize_integration_data);
    // One unreadable record empties the whole answer, so resolve_package_dependencies then reports
    // everything it asked for as missing instead of going on with a partial closure.
    if (!record) return {};
    records.push_back(std::move(*record));
  }
  return records;
}

// Whole percent of `received` out of `total`, truncated and saturated; 0 for what is not a number.
std::uint64_t percent_of(std::uint64_t received, std::uint64_t total) {
  // Doubles make a zero total harmless: 0 of 0 is NaN and gives 0, while anything else of 0 is
  // infinite and saturates. 2 of 3 gives 66.
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  if (std::isnan(percent) || percent <= 0) return 0;
  // The maximum rounds up to 2^64 as a double, so this comparison catches exactly the values whose
  // cast would be undefined.
  if (percent >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(percent);
}

fs::path temporary_package_path() {
  // Only makes up a name; the file itself is created by the download that receives this path.
  return fs::temp_directory_path() / (".tmp" + install::random_alphanumerics(6) + ".tmp");
}

// The closure in an order that puts every package after what it depends on (cycles broken anywhere),
// so a dependent's first installation finds its dependencies registered.
std::vector<std::string> dependencies_first(const std::string& root, const Resolved& resolved) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  // A lambda cannot name itself, so it is handed in as its own first argument to recurse.
  auto visit = [&](auto& self, const std::string& ns) -> void {
    const auto it = resolved.find(ns);
    // The name is recorded before its dependencies are visited, which is what ends a cycle: with A
    // and B needing each other and A as root, the second visit to A returns at once and the order
    // is B, A. Names without a record are left out.
    if (it == resolved.end() || !seen.insert(ns).second) return;
    for (const auto& dependency : it->second.dependencies) self(self, dependency);
    order.push_back(ns);
  };
  visit(visit, root);
  // Picks up records that the root does not lead to; those already placed are skipped through
  // `seen`.
  for (const auto& [ns, record] : resolved) visit(visit, ns);
  return order;
}

// The busy marks of one run: each package it replaces is marked Update with its linked set, all under one
// id (the enclosing update's, or that of the run's first mark), so the marks admit each other and refuse
// whatever another operation holds. Given back when released or dropped.
class ReplacementMarks {
 public:
  ReplacementMarks(std::shared_ptr<IntegrationRegistry> registry, std::string owner,
                   registry::ExecutionHandlePtr update)
      : registry_(std::move(registry)), owner_(std::move(owner)), update_(std::move(update)) {
    if (update_) {
      // What the enclosing update has marked counts as covered from the start, so cover() does not
      // mark it a second time.
      if (auto held = update_->operation()) covered_ = std::move(held->marked);
    }
  }

  // Marks one installed package with its linked set, or does nothing when an earlier mark already
  // reached it. On refusal the new handle is dropped here, while the earlier ones stay until the
  // object goes.
  expected<void, std::string> cover(const Integration& installed) {
    if (covered_.contains(installed.namespace_())) return {};
    const auto node = registry_->node_of(installed.namespace_());
    if (!node) return unexpected(std::string(registry::kIntegrationMissing));
    // The parent decides the id. Within an update it is the update's handle; otherwise the first
    // mark has no parent and the later ones hang from it. Separate ids would make overlapping
    // marks of the same run refuse each other.
    auto handle = registry::acquire_execution_id(update_            ? update_
                                                 : handles_.empty() ? nullptr
                                                                    : handles_.front());
    VQ_TRY(marked,
           registry_->set_busy_state_in_graph(
               *handle, registry::BusyOperation{registry::BusyOperation::Kind::Update, owner_}, *node));
    // The whole linked set is remembered, not just the package asked for, so a later plan entry
    // inside that set needs no mark of its own.
    covered_.insert(marked->begin(), marked->end());
    handles_.push_back(std::move(handle));
    return {};
  }

  // The later marks first: each holds the first as its parent, which goes with the last of them.
  void release() {
    while (!handles_.empty()) handles_.pop_back();
  }
  ~ReplacementMarks() { release(); }

  // A copy would share the handles and keep the marks alive after release().
  ReplacementMarks(const ReplacementMarks&) = delete;
  ReplacementMarks& operator=(const ReplacementMarks&) = delete;

 private:
  std::shared_ptr<IntegrationRegistry> registry_;
  std::string owner_;
  registry::ExecutionHandlePtr update_;
  registry::NamespaceSet covered_;
  std::vector<registry::ExecutionHandlePtr> handles_;
};

struct FreshInstall {
  Integration integration;
  bool data_folder_existed = false;
};
struct Replaced {
  Integration previous;              // the record as registered before the run
  bool created_user_config = false;  // the new package's default configuration was adopted
};

// Puts everything a failed run changed back: fresh packages go (their data too, unless a data folder was
// there before them), replaced ones come back from their backups.
rt::Task<void> undo(const std::vector<FreshInstall>& fresh, const std::vector<Replaced>& replaced,
                    const std::shared_ptr<IntegrationRegistry>& registry) {
  for (const auto& installed : fresh) {
    const bool delete_data = !installed.data_folder_existed;
    // The regular uninstall comes first; only when it fails are the folders removed directly. The
    // package leaves the registry in both cases.
    if (auto removed = co_await lifecycle::uninstall_integration_files(installed.integration, delete_data);
        !removed) {
      // A failed uninstall.lua must not leave the half-installed package behind for the next start.
      auto remove = [integration = installed.integration, delete_data] {
        return registry::remove_integration_folders(integration, delete_data);
      };
      (void)co_await rt::blocking(remove);
    }
    registry->remove_from_registry(installed.integration.namespace_());
  }
  for (const auto& back : replaced) {
    auto restore = [back] {
      // Undoing already: a restore that fails has nothing left to fall back on.
      (void)luascript::restore_integration_backup(back.previous);
      // The backed-up version had not brought this file; it appeared with the new package and has
      // to go with it.
      if (back.created_user_config) {
        std::error_code ignored;
        fs::remove(registry::integration_data_dir(back.previous) / "user_config.json", ignored);
      }
      return registry::write_deploy_config_file(back.previous);
    };
    (void)co_await rt::blocking(restore);
    // The run may have changed the package's dependencies, so its links are rebuilt from the
    // earlier record once the files are back.
    registry->rebuild_dependency_graph(back.previous);
  }
  // The zip installations announced the packages; the page must not keep showing what went again.
  if (!fresh.empty() || !replaced.empty()) registry::emit_installed_integrations(*registry);
}

}  // namespace

std::string namespace_set_text(const NameSet& set) {
  std::string out = "{";
  bool first = true;
  for (const auto& ns : set) {
    // std::exchange returns the old value, so only the first element goes without a separator. An
    // empty set gives "{}".
    if (!std::exchange(first, false)) out += ", ";
    out += quote_text(ns);
  }
  return out + "}";
}

rt::Task<expected<void, std::string>> resolve_package_dependencies(NameSet required, Resolved& resolved,
                                                                   const PackageStoreState& store) {
  NameSet pending;
  // Dropping what is already resolved is what ends the recursion, also for packages that depend on
  // each other.
  for (const auto& ns : required) {
    if (!resolved.contains(ns)) pending.insert(ns);
  }
  if (pending.empty()) co_return expected<void, std::string>{};
  api::PackageQuery query;
  query["inc"] = std::vector<std::string>(pending.begin(), pending.end());
  query["version"] = {program_version()};
  VQ_CO_TRY(answer, co_await api::api_list_packages(std::move(query), store.tokens()));
  const auto records = records_of(*answer);
  NameSet obtained;
  for (const auto& record : records) obtained.insert(record.namespace_);
  diag::outf("required depends %s\nobtained depends %s", namespace_set_text(pending).c_str(),
             namespace_set_text(obtained).c_str());
  // Checked before anything is merged, so a level that fails adds nothing to `resolved`.
  NameSet missing;
  for (const auto& ns : pending) {
    if (!obtained.contains(ns)) missing.insert(ns);
  }
  if (!missing.empty()) co_return unexpected(std::string(kMissingDependencies) + namespace_set_text(missing));
  // The whole level is entered before going deeper, so siblings are not asked for again. If A
  // needs B and C, and B needs C, the queries are {A} and {B, C}; B's own need for C finds it
  // resolved.
  for (const auto& record : records) resolved[record.namespace_] = record;
  for (const auto& record : records) {
    if (auto deeper = co_await resolve_package_dependencies(record.dependencies, resolved, store); !deeper)
      co_return deeper;
  }
  co_return expected<void, std::string>{};
}

rt::Task<expected<Resolved, std::string>> resolve_package_with_dependencies(std::string ns,
                                                                            const PackageStoreState& store) {
  Resolved resolved;
  NameSet required;
  // The package itself is resolved like a dependency, so one unknown to the store fails with the
  // same missing-dependency text.
  required.insert(std::move(ns));
  if (auto done = co_await resolve_package_dependencies(std::move(required), resolved, store); !done)
    co_return unexpected(std::move(done.error()));
  co_return resolved;
}

DownloadedFile::~DownloadedFile() {
  // A moved-from holder has an empty path and deletes nothing, so the file goes with its last
  // holder. Errors are ignored because a destructor must not throw.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

namespace {
// Shared by the public address and the authorized request, so the address that is checked and the
// one requested have the same path.
std::string package_download_path(std::string_view ns) {
  return std::string(api::kPackageDownloadPath) + percent_encode(ns);
}
}  // namespace

std::string package_download_address(std::string_view ns) {
  return api::api_url(package_download_path(ns));
}

bool is_allowed_download_address(std::string_view url) {
  // Read by hand: the URL parser at hand takes "127.0.0.1.example.test" for the address 127.0.0.1, while
  // the transfer would resolve the whole name.
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // With no closing bracket, find() gives npos and adding 1 wraps to 0, so the host becomes
    // empty and is refused.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const std::string name = lower(host);
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

rt::Task<expected<DownloadedFile, std::string>> download_package(std::string ns,
                                                                 std::shared_ptr<PackageStoreState> store) {
  store->set_download_progress(ns, 0);
  store->emit_download_progress(ns);

  // A coroutine of its own, so that each early exit inside still comes back to the lines below
  // that clear the progress entry.
  auto fetch = [&]() -> rt::Task<expected<DownloadedFile, std::string>> {
    const std::string path = package_download_path(ns);
    const std::string address = api::api_url(path);
    if (!is_allowed_download_address(address))
      co_return unexpected("refused to download over an insecure address (" + address + ")");
    VQ_CO_TRY(request, co_await api::api_authorized_request(http::Method::Get, path, store->tokens()));
    http::Download download;
    download.target = [](const http::ResponseHead& head) -> expected<fs::path, http::Error> {
      // A redirect must not lead the package off a secure address either.
      if (!is_allowed_download_address(head.url))
        return unexpected(http::Error{http::ErrorKind::Builder, head.url, 0, "insecure redirect target"});
      return temporary_package_path();
    };
    // Held by a shared pointer so that copies of the callback compare against the same last value.
    // Store and namespace are captured by value because the callback moves into the client.
    auto last = std::make_shared<std::uint64_t>(0);
    download.progress = [store, ns, last](std::uint64_t received, std::optional<std::uint64_t> total) {
      if (!total || received == 0) return;
      const std::uint64_t percent = percent_of(received, *total);
      // Goes on only when the whole percent has grown: with 24 sent last, 24.9 truncates to 24 and
      // returns, and 25 is sent.
      if (percent < *last + 1) return;
      *last = percent;
      store->set_download_progress(ns, percent);
      store->emit_download_progress(ns);
    };
    auto downloaded =
        co_await api::service_api_client().download_async(std::move(*request), std::move(download));
    if (!downloaded) co_return unexpected(downloaded.error().text());
    co_return DownloadedFile(std::move(downloaded->path));
  };
  auto result = co_await fetch();
  // Erased before the emit, since the emit sends null only when it finds no entry.
  store->set_download_progress(ns, std::nullopt);
  store->emit_download_progress(ns);
  co_return result;
}

rt::Task<expected<PackageInstalled, std::string>> install_package(
    std::string ns, std::shared_ptr<PackageStoreState> store, std::shared_ptr<IntegrationRegistry> registry,
    registry::ExecutionHandlePtr update) {
  VQ_CO_TRY(resolved, co_await resolve_package_with_dependencies(ns, *store));

  PackageInstalled outcome;
  const auto held = update ? update->operation() : std::nullopt;
  if (held) {
    for (const auto& member : held->marked) {
      if (!resolved->contains(member)) outcome.leftover.insert(member);
    }
  }
  // What the run is to install, and the installed record each one replaces, if any.
  std::vector<std::pair<std::string, std::optional<Integration>>> plan;
  for (const auto& name : dependencies_first(ns, *resolved)) {
    auto installed = registry->find_integration(name);
    // Only a strictly newer store version replaces an installed one: with 7 installed, 7 is
    // skipped and 8 is planned.
    if (installed && resolved->at(name).version <= installed->manifest().version) continue;
    plan.emplace_back(name, std::move(installed));
  }
  // Declared before the work so that it outlives it: the marks also hold while undo() runs and go
  // when this coroutine ends.
  ReplacementMarks marks(registry, ns, update);
  // A separate pass before any backup or download, so a busy package refuses the run while nothing
  // has been changed yet.
  for (const auto& [name, installed] : plan) {
    if (!installed) continue;
    VQ_CO_TRY_VOID(marks.cover(*installed));
  }

  std::vector<FreshInstall> fresh;
  std::vector<Replaced> replaced;
  std::optional<std::string> failure;
  for (const auto& [name, installed] : plan) {
    if (installed) {
      auto backup = [previous = *installed] { return luascript::backup_installed_integration(previous); };
      if (auto saved = co_await rt::blocking(backup); !saved) {
        failure = saved.error();
        break;
      }
      // Listed right after its backup and before the download, so a failure in either later step
      // restores this package too. A fresh package is listed only once it has been placed.
      replaced.push_back(Replaced{*installed, false});
    }
    // The holder lives for one pass of the loop, so the temporary file is deleted after the
    // installation or on a break.
    auto file = co_await download_package(name, store);
    if (!file) {
      failure = file.error();
      break;
    }
    install::ZipInstallOptions options;
    // Ties the zip to the planned name, since the bookkeeping below relies on that name.
    options.expected_namespace = name;
    // A deploy now would run while this run's marks are held; the wish is collected in
    // deploys_wanted instead.
    options.request_deploy = false;
    auto placed = co_await install::install_zip_blocking(file->path(), registry, std::move(options));
    if (!placed) {
      failure = placed.error();
      break;
    }
    if (installed) {
      replaced.back().created_user_config = placed->created_user_config;
    } else {
      fresh.push_back(FreshInstall{placed->integration, placed->data_folder_existed});
    }
    if (placed->deploy_wanted && !update) outcome.deploys_wanted.push_back(name);
    ++outcome.installed;
  }
  // Undoing waits until the loop is left, so every kind of failure takes the same way back before
  // its text is returned.
  if (failure) {
    co_await undo(fresh, replaced, registry);
    co_return unexpected(std::move(*failure));
  }
  co_return outcome;
}

}  // namespace vortiq::integration::packages
