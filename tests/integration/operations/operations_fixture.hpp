// Integrations with real Lua scripts in a temporary data folder, every integration listener registered on
// the fake application, and a loopback HTTP server standing in for the package store.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <map>
#include <mutex>

#include "../../platform/http/test_server.hpp"
#include "../../rt/test_support.hpp"
#include "fixture.hpp"
#include "vortiq/integration/integration.hpp"
#include "vortiq/integration/packages/install_package.hpp"
#include "vortiq/integration/packages/store.hpp"

namespace vortiq::integration::testing {

using platform::http::testing::ServerRequest;
using platform::http::testing::tcp;
using platform::http::testing::TestServer;
namespace asio = boost::asio;

template <class T>
T run(rt::Task<T> task) {
  return rt::testing::run_task(rt::io(), std::move(task));
}

// A zip of (name, content) entries; a name ending in "/" is a folder. Files are 0644 unless `modes` names
// them.
inline std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries,
                             const std::map<std::string, int>& modes = {}) {
  const fs::path file =
      fs::temp_directory_path() / ("vortiq-zip-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(reinterpret_cast<std::uintptr_t>(&entries)));
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_filename(a, file.c_str());
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    const bool folder = name.ends_with("/");
    archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
    const auto mode = modes.find(name);
    archive_entry_set_perm(e, folder ? 0755 : mode != modes.end() ? mode->second : 0644);
    archive_entry_set_size(e, folder ? 0 : static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    if (!folder && !content.empty()) archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  std::string bytes = read_file(file);
  fs::remove(file);
  return bytes;
}

inline json manifest_json(std::string_view ns, std::uint64_t version,
                          std::vector<std::string> dependencies = {}, std::vector<std::string> flags = {}) {
  return {{"namespace", ns},    {"name", "Nome " + std::string(ns)}, {"description", "d"},
          {"version", version}, {"dependencies", dependencies},      {"optional_dependencies", json::array()},
          {"flags", flags},     {"client_version", nullptr}};
}

// {"deep": [[...]]}: a configuration `levels` levels deep (at least 2), the object itself the first.
inline std::string nested_config(int levels) {
  return "{\"deep\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// A package's files: manifest.json and scripts/<name> for each script given.
struct Package {
  json manifest;
  std::map<std::string, std::string> scripts;  // "deploy.lua" -> text
  std::map<std::string, std::string> files;    // other entries, relative to the package root
  std::map<std::string, int> modes = {};       // permission bits of entries other than 0644

  std::vector<std::pair<std::string, std::string>> entries() const {
    std::vector<std::pair<std::string, std::string>> out{{"manifest.json", manifest.dump(2)}};
    for (const auto& [name, text] : scripts) out.emplace_back("scripts/" + name, text);
    for (const auto& [name, text] : files) out.emplace_back(name, text);
    return out;
  }
  std::string zip() const { return zip_bytes(entries(), modes); }
};

// The store: "/v1/packages" answers the records asked for with "inc" (every record without the
// "dependency" flag for a search), "/v1/packages/download/<ns>" the package's zip.
class StoreStandIn {
 public:
  struct Offer {
    json record;            // the IntegrationData answered (filename, namespace, version, dependencies, ...)
    std::string zip;        // the download's body
    unsigned status = 200;  // of the download
  };

  explicit StoreStandIn(std::map<std::string, Offer> offers) : offers_(std::move(offers)), server_(routes()) {
    ::setenv("VORTIQ_SERVICE_API_URL", server_.url("").c_str(), 1);
  }
  ~StoreStandIn() { ::unsetenv("VORTIQ_SERVICE_API_URL"); }

  // Every request's target (path and query), in arrival order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.received()) out.emplace_back(r.target());
    return out;
  }
  std::vector<ServerRequest> received() const { return server_.received(); }
  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& t : targets()) n += t.starts_with("/v1/packages/download/");
    return n;
  }
  // The package list queries' decoded "inc" values.
  static std::set<std::string> inc_of(const std::string& target) {
    std::set<std::string> out;
    const auto at = target.find("inc=");
    if (at == std::string::npos) return out;
    std::string value = target.substr(at + 4, target.find('&', at) - at - 4);
    for (std::size_t p; (p = value.find("%2C")) != std::string::npos;) value.replace(p, 3, ",");
    std::stringstream split(value);
    for (std::string item; std::getline(split, item, ',');) {
      if (!item.empty()) out.insert(item);
    }
    return out;
  }

  // Replaces the answer of the package list (for malformed answers).
  std::optional<std::string> list_body;

 private:
  std::map<std::string, TestServer::Handler> routes() {
    std::map<std::string, TestServer::Handler> out;
    out["/v1/packages"] = [this](tcp::socket& s, const ServerRequest& r) -> asio::awaitable<bool> {
      if (list_body) co_return co_await TestServer::reply(s, r, 200, *list_body);
      const std::string target(r.target());
      const auto inc = inc_of(target);
      json data = json::array();
      for (const auto& [ns, offer] : offers_) {
        const bool library = offer.record.contains("flags") &&
                             offer.record["flags"].dump().find("dependency") != std::string::npos;
        if (inc.empty() ? (target.find("find=") == std::string::npos || !library) : inc.contains(ns))
          data.push_back(offer.record);
      }
      json answer = json::object();
      answer["data"] = std::move(data);
      co_return co_await TestServer::reply(s, r, 200, answer.dump());
    };
    for (const auto& [ns, offer] : offers_) {
      out["/v1/packages/download/" + ns] = [this, ns = ns](tcp::socket& s,
                                                           const ServerRequest& r) -> asio::awaitable<bool> {
        const Offer& offer = offers_.at(ns);
        co_return co_await TestServer::reply(s, r, offer.status, offer.zip);
      };
    }
    return out;
  }

  std::map<std::string, Offer> offers_;
  TestServer server_;
};

