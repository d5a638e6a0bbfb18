/*
 * Both halves of the step go through send_keys, and report logs the lines each one returns; only
 * the hold between them listens to the control channel.
 */
#include "vortiq/actions/executor/keyboard/keyboardex.hpp"

#include "vortiq/keys/keyname/keyname.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/select.hpp"

#include <vector>

namespace vortiq::actions::executor::keyboard {

namespace {

using Lines = std::vector<std::string>;

// Key events go out over the display connection: a blocking thread sends them.
rt::Task<Lines> send_keys(platform::input::KeySimulator* keys,
                          const std::vector<keys::keyname::KeyName>& names, bool down) {
  // Without a simulator each key gives one line per call, so a step with two keys logs four, and
  // the hold is still waited out.
  if (!keys) {
    Lines lines;
    for (const auto& key : names) {
      lines.push_back(std::string(down ? "error key pressed " : "error key released ") +
                      keys::keyname::display_name(key) + ": " + std::string(platform::input::kSimulateError));
    }
    co_return lines;
  }
  // Refers to the caller's list without copying it, so the step must stay alive until the blocking
  // call has been awaited.
  auto send = [keys, &names, down] { return down ? keys->press_all(names) : keys->release_all(names); };
  co_return co_await rt::blocking(send);
}

void report(const Lines& lines, const Log& log) {
  if (!log) return;
  for (const auto& line : lines) log(line);
}

}  // namespace

rt::Task<void> keyboard_step(const records::action::KeyboardAction& step, steps::ControlChannel control,
                             platform::input::KeySimulator* keys, Log log) {
  report(co_await send_keys(keys, step.keys, true), log);
  const auto hold = control::seconds_to_duration(step.duration);
  // A zero duration skips the wait, and the release follows the press directly.
  if (hold.count() > 0) {
    auto stop = control::StopWatch::stop(control);
    auto held = rt::sleep(hold);
    // Sleep or stop, whichever comes first, ends the hold.
    auto stopped = stop.fired();
    (void)co_await rt::select(std::move(held), std::move(stopped));
  }
  report(co_await send_keys(keys, step.keys, false), log);
}

}  // namespace vortiq::actions::executor::keyboard
