#include "vortiq/actions/executor/sound/soundex.hpp"

#include "vortiq/assets/store.hpp"
#include "vortiq/platform/audio/layer.hpp"
#include "vortiq/rt/select.hpp"

#include <filesystem>

namespace vortiq::actions::executor::sound {

namespace audio = platform::audio;

rt::Task<void> sound_step(const records::action::SoundAction& step, steps::ControlChannel control, Log log) {
  auto layer = audio::sound_layer();
  if (!layer) {
    if (log) log(audio::open_error_line(layer.error()));
    co_return;
  }
  auto output = co_await (*layer)->open_default_output();
  if (!output) {
    if (log) log(audio::open_error_line(output.error()));
    co_return;
  }
  const auto* store = assets::asset_store();
  if (!step.audio.asset || !store) co_return;
  std::filesystem::path file = store->asset_file_path(*step.audio.asset);
  // The stored cut is not applied: the whole sound plays.
  auto stop = control::StopWatch::stop(control);
  auto played = (*output)->play_file(std::move(file), audio::gain_for_volume(step.volume));
  auto stopped = stop.fired();
  // A stop cancels the playing, which cuts the sound and waits until the queue has drained.
  auto first = co_await rt::select(std::move(played), std::move(stopped));
  // A file that does not open or decode ends the step like a finished sound, with the decoder's reason.
  if (auto* end = std::get_if<0>(&first); end && !*end && log) log(audio::open_error_line(end->error()));
}

}  // namespace vortiq::actions::executor::sound
