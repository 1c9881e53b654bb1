// IRQL, delays, the time-stamp counter and MSRs, and interrupt objects with
// the dispatcher that serves asserted lines (see ntsimio.h).
#include <algorithm>
#include <map>
#include <memory>

#include "hw/irq.h"
#include "hw/machine.h"
#include "nt/ntint.h"
#include "nt/ntintio.h"

// Keeps the simulated processor's IRQL, MSRs and interrupt connections, and runs service routines
// for asserted device lines. Serve is registered with the hardware layer during static
// initialisation; lowering the IRQL, delaying and connecting an interrupt then poll, so that a
// waiting line gets its turn. Each round picks the highest connection above the current IRQL, runs
// its chain at that level and restores the old one. A line that stays asserted unclaimed, or
// through too many rounds, is masked until a later Serve call finds it dropped.
struct _KINTERRUPT {
  nt::InterruptConnection c;
  bool connected = true;
};

namespace {

namespace d = nt::detail;

constexpr uint32_t kVectorBase = 0x30;
constexpr unsigned kMaxRounds = 16;  // services of one line in one poll

struct State : hw::StandInState {
  KIRQL irql = PASSIVE_LEVEL;
  // Allocated one by one, because drivers hold the object's address while the vector grows.
  std::vector<std::unique_ptr<KINTERRUPT>> interrupts;
  std::map<uint32_t, bool> masked;  // line -> masked until it drops
  std::map<uint32_t, uint64_t> msrs;
  bool auto_wc = false;
  bool serving = false;
  void Reset() override;
};

State& S() {
  static State* s = &hw::StandIns().Get<State>(hw::StandIn::kNtIrql);
  return *s;
}

void Serve();

void State::Reset() {
  State& s = *this;
  s.irql = PASSIVE_LEVEL;
  s.interrupts.clear();
  s.masked.clear();
  s.msrs.clear();
  s.auto_wc = false;
  s.serving = false;
}

[[maybe_unused]] const bool g_hooked = [] {
  hw::SetInterruptServer(&Serve);
  return true;
}();

// One round over the asserted lines: the highest-IRQL line above the current
// IRQL is served; false when none was.
bool ServeOne() {
  State& s = S();
  uint32_t best_line = 0;
  KIRQL best = 0;
  bool found = false;
  for (uint32_t line : hw::Irq().AssertedLines()) {
    if (s.masked[line]) continue;
    for (const auto& k : s.interrupts) {
      // The level must be strictly above the current one; a line at the same IRQL waits until it
      // is lowered.
      if (!k->connected || k->c.line != line || k->c.irql <= s.irql) continue;
      if (!found || k->c.irql > best) {
        best = k->c.irql;
        best_line = line;
        found = true;
      }
    }
  }
  if (!found) return false;
  // Saved here so that the old level returns even if a routine leaves another one behind.
  const KIRQL saved = s.irql;
  s.irql = best;
  bool claimed = false;
  KINTERRUPT* claimer = nullptr;
  // A routine may connect or disconnect others: walk a copy.
  std::vector<KINTERRUPT*> chain;
  for (const auto& k : s.interrupts)
    if (k->connected && k->c.line == best_line && k->c.irql == best) chain.push_back(k.get());
  // Routines run in the order they were connected and the first to claim ends the walk, so later
  // ones on a shared line are not called in this round.
  for (KINTERRUPT* k : chain) {
    ++k->c.calls;
    k->c.irql_seen = s.irql;
    if (k->c.routine(k, k->c.context)) {
      ++k->c.claimed;
      claimed = true;
      claimer = k;
      break;
    }
  }
  s.irql = saved;
  if (hw::Irq().Asserted(best_line)) {
    if (claimed) {
      // Level-triggered: it interrupts again (a new event may have come in
      // while the routine ran); a line that never drops is a storm.
      ++claimer->c.still_asserted;
    } else {
      d::RecordDriverFault("interrupt that no routine claimed", best_line, best_line);
      // Without the mask the next round would pick the same line again; an unclaimed line that has
      // already dropped is left alone.
      s.masked[best_line] = true;
    }
  }
  return true;
}

void Serve() {
  State& s = S();
  // A service routine may lower the IRQL and so poll again; the nested call returns at once and
  // the outer loop picks up what is pending.
  if (s.serving) return;
  s.serving = true;
  // Lines that dropped are unmasked again.
  for (auto& [line, m] : s.masked)
    if (m && !hw::Irq().Asserted(line)) m = false;
  // The count runs over all lines served in this call. From the 16th served round on, every line
  // still asserted is masked, which lets the loop end.
  for (unsigned round = 0; ServeOne(); ++round) {
    if (round + 1 < kMaxRounds) continue;
    for (uint32_t line : hw::Irq().AssertedLines()) {
      if (s.masked[line]) continue;
      d::RecordDriverFault("interrupt storm: the line stays asserted", line, line);
      s.masked[line] = true;
    }
  }
  s.serving = false;
}

}  // namespace

