// Profile zips: what an export holds, imports of exports and of zips made elsewhere (other names, other
// compressions), the dialogs, and hostile or broken archives, which are refused leaving nothing behind.
#include "store_fixture.hpp"
#include "zip_fixtures.hpp"

#include "vortiq/assets/asset.hpp"
#include "vortiq/assets/assetimport.hpp"
#include "vortiq/misc/digest/digest.hpp"
#include "vortiq/profile/events.hpp"
#include "vortiq/profile/operations.hpp"
#include "vortiq/profile/profilezip.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <sched.h>
#include <sys/mount.h>

namespace {

namespace fs = std::filesystem;
namespace profile = vortiq::profile;
using nlohmann::json;
using vortiq::json::Uuid;
using vortiq::testing::quoted;
using vortiq::testing::read_text;
using vortiq::testing::read_zip;
using vortiq::testing::write_text;
using vortiq::testing::write_zip;
using vortiq::testing::ZipEntry;
using Kind = ZipEntry::Kind;

// Both ids are fixed because the tests write them into hand-made configs too: those zips carry
// Rich's or Plain's id, which the list already holds, so an import can only succeed by giving the
// new profile an id of its own.
const Uuid Rich = *Uuid::parse("a0000000-0000-4000-8000-000000000000");
const Uuid Plain = *Uuid::parse("b0000000-0000-4000-8000-000000000000");
const std::string kSound = "RIFF a sound used five times";

// Each test starts from the same state: Rich listed first and current, Plain after it, one asset
// in the asset store and two profile folders on disk. The counts and lists the tests expect, such
// as two folders or {Rich, Plain}, follow from this.
class ProfileZip : public vortiq::testing::StoreFixture {
 protected:
  void SetUp() override { prepare(); }
  // A profile whose icon, sound step and image widget all use one stored sound, and a plain one.
  void prepare() {
    // The order matters. The asset is imported first because its hash is written into Rich's
    // config, and build() comes last because the store is built from the files and the list laid
    // down before it.
    write_text(root() / "sound.wav", kSound);
    auto asset = vortiq::assets::asset_import_file(assets->store(), root() / "sound.wav");
    // ASSERT leaves only the function it stands in, and only a void one. A failure here ends
    // prepare() before any profile is written, and GoogleTest then does not run the test's body.
    ASSERT_TRUE(asset);
    digest = asset->hash();
    write_text(profiles() / Rich.to_string() / "config.json",
               vortiq::testing::every_kind_profile(Rich.to_string(), digest));
    // A file no config mentions: it shows that an export takes the whole profile folder along and
    // that an import puts it back.
    write_text(profiles() / Rich.to_string() / "extra" / "notes.txt", "beside the profile");
    add_profile(Plain, "plain");
    list_file(Rich, {Rich, Plain});
    build();
  }
  std::optional<vortiq::assets::Asset> stored_asset() const { return assets->store().lookup(digest); }
  // The names in the asset folder, used to compare the folder before and after an import. A
  // directory is listed in no set order, so they are sorted to let two listings be compared with
  // ==.
  std::vector<std::string> asset_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(asset_folder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t profile_folders() const {
    std::size_t n = 0;
    // Only folders add 1: the list file config.json lies beside them and is not counted. After
    // prepare() the result is 2.
    for (const auto& entry : fs::directory_iterator(profiles())) n += entry.is_directory();
    return n;
  }
  // Exports Rich into the test's root and returns the path. The checks are EXPECT, since ASSERT
  // returns without a value and does not compile in a function that returns one.
  fs::path export_rich(const std::string& name = "rich.zip") {
    auto p = profile::profile_get(*store, Rich);
    EXPECT_TRUE(p);
    const fs::path zip = root() / name;
    auto exported = profile::profile_export_zip_to(*p, profiles(), asset_folder(), zip);
    EXPECT_TRUE(exported) << (exported ? "" : exported.error());
    return zip;
  }
  // The profile as the store holds it in memory, serialized to JSON. It says nothing about the
  // file on disk, which the tests read separately where it matters.
  json stored(const Uuid& id) {
    auto p = profile::profile_get(*store, id);
    EXPECT_TRUE(p);
    auto v = vortiq::records::profile::serialize_profile(*p);
    EXPECT_TRUE(v);
    return *v;
  }

  // Hash of the sound, set by prepare(). It is also the name of its file in the asset folder and,
  // behind "assets/", of its entry in an exported zip.
  std::string digest;
};

TEST_F(ProfileZip, AnExportHoldsTheProfileAsInMemoryAndEachAssetOnce) {
  // An edit not yet saved: the zip must have it all the same.
  profile::profile_get(*store, Rich)->name->set("renamed, not saved yet");
  const auto entries = read_zip(export_rich());
  std::map<std::string, std::string> by_name(entries.begin(), entries.end());
  // The map keeps one entry for each name, so equal sizes prove that no name occurs twice in the
  // archive. This has to come before the first operator[] below, which would add a missing name
  // and change the size.
  EXPECT_EQ(by_name.size(), entries.size()) << "no entry twice";
  EXPECT_TRUE(by_name.contains("assets/"));
  EXPECT_TRUE(by_name.contains("extra/"));
  EXPECT_EQ(by_name["extra/notes.txt"], "beside the profile");
  EXPECT_EQ(by_name["assets/" + digest], kSound);
  std::size_t assets_in_zip = 0;
  // Each comparison adds 1 or 0. The folder entry "assets/" has the prefix as well and is left
  // out, so only real asset files count.
  for (const auto& [name, content] : entries)
    assets_in_zip += name.starts_with("assets/") && name != "assets/";
  EXPECT_EQ(assets_in_zip, 1u) << "used by an icon, a sound step and a widget, stored once";
  auto config = vortiq::json::parse_value(by_name["config.json"]);
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["name"], "renamed, not saved yet");
  EXPECT_TRUE(temp_left().empty());
}

TEST_F(ProfileZip, ImportingAnExportTwiceGivesTwoProfilesAndNoNewAssetFiles) {
  const fs::path zip = export_rich();
  const auto files_before = asset_files();
  // The same lookup is made before and after the imports, so whatever it may add to the count
  // itself is in both numbers, and a rise comes from the imported profiles.
  const auto references_before = vortiq::assets::asset_reference_count(*stored_asset());

  auto first = profile::profile_import_zip(*store, zip);
  auto second = profile::profile_import_zip(*store, zip);
  // The two results are checked only after both imports have run. From here on each holds an id
  // and may be dereferenced.
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(items(), (std::vector<Uuid>{Rich, Plain, *first, *second}));
  EXPECT_EQ(current(), Rich) << "an import by itself makes nothing current";
  EXPECT_EQ(asset_files(), files_before) << "content already stored is not stored again";
  EXPECT_GT(vortiq::assets::asset_reference_count(*stored_asset()), references_before);

  json original = stored(Rich);
  for (const auto& id : {*first, *second}) {
    json imported = stored(id);
    EXPECT_EQ(imported["id"], id.to_string());
    // The id is the one field that has to differ. With the original's put in its place, the whole
    // documents can be compared, so a field added to profiles later is covered without a change
    // here.
    imported["id"] = original["id"];
    EXPECT_EQ(imported, original) << "the same actions, triggers and widgets with the same ids";
    const fs::path folder = profiles() / id.to_string();
    EXPECT_EQ(read_text(folder / "extra" / "notes.txt"), "beside the profile");
    EXPECT_FALSE(fs::exists(folder / "assets")) << "the assets went to the store";
    // Loaded from disk, not from the store: the zip's config carried Rich's id, and a file left
    // with it would bring back the wrong profile when the folder is next read.
    EXPECT_EQ(profile::profile_load_folder(folder)->id, id) << "its file was rewritten under the new id";
  }
  EXPECT_TRUE(temp_left().empty());
}

TEST_F(ProfileZip, AZipMadeElsewhereFindsAssetsByContentWhateverTheirNamesAndCompression) {
  const std::string content = "image bytes under another name";
  // Computed from the bytes, apart from the store. The entry is called renamed.png, so nothing but
  // hashing its content can tie it to the reference in the config.
  const std::string content_digest = *vortiq::misc::digest::sha256_hex(content);
  // It has the form of a SHA-256 in hex, 64 digits, but belongs to no content in the zip or the
  // store, so this reference cannot be resolved.
  const std::string missing = std::string(64, 'f');
  const std::string config = R"({"name":"elsewhere","description":"","id":")" + Rich.to_string() + R"(",
    "widgets":[{"type":"image","name":"pic","id":"20000000-0000-4000-8000-000000000004",
      "setup":{"settings":{},"assets":{"found":{"name":"a.png","asset":")" +
                             content_digest + R"("},
                                      "lost":{"name":"b.png","asset":")" +
                             missing + R"("}}}}]})";
  // Each case writes the same profile and the same image in another archive layout; the checks in
  // the loop are the same for all of them.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"deflated entries",
       [&](const fs::path& zip) {
         write_zip(zip,
                   {{"config.json", config}, {"assets/", "", Kind::folder}, {"assets/renamed.png", content}});
       }},
      {"Zstandard entries, without folder entries",
       [&](const fs::path& zip) {
         vortiq::testing::write_zstd_zip(zip, {{"config.json", config}, {"assets/renamed.png", content}});
       }},
      {"names under \"./\", with an entry for the root itself, as archivers of a whole folder write them",
       [&](const fs::path& zip) {
         write_zip(zip, {{"./", "", Kind::folder},
                         {"./config.json", config},
                         {"./assets/", "", Kind::folder},
                         {"./assets/renamed.png", content}});
       }},
  };
  for (const auto& c : cases) {
    // Each round writes to the same path and imports at once. The profiles of earlier rounds stay,
    // so from the second round on the asset store already holds the content.
    const fs::path zip = root() / "elsewhere.zip";
    c.make(zip);
    auto imported = profile::profile_import_zip(*store, zip);
    ASSERT_TRUE(imported) << c.what << ": " << imported.error();
    const json widget = stored(*imported)["widgets"][0];
    EXPECT_EQ(widget["setup"]["assets"]["found"]["asset"], content_digest) << c.what;
    EXPECT_TRUE(widget["setup"]["assets"]["lost"]["asset"].is_null())
        << c.what << ": no such asset, written as null";
    EXPECT_EQ(read_text(asset_folder() / content_digest), content) << c.what;
    EXPECT_FALSE(fs::exists(asset_folder() / "renamed.png")) << c.what;
    // The null has to be in the file as well as in memory, or the lost reference would be back
    // once the profile is loaded again.
    auto on_disk = vortiq::json::parse_value(read_text(profiles() / imported->to_string() / "config.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_TRUE((*on_disk)["widgets"][0]["setup"]["assets"]["lost"]["asset"].is_null()) << c.what;
  }
  EXPECT_TRUE(temp_left().empty());
}

TEST_F(ProfileZip, HostileAndBrokenZipsAreRefusedLeavingNothingBehind) {
  // Used by the cases whose flaw lies elsewhere in the archive, so that the refusal comes from
  // that flaw and not from the profile.
  const std::string config = R"({"name":"x","description":"","id":")" + Plain.to_string() + R"("})";
  const fs::path good = export_rich("good.zip");
  const std::string good_bytes = read_text(good);
  vortiq::platform::zip::Limits tight;
  // 1 MiB in all, against the 4 MiB of zeros below.
  tight.max_total_bytes = 1 << 20;
  vortiq::platform::zip::Limits ratio;
  // The zeros pass both marks: 4 MiB is beyond the first 1 MiB, and deflate packs zeros at up to
  // about 1000 to 1, far over 100.
  ratio.ratio_after_bytes = 1 << 20;
  ratio.max_ratio = 100;
  const std::string zeros(4 << 20, '\0');
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    // The default lets a case leave its limits out; the import then runs with the usual ones.
    vortiq::platform::zip::Limits limits = {};
  } cases[] = {
      {"a name that climbs out",
       [&](const fs::path& z) {
         write_zip(z, {{"config.json", config}, {"../../escaped.txt", "x"}});
       }},
      {"a name that climbs out after \"./\"",
       [&](const fs::path& z) {
         write_zip(z, {{"./", "", Kind::folder}, {"./config.json", config}, {"./../../escaped.txt", "x"}});
       }},
      {"an absolute name",
       [&](const fs::path& z) {
         write_zip(z, {{"config.json", config}, {"/tmp/absolute.txt", "x"}});
       }},
      {"a drive prefix",
       [&](const fs::path& z) {
         write_zip(z, {{"config.json", config}, {"C:evil.txt", "x"}});
       }},
      {"a backslash",
       [&](const fs::path& z) {
         write_zip(z, {{"config.json", config}, {"assets\\..\\..\\x", "x"}});
       }},
      {"a symbolic link",
       [&](const fs::path& z) {
         write_zip(z, {{"config.json", config}, {"assets/link", "/etc/passwd", Kind::symlink}});
       }},
      {"more bytes than allowed",
       [&](const fs::path& z) {
         write_zip(z, {{"config.json", config}, {"big.bin", zeros}});
       },
       tight},
      {"a bomb",
       [&](const fs::path& z) {
         write_zip(z, {{"config.json", config}, {"zeros.bin", zeros}});
       },
       ratio},
      {"a truncated archive",
       [&](const fs::path& z) {
         // A zip keeps its central directory at the end, so the first half of a real export has
         // entries but no list of them.
         std::ofstream(z, std::ios::binary) << good_bytes.substr(0, good_bytes.size() / 2);
       }},
      {"no zip at all", [&](const fs::path& z) { write_text(z, "just text"); }},
      {"a zip without a profile",
       [&](const fs::path& z) {
         write_zip(z, {{"readme.txt", "hello"}});
       }},
      // The assets of a profile that is refused must not be stored: nothing would refer to them.
      {"a broken config.json beside assets",
       [&](const fs::path& z) {
         write_zip(z, {{"config.json", "{\"name\": "}, {"assets/movie.mp4", "frames of a refused profile"}});
       }},
      {"a config.json without a name beside assets",
       [&](const fs::path& z) {
         write_zip(z, {{"config.json", R"({"description":"","id":")" + Plain.to_string() + R"("})"},
                       {"assets/movie.mp4", "frames of a refused profile"}});
       }},
      {"a folder", [&](const fs::path& z) { fs::create_directories(z); }},
  };
  const auto files_before = asset_files();
  for (const auto& c : cases) {
    // Each case keeps a file named after its text, and the event check below opens "a symbolic
    // link.zip" again by that name: rewording that case means changing it there too.
    const fs::path zip = root() / "cases" / (std::string(c.what) + ".zip");
    // The parent is made for each case, not once for "cases", because a text may hold a slash: the
    // one that ends in "./" in quotes makes a further folder below "cases", which must exist
    // before its zip is written.
    fs::create_directories(zip.parent_path());
    c.make(zip);
    auto imported = profile::profile_import_zip(*store, zip, {.limits = c.limits});
    EXPECT_FALSE(imported) << c.what;
    EXPECT_EQ(items(), (std::vector<Uuid>{Rich, Plain})) << c.what;
    EXPECT_EQ(profile_folders(), 2u) << c.what;
    EXPECT_TRUE(temp_left().empty()) << c.what;
    EXPECT_EQ(asset_files(), files_before) << c.what;
  }
  EXPECT_FALSE(fs::exists(root() / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/tmp/absolute.txt"));
  // No case wrote this path. The message is compared in full because it is what tells a missing
  // file from a bad archive.
  auto not_a_file = profile::profile_import_zip(*store, root() / "nothing.zip");
  ASSERT_FALSE(not_a_file);
  EXPECT_EQ(not_a_file.error(), "isso nao é um arquivo");

  // Through the event, the user is told.
  take();
  // The handler takes its path as JSON text, so dump() adds the quotes and escapes. The same zip
  // was refused above by a direct call; here it counts that one error is shown and no new list is
  // sent.
  profile::profiles_import_handler(*store, json((root() / "cases" / "a symbolic link.zip").string()).dump());
  const auto notes = sent("notification::notify");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0][1], json({{"type", "error"}}));
  EXPECT_TRUE(sent("c::profiles::profile-list::post").empty());
}

