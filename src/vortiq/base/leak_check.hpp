// LeakSanitizer checks a process for leaks when it exits through exit's handlers; one that ends with
// std::_Exit skips them, so it asks for the check itself first. Without the sanitizer this does nothing.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VORTIQ_HAS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VORTIQ_HAS_LEAK_CHECK 1
#endif
#endif

#ifdef VORTIQ_HAS_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace vortiq {

// The check the sanitizer runs at exit, run now: leaks found are reported and end the process with the
// sanitizer's exit code, as they would at a normal exit.
inline void check_leaks_now() {
#ifdef VORTIQ_HAS_LEAK_CHECK
  __lsan_do_leak_check();
#endif
}

}  // namespace vortiq
