// The names of the events between the back end and the program's windows, and of the program's own
// commands the pages invoke, one constant each, grouped by the page or module that owns them; every
// sender, listener and command handler in the back end names one through these. The front end's map of the
// same names is frontend/src/ipc/protocol.ts; a test keeps the two agreeing, so a name written here is the
// page's byte for byte.
//
// The synchronised values follow one rule (`synced`): "s::<key>::get" asks for the value (kXGet here),
// "s::<key>::post" sets it (kXSet) and "c::<key>::post" publishes it to every window (kXPublished). A name
// with a part that varies is a Family, written with that part in angle brackets as the front end writes it.
//
// Not here: the overlay pages' Socket.IO events and the in-process bus topics, which are other channels,
// and the window framework's own commands ("plugin:<group>|<command>").
#pragma once

#include <string>
#include <string_view>

namespace vortiq::hub::window_events {

// A name with one varying part, such as "actions::<id>::action".
struct Family {
  std::string_view written;

  // The name for one value of the varying part.
  std::string with(std::string_view part) const {
    const auto open = written.find('<');
    const auto close = written.find('>', open);
    std::string name(written.substr(0, open));
    name.append(part).append(written.substr(close + 1));
    return name;
  }
};

// A synchronised value's three names, from its key.
namespace synced {
inline constexpr Family kGet{"s::<key>::get"};
inline constexpr Family kSet{"s::<key>::post"};
inline constexpr Family kPublished{"c::<key>::post"};
}  // namespace synced

// Every page: a message shown as a notification, [text, {"type": kind}].
namespace pages {
inline constexpr std::string_view kNotify = "notification::notify";
}  // namespace pages

// The actions page and its records.
namespace actions {
inline constexpr std::string_view kActionPut = "actions::action::put";
inline constexpr std::string_view kActionReq = "actions::action::req";
inline constexpr std::string_view kActionDuplicatePost = "actions::action::duplicate::post";
inline constexpr std::string_view kActionDelete = "actions::action::delete";
inline constexpr std::string_view kCreatePost = "actions::create::post";
inline constexpr std::string_view kReorderPost = "actions::reorder::post";
inline constexpr std::string_view kSimulate = "actions::simulate";
inline constexpr std::string_view kWindowPost = "actions::window::post";
inline constexpr std::string_view kActionListGet = "s::actions::action-list::get";
inline constexpr std::string_view kActionListPublished = "c::actions::action-list::post";
inline constexpr Family kRecord{"actions::<id>::action"};
}  // namespace actions

// The executor: one instruction run from a page, the running flag, stop everything.
namespace executor {
inline constexpr std::string_view kExecute = "executor::execute";
inline constexpr std::string_view kCancelAllPost = "executor::cancel-all::post";
inline constexpr std::string_view kExecutingGet = "s::executor::executing::get";
inline constexpr std::string_view kExecutingPublished = "c::executor::executing::post";
}  // namespace executor

// The integrations' scripts run as steps: their socket's state, their log and a script's stop.
namespace command_executor {
inline constexpr std::string_view kSocketStatusGet = "s::command-executor::socket-status::get";
inline constexpr std::string_view kSocketStatusPublished = "c::command-executor::socket-status::post";
inline constexpr std::string_view kLogAllGet = "s::integration::log::all::get";
inline constexpr std::string_view kLogAllPublished = "c::integration::log::all::post";
inline constexpr std::string_view kLogLinePublished = "c::integration::log::line::post";
inline constexpr std::string_view kQuitPost = "integration::quit::post";
}  // namespace command_executor

// The account: sign-in and the signed-in user's information.
namespace auth {
inline constexpr std::string_view kLoginPost = "authservice::login::post";
inline constexpr std::string_view kUserInfoGet = "s::authservice::userinfo::get";
inline constexpr std::string_view kUserInfoPublished = "c::authservice::userinfo::post";
}  // namespace auth

// The profiles page: the list, the current profile, and each profile's name and description.
namespace profiles {
inline constexpr std::string_view kProfileListGet = "s::profiles::profile-list::get";
inline constexpr std::string_view kProfileListPublished = "c::profiles::profile-list::post";
inline constexpr std::string_view kCurrentGet = "s::profiles::current::get";
inline constexpr std::string_view kCurrentSet = "s::profiles::current::post";
inline constexpr std::string_view kCurrentPublished = "c::profiles::current::post";
inline constexpr std::string_view kCreateReq = "profiles::create::req";
inline constexpr std::string_view kDuplicatePost = "profiles::duplicate::post";
inline constexpr std::string_view kDeletePost = "profiles::delete::post";
inline constexpr std::string_view kReorderPost = "profiles::reorder::post";
inline constexpr std::string_view kMergePost = "profiles::merge::post";
inline constexpr std::string_view kImportPost = "profiles::import::post";
inline constexpr std::string_view kImportGuiPost = "profiles::import-gui::post";
inline constexpr std::string_view kExportReq = "profiles::profile::export::req";
inline constexpr std::string_view kFolderOpen = "folder::open";
inline constexpr std::string_view kNamePost = "profile::name::post";
inline constexpr std::string_view kNameReq = "profile::name::req";
inline constexpr std::string_view kDescriptionPost = "profile::description::post";
inline constexpr std::string_view kDescriptionReq = "profile::description::req";
inline constexpr Family kNameOf{"profile::<id>::name"};
inline constexpr Family kDescriptionOf{"profile::<id>::description"};
}  // namespace profiles

// The integrations page: the installed ones, the package store, each integration's set-up and state.
namespace integrations {
inline constexpr std::string_view kInstalledGet = "s::integrations::installed-integrations::get";
inline constexpr std::string_view kInstalledPublished = "c::integrations::installed-integrations::post";
inline constexpr std::string_view kInstalledPost = "integrations::installed::post";
inline constexpr std::string_view kReloadReq = "integrations::reload::req";
inline constexpr std::string_view kImportReq = "integrations::import-integration::req";
inline constexpr std::string_view kProfileListReq = "integrations::profile-list::req";
inline constexpr std::string_view kProfileList = "integrations::profile-list";
inline constexpr std::string_view kDownloadPost = "integrations::download::post";
inline constexpr std::string_view kSearchPost = "integrations::api::search-integration::post";
inline constexpr std::string_view kSearchedListReq = "integrations::api::searched-manifest-list::req";
inline constexpr std::string_view kSearchedList = "integrations::api::searched-manifest-list::post";
inline constexpr std::string_view kStoreManifestReq = "integrations::api::manifest::req";
inline constexpr std::string_view kFetchUpdatesReq = "integrations::api::fetch-updates::req";
inline constexpr std::string_view kDownloadProgressReq = "integration::download-progress::req";
inline constexpr std::string_view kManifestReq = "integration::manifest::req";
inline constexpr std::string_view kDeployConfigReq = "integration::deploy-config::req";
inline constexpr std::string_view kDeployReq = "integration::deploy::req";
inline constexpr std::string_view kExecuteReq = "integration::execute::req";
inline constexpr std::string_view kUpdatePost = "integration::update::post";
inline constexpr std::string_view kUninstallReq = "integration::uninstall::req";
inline constexpr std::string_view kUserConfigReq = "integration::user-config::req";
inline constexpr std::string_view kUserConfigPost = "integration::user-config::post";
inline constexpr std::string_view kBusyGet = "s::integration::busy::get";
inline constexpr Family kBusyPublished{"c::integration::busy::<ns>::post"};
inline constexpr Family kBusyProgress{"integration::<ns>::busy-progress"};
inline constexpr Family kBusyMessage{"integration::<ns>::busy-message"};
inline constexpr Family kManifest{"integration::<ns>::manifest"};
inline constexpr Family kStoreManifest{"integration::<ns>::api::manifest::post"};
inline constexpr Family kDownloadProgress{"integration::<ns>::download-progress::post"};
inline constexpr Family kDeployConfig{"integration::<ns>::deploy-config"};
inline constexpr Family kUserConfig{"integration::<ns>::user-config"};
}  // namespace integrations

// The global input: the pressed-keys payload of a hotkey, and the raw key, button, pointer and wheel events.
namespace input {
inline constexpr std::string_view kKeySequencePost = "input::key-sequence::post";
inline constexpr std::string_view kKeyPress = "input-key-press";
inline constexpr std::string_view kKeyRelease = "input-key-release";
inline constexpr std::string_view kButtonRelease = "input-button-release";
inline constexpr std::string_view kMouseMove = "input-mouse-move";
inline constexpr std::string_view kWheel = "input-wheel";
}  // namespace input

// The settings page: the version check and the self-update.
namespace settings {
inline constexpr std::string_view kLatestReq = "settings::latest::req";
inline constexpr std::string_view kApiLatestReq = "settings::api::latest::req";
inline constexpr std::string_view kLatestPost = "settings::latest::post";
inline constexpr std::string_view kUpdatePost = "settings::update::post";
inline constexpr std::string_view kUpdateStatePost = "settings::update-state::post";
}  // namespace settings

// The configuration: a key's value read or written; every answer names the key.
namespace config {
inline constexpr std::string_view kValueReq = "config::value::req";
inline constexpr std::string_view kValuePost = "config::value::post";
inline constexpr std::string_view kValueGet = "s::config::value::get";
inline constexpr std::string_view kValueSet = "s::config::value::post";
inline constexpr Family kValueOf{"config::value::<key>"};
inline constexpr Family kValuePublished{"c::config::value::<key>::post"};
}  // namespace config

// The live site: connecting, the live-site window's reports, the gift catalogue. kConnected is the key of
// a synchronised value.
namespace tiktok {
inline constexpr std::string_view kConnect = "tiktok::connect";
inline constexpr std::string_view kDisconnect = "tiktok::disconnect";
inline constexpr std::string_view kConnected = "tiktok::connected";
inline constexpr std::string_view kEvent = "tiktok::event";
inline constexpr std::string_view kLiveStatus = "tiktok::internal::live-status";
inline constexpr std::string_view kAvailableGiftsReq = "tiktok::available-gifts::req";
inline constexpr std::string_view kAvailableGifts = "tiktok::available-gifts";
inline constexpr std::string_view kDownloadIcon = "tiktok::download-icon";
inline constexpr std::string_view kUserId = "tiktok::user-id";
}  // namespace tiktok

// The donations service. kConnected is the key of a synchronised value.
namespace livepix {
inline constexpr std::string_view kConnectPost = "livepix::connect::post";
inline constexpr std::string_view kDisconnectPost = "livepix::disconnect::post";
inline constexpr std::string_view kConnected = "livepix::connected";
}  // namespace livepix

// The events page: the triggers, their goal data, and the note that something fired.
namespace triggers {
inline constexpr std::string_view kTriggerListReq = "triggers::trigger-list::req";
inline constexpr std::string_view kTriggerList = "triggers::trigger-list::post";
inline constexpr std::string_view kTriggerGet = "s::triggers::trigger::get";
inline constexpr std::string_view kTriggerPost = "triggers::trigger::post";
inline constexpr std::string_view kTriggerDelete = "triggers::trigger::delete";
inline constexpr std::string_view kDataReq = "triggers::trigger::data::req";
inline constexpr std::string_view kCreatePost = "triggers::create::post";
inline constexpr std::string_view kReorderPost = "triggers::reorder::post";
inline constexpr std::string_view kClearPost = "triggers::clear-triggers::post";
inline constexpr std::string_view kEventTriggered = "event_triggered";
inline constexpr Family kTriggerPublished{"c::triggers::trigger::<id>::post"};
inline constexpr Family kDataOf{"trigger::<id>::data::post"};
}  // namespace triggers

// The widgets page: the widgets' records and lists, and the current screen.
namespace widgets {
inline constexpr std::string_view kWidgetListGet = "s::widgets::widget-list::get";
inline constexpr std::string_view kWidgetListPublished = "c::widgets::widget-list::post";
inline constexpr std::string_view kWidgetListAllGet = "s::widgets::widget-list-all::get";
inline constexpr std::string_view kWidgetListAllPublished = "c::widgets::widget-list-all::post";
inline constexpr std::string_view kWidgetGet = "s::widgets::widget::get";
inline constexpr std::string_view kWidgetPost = "widgets::widget::post";
inline constexpr std::string_view kWidgetPut = "widgets::widget::put";
inline constexpr std::string_view kWidgetDelete = "widgets::widget::delete";
inline constexpr std::string_view kWidgetDuplicatePost = "widgets::widget::duplicate::post";
inline constexpr std::string_view kOrderPost = "widgets::order::post";
inline constexpr std::string_view kCreated = "widget::created";
inline constexpr std::string_view kScreenGet = "s::widgets::screen::get";
inline constexpr std::string_view kScreenSet = "s::widgets::screen::post";
inline constexpr std::string_view kScreenPublished = "c::widgets::screen::post";
inline constexpr Family kWidgetPublished{"c::widgets::widget::<id>::post"};
}  // namespace widgets

// The widget editor's canvas: the screen's size and scale, the selected widget, the overlay pages online.
namespace screen {
inline constexpr std::string_view kScreenSizeGet = "s::screen::screen-size::get";
inline constexpr std::string_view kScreenSizePublished = "c::screen::screen-size::post";
inline constexpr std::string_view kScreenScaleGet = "s::screen::screen-scale::get";
inline constexpr std::string_view kScreenScaleSet = "s::screen::screen-scale::post";
inline constexpr std::string_view kScreenScalePublished = "c::screen::screen-scale::post";
inline constexpr std::string_view kSelectedWidgetGet = "s::screen::selected-widget::get";
inline constexpr std::string_view kSelectedWidgetSet = "s::screen::selected-widget::post";
inline constexpr std::string_view kSelectedWidgetPublished = "c::screen::selected-widget::post";
inline constexpr std::string_view kOnlineListGet = "s::screen::online-list::get";
inline constexpr std::string_view kOnlineListPublished = "c::screen::online-list::post";
inline constexpr std::string_view kSocketStatusReq = "screen::socket-status::req";
inline constexpr std::string_view kSocketStatus = "screen::socket-status";
}  // namespace screen

// The program's own commands, invoked by a page and answered to it.
namespace commands {
inline constexpr std::string_view kAssetsResolveAsset = "assets_resolve_asset";
inline constexpr std::string_view kWidgetsWidgetUpdateBounds = "widgets_widget_update_bounds";
inline constexpr std::string_view kWidgetsWidgetGet = "widgets_widget_get";
inline constexpr std::string_view kSelectFile = "select_file";
inline constexpr std::string_view kGetProcessesPath = "get_processes_path";
inline constexpr std::string_view kTryParseInstruction = "try_parse_instruction";
}  // namespace commands

}  // namespace vortiq::hub::window_events