// In a mount namespace of this thread alone, a file system of `bytes` over `folder`; false where the
// system does not allow it (no privilege for mount namespaces).
bool mount_small_file_system(const fs::path& folder, std::size_t bytes) {
  // The calling thread leaves the shared mount namespace for good, so this must run on a thread
  // that ends soon after. The namespace goes with its last thread, and the mount with it, so
  // nothing has to be unmounted.
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Nothing mounted here may reach the other threads' namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // For 64 << 10 the option reads "size=65536". The new file system covers what the folder held,
  // so this thread sees it empty while the others still see the profiles.
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
}

// A zip refused once its assets are stored (its folder cannot be made, or the disk fills while it is
// copied) takes those assets back at once, and a full disk is told as such.
TEST_F(ProfileZip, AnImportRefusedLateTakesItsAssetsBackAndTellsAFullDisk) {
  // Held by no asset before the import, unlike kSound, which goes into the same zip: after a
  // refusal the first must be gone and the second still there.
  const std::string content = "frames only this zip holds";
  const std::string content_digest = *vortiq::misc::digest::sha256_hex(content);
  const std::string config = R"({"name":"late","description":"","id":")" + Plain.to_string() + R"(",
    "widgets":[{"type":"image","name":"pic","id":"20000000-0000-4000-8000-000000000005",
      "setup":{"settings":{},"assets":{"found":{"name":"a.png","asset":")" +
                             content_digest + R"("}}}}]})";
  const fs::path zip = root() / "late.zip";
  // The 512 KiB file is what fills the disk later: it cannot fit into the 64 KiB mounted over the
  // profiles folder.
  write_zip(zip, {{"config.json", config},
                  {"assets/renamed.png", content},
                  {"assets/" + digest, kSound},  // held already: it stays whatever happens
                  {"extra/big.bin", std::string(512 << 10, 'x')}});
  const auto files_before = asset_files();
  // The state expected after either refusal. The label also chooses the system error to look for:
  // "a full disk" stands for the one about space, and any other label for "Not a directory", so it
  // must be spelled the same at the call.
  const auto refused = [&](const std::string& what, const std::string& error) {
    EXPECT_EQ(items(), (std::vector<Uuid>{Rich, Plain})) << what;
    EXPECT_EQ(asset_files(), files_before) << what;
    EXPECT_FALSE(assets->store().lookup(content_digest)) << what;
    EXPECT_TRUE(stored_asset()) << what;
    EXPECT_TRUE(temp_left().empty()) << what;
    EXPECT_NE(error.find(what == "a full disk" ? "No space left on device" : "Not a directory"),
              std::string::npos)
        << what << ": " << error;
  };

  // The profiles folder is a file for a moment: the new profile's folder cannot be made.
  fs::rename(profiles(), root() / "profiles-aside");
  write_text(profiles(), "not a folder");
  auto no_folder = profile::profile_import_zip(*store, zip);
  fs::remove(profiles());
  fs::rename(root() / "profiles-aside", profiles());
  ASSERT_FALSE(no_folder);
  refused("the folder cannot be made", no_folder.error());

  // Empty as long as no import has run, which keeps "could not mount" apart from "was refused".
  std::optional<vortiq::expected<Uuid, std::string>> full;
  bool mounted = false;
  // Joined at once, so the locals it captures outlive it. The results are only stored here and
  // checked on the test's own thread, since an ASSERT inside would leave just the lambda.
  std::thread([&] {
    mounted = mount_small_file_system(profiles(), 64 << 10);
    if (mounted) full = profile::profile_import_zip(*store, zip);
  }).join();
  // The skip returns from the test, but the folder case above has been checked by then; only the
  // full disk and the import after it are left out.
  if (!mounted) GTEST_SKIP() << "no mount namespace here for a full disk";
  ASSERT_TRUE(full && !*full);
  refused("a full disk", full->error());
  EXPECT_EQ(profile_folders(), 2u);

  // With room, the same zip imports and keeps its new asset.
  auto imported = profile::profile_import_zip(*store, zip);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(read_text(asset_folder() / content_digest), content);
}

