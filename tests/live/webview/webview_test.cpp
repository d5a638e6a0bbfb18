// The live window in a real web view: the program opens it on a loopback "live page" with the six
// live-site scripts injected; the page's own WebSocket receives push frames (protobuf, gzip'd or plain)
// and the scripts must turn them into "tiktok::internal::live-status" and "tiktok::event" as the program
// expects them.
#include "vortiq/live/tiktok/tiktok.hpp"

#include "../../platform/bridge/test_app.hpp"
#include "live/support/ws_server.hpp"
#include "platform/http/test_server.hpp"
#include "vortiq/app/services.hpp"
#include "vortiq/platform/gtk/gtk_platform.hpp"
#include "vortiq/rt/runtime.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using nlohmann::json;
namespace tk = vortiq::live::tiktok;
namespace lt = vortiq::live::testing;
namespace ht = vortiq::platform::http::testing;
namespace vt = vortiq::testing;
using Awaitable = boost::asio::awaitable<void>;

// A protobuf message written field by field.
class Proto {
 public:
  // Each writer returns the object itself, so that a nested message can be built in one
  // expression. Wire type 0 marks a plain varint.
  Proto& varint(int field, std::uint64_t value) {
    key(field, 0);
    put_varint(value);
    return *this;
  }
  // Wire type 2 covers strings, raw bytes and nested messages alike: a length, then the content.
  // The length counts bytes, not characters, so an accented letter in UTF-8 adds two.
  Proto& text(int field, std::string_view value) {
    key(field, 2);
    put_varint(value.size());
    out_.append(value);
    return *this;
  }
  // The nested bytes are copied as they stand at this call, so the nested message must be complete
  // by then.
  Proto& message(int field, const Proto& nested) { return text(field, nested.out_); }
  const std::string& bytes() const { return out_; }

 private:
  // The key packs the field number above three bits of wire type. Field 8 with wire type 2 gives
  // 66 and fits one byte; field 22 gives 178 and takes two, which is why the key goes through
  // put_varint as well.
  void key(int field, int wire) { put_varint((static_cast<std::uint64_t>(field) << 3) | wire); }
  void put_varint(std::uint64_t value) {
    // Seven bits go out per byte, lowest group first, with the top bit set while more follow: 5655
    // is 44 * 128 + 23 and becomes 0x97 0x2c. The test stands at the end of the loop so that a
    // zero still writes its one byte.
    do {
      unsigned char byte = value & 0x7f;
      value >>= 7;
      if (value != 0) byte |= 0x80;
      out_.push_back(static_cast<char>(byte));
    } while (value != 0);
  }
  std::string out_;
};

