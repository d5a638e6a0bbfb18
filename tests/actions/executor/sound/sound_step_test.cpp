// The sound step on SDL's disk driver, which writes what the device plays to a file.
#include "vortiq/actions/executor/sound/soundex.hpp"
#include "vortiq/assets/store.hpp"
#include "vortiq/platform/audio/sound_layer.hpp"
#include "vortiq/rt/runtime.hpp"

#include "disk_samples.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace vortiq::actions::executor::sound {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Float stereo frames as the disk driver wrote them.
struct Played {
  std::vector<float> samples;
  explicit Played(const fs::path& path) : samples(vortiq::test::read_disk_samples(path)) {}
  float peak() const {
    float p = 0;
    for (float s : samples) p = std::max(p, std::abs(s));
    return p;
  }
  // Frames from the first sounding one to the last.
  std::size_t span() const {
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (samples[i] != 0) {
        first = std::min(first, i / 2);
        last = i / 2;
      }
    }
    return first > last ? 0 : last - first + 1;
  }
};

struct SoundStep : ::testing::Test {
  SoundStep()
      : store(assets::AssetManager{
            .assets_folder = dir, .asset_list = {}, .asset_map = {}, .keep_unreferenced = {}}) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", device().c_str(), 1);
    // This test links the audio code itself: no shared object beside it to open.
    platform::audio::use_sound_layer(platform::audio::device_sound_layer());
  }
  ~SoundStep() override { fs::remove_all(dir); }

  fs::path device() const { return dir / "device.raw"; }
  // A 440 Hz tone at 0.8 of full scale, made by sox and stored as an asset.
  records::action::SoundAction tone(double seconds, float volume) {
    const std::string hash = "tone" + std::to_string(seconds);
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 '" + (dir / (hash + ".wav")).string() +
                                "' synth " + std::to_string(seconds) + " sine 440 vol 0.8";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    assets::Asset asset(hash + ".wav", hash);
    store.store().insert(asset);
    return {{"tone.wav", assets::AssetHandle(asset)}, volume, {0.1f, 0.2f}};
  }
  std::future<void> run(const records::action::SoundAction& step, const steps::ControlChannel& control) {
    return boost::asio::co_spawn(rt::io(),
                                 sound_step(step, control,
                                            [this](const std::string& line) {
                                              std::lock_guard lock(mutex);
                                              logged.push_back(line);
                                            }),
                                 boost::asio::use_future);
  }
  static bool ended(std::future<void>& f) { return f.wait_for(60s) == std::future_status::ready; }

  fs::path dir = [] {
    std::string name = (fs::temp_directory_path() / "vortiq-sound-XXXXXX").string();
    return fs::path(mkdtemp(name.data()));
  }();
  assets::ScopedAssetStore store;
  std::mutex mutex;
  std::vector<std::string> logged;
};

TEST_F(SoundStep, PlaysTheWholeSoundAtItsVolume) {
  struct Case {
    float volume;
    float peak;
  };
  for (const Case& c : {Case{100, 0.8f}, Case{50, 0.4f}, Case{0, 0.0f}}) {
    SCOPED_TRACE(c.volume);
    const auto step = tone(0.5, c.volume);
    auto done = run(step, {});
    ASSERT_TRUE(ended(done));
    const Played played(device());
    EXPECT_NEAR(played.peak(), c.peak, 0.02);
    // The stored cut (0.1 to 0.2 s) is not applied.
    if (c.volume > 0) {
      EXPECT_GT(played.span(), 22000u);
    }
    EXPECT_TRUE(logged.empty());
  }
}

TEST_F(SoundStep, AStopCutsTheSound) {
  const auto step = tone(30, 100);
  steps::ControlChannel control;
  auto done = run(step, control);
  // Stopped once a tenth of a second has reached the device.
  for (int i = 0; i < 3000 && Played(device()).span() < 4800; ++i) std::this_thread::sleep_for(10ms);
  control.send(1);
  ASSERT_TRUE(ended(done));
  const auto heard = Played(device()).span();
  EXPECT_GE(heard, 4800u);
  EXPECT_LT(heard, 30u * 48000u);
}

TEST_F(SoundStep, WithoutAStoredSoundNothingPlays) {
  // Not resolved: ends silently.
  const records::action::SoundAction unresolved_step{{"gone.mp3", {}}, 100, {}};
  auto unresolved = run(unresolved_step, {});
  ASSERT_TRUE(ended(unresolved));
  EXPECT_TRUE(logged.empty());
  EXPECT_LT(Played(device()).peak(), 1e-3f) << "nothing audible";

  // Resolved, but its file is gone: ends with the decoder's reason.
  assets::Asset missing("missing.mp3", "missing");
  store.store().insert(missing);
  const records::action::SoundAction gone_step{{"missing.mp3", assets::AssetHandle(missing)}, 100, {}};
  auto gone = run(gone_step, {});
  ASSERT_TRUE(ended(gone));
  EXPECT_EQ(logged, std::vector<std::string>{"error on play audio No such file or directory"});
}

TEST_F(SoundStep, AnOutputThatDoesNotOpenIsLogged) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  const auto step = tone(0.1, 100);
  auto done = run(step, {});
  ASSERT_TRUE(ended(done));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("error on play audio ")) << logged[0];
  EXPECT_GT(logged[0].size(), std::string("error on play audio ").size());
}

}  // namespace
}  // namespace vortiq::actions::executor::sound