TEST_F(ProfileZip, TheDefaultLimitsStopABombYetLetALargeVideoThrough) {
  using vortiq::testing::RawZipEntry;
  using vortiq::testing::stored_entry;
  using vortiq::testing::write_raw_zip;
  // A profile with one video widget that refers to the given digest, so that the bomb and the real
  // video differ in their archives and not in the kind of profile.
  auto config_using = [](const std::string& asset) {
    return R"({"name":"video","description":"","id":")" + Plain.to_string() + R"(",
      "widgets":[{"type":"video","name":"clip","id":"20000000-0000-4000-8000-000000000009",
        "setup":{"settings":{},"assets":{"video":{"name":"clip.mp4","asset":")" +
           asset + R"("}}}}]})";
  };

  // Zeros with one other byte in every 16 KiB: 1 GiB in an archive of 1.2 MB, about 880 to 1.
  std::string nearly_zeros(1 << 20, '\0');
  // A step of 16 KiB puts 64 such bytes into the 1 MiB block, and 1024 copies of the block make
  // the 1 GiB.
  for (std::size_t i = 0; i < nearly_zeros.size(); i += 16 << 10) nearly_zeros[i] = 1;
  const fs::path bomb = root() / "bomb.zip";
  // The config refers to an asset nobody holds. That alone is no reason to refuse a zip, as the
  // import of a zip made elsewhere shows, so the refusal has to come from the movie's size.
  write_raw_zip(bomb, {stored_entry("config.json", config_using(std::string(64, 'f'))),
                       vortiq::testing::deflated_repeats("movie.mp4", nearly_zeros, 1024)});
  // Guards the premise: 1 GiB out of less than 1.3 MB is more than 800 to 1. Should the archive
  // come out larger, the test stops here instead of checking a milder case.
  ASSERT_LT(fs::file_size(bomb), 1'300'000u);
  const auto files_before = asset_files();
  auto refused = profile::profile_import_zip(*store, bomb);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the archive unpacks to more than its size allows");
  EXPECT_EQ(items(), (std::vector<Uuid>{Rich, Plain}));
  EXPECT_EQ(profile_folders(), 2u);
  EXPECT_EQ(asset_files(), files_before);
  EXPECT_TRUE(temp_left().empty());

  // A video does not compress: stored, as an export stores it, it unpacks to its own size. Its bytes are a
  // hole in the archive here, which makes the archive at no cost; the extraction writes them all.
  const std::string video =
      "a08a92258f621b55d08ad1e84c90c2ea6286fc6b6c9a4dfa7156afb16c190170";  // of 500 MiB of zeros
  const fs::path real = root() / "video.zip";
  // 500 copies of 1 MiB, stored without compression and named by their digest as in an export. The
  // size unpacked equals the size in the archive, so the ratio stays near 1 to 1 although the
  // total is large.
  write_raw_zip(real, {stored_entry("config.json", config_using(video)), RawZipEntry{"assets/"},
                       vortiq::testing::stored_repeats("assets/" + video, std::string(1 << 20, '\0'), 500)});
  auto imported = profile::profile_import_zip(*store, real);
  // Removed before the result is checked, so that the large archive is gone even when the import
  // fails.
  fs::remove(real);
  ASSERT_TRUE(imported) << imported.error();
  // The shift is done in uintmax_t: 500 << 20 is 524,288,000 bytes.
  EXPECT_EQ(fs::file_size(asset_folder() / video), std::uintmax_t{500} << 20);
  EXPECT_EQ(stored(*imported)["widgets"][0]["setup"]["assets"]["video"]["asset"], video);
  EXPECT_TRUE(temp_left().empty());
}

