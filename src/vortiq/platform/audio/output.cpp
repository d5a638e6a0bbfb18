/*
 * Plays decoded sound through SDL's queue on a device opened in exactly the format the decoder
 * makes. A segment is cut from the sound, scaled and queued whole, so nothing has to be fed while
 * it plays. The coroutine at the end decodes and queues on a blocking thread, then polls the queue
 * until it is empty or the awaiting task is cancelled. Each open device holds one reference to
 * SDL's audio subsystem, given back when it closes.
 */
#include "vortiq/platform/audio/audio.hpp"

#include "vortiq/rt/stoppable.hpp"

#include <SDL2/SDL.h>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

namespace vortiq::platform::audio {

namespace asio = boost::asio;

namespace {

// SDL's audio subsystem is process-wide and its start, stop, open and close are not safe to run at once.
std::mutex& sdl_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Turns a time into a frame index from 0 to `frames`: 1.5 s is frame 72000, and 3 s in a sound of
// 96000 frames gives 96000. The comparison is made in double, because converting a huge or
// infinite value to size_t is undefined.
std::size_t frame_at(double seconds, std::size_t frames) {
  if (!(seconds > 0)) return 0;  // negative and NaN
  const double frame = std::round(seconds * kSampleRate);
  return frame >= static_cast<double>(frames) ? frames : static_cast<std::size_t>(frame);
}

}  // namespace

expected<Output, Error> Output::open_default() {
  std::lock_guard lock(sdl_mutex());
  // A library must not take over the program's signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return unexpected(Error{SDL_GetError()});
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  want.samples = 1024;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware takes.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    // The message is copied out before the subsystem is released, since later SDL calls may change
    // it.
    Error error{SDL_GetError()};
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return unexpected(std::move(error));
  }
  return Output(device);
}

// Device 0 marks a moved-from object, whose destructor then closes nothing and leaves the
// subsystem's count alone.
Output::Output(Output&& other) noexcept : device_(std::exchange(other.device_, 0)) {}

Output::~Output() {
  if (device_ == 0) return;
  std::lock_guard lock(sdl_mutex());
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

expected<void, Error> Output::play(const Sound& sound, float gain, Segment segment) {
  const std::size_t first = frame_at(segment.start, sound.frames());
  // An end before the start is raised to the start, which makes an empty segment instead of a
  // reversed range. Start 2 s with end 1 s gives 96000 for both in a longer sound.
  const std::size_t last =
      segment.end ? std::max(first, frame_at(*segment.end, sound.frames())) : sound.frames();
  std::vector<float> queued(sound.samples.begin() + static_cast<std::ptrdiff_t>(first * kChannels),
                            sound.samples.begin() + static_cast<std::ptrdiff_t>(last * kChannels));
  if (gain != 1.0f) {
    // Amplified samples are cut at full scale: 0.8 at gain 1.5 would be 1.2 and becomes 1.0. At
    // gain 1 the samples pass as decoded.
    for (float& s : queued) s = std::clamp(s * gain, -1.0f, 1.0f);
  }
  if (!queued.empty() &&
      SDL_QueueAudio(device_, queued.data(), static_cast<Uint32>(queued.size() * sizeof(float))) != 0) {
    return unexpected(Error{SDL_GetError()});
  }
  // SDL opens devices paused, so without this the queue would never drain.
  SDL_PauseAudioDevice(device_, 0);
  return {};
}

void Output::stop() {
  SDL_ClearQueuedAudio(device_);
}

bool Output::is_empty() const {
  return SDL_GetQueuedAudioSize(device_) == 0;
}

rt::Task<expected<Output, Error>> open_default_output() {
  return rt::blocking([] { return Output::open_default(); });
}

rt::Task<expected<PlayEnd, Error>> play_file(Output& output, std::filesystem::path path, float gain,
                                             Segment segment) {
  // A named callable: g++ 12 destroys some temporaries of a co_await expression twice.
  auto decode_and_queue = [&output, &path, gain, segment](std::stop_token stop) -> expected<void, Error> {
    VQ_TRY(sound, decode_file(path, stop));
    // A stop that arrives after decoding queues nothing. The empty success is not taken for a
    // finished sound, because the cancellation is tested first below.
    if (stop.stop_requested()) return {};
    return output.play(*sound, gain, segment);
  };
  auto queued = co_await rt::blocking_stoppable(std::move(decode_and_queue));
  auto cancelled = [](const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
  };
  const auto state = co_await asio::this_coro::cancellation_state;
  // Tested before the result: a cancelled decode comes back as the error "stopped", which has to
  // be reported as PlayEnd::Stopped. The queue is cleared in case the sound was queued just before
  // the cancellation.
  if (cancelled(state)) {
    output.stop();
    co_return PlayEnd::Stopped;
  }
  if (!queued) co_return unexpected(std::move(queued.error()));
  for (;;) {
    if (output.is_empty()) co_return PlayEnd::Finished;
    try {
      co_await rt::sleep(std::chrono::milliseconds(10));
    } catch (const boost::system::system_error&) {
      // A cancelled sleep ends with a system_error, like any other timer failure, so the
      // cancellation state decides which it was and other errors go on to the caller.
      if (!cancelled(state)) throw;
      output.stop();
      co_return PlayEnd::Stopped;
    }
  }
}

}  // namespace vortiq::platform::audio
