/*
 * Reads JSON text through one cursor, `i_`, which moves over the bytes of `s_`. The inner parsers
 * return false on failure and leave their error in `err_`; the public calls hand it out as a
 * failed Result by way of `take_error`. Callers either pull a document piece by piece (containers,
 * keys, scalars, enum tags) or take a whole value as JSON, as `Held`, or skipped. Opening a
 * container raises `depth_` and closing it lowers it again, with a flag per depth telling whether
 * a comma is due. After a key the colon is left pending, and the next call that reads a value
 * consumes it first.
 */
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vortiq/base/hex.hpp"
#include "vortiq/base/utf8.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/json/reader.hpp"

namespace vortiq::json {
namespace {

// Only the four characters JSON allows between tokens count; a form feed or vertical tab is left
// in place and refused where a value or a comma is looked for.
constexpr bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes a string can hold as they are: no quote, backslash, control character or non-ASCII byte.
constexpr std::array<bool, 256> make_plain() {
  std::array<bool, 256> t{};
  // 0x7F is plain too, since JSON forbids only the control characters below 0x20 inside a string.
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
constexpr auto plain = make_plain();

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// Appends one code point as one to four bytes: 0xE9 becomes C3 A9, the top bits in the first byte
// and six bits in each one after it. Surrogates are not checked for here; `unicode_escape` joins,
// replaces or refuses them before it calls.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// The first error stays: a later one, recorded while the failure passes outwards, does not replace
// it. Returning false lets a caller record and fail in one statement.
bool TextReader::set_error(std::size_t offset, std::string_view message, Error::Kind kind) {
  if (!err_) err_.emplace(std::string(message), position_of(offset), kind);
  return false;
}

Error TextReader::take_error() {
  // A failure that recorded nothing still yields an error, placed at the cursor.
  Error e = err_ ? std::move(*err_) : Error("invalid JSON", position_of(i_));
  // Clearing matters because a reader can be rewound and used again, as `read_stored_list` does;
  // an old error left here would hide the next one.
  err_.reset();
  return e;
}

Position TextReader::position_of(std::size_t offset) const {
  Position p{1, 0};
  const char* b = s_.data();
  const char* e = b + std::min(offset, s_.size());
  const char* line_start = b;
  // An empty text may have no storage at all: memchr takes no null pointer, even for no bytes.
  for (const char* q = b;
       q != e && (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(e - q))));) {
    ++p.line;
    line_start = ++q;
    if (q >= e) break;
  }
  p.column = static_cast<std::size_t>(e - line_start);
  return p;
}

// The position is the cursor's at the time of the call, so an error about something already read
// points behind it.
Error TextReader::error(std::string message) const {
  return Error(std::move(message), position_of(i_));
}
Error TextReader::locate(Error e) const {
  return e.located(position_of(i_));
}

namespace {

// The offset in `w` (eight bytes of the text, the first at the lowest address) of its first byte that is not
// a blank, or 8.
inline unsigned first_not_blank(std::uint64_t w) {
  constexpr std::uint64_t blanks = 0x2020202020202020ULL;
  constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = w ^ blanks;                             // zero bytes where the blanks are
  // Adding 0x7F to the low seven bits sets the high bit of a byte unless those bits are all zero,
  // and the sum is at most 0xFE, so nothing carries into the next byte. Or-ing `x` catches bytes
  // whose only set bit is the high one.
  const std::uint64_t other = (((x & lows) + lows) | x) & ~lows;  // the high bit of every other byte
  if (other == 0) return 8;
  // The bit index divided by eight is the byte index: two blanks and then a letter leave bit 23 as
  // the lowest one set, and 23 / 8 is 2.
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<unsigned>(std::countr_zero(other)) / 8;
  return static_cast<unsigned>(std::countl_zero(other)) / 8;
}

// From a white-space byte at `i`: the offset of the first byte that is not white space. A line break and
// its indent are taken sixteen bytes at a time where the processor has the instructions for it, else
// blanks eight at a time.
[[gnu::noinline]] std::size_t skip_ws_run(std::string_view s, std::size_t i) {
  const char* const b = s.data();
  const char* const e = b + s.size();
  const char* p = b + i;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i tab = _mm_set1_epi8('\t');
  // A load takes sixteen bytes whole, so it runs only while that many remain; a shorter tail goes
  // to the loop below.
  for (; e - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, line_feed)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, carriage_return), _mm_cmpeq_epi8(v, tab)));
    // The mask has one bit per byte, set for white space. It is inverted and cut to sixteen bits,
    // so the lowest set bit is the offset of the first byte that is something else.
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (other != 0) return static_cast<std::size_t>(p - b) + static_cast<unsigned>(std::countr_zero(other));
  }
