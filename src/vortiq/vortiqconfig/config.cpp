#include "vortiq/vortiqconfig/config.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/vortiqconfig/config_store.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace vortiq::vortiqconfig {

namespace window_events = hub::window_events;

namespace payload = records::payload;
using nlohmann::json;

namespace {

std::filesystem::path config_path() {
  return hub::handles::app_handle().app_data_dir() / kConfigFileName;
}

// Replies go to the windows. A key that makes no valid event name fails both emits, silently.
void emit_value(const std::string& key, const json& payload) {
  hub::handles::publish(window_events::config::kValueOf.with(key), payload);
  hub::handles::publish(window_events::config::kValuePublished.with(key), payload);
}

struct StampedValue {
  json value;
  std::uint64_t arrival;
};

// Writes arrive in order on the event thread, where they are stamped, and then run as tasks that may
// overtake each other: without the stamp, fast typing could end with an older text stored and echoed.
auto stamping_parse(std::shared_ptr<std::uint64_t> arrivals) {
  return [arrivals](std::string_view text) -> std::optional<std::pair<std::string, StampedValue>> {
    auto pair = payload::parse_json_string_value_pair(text);
    if (!pair) return std::nullopt;
    return std::pair{std::move(pair->first), StampedValue{std::move(pair->second), ++*arrivals}};
  };
}

rt::Task<void> config_set_stamped(std::string key, StampedValue stamped) {
  // The save is scheduled before the answer goes out: a page that exits as soon as it sees the answer must
  // not find the registry closed before the change was signalled.
  ConfigStore::Announce announce = [](const std::string& key, const json& value) {
    misc::debouncer::debounce("config-save");
    emit_value(key, value);
  };
  // Named first: g++ 12 mishandles temporaries made inside a co_await's arguments.
  auto write = config_store().set_in_arrival_order(std::move(key), std::move(stamped.value), stamped.arrival,
                                                   std::move(announce));
  (void)co_await std::move(write);
}

}  // namespace

void config_init() {
  auto& store = config_store();
  store.replace_blocking(load_config_file(config_path()));
  misc::debouncer::debouncer_register("config-save", kSaveDelay, config_save);

  namespace listeners = hub::listeners;
  listeners::listen_task(window_events::config::kValueReq, payload::parse_json_string, config_get_and_emit);
  // One count for both names: the event thread delivers them one at a time.
  auto arrivals = std::make_shared<std::uint64_t>(0);
  listeners::listen_task_pair(window_events::config::kValuePost, stamping_parse(arrivals),
                              config_set_stamped);
  listeners::listen_task(window_events::config::kValueGet, payload::parse_json_string, config_get_and_emit);
  listeners::listen_task_pair(window_events::config::kValueSet, stamping_parse(arrivals), config_set_stamped);
}

rt::Task<expected<json, std::string>> config_get(std::string key) {
  return config_store().get(std::move(key));
}

rt::Task<void> config_get_and_emit(std::string key) {
  auto value = co_await config_get(key);
  emit_value(key, value ? std::move(*value) : json(nullptr));
}

rt::Task<void> config_set(std::string key, json value) {
  co_await config_store().set(key, std::move(value));
  misc::debouncer::debounce("config-save");
  co_await config_get_and_emit(std::move(key));
}

expected<void, std::string> config_save() {
  const auto path = config_path();
  auto saved = config_store().save_blocking(path);
  if (!saved) diag::errf("could not save %s: %s", path.filename().c_str(), saved.error().c_str());
  return saved;
}

}  // namespace vortiq::vortiqconfig
