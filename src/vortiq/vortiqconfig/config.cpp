#include "vortiq/vortiqconfig/config.hpp"

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/vortiqconfig/config_store.hpp"

#include <cstdio>

namespace vortiq::vortiqconfig {

namespace payload = records::payload;
using nlohmann::json;

namespace {

std::filesystem::path config_path() { return hub::handles::app_handle().app_data_dir() / kConfigFileName; }

}  // namespace

void config_init() {
  auto& store = config_store();
  store.replace_blocking(load_config_file(config_path()));
  misc::debouncer::debouncer_register("config-save", kSaveDelay, config_save);

  namespace listeners = hub::listeners;
  listeners::listen_task("config::value::req", payload::parse_json_string, config_get_and_emit);
  listeners::listen_task_pair("config::value::post", payload::parse_json_string_value_pair, config_set);
  listeners::listen_task("s::config::value::get", payload::parse_json_string, config_get_and_emit);
  listeners::listen_task_pair("s::config::value::post", payload::parse_json_string_value_pair, config_set);
}

rt::Task<expected<json, std::string>> config_get(std::string key) { return config_store().get(std::move(key)); }

rt::Task<void> config_get_and_emit(std::string key) {
  auto value = co_await config_get(key);
  const json payload = value ? std::move(*value) : json(nullptr);
  // Replies go to the windows. A key that makes no valid event name fails both emits, silently.
  auto& app = hub::handles::app_handle();
  (void)app.emit("config::value::" + key, payload);
  (void)app.emit("c::config::value::" + key + "::post", payload);
}

rt::Task<void> config_set(std::string key, json value) {
  co_await config_store().set(key, std::move(value));
  misc::debouncer::debounce("config-save");
  co_await config_get_and_emit(std::move(key));
}

void config_save() {
  const auto path = config_path();
  if (auto saved = config_store().save_blocking(path); !saved) {
    std::fprintf(stderr, "could not save %s: %s\n", path.filename().c_str(), saved.error().c_str());
  }
}

}  // namespace vortiq::vortiqconfig
