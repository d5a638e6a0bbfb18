/*
 * Checks the text forms of two layers: single Socket.IO packets, and the Engine.IO payloads that
 * carry several records in one body. Decoding runs from a table that pairs each text with its
 * expected fields or with a refusal, while encoding is compared with exact strings. The two
 * directions are not mirror images: sio::decode takes a packet without the Engine.IO type digit,
 * but the encoders put that digit, 4, in front.
 */
#include "vortiq/servers/socketio/protocol.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace vortiq::servers::socketio {
namespace {

// The fields after ok count only when it is true. Their defaults describe an event in the root
// namespace without id or payload, so a row need only go as far as its last difference.
struct DecodeCase {
  const char* text;
  bool ok;
  sio::Type type = sio::Type::Event;
  const char* nsp = "/";
  std::optional<std::uint64_t> id = std::nullopt;
  // Compared as parsed JSON, so spacing and key order do not matter.
  const char* data = nullptr;  // JSON text, nullptr: no payload
};

class SioDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SioDecode, ReadsOrRefuses) {
  const auto& c = GetParam();
  const auto packet = sio::decode(c.text);
  // This must be an ASSERT: the lines below dereference packet, which is empty after a refusal.
  ASSERT_EQ(packet.has_value(), c.ok) << c.text;
  if (!c.ok) return;
  EXPECT_EQ(packet->type, c.type);
  EXPECT_EQ(packet->nsp, c.nsp);
  EXPECT_EQ(packet->id, c.id);
  if (c.data)
    EXPECT_EQ(packet->data, nlohmann::json::parse(c.data));
  else
    EXPECT_FALSE(packet->data);
}

// A text is read as type digit, namespace up to a comma, id digits, then JSON: "2/a,12[...]" is an
// event in "/a" with id 12. In "51-" the 1 is the attachment count, and the placeholder stays in
// the data unresolved.
INSTANTIATE_TEST_SUITE_P(
    Packets, SioDecode,
    ::testing::Values(
        DecodeCase{"0", true, sio::Type::Connect},
        DecodeCase{"0/widgets,", true, sio::Type::Connect, "/widgets"},
        DecodeCase{"0/widgets,{\"token\":1}", true, sio::Type::Connect, "/widgets", {}, "{\"token\":1}"},
        DecodeCase{"1/a,", true, sio::Type::Disconnect, "/a"},
        DecodeCase{"2/a,12[\"ev\",1,{\"b\":[2]}]", true, sio::Type::Event, "/a", 12,
                   "[\"ev\",1,{\"b\":[2]}]"},
        DecodeCase{"2[\"ev\"]", true, sio::Type::Event, "/", {}, "[\"ev\"]"},
        DecodeCase{"3/a,7[]", true, sio::Type::Ack, "/a", 7, "[]"},
        DecodeCase{"51-/a,[\"ev\",{\"_placeholder\":true,\"num\":0}]",
                   true,
                   sio::Type::BinaryEvent,
                   "/a",
                   {},
                   "[\"ev\",{\"_placeholder\":true,\"num\":0}]"},
        // a string cut inside a surrogate pair, as a JavaScript peer sends it
        DecodeCase{"2/a,[\"chat\",\"hi \\ud83d\"]",
                   true,
                   sio::Type::Event,
                   "/a",
                   {},
                   "[\"chat\",\"hi \xEF\xBF\xBD\"]"},
        // refused
        DecodeCase{"", false}, DecodeCase{"7", false}, DecodeCase{"x", false},
        DecodeCase{"2/a,[]", false},                            // event without a name
        DecodeCase{"2/a,[1]", false},                           // name not a string
        DecodeCase{"2/a,{\"a\":1}", false},                     // not an array
        DecodeCase{"2/a,", false},                              // no payload
        DecodeCase{"2/a,[\"connect\"]", false},                 // reserved name
        DecodeCase{"2/a,[\"ev\"", false},                       // truncated JSON
        DecodeCase{"0/a,[1]", false},                           // CONNECT payload must be an object
        DecodeCase{"1/a,{}", false},                            // DISCONNECT carries nothing
        DecodeCase{"3/a,[]", false},                            // ACK without id
        DecodeCase{"2/a,99999999999999999999[\"ev\"]", false},  // id overflows
        DecodeCase{"5-/a,[\"ev\"]", false},                     // no attachment count
        DecodeCase{"5x-/a,[\"ev\"]", false}));

