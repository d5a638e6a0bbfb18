#include "vortiq/platform/audio/layer.hpp"

#include "vortiq/platform/loadable/loadable.hpp"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <mutex>

namespace vortiq::platform::audio {

namespace {

// The process's one layer: shared objects are process-wide, and so is the choice of one linked in.
struct LayerSlot {
  std::mutex mutex;
  SoundLayer* layer = nullptr;
};

LayerSlot& slot() {
  static LayerSlot instance;
  return instance;
}

}  // namespace

float gain_for_volume(float volume_percent) {
  const float gain = volume_percent / 100.0f;
  if (!(gain > 0)) return 0;       // negative and NaN
  return std::min(gain, FLT_MAX);  // an infinite gain would turn silence into NaN
}

std::string open_error_line(const Error& error) {
  return "error on play audio " + error.text;
}

expected<SoundLayer*, Error> sound_layer() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.layer != nullptr) return s.layer;
  auto entry = loadable::entry_point_as<SoundLayerEntry>(kSoundLayerFile, kSoundLayerEntry);
  if (!entry) return unexpected(Error{entry.error().message});
  s.layer = (*entry)();
  if (s.layer == nullptr) return unexpected(Error{"the audio layer did not start"});
  return s.layer;
}

void use_sound_layer(SoundLayer& layer) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.layer = &layer;
}

}  // namespace vortiq::platform::audio
