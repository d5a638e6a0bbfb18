/*
 * Loads the gift list once at start-up, keeps it in a shared catalogue and publishes it as an
 * event. The load reads the cache file, asks the live platform when that file is stale or
 * unusable, stores the list, fetches missing icons, stores the list again with icon paths, and
 * only then clears the loading flag and publishes. Requests for the list and lookups by id read
 * the same catalogue from other tasks or threads under shared locks. tiktok_gifts_listen must run
 * first, since it creates the catalogue that the load uses without a check.
 */
#include "vortiq/live/gifts/gifts.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/json/access.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/platform/http/form.hpp"
#include "vortiq/platform/http/http.hpp"
#include "vortiq/remote/remote.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/vortiqconfig/config.hpp"

#include <boost/url/parse.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <shared_mutex>

namespace vortiq::live::gifts {

namespace http = platform::http;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The catalogue's two states. Neither lock is ever held across a request or a file operation, nor are
// both held at once.
struct Catalogue {
  // Guards gifts; the load writes them twice, first without and then with the icon paths found.
  std::shared_mutex gifts_mutex;
  std::vector<Gift> gifts;
  std::shared_mutex loading_mutex;
  // Starts true so that requests arriving before the load ends send nothing; the load clears it
  // last, after the final list is stored.
  bool loading = true;
};

// Made once by tiktok_gifts_listen and never destroyed (lookups may come from any thread until exit).
std::atomic<Catalogue*> the_catalogue{nullptr};

using ::vortiq::json::member;

// Follows the keys down from root and gives null at the first one missing. The result points into
// root, so root must outlive it.
const json* path_of(const json& root, std::initializer_list<std::string_view> keys) {
  const json* at = &root;
  for (auto key : keys) {
    at = member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// The start-up fetch can end after its application has: what it learnt then goes nowhere.
void emit(std::string_view name, const json& payload) {
  if (hub::handles::has_app_handle()) hub::handles::publish(name, payload);
}

// Turns the list into text before looking for the application handle, so a list that cannot be
// serialised is reported even when nobody would receive it.
void publish(const std::vector<Gift>& gifts) {
  auto text = records::gift::gift_to_json_text(gifts, vortiq::json::Style::compact);
  if (!text) {
    diag::errf("the gift list cannot be sent: %s", text.error().message().c_str());
    return;
  }
  if (hub::handles::has_app_handle()) {
    hub::handles::publish_json_text("tiktok::available-gifts", std::move(*text));
  }
}

// An answer through the depth-limited reader; what does not read counts as no JSON (null).
json parse_answer(std::string_view text) {
  auto value = vortiq::json::parse_value(text);
  return value ? std::move(*value) : json();
}

// Base and path are joined as they stand, so the path brings its own leading slash and the base
// should not end in one.
std::string with_query(const std::string& base, std::string_view path, const http::FormFields& fields) {
  return base + std::string(path) + "?" + http::form_encode_fields(fields);
}

// The room id of the configured user, if the live site gives one.
rt::Task<std::optional<std::string>> room_lookup(const http::Client& client, const Endpoints& endpoints,
                                                 const std::string& unique_id) {
  http::FormFields fields{{"aid", "1988"}, {"sourceType", "54"}};
  // Without a configured user the request goes out with no uniqueId field at all, rather than an
  // empty one.
  if (!unique_id.empty()) fields.emplace_back("uniqueId", unique_id);
  http::Request request{.url = with_query(endpoints.live_site, "/api-live/user/room", fields),
                        .timeout = kRequestTimeout,
                        .body_limit = kRoomAnswerLimit};
  auto answer = co_await client.send(std::move(request));
  if (!answer) {
    // The room is optional: only an answer refused for its size is worth a line.
    if (answer.error().kind == http::ErrorKind::TooLarge) diag::errf("%s", answer.error().text().c_str());
    co_return std::nullopt;
  }
  const json body = parse_answer(answer->body);
  const json* room = path_of(body, {"data", "user", "roomId"});
  // The HTTP status is not looked at; what counts is a string at data.user.roomId. Anything else
  // means the gift list is asked for without a room.
  if (room == nullptr || !room->is_string()) co_return std::nullopt;
  co_return room->get<std::string>();
}

// Collects gifts from data.gifts and then from each data.pages[].gifts into one map keyed by
// numeric id. A gift listed in both places appears once, with the page's version, and the result
// is in numeric order: 9 comes before 10. A failed request gives an empty list.
rt::Task<std::vector<Gift>> gift_list_request(const http::Client& client, const Endpoints& endpoints,
                                              const std::optional<std::string>& room_id) {
  http::FormFields fields{{"aid", "1988"}, {"webcast_language", "pt-BR"}};
  if (room_id) fields.emplace_back("room_id", *room_id);
  http::Request request{.url = with_query(endpoints.webcast_api, "/webcast/gift/list", fields),
                        .timeout = kRequestTimeout,
                        .body_limit = kGiftListLimit};
  auto answer = co_await client.send(std::move(request));
  std::map<std::uint64_t, Gift> found;
  if (!answer) {
    diag::outf("error on fetch gifts %s", answer.error().text().c_str());
  } else {
    const json body = parse_answer(answer->body);
    if (const json* data = member(body, "data")) {
      if (const json* list = member(*data, "gifts"); list != nullptr && list->is_array())
        gift_list_visitor(found, *list);
      if (const json* pages = member(*data, "pages"); pages != nullptr && pages->is_array()) {
        for (const auto& page : *pages) {
          if (const json* list = member(page, "gifts"); list != nullptr && list->is_array())
            gift_list_visitor(found, *list);
        }
      }
    }
  }
  std::vector<Gift> gifts;
  gifts.reserve(found.size());
  for (auto& [id, gift] : found) gifts.push_back(std::move(gift));
  co_return gifts;
}

// A failed read, a missing setting and a value that is not a string all come back as an empty id,
// which callers treat as "no user".
rt::Task<std::string> configured_unique_id() {
  std::string key = "user_uniqueid";
  auto value = co_await vortiqconfig::config_get(std::move(key));
  if (!value || !value->is_string()) co_return std::string();
  co_return value->get<std::string>();
}

// Makes sure every gift's icon is a file in `folder`; downloads run one after another, with no lock held.
rt::Task<void> resolve_icons(std::vector<Gift>& gifts, const fs::path& folder) {
  // The closures handed to rt::blocking own copies of what they use, so they do not depend on
  // references held by this coroutine.
  auto make_folder = [folder] {
    std::error_code error;
    fs::create_directories(folder, error);
    return !error;
  };
  // Without the folder no icon can be kept, so the gifts stay as they came.
  if (!co_await rt::blocking(make_folder)) co_return;
  std::optional<http::Client> icons;  // made when the first missing icon is met
  for (auto& gift : gifts) {
    auto name = icon_file_name(gift.icon_url.text());
    // An address that gives no usable file name leaves the gift's icon path untouched.
    if (!name) continue;
    const fs::path path = folder / *name;
    auto present = [path] {
      std::error_code error;
      // Only the presence of the name counts, not its content: symlink_status does not follow
      // links, so even a dangling link is taken as present. A status that cannot be read counts as
      // absent and leads to a download.
      return fs::exists(fs::symlink_status(path, error));
    };
    if (co_await rt::blocking(present)) {
      gift.icon_path = path;
      continue;
    }
    // Cleared before the download, so that every failure below leaves the gift without a path
    // instead of with one to a missing file.
    gift.icon_path.reset();
    if (!icons) icons.emplace();
    http::Request request{.url = gift.icon_url.text(), .timeout = kRequestTimeout, .body_limit = kIconLimit};
    auto answer = co_await icons->send(std::move(request));
    if (!answer) continue;
    if (answer->status < 200 || answer->status > 299) {
      // The body may be any bytes, and dump would throw on invalid UTF-8 by default; the replace
      // handler keeps the log line from ending the load.
      diag::outf("error on download gift %d %s Ok(%s)", answer->status,
                 std::string(http::reason_phrase(answer->status)).c_str(),
                 json(answer->body).dump(-1, ' ', false, json::error_handler_t::replace).c_str());
      continue;
    }
    auto save = [path, body = std::move(answer->body)] {
      return misc::atomic_file::write_file_atomic(path, body);
    };
    auto saved = co_await rt::blocking(save);
    // Sent for a failed save too, with false as the second element; a refused or failed download
    // never gets this far.
    emit("tiktok::download-icon", json::array({*name, saved.has_value()}));
    if (saved) {
      gift.icon_path = path;
    } else {
      diag::outf("error ao tentar salvar o arquivo do %s", saved.error().c_str());
    }
  }
}

}  // namespace

Endpoints catalogue_endpoints() {
  return {remote::live_site_origin(), remote::webcast_api_base()};
}

void tiktok_gifts_listen() {
  // The catalogue has to exist before the load is spawned, because the load dereferences the
  // pointer. A repeated call keeps the existing one, so references already taken stay valid.
  if (the_catalogue.load() == nullptr) the_catalogue.store(new Catalogue);
  auto& app = hub::handles::app_handle();
  rt::spawn(fetch_gift_catalogue(app.app_data_dir(), catalogue_endpoints()));
  hub::listeners::listen_spawn(app, "tiktok::available-gifts::req", [] { return emit_available_gifts(); });
}

rt::Task<void> fetch_gift_catalogue(fs::path data_dir, Endpoints endpoints) {
  Catalogue& catalogue = *the_catalogue.load();
  const fs::path cache_folder = data_dir / "cache" / "tiktok";
  const fs::path cache_file = cache_folder / "gifts.json";

  auto read = [cache_file] { return gift_cache_read_blocking(cache_file); };
  CacheRead cached = co_await rt::blocking(read);
  // Moving the vector out leaves the optional engaged, so cached.gifts still tells further down
  // whether a cached list was read.
  std::vector<Gift> gifts = cached.gifts ? std::move(*cached.gifts) : std::vector<Gift>{};

  if (cached.fetch_needed) {
    const http::Client client;
    const std::string unique_id = co_await configured_unique_id();
    bool fetch = true;
    if (unique_id.empty()) {
      emit("tiktok::user-id", nullptr);
      // With no user configured, a stale cached list is kept and the platform is not asked; with
      // no cached list the fetch goes ahead without a user.
      fetch = !cached.gifts;  // a stale list is better than a list for nobody
    }
    if (fetch) {
      const auto room_id = co_await room_lookup(client, endpoints, unique_id);
      gifts = co_await gift_list_request(client, endpoints, room_id);
      // Captures a copy because the list is still needed below. It is written before the icons are
      // resolved, so the paths found below are worked out anew on each run.
      auto write = [cache_folder, cache_file, gifts] {
        gift_cache_write_blocking(cache_folder, gifts, cache_file);
      };
      co_await rt::blocking(write);
    }
  }

  {
    // Stored already here so that gift_by_id can answer while the icons are still downloading,
    // which may take long.
    std::unique_lock lock(catalogue.gifts_mutex);
    catalogue.gifts = gifts;
  }
  const fs::path icon_folder = cache_folder / "gifts";
  // Works on the local list by reference, outside any lock; readers see the icon paths only once
  // the list is stored again below.
  auto icons = resolve_icons(gifts, icon_folder);
  co_await std::move(icons);
  {
    std::unique_lock lock(catalogue.gifts_mutex);
    catalogue.gifts = gifts;
  }
  {
    // Must follow the second store: a request that sees loading as false then finds the list with
    // its icon paths.
    std::unique_lock lock(catalogue.loading_mutex);
    catalogue.loading = false;
  }
  publish(gifts);
}

rt::Task<void> emit_available_gifts() {
  Catalogue* catalogue = the_catalogue.load();
  if (catalogue == nullptr) co_return;
  {
    std::shared_lock lock(catalogue->loading_mutex);
    // Dropping the request loses nothing, since the load publishes the list itself when it ends.
    if (catalogue->loading) co_return;
  }
  std::vector<Gift> gifts;
  {
    std::shared_lock lock(catalogue->gifts_mutex);
    // Copied so that serialising and publishing run without the lock.
    gifts = catalogue->gifts;
  }
  publish(gifts);
}

// Returns a copy, which stays valid when the load replaces the list. Ids compare as text: "5655"
// finds gift 5655, "05655" does not.
std::optional<Gift> gift_by_id(std::string_view id) {
  Catalogue* catalogue = the_catalogue.load();
  if (catalogue == nullptr) return std::nullopt;
  std::shared_lock lock(catalogue->gifts_mutex);
  for (const auto& gift : catalogue->gifts) {
    if (gift.id == id) return gift;
  }
  return std::nullopt;
}

// An element that lacks a field or has one of the wrong type is skipped, and the rest of the array
// is still read. Only the first address in icon.url_list is used, so a bad first entry drops the
// gift even if later ones are good.
void gift_list_visitor(std::map<std::uint64_t, Gift>& gifts, const json& array) {
  if (!array.is_array()) return;
  for (const auto& element : array) {
    const json* id = member(element, "id");
    const json* name = member(element, "name");
    const json* diamonds = member(element, "diamond_count");
    const json* urls = path_of(element, {"icon", "url_list"});
    if (id == nullptr || name == nullptr || diamonds == nullptr || urls == nullptr) continue;
    auto id_value = ::vortiq::json::unsigned_of(*id);
    auto diamond_value = ::vortiq::json::unsigned_of(*diamonds);
    if (!id_value || !diamond_value || !name->is_string()) continue;
    if (!urls->is_array() || urls->empty() || !urls->front().is_string()) continue;
    auto url = records::gift::IconUrl::parse(urls->front().get<std::string>());
    if (!url) continue;
    Gift gift;
    // The text id is rebuilt from the number, so it is plain decimal and agrees with the map key.
    gift.id = std::to_string(*id_value);
    gift.name = name->get<std::string>();
    gift.diamonds = *diamond_value;
    gift.icon_url = std::move(*url);
    gifts.insert_or_assign(*id_value, std::move(gift));
  }
}

CacheRead gift_cache_read_blocking(const fs::path& cache_file, fs::file_time_type now) {
  // Starts as "no list, fetch needed", which is what every early return below hands back.
  CacheRead result;
  std::ifstream in(cache_file, std::ios::binary);
  if (!in) return result;
  std::error_code error;
  const auto modified = fs::last_write_time(cache_file, error);
  // A file dated ahead of the clock would have a negative age and pass as fresh until the clock
  // caught up, so it is not used.
  if (error || modified > now) return result;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return result;
  auto gifts = vortiq::json::from_text(
      text, [](vortiq::json::Reader& r) { return records::gift::deserialize_gift_list(r); });
  if (!gifts) {
    // Kept for a look, out of the way of the fetch that follows.
    in.close();
    auto aside = misc::atomic_file::move_aside(cache_file);
    diag::errf("the gift cache %s does not read (%s)%s", cache_file.c_str(), gifts.error().text().c_str(),
               aside ? (": moved to " + aside->string()).c_str() : "");
    return result;
  }
  result.gifts = std::move(*gifts);
  // A file aged exactly 3600 seconds is still fresh, one of 3601 is not. A stale list is returned
  // all the same, because the load may keep it.
  result.fetch_needed = now - modified > kCacheFreshFor;
  return result;
}

void gift_cache_write_blocking(const fs::path& cache_folder, const std::vector<Gift>& gifts,
                               const fs::path& cache_file) {
  // Returning here leaves an earlier cache file in place instead of replacing it with an empty
  // list.
  if (gifts.empty()) {
    diag::out("foi obtido uma lista vazia da request dos widgets");
    return;
  }
  std::error_code ignored;
  fs::create_directories(cache_folder, ignored);
  auto text = records::gift::gift_to_json_text(gifts, vortiq::json::Style::pretty);
  // A failed serialisation and a failed write end in the same value, so one report below covers
  // both.
  expected<void, std::string> written =
      text ? misc::atomic_file::write_file_atomic(cache_file, *text) : unexpected(text.error().message());
  if (!written) {
    diag::outf("falha ao tentar salvar os novos gifts %s", written.error().c_str());
  }
}

// Takes what follows the last slash of the path; query and fragment are not part of it, so a path
// of /img/rose.png?x=1 gives "rose.png". The text stays percent-encoded: "a%20b.png" keeps its
// %20.
std::optional<std::string> icon_file_name(std::string_view icon_url) {
  auto url = boost::urls::parse_uri(icon_url);
  if (!url) return std::nullopt;
  const auto path = url->encoded_path();
  if (path.empty() || path.front() != '/') return std::nullopt;  // no hierarchical path to split
  const std::string_view text(path.data(), path.size());
  std::string name(text.substr(text.rfind('/') + 1));
  // The name is joined to the icon folder, so dot names, separators and colons, which could point
  // elsewhere, are refused. A path ending in a slash gives an empty name and is refused too.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

}  // namespace vortiq::live::gifts
