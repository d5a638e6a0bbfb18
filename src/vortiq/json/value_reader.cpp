/*
 * Walks a tree already in memory, nlohmann::json or Held, through the same pull-style calls. slot_
 * points at the value to be read next. Reading a value whole clears it, while opening a container
 * moves it into a frame on frames_, from which next_element or next_key then points slot_ at one
 * child after another. Those two calls and end_array use the innermost frame unchecked, so a
 * container must be open. hold and value take the subtree out of the source, so the tree is used
 * up by reading.
 */
#include "vortiq/json/read.hpp"
#include "vortiq/json/reader.hpp"

namespace vortiq::json {
namespace {

using value_t = nlohmann::json::value_t;

Error no_value() {
  return Error("no value to read");
}
Error too_deep() {
  return Error(std::string(msg::recursion_limit), std::nullopt, Error::Kind::too_deep);
}

Kind kind_of(const nlohmann::json& v) {
  switch (v.type()) {
    case value_t::boolean:
      return Kind::boolean;
    case value_t::number_unsigned:
    case value_t::number_integer:
    case value_t::number_float:
      return Kind::number;
    case value_t::string:
      return Kind::string;
    case value_t::array:
      return Kind::array;
    case value_t::object:
      return Kind::object;
    // Null lands here, as would the library's binary and discarded types.
    default:
      return Kind::null;
  }
}

Scalar scalar_of(const nlohmann::json& v) {
  Scalar s;
  s.kind = kind_of(v);
  switch (v.type()) {
    case value_t::boolean:
      s.b = v.get<bool>();
      break;
    case value_t::number_unsigned:
      s.n.type = Number::Type::u64;
      s.n.u = v.get<std::uint64_t>();
      break;
    case value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      // A non-negative signed integer is reported as u64, so 5 reads the same whichever way the
      // tree stores it; i64 is left for negative numbers.
      if (i >= 0) {
        s.n.type = Number::Type::u64;
        s.n.u = static_cast<std::uint64_t>(i);
      } else {
        s.n.type = Number::Type::i64;
        s.n.i = i;
      }
      break;
    }
    case value_t::number_float:
      s.n.type = Number::Type::f64;
      s.n.f = v.get<double>();
      break;
    case value_t::string:
      s.s = *v.get_ptr<const std::string*>();
      break;
    // Null, arrays and objects carry their kind alone.
    default:
      break;
  }
  return s;
}

// Nesting of `v` from its own level, `limit` levels at most.
bool within(const nlohmann::json& v, int limit) {
  if (!v.is_structured()) return true;
  // Tested after the scalar case, so a scalar passes even with limit 0. With limit 1, [1] passes
  // but [[1]] fails, because the inner array is checked with 0.
  if (limit <= 0) return false;
  for (const auto& e : v) {
    if (e.is_structured() && !within(e, limit - 1)) return false;
  }
  return true;
}

// The case numbers follow the order of the alternatives in Held's variant; reordering those would
// change the answers here without a compile error.
Kind kind_of(const Held& h) {
  switch (h.v.index()) {
    case 0:
      return Kind::null;
    case 1:
      return Kind::boolean;
    case 2:
    case 3:
    case 4:
      return Kind::number;
    case 5:
      return Kind::string;
    case 6:
      return Kind::array;
    default:
      return Kind::object;
  }
}

// At most one of these tests matches, since a variant holds one alternative at a time. Null and
// containers fall through with just the kind set.
Scalar scalar_of(const Held& h) {
  Scalar s;
  s.kind = kind_of(h);
  if (auto* b = std::get_if<bool>(&h.v)) s.b = *b;
  if (auto* u = std::get_if<std::uint64_t>(&h.v)) {
    s.n.type = Number::Type::u64;
    s.n.u = *u;
  }
  if (auto* i = std::get_if<std::int64_t>(&h.v)) {
    s.n.type = Number::Type::i64;
    s.n.i = *i;
  }
  if (auto* f = std::get_if<double>(&h.v)) {
    s.n.type = Number::Type::f64;
    s.n.f = *f;
  }
  if (auto* str = std::get_if<std::string>(&h.v)) s.s = *str;
  return s;
}

bool within(const Held& h, int limit) {
  const auto* arr = std::get_if<Held::Array>(&h.v);
  const auto* obj = std::get_if<Held::Object>(&h.v);
  if (!arr && !obj) return true;
  if (limit <= 0) return false;
  if (arr) {
    for (const auto& e : *arr)
      if (!within(e, limit - 1)) return false;
  } else {
    for (const auto& m : *obj)
      if (!within(m.second, limit - 1)) return false;
  }
  return true;
}

// An externally tagged value's errors: an object of other than one member, or neither string nor object.
Error not_one_member() {
  return Error(msg::invalid_value(Unexpected::of(Unexpected::Kind::map), "map with a single key"));
}
template <class V>
Error not_a_tag(const V& v) {
  return Error(msg::invalid_type(unexpected_of(scalar_of(v)), "string or map"));
}

// Whether a container may open inside `open` open ones.
Status room_for_a_level(std::size_t open) {
  // With max_depth containers open another is refused; with one fewer open, it is the last
  // allowed.
  if (open >= static_cast<std::size_t>(max_depth)) return fail(too_deep());
  return {};
}

}  // namespace

