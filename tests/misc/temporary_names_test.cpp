// Every writer of the program keeps what it writes under a temporary name until it is whole: whatever the
// writer, a process killed part-way leaves only names that the clean-up at start removes.
#include "folder_watch.hpp"
#include "test_server.hpp"

#include "vortiq/assets/assetimport.hpp"
#include "vortiq/assets/store.hpp"
#include "vortiq/integration/luascript/copy_tree.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/platform/http/http.hpp"
#include "vortiq/platform/zip/extract.hpp"
#include "vortiq/platform/zip/write.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

namespace fs = std::filesystem;
namespace http = vortiq::platform::http;
using vortiq::testing::FolderWatch;

// Gives the writers one small tree to read. The output folders and in.zip also go under root_, so
// the destructor clears them together with it.
class TemporaryNames : public ::testing::Test {
 protected:
  TemporaryNames() {
    std::string pattern = (fs::temp_directory_path() / "vortiq-names-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    source_ = root_ / "source";
    fs::create_directories(source_ / "sub");
    std::ofstream(source_ / "config.json") << R"({"name":"n"})";
    std::ofstream(source_ / "sub" / "image.png") << "png";
  }
  ~TemporaryNames() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path source_;
};

// Runs each writer into an empty watched folder and asks a_start_clears about the names that
// turned up on the way. No process is killed: a temporary name seen being made stands for what a
// kill at that moment would leave.
TEST_F(TemporaryNames, WhatEveryWriterLeavesPartWayIsClearedAtStart) {
  http::testing::TestServer server(
      {{"/file", [](http::testing::tcp::socket& s, const http::testing::ServerRequest& r) {
          return http::testing::TestServer::reply(s, r, 200, "downloaded bytes");
        }}});
  // The import is expected to name its file by the digest of the bytes, so the target name is
  // computed from the same image.
  const std::string image_digest = *vortiq::assets::asset_hash_file(source_ / "sub" / "image.png");
  struct Case {
    std::string writer;
    std::string target;  // what the writer leaves in the folder once it is done
    std::function<bool(const fs::path& folder)> write;
  };
  const std::vector<Case> cases = {
      {"atomic write", "config.json",
       [](const fs::path& folder) {
         return bool(vortiq::misc::atomic_file::write_file_atomic(folder / "config.json", "{}"));
       }},
      {"asset import", image_digest,
       [&](const fs::path& folder) {
         vortiq::assets::AssetManager manager;
         manager.assets_folder = folder;
         vortiq::assets::ScopedAssetStore store(std::move(manager));
         auto asset = vortiq::assets::asset_import_file(store.store(), source_ / "sub" / "image.png");
         return asset.has_value();
       }},
      {"zip write", "out.zip",
       [&](const fs::path& folder) {
         return bool(vortiq::platform::zip::write_zip_stored(source_, folder / "out.zip"));
       }},
      {"zip extract", "config.json",
       [&](const fs::path& folder) {
         // The archive is built in root_, outside the watched folder, so the temporary names of
         // writing it are not counted for the extraction.
         const fs::path zip = root_ / "in.zip";
         if (!fs::exists(zip) && !vortiq::platform::zip::write_zip_stored(source_, zip)) return false;
         return bool(vortiq::platform::zip::extract_zip(zip, folder));
       }},
      {"script copy", "copied.json",
       [&](const fs::path& folder) {
         std::set<std::string> record;
         return bool(vortiq::integration::luascript::copy_tree_collect(source_ / "config.json",
                                                                       folder / "copied.json", record));
       }},
      {"download", "file.bin",
       [&](const fs::path& folder) {
         auto done = http::Client().download(
             http::Request{.url = server.url("/file")},
             {[&](const http::ResponseHead&) -> vortiq::expected<fs::path, http::Error> {
                return folder / "file.bin";
              },
              {}});
         return done.has_value();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    // The position in cases numbers the folder: the third case, "zip write", gets out-2. The
    // subtraction needs c to be a reference into the vector, not a copy.
    const fs::path folder = root_ / ("out-" + std::to_string(&c - cases.data()));
    fs::create_directories(folder);
    // Has to come after the folder exists and before the writer starts, as inotify reports only
    // what happens from then on. It sees direct entries of the folder, not those inside "sub".
    FolderWatch watch(folder);
    ASSERT_TRUE(c.write(folder));
    std::size_t temporary = 0;
    for (const auto& made : watch.take()) {
      // Left out are names that arrive whole by rename, the folder the extraction unpacks, and the
      // final name. Leaving out the final name is what catches a writer that creates it directly:
      // nothing else is counted and temporary stays 0.
      if (made.by_rename || made.name == "sub" || made.name == c.target) continue;
      ++temporary;
      EXPECT_TRUE(vortiq::testing::a_start_clears(made.name, made.folder))
          << made.name << " would stay after a kill";
    }
    EXPECT_GT(temporary, 0u) << "written in place: a kill leaves a part under the final name";
  }
}

}  // namespace
