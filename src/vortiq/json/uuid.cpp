/*
 * Converts identifiers between text and sixteen bytes, and draws random ones. Parsing first strips
 * braces or the urn prefix, so one loop can read both the bare and the hyphenated body, and it
 * carries the stripped length along so that error positions count from the start of the caller's
 * text. Writing goes through append_to, with to_string as a wrapper around it.
 */
#include "vortiq/json/uuid.hpp"

#include "vortiq/base/hex.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

namespace vortiq::json {
namespace {

// `at` indexes the stripped body and the result is one-based: a bad first digit after an opening
// brace has at 0 and offset 1, and is reported at 2.
std::string bad_char(std::string_view text, std::size_t at, std::size_t offset) {
  std::string s = "invalid character: expected [0-9a-fA-F], found `";
  s.push_back(text[at]);
  s.append("` at ");
  s.append(std::to_string(at + offset + 1));
  return s;
}

}  // namespace

vortiq::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::size_t offset = 0;
  std::string_view body = text;
  if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
    body = text.substr(9);
    offset = 9;
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, 36);
    offset = 1;
  } else if (text.size() != 32 && text.size() != 36) {
    return vortiq::unexpected<std::string>(
        "invalid length: expected 32 or 36 characters (or the braced or "
        "urn:uuid: form), found " +
        std::to_string(text.size()));
  }
  const bool hyphenated = body.size() == 36;
  if (!hyphenated && body.size() != 32)
    return vortiq::unexpected<std::string>("invalid length: found " + std::to_string(text.size()));
  Bytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const bool dash_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (dash_place) {
      if (body[i] != '-')
        return vortiq::unexpected<std::string>("invalid group: expected `-` at " +
                                               std::to_string(i + offset + 1));
      continue;
    }
    const int h = hex_digit_value(body[i]);
    if (h < 0) return vortiq::unexpected<std::string>(bad_char(body, i, offset));
    // The first digit of a pair fills the high half: "a7" stores 0xa0, then ors in 0x07.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 ? h : h << 4));
    ++nibble;
  }
  return Uuid(bytes);
}

Uuid Uuid::new_v4() {
  // random_generator draws from the operating system (getrandom / /dev/urandom).
  boost::uuids::random_generator gen;
  // The generator has already set the version and variant bits, so the bytes are copied unchanged.
  const boost::uuids::uuid u = gen();
  Bytes bytes;
  std::copy(u.begin(), u.end(), bytes.begin());
  return Uuid(bytes);
}

void Uuid::append_to(std::string& out) const {
  // Written in place: ids are written for every match of every live event.
  static constexpr char digits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + 36);
  // Taken after the resize, which may move the buffer.
  char* p = out.data() + at;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = digits[bytes_[i] >> 4];
    *p++ = digits[bytes_[i] & 0xF];
  }
}

std::string Uuid::to_string() const {
  std::string s;
  s.reserve(36);
  append_to(s);
  return s;
}

}  // namespace vortiq::json
