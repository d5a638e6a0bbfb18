/*
 * Keeps what the page shows of the package store and publishes it as window events: the last
 * search answer, the store's record per namespace and the percentages of running downloads, each
 * behind its own mutex. Setters change the state without sending anything; the emit methods send
 * what is held at that moment. Plain requests for a held value therefore only emit again, while
 * searches and update checks query the service and store the answer first. The download listener
 * hands over to install_package and runs the wanted deploys after it has returned.
 */
#include "vortiq/integration/packages/store.hpp"

#include <cstdio>

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/integration/lifecycle/lifecycle.hpp"
#include "vortiq/integration/packages/install_package.hpp"
#include "vortiq/json/access.hpp"
#include "vortiq/records/payload/payload.hpp"

namespace vortiq::integration::packages {

namespace window_events = hub::window_events;

namespace {

using nlohmann::json;

void emit(std::string_view name, const json& payload) {
  hub::handles::publish(name, payload);
}

// Empty when the version is absent or not an unsigned number; callers treat such a record as not
// comparable.
std::optional<std::uint64_t> unsigned_version(const json& record) {
  return vortiq::json::unsigned_of(vortiq::json::member(record, "version"));
}

}  // namespace

PackageStoreState::PackageStoreState(api::TokenSource tokens) : tokens_(std::move(tokens)) {}

void PackageStoreState::emit_searched_manifest_list() const {
  // The lock is held across publishing, so a search that finishes meanwhile cannot replace the
  // answer while it is being sent.
  std::lock_guard lock(search_mutex_);
  emit(window_events::integrations::kSearchedList, search_results_);
}

void PackageStoreState::set_search_results(json answer) {
  std::lock_guard lock(search_mutex_);
  search_results_ = std::move(answer);
}

void PackageStoreState::emit_store_manifest(const std::string& ns) const {
  std::lock_guard lock(manifests_mutex_);
  const auto it = store_manifests_.find(ns);
  // Sends null for a namespace with no record, so a request gets an answer either way.
  emit(window_events::integrations::kStoreManifest.with(ns),
       it == store_manifests_.end() ? json(nullptr) : it->second);
}

// Stores the record in every case; only_if_newer affects just the returned value, which tells the
// caller whether to announce it. With version 3 held, an offered 4 returns true; with 4 held,
// another 4 is stored but returns false.
bool PackageStoreState::keep_store_manifest(const std::string& ns, json record, bool only_if_newer) {
  std::lock_guard lock(manifests_mutex_);
  auto it = store_manifests_.find(ns);
  // Stays true for a namespace seen for the first time, and whenever only_if_newer is off.
  bool news = true;
  if (only_if_newer && it != store_manifests_.end()) {
    const auto held = unsigned_version(it->second);
    const auto offered = unsigned_version(record);
    // If either version cannot be read there is nothing to compare, and the record does not count
    // as news.
    news = held && offered && *held < *offered;
  }
  store_manifests_[ns] = std::move(record);
  return news;
}

void PackageStoreState::emit_download_progress(const std::string& ns) const {
  diag::outf("emit progress %s", ns.c_str());
  std::lock_guard lock(progress_mutex_);
  const auto it = download_progress_.find(ns);
  emit(window_events::integrations::kDownloadProgress.with(ns),
       it == download_progress_.end() ? json(nullptr) : json(it->second));
}

// Changes the entry without telling the page; callers follow it with emit_download_progress. An
// empty percentage removes the entry, which is how a finished download differs from one at 0.
void PackageStoreState::set_download_progress(const std::string& ns, std::optional<std::uint64_t> percent) {
  std::lock_guard lock(progress_mutex_);
  if (percent) {
    download_progress_[ns] = *percent;
  } else {
    download_progress_.erase(ns);
  }
}

std::optional<std::uint64_t> PackageStoreState::download_progress(const std::string& ns) const {
  std::lock_guard lock(progress_mutex_);
  const auto it = download_progress_.find(ns);
  if (it == download_progress_.end()) return std::nullopt;
  // Copied out while the lock is held, since the entry may be erased as soon as it is released.
  return it->second;
}

std::string program_version() {
  return hub::handles::app_handle().context().version;
}

// Asks the service about the given namespaces and announces only records that are new or of a
// higher version, so repeated checks with unchanged versions send no events. A failed query is
// logged and leaves the held records as they were.
rt::Task<void> fetch_store_manifests(std::vector<std::string> namespaces,
                                     std::shared_ptr<PackageStoreState> store) {
  api::PackageQuery query;
  query["inc"] = std::move(namespaces);
  query["version"] = {program_version()};
  auto answer = co_await api::api_list_packages(std::move(query), store->tokens());
  if (!answer) {
    diag::err(answer.error());
    co_return;
  }
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_array()) co_return;
  for (auto& element : *data) {
    if (!element.is_object()) continue;
    const auto ns = element.find("namespace");
    // A record without a readable version is passed over here, as it could not be compared on the
    // next check. The search below does keep such records.
    if (ns == element.end() || !ns->is_string() || !unsigned_version(element)) continue;
    const std::string name = ns->get<std::string>();
    if (store->keep_store_manifest(name, element, true)) store->emit_store_manifest(name);
  }
}

