// Handle tables of processes, section objects (\Device\PhysicalMemory and
// RAM-backed sections that simulated processes create) with their views,
// object references by handle, and attaching to another process.
#include <algorithm>
#include <map>
#include <memory>

#include "hw/machine.h"
#include "nt/ntintio.h"

namespace {

namespace d = nt::detail;
using d::HandleKind;

// Only the addresses of these two matter: they serve as distinct object type identities, and their
// values are not read.
int g_section_type_tag, g_file_type_tag;

struct Section {
  bool physical = false;
  uint32_t bytes = 0;
  void* block = nullptr;  // RAM of a created section
  // A created section lives until this drops to zero, so closing its handle while a view is mapped
  // doesn't free the RAM. The physical memory section is counted up as well, but Release ignores
  // it.
  uint32_t refs = 0;      // handles, references and views
};

struct Handle {
  HandleKind kind = HandleKind::kSection;
  void* object = nullptr;
  // Access granted when the handle was made; checked for user-mode references and user-mode views.
  ACCESS_MASK access = 0;
};

struct Table {
  std::map<uint32_t, Handle> handles;
  // Handle values go up in steps of 4 and are not reused after a close while the table exists.
  // Zero is not handed out as a first value, so a null handle finds nothing.
  uint32_t next = 4;
};

struct View {
  nt::Process* process = nullptr;
  Section* section = nullptr;
};

struct State : hw::StandInState {
  Section physical_memory;
  // Owns the created sections; handles and views hold raw pointers into it, so an entry may go
  // only when its count reaches zero.
  std::vector<std::unique_ptr<Section>> sections;
  std::map<const nt::Process*, Table> tables;
  std::map<void*, View> views;  // view base -> section
  // Used as a stack: KeAttachProcess pushes a scope and KeDetachProcess destroys the newest one.
  std::vector<std::unique_ptr<nt::ProcessScope>> attached;
  State() { physical_memory.physical = true; }
  void Reset() override;
};

State& S() {
  // The pointer is cached on first use, so Reset has to empty the state in place.
  static State* s = &hw::StandIns().Get<State>(hw::StandIn::kNtSection);
  return *s;
}

void State::Reset() {
  State& s = *this;
  s.sections.clear();
  s.tables.clear();
  s.views.clear();
  // Scopes restore a process of the old machine; the process list is new.
  for (auto& a : s.attached) a.release();
  s.attached.clear();
}

// Drops one reference and, on the last, frees the RAM and then the Section itself. After the call
// the caller must not use sec unless it holds another reference.
void Release(Section* sec) {
  if (!sec || sec->physical || !sec->refs || --sec->refs) return;
  State& s = S();
  d::FreeRamPages(sec->block);
  std::erase_if(s.sections, [&](const auto& p) { return p.get() == sec; });
}

// Looks the handle up in the current process's table. It takes no reference, so the pointer is
// good only while something else keeps the section alive.
Section* SectionOf(HANDLE h, NTSTATUS* status) {
  HandleKind kind;
  void* obj = d::HandleObject(d::EffectiveProcess(), h, &kind);
  if (!obj) {
    *status = STATUS_INVALID_HANDLE;
    return nullptr;
  }
  if (kind != HandleKind::kSection) {
    *status = STATUS_OBJECT_TYPE_MISMATCH;
    return nullptr;
  }
  return static_cast<Section*>(obj);
}

// The returned pointer refers to an element of *all, so the caller must keep that vector alive and
// unchanged while using it.
const nt::ProcessMapping* ViewContaining(const nt::Process* p, uint32_t va, std::vector<nt::ProcessMapping>* all) {
  *all = nt::ProcessMappings(p);
  for (const nt::ProcessMapping& m : *all) {
    const uint32_t base = hw::HostAddr(m.address);
    // Subtracting instead of computing base + length avoids 32-bit overflow for a view that ends
    // at the top of the address space: 0xFFFFF000 + 0x1000 would wrap to 0.
    if (m.section && va >= base && va - base < m.length) return &m;
  }
  return nullptr;
}

}  // namespace

namespace nt::detail {
hw::StandInState* MakeSectionState() { return new State; }
}  // namespace nt::detail

POBJECT_TYPE MmSectionObjectType = &g_section_type_tag;
POBJECT_TYPE IoFileObjectType = &g_file_type_tag;

// ---- Handles ---------------------------------------------------------------------------

namespace nt::detail {

HANDLE HandleAdd(Process* p, HandleKind kind, void* object, ACCESS_MASK access) {
  // Indexing creates the table on the process's first handle; the lookups use find, so they don't
  // add empty tables.
  Table& t = S().tables[p];
  const uint32_t h = t.next;
  t.next += 4;
  t.handles[h] = Handle{kind, object, access};
  // The handle itself holds a reference, which HandleRemove gives back. A new section starts at
  // zero and gets its first reference here.
  if (kind == HandleKind::kSection) ++static_cast<Section*>(object)->refs;
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h));
}

