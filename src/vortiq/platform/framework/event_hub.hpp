// The event channel: back-end listeners, page subscriptions per window and the one delivery thread.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vortiq::platform::framework::detail {

class EventHub {
 public:
  using PageSink = std::function<void(std::string_view window, std::string message)>;

  // `sink` carries event messages to pages; it is called on the delivery thread or on a publisher's, one
  // call at a time, and only hands the message on (never runs a listener).
  explicit EventHub(PageSink sink);
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Where a back-end listener may be called: only on the delivery thread, or also on a publisher's, for
  // one that only hands the event on.
  enum class Runs { on_delivery_thread, anywhere };
  ListenerId listen(std::string name, Listener listener, Runs runs);
  void unlisten(ListenerId id);

  ListenerId listen_page(std::string window, std::string name, nlohmann::json handler);
  void unlisten_page(std::string_view window, ListenerId id);
  void forget_window(std::string_view window);

  // Queues one event (one that no listener needs the delivery thread for may go out at once, see below).
  // `payload` is JSON text, `value` the same parsed when the publisher has it; `source_window` is empty for
  // the back end's own emits.
  void publish(std::string name, std::string payload, std::string source_window, bool to_backend,
               std::shared_ptr<const nlohmann::json> value = nullptr);
  // Queues one event for the page listeners of the window `target` alone (no back-end listener gets it).
  void publish_to_window(std::string target, std::string name, std::string payload,
                         std::string source_window);

  // Waits until nothing is queued or being delivered (events emitted by listeners included).
  void flush();

 private:
  struct Item {
    std::string name;
    std::string payload;
    std::string source_window;
    bool to_backend = false;
    std::string target_window;  // empty: every window
    std::shared_ptr<const nlohmann::json> value;
  };
  struct BackendListener {
    ListenerId id;
    std::shared_ptr<Listener> call;  // shared so a delivery can call it outside the lock
    Runs runs;
  };
  struct PageListener {
    ListenerId id;
    std::string handler;  // as written into the message
  };
  using PageSubscriptions = std::map<std::string, std::vector<PageListener>, std::less<>>;

  ListenerId next_id();
  void deliver_loop();
  void enqueue(Item item);
  bool needs_delivery_thread(const Item& item);
  class Delivering;  // one delivery under way on this thread
  void deliver(const Item& item, Runs here, const Delivering& delivering);

  PageSink sink_;
  std::atomic<ListenerId> last_id_{0};

  // The queue and its delivery thread, woken only from its sleep (publishers after the first need not).
  // An event that finds nothing queued or being delivered, and whose back-end listeners (if any) are all
  // hand-off ones, is delivered by its publisher (the sink only queues messages too): it then costs no
  // wake-up, and any other listener still never runs on a publisher's thread.
  enum class Delivery { busy, asleep };
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<Item> queue_;
  Delivery state_ = Delivery::busy;
  bool delivering_ = false;            // the thread or a publisher is delivering: nothing else may start
  std::atomic<bool> stopping_{false};  // set under mutex_; read between deliveries without it

  // The listeners, apart from the queue so that delivering does not hold publishers up.
  std::mutex listeners_mutex_;
  // By name, in registration order.
  std::map<std::string, std::vector<BackendListener>, std::less<>> listeners_;
  std::map<ListenerId, std::string> listener_names_;
  std::map<std::string, PageSubscriptions, std::less<>> pages_;

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vortiq::platform::framework::detail
