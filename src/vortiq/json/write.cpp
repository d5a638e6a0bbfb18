#include "vortiq/json/write.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "vortiq/base/utf8.hpp"
#include "vortiq/json/digits.hpp"
#include "vortiq/json/number.hpp"

namespace vortiq::json {
namespace {

constexpr std::array<bool, 256> make_needs_escape() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr auto needs_escape = make_needs_escape();

// Whether a word (eight or four bytes) holds a byte that needs an escape: below 0x20, a quote or a
// backslash. (x - 0x01..) & ~x & 0x80.. is non-zero exactly when x holds a zero byte; with 0x20.. when it
// holds a byte below 0x20.
template <class Word>
inline bool word_needs_escape(Word w) {
  constexpr Word ones = static_cast<Word>(0x0101010101010101ULL);
  constexpr Word highs = static_cast<Word>(0x8080808080808080ULL);
  const Word quote = w ^ (ones * '"');
  const Word backslash = w ^ (ones * '\\');
  return ((((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w)) &
          highs) != 0;
}

// Output gathered in blocks of its own and moved into the string at the end, which then grows once to its
// final size: one capacity check per piece instead of one per character, and no copy of what was already
// written each time the string would have outgrown its storage. The first block is in place, so a small
// text takes no allocation but the string's own. A piece is at most `capacity` long, however large the
// blocks have grown. Everything written is in the string once the sink is flushed or gone.
class Sink {
 public:
  static constexpr std::size_t capacity = 4096;

  explicit Sink(std::string& s) : s_(s) {}
  ~Sink() { flushed(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Room for `n` more bytes; n must not exceed `capacity`.
  [[gnu::always_inline]] void reserve(std::size_t n) {
    if (static_cast<std::size_t>(e_ - p_) < n) next_block();
  }
  // Unchecked writes: reserve first.
  void put(char c) { *p_++ = c; }
  void put(const char* d, std::size_t n) {
    std::memcpy(p_, d, n);
    p_ += n;
  }
  // A line break and `n` blanks at `q`, sixteen at a time: it needs room for n + 17. Returns the end.
  static char* indent(char* q, std::size_t n) {
    static constexpr char blanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    *q++ = '\n';
    for (std::size_t k = 0; k < n; k += 16) std::memcpy(q + k, blanks, 16);
    return q + n;
  }
  char* cursor() { return p_; }
  void advance_to(char* q) { p_ = q; }

  // The string with everything written so far: for pieces larger than a block, written straight to it.
  std::string& flushed() {
    close_block();
    std::size_t total = s_.size() + first_used_;
    for (const auto& b : blocks_) total += b.used;
    s_.reserve(total);
    s_.append(first_, first_used_);
    for (const auto& b : blocks_) s_.append(b.data.get(), b.used);
    blocks_.clear();
    first_used_ = 0;
    p_ = first_;
    e_ = first_ + capacity;
    return s_;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };

  void close_block() {
    if (blocks_.empty()) {
      first_used_ = static_cast<std::size_t>(p_ - first_);
    } else {
      blocks_.back().used = static_cast<std::size_t>(p_ - blocks_.back().data.get());
    }
  }

  // Blocks grow with the output, up to a limit: a large text takes a few allocations, not one per 4 KiB.
  [[gnu::noinline]] void next_block() {
    close_block();
    const std::size_t size = blocks_.empty() ? 2 * capacity : std::min(2 * blocks_.back().size, max_block);
    blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size, 0});
    p_ = blocks_.back().data.get();
    e_ = p_ + size;
  }

  static constexpr std::size_t max_block = 1 << 20;

  std::string& s_;
  char first_[capacity];
  std::size_t first_used_ = 0;
  std::vector<Block> blocks_;
  char* p_ = first_;
  char* e_ = first_ + capacity;
};

// The same calls straight on a string, for single strings written by TextWriter.
struct StringOut {
  std::string& s;
  void reserve(std::size_t) {}
  void put(char c) { s.push_back(c); }
  void put(const char* d, std::size_t n) { s.append(d, n); }
};

template <class Out>
void put_escaped(Out& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out.put("\\\"", 2);
      break;
    case '\\':
      out.put("\\\\", 2);
      break;
    case '\b':
      out.put("\\b", 2);
      break;
    case '\f':
      out.put("\\f", 2);
      break;
    case '\n':
      out.put("\\n", 2);
      break;
    case '\r':
      out.put("\\r", 2);
      break;
    case '\t':
      out.put("\\t", 2);
      break;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.put(u, sizeof u);
    }
  }
}

// `s` with its quotes at `q`, when nothing in it needs an escape: returns the end of what it wrote (null,
// and nothing of the string kept, otherwise). Short strings, as most keys are, are taken in two
// overlapping loads, or below four bytes as their first, middle and last byte. Needs room for s.size() + 2.
[[gnu::always_inline]] inline char* put_plain(char* q, std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  *q++ = '"';
  if (n >= 8) {
    std::uint64_t w;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (word_needs_escape(w)) return nullptr;
      std::memcpy(q + i, &w, 8);
    }
    if (i < n) {
      std::memcpy(&w, p + n - 8, 8);
      if (word_needs_escape(w)) return nullptr;
      std::memcpy(q + n - 8, &w, 8);
    }
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    if (word_needs_escape(a) || word_needs_escape(b)) return nullptr;
    std::memcpy(q, &a, 4);
    std::memcpy(q + n - 4, &b, 4);
  } else if (n > 0) {
    const auto first = static_cast<unsigned char>(p[0]);
    const auto middle = static_cast<unsigned char>(p[n / 2]);
    const auto last = static_cast<unsigned char>(p[n - 1]);
    if (needs_escape[first] || needs_escape[middle] || needs_escape[last]) return nullptr;
    q[0] = static_cast<char>(first);
    q[n / 2] = static_cast<char>(middle);
    q[n - 1] = static_cast<char>(last);
  }
  q[n] = '"';
  return q + n + 1;
}