// On failure it returns null and leaves kind and access unset, so callers must test the result
// before reading them.
void* HandleObject(const Process* p, HANDLE h, HandleKind* kind, ACCESS_MASK* access) {
  auto t = S().tables.find(p);
  if (t == S().tables.end()) return nullptr;
  auto it = t->second.handles.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)));
  if (it == t->second.handles.end()) return nullptr;
  if (kind) *kind = it->second.kind;
  if (access) *access = it->second.access;
  return it->second.object;
}

// Removes the entry and reports what it held. For a section, *object may already be freed on
// return, so callers should use it only for files.
bool HandleRemove(Process* p, HANDLE h, HandleKind* kind, void** object, bool* last) {
  State& s = S();
  auto t = s.tables.find(p);
  if (t == s.tables.end()) return false;
  auto it = t->second.handles.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)));
  if (it == t->second.handles.end()) return false;
  const Handle hd = it->second;
  t->second.handles.erase(it);
  *kind = hd.kind;
  *object = hd.object;
  *last = true;
  // The entry is already erased, so any match found now is another handle to the same object. All
  // processes are searched, since a handle elsewhere also keeps the object open.
  for (const auto& [proc, table] : s.tables)
    for (const auto& [n, other] : table.handles)
      if (other.object == hd.object) *last = false;
  if (hd.kind == HandleKind::kSection) Release(static_cast<Section*>(hd.object));
  return true;
}

// Closes the handles first, then drops the section references of the remaining views, then
// releases the process's memory.
void ProcessHandlesClose(Process* p) {
  State& s = S();
  for (;;) {
    // The table and its first handle are looked up again each round, so no iterator is held while
    // HandleRemove erases entries or a file close runs.
    auto t = s.tables.find(p);
    if (t == s.tables.end() || t->second.handles.empty()) break;
    const uint32_t h = t->second.handles.begin()->first;
    HandleKind kind;
    void* obj;
    bool last;
    if (!HandleRemove(p, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)), &kind, &obj, &last)) break;
    if (kind == HandleKind::kFile && last) FileLastHandleClosed(p, static_cast<PFILE_OBJECT>(obj));
  }
  s.tables.erase(p);
  // The process's views go away with it; their sections lose a reference.
  for (auto it = s.views.begin(); it != s.views.end();) {
    if (it->second.process == p) {
      Release(it->second.section);
      // erase returns the next valid iterator; incrementing the erased one would be undefined.
      it = s.views.erase(it);
    } else {
      ++it;
    }
  }
  ProcessMemoryRelease(p);
}

Process* EffectiveProcess() { return CurrentProcess(); }

}  // namespace nt::detail

// ---- Processes ---------------------------------------------------------------------------

PLAT_API PVOID PsGetCurrentProcess(void) { return nt::CurrentProcess(); }

PLAT_API VOID KeAttachProcess(PVOID process) {
  auto* p = static_cast<nt::Process*>(process);
  if (!d::ProcessAlive(p)) {
    d::RecordDriverFault("attach to a process that does not exist", 0);
    // A scope is pushed even after the fault is recorded, so the driver's matching detach still
    // finds one to pop.
    p = nt::CurrentProcess();
  }
  S().attached.push_back(std::make_unique<nt::ProcessScope>(p));
}

PLAT_API VOID KeDetachProcess(void) {
  if (S().attached.empty()) {
    d::RecordDriverFault("detach without an attach", 0);
    return;
  }
  S().attached.pop_back();
}

// ---- Sections -----------------------------------------------------------------------------

PLAT_API NTSTATUS ZwOpenSection(PHANDLE section_handle, ACCESS_MASK desired_access,
                                POBJECT_ATTRIBUTES object_attributes) {
  if (!section_handle || !object_attributes || !object_attributes->ObjectName) return STATUS_INVALID_PARAMETER;
  *section_handle = nullptr;
  const d::u16str name = d::FromCounted(object_attributes->ObjectName);
  const d::u16str want = u"\\Device\\PhysicalMemory";
  // The whole name must match; case is ignored, for ASCII letters only, when the caller asked for
  // it.
  const bool match = (object_attributes->Attributes & OBJ_CASE_INSENSITIVE) ? d::EqualFold(name, want) : name == want;
  if (!match) return STATUS_OBJECT_NAME_NOT_FOUND;
  *section_handle = d::HandleAdd(d::EffectiveProcess(), HandleKind::kSection, &S().physical_memory, desired_access);
  return STATUS_SUCCESS;
}

