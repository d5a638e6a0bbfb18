// Sound output as the rest of the program sees it. The decoders and the output device (FFmpeg and SDL, with
// about a hundred libraries behind them) live in their own shared object beside the executable,
// "vortiq-audio.so", opened the first time a sound plays: a program that plays none never loads them.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/rt/task.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vortiq::platform::audio {

struct Error {
  std::string text;
};

enum class PlayEnd { Finished, Stopped };

// The gain of a volume percentage: 100 plays unchanged, above 100 amplifies (clipped at full scale),
// 0 and below are silent.
float gain_for_volume(float volume_percent);

// The line logged when no output device opens: "error on play audio " and the output's error.
std::string open_error_line(const Error& error);

// One opened default output.
class OpenOutput {
 public:
  virtual ~OpenOutput() = default;  // closes the device, cutting whatever still plays
  // Decodes the file, plays it at the gain and returns once it has played. Cancelling the awaiting task
  // cuts the sound at once and returns Stopped.
  virtual rt::Task<expected<PlayEnd, Error>> play_file(std::filesystem::path path, float gain) = 0;
};

// What the audio layer provides.
class SoundLayer {
 public:
  virtual ~SoundLayer() = default;
  // Opens the system's default output for one player.
  virtual rt::Task<expected<std::unique_ptr<OpenOutput>, Error>> open_default_output() = 0;
};

// The layer, opened on first use; an error when its shared object cannot be loaded.
expected<SoundLayer*, Error> sound_layer();

// Uses `layer` from now on instead of opening the shared object: for a process that links the audio
// code itself (the tests). Call before the first sound.
void use_sound_layer(SoundLayer& layer);

inline constexpr std::string_view kSoundLayerFile = "vortiq-audio.so";
inline constexpr std::string_view kSoundLayerEntry = "vortiq_sound_layer";
using SoundLayerEntry = SoundLayer*();

}  // namespace vortiq::platform::audio
