#include "vortiq/platform/framework/event_hub.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/json/write.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace vortiq::platform::framework::detail {
namespace {

// The live-site window shows third-party pages: nothing the program publishes goes to it (key presses least
// of all), whatever subscriptions it might hold.
constexpr std::string_view kUntrustedWindow = "service-browser";

}  // namespace

// The deliveries under way on this thread, innermost first: a listener may destroy the hub it was called
// by, and what delivered it must then stop at once without touching the hub again.
class EventHub::Delivering {
 public:
  explicit Delivering(const EventHub* hub) : hub_(hub), outer_(innermost_) { innermost_ = this; }
  ~Delivering() { innermost_ = outer_; }
  Delivering(const Delivering&) = delete;
  Delivering& operator=(const Delivering&) = delete;
  bool hub_gone() const { return hub_gone_; }

  // Marks this thread's deliveries of `hub` as having lost it; true when there was one.
  static bool lose_hub_here(const EventHub* hub) {
    bool found = false;
    for (Delivering* delivering = innermost_; delivering; delivering = delivering->outer_) {
      if (delivering->hub_ != hub) continue;
      delivering->hub_gone_ = true;
      found = true;
    }
    return found;
  }

 private:
  const EventHub* hub_;
  Delivering* outer_;
  bool hub_gone_ = false;
  static thread_local Delivering* innermost_;
};

thread_local EventHub::Delivering* EventHub::Delivering::innermost_ = nullptr;

EventHub::EventHub(PageSink sink) : sink_(std::move(sink)), thread_([this] { deliver_loop(); }) {}

EventHub::~EventHub() {
  // Destroyed from one of its listeners: the delivery that called it cannot be waited for; it ends as soon
  // as the listener returns, without calling more listeners or touching the hub.
  const bool from_listener = Delivering::lose_hub_here(this);
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    idle_.notify_all();
    // A publisher delivering an event itself runs listeners of this hub and then its own bookkeeping here:
    // both must be over before the hub goes.
    if (!from_listener) idle_.wait(lock, [this] { return !delivering_; });
  }
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

ListenerId EventHub::next_id() {
  ListenerId id = ++last_id_;
  while (id == 0) id = ++last_id_;  // 0 is never an id, also after wrapping
  return id;
}

ListenerId EventHub::listen(std::string name, Listener listener, Runs runs) {
  ListenerId id = next_id();
  std::lock_guard lock(listeners_mutex_);
  listener_names_.emplace(id, name);
  listeners_[std::move(name)].push_back(
      BackendListener{id, std::make_shared<Listener>(std::move(listener)), runs});
  return id;
}

void EventHub::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  auto named = listener_names_.find(id);
  if (named == listener_names_.end()) return;
  auto entry = listeners_.find(named->second);
  if (entry != listeners_.end()) {
    std::erase_if(entry->second, [id](const BackendListener& listener) { return listener.id == id; });
    if (entry->second.empty()) listeners_.erase(entry);
  }
  listener_names_.erase(named);
}

ListenerId EventHub::listen_page(std::string window, std::string name, nlohmann::json handler) {
  ListenerId id = next_id();
  std::lock_guard lock(listeners_mutex_);
  pages_[std::move(window)][std::move(name)].push_back(PageListener{id, handler.dump()});
  return id;
}

void EventHub::unlisten_page(std::string_view window, ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  auto page = pages_.find(window);
  if (page == pages_.end()) return;
  for (auto it = page->second.begin(); it != page->second.end(); ++it) {
    auto removed =
        std::erase_if(it->second, [id](const PageListener& listener) { return listener.id == id; });
    if (removed == 0) continue;
    if (it->second.empty()) page->second.erase(it);
    break;
  }
  if (page->second.empty()) pages_.erase(page);
}

void EventHub::forget_window(std::string_view window) {
  std::lock_guard lock(listeners_mutex_);
  if (auto page = pages_.find(window); page != pages_.end()) pages_.erase(page);
}

// Whether one of the event's back-end listeners may run on the delivery thread alone. Taken under mutex_
// (its order before listeners_mutex_): a listener registered after this answer counts as registered after
// the event, and a delivery by the publisher leaves it out.
bool EventHub::needs_delivery_thread(const Item& item) {
  if (!item.to_backend) return false;
  std::lock_guard lock(listeners_mutex_);
  auto found = listeners_.find(item.name);
  if (found == listeners_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [](const BackendListener& listener) { return listener.runs != Runs::anywhere; });
}

void EventHub::enqueue(Item item) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  if (!queue_.empty() || delivering_ || state_ != Delivery::asleep || needs_delivery_thread(item)) {
    queue_.push_back(std::move(item));
    const bool wake = state_ == Delivery::asleep && !delivering_;
    if (wake) state_ = Delivery::busy;  // woken once: the publishers after this one need not
    // Woken under the lock: once it is released, a listener on the delivery thread may destroy the hub.
    if (wake) wake_.notify_one();
    return;
  }
  // Nothing is queued or being delivered and nothing the event goes to needs the delivery thread: the
  // publisher hands it to the sink and the hand-off listeners itself, instead of waking the delivery thread
  // for it. Whoever publishes meanwhile queues behind it, so the order stays that of publication.
  delivering_ = true;
  lock.unlock();
  struct Done {
    EventHub& hub;
    const Delivering& delivering;
    ~Done() {
      if (delivering.hub_gone()) return;
      // Under the lock, both notifications: once it is released, a destructor waiting for this delivery
      // may destroy the hub.
      std::lock_guard lock(hub.mutex_);
      hub.delivering_ = false;
      if (!hub.queue_.empty() && !hub.stopping_) {
        hub.state_ = Delivery::busy;
        hub.wake_.notify_one();
      } else {
        hub.idle_.notify_all();
      }
    }
  };
  const Delivering delivering(this);
  const Done done{*this, delivering};
  deliver(item, Runs::anywhere, delivering);
}