bool put_plain(Sink& out, std::string_view s) {
  char* end = put_plain(out.cursor(), s);
  if (!end) return false;
  out.advance_to(end);
  return true;
}

// Offset of the first byte from `i` on that needs an escape, or s.size(); clean words are passed eight bytes
// at a time.
std::size_t find_escape(std::string_view s, std::size_t i) {
  const char* p = s.data();
  const std::size_t n = s.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (word_needs_escape(w)) break;
  }
  for (; i < n; ++i)
    if (needs_escape[static_cast<unsigned char>(p[i])]) return i;
  return n;
}

// `s` as a string literal, plain runs copied whole. An output with room to keep (the sink) has room for
// s.size() + 2 when this starts: each escape makes room for itself, the rest and the closing quote.
template <class Out>
void put_escaped_string(Out& out, std::string_view s) {
  out.put('"');
  std::size_t start = 0;
  for (std::size_t i = find_escape(s, 0); i < s.size(); i = find_escape(s, start)) {
    out.put(s.data() + start, i - start);
    out.reserve(6 + (s.size() - i - 1) + 1);
    put_escaped(out, static_cast<unsigned char>(s[i]));
    start = i + 1;
  }
  out.put(s.data() + start, s.size() - start);
  out.put('"');
}

void put_string(StringOut& out, std::string_view s) {
  put_escaped_string(out, s);
}

void put_string(Sink& out, std::string_view s) {
  if (s.size() + 8 > Sink::capacity) {
    StringOut direct{out.flushed()};
    put_string(direct, s);
    return;
  }
  out.reserve(s.size() + 2);
  if (put_plain(out, s)) return;
  put_escaped_string(out, s);
}

