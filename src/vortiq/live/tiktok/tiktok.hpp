// The live-platform client: the "service-browser" window that shows the streamer's live page with the
// live-site scripts injected, its connection state "tiktok::connected", and the live-connect report.
//
// The scripts (installation files under <resources>/resources/providers/webview) run inside the live page
// and report back with "tiktok::internal::live-status" (a ConnectionState) and "tiktok::event" (a list of
// {sub_type, payload}); the latter goes to the executor, not through here.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/misc/watched/watched.hpp"
#include "vortiq/records/connection_state/connection_state.hpp"
#include "vortiq/rt/task.hpp"
#include "vortiq/rt/watch.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::live::tiktok {

using records::connection_state::ConnectionState;

inline constexpr std::string_view kWindowLabel = "service-browser";
inline constexpr std::string_view kWindowTitle = "Janela Da Live Conectada";
inline constexpr std::string_view kBrowserArguments =
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows";
// Injected in this order, joined by "\n", as the window's one initialization script.
inline constexpr std::array<std::string_view, 6> kScriptFiles = {
    "zlib_and_gzip.min.js",    "wsHook.js",          "compiledpb.js",
    "webcastDataConverter.js", "webcastProtobuf.js", "eventproc.js"};
// How long a disconnect waits for the window's close to be reported before it gives up.
inline constexpr std::chrono::seconds kCloseWait{10};

// Shown when the live window cannot be opened; the desktop layer's reason goes to standard error. Browser
// mode, where the program runs without a display, has no such window at all.
inline constexpr std::string_view kWindowFailedText =
    "Não foi possível abrir a janela da live. No modo navegador não há janela da live: abra o programa numa "
    "área de "
    "trabalho com tela.";

// TIKTOK_CLIENT: made by tiktok_init, lives as long as the process.
struct TiktokClient {
  misc::watched::Watched<ConnectionState> connected;
  // Every close request of the live window sends false; waiters subscribe first, then wait for a change.
  rt::Watch<bool> window_closed{false};
  // One opener of the live window at a time: of two quick connects the second finds the first one's
  // window and reuses it.
  std::mutex opening;
  std::weak_ptr<platform::framework::Window> attached;  // the window with the close handler; under `opening`

  explicit TiktokClient(platform::framework::App& app);
};
// The record; stops the program when tiktok_init has not run.
TiktokClient& tiktok_client();

// Start-up: makes TIKTOK_CLIENT, starts the gift catalogue, registers "tiktok::internal::live-status",
// "tiktok::connect" and "tiktok::disconnect".
void tiktok_init();

rt::Task<void> tiktok_connect(std::string typed_id);
rt::Task<void> tiktok_disconnect();

// The user name in a typed id: Unicode white space trimmed at both ends, every "@" removed.
std::string live_user_from_typed_id(std::string_view typed_id);
// origin + "/@" + user + "/live", the user percent-encoded (only unreserved characters stay as they are).
std::string live_page_address(std::string_view origin, std::string_view user);

// <resource folder>/resources/providers/webview.
std::filesystem::path tiktok_provider_scripts_dir();
// Each file of `names` in `dir`, whole, in order; the first that is missing or not UTF-8 fails the read
// with a text naming it.
expected<std::vector<std::string>, std::string> read_service_browser_scripts(
    const std::filesystem::path& dir, const std::vector<std::string>& names);

// Blocking (the desktop layer creates windows on its own loop): creates the live window at the user's
// page, or sends the existing one there; attaches the close handler once per window. The error is the
// desktop layer's reason when no window could be made. Needs TIKTOK_CLIENT, whose opener lock it holds.
expected<void, std::string> open_service_browser(const std::string& user,
                                                 const std::filesystem::path& data_folder,
                                                 const std::string& script, rt::Watch<bool> window_closed);

// POSTs {"unique_id": typed_id} to the maker's live-connect endpoint when the user is signed in; the
// outcome is not looked at.
rt::Task<void> report_live_connect(std::string typed_id);

}  // namespace vortiq::live::tiktok
