// Processes as the video port sees them: address spaces that mappings are
// made into and taken out of. The system process is the kernel and the
// graphics engine; user processes come with later clients. A mapping is a
// view of the simulated physical memory; each process keeps its own list, so
// an unmap in the wrong process fails and a process that goes away releases
// what it still holds.
#include <algorithm>
#include <memory>

#include "hw/machine.h"
#include "nt/ntint.h"
#include "nt/ntintio.h"

namespace nt {

struct Process {
  uint32_t id = 0;
  std::string name;
  bool user = false;
  HANDLE handle = nullptr;
  std::vector<ProcessMapping> mappings;
};

namespace {

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(~uintptr_t(0));

struct Processes {
  std::vector<std::unique_ptr<Process>> list;
  Process* current = nullptr;
  uint32_t next_id = 0;

  Process* Add(const std::string& name, bool user) {
    auto p = std::make_unique<Process>();
    p->id = next_id++;
    p->name = name;
    p->user = user;
    p->handle = reinterpret_cast<HANDLE>(uintptr_t(0x80000000u + 4 * (p->id + 1)));
    list.push_back(std::move(p));
    return list.back().get();
  }
  void Reset() {
    list.clear();
    next_id = 0;
    current = Add("system", false);
  }
};

Processes& Ps() {
  static Processes* ps = [] {
    auto* p = new Processes;
    p->Reset();
    return p;
  }();
  return *ps;
}

void Unmap(const ProcessMapping& m) {
  if (!m.io) hw::UnmapPhysical(m.address, m.length);
}

}  // namespace

Process* SystemProcess() { return Ps().list.front().get(); }
Process* CurrentProcess() { return Ps().current; }

Process* CreateUserProcess(const std::string& name) { return Ps().Add(name, true); }

void DestroyProcess(Process* p) {
  Processes& ps = Ps();
  if (!p || p == SystemProcess()) return;
  auto it = std::find_if(ps.list.begin(), ps.list.end(), [&](const auto& q) { return q.get() == p; });
  if (it == ps.list.end()) return;
  // Its handles are closed first (their drivers clean up in its context).
  detail::ProcessHandlesClose(p);
  for (const ProcessMapping& m : p->mappings) Unmap(m);
  if (ps.current == p) ps.current = SystemProcess();
  ps.list.erase(it);
}

HANDLE ProcessHandle(const Process* p) { return p ? p->handle : nullptr; }
bool IsUserProcess(const Process* p) { return p && p->user; }

ProcessScope::ProcessScope(Process* p) : saved_(Ps().current) {
  if (p) Ps().current = p;
}
ProcessScope::~ProcessScope() { Ps().current = saved_; }

std::vector<ProcessMapping> ProcessMappings(const Process* p) { return p ? p->mappings : std::vector<ProcessMapping>{}; }

namespace detail {

Process* ProcessFromHandle(HANDLE h) {
  if (!h || h == kCurrentProcess) return CurrentProcess();
  for (const auto& p : Ps().list)
    if (p->handle == h) return p.get();
  return nullptr;
}

void AddMapping(Process* p, const ProcessMapping& m) { p->mappings.push_back(m); }

bool ProcessAlive(const Process* p) {
  for (const auto& q : Ps().list)
    if (q.get() == p) return true;
  return false;
}

bool TakeMapping(Process* p, void* address, ProcessMapping* out) {
  auto& v = p->mappings;
  // The newest mapping first, so that the same I/O token mapped twice is
  // released in reverse order.
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    if (it->address != address) continue;
    *out = *it;
    v.erase(std::next(it).base());
    return true;
  }
  return false;
}

// The old machine's views went away with it; nothing is unmapped here.
void ProcessReset() { Ps().Reset(); }

}  // namespace detail
}  // namespace nt
