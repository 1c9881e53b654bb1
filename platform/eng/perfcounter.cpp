// The engine's performance counter on the machine's virtual clock: 100 ns
// ticks, so that frame times measured by a driver are exact and the same
// on every run.
#include "hw/vtime.h"
#include "winddi.h"

namespace {

constexpr long long kTicksPerSecond = 10'000'000;
constexpr long long kNsPerTick = 1'000'000'000 / kTicksPerSecond;

}  // namespace

PLAT_API VOID EngQueryPerformanceCounter(LONGLONG* pPerformanceCount) {
  if (pPerformanceCount) *pPerformanceCount = static_cast<LONGLONG>(hw::Now() / kNsPerTick);
}

PLAT_API VOID EngQueryPerformanceFrequency(LONGLONG* pFrequency) {
  if (pFrequency) *pFrequency = kTicksPerSecond;
}