#endif
  // Each round takes line breaks, tabs and carriage returns singly, then a run of blanks. It goes
  // round again while white space follows, as with several empty lines in a row.
  for (;;) {
    while (p < e && is_ws(*p) && *p != ' ') ++p;
    if (e - p >= 8) {
      std::uint64_t w;
      // Copied rather than read through a cast pointer, because `p` may have any alignment.
      std::memcpy(&w, p, 8);
      const unsigned blanks = first_not_blank(w);
      p += blanks;
      // Eight blanks say nothing about the ninth byte, so the run may go on.
      if (blanks == 8) continue;
    } else {
      while (p < e && *p == ' ') ++p;
    }
    if (p >= e || !is_ws(*p)) break;
  }
  return static_cast<std::size_t>(p - b);
}

}  // namespace

// Most white space is none, or the one blank after a colon; the rest is a line break and an indent.
[[gnu::always_inline]] inline void TextReader::skip_ws() {
  // The cast keeps bytes above ASCII from comparing as negative and so passing for white space.
  if (i_ >= s_.size() || static_cast<unsigned char>(s_[i_]) > ' ') return;
  if (s_[i_] == ' ' && (i_ + 1 >= s_.size() || static_cast<unsigned char>(s_[i_ + 1]) > ' ')) {
    ++i_;
    return;
  }
  // A byte below the blank can also be a control character that is no white space; it stays under
  // the cursor for the caller to refuse.
  if (is_ws(s_[i_])) i_ = skip_ws_run(s_, i_);
}

bool TextReader::colon() {
  skip_ws();
  if (i_ >= s_.size()) return err_peek(msg::eof_object, Error::Kind::eof);
  if (s_[i_] != ':') return err_peek(msg::expected_colon);
  ++i_;
  return true;
}

// Has to run before a value is looked at. The flag is dropped before the colon is checked, so a
// second call, such as `scalar` after `peek`, does not ask for another colon.
bool TextReader::prepare() {
  if (pending_colon_) {
    pending_colon_ = false;
    if (!colon()) return false;
  }
  skip_ws();
  return true;
}

TextReader::TextReader(std::string_view text, int depth_limit) : s_(text), depth_limit_(depth_limit) {
  // Each open depth needs a flag. A limit above `max_depth` gets an array of its own, long enough
  // for index `depth_limit_`, the deepest that `open` lets `depth_` reach.
  if (depth_limit_ > max_depth)
    deep_first_ = std::make_unique<bool[]>(static_cast<std::size_t>(depth_limit_) + 2);
}

// The cursor is on the opening bracket. The limit is tested before the depth is raised: with a
// limit of 2, the third bracket of "[[[" fails and `depth_` stays 2.
bool TextReader::open() {
  if (depth_ >= depth_limit_) return err_peek(msg::recursion_limit, Error::Kind::too_deep);
  ++depth_;
  first(depth_) = true;
  ++i_;
  return true;
}

// After an element or member, or at the start of its container: is there a further one? `close` ends the
// container; `eof` and `comma_or_end` are the container's own texts for a text that ends or goes on wrong.
[[gnu::always_inline]] inline bool TextReader::container_next(char close, std::string_view eof,
                                                              std::string_view comma_or_end, bool& more) {
  skip_ws();
  if (i_ >= s_.size()) return err_peek(eof, Error::Kind::eof);
  if (s_[i_] == close) {
    ++i_;
    // Back in the enclosing container, whose own flag was cleared before this one was opened, so a
    // comma is due there next.
    --depth_;
    more = false;
    return true;
  }
  // Before the first element no comma is wanted; before a later one it must be there.
  if (!first(depth_)) {
    if (s_[i_] != ',') return err_peek(comma_or_end);
    ++i_;
    skip_ws();
  }
  first(depth_) = false;
  if (i_ >= s_.size()) return err_peek(msg::eof_value, Error::Kind::eof);
  // A closing bracket straight after the opening one was taken above, so one met here follows a
  // comma, as in "[1,]".
  if (s_[i_] == close) return err_peek(msg::trailing_comma);
  more = true;
  return true;
}

bool TextReader::array_next(bool& more) {
  return container_next(']', msg::eof_list, msg::expected_list_comma_or_end, more);
}

// Positions at the next key's opening quote.
bool TextReader::object_next(bool& more) {
  if (!container_next('}', msg::eof_object, msg::expected_object_comma_or_end, more)) return false;
  // `container_next` has made sure that a byte is left whenever `more` is true.
  if (more && s_[i_] != '"') return err_peek(msg::key_must_be_string);
  return true;
}