// ValueReader

Result<Kind> ValueReader::peek() {
  if (!slot_) return fail(no_value());
  // slot_ is left set, so the caller can look at the kind first and then choose how to read the
  // value.
  return kind_of(*slot_);
}

Result<Scalar> ValueReader::scalar() {
  if (!slot_) return fail(no_value());
  Scalar s = scalar_of(*slot_);
  slot_ = nullptr;
  return s;
}

Status ValueReader::begin_array() {
  if (!slot_ || !slot_->is_array()) return fail(no_value());
  VQ_TRY_VOID(room_for_a_level(frames_.size()));
  // The frame remembers the container and slot_ is emptied, so a read before the first
  // next_element fails instead of returning the array itself.
  frames_.push_back(Frame{slot_, 0, {}});
  slot_ = nullptr;
  return {};
}

Result<bool> ValueReader::next_element() {
  auto& f = frames_.back();
  auto& arr = *f.node->get_ptr<nlohmann::json::array_t*>();
  if (f.count < arr.size()) {
    slot_ = &arr[f.count++];
    return true;
  }
  // Reaching the end closes the array here. A caller that loops until false must not call
  // end_array as well, or it would act on the enclosing frame.
  frames_.pop_back();
  return false;
}

Status ValueReader::end_array() {
  auto& f = frames_.back();
  const auto size = f.node->get_ptr<nlohmann::json::array_t*>()->size();
  // For callers that stop after a fixed number of elements. It compares elements handed out, not
  // consumed: with three in the array and two requested, this fails and the frame stays open.
  if (f.count < size) return fail(Error(msg::invalid_length(size, "fewer elements in array")));
  frames_.pop_back();
  return {};
}

Status ValueReader::begin_object() {
  if (!slot_ || !slot_->is_object()) return fail(no_value());
  VQ_TRY_VOID(room_for_a_level(frames_.size()));
  // The object is walked by iterator, which the frame keeps between calls.
  frames_.push_back(Frame{slot_, 0, slot_->get_ptr<nlohmann::json::object_t*>()->begin()});
  slot_ = nullptr;
  return {};
}

Result<std::optional<std::string_view>> ValueReader::next_key() {
  auto& f = frames_.back();
  auto& obj = *f.node->get_ptr<nlohmann::json::object_t*>();
  if (f.it != obj.end()) {
    slot_ = &f.it->second;
    // The view points at the key inside the tree, and moving the member's value out does not
    // disturb it.
    std::string_view key = f.it->first;
    ++f.it;
    ++f.count;
    return std::optional<std::string_view>(key);
  }
  frames_.pop_back();
  return std::optional<std::string_view>();
}

Status ValueReader::skip() {
  // The tree is already built, so dropping the pointer passes over the whole subtree, however
  // deep.
  slot_ = nullptr;
  return {};
}

Result<Held> ValueReader::hold() {
  if (!slot_) return fail(no_value());
  // A subtree taken whole bypasses the check in begin_array and begin_object, so its nesting is
  // measured here against what the open frames leave: with three open, max_depth - 3 levels. This
  // comes before the move, so a refused value stays intact.
  if (!within(*slot_, max_depth - static_cast<int>(frames_.size()))) return fail(too_deep());
  Held h = to_held(std::move(*slot_));
  slot_ = nullptr;
  return h;
}

Result<nlohmann::json> ValueReader::value() {
  if (!slot_) return fail(no_value());
  if (!within(*slot_, max_depth - static_cast<int>(frames_.size()))) return fail(too_deep());
  // The node left behind becomes null but keeps its place in its container, so the counts and
  // iterators of open frames stay good.
  nlohmann::json v = std::move(*slot_);
  slot_ = nullptr;
  return v;
}