void EventHub::publish(std::string name, std::string payload, std::string source_window, bool to_backend,
                       std::shared_ptr<const nlohmann::json> value) {
  enqueue(
      Item{std::move(name), std::move(payload), std::move(source_window), to_backend, {}, std::move(value)});
}

void EventHub::publish_to_window(std::string target, std::string name, std::string payload,
                                 std::string source_window) {
  enqueue(
      Item{std::move(name), std::move(payload), std::move(source_window), false, std::move(target), nullptr});
}

void EventHub::flush() {
  if (std::this_thread::get_id() == thread_.get_id()) return;  // a listener would wait for itself
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return stopping_ || (queue_.empty() && !delivering_); });
}

void EventHub::deliver_loop() {
  std::vector<Item> taken;  // swapped with the queue each round, so neither allocates once grown
  std::unique_lock lock(mutex_);
  for (;;) {
    // Also waits for a publisher's own delivery to end: what was queued behind it goes after it.
    const auto ready = [this] { return stopping_ || (!queue_.empty() && !delivering_); };
    if (!ready()) {
      state_ = Delivery::asleep;
      wake_.wait(lock, ready);
    }
    state_ = Delivery::busy;
    if (stopping_) break;
    taken.swap(queue_);
    delivering_ = true;
    lock.unlock();
    // In queue order; a stop ends the round between two deliveries, as it would between two rounds.
    const Delivering delivering(this);
    for (const Item& item : taken) {
      if (stopping_) break;
      deliver(item, Runs::on_delivery_thread, delivering);
      if (delivering.hub_gone()) return;  // destroyed by a listener: `this` is gone
    }
    taken.clear();
    lock.lock();
    delivering_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  queue_.clear();
  idle_.notify_all();
}

// `here` is where this delivery runs: a publisher's delivery calls the hand-off listeners alone.
void EventHub::deliver(const Item& item, Runs here, const Delivering& delivering) {
  std::vector<BackendListener> backend;
  std::vector<std::pair<std::string, std::string>> page_targets;  // window, handlers as a JSON array
  {
    std::lock_guard lock(listeners_mutex_);
    if (item.to_backend) {
      if (auto found = listeners_.find(item.name); found != listeners_.end()) {
        for (const auto& listener : found->second)
          if (here == Runs::on_delivery_thread || listener.runs == Runs::anywhere)
            backend.push_back(listener);
      }
    }
    for (const auto& [window, subscriptions] : pages_) {
      if (window == kUntrustedWindow) continue;
      if (!item.target_window.empty() && window != item.target_window) continue;
      auto found = subscriptions.find(item.name);
      if (found == subscriptions.end()) continue;
      std::string handlers = "[";
      for (const auto& listener : found->second) {
        if (handlers.size() > 1) handlers.push_back(',');
        handlers.append(listener.handler);
      }
      handlers.push_back(']');
      page_targets.emplace_back(window, std::move(handlers));
    }
  }

  if (!page_targets.empty()) {
    // The payload text was written (or parsed) by us, so it is spliced in as it is. Each message is
    // allocated once, at its full size: a payload is hundreds of bytes, and growing by appends copies it.
    std::size_t longest_handlers = 0;
    for (const auto& target : page_targets)
      longest_handlers = std::max(longest_handlers, target.second.size());
    std::string head;
    head.reserve(64 + item.name.size() + item.payload.size() + longest_handlers);
    head.append(R"({"kind":"event","event":)");
    if (!json::append_library_string(head, item.name)) head += nlohmann::json(item.name).dump();
    head.append(R"(,"payload":)").append(item.payload).append(R"(,"handlers":)");
    for (std::size_t i = 0; i < page_targets.size(); ++i) {
      auto& [window, handlers] = page_targets[i];
      std::string message;
      if (i + 1 == page_targets.size()) {
        message = std::move(head);  // the last window takes the head itself, room and all
      } else {
        message.reserve(head.size() + handlers.size() + 1);
        message.append(head);
      }
      message.append(handlers).push_back('}');
      sink_(window, std::move(message));
    }
  }

  if (backend.empty()) return;
  // One copy of the payload for all the listeners: each reads it through a const reference.
  Event event{0, item.payload, item.source_window, item.value};
  for (const auto& listener : backend) {
    if (delivering.hub_gone()) return;  // a listener destroyed the hub: the others are its listeners no more
    event.id = listener.id;
    try {
      (*listener.call)(event);
    } catch (const std::exception& e) {
      diag::errf("listener of %s failed: %s", item.name.c_str(), e.what());
    } catch (...) {
      diag::errf("listener of %s failed", item.name.c_str());
    }
  }
}

}  // namespace vortiq::platform::framework::detail