// Writes a whole value, `depth` levels in (for the pretty indent), exactly as the writer's calls would,
// straight from the value's own containers. The walk keeps a stack of its own: a value built in code may
// be nested far deeper than any text the reader accepts, and the call stack must not be what limits it.
// `Library`: floats in nlohmann's own form (1e+20), and what that form has no text of here (a number that
// is not finite, binary, a discarded value) marked as refused.
template <bool Pretty, bool Library = false>
class Dumper {
 public:
  Dumper(std::string& out, std::size_t depth) : out_(out), base_(depth) {}
  bool refused() const { return refused_; }

  void run(const nlohmann::json& root) {
    if (root.is_structured()) return write(root, base_, recursion_budget);
    out_.reserve(scalar_room);
    put_scalar(out_.cursor(), root);
  }

 private:
  using T = nlohmann::json::value_t;

  // Levels written by recursion, which keeps the walk's state in registers; deeper ones go on the stack of
  // the walk's own.
  static constexpr int recursion_budget = 64;
  // Room for any scalar but a string: the longest number.
  static constexpr std::size_t scalar_room = std::max(max_f64_chars, max_int_chars);
  // Keys up to this long are written with their separator, indent and colon in one reservation.
  static constexpr std::size_t short_key = Sink::capacity / 4;

  static std::size_t blanks_at(std::size_t level) { return Pretty ? level * 2 : 0; }

  // A container, `level` levels in.
  void write(const nlohmann::json& v, std::size_t level, int budget) {
    if (budget == 0) return walk(v, level);
    if (v.type() == T::object) {
      const auto& o = *v.get_ptr<const nlohmann::json::object_t*>();
      if (o.empty()) return word("{}", 2);
      const std::size_t blanks = blanks_at(level + 1);
      char lead = '{';
      for (const auto& [key, member] : o) {
        char* q;
        if (key.size() <= short_key) [[likely]] {
          q = line(lead, blanks, key.size() + 4 + scalar_room);
          if (char* end = put_plain(q, key)) {
            q = end;
          } else {  // a key that needs an escape
            out_.advance_to(q);
            put_string(out_, key);
            out_.reserve(2 + scalar_room);
            q = out_.cursor();
          }
        } else {
          out_.advance_to(line(lead, blanks, 0));
          put_string(out_, key);
          out_.reserve(2 + scalar_room);
          q = out_.cursor();
        }
        lead = ',';
        *q++ = ':';
        if constexpr (Pretty) *q++ = ' ';
        put_value(q, member, level + 1, budget - 1);
      }
      close('}', level);
      return;
    }
    const auto& a = *v.get_ptr<const nlohmann::json::array_t*>();
    if (a.empty()) return word("[]", 2);
    const std::size_t blanks = blanks_at(level + 1);
    char lead = '[';
    for (const auto& element : a) {
      put_value(line(lead, blanks, scalar_room), element, level + 1, budget - 1);
      lead = ',';
    }
    close(']', level);
  }

  // `lead` (a bracket or comma) and, pretty, a line break with `blanks` blanks; then room for `room` more
  // bytes at the cursor it returns.
  [[gnu::always_inline]] char* line(char lead, std::size_t blanks, std::size_t room) {
    if (blanks + room + 18 <= Sink::capacity) [[likely]] {
      out_.reserve(blanks + room + 18);
      char* q = out_.cursor();
      *q++ = lead;
      if constexpr (Pretty) q = Sink::indent(q, blanks);
      return q;
    }
    auto& s = out_.flushed();  // an indent longer than a block: a value built in code can be nested that deep
    s.push_back(lead);
    if constexpr (Pretty) {
      s.push_back('\n');
      s.append(blanks, ' ');
    }
    out_.reserve(room);
    return out_.cursor();
  }

  void close(char bracket, std::size_t level) {
    if constexpr (Pretty) {
      const std::size_t blanks = blanks_at(level);
      if (blanks + 18 <= Sink::capacity) [[likely]] {
        out_.reserve(blanks + 18);
        char* q = Sink::indent(out_.cursor(), blanks);
        *q++ = bracket;
        out_.advance_to(q);
        return;
      }
      auto& s = out_.flushed();
      s.push_back('\n');
      s.append(blanks, ' ');
    }
    word(&bracket, 1);
  }

