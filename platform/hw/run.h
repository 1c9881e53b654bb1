// The per-word discipline of a run of register stores (Region::WriteRun):
// before each word the clock moves kRegisterAccessNs (the caller has made
// sure this runs no event) and the poll epoch moves, as a register write
// does; the run ends after a word that raises an interrupt or moves the
// route epoch, so that the access functions serve the one and look the
// route up again.
#pragma once
#include "hw/decode.h"
#include "hw/irq.h"
#include "hw/region.h"
#include "hw/vtime.h"

namespace hw {

template <class Store>
[[gnu::always_inline]] inline u32 RunWords(u32 offset, u32 step, const RunWord* words, u32 n, Store store) {
  VirtualClock& clock = detail::CurrentClock();
  const u32 epoch = detail::route_epoch;
  u32 i = 0;
  while (i < n) {
    clock.Advance(kRegisterAccessNs);
    ++detail::poll_epoch;
    store(offset, words[i]);
    ++i;
    offset += step;
    if (detail::irq_asserted || detail::route_epoch != epoch) [[unlikely]]
      break;
  }
  return i;
}

}  // namespace hw
