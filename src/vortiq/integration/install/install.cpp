#include "vortiq/integration/install/install.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/integration/registry/config_files.hpp"
#include "vortiq/integration/registry/folders.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/misc/folder_copy/folder_copy.hpp"
#include "vortiq/platform/zip/extract.hpp"
#include "vortiq/records/integration/json_file.hpp"
#include "vortiq/rt/runtime.hpp"

namespace vortiq::integration::install {

namespace window_events = hub::window_events;

namespace fs = std::filesystem;

namespace {

std::string system_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// Why a package's entry is refused, for the user to see what is wrong with the archive.
std::string_view refusal_of(platform::zip::SkippedKind kind) {
  using Kind = platform::zip::SkippedKind;
  switch (kind) {
    case Kind::unsafe_name:
      return "leads outside the package";
    case Kind::symbolic_link:
      return "is a symbolic link; a package holds only files and folders";
    case Kind::fifo:
      return "is a FIFO; a package holds only files and folders";
    case Kind::device:
      return "is a device; a package holds only files and folders";
    case Kind::socket:
      return "is a socket; a package holds only files and folders";
    case Kind::other:
      break;
  }
  return "is neither a file nor a folder; a package holds only files and folders";
}

// The folder an archive is unpacked into: beside installed/ (so the package moves into place with one
// rename), named with a character no namespace may hold, and removed with everything in it when it goes.
class ExtractionFolder {
 public:
  static expected<ExtractionFolder, std::string> create() {
    const fs::path parent = registry::integrations_dir();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return unexpected(system_text(error));
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path path = parent / ("~extract-" + random_alphanumerics(6));
      if (fs::create_directory(path, error)) return ExtractionFolder(std::move(path));
      if (error) return unexpected(system_text(error));
    }
    return unexpected(std::string("cannot create a unique extraction folder"));
  }
  ExtractionFolder(ExtractionFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ExtractionFolder& operator=(ExtractionFolder&&) = delete;
  ~ExtractionFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ExtractionFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Moves the unpacked package into installed/<namespace>, replacing what is there. A move across file
// systems falls back to a copy.
expected<void, std::string> put_in_place(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  if (error) return unexpected(system_text(error));
  if (fs::exists(fs::symlink_status(to))) {
    fs::remove_all(to, error);
    if (error) return unexpected(system_text(error));
  }
  fs::rename(from, to, error);
  if (!error) return {};
  // The shared copy tells a full disk as such, where the standard library's says "Input/output error".
  if (auto copied = misc::folder_copy::copy_folder_content(from, to); !copied)
    return unexpected(copied.error().path.string() + ": " + system_text(copied.error().code));
  return {};
}

// The package's default user configuration, for a user who has none yet: its text, to be copied to the
// data folder, and its object.
struct DefaultUserConfig {
  std::string text;
  nlohmann::json config;
};

// The JSON kind a default holds, for the refusal of one that is no object.
std::string_view kind_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    default:
      return "a number";
  }
}

// Nothing when the package has no default or the user has a configuration already. A default that does
// not read (cut, not UTF-8, nested deeper than the reader goes, a folder) or reads as no object is refused:
// its copy would read back as the empty object at the next start, and the user would never learn why the
// package's settings were lost.
expected<std::optional<DefaultUserConfig>, std::string> read_default_user_config(
    const fs::path& package, const fs::path& data_folder) {
  const fs::path packaged = package / "user_config.json";
  std::error_code error;
  if (!fs::exists(fs::symlink_status(packaged, error)) ||
      fs::exists(fs::symlink_status(data_folder / "user_config.json")))
    return std::optional<DefaultUserConfig>{};
  auto value = records::integration::read_json_file_value(packaged);
  if (!value) {
    using Kind = records::integration::JsonFileError::Kind;
    const bool too_deep = value.error().kind == Kind::too_deep;
    // A system error names the extraction folder's path; the package's own name for the file says more.
    const std::string reason =
        value.error().kind == Kind::os ? value.error().code.message() : value.error().message;
    return unexpected(std::string(too_deep ? kDefaultConfigTooDeep : kDefaultConfigUnreadable) + reason);
  }
  if (!value->is_object())
    return unexpected(std::string(kDefaultConfigUnreadable) + "expected a JSON object, found " +
                      std::string(kind_of(*value)));
  std::ifstream in(packaged, std::ios::binary);
  DefaultUserConfig adopted{
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), std::move(*value)};
  return std::optional<DefaultUserConfig>(std::move(adopted));
}

}  // namespace