// The import's filter lists only names ending with ".zip": a dot elsewhere in the name ("Mr.Bean") is no
// reason to leave it out.
TEST(ProfileZipDestination, ANameNotEndingWithZipGetsIt) {
  // Together the rows fix an order: trailing dots are dropped first, and only then is the ending
  // looked at. "a.zip." thus becomes "a.zip" and not "a.zip.zip", while "a.." becomes "a" and then
  // "a.zip".
  const struct {
    std::string chosen;
    std::string written;
  } cases[] = {
      {"/home/u/Principal", "/home/u/Principal.zip"},
      {"/home/u/a.zip", "/home/u/a.zip"},
      {"/home/u/a.ZIP", "/home/u/a.ZIP"},  // in any case
      {"/home/u/a.Zip", "/home/u/a.Zip"},
      {"/home/u/Mr.Bean", "/home/u/Mr.Bean.zip"},
      {"/home/u/Festa.junina", "/home/u/Festa.junina.zip"},
      {"/home/u/v1.2beta", "/home/u/v1.2beta.zip"},
      {"/home/u/Live.Tonight", "/home/u/Live.Tonight.zip"},
      {"/home/u/a.tar", "/home/u/a.tar.zip"},
      {"/home/u/backup.7z", "/home/u/backup.7z.zip"},
      {"/home/u/Live 2.0", "/home/u/Live 2.0.zip"},
      {"/home/u/Sr. Silva", "/home/u/Sr. Silva.zip"},
      {"/home/u/a.", "/home/u/a.zip"},  // a trailing dot is not doubled
      {"/home/u/a..", "/home/u/a.zip"},
      {"/home/u/a.zip.", "/home/u/a.zip"},
      {"/home/u/azip", "/home/u/azip.zip"},
      {"/home/u/.zip", "/home/u/.zip.zip"},  // a dotfile's name is all stem
      {"/home/u/.perfil", "/home/u/.perfil.zip"},
      {"/home/u/Perfil é.bom", "/home/u/Perfil é.bom.zip"},
      {"/home/v1.0/Principal", "/home/v1.0/Principal.zip"},  // only the file's own name counts
      {"/home/u/dir.d/", "/home/u/dir.d/"},  // no file name at all: left for the write to refuse
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile::export_zip_destination(c.chosen).string(), c.written) << c.chosen;
  }
}

