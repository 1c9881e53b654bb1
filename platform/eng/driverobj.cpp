// DRIVEROBJ: a display driver's per-process resource with a clean-up
// callback. The object belongs to the process that made it (the caller of
// the escape that created it); when that process ends the engine calls the
// callback in the process's context and forgets the object. Objects of a
// PDEV that is being disabled are cleaned up the same way first, each in
// its owner's context, so no callback outlives its PDEV.
#include <algorithm>
#include <memory>
#include <vector>

#include "eng/engint.h"
#include "hw/machine.h"
#include "ntsim.h"

namespace eng::detail {

namespace {

struct DriverObject {
  DRIVEROBJ dro{};  // first, so that a DRIVEROBJ* is the record's address
  nt::Process* owner = nullptr;
  bool locked = false;
};

// The driver images go with the machine: nothing is called back.
struct State : hw::StandInState {
  std::vector<std::unique_ptr<DriverObject>> objects;
  void Reset() override {
    std::lock_guard g(Lock());
    objects.clear();
  }
};

std::vector<std::unique_ptr<DriverObject>>& Objects() {
  static auto* s = &hw::StandIns().Get<State>(hw::StandIn::kDriverObjects);
  return s->objects;
}

}  // namespace

hw::StandInState* MakeDriverObjectState() { return new State; }

namespace {

DriverObject* Find(HDRVOBJ hdo) {
  for (auto& o : Objects())
    if (reinterpret_cast<HDRVOBJ>(o.get()) == hdo) return o.get();
  return nullptr;
}

void Forget(DriverObject* o) {
  std::erase_if(Objects(), [&](const auto& p) { return p.get() == o; });
}

// Runs the callbacks of every object the predicate picks, each in its
// owner's context, and forgets them. A callback may delete other objects.
template <typename Pick>
void CleanUp(Pick pick) {
  std::vector<DriverObject*> picked;
  for (auto& o : Objects())
    if (pick(*o)) picked.push_back(o.get());
  for (DriverObject* o : picked) {
    if (!Find(reinterpret_cast<HDRVOBJ>(o))) continue;
    {
      nt::ProcessScope scope(o->owner);
      if (o->dro.pFreeProc) o->dro.pFreeProc(&o->dro);
    }
    Forget(o);
  }
}

void ProcessEnded(nt::Process* p) {
  std::lock_guard g(Lock());
  CleanUp([&](const DriverObject& o) { return o.owner == p; });
}

[[maybe_unused]] const bool g_hooked = [] {
  nt::AddProcessEndHook(ProcessEnded);
  return true;
}();

}  // namespace

void CleanUpDriverObjectsOf(DHPDEV dhpdev) {
  std::lock_guard g(Lock());
  CleanUp([&](const DriverObject& o) { return o.dro.dhpdev == dhpdev; });
}

void MoveDriverObjects(DHPDEV from, DHPDEV to) {
  std::lock_guard g(Lock());
  for (auto& o : Objects())
    if (o->dro.dhpdev == from) o->dro.dhpdev = to;
}

size_t DriverObjectCount() {
  std::lock_guard g(Lock());
  return Objects().size();
}

}  // namespace eng::detail

namespace eng {
size_t DriverObjectCount() { return detail::DriverObjectCount(); }
}  // namespace eng

namespace d = eng::detail;

PLAT_API HDRVOBJ EngCreateDriverObj(PVOID pvObj, FREEOBJPROC pFreeObjProc, HDEV hdev) {
  std::lock_guard g(d::Lock());
  eng::Desktop* desktop = d::DesktopOf(hdev);
  if (!desktop || !desktop->dhpdev() || eng::Fault(eng::EngFault::DriverObject).Hit(0)) return nullptr;
  auto o = std::make_unique<d::DriverObject>();
  o->dro.pvObj = pvObj;
  o->dro.pFreeProc = pFreeObjProc;
  o->dro.hdev = hdev;
  o->dro.dhpdev = desktop->dhpdev();
  o->owner = nt::CurrentProcess();
  d::Objects().push_back(std::move(o));
  return reinterpret_cast<HDRVOBJ>(d::Objects().back().get());
}

PLAT_API DRIVEROBJ* EngLockDriverObj(HDRVOBJ hdo) {
  std::lock_guard g(d::Lock());
  d::DriverObject* o = d::Find(hdo);
  if (!o || o->locked) return nullptr;
  o->locked = true;
  return &o->dro;
}

PLAT_API BOOL EngUnlockDriverObj(HDRVOBJ hdo) {
  std::lock_guard g(d::Lock());
  d::DriverObject* o = d::Find(hdo);
  if (!o || !o->locked) return FALSE;
  o->locked = false;
  return TRUE;
}

PLAT_API BOOL EngDeleteDriverObj(HDRVOBJ hdo, BOOL bCallBack, BOOL bLocked) {
  std::lock_guard g(d::Lock());
  d::DriverObject* o = d::Find(hdo);
  // A locked object is deleted only by the holder of the lock.
  if (!o || (o->locked && !bLocked)) return FALSE;
  if (bCallBack && o->dro.pFreeProc && !o->dro.pFreeProc(&o->dro)) return FALSE;
  d::Forget(o);
  return TRUE;
}

PLAT_API HANDLE EngGetProcessHandle(void) { return nt::ProcessHandle(nt::CurrentProcess()); }