PLAT_API NTSTATUS ZwMapViewOfSection(HANDLE section_handle, HANDLE process_handle, PVOID* base_address, ULONG,
                                     ULONG, PLARGE_INTEGER section_offset, PULONG view_size, SECTION_INHERIT,
                                     ULONG, ULONG protect) {
  NTSTATUS st = STATUS_SUCCESS;
  Section* sec = SectionOf(section_handle, &st);
  if (!sec) return st;
  nt::Process* proc = d::ProcessFromHandle(process_handle);
  if (!proc) return STATUS_INVALID_HANDLE;
  if (!base_address || !view_size) return STATUS_INVALID_PARAMETER;
  if (*base_address) return STATUS_CONFLICTING_ADDRESSES;  // views go where the system puts them
  // A negative offset is refused before the cast to unsigned, where it would turn into a huge
  // value.
  const LONGLONG off_in = section_offset ? section_offset->QuadPart : 0;
  if (off_in < 0) return STATUS_INVALID_PARAMETER;
  const auto off_req = static_cast<uint64_t>(off_in);
  // Views begin on a page boundary, so the offset is rounded down and the size grows by the part
  // cut off. With 4 KB pages, offset 0x1234 and size 0x100 give offset 0x1000 and size 0x1000.
  const uint64_t offset = off_req & ~uint64_t(PAGE_SIZE - 1);
  uint64_t size = *view_size;
  // A size of zero asks for the rest of a created section. For physical memory it has no such
  // meaning, and with an aligned offset it is rejected below.
  if (!size && !sec->physical) size = sec->bytes > offset ? sec->bytes - offset : 0;
  size = (size + (off_req - offset) + PAGE_SIZE - 1) & ~uint64_t(PAGE_SIZE - 1);
  const uint64_t limit = sec->physical ? 0x100000000ull : sec->bytes;
  // The arithmetic is 64-bit, so the sum can't wrap. 0xFFFFF000 is the largest whole number of 4
  // KB pages that survives the later casts to 32 bits.
  if (!size || offset + size > limit || size > 0xFFFFF000u) return STATUS_INVALID_VIEW_SIZE;
  bool read_only;
  // The low byte holds the basic protection; the caching flags lie above it and are read
  // separately. If both caching flags are set, non-cached wins.
  switch (protect & 0xFF) {
    case PAGE_READONLY: read_only = true; break;
    case PAGE_READWRITE: read_only = false; break;
    default: return STATUS_INVALID_PARAMETER;
  }
  const uint8_t cache = (protect & PAGE_NOCACHE) ? MmNonCached : (protect & PAGE_WRITECOMBINE) ? MmWriteCombined : MmCached;
  // For the physical memory section the offset already is the physical address; a created section
  // adds it to where its block lies.
  const uint64_t phys = sec->physical ? offset : hw::HostToPhys(sec->block) + offset;
  void* host = hw::MapPhysical(phys, static_cast<uint32_t>(size), read_only, cache);
  if (!host) return STATUS_INSUFFICIENT_RESOURCES;
  nt::ProcessMapping m;
  m.address = host;
  m.physical = phys;
  m.length = static_cast<uint32_t>(size);
  m.read_only = read_only;
  m.write_combined = cache == MmWriteCombined;
  m.section = true;
  d::AddMapping(proc, m);
  // The view holds its own reference, given back in ZwUnmapViewOfSection or when the process's
  // handles are closed.
  ++sec->refs;
  S().views[host] = View{proc, sec};
  // The caller gets back the rounded offset and size, and must add the cut-off part to the base
  // address to reach the byte it asked for.
  if (section_offset) section_offset->QuadPart = static_cast<LONGLONG>(offset);
  *base_address = host;
  *view_size = static_cast<ULONG>(size);
  return STATUS_SUCCESS;
}

PLAT_API NTSTATUS ZwUnmapViewOfSection(HANDLE process_handle, PVOID base_address) {
  nt::Process* proc = d::ProcessFromHandle(process_handle);
  if (!proc) return STATUS_INVALID_HANDLE;
  std::vector<nt::ProcessMapping> all;
  // Any address inside the view will do, not just its base; the base is then taken from the
  // mapping found.
  const nt::ProcessMapping* m = ViewContaining(proc, hw::HostAddr(base_address), &all);
  if (!m) return STATUS_NOT_MAPPED_VIEW;
  nt::ProcessMapping taken;
  void* const base = m->address;
  if (!d::TakeMapping(proc, base, &taken)) return STATUS_NOT_MAPPED_VIEW;
  hw::UnmapPhysical(taken.address, taken.length);
  auto it = S().views.find(base);
  if (it != S().views.end()) {
    // The reference is dropped before the entry is erased, because the section pointer is read
    // from that entry.
    Release(it->second.section);
    S().views.erase(it);
  }
  return STATUS_SUCCESS;
}