// One UTF-8 sequence starting at a byte >= 0x80.
bool TextReader::utf8_step() {
  // A length of zero means no valid sequence starts here; the cursor then stays on the bad byte.
  const std::size_t length = utf8::sequence_length(s_, i_);
  if (length == 0) return err_peek(msg::invalid_unicode);
  i_ += length;
  return true;
}

// At the 'u' of a \u escape: decodes it (joining a surrogate pair) into `out`.
bool TextReader::unicode_escape(std::string& out) {
  ++i_;
  // Reads four hex digits and moves behind them. A bad digit still moves the cursor over all four
  // before the error is recorded, and a text with fewer than four bytes left puts it at the end.
  auto hex4 = [this](std::uint32_t& v) {
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      return err_here(msg::eof_string, Error::Kind::eof);
    }
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex_digit_value(s_[i_ + k]);
      if (h < 0) {
        i_ += 4;
        return err_here(msg::invalid_escape);
      }
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    i_ += 4;
    return true;
  };
  std::uint32_t n = 0;
  if (!hex4(n)) return false;
  // A trailing surrogate with no leading one before it stands for no character, so it is replaced
  // or refused according to the reader's setting.
  if (n >= 0xDC00 && n <= 0xDFFF) {
    if (!replace_lone_surrogates_) return err_here(msg::lone_trailing_surrogate);
    push_utf8(out, kReplacementCharacter);
    return true;
  }
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(out, n);
    return true;
  }
  if (replace_lone_surrogates_ && !trailing_surrogate_follows()) {
    push_utf8(out, kReplacementCharacter);  // what follows is read as it is
    return true;
  }
  for (char want : {'\\', 'u'}) {
    if (i_ >= s_.size()) return err_here(msg::eof_string, Error::Kind::eof);
    if (s_[i_] != want) {
      ++i_;
      return err_here(msg::unexpected_end_of_hex);
    }
    ++i_;
  }
  std::uint32_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return err_here(msg::lone_surrogate);
  // Each half carries ten bits. For D83D DE00 these are 0x3D and 0x200, which join to 0xF600, and
  // adding 0x10000 gives U+1F600.
  push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// Just behind a leading surrogate's escape: is a trailing surrogate's escape next?
bool TextReader::trailing_surrogate_follows() const {
  // Six bytes are needed: the backslash, the u and four digits. The cursor does not move, so on a
  // false answer those bytes are still unread.
  if (i_ + 6 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
  std::uint32_t v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int h = hex_digit_value(s_[i_ + k]);
    if (h < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  return v >= 0xDC00 && v <= 0xDFFF;
}

namespace {

// From `i`: the offset of the first byte that a string cannot hold as it is (see `plain`), or s.size().
// Eight bytes at a time: the lowest byte a word's test marks is always one of them, since a borrow only
// runs upwards from a marked byte.
inline std::size_t skip_plain(std::string_view s, std::size_t i) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Words are read only while eight whole bytes remain; the last seven or fewer go through the
  // `plain` table one by one.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // The exclusive or turns a matching byte into zero. Subtracting one from it borrows and sets
    // its high bit, while `& ~` drops bytes whose high bit was already set. A byte below 0x20
    // shows itself in the same way when 0x20 is taken off: 0x0A becomes 0xEA. Or-ing `w` adds the
    // bytes above ASCII.
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t backslash = w ^ (ones * '\\');
    const std::uint64_t marked =
        (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w) | w) &
        highs;
    if (marked != 0) {
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(marked) / 8;
      return i + std::countl_zero(marked) / 8;
    }
  }
  while (i < n && plain[p[i]]) ++i;
  return i;
}

// Up to N values held in place, constructed as they come.
template <std::size_t N>
class InPlace {
 public:
  InPlace() = default;
  // The slots hold live objects in raw bytes, so a bytewise copy would destroy each value twice.
  InPlace(const InPlace&) = delete;
  InPlace& operator=(const InPlace&) = delete;
  // The first `size_` slots are the constructed ones. Values moved out by `move_into` still count,
  // because a moved-from value has to be destroyed too.
  ~InPlace() {
    for (std::size_t k = 0; k < size_; ++k) std::destroy_at(at(k));
  }
  bool full() const { return size_ == N; }
  std::size_t size() const { return size_; }
  // Does not check for room: the caller must ask `full` first, or the write lands behind the
  // slots.
  void push(nlohmann::json&& v) {
    std::construct_at(at(size_), std::move(v));
    ++size_;
  }
  void move_into(nlohmann::json::array_t& arr) {
    for (std::size_t k = 0; k < size_; ++k) arr.push_back(std::move(*at(k)));
  }

