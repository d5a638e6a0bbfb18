/*
 * Pins the exact JSON text sent to the pages for runtime data, and the state of records built with
 * no values. Records to be sent go through their serializer and then a dump, so keys come out in
 * alphabetical order, not in the order of the initializers.
 */
#include <gtest/gtest.h>

#include "vortiq/json/write.hpp"
#include "vortiq/records/widget/runtime.hpp"

namespace json = vortiq::json;
using namespace vortiq::records::widget;

namespace {

TEST(RuntimeData, FormsSentToThePages) {
  EXPECT_EQ(
      json::dump(serialize_best_gift_data(BestGiftData{})),
      R"({"amount":0,"avatar_url":null,"diamond_count":0,"gift_url":null,"nickname":null,"time_stamp":0,"unique_id":null})");
  // The initializers are positional: 5 becomes `diamond_count` and 2 becomes `amount`. The closing
  // `{}` has no key in the output.
  EXPECT_EQ(json::dump(serialize_best_gift_data(
                BestGiftData{"https://a/p.png", "https://a/g.png", "ana", "Ana", 1700000000000, 5, 2, {}})),
            R"({"amount":2,"avatar_url":"https://a/p.png","diamond_count":5,"gift_url":"https://a/g.png",)"
            R"("nickname":"Ana","time_stamp":1700000000000,"unique_id":"ana"})");
  EXPECT_EQ(json::dump(serialize_items_data(GameOverlayData{})), R"({"items":[]})");
  EXPECT_EQ(json::dump(serialize_items_data(GameOverlayData{{1, "a", {{"k", 2.5}}}})),
            R"({"items":[1,"a",{"k":2.5}]})");
  EXPECT_EQ(json::dump(serialize_timer_data(TimerData{})), R"({"deadline":0})");
  EXPECT_EQ(json::dump(serialize_player(Player{"u1", 30, "ana", "https://a/p.png"})),
            R"({"avatar_url":"https://a/p.png","points":30,"unique_id":"ana","user_id":"u1"})");
}

TEST(RuntimeData, InitialValues) {
  // The initial choice is the text "0", not an empty string.
  EXPECT_EQ(GoalData{}.selected, "0");
  EXPECT_TRUE(GoalData{}.items.empty());
  EXPECT_FALSE(Table2Data{}.listeners);
  EXPECT_FALSE(X1Data{}.gift_url);
  EXPECT_FALSE(ActiveFlag{}.active);
}

}  // namespace
