/*
 * Checks the WebSocket frame code in both directions: headers, whole frames and close payloads are
 * compared with literal bytes, and client frames are fed to a Reader whose messages are then
 * compared. Input built by client_frame goes through feed into the reader's own buffer, and next()
 * hands out one message per call. When next() gives nothing, error() tells a refused stream from
 * one that only needs more bytes. The number given to a Reader is the largest message it accepts.
 */
#include "vortiq/servers/common/ws_frame.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace vortiq::servers::common::ws {
namespace {

// A frame as a client sends it: masked with a fixed key.
std::string client_frame(std::uint8_t first, std::string_view payload, bool masked = true) {
  std::string out(1, static_cast<char>(first));
  const unsigned char mask_bit = masked ? 0x80 : 0;
  // Lengths up to 125 sit in the second byte itself; 126 or 127 there announces 2 or 8 length
  // bytes, highest first. A payload of 300 gives 126, 0x01, 0x2c.
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(mask_bit | payload.size()));
  } else if (payload.size() <= 0xffff) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    // Widening to 64 bits keeps the shift by 56 defined even where size_t has 32 bits.
    for (int i = 7; i >= 0; --i)
      out.push_back(static_cast<char>((std::uint64_t(payload.size()) >> (8 * i)) & 0xff));
  }
  if (!masked) return out.append(payload);
  const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
  out.append(key, 4);
  // The key repeats every four bytes, so byte 5 is combined with key[1]; applying the same XOR
  // again restores the payload.
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ key[i & 3]));
  return out;
}

// The high bit 0x80 marks the last frame of a message and the low four bits are the opcode. kText
// lacks that bit, so it opens a fragmented message, which frames of opcode 0 continue.
constexpr std::uint8_t kFinText = 0x81, kText = 0x01, kFinContinuation = 0x80, kFinBinary = 0x82,
                       kFinClose = 0x88, kFinPing = 0x89, kPing = 0x09;

// prepare must be asked for at least as many bytes as are copied, and commit then tells the reader
// how many were written.
void feed(Reader& r, std::string_view bytes) {
  std::memcpy(r.prepare(bytes.size()), bytes.data(), bytes.size());
  r.commit(bytes.size());
}

// Tries both sides of each change of form: 125 and 126, then 65535 and 65536. The written headers
// carry no mask bit, so h[1] is the bare length or marker.
TEST(WsHeader, LengthForms) {
  unsigned char h[kMaxHeader];
  EXPECT_EQ(write_header(h, Opcode::Text, 125), 2u);
  EXPECT_EQ(h[0], 0x81);
  EXPECT_EQ(h[1], 125);
  EXPECT_EQ(write_header(h, Opcode::Binary, 126), 4u);
  EXPECT_EQ(h[0], 0x82);
  EXPECT_EQ(h[1], 126);
  EXPECT_EQ((h[2] << 8) | h[3], 126);
  EXPECT_EQ(write_header(h, Opcode::Text, 65535), 4u);
  EXPECT_EQ((h[2] << 8) | h[3], 65535);
  EXPECT_EQ(write_header(h, Opcode::Text, 65536), 10u);
  EXPECT_EQ(h[1], 127);
  // 65536 is 0x10000; spread over the eight bytes h[2] to h[9], its only set bit falls in the
  // third from the end.
  EXPECT_EQ(h[7], 1);
  EXPECT_EQ(h[8], 0);
  EXPECT_EQ(h[9], 0);
  // The literal is split because "\x02ab" would be read as a single hex escape.
  EXPECT_EQ(encode(Opcode::Pong, "ab"), std::string("\x8a\x02"
                                                    "ab"));
  EXPECT_EQ(encode(Opcode::Close, close_payload(kCloseTooBig)), std::string("\x88\x02\x03\xf1"));
}

TEST(WsReader, UnmasksMessagesOfEveryLengthForm) {
  Reader r(1'000'000);
  const std::string medium(300, 'm'), large(70'000, 'L');
  // All three frames arrive in one piece, so next() must stop at each frame's end and keep the
  // rest for the following call.
  feed(r, client_frame(kFinText, "hello") + client_frame(kFinText, medium) + client_frame(kFinBinary, large));
  auto a = r.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->op, Opcode::Text);
  EXPECT_EQ(a->payload, "hello");
  auto b = r.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->payload, medium);
  auto c = r.next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->op, Opcode::Binary);
  EXPECT_EQ(c->payload, large);
  EXPECT_FALSE(r.next());
  EXPECT_FALSE(r.error());
}

// Every length up to a few words, each byte different: the key's place must carry over from word to tail.
TEST(WsReader, UnmasksEveryByteWhateverItsPlaceInTheWord) {
  Reader r(1000);
  std::string payload;
  // One reader takes all 21 frames, from an empty payload to 20 bytes, and an empty message must
  // still count as a message.
  for (int length = 0; length <= 20; ++length) {
    feed(r, client_frame(kFinText, payload));
    auto m = r.next();
    ASSERT_TRUE(m) << length;
    EXPECT_EQ(m->payload, payload) << length;
    payload.push_back(static_cast<char>('A' + length));
  }
}

TEST(WsReader, WaitsForPartialFramesByteByByte) {
  Reader r(1000);
  const auto frame = client_frame(kFinText, std::string(200, 'q'));
  // The frame is 208 bytes: 4 of header, 4 of key, 200 of payload. The first 207 go in singly, so
  // the input breaks at every point, inside the length and the key too.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    feed(r, frame.substr(i, 1));
    ASSERT_FALSE(r.next()) << i;
  }
  feed(r, frame.substr(frame.size() - 1));
  auto m = r.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, std::string(200, 'q'));
}