std::string gzip(const std::string& data) {
  z_stream stream{};
  // 15 asks for the largest window, and the added 16 makes zlib write a gzip header and trailer
  // instead of its own.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized for the worst case up front, so a single deflate call with Z_FINISH can
  // complete the stream and no output loop is needed.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // The string is cut to what was really written; the spare zero bytes would otherwise travel as
  // part of the payload.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

Proto image(std::string_view url) {
  return Proto().text(1, url);
}

Proto user(std::uint64_t id, std::string_view unique_id, std::string_view nickname) {
  return Proto()
      .varint(1, id)
      .text(3, nickname)
      .message(9, image("https://cdn.example/" + std::string(unique_id) + ".jpg"))
      .message(22, Proto().varint(3, 1))
      .text(38, unique_id)
      .message(64, Proto().varint(3, 1));  // a badge of scene type 1: a moderator
}

// The payload goes in as opaque bytes beside its method name, so the reader has to pick the
// decoder by that name.
Proto room_message(std::string_view method, const Proto& payload) {
  return Proto().text(1, method).text(2, payload.bytes());
}

// Wraps a response message for the socket. Field 6 says "gzip" only when field 8 is compressed, so
// the scripts must look at it before they decode the payload; the room sends one frame of the
// first kind and several of the second.
std::string push_frame(const Proto& response, bool compressed) {
  Proto frame;
  frame.varint(1, 11).varint(3, 1).varint(4, 8);
  if (compressed) frame.text(6, "gzip");
  frame.text(7, "msg").text(8, compressed ? gzip(response.bytes()) : response.bytes());
  return frame.bytes();
}

// What the room sends: a gift and a comment (gzip'd), then a like, a join, a message the program does not
// use and an unknown one (plain), then a text frame, then the end of the live.
Awaitable room(lt::WsSession& s, int) {
  // These numbers return in the expected JSON: 5655 as giftId, the 3 in field 5 as repeatCount,
  // the 1 in field 9 as repeatEnd true. Change them here and there together.
  const Proto gift = Proto()
                         .message(1, Proto().text(1, "WebcastGiftMessage"))
                         .varint(2, 5655)
                         .varint(5, 3)
                         .message(7, user(7234567890123456789ULL, "ana", "Ana"))
                         .varint(9, 1)
                         .message(15, Proto()
                                          .message(1, image("https://cdn.example/rose.png"))
                                          .varint(5, 5655)
                                          .varint(11, 1)
                                          .varint(12, 1)
                                          .text(16, "Rose"));
  const Proto chat = Proto().message(2, user(42, "bia", "Bia")).text(3, "olá, live!");
  // Two messages share one frame and must reach the program as one event whose array keeps their
  // order, gift first.
  co_await lt::ws_send(s, push_frame(Proto()
                                         .message(1, room_message("WebcastGiftMessage", gift))
                                         .message(1, room_message("WebcastChatMessage", chat)),
                                     true));
  // 15 comes back as likeCount and 1200 as totalLikeCount.
  const Proto like = Proto().varint(2, 15).varint(3, 1200).message(5, user(42, "bia", "Bia"));
  const Proto join = Proto().message(2, user(43, "caio", "Caio")).varint(10, 1);
  // Four messages go in but only the like and the join may come out, so the program's array for
  // this frame must have exactly two entries.
  co_await lt::ws_send(
      s, push_frame(Proto()
                        .message(1, room_message("WebcastLikeMessage", like))
                        .message(1, room_message("WebcastRoomUserSeqMessage", Proto().varint(3, 9)))
                        .message(1, room_message("WebcastMemberMessage", join))
                        .message(1, room_message("WebcastNobodyKnows", Proto().varint(1, 1))),
                    false));
  // This must neither raise an event nor stop the scripts: the control message after it still has
  // to be understood.
  co_await lt::ws_send(s, R"({"not":"a push frame"})", false);
  // The value 3 in field 2 is what ends the live here, and the program must answer it with the
  // status "Disconnected".
  co_await lt::ws_send(
      s, push_frame(Proto().message(1, room_message("WebcastControlMessage", Proto().varint(2, 3))), false));
  // The room waits for the page's side to close rather than returning right after its last
  // message.
  co_await lt::ws_read_until_closed(s);
}

// The live page: it fetches its first batch over HTTP, then opens the room's push channel the way the site
// does, as a binary WebSocket made through a subclass of its own.
std::string live_page(const std::string& socket_url) {
  // The address is spliced in through json().dump(), which yields a quoted and escaped literal
  // that JavaScript can read. The socket opens only after the fetch has been read in full, so the
  // batch is there before any frame.
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>live</title></head><body><script>
class RoomSocket extends WebSocket {}
fetch('/webcast/im/fetch/?room_id=1').then((answer) => answer.arrayBuffer()).then(() => {
  const socket = new RoomSocket()" +
         json(socket_url).dump() + R"();
  // A page whose subclass makes plain sockets hangs up: the room then never reports.
  if (socket instanceof RoomSocket) socket.binaryType = 'arraybuffer';
  else socket.close();
});
</script></body></html>)";
}

// The first batch: the response message alone, as the site answers /webcast/im/fetch/.
std::string first_batch() {
  // The user "duda" appears nowhere else, so an event that names her can only come from the HTTP
  // answer.
  const Proto subscribe = Proto().message(2, user(44, "duda", "Duda"));
  return Proto().message(1, room_message("WebcastSubNotifyMessage", subscribe)).bytes();
}

