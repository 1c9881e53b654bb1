/*
 * Keeps pending events in a map ordered by due time, then id, with a second map from id to time
 * for cancelling. Dispatch runs the events due up to a target, while scheduling and cancelling
 * keep the cached limit of the inline advances in step.
 */
#include "hw/vtime.h"

#include <limits>

namespace hw {

void VirtualClock::UpdateNextDue() {
  next_due_ = queue_.empty() ? std::numeric_limits<u64>::max() : queue_.begin()->first.first;
  limit_ = dispatching_ ? std::numeric_limits<u64>::max() : next_due_;
}

void VirtualClock::Dispatch(u64 ns) {
  if (dispatching_) {  // an advance of a running event that reaches the end of time
    now_ += ns;
    return;
  }
  u64 target = now_ + ns;
  dispatching_ = true;
  limit_ = std::numeric_limits<u64>::max();
  while (!queue_.empty()) {
    auto it = queue_.begin();
    if (it->first.first > target) break;
    if (it->first.first > now_) now_ = it->first.first;
    // The entry leaves both maps before it runs, so the event can schedule or cancel without
    // upsetting the loop.
    std::function<void()> fn = std::move(it->second);
    due_.erase(it->first.second);
    queue_.erase(it);
    fn();
    // With target 100, an event that advances to 130 makes those due by 130 run too.
    if (now_ > target) target = now_;
  }
  now_ = target;
  dispatching_ = false;
  UpdateNextDue();
}

VirtualClock::EventId VirtualClock::Schedule(u64 at_ns, std::function<void()> fn) {
  EventId id = next_id_++;
  queue_.emplace(Key{at_ns, id}, std::move(fn));
  due_.emplace(id, at_ns);
  if (at_ns < next_due_) {
    next_due_ = at_ns;
    if (!dispatching_) limit_ = at_ns;
  }
  return id;
}

bool VirtualClock::Cancel(EventId id) {
  auto it = due_.find(id);
  if (it == due_.end()) return false;
  queue_.erase(Key{it->second, id});
  due_.erase(it);
  UpdateNextDue();
  return true;
}

}  // namespace hw