TEST(WsReader, JoinsFragmentsAndPassesControlFramesBetweenThem) {
  Reader r(1000);
  // The ping is complete before the text is, so it comes out first and must not disturb the
  // fragment already held.
  feed(r, client_frame(kText, "4") + client_frame(kFinPing, "p") + client_frame(kFinContinuation, "2"));
  auto ping = r.next();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->op, Opcode::Ping);
  EXPECT_EQ(ping->payload, "p");
  auto m = r.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->op, Opcode::Text);
  EXPECT_EQ(m->payload, "42");
}

TEST(WsReader, RefusesOversizedMessagesBeforeTheirBytesArrive) {
  Reader r(100);
  // The declared length of 101 is enough for the refusal; the reader need not wait for the
  // payload.
  auto frame = client_frame(kFinText, std::string(101, 'x'));
  feed(r, frame.substr(0, 8));  // header and key only
  EXPECT_FALSE(r.next());
  EXPECT_EQ(r.error(), Error::TooBig);

  Reader fragments(100);
  // Each fragment is below the limit, but together they make 101 bytes: the limit holds for the
  // joined message.
  feed(fragments,
       client_frame(kText, std::string(60, 'x')) + client_frame(kFinContinuation, std::string(41, 'y')));
  EXPECT_FALSE(fragments.next());
  EXPECT_EQ(fragments.error(), Error::TooBig);

  // The limit is inclusive, so exactly 100 bytes pass.
  Reader exact(100);
  feed(exact, client_frame(kFinText, std::string(100, 'x')));
  EXPECT_TRUE(exact.next());
}

// The name becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
struct BadFrame {
  const char* name;
  std::string bytes;
};

class WsReaderRefuses : public ::testing::TestWithParam<BadFrame> {};

TEST_P(WsReaderRefuses, AsProtocolError) {
  // The limit of 1000 is well above every payload here, so a refusal cannot come from the message
  // size.
  Reader r(1000);
  feed(r, GetParam().bytes);
  while (r.next()) {
  }
  EXPECT_EQ(r.error(), Error::Protocol);
}

// Adding 0x40 to 0x81 sets a reserved bit, and 0x83 carries the undefined opcode 3. Control frames
// may not be fragmented or exceed 125 bytes, and a close payload is either empty or starts with a
// two-byte code.
INSTANTIATE_TEST_SUITE_P(
    Frames, WsReaderRefuses,
    ::testing::Values(BadFrame{"Unmasked", client_frame(kFinText, "x", false)},
                      BadFrame{"ReservedBit", client_frame(kFinText | 0x40, "x")},
                      BadFrame{"UnknownOpcode", client_frame(0x83, "x")},
                      BadFrame{"ContinuationWithoutStart", client_frame(kFinContinuation, "x")},
                      BadFrame{"NewMessageInsideFragments",
                               client_frame(kText, "a") + client_frame(kFinText, "b")},
                      BadFrame{"FragmentedControl", client_frame(kPing, "x")},
                      BadFrame{"LongControl", client_frame(kFinPing, std::string(126, 'x'))},
                      BadFrame{"OneByteClose", client_frame(kFinClose, "x")}),
    [](const auto& info) { return std::string(info.param.name); });

// A valid close is delivered like any other message, code bytes included: 1000 is 0x03e8.
TEST(WsReader, CloseFrameCarriesItsPayload) {
  Reader r(1000);
  feed(r, client_frame(kFinClose, close_payload(kCloseNormal)));
  auto m = r.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->op, Opcode::Close);
  EXPECT_EQ(m->payload, std::string("\x03\xe8"));
}

TEST(WsClose, APeersCloseIsAnsweredByItsCodeAndReason) {
  const auto code = [](std::uint16_t c, std::string_view reason = {}) {
    return close_payload(c) + std::string(reason);
  };
  // The code is judged before the reason: 999 with a bad reason is still a protocol error, while
  // 1000 with the same reason is an invalid payload. The accepted codes stand next to refused
  // neighbours, such as 1014 and 1015, or 2999 and 3000.
  const struct {
    std::string payload;
    std::uint16_t answer;
  } cases[] = {
      {"", kCloseNormal},
      {code(1000), kCloseNormal},
      {code(1001, "bye \xC3\xA9"), kCloseNormal},
      {code(1003), kCloseNormal},
      {code(1007), kCloseNormal},
      {code(1014), kCloseNormal},
      {code(3000), kCloseNormal},
      {code(4999), kCloseNormal},
      {code(0), kCloseProtocolError},
      {code(999), kCloseProtocolError},
      {code(1004), kCloseProtocolError},
      {code(1005), kCloseProtocolError},
      {code(1006), kCloseProtocolError},
      {code(1015), kCloseProtocolError},
      {code(1016), kCloseProtocolError},
      {code(2999), kCloseProtocolError},
      {code(5000), kCloseProtocolError},
      {code(999, "\xFF"), kCloseProtocolError},
      {code(1000, "\xFF"), kCloseInvalidPayload},
      {code(1000, "\xED\xA0\x80"), kCloseInvalidPayload},  // a surrogate
      {code(1000, "\xC3"), kCloseInvalidPayload},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(close_answer(c.payload), c.answer) << ::testing::PrintToString(c.payload);
  }
}

}  // namespace
}  // namespace vortiq::servers::common::ws