  // A member's or element's value at `q`, which has room for a scalar.
  [[gnu::always_inline]] void put_value(char* q, const nlohmann::json& v, std::size_t level, int budget) {
    if (v.is_structured()) {
      out_.advance_to(q);
      write(v, level, budget);
      return;
    }
    put_scalar(q, v);
  }

  // Anything but an array or object, at `q`, which has room for a scalar (a string makes its own).
  [[gnu::always_inline]] void put_scalar(char* q, const nlohmann::json& v) {
    switch (v.type()) {
      case T::string:
        out_.advance_to(q);
        put_string(out_, *v.get_ptr<const std::string*>());
        return;
      case T::boolean:
        if (*v.get_ptr<const bool*>()) {
          std::memcpy(q, "true", 4);
          q += 4;
        } else {
          std::memcpy(q, "false", 5);
          q += 5;
        }
        break;
      case T::number_unsigned:
        q = digits::write_u64(q, *v.get_ptr<const std::uint64_t*>());
        break;
      case T::number_integer:
        q = digits::write_i64(q, *v.get_ptr<const std::int64_t*>());
        break;
      case T::number_float: {
        const double d = *v.get_ptr<const double*>();
        if (std::isfinite(d)) {
          if constexpr (Library) {
            // The library's own text of the number, through its public dump: its digits are not always
            // the shortest (0.2893955 prints 0.28939550000000003), so no shortest-digits writer matches it.
            const std::string text = v.dump();
            std::memcpy(q, text.data(), text.size());
            q += text.size();
          } else {
            q = put_f64(q, d);
          }
          break;
        }
        [[fallthrough]];
      }
      default:
        if constexpr (Library) refused_ |= !v.is_null();
        std::memcpy(q, "null", 4);
        q += 4;
    }
    out_.advance_to(q);
  }

  // `root` at `level`, on the walk's own stack.
  void walk(const nlohmann::json& root, std::size_t level) {
    base_ = level;
    enter(root);
    while (!open_.empty()) {
      Open& top = open_.back();
      if (top.object) {
        if (top.oit == top.oend) {
          close_open('}');
          continue;
        }
        separate(top);
        put_string(out_, top.oit->first);
        out_.reserve(2);
        out_.put(':');
        if constexpr (Pretty) out_.put(' ');
        const nlohmann::json& v = top.oit->second;
        ++top.oit;
        enter(v);  // may grow `open_`: `top` is not used after this
      } else {
        if (top.ait == top.aend) {
          close_open(']');
          continue;
        }
        separate(top);
        const nlohmann::json& v = *top.ait;
        ++top.ait;
        enter(v);
      }
    }
  }

  struct Open {
    bool object = false;
    bool first = true;
    nlohmann::json::object_t::const_iterator oit{}, oend{};
    nlohmann::json::array_t::const_iterator ait{}, aend{};
  };

  void separate(Open& top) {
    const char lead = top.first ? (top.object ? '{' : '[') : ',';
    top.first = false;
    out_.advance_to(line(lead, blanks_at(base_ + open_.size()), 0));
  }

  void close_open(char bracket) {
    const bool empty = open_.back().first;
    open_.pop_back();
    if (empty) {
      const char pair[2] = {bracket == '}' ? '{' : '[', bracket};
      return word(pair, 2);
    }
    close(bracket, base_ + open_.size());
  }

  [[gnu::always_inline]] void word(const char* w, std::size_t n) {
    out_.reserve(n);
    out_.put(w, n);
  }

