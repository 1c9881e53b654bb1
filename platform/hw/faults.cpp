/*
 * Decides for each counted call whether it fails, from the limits armed per site; arming turns
 * relative call numbers into absolute ones.
 */
#include "hw/faults.h"

#include <algorithm>

namespace hw {

bool FaultPoint::Hit(u32 size) {
  u32 n = ++calls;
  bool fail = (fail_from != 0 && n >= fail_from) || (fail_min_size != 0 && size >= fail_min_size);
  auto it = std::find(fail_at.begin(), fail_at.end(), n);
  // A listed number is used up by its call, even when another rule already fails it.
  if (it != fail_at.end()) {
    fail = true;
    fail_at.erase(it);
  }
  if (fail) ++failures;
  return fail;
}

void FaultInjector::FailAt(FaultSite s, u32 n) {
  if (n == 0) return;
  FaultPoint& p = At(s);
  // After 5 calls, n = 1 stores 6, the next call.
  p.fail_at.push_back(p.calls + n);
}

void FaultInjector::FailFrom(FaultSite s, u32 n) {
  if (n == 0) return;
  FaultPoint& p = At(s);
  p.fail_from = p.calls + n;
}

void FaultInjector::FailSizeAtLeast(FaultSite s, u32 bytes) { At(s).fail_min_size = bytes; }

void FaultInjector::Disarm(FaultSite s) {
  FaultPoint& p = At(s);
  p.fail_at.clear();
  p.fail_from = 0;
  p.fail_min_size = 0;
}

void FaultInjector::Clear() {
  for (FaultPoint& p : points_) p = FaultPoint{};
}

}  // namespace hw
