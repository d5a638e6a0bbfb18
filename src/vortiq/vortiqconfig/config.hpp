// The configuration's set-up and its four framework events ("config::value::req" / "s::config::value::get"
// read a key, "config::value::post" / "s::config::value::post" write one); every read or write answers
// with "config::value::<key>" and then "c::config::value::<key>::post", carrying the key's value or null.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace vortiq::vortiqconfig {

inline constexpr std::chrono::seconds kSaveDelay{3};

// Set-up step: loads the file from the data folder of APP_HANDLE, registers the saver "config-save" and
// the four listeners.
void config_init();

rt::Task<expected<nlohmann::json, std::string>> config_get(std::string key);
rt::Task<void> config_get_and_emit(std::string key);
rt::Task<void> config_set(std::string key, nlohmann::json value);
// The action of "config-save": blocks, so it runs on the blocking pool. A failure (printed on standard
// error) leaves the old file as it was; the saver keeps the change pending and writes it later.
expected<void, std::string> config_save();

}  // namespace vortiq::vortiqconfig
