// The package store client: the process-wide PackageStoreState (last search answer, downloads in
// progress, the store's last record per namespace), the store page's queries of "/v1/packages" and the
// seven store listeners. A failed query is printed on standard error only (the page gets no answer).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/api/api.hpp"
#include "vortiq/integration/registry/registry.hpp"
#include "vortiq/rt/task.hpp"

namespace vortiq::platform::framework {
class App;
}

namespace vortiq::integration::packages {

using registry::IntegrationRegistry;

// Three parts, each behind its own lock, never two held at once; every send happens under the lock of
// the part it sends, so a later change cannot overtake it.
class PackageStoreState {
 public:
  // `tokens`: where the bearer tokens of store requests come from (the account unless a test gives its own).
  explicit PackageStoreState(api::TokenSource tokens = api::account_token_source());

  const api::TokenSource& tokens() const { return tokens_; }

  // "integrations::api::searched-manifest-list::post" with the last search answer ({} before any).
  void emit_searched_manifest_list() const;
  void set_search_results(nlohmann::json answer);

  // "integration::<namespace>::api::manifest::post" with the store's last record, or null.
  void emit_store_manifest(const std::string& ns) const;
  // Keeps the record; `only_if_newer`: true when there was none, or the held one's "version" is an unsigned
  // whole number below the new one's. Returns whether it was news (always true without only_if_newer).
  bool keep_store_manifest(const std::string& ns, nlohmann::json record, bool only_if_newer);

  // Prints "emit progress <namespace>", then "integration::<namespace>::download-progress::post" with the
  // running download's percent, or null when none runs.
  void emit_download_progress(const std::string& ns) const;
  void set_download_progress(const std::string& ns, std::optional<std::uint64_t> percent);
  std::optional<std::uint64_t> download_progress(const std::string& ns) const;

 private:
  api::TokenSource tokens_;
  mutable std::mutex search_mutex_;
  nlohmann::json search_results_ = nlohmann::json::object();
  mutable std::mutex progress_mutex_;
  std::unordered_map<std::string, std::uint64_t> download_progress_;
  mutable std::mutex manifests_mutex_;
  std::unordered_map<std::string, nlohmann::json> store_manifests_;
};

// The program's version text, sent as "version" with every store query.
std::string program_version();

// Queries "inc" = namespaces; keeps each object record with a text "namespace" and an unsigned whole
// "version", and sends those that are news.
rt::Task<void> fetch_store_manifests(std::vector<std::string> namespaces,
                                     std::shared_ptr<PackageStoreState> store);

// Handlers of the store listeners.
rt::Task<void> on_search_integration_post(std::shared_ptr<PackageStoreState> store, std::string text);
rt::Task<void> on_searched_manifest_list_req(std::shared_ptr<PackageStoreState> store);
rt::Task<void> on_store_manifest_req(std::shared_ptr<PackageStoreState> store, std::string ns);
rt::Task<void> on_installed_post(std::shared_ptr<PackageStoreState> store, std::string ns);
rt::Task<void> on_fetch_updates_req(std::shared_ptr<PackageStoreState> store,
                                    std::shared_ptr<IntegrationRegistry> registry);
rt::Task<void> on_download_progress_req(std::shared_ptr<PackageStoreState> store, std::string ns);
rt::Task<void> on_integrations_download_post(std::shared_ptr<PackageStoreState> store,
                                             std::shared_ptr<IntegrationRegistry> registry, std::string ns);

// The seven store listeners on `app`, in their fixed order.
void register_integration_listeners(platform::framework::App& app, std::shared_ptr<PackageStoreState> store,
                                    std::shared_ptr<IntegrationRegistry> registry);

}  // namespace vortiq::integration::packages
