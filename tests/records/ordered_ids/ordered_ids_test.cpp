// The one move every sorted list of the pages makes, and the edits around it.
#include <gtest/gtest.h>

#include "vortiq/records/ordered_ids/ordered_ids.hpp"

#include <string>

using vortiq::json::Uuid;
using vortiq::records::ordered_ids::OrderedIds;

namespace {

Uuid id(std::uint8_t n) {
  return Uuid(Uuid::Bytes{n});
}

// The list as the letters of its ids' first bytes: "abcd" is ids 0..3.
std::string letters(const OrderedIds& list) {
  std::string out;
  for (const auto& each : list) out.push_back(static_cast<char>('a' + each.bytes()[0]));
  return out;
}

OrderedIds list_of(std::size_t size) {
  OrderedIds list;
  for (std::size_t n = 0; n < size; ++n) list.push_back(id(static_cast<std::uint8_t>(n)));
  return list;
}

TEST(OrderedIds, MoveTakesOneIdToAnotherPlaceOrChangesNothing) {
  const struct {
    std::size_t size, from, to;
    bool moved;
    std::string after;
  } cases[] = {
      {4, 0, 3, true, "bcda"},  // first to last
      {4, 3, 0, true, "dabc"},  // last to first
      {4, 1, 2, true, "acbd"},  // forward by one
      {4, 2, 1, true, "acbd"},  // back by one
      {4, 0, 2, true, "bcad"},  {4, 3, 1, true, "adbc"},
      {4, 2, 2, true, "abcd"},                             // in place: both positions are in the list
      {1, 0, 0, true, "a"},     {4, 0, 4, false, "abcd"},  // `to` one past the end is no position either
      {4, 4, 0, false, "abcd"}, {4, 9, 9, false, "abcd"},
      {0, 0, 0, false, ""},
  };
  for (const auto& c : cases) {
    auto list = list_of(c.size);
    EXPECT_EQ(list.move(c.from, c.to), c.moved) << c.size << ": " << c.from << " -> " << c.to;
    EXPECT_EQ(letters(list), c.after) << c.size << ": " << c.from << " -> " << c.to;
  }
}

TEST(OrderedIds, InsertRemoveAndFindKeepTheOrder) {
  auto list = list_of(3);
  list.insert(1, id(7));
  list.insert(99, id(8));  // past the end: appended
  EXPECT_EQ(letters(list), "ahbci");
  EXPECT_EQ(list.position(id(2)), 3u);
  EXPECT_EQ(list.position(id(5)), std::nullopt);

  list.push_back(id(7));
  EXPECT_TRUE(list.remove(id(7))) << "every occurrence goes";
  EXPECT_EQ(letters(list), "abci");
  EXPECT_FALSE(list.remove(id(7)));
  EXPECT_EQ(list, (OrderedIds{id(0), id(1), id(2), id(8)}));
}

}  // namespace