std::string random_alphanumerics(std::size_t count) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < count) {
    const auto random = json::Uuid::new_v4();
    for (std::size_t i = 0; i < random.bytes().size(); ++i) {
      const auto byte = random.bytes()[i];
      // Bytes 6 and 8 carry the version and variant bits; of the others, 248 and above are dropped so
      // each of the 62 letters and digits is equally likely.
      if (i == 6 || i == 8 || byte >= 248 || out.size() == count) continue;
      out += alphabet[byte % alphabet.size()];
    }
  }
  return out;
}

expected<ZipInstalled, std::string> install_integration_zip(const fs::path& zip,
                                                            IntegrationRegistry& registry,
                                                            const ZipInstallOptions& options) {
  std::error_code error;
  if (!fs::exists(zip, error)) return unexpected(std::string(kPathNotExists));

  VQ_TRY(folder, ExtractionFolder::create());
  auto report = platform::zip::extract_zip(zip, folder->path());
  if (!report) return unexpected(std::move(report.error().message));
  if (!report->skipped.empty())
    return unexpected("invalid Zip archive: entry \"" + report->skipped.front() + "\" " +
                      std::string(refusal_of(report->skipped_kinds.front())));

  auto loaded = registry::load_installed_integration(folder->path());
  if (!loaded) return unexpected(std::move(loaded.error().message));
  Integration record = std::move(*loaded);
  const std::string ns = record.namespace_();
  if (options.expected_namespace && *options.expected_namespace != ns)
    return unexpected("o pacote de \"" + *options.expected_namespace + "\" declara o namespace \"" + ns +
                      "\"");

  const auto previous = registry.find_integration(ns);
  // Held to the end of the installation: no deploy, execute or uninstall runs under files being replaced.
  registry::ExecutionHandlePtr mark;
  if (options.mark_replaced && previous && previous->node_index()) {
    mark = registry::acquire_execution_id();
    const registry::BusyOperation replacing{registry::BusyOperation::Kind::Update, ns};
    VQ_TRY_VOID(registry.set_busy_state_in_graph(*mark, replacing, *previous->node_index()));
  }
  const fs::path data_folder = registry::integration_data_dir(record);
  ZipInstalled installed{record, false, fs::is_directory(data_folder, error)};
  VQ_TRY(adopted, read_default_user_config(folder->path(), data_folder));

  VQ_TRY_VOID(put_in_place(folder->path(), registry::installed_integration_dir(record.manifest())));
  fs::create_directories(data_folder / "data", error);
  if (error) return unexpected(system_text(error));

  if (previous) {
    record.adopt_status_of(*previous);
    auto carried = previous->deploy_config();
    carried.deployed = false;
    record.set_deploy_config(std::move(carried));
    if (auto written = registry::write_deploy_config_file(record); !written) diag::err(written.error());
  }

  if (*adopted) {
    if (auto written =
            misc::atomic_file::write_file_atomic(data_folder / "user_config.json", (*adopted)->text);
        written) {
      installed.created_user_config = true;
    } else {
      diag::err(written.error());
    }
    record.set_user_config((*adopted)->config);
  }

  registry.rebuild_dependency_graph(record);
  registry.mark_undeployed_with_dependents(record);
  registry::emit_installed_integrations(registry);
  installed.deploy_wanted = adopted->has_value();
  mark.reset();  // a deploy asked for under it would be refused
  // Only now that the record is registered can the program's own deploy listener find it.
  if (installed.deploy_wanted && options.request_deploy) request_deploy(ns);
  return installed;
}

void request_deploy(const std::string& ns) {
  hub::handles::publish(window_events::integrations::kDeployReq, nlohmann::json(ns));
}

rt::Task<expected<ZipInstalled, std::string>> install_zip_blocking(
    fs::path zip, std::shared_ptr<IntegrationRegistry> registry, ZipInstallOptions options) {
  auto run = [zip = std::move(zip), registry, options = std::move(options)] {
    return install_integration_zip(zip, *registry, options);
  };
  co_return co_await rt::blocking(run);
}

bool import_integration_zip(IntegrationRegistry& registry) {
  platform::framework::FileDialogOptions dialog;
  dialog.filters.push_back({"Integration Zip", {"zip"}});
  const auto chosen = hub::handles::app_handle().pick_file(dialog);
  if (!chosen || chosen->empty()) return false;
  ZipInstallOptions options;
  options.mark_replaced = true;
  auto installed = install_integration_zip(fs::path(*chosen), registry, options);
  if (!installed) {
    registry::notify(installed.error(), "error");
    return false;
  }
  return true;
}

rt::Task<void> on_import_integration_req(std::shared_ptr<IntegrationRegistry> registry) {
  auto run = [registry] { return import_integration_zip(*registry); };
  if (co_await rt::blocking(run)) registry::emit_installed_integrations(*registry);
}

}  // namespace vortiq::integration::install