TEST(LiveWindow, TheScriptsReportTheRoomAndItsEventsFromTheLivePage) {
  lt::WsServer socket(room);
  const std::string socket_url = socket.url("/webcast/im/push/v2/?room_id=1");
  // The first handler reads socket_url by reference at request time, so that string is declared
  // before the site and outlives it.
  ht::TestServer site(
      {{"/@streamer/live",
        [&](ht::tcp::socket& s, const ht::ServerRequest& r) {
          return ht::TestServer::reply(s, r, 200, live_page(socket_url), {{"Content-Type", "text/html"}});
        }},
       {"/webcast/im/fetch/", [&](ht::tcp::socket& s, const ht::ServerRequest& r) {
          return ht::TestServer::reply(s, r, 200, first_batch(),
                                       {{"Content-Type", "application/protobuffer"}});
        }}});
  const std::string origin = site.url("");
  vt::TestProgram program;
  // The environment is set before the platform and the app exist, so that whatever reads it during
  // start-up already finds the test's values.
  setenv("VORTIQ_RESOURCE_DIR", VORTIQ_TEST_RESOURCE_DIR, 1);
  setenv("VORTIQ_DATA_DIR", program.data.path.c_str(), 1);
  std::filesystem::create_directories(program.data.path / "cache" / "tiktok");
  std::ofstream(program.data.path / "cache" / "tiktok" / "gifts.json")
      << "[]";  // the gift catalogue asks nobody
  setenv("VORTIQ_LIVE_SITE_URL", origin.c_str(), 1);
  // Both services are pointed at a port of this machine, which keeps the test away from the real
  // ones.
  setenv("VORTIQ_WEBCAST_API_URL", "http://127.0.0.1:9", 1);
  setenv("VORTIQ_IDENTITY_URL", "http://127.0.0.1:9", 1);

  auto platform = vortiq::platform::gtk::make_gtk_platform();
  ASSERT_TRUE(platform) << platform.error().message;
  // The process id in the identifier keeps two test runs on one machine apart.
  auto context = vt::test_context("com.example.vortiq-live-" + std::to_string(::getpid()));
  // Lets pages of the test site emit events, and only from the live window. The pattern needs the
  // origin of this run, so the grant cannot be a constant.
  context.permissions.allowed["plugin:event|emit"].push_back(
      vt::GrantEntry{false, origin + "/*", {std::string(tk::kWindowLabel)}});
  // The thread is declared out here because it has to outlive the callback that starts it and be
  // joined after the app has ended.
  std::thread driver;
  vt::App app(std::move(context), **platform, program.callbacks([&](vt::App& app) {
    vortiq::app::attach_handles(app);
    // Recording starts before the connection is asked for; an event that came earlier would be
    // lost and shift the indexes waited for below.
    for (const char* name : {"tiktok::event", "tiktok::internal::live-status"})
      program.events.record(app, name);
    tk::tiktok_init();
    // The waits block, so they run on a thread of their own and leave the app free to serve the
    // window.
    driver = std::thread([&] {
      // The blanks around the name are deliberate: the site answers only at /@streamer/live, so
      // the name has to be trimmed on the way.
      vortiq::rt::spawn(tk::tiktok_connect(" @streamer "));
      // The second argument is the zero-based place of the event among those of that name: event 0
      // is the HTTP batch, 1 the gzip'd frame and 2 the plain one.
      const auto connected = program.events.wait_for("tiktok::internal::live-status", 0);
      const auto batch = program.events.wait_for("tiktok::event", 0);
      const auto first = program.events.wait_for("tiktok::event", 1);
      const auto second = program.events.wait_for("tiktok::event", 2);
      const auto ended = program.events.wait_for("tiktok::internal::live-status", 1);
      // All five are checked before the first is dereferenced. The distinct exit code 99 also
      // fails the check on app.run().
      if (!connected || !batch || !first || !second || !ended) {
        ADD_FAILURE() << "the live page did not report";
        return app.exit(99);
      }
      EXPECT_EQ(connected->payload, "Connected");
      EXPECT_EQ(connected->source, tk::kWindowLabel);
      EXPECT_EQ(ended->payload, "Disconnected");
      EXPECT_EQ(first->source, tk::kWindowLabel);
      // The id is expected as a string: 7234567890123456789 lies above 2^53, beyond which a
      // JavaScript number cannot hold every integer.
      const json user_ana = {{"userId", "7234567890123456789"},
                             {"uniqueId", "ana"},
                             {"nickname", "Ana"},
                             {"profilePictureUrl", "https://cdn.example/ana.jpg"},
                             {"followRole", 1},
                             {"isModerator", true},
                             {"isSubscriber", false},
                             {"isNewGifter", false},
                             {"topGifterRank", nullptr}};
      // An event's own fields sit beside the user's in one flat object, so the expected values
      // start as a copy of the user.
      json gift = user_ana;
      gift.update({{"giftId", 5655},
                   {"giftName", "Rose"},
                   {"giftType", 1},
                   {"diamondCount", 1},
                   {"repeatCount", 3},
                   {"repeatEnd", true},
                   {"giftPictureUrl", "https://cdn.example/rose.png"}});
      const json bia = {{"userId", "42"},          {"uniqueId", "bia"},
                        {"nickname", "Bia"},       {"profilePictureUrl", "https://cdn.example/bia.jpg"},
                        {"followRole", 1},         {"isModerator", true},
                        {"isSubscriber", false},   {"isNewGifter", false},
                        {"topGifterRank", nullptr}};
      json comment = bia;
      comment["comment"] = "olá, live!";
      EXPECT_EQ(first->payload, json::array({{{"sub_type", "gift"}, {"payload", gift}},
                                             {{"sub_type", "comment"}, {"payload", comment}}}));
      json like = bia;
      like.update({{"likeCount", 15}, {"totalLikeCount", 1200}});
      ASSERT_TRUE(second->payload.is_array());
      ASSERT_EQ(second->payload.size(), 2u);
      EXPECT_EQ(second->payload[0], json({{"sub_type", "like"}, {"payload", like}}));
      EXPECT_EQ(second->payload[1]["sub_type"], "join");
      EXPECT_EQ(second->payload[1]["payload"]["userId"], "43");
      ASSERT_TRUE(batch->payload.is_array());
      ASSERT_EQ(batch->payload.size(), 1u);
      EXPECT_EQ(batch->payload[0]["sub_type"], "subscribe");
      EXPECT_EQ(batch->payload[0]["payload"]["uniqueId"], "duda");
      // One event for the batch and one for each of the first two frames; the text frame and the
      // control message add none.
      EXPECT_EQ(program.events.count("tiktok::event"), 3u);
      // A single entry shows that the page connected once, with its query intact, and did not
      // connect again after the end of the live.
      EXPECT_EQ(socket.targets(), std::vector<std::string>{"/webcast/im/push/v2/?room_id=1"});

      auto disconnect = tk::tiktok_disconnect();
      vortiq::rt::spawn(std::move(disconnect));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // The window goes away some time after the request, so its absence is polled for, with a
      // bound of 30 seconds.
      while (app.get_window(tk::kWindowLabel) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_FALSE(app.get_window(tk::kWindowLabel)) << "the live window is still open";
      app.exit(0);
    });
  }));
  // Blocks until the driver calls exit, and gives back the code passed there.
  EXPECT_EQ(app.run(), 0);
  // The driver uses objects of this scope by reference, so it must end before they do. It is not
  // joinable if the setup callback never ran.
  if (driver.joinable()) driver.join();
  // The window kept its web data where the program put it.
  EXPECT_TRUE(std::filesystem::is_directory(program.data.path / "misc" / "service-browser"));
}

}  // namespace
