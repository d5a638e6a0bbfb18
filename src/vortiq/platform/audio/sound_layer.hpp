// The audio layer over this folder's FFmpeg decoder and SDL output.
#pragma once

#include "vortiq/platform/audio/layer.hpp"

namespace vortiq::platform::audio {

SoundLayer& device_sound_layer();

}  // namespace vortiq::platform::audio
