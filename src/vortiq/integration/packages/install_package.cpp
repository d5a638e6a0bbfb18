#include "vortiq/integration/packages/install_package.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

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

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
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
    auto record = json::from_value(nlohmann::json(element), records::integration::deserialize_integration_data);
    if (!record) return {};
    records.push_back(std::move(*record));
  }
  return records;
}

// Whole percent of `received` out of `total`, truncated and saturated; 0 for what is not a number.
std::uint64_t percent_of(std::uint64_t received, std::uint64_t total) {
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  if (std::isnan(percent) || percent <= 0) return 0;
  if (percent >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(percent);
}

fs::path temporary_package_path() {
  return fs::temp_directory_path() / (".tmp" + install::random_alphanumerics(6) + ".tmp");
}

// The closure in an order that puts every package after what it depends on (cycles broken anywhere),
// so a dependent's first installation finds its dependencies registered.
std::vector<std::string> dependencies_first(const std::string& root, const Resolved& resolved) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  auto visit = [&](auto& self, const std::string& ns) -> void {
    const auto it = resolved.find(ns);
    if (it == resolved.end() || !seen.insert(ns).second) return;
    for (const auto& dependency : it->second.dependencies) self(self, dependency);
    order.push_back(ns);
  };
  visit(visit, root);
  for (const auto& [ns, record] : resolved) visit(visit, ns);
  return order;
}

struct FreshInstall {
  Integration integration;
  bool data_folder_existed = false;
};
struct Replaced {
  Integration previous;             // the record as registered before the run
  bool created_user_config = false; // the new package's default configuration was adopted
};

// Puts everything a failed run changed back: fresh packages go (their data too, unless a data folder was
// there before them), replaced ones come back from their backups.
rt::Task<void> undo(const std::vector<FreshInstall>& fresh, const std::vector<Replaced>& replaced,
                    const std::shared_ptr<IntegrationRegistry>& registry) {
  for (const auto& installed : fresh) {
    const bool delete_data = !installed.data_folder_existed;
    if (auto removed = co_await lifecycle::uninstall_integration_files(installed.integration, delete_data); !removed) {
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
      (void)luascript::restore_integration_backup(back.previous);
      if (back.created_user_config) {
        std::error_code ignored;
        fs::remove(registry::integration_data_dir(back.previous) / "user_config.json", ignored);
      }
      return registry::write_deploy_config_file(back.previous);
    };
    (void)co_await rt::blocking(restore);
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
    if (!std::exchange(first, false)) out += ", ";
    out += quote_text(ns);
  }
  return out + "}";
}

rt::Task<expected<void, std::string>> resolve_package_dependencies(NameSet required, Resolved& resolved,
                                                                   const PackageStoreState& store) {
  NameSet pending;
  for (const auto& ns : required) {
    if (!resolved.contains(ns)) pending.insert(ns);
  }
  if (pending.empty()) co_return expected<void, std::string>{};
  api::PackageQuery query;
  query["inc"] = std::vector<std::string>(pending.begin(), pending.end());
  query["version"] = {program_version()};
  auto answer = co_await api::api_list_packages(std::move(query), store.tokens());
  if (!answer) co_return unexpected(std::move(answer.error()));
  const auto records = records_of(*answer);
  NameSet obtained;
  for (const auto& record : records) obtained.insert(record.namespace_);
  std::printf("required depends %s\nobtained depends %s\n", namespace_set_text(pending).c_str(),
              namespace_set_text(obtained).c_str());
  std::fflush(stdout);
  NameSet missing;
  for (const auto& ns : pending) {
    if (!obtained.contains(ns)) missing.insert(ns);
  }
  if (!missing.empty()) co_return unexpected(std::string(kMissingDependencies) + namespace_set_text(missing));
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
  required.insert(std::move(ns));
  if (auto done = co_await resolve_package_dependencies(std::move(required), resolved, store); !done)
    co_return unexpected(std::move(done.error()));
  co_return resolved;
}

DownloadedFile::~DownloadedFile() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

