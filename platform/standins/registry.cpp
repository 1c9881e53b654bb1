#include "standins/registry.h"

// Each module makes its own state (its type stays private to it).
namespace client {
hw::StandInState* MakeLibraryState();
}
namespace eng::detail {
hw::StandInState* MakeEngineState();
hw::StandInState* MakeSurfaceState();
hw::StandInState* MakePoolState();
hw::StandInState* MakeImageState();
hw::StandInState* MakeDrawObjectState();
hw::StandInState* MakeFontState();
hw::StandInState* MakeDirectDrawState();
hw::StandInState* MakeDriverObjectState();
hw::StandInState* MakeWindowState();
}  // namespace eng::detail
namespace nt::detail {
hw::StandInState* MakeDmaState();
hw::StandInState* MakeIrpState();
hw::StandInState* MakeIrqlState();
hw::StandInState* MakeMdlState();
hw::StandInState* MakeSectionState();
hw::StandInState* MakeVideoPortState();
hw::StandInState* MakeIoState();
hw::StandInState* MakeProcessState();
hw::StandInState* MakeRegistryState();
hw::StandInState* MakePoolState();
hw::StandInState* MakeVersionState();
}  // namespace nt::detail

namespace hw {

StandInState* MakeIrqState();
StandInState* MakeCpuState();
namespace trace {
StandInState* MakeTraceState();
}

namespace {

using Maker = StandInState* (*)();

// One maker per slot, in the order of StandIn.
constexpr Maker kMakers[] = {
    client::MakeLibraryState,          // kClientLibrary
    eng::detail::MakeEngineState,      // kEngine
    eng::detail::MakeSurfaceState,     // kEngSurfaces
    eng::detail::MakePoolState,        // kEngPool
    eng::detail::MakeImageState,       // kEngImages
    eng::detail::MakeDrawObjectState,  // kEngDrawObjects
    eng::detail::MakeFontState,        // kEngFonts
    eng::detail::MakeDirectDrawState,  // kEngDirectDraw
    eng::detail::MakeDriverObjectState,  // kDriverObjects
    eng::detail::MakeWindowState,      // kWindows
    MakeIrqState,                      // kIrqLines
    trace::MakeTraceState,             // kTrace
    nt::detail::MakeDmaState,          // kNtDma
    nt::detail::MakeIrpState,          // kNtIrp
    nt::detail::MakeIrqlState,         // kNtIrql
    nt::detail::MakeMdlState,          // kNtMdl
    nt::detail::MakeSectionState,      // kNtSection
    nt::detail::MakeVideoPortState,    // kNtVideoPort
    nt::detail::MakeIoState,           // kNtIo
    nt::detail::MakeProcessState,      // kNtProcesses
    nt::detail::MakeRegistryState,     // kNtRegistry
    nt::detail::MakePoolState,         // kNtPool
    nt::detail::MakeVersionState,      // kNtVersion
    MakeCpuState,                      // kCpu
};
static_assert(std::size(kMakers) == static_cast<unsigned>(StandIn::kCount), "one maker per slot");

}  // namespace

StandInRegistry::StandInRegistry() {
  for (unsigned i = 0; i < slots_.size(); ++i) slots_[i] = kMakers[i]();
}

void StandInRegistry::ResetAll() {
  for (StandInState* s : slots_) s->Reset();
}

// Made with the first machine and handed on; not through the machine:
// states are reached while the old machine goes.
StandInRegistry& StandIns() {
  static StandInRegistry* registry = nullptr;
  if (!registry) registry = new StandInRegistry;
  return *registry;
}

}  // namespace hw