 private:
  nlohmann::json* at(std::size_t k) { return std::launder(reinterpret_cast<nlohmann::json*>(slots_)) + k; }

  // Plain bytes, so an array with few elements does not pay for constructing the slots it leaves
  // unused.
  alignas(nlohmann::json) unsigned char slots_[N * sizeof(nlohmann::json)];
  std::size_t size_ = 0;
};

}  // namespace

// At the opening quote. The result views the text itself when the string has no escape.
[[gnu::always_inline]] inline bool TextReader::parse_string(std::string_view& out) {
  const std::size_t start = i_ + 1;
  const std::size_t end = skip_plain(s_, start);
  if (end < s_.size() && s_[end] == '"') [[likely]] {  // no escape, no byte above ASCII
    out = s_.substr(start, end - start);
    i_ = end + 1;
    return true;
  }
  // The cursor has not moved, so the full parser starts again at the opening quote.
  return parse_string_in_full(out);
}

// At the opening quote, for a string that has an escape or a byte above ASCII, or fails.
bool TextReader::parse_string_in_full(std::string_view& out) {
  const std::size_t n = s_.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
  std::size_t start = ++i_;
  bool copied = false;
  for (;;) {
    i_ = skip_plain(s_, i_);
    if (i_ >= n) return err_here(msg::eof_string, Error::Kind::eof);
    const unsigned char c = p[i_];
    if (c == '"') {
      if (copied) {
        scratch_.append(s_.data() + start, i_ - start);
        out = scratch_;
      } else {
        out = s_.substr(start, i_ - start);
      }
      ++i_;
      return true;
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(s_.data() + start, i_ - start);
      ++i_;
      if (i_ >= n) return err_here(msg::eof_string, Error::Kind::eof);
      const char e = s_[i_];
      switch (e) {
        case '"':
          scratch_.push_back('"');
          ++i_;
          break;
        case '\\':
          scratch_.push_back('\\');
          ++i_;
          break;
        case '/':
          scratch_.push_back('/');
          ++i_;
          break;
        case 'b':
          scratch_.push_back('\b');
          ++i_;
          break;
        case 'f':
          scratch_.push_back('\f');
          ++i_;
          break;
        case 'n':
          scratch_.push_back('\n');
          ++i_;
          break;
        case 'r':
          scratch_.push_back('\r');
          ++i_;
          break;
        case 't':
          scratch_.push_back('\t');
          ++i_;
          break;
        case 'u':
          if (!unicode_escape(scratch_)) return false;
          break;
        default:
          ++i_;
          return err_here(msg::invalid_escape);
      }
      // The next piece begins behind the escape, whose decoded form is already in `scratch_`.
      start = i_;
      continue;
    }
    if (c < 0x20) {
      ++i_;
      return err_here(msg::control_character);
    }
    // What is left here is a byte above ASCII. It is checked but not copied, so a string without
    // escapes still views the text.
    if (!utf8_step()) return false;
  }
}

// The caller has consumed the first letter. What follows the word is not looked at: in "nullx" the
// x is left for the enclosing container or `finish` to refuse.
bool TextReader::parse_ident(const char* rest) {
  for (; *rest; ++rest) {
    if (i_ >= s_.size()) return err_here(msg::eof_value, Error::Kind::eof);
    if (s_[i_++] != *rest) return err_here(msg::expected_ident);
  }
  return true;
}

// Syntax of a number starting at '-' or a digit; leaves i_ behind it.
bool TextReader::scan_number() {
  const std::size_t n = s_.size();
  if (s_[i_] == '-') ++i_;
  if (i_ >= n) return err_here(msg::invalid_number);
  if (s_[i_] == '0') {
    ++i_;
    // A leading zero must stand alone: 0, 0.5 and 0e1 pass, 01 does not.
    if (i_ < n && is_digit(s_[i_])) return err_peek(msg::invalid_number);
  } else if (is_digit(s_[i_])) {
    while (i_ < n && is_digit(s_[i_])) ++i_;
  } else {
    ++i_;
    return err_here(msg::invalid_number);
  }
  if (i_ < n && s_[i_] == '.') {
    ++i_;
    if (i_ >= n) return err_peek(msg::eof_value, Error::Kind::eof);
    if (!is_digit(s_[i_])) return err_peek(msg::invalid_number);
    while (i_ < n && is_digit(s_[i_])) ++i_;
  }
  if (i_ < n && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (i_ < n && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ >= n) return err_here(msg::eof_value, Error::Kind::eof);
    if (!is_digit(s_[i_])) {
      ++i_;
      return err_here(msg::invalid_number);
    }
    while (i_ < n && is_digit(s_[i_])) ++i_;
  }
  return true;
}

