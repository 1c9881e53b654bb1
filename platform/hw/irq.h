// Interrupt lines of the simulated PC. Lines are level-triggered and
// shareable: a line is asserted while at least one source holds it. Device
// models set their level whenever their interrupt state changes; the
// kernel's dispatcher (a server registered by the kernel stand-in) is asked
// to serve asserted lines after every device access and every delay, so an
// interrupt cuts in on the caller's stack as it would on hardware.
#pragma once
#include <map>
#include <set>
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

class IrqLines {
 public:
  // Sets the contribution of source to line (0..255).
  void Set(u32 line, const void* source, bool level);
  bool Asserted(u32 line) const;
  bool Any() const { return !held_.empty(); }
  // Asserted lines in ascending order.
  std::vector<u32> AssertedLines() const;
  // How often the line went from released to asserted.
  u32 Assertions(u32 line) const;
  void Clear();

 private:
  std::map<u32, std::set<const void*>> held_;
  std::map<u32, u32> assertions_;
};

// The lines of the current machine (cleared with it).
IrqLines& Irq();

// The kernel's interrupt server; null when none is installed.
using InterruptServer = void (*)();
void SetInterruptServer(InterruptServer server);
namespace detail {
// Serves the asserted lines, if any.
void ServeInterrupts();
#ifdef trovaplat_EXPORTS
// Some line of Irq() is asserted. Inside the platform library only (the
// access functions, which test it after every device access, declare it
// hidden first: one load away there).
extern bool irq_asserted;
#endif
}  // namespace detail
// Asks the server to serve asserted lines (cheap when none is asserted).
inline void PollInterrupts() {
#ifdef trovaplat_EXPORTS
  if (detail::irq_asserted) detail::ServeInterrupts();
#else
  detail::ServeInterrupts();
#endif
}

}  // namespace hw
