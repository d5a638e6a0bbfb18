// The C allocator as the program runs it, set once at the start of the process, before its threads.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vortiq {

// No fast bins: glibc keeps small freed blocks unmerged in them until a larger request sweeps them all,
// one by one in no order of address. Freeing a parsed profile or a large batch then cost about twice what
// merging each block as it is freed costs, with no gain measured on the live path.
inline void tune_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MXFAST, 0);
#endif
}

}  // namespace vortiq