  void enter(const nlohmann::json& v) {
    switch (v.type()) {
      case T::object: {
        const auto& o = *v.get_ptr<const nlohmann::json::object_t*>();
        Open f;
        f.object = true;
        f.oit = o.begin();
        f.oend = o.end();
        open_.push_back(f);
        return;
      }
      case T::array: {
        const auto& a = *v.get_ptr<const nlohmann::json::array_t*>();
        Open f;
        f.ait = a.begin();
        f.aend = a.end();
        open_.push_back(f);
        return;
      }
      default:
        out_.reserve(scalar_room);
        put_scalar(out_.cursor(), v);
    }
  }

  Sink out_;
  std::size_t base_;
  std::vector<Open> open_;
  bool refused_ = false;
};

}  // namespace

void append_string(std::string& out, std::string_view s) {
  StringOut o{out};
  put_string(o, s);
}

void TextWriter::newline() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  auto& l = levels_.back();
  if (!l.empty) out_.push_back(',');
  l.empty = false;
  if (style_ == Style::pretty) newline();
}

TextWriter& TextWriter::key(std::string_view k) {
  auto& l = levels_.back();
  if (!l.empty) out_.push_back(',');
  l.empty = false;
  if (style_ == Style::pretty) newline();
  append_string(out_, k);
  out_.append(style_ == Style::pretty ? ": " : ":");
  after_key_ = true;
  return *this;
}

TextWriter& TextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({});
  return *this;
}

TextWriter& TextWriter::end_object() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (style_ == Style::pretty && !empty) newline();
  out_.push_back('}');
  return *this;
}

TextWriter& TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({});
  return *this;
}

TextWriter& TextWriter::end_array() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (style_ == Style::pretty && !empty) newline();
  out_.push_back(']');
  return *this;
}

TextWriter& TextWriter::null() {
  before_value();
  out_.append("null");
  return *this;
}

TextWriter& TextWriter::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
  return *this;
}

TextWriter& TextWriter::u64(std::uint64_t v) {
  before_value();
  append_int(out_, v);
  return *this;
}

TextWriter& TextWriter::i64(std::int64_t v) {
  before_value();
  append_int(out_, v);
  return *this;
}

TextWriter& TextWriter::f64(double v) {
  if (!std::isfinite(v)) return null();
  before_value();
  append_f64(out_, v);
  return *this;
}

TextWriter& TextWriter::f32(float v) {
  if (!std::isfinite(v)) return null();
  before_value();
  append_f32(out_, v);
  return *this;
}

TextWriter& TextWriter::string(std::string_view v) {
  before_value();
  append_string(out_, v);
  return *this;
}

TextWriter& TextWriter::uuid(const Uuid& v) {
  before_value();
  out_.push_back('"');
  v.append_to(out_);
  out_.push_back('"');
  return *this;
}

TextWriter& TextWriter::value(const nlohmann::json& v) {
  before_value();
  if (style_ == Style::pretty) {
    Dumper<true>(out_, levels_.size()).run(v);
  } else {
    Dumper<false>(out_, levels_.size()).run(v);
  }
  return *this;
}

bool append_library_compact(std::string& out, const nlohmann::json& v) {
  const std::size_t mark = out.size();
  bool refused = false;
  {
    Dumper<false, true> dumper(out, 0);
    dumper.run(v);
    refused = dumper.refused();
  }  // flushed into `out` here
  // Escapes are ASCII: the text is UTF-8 exactly where every key and string is.
  if (!refused && utf8::valid(std::string_view(out).substr(mark))) return true;
  out.resize(mark);
  return false;
}

bool append_library_string(std::string& out, std::string_view s) {
  if (!utf8::valid(s)) return false;
  append_string(out, s);
  return true;
}

std::string dump(const nlohmann::json& v, Style style) {
  std::string out;
  if (style == Style::pretty) {
    Dumper<true>(out, 0).run(v);
  } else {
    Dumper<false>(out, 0).run(v);
  }
  return out;
}

Status write_finite_f64(TextWriter& w, double v) {
  if (!std::isfinite(v)) return fail(Error(std::string(msg::non_finite)));
  w.f64(v);
  return {};
}