namespace nt::detail {
hw::StandInState* MakeIrqlState() { return new State; }
}  // namespace nt::detail

// ---- IRQL ----------------------------------------------------------------------

PLAT_API KIRQL KeGetCurrentIrql(void) { return S().irql; }

// A change in the wrong direction is recorded but still applied. No poll is needed, since raising
// the level makes no further line eligible.
PLAT_API VOID KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql) {
  State& s = S();
  if (old_irql) *old_irql = s.irql;
  if (new_irql < s.irql) d::RecordDriverFault("IRQL raised to a lower level", new_irql, s.irql);
  s.irql = new_irql;
}

PLAT_API VOID KeLowerIrql(KIRQL new_irql) {
  State& s = S();
  if (new_irql > s.irql) d::RecordDriverFault("IRQL lowered to a higher level", new_irql, s.irql);
  s.irql = new_irql;
  // Polls after the new level is set, because lines held back by the old one may now be served
  // before the call returns.
  hw::PollInterrupts();
}

// ---- Time and processor registers -------------------------------------------------

PLAT_API NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  if (!interval) return STATUS_INVALID_PARAMETER;
  if (S().irql > APC_LEVEL) d::RecordDriverFault("delay above APC level", S().irql);
  const LONGLONG v = interval->QuadPart;
  uint64_t ns = 0;
  if (v < 0) {
    // Negative means relative, in 100 ns units. Adding 1 before negating keeps the lowest LONGLONG
    // in range: -10 gives 9 * 100 + 100 = 1000 ns.
    ns = static_cast<uint64_t>(-(v + 1)) * 100 + 100;
  } else {
    // An absolute time: system time counts 100 ns units from boot here.
    const uint64_t at = static_cast<uint64_t>(v) * 100;
    // A time already past gives no delay; a value of 50 means 5000 ns, so at 3000 ns the wait is
    // 2000.
    ns = at > hw::Now() ? at - hw::Now() : 0;
  }
  hw::Advance(ns);
  hw::PollInterrupts();
  return STATUS_SUCCESS;
}

PLAT_API ULONGLONG RDTSC(void) {
  ++hw::detail::poll_epoch;  // a poll that watches the clock is not skipped
  return hw::Now();
}

// An MSR that was never set reads as 0, and the look-up adds no entry.
PLAT_API ULONGLONG RDMSR(ULONG msr) {
  auto it = S().msrs.find(msr);
  return it == S().msrs.end() ? 0 : it->second;
}

// ---- Interrupts ------------------------------------------------------------------

PLAT_API ULONG HalGetInterruptVector(INTERFACE_TYPE interface_type, ULONG, ULONG bus_interrupt_level,
                                     ULONG bus_interrupt_vector, PKIRQL irql, PKAFFINITY affinity) {
  if (interface_type != PCIBus && interface_type != Isa && interface_type != Internal) return 0;
  const ULONG line = bus_interrupt_vector ? bus_interrupt_vector : bus_interrupt_level;
  if (line == 0 || line > 254) return 0;
  // Device IRQLs sit between DISPATCH_LEVEL and PROFILE_LEVEL.
  const KIRQL level = line < PROFILE_LEVEL - DISPATCH_LEVEL - 1 ? PROFILE_LEVEL - line : DISPATCH_LEVEL + 1;
  if (irql) *irql = level;
  if (affinity) *affinity = 1;
  return kVectorBase + line;
}

