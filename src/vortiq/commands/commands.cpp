#include "vortiq/commands/commands.hpp"

#include "vortiq/assets/assetimport.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/records/action/instruction.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/widgets/widgets.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace vortiq::commands {

namespace fw = platform::framework;
namespace js = vortiq::json;
namespace names = hub::window_events::commands;
using nlohmann::json;

namespace {

// Reads the argument `key` with `read` (a function of json::Reader&). An absent argument reads as null,
// so optional arguments may be left out; a required one that is absent is its own error.
template <class F>
auto argument(const fw::Invocation& call, std::string_view key, bool required, F&& read)
    -> expected<js::ReadValue<F>, std::string> {
  const auto error = [&](std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += call.command;
    text += "`: ";
    text += reason;
    return unexpected(std::move(text));
  };
  json value;
  if (call.args.is_object()) {
    if (auto found = call.args.find(key); found != call.args.end()) value = *found;
  }
  if (value.is_null() && required && !(call.args.is_object() && call.args.contains(key))) {
    return error("command " + call.command + " missing required key " + std::string(key));
  }
  auto read_value = js::from_value(std::move(value), read);
  if (!read_value) return error(read_value.error().text());
  return std::move(*read_value);
}

void reject(fw::Invocation& call, const json& value) {
  call.respond(false, value);
}
void resolve(fw::Invocation& call, const json& value) {
  call.respond(true, value);
}

// [label, [extension, ...]]
js::Result<fw::FileFilter> read_filter(js::Reader& r) {
  auto pair = js::read_tuple(r, "a tuple of size 2", js::Read<std::string>::read,
                             js::Read<std::vector<std::string>>::read);
  if (!pair) return js::fail(std::move(pair).error());
  auto& [label, extensions] = *pair;
  return fw::FileFilter{std::move(label), std::move(extensions)};
}

void select_file(fw::App& app, fw::Invocation& call) {
  auto title = argument(call, "title", false, js::Read<std::optional<std::string>>::read);
  if (!title) return reject(call, title.error());
  auto filters = argument(call, "filters", false, [](js::Reader& r) {
    return js::read_optional(r, [](js::Reader& list) { return js::read_list(list, read_filter); });
  });
  if (!filters) return reject(call, filters.error());

  fw::FileDialogOptions options;
  options.title = std::move(*title);
  if (*filters) options.filters = std::move(**filters);
  auto chosen = app.pick_file(options);  // blocks this (non-GUI) thread until the dialog closes
  resolve(call, chosen ? json(*chosen) : json(nullptr));
}

void get_processes_path(fw::Invocation& call) {
  auto programs = argument(call, "programs", true, js::Read<std::vector<std::string>>::read);
  if (!programs) return reject(call, programs.error());
  resolve(call, json(get_processes_path_body(*programs)));
}

void widgets_widget_get(fw::Invocation& call) {
  auto id = argument(call, "id", true, js::read_uuid);
  if (!id) return reject(call, id.error());
  resolve(call, widgets::widgets_widget_get(*id));
}

// Read by the value rules, answered in the instruction's own form.
std::optional<json> instruction_round_trip(json value) {
  auto instruction = vortiq::json::from_value(std::move(value), records::action::deserialize_instruction);
  if (!instruction) return std::nullopt;
  auto written = vortiq::json::parse_value(records::action::instruction_to_json_text(*instruction));
  if (!written) return std::nullopt;
  return std::move(*written);
}

void try_parse_instruction(fw::Invocation& call) {
  auto object = argument(call, "object", true, js::read_value);
  if (!object) return reject(call, object.error());
  auto instruction = instruction_round_trip(std::move(*object));
  if (!instruction) return reject(call, nullptr);  // the reader's error text is not passed on
  resolve(call, *instruction);
}

// The digest of the imported file; the asset itself is let go (importing counts no reference).
std::optional<std::string> import_asset(const std::string& path) {
  auto asset = assets::asset_import_file(path);
  if (!asset) return std::nullopt;
  return assets::asset_id(*asset);
}

void assets_resolve_asset(fw::Invocation& call) {
  auto path = argument(call, "path", true, js::Read<std::string>::read);
  if (!path) return reject(call, path.error());
  rt::spawn([](fw::Invocation call, std::string path) -> rt::Task<void> {
    auto hash = co_await rt::blocking([&path] { return import_asset(path); });
    if (hash) {
      resolve(call, *hash);
    } else {
      reject(call, nullptr);
    }
  }(std::move(call), std::move(*path)));
}

void widgets_widget_update_bounds(fw::Invocation& call) {
  auto id = argument(call, "id", true, js::read_uuid);
  if (!id) return reject(call, id.error());
  auto updates = argument(call, "updates", true, [](js::Reader& r) { return js::read_object(r); });
  if (!updates) return reject(call, updates.error());
  // A drag sends a stream of these: each widget's are applied and shown in the order they arrive, behind
  // what the window sent before them.
  const std::string window = call.window;
  widgets::widgets_update_bounds_in_order(
      window, *id, std::move(*updates),
      [call = std::move(call)](expected<void, std::string> updated) mutable {
        // An unknown id changes nothing and still answers null; updates the bounds cannot take are refused.
        if (updated) {
          resolve(call, nullptr);
        } else {
          reject(call, updated.error());
        }
      });
}

}  // namespace

bool invoke_on_arrival(fw::App&, fw::Invocation& call) {
  const std::string_view name = call.command;
  if (name == names::kAssetsResolveAsset) {
    assets_resolve_asset(call);
  } else if (name == names::kWidgetsWidgetUpdateBounds) {
    widgets_widget_update_bounds(call);
  } else {
    return false;
  }
  return true;
}

bool invoke_handler(fw::App& app, fw::Invocation& call) {
  if (invoke_on_arrival(app, call)) return true;
  const std::string_view name = call.command;
  if (name == names::kSelectFile) {
    select_file(app, call);
  } else if (name == names::kGetProcessesPath) {
    get_processes_path(call);
  } else if (name == names::kWidgetsWidgetGet) {
    widgets_widget_get(call);
  } else if (name == names::kTryParseInstruction) {
    try_parse_instruction(call);
  } else {
    return false;
  }
  return true;
}

}  // namespace vortiq::commands