TEST_F(ProfileZip, AnExportNamedWithoutExtensionIsWrittenAsZipAndImportsAgain) {
  auto& platform = vortiq::testing::world().platform;
  // The answer is queued before the handler runs, as the dialog is opened and answered inside that
  // call.
  platform.push_save_file_answer((root() / "Principal").string());
  profile::profile_export_handler(*store, quoted(Rich));
  EXPECT_FALSE(fs::exists(root() / "Principal"));
  ASSERT_TRUE(fs::exists(root() / "Principal.zip"));
  take();
  platform.push_pick_file_answer((root() / "Principal.zip").string());
  profile::profiles_import_gui_handler(*store, "null");
  EXPECT_EQ(items().size(), 3u);
  // The handlers return nothing here, so the longer list and the absence of a notification are
  // what show success.
  EXPECT_TRUE(sent("notification::notify").empty());
}

TEST_F(ProfileZip, TheEventsAndDialogsImportAndExport) {
  auto& platform = vortiq::testing::world().platform;
  const fs::path zip = root() / "chosen.zip";
  // Requests are counted from what the fake platform has recorded so far, so dialogs opened
  // earlier do not matter.
  std::size_t requests = platform.dialog_requests().size();

  // Export: the save dialog is preset to the profile's name; a cancelled one writes nothing.
  profile::profile_export_handler(*store, quoted(Rich));
  ASSERT_EQ(platform.dialog_requests().size(), requests + 1);
  auto request = platform.dialog_requests().back();
  EXPECT_EQ(request.kind, vortiq::platform::framework::fake::DialogRequest::Kind::Save);
  EXPECT_EQ(request.options.default_name, "Everything");
  ASSERT_EQ(request.options.filters.size(), 1u);
  EXPECT_EQ(request.options.filters[0].label, "Profile");
  EXPECT_EQ(request.options.filters[0].extensions, std::vector<std::string>{"zip"});
  // No answer was queued for this dialog, which the fake treats as cancelled.
  EXPECT_FALSE(fs::exists(zip));
  platform.push_save_file_answer(zip.string());
  profile::profile_export_handler(*store, quoted(Rich));
  ASSERT_TRUE(fs::exists(zip));

  // An export that cannot be written tells the user and leaves no partial file.
  const fs::path blocked = root() / "blocked";
  // A folder already has the chosen name, so the finished zip cannot take its place. The listing
  // below would also show a partial file left beside it.
  fs::create_directories(blocked / "in the way.zip");
  take();
  platform.push_save_file_answer((blocked / "in the way.zip").string());
  profile::profile_export_handler(*store, quoted(Rich));
  EXPECT_EQ(sent("notification::notify").size(), 1u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(blocked)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"in the way.zip"});

  // Import through the dialog: listed, not current.
  take();
  requests = platform.dialog_requests().size();
  platform.push_pick_file_answer(zip.string());
  profile::profiles_import_gui_handler(*store, "null");
  ASSERT_EQ(platform.dialog_requests().size(), requests + 1);
  request = platform.dialog_requests().back();
  EXPECT_EQ(request.kind, vortiq::platform::framework::fake::DialogRequest::Kind::Open);
  ASSERT_EQ(request.options.filters.size(), 1u);
  EXPECT_EQ(request.options.filters[0].label, "Profile Zip");
  ASSERT_EQ(items().size(), 3u);
  EXPECT_EQ(current(), Rich);
  EXPECT_EQ(sent("c::profiles::profile-list::post").size(), 1u);
  // An import through the dialog sends the new list but no current id, while the import by path
  // below sends both.
  EXPECT_TRUE(sent("c::profiles::current::post").empty());
  profile::profiles_import_gui_handler(*store, "null");  // cancelled
  EXPECT_EQ(items().size(), 3u);

  // Import by path: listed and current.
  take();
  profile::profiles_import_handler(*store, json(zip.string()).dump());
  ASSERT_EQ(items().size(), 4u);
  EXPECT_EQ(current(), items()[3]);
  EXPECT_EQ(sent("c::profiles::profile-list::post"), std::vector<json>{id_list(items())});
  // Only the last message counts: a switch may send the current id more than once, and the page
  // keeps the one that came last.
  EXPECT_EQ(sent("c::profiles::current::post").back(), items()[3].to_string());
  EXPECT_TRUE(temp_left().empty());
}

}  // namespace