PLAT_API NTSTATUS IoConnectInterrupt(PKINTERRUPT* interrupt_object, PKSERVICE_ROUTINE service_routine,
                                     PVOID service_context, PKSPIN_LOCK, ULONG vector, KIRQL irql,
                                     KIRQL synchronize_irql, KINTERRUPT_MODE interrupt_mode, BOOLEAN share_vector,
                                     KAFFINITY processor_enable_mask, BOOLEAN) {
  if (!interrupt_object || !service_routine) return STATUS_INVALID_PARAMETER;
  *interrupt_object = nullptr;
  if (vector <= kVectorBase || vector > kVectorBase + 254 || irql <= DISPATCH_LEVEL || irql > PROFILE_LEVEL ||
      synchronize_irql < irql || !(processor_enable_mask & 1))
    return STATUS_INVALID_PARAMETER;
  State& s = S();
  for (const auto& k : s.interrupts) {
    if (!k->connected || k->c.vector != vector) continue;
    // Sharing needs every connection to ask for it, in the same mode.
    if (!k->c.shared || !share_vector || k->c.level_sensitive != (interrupt_mode == LevelSensitive))
      return STATUS_INVALID_PARAMETER;
  }
  auto k = std::make_unique<KINTERRUPT>();
  k->c.routine = service_routine;
  k->c.context = service_context;
  k->c.vector = vector;
  k->c.line = vector - kVectorBase;
  k->c.irql = irql;
  k->c.shared = share_vector;
  k->c.level_sensitive = interrupt_mode == LevelSensitive;
  *interrupt_object = k.get();
  s.interrupts.push_back(std::move(k));
  // The line may already be asserted, so the routine can run before this call returns; the object
  // is stored and handed out first, and the driver's context must be ready.
  hw::PollInterrupts();
  return STATUS_SUCCESS;
}

PLAT_API VOID IoDisconnectInterrupt(PKINTERRUPT interrupt_object) {
  auto& v = S().interrupts;
  std::erase_if(v, [&](const auto& k) { return k.get() == interrupt_object; });
}

// ---- Simulator interface -----------------------------------------------------------

namespace nt {

std::vector<InterruptConnection> InterruptConnections() {
  std::vector<InterruptConnection> out;
  for (const auto& k : S().interrupts) out.push_back(k->c);
  return out;
}

uint32_t VectorLine(uint32_t vector) { return vector > kVectorBase ? vector - kVectorBase : 0; }

void SetMsr(uint32_t msr, uint64_t value) { S().msrs[msr] = value; }

// Register pair n sits at 0x200 + 2n and 0x201 + 2n, so n = 3 writes 0x206 and 0x207; n of 8 or
// more is ignored.
void SetMtrr(unsigned n, uint64_t base_and_type, uint64_t mask_and_valid) {
  if (n >= 8) return;
  SetMsr(0x200 + 2 * n, base_and_type);
  SetMsr(0x201 + 2 * n, mask_and_valid);
}

void SetAutoWriteCombiningMtrr(bool on) { S().auto_wc = on; }

namespace detail {

void WriteCombinedMapping(uint64_t phys, uint32_t bytes) {
  State& s = S();
  // One MTRR covers only a power-of-two size aligned to itself; other ranges are left without one.
  if (!s.auto_wc || !bytes || (bytes & (bytes - 1)) || (phys & (bytes - 1))) return;
  for (unsigned n = 0; n < 8; ++n) {
    if (RDMSR(0x201 + 2 * n) & 0x800) continue;
    // Takes the first pair whose valid bit, 0x800, is clear; with all eight in use nothing
    // changes. For 0x800000 bytes at 0xE0000000 the base is 0xE0000001, type 1 being write
    // combining, and the mask is 0xFFF800800.
    SetMtrr(n, phys | 1, ((~uint64_t(bytes - 1)) & 0xFFFFFF000ull) | 0x800);
    return;
  }
}

}  // namespace detail
}  // namespace nt
