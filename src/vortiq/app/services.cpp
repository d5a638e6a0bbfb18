/*
 * Stores the application handle, then finds and stores the window "main", reporting each step as
 * it completes.
 */
#include "vortiq/app/services.hpp"

#include "vortiq/hub/handles/handles.hpp"

namespace vortiq::app {

std::shared_ptr<platform::framework::Window> attach_handles(platform::framework::App& app,
                                                            const StepDone& done) {
  // The callback is optional, and calling an empty std::function would throw.
  const auto step = [&done](std::string_view name) {
    if (done) done(name);
  };
  hub::handles::set_app_handle(app);
  step("app_handle");
  auto main = app.get_window("main");
  if (!main) hub::handles::fatal("the window \"main\" does not exist");
  hub::handles::set_main_window(main);
  step("main_window");
  return main;
}

}  // namespace vortiq::app
