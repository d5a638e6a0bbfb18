/*
 * Makes sound files with known length and level, then checks what decoding and playing make of
 * them. Played sound is judged by the samples that SDL's disk driver writes to a file in the
 * test's folder, which DiskOutput reads back; where only the result of a call counts, the dummy
 * driver is enough. The driver is picked through environment variables, which outlast a test in
 * the same process, so a test that opens an output sets them first. Coroutines run on rt::io()
 * while the test thread waits for their result.
 */
#include "vortiq/platform/audio/audio.hpp"

#include "disk_samples.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace vortiq::platform::audio {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string name = (fs::temp_directory_path() / "vortiq-audio-XXXXXX").string();
    // mkdtemp writes the chosen letters over the X's in place, which is why name is a mutable
    // string.
    path_ = mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// 16-bit PCM RIFF file; sample(frame, channel) gives values in [-1, 1].
template <class F>
void write_wav(const fs::path& path, int rate, int channels, std::size_t frames, F sample) {
  // Frames follow each other with their channels side by side, as PCM data is laid out. A sample
  // of 0.5 scales to 16383.5, and lround takes halves away from zero, giving 16384.
  std::vector<std::int16_t> data;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c)
      data.push_back(static_cast<std::int16_t>(std::lround(sample(i, c) * 32767.0)));
  }
  std::ofstream out(path, std::ios::binary);
  // The integers go out in the machine's own byte order, which matches RIFF on a little-endian
  // machine.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(data.size() * 2);
  out.write("RIFF", 4);
  // The size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36, plus the samples.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * 2));
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(data.data()), bytes);
}

// Written as the 16-bit sample 16384, which decodes to exactly 0.5.
constexpr double kHalf = 0.5;

void write_level(const fs::path& path, double seconds, double level) {
  // Already at kSampleRate, so decoding has no rate to convert and frame counts and levels can be
  // compared exactly.
  write_wav(path, kSampleRate, 1, static_cast<std::size_t>(seconds * kSampleRate),
            [=](std::size_t, int) { return level; });
}

void write_tone(const fs::path& path, int rate, int channels, double seconds) {
  write_wav(path, rate, channels, static_cast<std::size_t>(seconds * rate), [=](std::size_t i, int) {
    return 0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate);
  });
}

void sox(const fs::path& from, const fs::path& to) {
  const std::string command = "sox -q '" + from.string() + "' '" + to.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

float peak(const Sound& sound) {
  float p = 0;
  for (float s : sound.samples) p = std::max(p, std::abs(s));
  return p;
}

// What SDL's disk driver wrote: interleaved float stereo, silence while nothing was queued.
struct DiskOutput {
  // A snapshot taken at construction; to see a file that is still growing, build a new DiskOutput.
  std::vector<float> samples;
  explicit DiskOutput(const fs::path& path) : samples(test::read_disk_samples(path)) {}
  // Frames that carry sound; they must form one run, in order.
  std::size_t sounding_frames() const {
    // A frame is silent only if both sides are 0. Sound in frames 10 to 12 gives count 3 and span
    // 12 - 10 + 1 = 3; with frame 11 silent the count would be 2 and the check fails. This suits a
    // constant level, as a tone passes through 0 by itself.
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t f = 0; f * kChannels < samples.size(); ++f) {
      if (samples[f * kChannels] != 0 || samples[f * kChannels + 1] != 0) {
        if (count++ == 0) first = f;
        last = f;
      }
    }
    EXPECT_TRUE(count == 0 || last - first + 1 == count) << "the sound has holes";
    return count;
  }
  float first_sounding_sample() const {
    for (float s : samples) {
      if (s != 0) return s;
    }
    // Pure silence gives 0, the level expected of the cases that play nothing.
    return 0;
  }
};

class AudioTest : public ::testing::Test {
 protected:
  void use_disk_driver() {
    // SDL looks at these variables when the audio is opened, so this has to be called before
    // Output::open_default.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", disk_file().c_str(), 1);
  }
  fs::path disk_file() const { return dir_ / "device.raw"; }

  template <class T>
  T run(rt::Task<T> task) {
    // Blocks the test thread until the task is done; an exception thrown in it comes out of get.
    return asio::co_spawn(rt::io(), std::move(task), asio::use_future).get();
  }

  TempDir dir_;
};

