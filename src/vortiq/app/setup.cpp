#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/actions/executor/command/integrations.hpp"
#include "vortiq/actions/executor/executor.hpp"
#include "vortiq/actions/executor/live/live.hpp"
#include "vortiq/actions/executor/steptable/steptable.hpp"
#include "vortiq/api/api.hpp"
#include "vortiq/app/app.hpp"
#include "vortiq/app/run_scope.hpp"
#include "vortiq/app/services.hpp"
#include "vortiq/assets/assets.hpp"
#include "vortiq/auth/auth.hpp"
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/input/input.hpp"
#include "vortiq/integration/integration.hpp"
#include "vortiq/live/gifts/gifts.hpp"
#include "vortiq/live/livepix/livepix.hpp"
#include "vortiq/live/tiktok/tiktok.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/input/sent_keys.hpp"
#include "vortiq/profile/profiles.hpp"
#include "vortiq/profile/profilezip.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/servers/start/local_servers.hpp"
#include "vortiq/settings/settings.hpp"
#include "vortiq/triggers/triggers.hpp"
#include "vortiq/vortiqconfig/config.hpp"
#include "vortiq/widgets/store/host.hpp"
#include "vortiq/widgets/store/table_rows.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace vortiq::app {

namespace window_events = hub::window_events;

namespace handles = hub::handles;
namespace listeners = hub::listeners;
namespace payload = records::payload;

namespace {

// What the user is told when a saver fails, before the reason.
std::string save_failure_text(std::string_view saver) {
  if (saver == "current-profile") return "Erro ao salvar o profile: ";
  if (saver == "profiles") return "Erro ao salvar a lista de profiles: ";
  return "Erro ao salvar as configurações: ";
}

}  // namespace

// Every later step may use the two handles; assets are registered before profiles take references on them,
// unreferenced assets are deleted only after every profile is loaded, and the Socket.IO server serves only
// once everything else is set up.
void app_setup(App& app, const std::shared_ptr<RunScope>& scope, const AppOptions& options) {
  const auto done = [&options](std::string_view step) {
    if (options.on_setup_step) options.on_setup_step(step);
  };

  auto main = attach_handles(app, done);
  rt::spawn(main_window_watchdog(scope, options.watchdog_interval));
  done("watchdog");
  if (auto titled = main->set_title("Vortiq v" + app.context().version); !titled) {
    handles::fatal("cannot set the title of the main window: " + titled.error().message);
  }
  done("title");

  // Integration settings, tokens and web-hook addresses live here: the folder is the user's alone.
  if (auto made = misc::atomic_file::make_private_folder(app.app_data_dir()); !made)
    diag::err(made.error().text());
  done("data_folder");
  // Only this instance writes here now: what an interrupted write left behind is garbage.
  misc::atomic_file::remove_stale_temporary_files(app.app_data_dir());
  done("stale_temporary_files");
  misc::debouncer::debouncer_create();
  misc::debouncer::debouncer()->set_failure_sink([scope](std::string_view name, const std::string& reason) {
    scope->while_running([&] { profile::profile_notify_error(save_failure_text(name) + reason); });
  });
  done("debouncer");
  vortiqconfig::config_init();
  done("config");
  api::service_api_client_init();
  done("service_api_client");
  auth::auth_init();
  done("auth");
  rt::spawn(servers::start::webserver_task(
      {.port = options.web_port, .resource_dir = app.resource_dir(), .data_dir = app.app_data_dir()}));
  done("webserver");
  servers::start::start_socketio_server(
      {.port = options.socketio_port, .extra_allowed_origins = app.platform().page_origins()});
  done("socketio_server");
  assets::asset_manager_init();
  done("assets");
  // In place before the profiles bring their widgets: a table draws from the current actions and triggers.
  widgets::table2_set_sources({
      .actions = [] { return actions::actions::actions_current(); },
      .triggers = [] { return triggers::triggers_current(); },
      .gifts = [](std::string_view gift_id) -> std::optional<std::string> {
        auto gift = live::gifts::gift_by_id(gift_id);
        if (!gift) return std::nullopt;
        return gift->icon_url.text();
      },
  });
  profile::profiles_init();
  done("profiles");
  live::tiktok::tiktok_init();
  done("tiktok");
  live::livepix::livepix_connected_flag();
  done("livepix_connection");
  listeners::listen_task(
      window_events::livepix::kConnectPost, payload::parse_json_string,
      [](std::string address) { return live::livepix::livepix_connect(std::move(address)); });
  done("livepix_connect_listener");
  listeners::listen_task_unit(window_events::livepix::kDisconnectPost, payload::parse_json_unit,
                              live::livepix::livepix_disconnect);
  done("livepix_disconnect_listener");
  assets::asset_manager_collect_garbage();
  done("asset_garbage_collection");
  // The key steps' keys, noted for the hook: they are the program's, not the user's.
  auto sent_keys = std::make_shared<platform::input::SentKeys>();
  // The command steps and the "/integrations" namespace they send through keep one record, made here.
  auto commands = actions::executor::command::commands_state();
  actions::executor::steptable::StepTableOptions steps;
  steps.commands = commands;
  steps.sent_keys = sent_keys;
  steps.log = [](std::string_view, const std::string& line) { diag::err(line); };
  steps.widgets = widgets::widget_host_new();
  steps.warn_user = [](const std::string& text) {
    handles::publish(window_events::pages::kNotify, nlohmann::json::array({text, {{"type", "warning"}}}));
  };
  auto step_table = std::make_shared<actions::executor::steptable::StepTable>(std::move(steps));
  handles::set_before_stop([step_table] { step_table->release_held_keys(); });
  actions::executor::executor_init(step_table);
  actions::executor::command::IntegrationsLinks command_links;
  command_links.state = std::move(commands);
  command_links.registry =
      integration::integration_process_registry();  // the registry exists before the server serves
  actions::executor::command::commands_init(std::move(command_links));
  actions::executor::live::live_events_init();
  done("executor");
  input::input_hook_start(std::move(sent_keys));
  done("input_hook");
  integration::register_integrations_listeners();
  done("integrations");
  settings::settings_init();
  done("settings");
  servers::start::add_socketio_start_gate_permit();
  done("socketio_start_gate");
}

}  // namespace vortiq::app