Result<EnumTag> ValueReader::enum_begin() {
  if (!slot_) return fail(no_value());
  if (slot_->is_string()) {
    // A bare string is a tag with no content, marked by false, and nothing remains to be read.
    EnumTag tag{*slot_->get_ptr<const std::string*>(), false};
    slot_ = nullptr;
    return tag;
  }
  if (slot_->is_object()) {
    auto& obj = *slot_->get_ptr<nlohmann::json::object_t*>();
    if (obj.size() != 1) return fail(not_one_member());
    EnumTag tag{obj.begin()->first, true};
    // For {"a": 1} the tag is "a" and the next read yields 1. No frame is pushed for the wrapping
    // object.
    slot_ = &obj.begin()->second;
    return tag;
  }
  return fail(not_a_tag(*slot_));
}

Status ValueReader::enum_end() {
  // enum_begin opened no frame, so there is none to close.
  return {};
}

// HeldReader

Result<Kind> HeldReader::peek() {
  if (!slot_) return fail(no_value());
  return kind_of(*slot_);
}

Result<Scalar> HeldReader::scalar() {
  if (!slot_) return fail(no_value());
  Scalar s = scalar_of(*slot_);
  slot_ = nullptr;
  return s;
}

Status HeldReader::begin_array() {
  if (!slot_ || !std::holds_alternative<Held::Array>(slot_->v)) return fail(no_value());
  VQ_TRY_VOID(room_for_a_level(frames_.size()));
  // A position is enough for objects as well as arrays here, because Held::Object is indexed by
  // number.
  frames_.push_back(Frame{slot_, 0});
  slot_ = nullptr;
  return {};
}

Result<bool> HeldReader::next_element() {
  auto& f = frames_.back();
  auto& arr = std::get<Held::Array>(f.node->v);
  if (f.count < arr.size()) {
    slot_ = &arr[f.count++];
    return true;
  }
  frames_.pop_back();
  return false;
}

Status HeldReader::end_array() {
  auto& f = frames_.back();
  const auto size = std::get<Held::Array>(f.node->v).size();
  // The message carries both figures: with five elements and two read, the length is 5 and the
  // expectation is built from 2.
  if (f.count < size) return fail(Error(msg::invalid_length(size, msg::elements_in_sequence(f.count))));
  frames_.pop_back();
  return {};
}

Status HeldReader::begin_object() {
  if (!slot_ || !std::holds_alternative<Held::Object>(slot_->v)) return fail(no_value());
  VQ_TRY_VOID(room_for_a_level(frames_.size()));
  frames_.push_back(Frame{slot_, 0});
  slot_ = nullptr;
  return {};
}

Result<std::optional<std::string_view>> HeldReader::next_key() {
  auto& f = frames_.back();
  auto& obj = std::get<Held::Object>(f.node->v);
  if (f.count < obj.size()) {
    // Members come in stored order, and the count moves on before the value is read, so an unread
    // value is simply passed over.
    auto& m = obj[f.count++];
    slot_ = &m.second;
    return std::optional<std::string_view>(m.first);
  }
  frames_.pop_back();
  return std::optional<std::string_view>();
}

Status HeldReader::skip() {
  slot_ = nullptr;
  return {};
}

Result<Held> HeldReader::hold() {
  if (!slot_) return fail(no_value());
  if (!within(*slot_, max_depth - static_cast<int>(frames_.size()))) return fail(too_deep());
  // Already a Held, so it is moved out without conversion; value() has to build JSON from it
  // instead.
  Held h = std::move(*slot_);
  slot_ = nullptr;
  return h;
}

Result<nlohmann::json> HeldReader::value() {
  if (!slot_) return fail(no_value());
  if (!within(*slot_, max_depth - static_cast<int>(frames_.size()))) return fail(too_deep());
  nlohmann::json v = to_value(std::move(*slot_));
  slot_ = nullptr;
  return v;
}

Result<EnumTag> HeldReader::enum_begin() {
  if (!slot_) return fail(no_value());
  if (auto* s = std::get_if<std::string>(&slot_->v)) {
    // `s` points into the node itself, so clearing slot_ first does not affect the tag built from
    // it.
    slot_ = nullptr;
    return EnumTag{*s, false};
  }
  if (auto* obj = std::get_if<Held::Object>(&slot_->v)) {
    if (obj->size() != 1) return fail(not_one_member());
    slot_ = &obj->front().second;
    return EnumTag{obj->front().first, true};
  }
  // slot_ is not cleared on this path, so the value that was neither string nor object can still
  // be read.
  return fail(not_a_tag(*slot_));
}

Status HeldReader::enum_end() {
  return {};
}

}  // namespace vortiq::json
