#include "vortiq/base/enumerators.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

enum class One : std::uint8_t { Only };
enum class Three { A, B, C };
enum class Gap { A, B, D = 3 };  // counted up to the gap
enum Plain : unsigned char { PlainA, PlainB };

namespace nested::deeper {
enum class Four : std::uint16_t { W, X, Y, Z };
}

}  // namespace

// Outside the anonymous namespace, whose name Clang spells in parentheses; names that end in digits.
namespace vortiq_enumerators_test {
enum class Numbered { Item0, Item1, Item2 };
}

TEST(Enumerators, CountsTheNamedValuesFromZero) {
  EXPECT_EQ(vortiq::enumerator_count<One>(), 1u);
  EXPECT_EQ(vortiq::enumerator_count<Three>(), 3u);
  EXPECT_EQ(vortiq::enumerator_count<Gap>(), 2u);
  EXPECT_EQ(vortiq::enumerator_count<Plain>(), 2u);
  EXPECT_EQ(vortiq::enumerator_count<nested::deeper::Four>(), 4u);
  EXPECT_EQ(vortiq::enumerator_count<vortiq_enumerators_test::Numbered>(), 3u);
  // The count is a constant: tables are sized and checked by it.
  static_assert(vortiq::enumerator_count<nested::deeper::Four>() == 4);
}
