// A package from the store with everything it depends on: the dependency closure resolved through
// "/v1/packages", then each package that is missing or older than the store's downloaded (HTTPS only,
// certificate checks on; plain http only to a loopback address) and installed from its zip. A failure
// undoes the run: packages it installed afresh are uninstalled again, packages it replaced come back from
// their update backups with their deploy record, user configuration and place in the graph.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vortiq/base/expected.hpp"
#include "vortiq/integration/packages/store.hpp"
#include "vortiq/records/integration/integration.hpp"

namespace vortiq::integration::packages {

using records::integration::IntegrationData;
using records::integration::NameSet;
using Resolved = std::map<std::string, IntegrationData>;

inline constexpr std::string_view kMissingDependencies =
    "Não foi possível obter as seguintes dependências necessárias: ";

// {"a", "b"}: a set as the diagnostics and the missing-dependency text show it.
std::string namespace_set_text(const NameSet& set);

// Adds to `resolved` the records of `required` not in it yet and, recursively, of their dependencies
// (one query per level, each namespace asked for once, so a cycle ends). Prints "required depends " and
// "obtained depends " lines; fails with kMissingDependencies and the set when the store lacks one.
rt::Task<expected<void, std::string>> resolve_package_dependencies(NameSet required, Resolved& resolved,
                                                                   const PackageStoreState& store);
rt::Task<expected<Resolved, std::string>> resolve_package_with_dependencies(std::string ns,
                                                                            const PackageStoreState& store);

// A downloaded package file in the system's temporary folder (".tmp<six letters and digits>.tmp"),
// deleted when the holder goes.
class DownloadedFile {
 public:
  DownloadedFile() = default;
  explicit DownloadedFile(std::filesystem::path path) : path_(std::move(path)) {}
  DownloadedFile(DownloadedFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  DownloadedFile& operator=(DownloadedFile&&) = delete;
  ~DownloadedFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The address of a package's file: the service API base, "/v1/packages/download/" and the namespace
// percent-encoded as one path segment.
std::string package_download_address(std::string_view ns);
// Whether a download may go to `url`: https, or http to a loopback host (tests' stand-ins).
bool is_allowed_download_address(std::string_view url);

// GET of the package file with a bearer token, progress on the namespace's download_progress entry
// (0; each whole percent grown once the length is known; the entry gone, null sent, at the end).
rt::Task<expected<DownloadedFile, std::string>> download_package(std::string ns,
                                                                 std::shared_ptr<PackageStoreState> store);

inline constexpr std::string_view kAlreadyInstalled = "Integração já instalada na versão mais recente";

struct PackageInstalled {
  NameSet leftover;           // namespaces the enclosing update marked that lie outside the resolved closure
  std::size_t installed = 0;  // packages downloaded and installed (0: everything was up to date)
  // The fresh packages that adopted their default configuration and want a deploy, dependencies first;
  // none within an update, whose own deploy goes through every undeployed package of the closure.
  std::vector<std::string> deploys_wanted;
};

// Installs or updates the package and its closure. Every installed package it is to replace is marked
// Update (owner `ns`) with its linked set before anything is downloaded, and stays so until the run ends:
// a package busy with another operation refuses the whole run (the update's refusal text), and no deploy,
// execute or uninstall starts under files being replaced. `update`: the handle of the enclosing update
// request, whose marks are taken as they are and whose id the further marks share. The deploys that the
// installations want (a first installation adopting the package's default configuration) are the caller's
// to run, once the marks are given back, one after another: two at once would refuse each other.
rt::Task<expected<PackageInstalled, std::string>> install_package(
    std::string ns, std::shared_ptr<PackageStoreState> store, std::shared_ptr<IntegrationRegistry> registry,
    registry::ExecutionHandlePtr update = nullptr);

}  // namespace vortiq::integration::packages