inline json store_record(const Package& package) {
  const json& m = package.manifest;
  return {{"filename", m["namespace"].get<std::string>() + ".zip"},
          {"namespace", m["namespace"]},
          {"version", m["version"]},
          {"dependencies", m["dependencies"]},
          {"flags", m["flags"]},
          {"name", m["name"]}};
}
inline StoreStandIn::Offer offer_of(const Package& package) {
  return {store_record(package), package.zip(), 200};
}

class Operations : public DataFolder {
 protected:
  // As in the program: the installer's deploy request reaches the back end's own listener.
  static platform::framework::AppCallbacks routed_deploy_requests() {
    platform::framework::AppCallbacks callbacks;
    callbacks.backend_routed_events = {"integration::deploy::req"};
    return callbacks;
  }

  Operations()
      : DataFolder(routed_deploy_requests()),
        store(std::make_shared<packages::PackageStoreState>(
            []() -> rt::Task<expected<std::string, std::string>> { co_return std::string("tok"); })) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    packages::register_integration_listeners(*app_, store, registry);
    register_registry_listeners(*app_, registry, store);
    for (const char* event : {"notification::notify", "c::integrations::installed-integrations::post"})
      listen(event);
  }

  void emit(std::string_view event, std::string_view payload) { main_->page().emit(event, payload).get(); }
  template <class Pred>
  void wait_for(Pred pred, const char* what) {
    rt::testing::wait_until(
        [&] {
          app_->flush_events();
          return pred();
        },
        what);
  }
  std::vector<json> notifications() {
    std::vector<json> out;
    for (auto& e : events("notification::notify")) out.push_back(e.payload);
    return out;
  }
  // Waits for the n-th notification and returns them all.
  std::vector<json> wait_notifications(std::size_t n) {
    wait_for([&] { return notifications().size() >= n; }, "the notifications");
    return notifications();
  }

  // A script line appending `text` to the shared log.
  std::string log_line(std::string_view text) const {
    return "local f = io.open(" + json((root_ / "log.txt").string()).dump() + ", 'a') f:write(" +
           json(std::string(text)).dump() + " .. '\\n') f:close()\n";
  }
  std::string log() const { return read_file(root_ / "log.txt"); }

  // For the next case of a table: nothing registered, no integrations folder, an empty log.
  void start_afresh() {
    for (const auto& ns : registry->list_installed_namespaces()) registry->remove_from_registry(ns);
    fs::remove_all(integrations());
    fs::remove(root_ / "log.txt");
  }

  // Writes a package's files under installed/<namespace> and registers it.
  reg::Integration put(const Package& package) {
    const std::string ns = package.manifest["namespace"];
    for (const auto& [name, content] : package.entries()) write_file(installed(ns) / name, content);
    auto record = load(ns);
    registry->rebuild_dependency_graph(record);
    return record;
  }
  // A package whose deploy and execute scripts log "<ns> deploy" / "<ns> execute".
  Package logging_package(std::string_view ns, std::uint64_t version = 1,
                          std::vector<std::string> dependencies = {},
                          std::vector<std::string> flags = {}) const {
    Package p{manifest_json(ns, version, std::move(dependencies), std::move(flags)), {}, {}};
    p.scripts["deploy.lua"] = log_line(std::string(ns) + " deploy");
    p.scripts["execute.lua"] = log_line(std::string(ns) + " execute");
    p.scripts["uninstall.lua"] = log_line(std::string(ns) + " uninstall");
    return p;
  }

  std::string busy_name(std::string_view ns) const {
    return "c::integration::busy::" + std::string(ns) + "::post";
  }
  std::vector<std::string> busy_states(std::string_view ns) {
    std::vector<std::string> out;
    for (auto& e : events(busy_name(ns))) out.push_back(e.payload["busy"]["t"]);
    return out;
  }

  std::shared_ptr<packages::PackageStoreState> store;
};

}  // namespace vortiq::integration::testing