rt::Task<void> on_search_integration_post(std::shared_ptr<PackageStoreState> store, std::string text) {
  api::PackageQuery query;
  query["version"] = {program_version()};
  // An empty text asks for the list without a filter. With a text, packages flagged as
  // dependencies are excluded from the matches.
  if (!text.empty()) {
    query["find"] = {text};
    query["excFlags"] = {std::string(records::integration::dependency_flag)};
  }
  auto answer = co_await api::api_list_packages(std::move(query), store->tokens());
  if (!answer) {
    // The previous search answer stays in place and no event is sent.
    diag::err(answer.error());
    co_return;
  }
  if (const auto data = answer->find("data"); data != answer->end() && data->is_array()) {
    // The records are kept for later manifest requests without an event for each; the page gets
    // them together in the list sent at the end.
    for (const auto& element : *data) {
      if (!element.is_object()) continue;
      const auto ns = element.find("namespace");
      if (ns != element.end() && ns->is_string())
        store->keep_store_manifest(ns->get<std::string>(), element, false);
    }
  }
  // Must come after the loop, because `data` points into the answer that is moved away here.
  store->set_search_results(std::move(*answer));
  store->emit_searched_manifest_list();
}

rt::Task<void> on_searched_manifest_list_req(std::shared_ptr<PackageStoreState> store) {
  store->emit_searched_manifest_list();
  co_return;
}

rt::Task<void> on_store_manifest_req(std::shared_ptr<PackageStoreState> store, std::string ns) {
  store->emit_store_manifest(ns);
  co_return;
}

rt::Task<void> on_installed_post(std::shared_ptr<PackageStoreState> store, std::string ns) {
  std::vector<std::string> namespaces;
  namespaces.push_back(std::move(ns));
  co_await fetch_store_manifests(std::move(namespaces), std::move(store));
}

rt::Task<void> on_fetch_updates_req(std::shared_ptr<PackageStoreState> store,
                                    std::shared_ptr<IntegrationRegistry> registry) {
  co_await fetch_store_manifests(registry->list_installed_namespaces(), std::move(store));
}

// Parameters are taken by value, here as in the other listeners: a coroutine may resume after its
// caller has returned, when a reference would dangle.
rt::Task<void> on_download_progress_req(std::shared_ptr<PackageStoreState> store, std::string ns) {
  store->emit_download_progress(ns);
  co_return;
}

rt::Task<void> on_integrations_download_post(std::shared_ptr<PackageStoreState> store,
                                             std::shared_ptr<IntegrationRegistry> registry, std::string ns) {
  // By the time this returns, the run's busy marks have been given back, which the deploys below
  // depend on.
  auto installed = co_await install_package(std::move(ns), store, registry);
  if (!installed) {
    registry::notify(installed.error(), "error");
    co_return;
  }
  // Zero means that nothing in the closure was missing or outdated, not only the package asked
  // for.
  if (installed->installed == 0) {
    registry::notify(kAlreadyInstalled, "info");
  } else {
    registry::notify("Integração instalada com sucesso", "success");
  }
  // Sent before the deploys so that the page lists the new packages without waiting for them.
  registry::emit_installed_integrations(*registry);
  // In turn, dependencies first: each deploy marks its whole linked set, so two at once refuse each other.
  for (auto& ns : installed->deploys_wanted) co_await lifecycle::deploy_as_requested(registry, std::move(ns));
}

// Each handler captures the shared pointers by value, so the store and registry live as long as
// the listeners do. Events that carry a namespace or search text are parsed as a JSON string, the
// others as a unit.
void register_integration_listeners(platform::framework::App& app, std::shared_ptr<PackageStoreState> store,
                                    std::shared_ptr<IntegrationRegistry> registry) {
  namespace listeners = hub::listeners;
  namespace payload = records::payload;
  listeners::listen_task(app, window_events::integrations::kDownloadProgressReq, payload::parse_json_string,
                         [store](std::string ns) { return on_download_progress_req(store, std::move(ns)); });
  listeners::listen_task(app, window_events::integrations::kDownloadPost, payload::parse_json_string,
                         [store, registry](std::string ns) {
                           return on_integrations_download_post(store, registry, std::move(ns));
                         });
  listeners::listen_task(
      app, window_events::integrations::kSearchPost, payload::parse_json_string,
      [store](std::string text) { return on_search_integration_post(store, std::move(text)); });
  listeners::listen_task(app, window_events::integrations::kStoreManifestReq, payload::parse_json_string,
                         [store](std::string ns) { return on_store_manifest_req(store, std::move(ns)); });
  listeners::listen_task(app, window_events::integrations::kInstalledPost, payload::parse_json_string,
                         [store](std::string ns) { return on_installed_post(store, std::move(ns)); });
  listeners::listen_task_unit(app, window_events::integrations::kFetchUpdatesReq, payload::parse_json_unit,
                              [store, registry] { return on_fetch_updates_req(store, registry); });
  listeners::listen_task_unit(app, window_events::integrations::kSearchedListReq, payload::parse_json_unit,
                              [store] { return on_searched_manifest_list_req(store); });
}

}  // namespace vortiq::integration::packages