PLAT_API NTSTATUS ZwClose(HANDLE handle) {
  nt::Process* p = d::EffectiveProcess();
  HandleKind kind;
  void* obj;
  bool last;
  if (!d::HandleRemove(p, handle, &kind, &obj, &last)) return STATUS_INVALID_HANDLE;
  // Section references were already handled in HandleRemove; only a file's last handle needs extra
  // work here.
  if (kind == HandleKind::kFile && last) d::FileLastHandleClosed(p, static_cast<PFILE_OBJECT>(obj));
  return STATUS_SUCCESS;
}

PLAT_API NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desired_access, POBJECT_TYPE object_type,
                                            KPROCESSOR_MODE access_mode, PVOID* object, PVOID) {
  if (!object) return STATUS_INVALID_PARAMETER;
  *object = nullptr;
  HandleKind kind;
  ACCESS_MASK granted = 0;
  void* obj = d::HandleObject(d::EffectiveProcess(), handle, &kind, &granted);
  if (!obj) return STATUS_INVALID_HANDLE;
  const POBJECT_TYPE type = kind == HandleKind::kSection ? MmSectionObjectType : IoFileObjectType;
  // A null object_type accepts any kind of object.
  if (object_type && object_type != type) return STATUS_OBJECT_TYPE_MISMATCH;
  // Fails if any requested bit was not granted: asking for 6 with 4 granted leaves 2. Kernel-mode
  // callers skip this test.
  if (access_mode == UserMode && (desired_access & ~granted)) return STATUS_ACCESS_DENIED;
  // Balanced by ObDereferenceObject; without that call a created section stays allocated after its
  // handles and views are gone.
  if (kind == HandleKind::kSection) ++static_cast<Section*>(obj)->refs;
  *object = obj;
  return STATUS_SUCCESS;
}

PLAT_API VOID ObDereferenceObject(PVOID object) {
  State& s = S();
  if (object == &s.physical_memory) return;
  // The pointer is compared with known sections before it is used as one. The loop must end right
  // after Release, which may erase an element of the vector being walked.
  for (const auto& sec : s.sections)
    if (sec.get() == object) return Release(sec.get());
}

// ---- Simulator interface ---------------------------------------------------------------

namespace nt {

HANDLE CreateSection(Process* p, uint32_t bytes, ACCESS_MASK access) {
  if (!p || !bytes) return nullptr;
  // Rounds up to whole pages: 0x1001 bytes become 0x2000 with 4 KB pages.
  const uint32_t size = (bytes + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
  auto sec = std::make_unique<Section>();
  sec->bytes = size;
  sec->block = detail::AllocRamPages(size);
  if (!sec->block) return nullptr;
  Section* raw = sec.get();
  S().sections.push_back(std::move(sec));
  // The new handle holds the only reference, so closing it with no view or reference left frees
  // the section.
  return detail::HandleAdd(p, HandleKind::kSection, raw, access);
}

namespace user {

void* MapViewOfSection(Process* p, HANDLE section, uint32_t bytes, bool read_only, NTSTATUS* status) {
  NTSTATUS st = STATUS_INVALID_PARAMETER;
  void* base = nullptr;
  if (detail::ProcessAlive(p) && IsUserProcess(p)) {
    // Makes p the current process for the block, so that both the section handle and
    // NtCurrentProcess() below resolve to p.
    ProcessScope scope(p);
    ACCESS_MASK granted = 0;
    HandleKind kind;
    // A user-mode view needs the access the handle granted.
    const ACCESS_MASK need = read_only ? SECTION_MAP_READ : SECTION_MAP_READ | SECTION_MAP_WRITE;
    // Access is checked here because ZwMapViewOfSection does not compare the protection with the
    // handle's granted access.
    if (!detail::HandleObject(p, section, &kind, &granted) || kind != HandleKind::kSection) {
      st = STATUS_INVALID_HANDLE;
    } else if ((granted & need) != need) {
      st = STATUS_ACCESS_DENIED;
    } else {
      ULONG size = bytes;
      st = ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, 0, nullptr, &size, ViewUnmap, 0,
                              read_only ? PAGE_READONLY : PAGE_READWRITE);
      if (st != STATUS_SUCCESS) base = nullptr;
    }
  }
  if (status) *status = st;
  return base;
}

NTSTATUS UnmapViewOfSection(Process* p, void* base) {
  if (!detail::ProcessAlive(p)) return STATUS_INVALID_PARAMETER;
  // NtCurrentProcess() must mean p while the view is looked up and removed.
  ProcessScope scope(p);
  return ZwUnmapViewOfSection(NtCurrentProcess(), base);
}

}  // namespace user

// A process without a table has no handles and counts as 0.
uint32_t HandleCount(const Process* p) {
  auto t = S().tables.find(p);
  return t == S().tables.end() ? 0 : static_cast<uint32_t>(t->second.handles.size());
}

}  // namespace nt
