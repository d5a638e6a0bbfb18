/*
 * Reads and writes the records of integration packages. The readers describe their members to
 * json::read_struct and use the small helpers here for sets and paths. The writers build compact
 * or styled text by hand in a fixed key order; only the deploy config can fail, because its paths
 * must first become text. The status writer tags the busy state with its name and adds contents
 * that depend on the state.
 */
#include "vortiq/records/integration/integration.hpp"

#include <array>

#include "vortiq/json/read.hpp"
#include "vortiq/records/path_text/path_text.hpp"

namespace vortiq::records::integration {
namespace {

// Repeats collapse and the order read is lost: ["b","a","b"] is written back by write_names as
// ["a","b"].
json::Result<NameSet> read_name_set(json::Reader& r) {
  auto list = json::read_list(r, json::read_string);
  if (!list) return json::fail(std::move(list).error());
  return NameSet(std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
}

json::Result<std::filesystem::path> read_path(json::Reader& r) {
  auto text = json::read_string(r);
  if (!text) return json::fail(std::move(text).error());
  return std::filesystem::path(std::move(*text));
}

json::Result<std::vector<std::filesystem::path>> read_paths(json::Reader& r) {
  return json::read_list(r, read_path);
}

void write_names(json::TextWriter& w, const NameSet& names) {
  w.begin_array();
  for (const auto& n : names) w.string(n);
  w.end_array();
}

void write_optional_string(json::TextWriter& w, const std::optional<std::string>& s) {
  if (s)
    w.string(*s);
  else
    w.null();
}

// Gives [execution id, namespace]. The entries of Executing are written the other way round,
// [namespace, execution id], so a reader of "c" has to look at "t" first.
void write_owner(json::TextWriter& w, const BusyOwner& o) {
  w.begin_array().uuid(o.execution_id).string(o.namespace_).end_array();
}

}  // namespace

std::string_view busy_state_name(const BusyState& s) {
  // Indexed by the variant's alternative, so the names must follow the order in BusyState:
  // Deploying is 0 and Standby is 4. A new alternative needs its name at the same place.
  static constexpr std::array<std::string_view, 5> names{"Deploying", "Updating", "Uninstalling", "Executing",
                                                         "Standby"};
  return names[s.index()];
}

// "flags" and "client_version" may be missing from a manifest, while the other six members must be
// there. manifest_to_json_text writes all eight, so a manifest that lacked the two gains them when
// written back.
json::Result<Manifest> deserialize_manifest(json::Reader& r) {
  return json::read_struct(
      r, "Manifest", Manifest{}, json::required("namespace", &Manifest::namespace_),
      json::required("name", &Manifest::name), json::required("description", &Manifest::description),
      json::required("version", &Manifest::version),
      json::required("dependencies", &Manifest::dependencies, read_name_set),
      json::required("optional_dependencies", &Manifest::optional_dependencies, read_name_set),
      json::optional("flags", &Manifest::flags, read_name_set),
      json::optional("client_version", &Manifest::client_version));
}

json::Result<DeployConfig> deserialize_deploy_config(json::Reader& r) {
  return json::read_struct(r, "DeployConfig", DeployConfig{},
                           json::optional("checked_version", &DeployConfig::checked_version),
                           json::required("managed_paths", &DeployConfig::managed_paths, read_paths),
                           json::required("deployed", &DeployConfig::deployed));
}

json::Result<IntegrationData> deserialize_integration_data(json::Reader& r) {
  return json::read_struct(r, "IntegrationData", IntegrationData{},
                           json::required("filename", &IntegrationData::filename),
                           json::required("version", &IntegrationData::version),
                           json::required("namespace", &IntegrationData::namespace_),
                           json::required("dependencies", &IntegrationData::dependencies, read_name_set));
}

std::string manifest_to_json_text(const Manifest& m) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("namespace").string(m.namespace_);
  w.key("name").string(m.name);
  w.key("description").string(m.description);
  w.key("version").u64(m.version);
  w.key("dependencies");
  write_names(w, m.dependencies);
  w.key("optional_dependencies");
  write_names(w, m.optional_dependencies);
  w.key("flags");
  write_names(w, m.flags);
  w.key("client_version");
  write_optional_string(w, m.client_version);
  w.end_object();
  return out;
}

json::Result<std::string> deploy_config_to_json_text(const DeployConfig& d, json::Style style) {
  // All paths are converted before any text is written, so one that fails ends the call with no
  // output begun. The vector keeps their order and repeats.
  std::vector<std::string> paths;
  paths.reserve(d.managed_paths.size());
  for (const auto& p : d.managed_paths) {
    auto text = path_text::path_to_text(p);
    if (!text) return json::fail(std::move(text).error());
    paths.push_back(std::move(*text));
  }
  std::string out;
  json::TextWriter w(out, style);
  w.begin_object();
  w.key("checked_version");
  write_optional_string(w, d.checked_version);
  w.key("managed_paths").begin_array();
  for (const auto& p : paths) w.string(p);
  w.end_array();
  w.key("deployed").boolean(d.deployed);
  w.end_object();
  return out;
}

std::string integration_status_to_json_text(const IntegrationStatus& s) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object().key("busy").begin_object();
  w.key("t").string(busy_state_name(s.busy));
  std::visit(
      [&](const auto& state) {
        using T = std::decay_t<decltype(state)>;
        // The choice has to be made at compile time: the lambda is instantiated for each state,
        // and Executing has no owner while Standby has neither owner nor executions, so a plain if
        // would not compile.
        if constexpr (std::is_same_v<T, Executing>) {
          w.key("c").begin_array();
          // The set is ordered by namespace and then by id, so equal sets print the same text
          // whatever order the executions started in.
          for (const auto& [ns, id] : state.executions) w.begin_array().string(ns).uuid(id).end_array();
          w.end_array();
        } else if constexpr (!std::is_same_v<T, Standby>) {
          // Deploying, Updating and Uninstalling end up here. A further state without an owner
          // member would fail to compile until it gets its own branch.
          w.key("c");
          write_owner(w, state.owner);
        }
      },
      s.busy);
  w.end_object();
  w.key("deployed");
  // Null means not known yet, which differs from false. A fresh status prints
  // {"busy":{"t":"Standby"},"deployed":null}.
  if (s.deployed)
    w.boolean(*s.deployed);
  else
    w.null();
  w.end_object();
  return out;
}

}  // namespace vortiq::records::integration
