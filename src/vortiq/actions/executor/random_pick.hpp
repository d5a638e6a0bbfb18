// The weighted pick of a Random container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace vortiq::actions::executor {

// A uniformly random 32-bit value.
using DrawU32 = std::function<std::uint32_t()>;

// From the operating system's cryptographically strong source.
std::uint32_t os_random_u32();

// Child k weighs weights[k] while k is below the list's length and 1 after it; weights past the last child
// are ignored. Picks child k with probability weight / total (unbiased, by rejection). Nothing when there is
// no child, every weight is 0, or the weights add up to more than 2^32 - 1.
std::optional<std::size_t> pick_weighted(std::span<const std::uint32_t> weights, std::size_t children,
                                         const DrawU32& draw = os_random_u32);

}  // namespace vortiq::actions::executor