// An integer that fits is built in a single pass and keeps its exact value. Fractions, exponents,
// larger integers and malformed numbers go to `scan_number`, which checks the syntax, and then to
// `std::from_chars`.
bool TextReader::parse_number(Number& out) {
  const std::size_t start = i_;
  const std::size_t n = s_.size();
  const bool negative = s_[i_] == '-';
  // Fast path: a plain integer.
  std::size_t k = negative ? i_ + 1 : i_;
  std::uint64_t sig = 0;
  bool overflow = false;
  const std::size_t digits_start = k;
  while (k < n && is_digit(s_[k])) {
    const unsigned d = static_cast<unsigned>(s_[k] - '0');
    // Tests before multiplying whether sig * 10 + d would pass the maximum. With sig at
    // 1844674407370955161, a 5 still fits and a 6 does not. The flag stays set, and the wrapped
    // `sig` is then not used.
    if (sig > (UINT64_MAX - d) / 10) overflow = true;
    sig = sig * 10 + d;
    ++k;
  }
  // A lone minus and a leading zero are no plain integers either; `scan_number` gives them their
  // error.
  const bool plain_int = k > digits_start && (k == n || (s_[k] != '.' && s_[k] != 'e' && s_[k] != 'E')) &&
                         !(s_[digits_start] == '0' && k - digits_start > 1);
  if (plain_int && !overflow) {
    i_ = k;
    if (!negative) {
      out.type = Number::Type::u64;
      out.u = sig;
    } else if (sig == 0) {
      out.type = Number::Type::f64;
      out.f = -0.0;
    } else if (sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out.type = Number::Type::i64;
      out.i = static_cast<std::int64_t>(0 - sig);
    } else {
      // Too low for a signed integer, so it is rounded to the nearest double.
      out.type = Number::Type::f64;
      out.f = -static_cast<double>(sig);
    }
    return true;
  }
  // The cursor is still at the start of the number here, since the fast path counts with `k`.
  if (!scan_number()) return false;
  double d = 0;
  auto r = std::from_chars(s_.data() + start, s_.data() + i_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the magnitude of the first significant digit.
    std::size_t q = negative ? start + 1 : start;
    // `mag` is the power of ten of the first digit that is not zero: 2 for 123, -3 for 0.001.
    // Added to the exponent it tells the two cases apart: 1e400 gives 400 and is refused,
    // 0.001e-400 gives -403 and becomes zero.
    long long mag = 0;
    bool found = false;
    long long int_digits = 0;
    for (; q < i_ && is_digit(s_[q]); ++q) {
      if (!found && s_[q] != '0') found = true;
      if (found) ++int_digits;
    }
    mag = int_digits - 1;
    if (!found && q < i_ && s_[q] == '.') {
      ++q;
      long long zeros = 0;
      while (q < i_ && s_[q] == '0') ++zeros, ++q;
      mag = -zeros - 1;
    }
    while (q < i_ && s_[q] != 'e' && s_[q] != 'E') ++q;
    long long e = 0;
    if (q < i_) {
      ++q;
      bool eneg = false;
      if (s_[q] == '+' || s_[q] == '-') eneg = s_[q++] == '-';
      // Capped at each step, so that an exponent of any length cannot overflow `e`.
      for (; q < i_; ++q) e = std::min<long long>(e * 10 + (s_[q] - '0'), 1'000'000'000LL);
      if (eneg) e = -e;
    }
    if (mag + e > 0) return err_here(msg::number_out_of_range);
    // Too small for a double is no error: it reads as zero with the sign of the number.
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return err_here(msg::invalid_number);
  }
  out.type = Number::Type::f64;
  out.f = d;
  return true;
}

// Judges by the first byte and consumes only white space and a pending colon, so it can be
// repeated. A kind is no promise that the value is well formed: "nul" is still reported as null
// here and fails when it is read.
Result<Kind> TextReader::peek() {
  if (!prepare()) return fail(take_error());
  if (i_ >= s_.size()) {
    err_peek(msg::eof_value, Error::Kind::eof);
    return fail(take_error());
  }
  switch (s_[i_]) {
    case 'n':
      return Kind::null;
    case 't':
    case 'f':
      return Kind::boolean;
    case '"':
      return Kind::string;
    case '[':
      return Kind::array;
    case '{':
      return Kind::object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::number;
    default:
      err_peek(msg::expected_value);
      return fail(take_error());
  }
}

// The cursor must be on the first byte of a value, not at the end of the text. `out.kind` is set
// before the rest is checked, so `out` means nothing when this returns false.
bool TextReader::scalar_raw(Scalar& out) {
  switch (s_[i_]) {
    case 'n':
      ++i_;
      out.kind = Kind::null;
      return parse_ident("ull");
    case 't':
      ++i_;
      out.kind = Kind::boolean;
      out.b = true;
      return parse_ident("rue");
    case 'f':
      ++i_;
      out.kind = Kind::boolean;
      out.b = false;
      return parse_ident("alse");
    case '"':
      out.kind = Kind::string;
      return parse_string(out.s);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      out.kind = Kind::number;
      return parse_number(out.n);
    default:
      return err_peek(msg::expected_value);
  }
}

Result<Scalar> TextReader::scalar() {
  // `peek` passes the pending colon and makes sure a byte is there, which `scalar_raw` relies on.
  // An array or object gets through it and is refused below.
  if (auto k = peek(); !k) return fail(std::move(k).error());
  Scalar out;
  if (!scalar_raw(out)) return fail(take_error());
  return out;
}

Status TextReader::begin_array() {
  auto k = peek();
  if (!k) return fail(std::move(k).error());
  // The wrong kind of value is left unread, with the cursor on its first byte.
  if (*k != Kind::array) return fail(error("expected `[`"));
  if (!open()) return fail(take_error());
  return {};
}

// False means that the closing bracket has been consumed and the depth lowered, so `end_array`
// must not follow it.
Result<bool> TextReader::next_element() {
  bool more = false;
  if (!array_next(more)) return fail(take_error());
  return more;
}

// Closes an array whose expected elements have all been read, without asking for a further one. If
// two were wanted, "[1,2,3]" fails with trailing characters and "[1,2,]" with a trailing comma.
Status TextReader::end_array() {
  skip_ws();
  if (i_ >= s_.size()) {
    err_peek(msg::eof_list, Error::Kind::eof);
    return fail(take_error());
  }
  if (s_[i_] == ']') {
    ++i_;
    --depth_;
    return {};
  }
  if (s_[i_] == ',') {
    ++i_;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      err_peek(msg::trailing_comma);
      return fail(take_error());
    }
  }
  err_peek(msg::trailing_characters);
  return fail(take_error());
}

