/*
 * Drives a Watched cell from both sides, the owner through set and get and a page through the fake
 * window, and checks what gets published. The page asks and writes on names starting with "s::"
 * and hears the answers on the "c::" name that the fixture listens to. Publications are read one
 * at a time in order, so an expected one also shows that no other came before it.
 */
#include "vortiq/misc/watched/watched.hpp"

#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

namespace fw = vortiq::platform::framework;
using vortiq::misc::watched::Watched;
using vortiq::records::connection_state::ConnectionState;
using Json = nlohmann::json;
using namespace std::chrono_literals;

class WatchedCell : public ::testing::Test {
 protected:
  WatchedCell() : app_(fw::fake::test_context(), platform_, {}) {
    main_ = platform_.open_window("main");
    listen("c::tiktok::connected::post");
  }
  void listen(const char* name) { ASSERT_TRUE(main_->page().listen(name).get().ok); }
  void emit(const char* name, std::string_view text) { ASSERT_TRUE(main_->page().emit(name, text).get().ok); }
  // A timeout gives nullopt, which equals no Json, so a publication that fails to come fails the
  // comparison. Checks for silence pass a short wait because they use it up in full.
  std::optional<Json> next_publication(std::chrono::milliseconds wait = 5s) {
    auto event = main_->page().next_event(wait);
    if (!event) return std::nullopt;
    EXPECT_EQ(event->event, "c::tiktok::connected::post");
    return event->payload;
  }

  // The order matters: app_ is constructed with platform_, so platform_ has to be built before it
  // and destroyed after it.
  fw::fake::FakePlatform platform_;
  fw::App app_;
  std::shared_ptr<fw::fake::FakeWindow> main_;
};

TEST_F(WatchedCell, GetBeforeAnySetPublishesTheInitialValue) {
  Watched<ConnectionState> cell(app_, "tiktok::connected", ConnectionState::Disconnected);
  app_.flush_events();
  EXPECT_FALSE(next_publication(50ms)) << "creation published";
  emit("s::tiktok::connected::get", "null");
  EXPECT_EQ(next_publication(), Json("Disconnected"));
}

TEST_F(WatchedCell, EverySetPublishesAlsoTheSameValue) {
  Watched<ConnectionState> cell(app_, "tiktok::connected", ConnectionState::Disconnected);
  cell.set(ConnectionState::Connected);
  cell.set(ConnectionState::Connected);
  cell.set(ConnectionState::Connecting);
  EXPECT_EQ(next_publication(), Json("Connected"));
  EXPECT_EQ(next_publication(), Json("Connected"));
  EXPECT_EQ(next_publication(), Json("Connecting"));
}

TEST_F(WatchedCell, PageWritesAreStoredAndPublishedUnlessUnreadable) {
  Watched<ConnectionState> cell(app_, "tiktok::connected", ConnectionState::Disconnected);
  // Wrong case, an unknown name, a number, null, and a good name inside an array: none may be
  // stored or published.
  for (const char* bad : {R"("connected")", R"("Online")", "1", "null", R"(["Connected"])"}) {
    emit("s::tiktok::connected::post", bad);
  }
  emit("s::tiktok::connected::get", R"("now")");  // a get carries null only
  emit("s::tiktok::connected::post", R"("Connected")");
  // As the first publication to arrive, this also shows that the five bad posts and the get with
  // text were not answered ahead of it.
  EXPECT_EQ(next_publication(), Json("Connected"));
  EXPECT_FALSE(next_publication(50ms)) << "an unreadable request was answered";
  EXPECT_EQ(cell.get(), ConnectionState::Connected);
  cell.set(ConnectionState::Disconnected);  // the owner's next set replaces the page's value
  EXPECT_EQ(next_publication(), Json("Disconnected"));
}

TEST_F(WatchedCell, DroppedCellNoLongerAnswers) {
  {
    Watched<ConnectionState> cell(app_, "tiktok::connected", ConnectionState::Connecting);
    emit("s::tiktok::connected::get", "null");
    EXPECT_EQ(next_publication(), Json("Connecting"));
  }
  emit("s::tiktok::connected::get", "null");
  emit("s::tiktok::connected::post", R"("Connected")");
  app_.flush_events();
  EXPECT_FALSE(next_publication(100ms));
  // The name can be watched again by a new cell.
  Watched<ConnectionState> again(app_, "tiktok::connected", ConnectionState::Disconnected);
  // The answer is the new cell's initial value, neither the Connecting of the dropped cell nor the
  // Connected posted while there was none.
  emit("s::tiktok::connected::get", "null");
  EXPECT_EQ(next_publication(), Json("Disconnected"));
}

}  // namespace
