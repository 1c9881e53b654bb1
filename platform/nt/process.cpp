// Processes as the video port sees them: address spaces that mappings are
// made into and taken out of. The system process is the kernel and the
// graphics engine; user processes come with later clients. A mapping is a
// view of the simulated physical memory; each process keeps its own list, so
// an unmap in the wrong process fails and a process that goes away releases
// what it still holds. Drivers learn of a process's start and end through
// their notification routines (PsSetCreateProcessNotifyRoutine); the end is
// reported in the ending process, while its views still exist.
#include <dlfcn.h>

#include <algorithm>
#include <memory>

#include "hw/machine.h"
#include "nt/ntint.h"
#include "nt/ntintio.h"
#include "standins/registry.h"

namespace nt {

struct Process {
  uint32_t id = 0;
  std::string name;
  bool user = false;
  HANDLE handle = nullptr;
  std::vector<ProcessMapping> mappings;
  // Shortcut: the memory views as sorted runs of host addresses that
  // some view covers (any view; a writable one), made again on the first
  // look after a mapping comes or goes.
  struct Run {
    uint64_t first, end;
  };
  mutable std::vector<Run> readable, writable;
  mutable bool runs_stale = true;
};

namespace {

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(~uintptr_t(0));

constexpr size_t kMaxNotifyRoutines = 8;

// Made with the system process, as after a reset.
struct Processes : hw::StandInState {
  Processes() { Reset(); }

  std::vector<std::unique_ptr<Process>> list;
  Process* current = nullptr;
  uint32_t next_id = 0;
  std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> notify;  // drivers', cleared with the machine
  std::vector<void (*)(Process*)> end_hooks;           // the stand-ins', kept

  Process* Add(const std::string& name, bool user) {
    auto p = std::make_unique<Process>();
    p->id = next_id++;
    p->name = name;
    p->user = user;
    p->handle = reinterpret_cast<HANDLE>(uintptr_t(0x80000000u + 4 * (p->id + 1)));
    list.push_back(std::move(p));
    return list.back().get();
  }
  void Reset() override {
    list.clear();
    notify.clear();
    next_id = 0;
    current = Add("system", false);
  }
};

Processes& Ps() {
  static Processes* ps = &hw::StandIns().Get<Processes>(hw::StandIn::kNtProcesses);
  return *ps;
}

void Unmap(const ProcessMapping& m) {
  if (!m.io) hw::UnmapPhysical(m.address, m.length);
}

}  // namespace

Process* SystemProcess() { return Ps().list.front().get(); }
Process* CurrentProcess() { return Ps().current; }

// The drivers' routines, on a copy: a routine may remove itself.
void Notify(Process* p, bool create) {
  const std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> routines = Ps().notify;
  for (PCREATE_PROCESS_NOTIFY_ROUTINE fn : routines)
    fn(ProcessHandle(CurrentProcess()), ProcessHandle(p), create ? TRUE : FALSE);
}

Process* CreateUserProcess(const std::string& name) {
  Process* p = Ps().Add(name, true);
  Notify(p, true);
  return p;
}

void DestroyProcess(Process* p) {
  Processes& ps = Ps();
  if (!p || p == SystemProcess()) return;
  auto it = std::find_if(ps.list.begin(), ps.list.end(), [&](const auto& q) { return q.get() == p; });
  if (it == ps.list.end()) return;
  {
    // The end is reported in its context while its views exist: the
    // engine's driver objects first, then the drivers' notifications.
    ProcessScope scope(p);
    const std::vector<void (*)(Process*)> hooks = ps.end_hooks;
    for (auto hook : hooks) hook(p);
    Notify(p, false);
  }
  // Then its handles are closed (their drivers clean up in its context).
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

void AddMapping(Process* p, const ProcessMapping& m) {
  p->mappings.push_back(m);
  p->runs_stale = true;
}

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
    p->runs_stale = true;
    return true;
  }
  return false;
}

// ---- Shortcut: the views of a process by sorted runs -------------------------------
// ViewRunAt answers what a scan of every mapping would (UserRangeOk's plain
// loop) in a binary search, whatever the number of mappings.

namespace {
void MergeRuns(std::vector<Process::Run>* runs) {
  std::sort(runs->begin(), runs->end(), [](const Process::Run& a, const Process::Run& b) { return a.first < b.first; });
  size_t n = 0;
  for (const Process::Run& r : *runs) {
    if (n && r.first <= (*runs)[n - 1].end)
      (*runs)[n - 1].end = std::max((*runs)[n - 1].end, r.end);
    else
      (*runs)[n++] = r;
  }
  runs->resize(n);
}
}  // namespace

uint64_t ViewRunEnd(const Process* p, uint32_t va, bool write) {
  if (!p) return 0;
  if (p->runs_stale) {
    p->readable.clear(), p->writable.clear();
    for (const ProcessMapping& m : p->mappings) {
      if (m.io || !m.length) continue;
      const uint64_t base = hw::HostAddr(m.address);
      p->readable.push_back({base, base + m.length});
      if (!m.read_only) p->writable.push_back({base, base + m.length});
    }
    MergeRuns(&p->readable), MergeRuns(&p->writable);
    p->runs_stale = false;
  }
  const std::vector<Process::Run>& runs = write ? p->writable : p->readable;
  auto it = std::upper_bound(runs.begin(), runs.end(), uint64_t(va),
                             [](uint64_t a, const Process::Run& r) { return a < r.first; });
  if (it == runs.begin()) return 0;
  --it;
  return va < it->end ? it->end : 0;
}

// The old machine's views went away with it; nothing is unmapped here.
hw::StandInState* MakeProcessState() { return new Processes; }

void ProcessReset() { Ps().Reset(); }


void DropNotifyRoutinesOf(void* image_handle) {
  std::erase_if(Ps().notify, [&](PCREATE_PROCESS_NOTIFY_ROUTINE fn) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(fn), &info) || !info.dli_fname) return false;
    void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    const bool in_image = h == image_handle;
    dlclose(h);
    return in_image;
  });
}

}  // namespace detail

void AddProcessEndHook(void (*hook)(Process* p)) { Ps().end_hooks.push_back(hook); }

}  // namespace nt

PLAT_API NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove) {
  auto& v = nt::Ps().notify;
  if (!NotifyRoutine) return STATUS_INVALID_PARAMETER;
  const auto it = std::find(v.begin(), v.end(), NotifyRoutine);
  if (Remove) {
    if (it == v.end()) return STATUS_INVALID_PARAMETER;
    v.erase(it);
    return STATUS_SUCCESS;
  }
  if (it != v.end() || v.size() >= nt::kMaxNotifyRoutines) return STATUS_INVALID_PARAMETER;
  v.push_back(NotifyRoutine);
  return STATUS_SUCCESS;
}