Status write_widened_f32(TextWriter& w, float v) {
  return write_finite_f64(w, static_cast<double>(v));
}

nlohmann::json int_value(std::int64_t v) {
  if (v >= 0) return static_cast<std::uint64_t>(v);
  return v;
}

Result<nlohmann::json> f64_value(double v) {
  if (!std::isfinite(v)) return fail(Error(std::string(msg::non_finite)));
  return nlohmann::json(v);
}

Result<nlohmann::json> f32_value(float v) {
  return f64_value(static_cast<double>(v));
}

nlohmann::json uuid_value(const Uuid& v) {
  return v.to_string();
}

namespace {

void put(nlohmann::json& obj, std::string_view key, nlohmann::json v) {
  if (obj.is_null()) obj = nlohmann::json::object();
  auto& o = *obj.get_ptr<nlohmann::json::object_t*>();
  o.insert_or_assign(std::string(key), std::move(v));
}

}  // namespace

Status json_put_value(nlohmann::json& obj, std::string_view key, Result<nlohmann::json> v) {
  if (!v) return fail(std::move(v).error());
  put(obj, key, std::move(*v));
  return {};
}

void json_put_string(nlohmann::json& obj, std::string_view key, std::string_view v) {
  put(obj, key, nlohmann::json(std::string(v)));
}

void json_put_owned_string(nlohmann::json& obj, std::string_view key, const std::optional<std::string>& v) {
  put(obj, key, v ? nlohmann::json(*v) : nlohmann::json(nullptr));
}

void json_put_uuid(nlohmann::json& obj, std::string_view key, const Uuid& v) {
  put(obj, key, uuid_value(v));
}

void json_put_optional_uuid(nlohmann::json& obj, std::string_view key, const std::optional<Uuid>& v) {
  put(obj, key, v ? uuid_value(*v) : nlohmann::json(nullptr));
}

void json_put_u64(nlohmann::json& obj, std::string_view key, std::uint64_t v) {
  put(obj, key, nlohmann::json(v));
}

void json_put_i32(nlohmann::json& obj, std::string_view key, std::int32_t v) {
  put(obj, key, int_value(v));
}

Status json_put_f64(nlohmann::json& obj, std::string_view key, double v) {
  return json_put_value(obj, key, f64_value(v));
}

Status json_put_f32(nlohmann::json& obj, std::string_view key, float v) {
  return json_put_value(obj, key, f32_value(v));
}

Status json_put_f32_pair(nlohmann::json& obj, std::string_view key, const std::pair<float, float>& v) {
  auto a = f32_value(v.first);
  if (!a) return fail(std::move(a).error());
  auto b = f32_value(v.second);
  if (!b) return fail(std::move(b).error());
  return json_put_value(obj, key, nlohmann::json::array({std::move(*a), std::move(*b)}));
}

void json_put_bool(nlohmann::json& obj, std::string_view key, bool v) {
  put(obj, key, nlohmann::json(v));
}

void json_put_optional_bool(nlohmann::json& obj, std::string_view key, std::optional<bool> v) {
  put(obj, key, v ? nlohmann::json(*v) : nlohmann::json(nullptr));
}

void json_put_uuid_list(nlohmann::json& obj, std::string_view key, std::span<const Uuid> v) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& u : v) a.push_back(uuid_value(u));
  put(obj, key, std::move(a));
}

void json_put_u32_list(nlohmann::json& obj, std::string_view key, std::span<const std::uint32_t> v) {
  nlohmann::json a = nlohmann::json::array();
  for (auto u : v) a.push_back(static_cast<std::uint64_t>(u));
  put(obj, key, std::move(a));
}

void json_put_json_list(nlohmann::json& obj, std::string_view key, std::span<const nlohmann::json> v) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& e : v) a.push_back(e);
  put(obj, key, std::move(a));
}

void json_put_json_object(nlohmann::json& obj, std::string_view key, const nlohmann::json& v) {
  put(obj, key, v);
}

}  // namespace vortiq::json