Status TextReader::begin_object() {
  auto k = peek();
  if (!k) return fail(std::move(k).error());
  if (*k != Kind::object) return fail(error("expected `{`"));
  if (!open()) return fail(take_error());
  return {};
}

// The key may view `scratch_`, so it has to be used or copied before the value is read. As with
// arrays, an empty result means that the object is already closed.
Result<std::optional<std::string_view>> TextReader::next_key() {
  bool more = false;
  if (!object_next(more)) return fail(take_error());
  if (!more) return std::optional<std::string_view>();
  std::string_view key;
  if (!parse_string(key)) return fail(take_error());
  skip_ws();
  // The colon is not checked yet; whichever call reads the value does that through `prepare`.
  pending_colon_ = true;
  return std::optional<std::string_view>(key);
}

// Checks the syntax of a whole value without building it. Open containers are kept on a local
// stack instead of by recursion, and `depth_` is not touched, so nesting in here does not count
// against the limit.
bool TextReader::skip_raw() {
  std::vector<char> stack;
  for (;;) {
    // One value.
    skip_ws();
    if (i_ >= s_.size()) return err_peek(msg::eof_value, Error::Kind::eof);
    std::string_view sv;
    switch (s_[i_]) {
      case '[':
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          // An empty container is a finished value: this leaves the switch for the closing loop
          // below, without a push.
          break;
        }
        stack.push_back('[');
        continue;
      case '{':
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          break;
        }
        if (i_ >= s_.size()) return err_peek(msg::eof_object, Error::Kind::eof);
        if (s_[i_] != '"') return err_peek(msg::key_must_be_string);
        if (!parse_string(sv) || !colon()) return false;
        // Pushed once the first key and its colon are behind, so the outer loop starts at a value
        // in objects as in arrays.
        stack.push_back('{');
        continue;
      case '"':
        if (!parse_string(sv)) return false;
        break;
      case 'n':
        ++i_;
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        ++i_;
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        ++i_;
        if (!parse_ident("alse")) return false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        Number unused;  // the range is checked as for a value that is read
        if (!parse_number(unused)) return false;
        break;
      }
      default:
        return err_peek(msg::expected_value);
    }
    // After a value: close finished containers, or go on with the next element or member.
    for (;;) {
      if (stack.empty()) return true;
      skip_ws();
      const bool in_array = stack.back() == '[';
      if (i_ >= s_.size()) return err_peek(in_array ? msg::eof_list : msg::eof_object, Error::Kind::eof);
      const char c = s_[i_];
      if (c == (in_array ? ']' : '}')) {
        ++i_;
        stack.pop_back();
        // The closed container was itself a value of the one around it, so the same check runs
        // again there. In {"a":[1]} the two closing brackets are taken in two rounds, and the
        // empty stack then ends the skip.
        continue;
      }
      if (c != ',')
        return err_peek(in_array ? msg::expected_list_comma_or_end : msg::expected_object_comma_or_end);
      ++i_;
      skip_ws();
      if (i_ >= s_.size()) return err_peek(msg::eof_value, Error::Kind::eof);
      if (s_[i_] == (in_array ? ']' : '}')) return err_peek(msg::trailing_comma);
      if (!in_array) {
        if (s_[i_] != '"') return err_peek(msg::key_must_be_string);
        if (!parse_string(sv) || !colon()) return false;
      }
      break;
    }
  }
}

