#include "vortiq/profile/duplicate.hpp"

#include "vortiq/actions/action/action.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/profile/operations.hpp"
#include "vortiq/records/widget/widget.hpp"
#include "vortiq/widgets/store/widget.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace vortiq::profile {

namespace fs = std::filesystem;
using json::Uuid;
using IdMap = std::unordered_map<Uuid, Uuid>;

namespace {

std::optional<Uuid> read_uuid(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) return std::nullopt;
  return *id;
}

// A list of action ids carried over to the copy's actions; ids of actions that no longer exist are left
// out. A value that is not a list of UUIDs stays as it is.
void remap_targets(nlohmann::json& target, const IdMap& actions) {
  if (!target.is_array()) return;
  std::vector<Uuid> ids;
  for (const auto& element : target) {
    auto id = read_uuid(element);
    if (!id) return;
    ids.push_back(*id);
  }
  nlohmann::json remapped = nlohmann::json::array();
  for (const auto& id : ids)
    if (auto found = actions.find(id); found != actions.end()) remapped.push_back(found->second.to_string());
  target = std::move(remapped);
}

// Gives every element of `list` a new "id", recording old → new. False when an id is not a UUID.
bool renew_ids(nlohmann::json& list, IdMap& renewed, const std::function<void(nlohmann::json&)>& also = {}) {
  for (auto& element : list) {
    if (!element.is_object()) return false;
    auto id = element.find("id");
    if (id == element.end()) return false;
    auto old_id = read_uuid(*id);
    if (!old_id) return false;
    const Uuid fresh = Uuid::new_v4();
    *id = fresh.to_string();
    renewed[*old_id] = fresh;
    if (also) also(element);
  }
  return true;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

}  // namespace

expected<Profile, std::string> profile_clone_fresh_ids(const Profile& source) {
  auto value = records::profile::serialize_profile(source);
  if (!value) return unexpected("the profile cannot be written: " + value.error().text());
  nlohmann::json profile = std::move(*value);
  profile["id"] = Uuid::new_v4().to_string();

  IdMap actions;
  if (auto list = profile.find("actions"); list != profile.end() && list->is_array()) {
    if (!renew_ids(*list, actions)) return unexpected(std::string("an action id is not a UUID"));
  }
  if (auto list = profile.find("events"); list != profile.end() && list->is_array()) {
    for (auto& trigger : *list)
      if (trigger.is_object())
        if (auto target = trigger.find("target"); target != trigger.end()) remap_targets(*target, actions);
  }
  IdMap widgets;
  if (auto list = profile.find("widgets"); list != profile.end() && list->is_array()) {
    const bool renewed = renew_ids(*list, widgets, [&](nlohmann::json& widget) {
      auto type = widget.find("type");
      if (type == widget.end() || !type->is_string() ||
          !records::widget::widget_target_lists_actions(type->get_ref<const std::string&>()))
        return;
      auto setup = widget.find("setup");
      if (setup == widget.end() || !setup->is_object()) return;
      auto settings = setup->find("settings");
      if (settings == setup->end() || !settings->is_object()) return;
      if (auto target = settings->find("target"); target != settings->end()) remap_targets(*target, actions);
    });
    if (!renewed) return unexpected(std::string("a widget id is not a UUID"));
  }

  // Widget steps, and any text that names a widget, follow the widget to its new id.
  std::string text = json::dump(profile, json::Style::compact);
  for (const auto& [old_id, fresh] : widgets) replace_all(text, old_id.to_string(), fresh.to_string());

  auto reparsed = json::parse_value(text);
  if (!reparsed) return unexpected("the copy does not read back: " + reparsed.error().text());
  auto copy = records::profile::profile_from_value(std::move(*reparsed));
  if (!copy) return unexpected("the copy does not read back: " + copy.error().text());
  return std::move(*copy);
}

std::optional<Uuid> profile_duplicate(ProfileStore& store, const Uuid& id) {
  // The map stays locked to the end: nothing else changes the registry while the copy is made.
  std::unique_lock profiles(store.profiles->lock);
  auto source = store.profiles->by_id.find(id);
  if (source == store.profiles->by_id.end()) return std::nullopt;
  std::size_t position = 0;
  {
    std::shared_lock items(store.items->lock);
    auto found = store.items->ids.position(id);
    if (!found) return std::nullopt;
    position = *found;
  }
  auto copy = profile_clone_fresh_ids(source->second);
  if (!copy) return std::nullopt;

  profile_set_name(*copy, copy->name->get() + " (copy)");
  {
    std::unique_lock items(store.items->lock);
    auto& ids = store.items->ids;
    // Looked up again: a reorder may have moved the source meanwhile.
    position = ids.position(id).value_or(position);
    ids.insert(position + 1, copy->id);
  }
  // Built aside from the source folder's content and moved into place once it holds the copy's own id: a
  // duplicate cut short leaves no second folder of the source. A failure is printed; the copy is current
  // next and saved then.
  (void)profile_save_new(store.profiles_folder, *copy,
                         profile_folder_path(store.profiles_folder, source->second));
  const Uuid copy_id = copy->id;
  store.profiles->by_id.emplace(copy_id, std::move(*copy));
  return copy_id;
}

std::optional<Uuid> profile_merge(ProfileStore& store, const Uuid& first, const Uuid& second) {
  auto first_source = profile_get(store, first);
  if (!first_source) return std::nullopt;
  auto merged = profile_clone_fresh_ids(*first_source);
  if (!merged) return std::nullopt;
  auto second_source = profile_get(store, second);
  if (!second_source) return std::nullopt;
  {
    auto other = profile_clone_fresh_ids(*second_source);
    if (!other) return std::nullopt;
    for (auto& action : records::action::actions_list_ordered(other->actions))
      records::action::actions_upsert(merged->actions, actions::action::action_clone(action));
    for (const auto& widget : records::widget::widgets_collect(other->widgets))
      (void)records::widget::widgets_upsert(merged->widgets, widgets::widget_clone(widget));
    for (const auto& trigger_id : records::trigger::triggers_ordered_ids(other->events))
      if (auto trigger = records::trigger::triggers_get(other->events, trigger_id))
        (void)records::trigger::triggers_upsert(merged->events, std::move(*trigger));
  }
  profile_set_name(*merged, trimmed(first_source->name->get()) + " + " + second_source->name->get());
  // A profile that cannot be written as JSON is not added; a file that cannot be written is printed by the
  // save and the merged profile is listed all the same.
  if (!records::profile::serialize_profile(*merged)) return std::nullopt;
  (void)profile_save_new(store.profiles_folder, *merged);  // a failure is printed
  const Uuid merged_id = merged->id;
  profile_list_insert(store, std::move(*merged));
  return merged_id;
}

}  // namespace vortiq::profile