TEST_F(AudioTest, DecodesTheCommonFormatsToOneFormat) {
  write_tone(dir_ / "mono48.wav", 48000, 1, 1.0);
  write_tone(dir_ / "stereo44.wav", 44100, 2, 1.0);
  sox(dir_ / "stereo44.wav", dir_ / "tone.mp3");
  sox(dir_ / "stereo44.wav", dir_ / "tone.ogg");
  sox(dir_ / "stereo44.wav", dir_ / "tone.flac");
  struct Case {
    std::string file;
    std::size_t frame_slack;  // lossy codecs may pad their last frame
  };
  for (const Case& c : {Case{"mono48.wav", 0}, Case{"stereo44.wav", 64}, Case{"tone.mp3", 2400},
                        Case{"tone.ogg", 2400}, Case{"tone.flac", 64}}) {
    SCOPED_TRACE(c.file);
    auto sound = decode_file(dir_ / c.file);
    ASSERT_TRUE(sound) << sound.error().text;
    // One second of any input rate should come out as kSampleRate frames. The 48000 Hz file needs
    // no conversion and gets no slack, the 44100 Hz ones may be off by 64 frames, and the lossy
    // ones by 2400, which is 50 ms.
    EXPECT_LE(std::abs(static_cast<long>(sound->frames()) - kSampleRate), static_cast<long>(c.frame_slack));
    EXPECT_NEAR(peak(*sound), 0.5, 0.05);
  }

  // Mono goes to both sides at its own level.
  write_level(dir_ / "level.wav", 0.1, kHalf);
  auto level = decode_file(dir_ / "level.wav");
  ASSERT_TRUE(level);
  // 0.1 s at 48000 frames a second.
  ASSERT_EQ(level->frames(), 4800u);
  for (float s : level->samples) ASSERT_FLOAT_EQ(s, static_cast<float>(kHalf));
}

TEST_F(AudioTest, FilesThatAreNoSoundFailWithAnError) {
  std::ofstream(dir_ / "notes.txt") << "this is not a sound file at all";
  for (const std::string name : {"missing.wav", "notes.txt"}) {
    auto sound = decode_file(dir_ / name);
    ASSERT_FALSE(sound) << name;
    EXPECT_FALSE(sound.error().text.empty());
  }
  // For a file that is not there, the text is the system's own reason.
  EXPECT_EQ(decode_file(dir_ / "missing.wav").error().text, "No such file or directory");
}

