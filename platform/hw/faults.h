// Fault injection for the platform's allocators and services. Each site
// counts its calls; a call can be made to fail by its number (counted from
// the moment the failure is armed), every call from some number on, or every
// call asking for at least some size. The stand-in of each service asks its
// site once per call with ShouldFail(). Everything is cleared with the machine.
#pragma once
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

enum class FaultSite : u8 {
  Contiguous,    // MmAllocateContiguousMemory
  Pool,          // pool allocations
  CommonBuffer,  // DMA common buffers
  Registry,      // registry calls
  DeviceCreate,  // device object creation
  Count
};

struct FaultPoint {
  u32 calls = 0;               // calls seen so far
  u32 failures = 0;            // calls made to fail
  std::vector<u32> fail_at;    // absolute call numbers (1-based) that fail
  u32 fail_from = 0;           // absolute call number from which all fail; 0 = off
  u32 fail_min_size = 0;       // calls asking for >= this many bytes fail; 0 = off

  // Counts one call and tells whether it is to fail.
  bool Hit(u32 size);
};

class FaultInjector {
 public:
  FaultPoint& At(FaultSite s) { return points_[static_cast<size_t>(s)]; }
  const FaultPoint& At(FaultSite s) const { return points_[static_cast<size_t>(s)]; }

  // n = 1 is the next call.
  void FailAt(FaultSite s, u32 n);
  void FailFrom(FaultSite s, u32 n);
  void FailSizeAtLeast(FaultSite s, u32 bytes);
  void Disarm(FaultSite s);  // keeps the counters
  void Clear();              // counters and arming of every site

  bool ShouldFail(FaultSite s, u32 size = 0) { return At(s).Hit(size); }
  u32 Calls(FaultSite s) const { return At(s).calls; }
  u32 Failures(FaultSite s) const { return At(s).failures; }

  void FailContiguousAt(u32 n) { FailAt(FaultSite::Contiguous, n); }
  void FailContiguousFrom(u32 n) { FailFrom(FaultSite::Contiguous, n); }
  void FailPoolAt(u32 n) { FailAt(FaultSite::Pool, n); }
  void FailPoolFrom(u32 n) { FailFrom(FaultSite::Pool, n); }
  u32 ContiguousCalls() const { return Calls(FaultSite::Contiguous); }
  u32 PoolCalls() const { return Calls(FaultSite::Pool); }

 private:
  FaultPoint points_[static_cast<size_t>(FaultSite::Count)];
};

// The current machine's fault injector.
FaultInjector& Faults();

}  // namespace hw
