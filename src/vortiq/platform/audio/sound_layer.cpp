// The audio layer's implementation over FFmpeg and SDL, and the entry point the program looks up when it
// opens this layer as a shared object.
#include "vortiq/platform/audio/sound_layer.hpp"
#include "vortiq/platform/audio/audio.hpp"

namespace vortiq::platform::audio {

namespace {

class DeviceOutput final : public OpenOutput {
 public:
  explicit DeviceOutput(Output output) : output_(std::move(output)) {}
  rt::Task<expected<PlayEnd, Error>> play_file(std::filesystem::path path, float gain) override {
    return audio::play_file(output_, std::move(path), gain);
  }

 private:
  Output output_;
};

class DeviceLayer final : public SoundLayer {
 public:
  rt::Task<expected<std::unique_ptr<OpenOutput>, Error>> open_default_output() override {
    VQ_CO_TRY(output, co_await audio::open_default_output());
    co_return std::unique_ptr<OpenOutput>(std::make_unique<DeviceOutput>(std::move(*output)));
  }
};

}  // namespace

SoundLayer& device_sound_layer() {
  static DeviceLayer layer;  // holds nothing: each output is its caller's
  return layer;
}

}  // namespace vortiq::platform::audio

extern "C" vortiq::platform::audio::SoundLayer* vortiq_sound_layer() {
  return &vortiq::platform::audio::device_sound_layer();
}
