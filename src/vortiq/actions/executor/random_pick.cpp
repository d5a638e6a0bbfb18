/*
 * Turns 32-bit draws into a weighted child index: the weights are summed, draws that would bias
 * the remainder are rejected, and a running sum finds the child the remainder falls in.
 */
#include "vortiq/actions/executor/random_pick.hpp"

#include <sys/random.h>

#include <cerrno>
#include <limits>
#include <system_error>

namespace vortiq::actions::executor {

std::uint32_t os_random_u32() {
  std::uint32_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    // May fill fewer bytes than asked, so each pass requests the rest.
    const ssize_t n = getrandom(out + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

std::optional<std::size_t> pick_weighted(std::span<const std::uint32_t> weights, std::size_t children,
                                         const DrawU32& draw) {
  const auto weight = [&](std::size_t k) -> std::uint32_t { return k < weights.size() ? weights[k] : 1; };
  std::uint32_t total = 0;
  for (std::size_t k = 0; k < children; ++k) {
    // Checked before adding, as the unsigned sum would wrap.
    if (weight(k) > std::numeric_limits<std::uint32_t>::max() - total) return std::nullopt;
    total += weight(k);
  }
  if (total == 0) return std::nullopt;
  // The draws below `skip` would favour the low residues: drawn again.
  const std::uint64_t skip = (std::uint64_t{1} << 32) % total;
  std::uint32_t x;
  // With total 3, skip is 1, so only a draw of 0 is repeated.
  do {
    x = draw();
  } while (x < skip);
  const std::uint32_t r = x % total;
  std::uint32_t running = 0;
  // With weights 2, 0, 1, remainders 0 and 1 pick child 0 and remainder 2 picks child 2; a zero
  // weight adds nothing, so it is never picked.
  for (std::size_t k = 0; k < children; ++k) {
    running += weight(k);
    if (running > r) return k;
  }
  return std::nullopt;  // not reached: the running sum ends at total > r
}

}  // namespace vortiq::actions::executor
