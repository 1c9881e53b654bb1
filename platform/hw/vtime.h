// Virtual time: one 64-bit nanosecond clock for the whole machine. It moves
// only when something advances it (device accesses, stalls, tests); events
// scheduled on it run, in time order, whenever it passes their due time.
// Nothing sleeps and nothing runs on another thread.
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

#include "hw/hwtypes.h"

namespace hw {

// Fixed costs of one device access.
constexpr u64 kPortAccessNs = 30;
constexpr u64 kRegisterAccessNs = 10;
constexpr u64 kConfigAccessNs = 100;
// Reading a platform counter (the tick count) takes time as well.
constexpr u64 kCounterReadNs = 500;

// Tick length reported by KeQueryTimeIncrement, in 100 ns units (15.625 ms).
constexpr u32 kTimeIncrement = 156250;
constexpr u64 kTickNs = u64(kTimeIncrement) * 100;

class VirtualClock {
 public:
  using EventId = u64;

  u64 Now() const { return now_; }
  // Moves time forward by ns and runs every event that falls due on the way,
  // each with the clock set to its due time. An advance made from inside an
  // event (a device access of the handler) only moves the clock; the running
  // dispatch picks up whatever became due.
  [[gnu::always_inline]] void Advance(u64 ns) {
    u64 then = now_ + ns;
    // Keeps the sum in a register pair: left alone, the compiler may add in
    // a vector register, whose constant costs a load (and, in the shared
    // library, the code's own address) on every device access.
    asm("" : "+r"(then));
    if (then < limit_) [[likely]] {
      now_ = then;
      return;
    }
    Dispatch(ns);
  }
  // The advance of ns when it only moves the clock (it reaches no event's
  // due time, or an event runs): then true; else false, with nothing done.
  [[gnu::always_inline]] bool AdvanceQuiet(u64 ns) {
    const u64 then = now_ + ns;
    if (then < limit_) [[likely]] {
      now_ = then;
      return true;
    }
    return false;
  }
  // Schedules fn at absolute time at_ns (an event in the past runs at the
  // next advance, Advance(0) included). Events due at the same time run in
  // the order they were scheduled.
  EventId Schedule(u64 at_ns, std::function<void()> fn);
  // Removes a pending event; false when it already ran or never existed.
  bool Cancel(EventId id);
  size_t Pending() const { return queue_.size(); }
  // How many of n advances of ns each (ns > 0) only move the clock from now
  // on: they stay below the next event's due time (none while an event runs).
  [[gnu::always_inline]] u32 Room(u32 n, u64 ns) const {
    if (now_ + n * ns < limit_) [[likely]]
      return n;
    return limit_ > now_ ? static_cast<u32>(std::min<u64>(n, (limit_ - now_ - 1) / ns)) : 0;
  }
  // Due time of the earliest pending event, or UINT64_MAX.
  u64 NextDue() const { return next_due_; }
  // Whether an event is running now.
  bool Dispatching() const { return dispatching_; }

 private:
  void Dispatch(u64 ns);
  void UpdateNextDue();
  using Key = std::pair<u64, EventId>;
  // The times every access reads are aligned to their size (a 64-bit value
  // is only 4-aligned on this target by default), so that the address
  // checker tests one shadow byte for each of their loads, not two.
  alignas(8) u64 now_ = 0;
  EventId next_id_ = 1;
  bool dispatching_ = false;
  alignas(8) u64 next_due_ = ~u64(0);  // earliest pending due time
  // The time an advance must stay below to only move the clock: next_due_,
  // or the end of time while an event runs (its advances only move it).
  alignas(8) u64 limit_ = ~u64(0);
  std::map<Key, std::function<void()>> queue_;
  std::unordered_map<EventId, u64> due_;
};

// The current machine's clock.
VirtualClock& Clock();
namespace detail {
#ifdef trovaplat_EXPORTS
// The current machine's, null before the first machine. Inside the
// platform library only: hidden, it is one load away (the device access
// paths read it at every access); code outside asks Clock().
[[gnu::visibility("hidden")]] extern VirtualClock* clock;
inline VirtualClock& CurrentClock() { return clock ? *clock : Clock(); }
#else
inline VirtualClock& CurrentClock() { return Clock(); }
#endif
}  // namespace detail
inline u64 Now() { return detail::CurrentClock().Now(); }
inline void Advance(u64 ns) { detail::CurrentClock().Advance(ns); }
inline VirtualClock::EventId Schedule(u64 at_ns, std::function<void()> fn) {
  return Clock().Schedule(at_ns, std::move(fn));
}
inline bool Cancel(VirtualClock::EventId id) { return Clock().Cancel(id); }

}  // namespace hw