namespace {
std::string package_download_path(std::string_view ns) {
  return std::string(api::kPackageDownloadPath) + boost::urls::encode(ns, boost::urls::unreserved_chars);
}
}  // namespace

std::string package_download_address(std::string_view ns) { return api::api_url(package_download_path(ns)); }

bool is_allowed_download_address(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const std::string scheme = parsed->scheme();
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  const std::string host = parsed->host_address();
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

rt::Task<expected<DownloadedFile, std::string>> download_package(std::string ns,
                                                                 std::shared_ptr<PackageStoreState> store) {
  store->set_download_progress(ns, 0);
  store->emit_download_progress(ns);

  auto fetch = [&]() -> rt::Task<expected<DownloadedFile, std::string>> {
    const std::string path = package_download_path(ns);
    const std::string address = api::api_url(path);
    if (!is_allowed_download_address(address))
      co_return unexpected("refused to download over an insecure address (" + address + ")");
    auto request = co_await api::api_authorized_request(http::Method::Get, path, store->tokens());
    if (!request) co_return unexpected(std::move(request.error()));
    http::Download download;
    download.target = [](const http::ResponseHead& head) -> expected<fs::path, http::Error> {
      // A redirect must not lead the package off a secure address either.
      if (!is_allowed_download_address(head.url))
        return unexpected(http::Error{http::ErrorKind::Builder, head.url, 0, "insecure redirect target"});
      return temporary_package_path();
    };
    auto last = std::make_shared<std::uint64_t>(0);
    download.progress = [store, ns, last](std::uint64_t received, std::optional<std::uint64_t> total) {
      if (!total || received == 0) return;
      const std::uint64_t percent = percent_of(received, *total);
      if (percent < *last + 1) return;
      *last = percent;
      store->set_download_progress(ns, percent);
      store->emit_download_progress(ns);
    };
    auto downloaded = co_await api::service_api_client().download_async(std::move(*request), std::move(download));
    if (!downloaded) co_return unexpected(downloaded.error().text());
    co_return DownloadedFile(std::move(downloaded->path));
  };
  auto result = co_await fetch();
  store->set_download_progress(ns, std::nullopt);
  store->emit_download_progress(ns);
  co_return result;
}

rt::Task<expected<NameSet, std::string>> install_package(std::string ns, std::shared_ptr<PackageStoreState> store,
                                                         std::shared_ptr<IntegrationRegistry> registry,
                                                         std::optional<NameSet> held) {
  auto resolved = co_await resolve_package_with_dependencies(ns, *store);
  if (!resolved) co_return unexpected(std::move(resolved.error()));

  NameSet leftover;
  if (held) {
    for (const auto& member : *held) {
      if (!resolved->contains(member)) leftover.insert(member);
    }
  }
  std::vector<FreshInstall> fresh;
  std::vector<Replaced> replaced;
  std::optional<std::string> failure;

  for (const auto& name : dependencies_first(ns, *resolved)) {
    const IntegrationData& record = resolved->at(name);
    const auto installed = registry->find_integration(name);
    if (installed && record.version <= installed->manifest().version) continue;
    if (installed) {
      auto backup = [previous = *installed] { return luascript::backup_installed_integration(previous); };
      if (auto saved = co_await rt::blocking(backup); !saved) {
        failure = saved.error();
        break;
      }
      replaced.push_back(Replaced{*installed, false});
    }
    auto file = co_await download_package(name, store);
    if (!file) {
      failure = file.error();
      break;
    }
    install::ZipInstallOptions expect_requested;
    expect_requested.expected_namespace = name;
    auto placed = co_await install::install_zip_blocking(file->path(), registry, std::move(expect_requested));
    if (!placed) {
      failure = placed.error();
      break;
    }
    if (installed) {
      replaced.back().created_user_config = placed->created_user_config;
    } else {
      fresh.push_back(FreshInstall{placed->integration, placed->data_folder_existed});
    }
  }
  if (failure) {
    co_await undo(fresh, replaced, registry);
    co_return unexpected(std::move(*failure));
  }
  co_return leftover;
}

}  // namespace vortiq::integration::packages