Status TextReader::skip() {
  if (!prepare() || !skip_raw()) return fail(take_error());
  return {};
}

// Recurses once for each level of nesting, and `open` bounds that depth.
bool TextReader::parse_into(nlohmann::json& out) {
  skip_ws();
  if (i_ >= s_.size()) return err_peek(msg::eof_value, Error::Kind::eof);
  switch (s_[i_]) {
    case '[': {
      if (!open()) return false;
      // The elements gather in place, then on a stack shared by every level, and move into an array of
      // their own number, allocated once; a small text's arrays never touch the shared stack.
      InPlace<8> leading;
      // This array's part of the shared stack begins here. Nested arrays push above it and cut the
      // stack back to their own start before they return, so what lies above `start` afterwards
      // belongs to this array alone.
      const std::size_t start = elements_.size();
      for (;;) {
        bool more = false;
        if (!array_next(more)) break;
        if (!more) {
          out = nlohmann::json::array();
          auto& arr = *out.get_ptr<nlohmann::json::array_t*>();
          // Ten elements, for instance, are eight from `leading` and two from the stack, moved in
          // that order, which is the order of the text.
          arr.reserve(leading.size() + elements_.size() - start);
          leading.move_into(arr);
          std::move(elements_.begin() + static_cast<std::ptrdiff_t>(start), elements_.end(),
                    std::back_inserter(arr));
          elements_.resize(start);
          return true;
        }
        // Parsed into a local, because a nested array may make `elements_` grow and move its
        // storage while the element is being read.
        nlohmann::json element;
        if (!parse_into(element)) break;
        if (leading.full()) {
          elements_.push_back(std::move(element));
        } else {
          leading.push(std::move(element));
        }
      }
      // A failed array also returns the stack to the height it found.
      elements_.resize(start);
      return false;
    }
    case '{': {
      if (!open()) return false;
      out = nlohmann::json::object();
      auto& obj = *out.get_ptr<nlohmann::json::object_t*>();
      for (;;) {
        bool more = false;
        if (!object_next(more)) return false;
        if (!more) return true;
        std::string_view key;
        if (!parse_string(key)) return false;
        // Keys in ascending order, as every written file has them, go at the end at the cost of one
        // comparison; a repeated key keeps its place and takes the later value.
        const std::size_t size = obj.size();
        // The key is copied into the object here, before the value is parsed and can overwrite
        // `scratch_`.
        auto it = obj.emplace_hint(obj.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                   std::forward_as_tuple());
        // An unchanged size means the key was there already: {"a":1,"a":2} ends with 2, and the
        // old value is cleared before the new one is read.
        if (obj.size() == size) it->second = nullptr;
        if (i_ < s_.size() && s_[i_] == ':') {  // the colon straight after the key, as written files have it
          ++i_;
        } else if (!colon()) {
          return false;
        }
        if (!parse_into(it->second)) return false;
      }
    }
    case '"': {
      std::string_view text;
      if (!parse_string(text)) return false;
      out = nlohmann::json::string_t(text);
      return true;
    }
    case 'n':
      ++i_;
      out = nullptr;
      return parse_ident("ull");
    case 't':
      ++i_;
      out = true;
      return parse_ident("rue");
    case 'f':
      ++i_;
      out = false;
      return parse_ident("alse");
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number n;
      if (!parse_number(n)) return false;
      switch (n.type) {
        case Number::Type::u64:
          out = n.u;
          break;
        case Number::Type::i64:
          out = n.i;
          break;
        case Number::Type::f64:
          out = n.f;
          break;
      }
      return true;
    }
    default:
      return err_peek(msg::expected_value);
  }
}

