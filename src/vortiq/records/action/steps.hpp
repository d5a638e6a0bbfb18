// The leaf steps of an instruction tree, each described once by its InstructionKind. A new kind is its record
// and its description here, its place in InstructionVariant, its case in the runner (actions/executor) and
// its executor; every other reading and writing of the variant comes from the description.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/record.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/keys/keyname/keyname.hpp"
#include "vortiq/records/asset_ref/asset_ref.hpp"

namespace vortiq::records::action {

using asset_ref::AssetRef;
using keys::keyname::KeyName;

struct CommandAction {
  std::string command;
  friend bool operator==(const CommandAction&, const CommandAction&) = default;
};

struct KeyboardAction {
  std::vector<KeyName> keys;  // pressed and released in this order; may repeat
  double duration = 0;        // seconds held
  friend bool operator==(const KeyboardAction&, const KeyboardAction&) = default;
};

struct SoundAction {
  AssetRef audio;
  float volume = 0;               // percent of the sound's own level; no range is enforced
  std::pair<float, float> cut{};  // kept and written back; playing does not use it
  friend bool operator==(const SoundAction&, const SoundAction&) = default;
};

struct WidgetAction {
  nlohmann::json event;  // interpreted by the widget it is applied to
  std::optional<json::Uuid> target;
  friend bool operator==(const WidgetAction&, const WidgetAction&) = default;
};

struct WebhookAction {
  std::string url;
  friend bool operator==(const WebhookAction&, const WebhookAction&) = default;
};

// The members of a key step and the asset references of a sound step and of an action, read and written
// another way than their type's.
struct KeyListCodec {  // key names in order, repeats kept
  static json::Result<std::vector<KeyName>> read(json::Reader& r);
  static void text(json::TextWriter& w, const std::vector<KeyName>& keys);
  static json::Status put(nlohmann::json& obj, std::string_view key, const std::vector<KeyName>& keys);
};
struct AssetRefCodec {  // the asset is resolved when read; a later failure gives the reference back
  static json::Result<AssetRef> read(json::Reader& r);
  static void text(json::TextWriter& w, const AssetRef& a);
  static void stored(json::TextWriter& w, const AssetRef& a);
  static nlohmann::json value(const AssetRef& a);
};

// What describes each kind of node of an instruction tree: its `tag` in messages ("t"), and its record for
// json::Described (the record's `name` in reading errors, its `fields` in declaration order, or a `newtype`).
// Every alternative of InstructionVariant has one; the reader, the writers and the guess at a stored
// variant's kind come from it.
template <class Kind>
struct InstructionKind;

template <>
struct InstructionKind<CommandAction> {
  static constexpr std::string_view tag = "Command";
  static constexpr std::string_view name = "CommandAction";
  static constexpr auto fields = std::tuple{json::field("command", &CommandAction::command)};
};

template <>
struct InstructionKind<SoundAction> {
  static constexpr std::string_view tag = "Sound";
  static constexpr std::string_view name = "SoundAction";
  static constexpr auto fields =
      std::tuple{json::field("audio", &SoundAction::audio, AssetRefCodec{}),
                 json::field("volume", &SoundAction::volume), json::field("cut", &SoundAction::cut)};
};

template <>
struct InstructionKind<KeyboardAction> {
  static constexpr std::string_view tag = "Keyboard";
  static constexpr std::string_view name = "KeyboardAction";
  static constexpr auto fields = std::tuple{json::field("keys", &KeyboardAction::keys, KeyListCodec{}),
                                            json::field("duration", &KeyboardAction::duration)};
};

// "target" may be left out of the object form (no target), not out of the array form.
template <>
struct InstructionKind<WidgetAction> {
  static constexpr std::string_view tag = "Widget";
  static constexpr std::string_view name = "WidgetAction";
  static constexpr auto fields =
      std::tuple{json::field("event", &WidgetAction::event),
                 json::field("target", &WidgetAction::target, json::Presence::optional)};
};

template <>
struct InstructionKind<WebhookAction> {
  static constexpr std::string_view tag = "Webhook";
  static constexpr std::string_view name = "WebhookAction";
  static constexpr auto fields = std::tuple{json::field("url", &WebhookAction::url)};
};

// A kind's content: read from an object (keys in any order, unknown keys skipped) or an array of its members
// in declaration order; written as compact text in declaration order, as the stored text and as a JSON value
// (keys sorted, 32-bit floats widened exactly; a number that is not finite fails in these two).
template <class Kind>
using KindForm = json::Described<InstructionKind<Kind>>;

}  // namespace vortiq::records::action
