// Sound files decoded with FFmpeg and played on the default output device through SDL.
// Every sound is decoded to one format, the format the output is opened with, so no device
// ever waits for a decoder and several outputs can play at once.
#pragma once

#include "vortiq/platform/audio/layer.hpp"
#include "vortiq/rt/runtime.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vortiq::platform::audio {

inline constexpr int kSampleRate = 48000;
inline constexpr int kChannels = 2;

// Decoded sound: interleaved 32-bit float stereo at kSampleRate.
struct Sound {
  std::vector<float> samples;
  std::size_t frames() const { return samples.size() / kChannels; }
};

// Reads and decodes a whole file (MP3, AAC, Vorbis, Opus, FLAC, PCM, ... in MP4, Ogg, RIFF and the other
// containers FFmpeg knows). Blocking: call it on a blocking thread. A stop request ends it early with an
// error.
expected<Sound, Error> decode_file(const std::filesystem::path& path, std::stop_token stop = {});

// The part of a sound to play, in seconds from its start; an end past the sound means its end.
struct Segment {
  double start = 0;
  std::optional<double> end = {};
};

// The default output device, opened for one player, with its playback queue.
class Output {
 public:
  // Opens the system's default output. May wait for the sound server: call it on a blocking thread.
  static expected<Output, Error> open_default();

  Output(Output&& other) noexcept;
  Output& operator=(Output&&) = delete;
  ~Output();  // closes the device, cutting whatever still plays

  // Queues the segment of the sound at the gain and starts playing.
  expected<void, Error> play(const Sound& sound, float gain, Segment segment = {});
  // Cuts the sound at once: the queue is emptied.
  void stop();
  bool is_empty() const;

 private:
  explicit Output(unsigned device) : device_(device) {}
  unsigned device_;
};

// open_default on the blocking pool.
rt::Task<expected<Output, Error>> open_default_output();

// Decodes the file on the blocking pool, plays it and returns once the queue has drained (checked every
// 10 ms). Cancelling the awaiting task (asio cancellation, such as `play_file(...) || stop_signal()`)
// cuts the sound at once and returns Stopped.
rt::Task<expected<PlayEnd, Error>> play_file(Output& output, std::filesystem::path path, float gain,
                                             Segment segment = {});

}  // namespace vortiq::platform::audio