// Keeps the members in the order of the text, with repeated keys as separate entries, where
// `parse_into` keeps one entry for each key. `out` is set only once the value has been read to its
// end.
bool TextReader::hold_into(Held& out) {
  skip_ws();
  if (i_ >= s_.size()) return err_peek(msg::eof_value, Error::Kind::eof);
  const char c = s_[i_];
  if (c == '[') {
    if (!open()) return false;
    Held::Array arr;
    for (;;) {
      bool more = false;
      if (!array_next(more)) return false;
      if (!more) break;
      arr.emplace_back();
      if (!hold_into(arr.back())) return false;
    }
    out.v = std::move(arr);
    return true;
  }
  if (c == '{') {
    if (!open()) return false;
    Held::Object obj;
    for (;;) {
      bool more = false;
      if (!object_next(more)) return false;
      if (!more) break;
      std::string_view key;
      if (!parse_string(key)) return false;
      // The key is copied before its value is read, since an escaped string inside the value would
      // overwrite the bytes it views.
      obj.emplace_back(std::string(key), Held());
      if (!colon() || !hold_into(obj.back().second)) return false;
    }
    out.v = std::move(obj);
    return true;
  }
  Scalar sc;
  if (!scalar_raw(sc)) return false;
  switch (sc.kind) {
    case Kind::null:
      out.v = nullptr;
      break;
    case Kind::boolean:
      out.v = sc.b;
      break;
    case Kind::string:
      out.v = std::string(sc.s);
      break;
    default:
      switch (sc.n.type) {
        case Number::Type::u64:
          out.v = sc.n.u;
          break;
        case Number::Type::i64:
          out.v = sc.n.i;
          break;
        case Number::Type::f64:
          out.v = sc.n.f;
          break;
      }
  }
  return true;
}

Result<Held> TextReader::hold() {
  Held h;
  if (!prepare() || !hold_into(h)) return fail(take_error());
  return h;
}

// On failure the partly built value is dropped and only the error is returned.
Result<nlohmann::json> TextReader::value() {
  nlohmann::json v;
  if (!prepare() || !parse_into(v)) return fail(take_error());
  return v;
}

// Takes the two forms of a variant: "Name" alone, or an object whose one key is the name. For the
// object form `has_content` is set, and the caller must read the content, whose colon is still
// pending, and then call `enum_end`. For the bare string nothing is open and `enum_end` must not
// be called.
Result<EnumTag> TextReader::enum_begin() {
  if (!prepare()) return fail(take_error());
  if (i_ < s_.size() && s_[i_] == '"') {
    EnumTag tag;
    if (!parse_string(tag.name)) return fail(take_error());
    return tag;
  }
  if (i_ >= s_.size() || s_[i_] != '{') {
    err_peek(i_ >= s_.size() ? msg::eof_value : msg::expected_value,
             i_ >= s_.size() ? Error::Kind::eof : Error::Kind::invalid);
    return fail(take_error());
  }
  if (!open()) return fail(take_error());
  skip_ws();
  if (i_ >= s_.size() || s_[i_] != '"') return fail(invalid_type(*this, "variant identifier"));
  EnumTag tag;
  tag.has_content = true;
  if (!parse_string(tag.name)) return fail(take_error());
  skip_ws();
  pending_colon_ = true;
  return tag;
}

// The object may hold just the one member: in {"A":1,"B":2} the comma after the 1 is an error.
Status TextReader::enum_end() {
  skip_ws();
  if (i_ < s_.size() && s_[i_] == '}') {
    ++i_;
    --depth_;
    return {};
  }
  err_here(i_ >= s_.size() ? msg::eof_object : msg::expected_value,
           i_ >= s_.size() ? Error::Kind::eof : Error::Kind::invalid);
  return fail(take_error());
}

// To be called once the value has been read: white space may follow it, anything else is an error.
Status TextReader::finish() {
  skip_ws();
  if (i_ < s_.size()) {
    err_peek(msg::trailing_characters);
    return fail(take_error());
  }
  return {};
}

Result<nlohmann::json> parse_value(std::string_view text) {
  return from_text(text, read_value);
}

// Drops one UTF-8 byte order mark at the very start, which the reader would otherwise refuse as no
// value. The result views the same text.
std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  return text.starts_with(mark) ? text.substr(mark.size()) : text;
}

Result<nlohmann::json> parse_file_value(std::string_view text) {
  return from_file_text(text, read_value);
}

// Differs from `parse_value` in two ways: the caller sets the nesting limit, and an unpaired
// surrogate escape becomes U+FFFD instead of failing the whole text. That setting has to be made
// before reading starts.
Result<nlohmann::json> parse_peer_value(std::string_view text, int depth_limit) {
  TextReader reader(text, depth_limit);
  reader.replace_lone_surrogates(true);
  return read_whole(reader, read_value);
}

}  // namespace vortiq::json
