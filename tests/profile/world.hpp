// The program as far as the profile tests need it: the two handles on the fake platform and the Socket.IO
// server (the widget store serves its overlay namespace on it). Made once per process; never torn down.
#pragma once

#include "vortiq/app/services.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/servers/start/local_servers.hpp"

#include <memory>

namespace vortiq::testing {

struct World {
  World() {
    main = platform.open_window("main");
    vortiq::app::attach_handles(app);
    servers::start::start_socketio_server({.port = 0, .extra_allowed_origins = {}});
    servers::start::add_socketio_start_gate_permit();
  }
  platform::framework::fake::FakePlatform platform;
  platform::framework::App app{platform::framework::fake::test_context(), platform, {}};
  std::shared_ptr<platform::framework::fake::FakeWindow> main;
};

inline World& world() {
  static World* w = new World();
  return *w;
}

}  // namespace vortiq::testing