TEST_F(AudioTest, PlaysTheCutAtTheGainOnTheDevice) {
  write_level(dir_ / "level.wav", 0.5, kHalf);
  auto sound = decode_file(dir_ / "level.wav");
  ASSERT_TRUE(sound);
  const float half = static_cast<float>(kHalf);
  struct Case {
    float volume;
    Segment segment;
    std::size_t frames;
    float level;
  };
  // The whole file is 0.5 s, or 24000 frames. Volume 50 halves 0.5 to 0.25, and 300 would make it
  // 1.5, so it is clipped to 1. A cut is held to the file: 0.4 to 9.0 leaves 0.1 s or 4800 frames,
  // and -1.0 to 0.05 leaves 2400. An end before the start, a negative volume and NaN all give
  // silence.
  for (const Case& c : {Case{100, {}, 24000, half}, Case{50, {}, 24000, half / 2},
                        Case{300, {}, 24000, 1.0f},  // amplified, clipped at full scale
                        Case{100, {0.1, 0.2}, 4800, half}, Case{100, {0.4, 9.0}, 4800, half},
                        Case{100, {-1.0, 0.05}, 2400, half}, Case{100, {0.3, 0.1}, 0, 0}, Case{-20, {}, 0, 0},
                        Case{NAN, {}, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << "volume " << c.volume << " cut " << c.segment.start << ".."
                                      << c.segment.end.value_or(-1));
    use_disk_driver();
    {
      // The output lives only in this block, so it is gone before DiskOutput reads the file below.
      auto output = Output::open_default();
      ASSERT_TRUE(output) << output.error().text;
      ASSERT_TRUE(output->play(*sound, gain_for_volume(c.volume), c.segment));
      while (!output->is_empty()) std::this_thread::sleep_for(10ms);
    }
    DiskOutput written(disk_file());
    EXPECT_EQ(written.sounding_frames(), c.frames);
    EXPECT_FLOAT_EQ(written.first_sounding_sample(), c.level);
  }
}

TEST_F(AudioTest, PlayFileEndsWhenTheSoundHasPlayed) {
  write_tone(dir_ / "tone.wav", 44100, 2, 0.3);
  sox(dir_ / "tone.wav", dir_ / "tone.mp3");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The coroutine reaches its captures through this temporary lambda. That holds because run
  // blocks within the same full expression, so the lambda outlives the coroutine.
  auto end = run([&]() -> rt::Task<expected<PlayEnd, Error>> {
    auto output = co_await open_default_output();
    if (!output) co_return unexpected(output.error());
    const fs::path file = dir_ / "tone.mp3";
    co_return co_await play_file(*output, file, 1.0f);
  }());
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_EQ(*end, PlayEnd::Finished);

  auto missing = run([&]() -> rt::Task<expected<PlayEnd, Error>> {
    auto output = co_await open_default_output();
    if (!output) co_return unexpected(output.error());
    const fs::path file = dir_ / "missing.mp3";
    co_return co_await play_file(*output, file, 1.0f);
  }());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
}

TEST_F(AudioTest, CancellingPlayFileCutsTheSoundAtOnce) {
  write_level(dir_ / "long.wav", 30.0, kHalf);
  // 1440000 frames, far more than can play in the time before either stop.
  const std::size_t whole = 30u * kSampleRate;

  // As the sound step waits: the sound against its stop signal.
  use_disk_driver();
  {
    using namespace asio::experimental::awaitable_operators;
    auto output = Output::open_default();
    ASSERT_TRUE(output) << output.error().text;
    auto winner = run([&]() -> rt::Task<std::size_t> {
      const fs::path file = dir_ / "long.wav";
      // Whichever side ends first cancels the other, and the index tells which it was: 0 for the
      // sound, 1 for the sleep.
      auto first = co_await (play_file(*output, file, 1.0f) || rt::sleep(300ms));
      co_return first.index();
    }());
    EXPECT_EQ(winner, 1u) << "the 30 s sound ended before the stop";
    EXPECT_TRUE(output->is_empty()) << "the queue still holds sound after the stop";
  }
  // Only an upper bound: this part does not wait for the device to have written any sound before
  // the stop.
  EXPECT_LT(DiskOutput(disk_file()).sounding_frames(), whole);

  // Cancelled once the device has started to play it, the call itself reports the stop.
  use_disk_driver();
  {
    auto output = Output::open_default();
    ASSERT_TRUE(output) << output.error().text;
    asio::cancellation_signal cancel;
    // The slot ties cancel to the spawned coroutine, so an emit reaches whatever play_file is
    // waiting on.
    auto end = asio::co_spawn(rt::io(), play_file(*output, dir_ / "long.wav", 1.0f),
                              asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    while (DiskOutput(disk_file()).sounding_frames() == 0) std::this_thread::sleep_for(10ms);
    // A cancellation signal is not made for use from several threads at once, so the emit is
    // posted to where the coroutine runs instead of being called from the test thread.
    asio::post(rt::io(), [&] { cancel.emit(asio::cancellation_type::terminal); });
    auto played = end.get();
    // A stop is a normal result, PlayEnd::Stopped, and not an error.
    ASSERT_TRUE(played) << played.error().text;
    EXPECT_EQ(*played, PlayEnd::Stopped);
    EXPECT_TRUE(output->is_empty());
  }
  const std::size_t heard = DiskOutput(disk_file()).sounding_frames();
  // Together the two bounds show that the device played a part of the sound and not all of it.
  EXPECT_GT(heard, 0u);
  EXPECT_LT(heard, whole);
}

TEST_F(AudioTest, NoDeviceGivesTheOpenErrorLine) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  auto output = Output::open_default();
  ASSERT_FALSE(output);
  // The fixed beginning is checked apart from the reason after it, whose wording is SDL's and is
  // only required not to be empty.
  const std::string line = open_error_line(output.error());
  EXPECT_TRUE(line.starts_with("error on play audio ")) << line;
  EXPECT_GT(line.size(), std::string("error on play audio ").size()) << "the output's own reason is missing";

  // The failure leaves nothing behind: a working driver opens afterwards.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_TRUE(Output::open_default());
}

}  // namespace
}  // namespace vortiq::platform::audio