TEST(SioDecode, RefusesDeepNestingWithoutRecursing) {
  std::string deep = "2/a,[\"ev\",";
  // With 100,000 open brackets, a parser that calls itself for each level could exhaust the stack
  // before it finds the input truncated.
  deep += std::string(100000, '[');
  EXPECT_FALSE(sio::decode(deep));
  // Nesting in itself is allowed: these 100 levels inside the event's array must still pass.
  std::string fine = "2/a,[\"ev\"," + std::string(100, '[') + std::string(100, ']') + "]";
  EXPECT_TRUE(sio::decode(fine));
  // Brackets inside strings do not count.
  EXPECT_TRUE(sio::decode("2/a,[\"" + std::string(1000, '[') + "\"]"));
}

TEST(SioEncode, EventsAndAcksAsTheClientReadsThem) {
  using nlohmann::json;
  EXPECT_EQ(sio::encode_event("/widgets", std::nullopt, "setup", {json("id"), json{{"a", 1}}}),
            "42/widgets,[\"setup\",\"id\",{\"a\":1}]");
  // The root namespace is left out together with its comma, so "425" is message 4, event 2, id 5.
  EXPECT_EQ(sio::encode_event("/", 5, "ev", {}), "425[\"ev\"]");
  EXPECT_EQ(sio::encode_ack("/a", 3, {json(1), json("x")}), "43/a,3[1,\"x\"]");
  // Id 0 is a real id and must be written, and an empty argument list still gives "[]".
  EXPECT_EQ(sio::encode_ack("/a", 0, {}), "43/a,0[]");
  // Arguments as the library writes them, its float form too; invalid UTF-8 from a handler is replaced,
  // never thrown, and a number that is not finite is null.
  EXPECT_EQ(sio::encode_event("/a", std::nullopt, "ev", {json{{"f", 1e20}, {"g", 2.0}, {"h", 1.5e-7}}}),
            "42/a,[\"ev\",{\"f\":1e+20,\"g\":2.0,\"h\":1.5e-07}]");
  // The byte 0xff becomes U+FFFD, three bytes in UTF-8, in the event name as well as in the
  // argument.
  EXPECT_EQ(sio::encode_event("/a", std::nullopt, "ev\xff", {json(std::string("a\xff")), json(NAN), json(1)}),
            "42/a,[\"ev\xef\xbf\xbd\",\"a\xef\xbf\xbd\",null,1]");
  sio::Packet error;
  error.type = sio::Type::ConnectError;
  error.nsp = "/x";
  error.data = json{{"message", "Invalid namespace"}};
  // The two fours differ in meaning: the first is the Engine.IO message type, the second the
  // connect error.
  EXPECT_EQ(sio::encode_message(error), "44/x,{\"message\":\"Invalid namespace\"}");
}

// Records are separated by 0x1e, and a leading "b" marks base64 data: "AQID" decodes to the bytes
// 1, 2, 3.
TEST(EnginePayload, SplitsRecordsAndDecodesBase64) {
  const auto packets = engine::decode_payload(
      "4hello\x1e"
      "2\x1e"
      "bAQID");
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 3u);
  EXPECT_EQ((*packets)[0].type, engine::Type::Message);
  EXPECT_EQ((*packets)[0].data, "hello");
  EXPECT_EQ((*packets)[1].type, engine::Type::Ping);
  EXPECT_TRUE((*packets)[2].binary);
  EXPECT_EQ((*packets)[2].data, std::string("\x01\x02\x03"));
  // In turn: an empty body, an empty record after the last separator, an unknown type, a lone
  // base64 character, nothing but padding, and padding before the end.
  for (const char* bad : {"", "4a\x1e", "9", "bA", "b====", "bAQ=D"})
    EXPECT_FALSE(engine::decode_payload(bad)) << bad;
  EXPECT_EQ(engine::base64_decode("aGk="), "hi");
}

}  // namespace
}  // namespace vortiq::servers::socketio
