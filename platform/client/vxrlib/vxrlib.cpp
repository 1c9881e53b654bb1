// vxrlib.sys, the stand-in client graphics library: a kernel image the
// display driver loads by name through EngLoadImage. It has the library's
// two exports, checks the records the driver hands it against the layouts
// that bind the library (the load record, the memory description, XGhw, and
// in every board's hardware-description copy the GuiExt block and the HDW
// control-register words), calls every callback they offer, and writes
// what it saw into the platform's records (client::Library()).
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"

extern "C" __attribute__((visibility("default"))) ULONG CriticalErrorHandler(SURFOBJ* pso, ULONG code, CLIPOBJ*,
                                                                            RECTL*, ULONG cj, PVOID pv);
extern "C" __attribute__((visibility("default"))) ULONG SetupCriticalErrorHandler(PVOID record, PVOID pdev,
                                                                                 ULONG boards, PVOID query);

namespace {

// The binding layouts, as the library knows them.
constexpr size_t kLoadRecordBytes = 32;
constexpr ULONG kLoadRecordWords[8] = {0, 2, 0, 2, 0, 2, 0, 3};  // callbacks at 8, 16, 24
constexpr size_t kMemoryBytes = 24, kXGhwBytes = 56, kGuiExtBytes = 128;
constexpr ULONG kGuiMagic = 0x49554724, kGuiVersion = 0x112234;
constexpr size_t kGuiFlags = 44, kGuiBoard = 48, kGuiCallbacks = 68, kGuiTrailing = 88;
constexpr ULONG kNoOffscreen = 0xF0000100, kNoOffscreenPos = 0xF0000200;
// The copy: 39 words; the HDW records at slots 7-9, EXT at 17-24, the
// owner at 27; HDW words 0x80 and 0x84 hold the driver's register mapping.
constexpr size_t kHdlHdw = 7 * 4, kHdlExt = 17 * 4, kHdlOwner = 27 * 4;
constexpr size_t kGuiSlot = 6;
constexpr size_t kHdwCtrlRegs = 0x80, kHdwRegBase = 0x84;
constexpr size_t kMaxInputKept = 64;

// The types of the library's interface: the driver's functions behind
// these pointers have exactly them (a call through another type is caught
// by the function sanitizer of clang builds).
typedef ULONG (*PFN_FLUSH)(SURFOBJ*);
typedef PVOID (*PFN_GET)(SURFOBJ*);
typedef ULONG (*PFN_GUI)(void* copy);
typedef void* (*PFN_HANDLE)(PVOID pdev, ULONG index);

ULONG U32(const void* p, size_t at) {
  ULONG v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 4);
  return v;
}
USHORT U16(const void* p, size_t at) {
  USHORT v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 2);
  return v;
}
void* Ptr(const void* p, size_t at) { return reinterpret_cast<void*>(U32(p, at)); }

// The latest records of a kind, the oldest dropped once the list is full.
template <typename T>
void KeepLatest(std::vector<T>* list, T item) {
  if (list->size() >= client::kLibraryRecordsKept) list->erase(list->begin());
  list->push_back(std::move(item));
}

// The first faults found (the later ones mostly repeat them).
void Note(std::vector<std::string>* list, std::string what) {
  if (list->size() < client::kLibraryRecordsKept) list->push_back(std::move(what));
}

void Fault(std::vector<std::string>* list, const char* what, ULONG got, ULONG want) {
  char b[160];
  std::snprintf(b, sizeof b, "%s: 0x%lX, expected 0x%lX", what, got, want);
  Note(list, b);
}

void Expect(std::vector<std::string>* list, const char* what, ULONG got, ULONG want) {
  if (got != want) Fault(list, what, got, want);
}

// The memory description: size 24, a frame buffer with its length and
// mapping, the register aperture's physical address and mapping.
void CheckMemory(client::LibraryRecords& r, const uint8_t* m) {
  std::memcpy(r.memory.data(), m, kMemoryBytes);
  r.have_memory = true;
  Expect(&r.faults, "memory description size", U32(m, 0), kMemoryBytes);
  if (!U32(m, 4) || !U32(m, 12)) Fault(&r.faults, "memory description frame buffer", U32(m, 4), 1);
  if (!U32(m, 8)) Fault(&r.faults, "memory description frame-buffer mapping", 0, 1);
}

// XGhw as the mode code fills it: kind 3, the fixed words, the bits per
// pixel a multiple of 8 and the offscreen lines the memory height minus
// the screen height. An XGhw of zeros is noted as not filled.
void CheckXGhw(client::LibraryRecords& r, const uint8_t* x) {
  std::memcpy(r.xghw.data(), x, kXGhwBytes);
  r.have_xghw = true;
  bool zero = true;
  for (size_t i = 0; i < kXGhwBytes; ++i) zero &= x[i] == 0;
  if (zero) {
    Note(&r.xghw_faults, "XGhw not filled");
    return;
  }
  Expect(&r.xghw_faults, "XGhw kind", x[0], 3);
  Expect(&r.xghw_faults, "XGhw byte 1", x[1], 0);
  Expect(&r.xghw_faults, "XGhw word 4", U32(x, 4), 0);
  Expect(&r.xghw_faults, "XGhw word 8", U16(x, 8), 0);
  Expect(&r.xghw_faults, "XGhw word 10", U16(x, 10), 1);
  Expect(&r.xghw_faults, "XGhw word 12", U16(x, 12), 1);
  Expect(&r.xghw_faults, "XGhw word 20", U16(x, 20), 0);
  Expect(&r.xghw_faults, "XGhw offscreen lines", U16(x, 22), static_cast<USHORT>(U16(x, 18) - U16(x, 26)));
  Expect(&r.xghw_faults, "XGhw bits per pixel", U16(x, 36) % 8, 0);
}

void OnLoad(client::LibraryRecords& r, SURFOBJ* pso, ULONG cj, const void* pv) {
  if (cj != kLoadRecordBytes || !pv) {
    Fault(&r.faults, "load record length", cj, kLoadRecordBytes);
    return;
  }
  for (size_t i = 0; i < 8; ++i) {
    if (i == 2 || i == 4 || i == 6) {
      if (!U32(pv, 4 * i)) Fault(&r.faults, "load record callback missing at word", static_cast<ULONG>(i), 0);
      continue;
    }
    Expect(&r.faults, "load record word", U32(pv, 4 * i), kLoadRecordWords[i]);
  }
  if (auto get_mem = reinterpret_cast<PFN_GET>(Ptr(pv, 16))) {
    if (const auto* m = static_cast<const uint8_t*>(get_mem(pso)))
      CheckMemory(r, m);
    else
      Note(&r.faults, "TavoGetMem gave no record");
  }
  if (auto get_ghw = reinterpret_cast<PFN_GET>(Ptr(pv, 24))) {
    if (const auto* x = static_cast<const uint8_t*>(get_ghw(pso)))
      CheckXGhw(r, x);
    else
      Note(&r.faults, "TavoGetGHW gave no record");
  }
  if (auto flush = reinterpret_cast<PFN_FLUSH>(Ptr(pv, 8))) r.flush_result = flush(pso);
}

// One board's copy: the owner, the GuiExt block and its callbacks, the
// HDW words.
client::LibraryBoard CheckBoard(client::LibraryRecords& r, const uint8_t* copy, ULONG index, PVOID pdev) {
  client::LibraryBoard b;
  b.handle = true;
  b.owner_is_pdev = Ptr(copy, kHdlOwner) == pdev;
  const auto* g = static_cast<const uint8_t*>(Ptr(copy, kHdlExt + 4 * kGuiSlot));
  if (!g) {
    Note(&r.faults, "no GuiExt in EXT slot 6");
  } else {
    std::memcpy(b.guiext.data(), g, kGuiExtBytes);
    b.have_guiext = true;
    Expect(&r.faults, "GuiExt magic", U32(g, 0), kGuiMagic);
    Expect(&r.faults, "GuiExt version", U32(g, 4), kGuiVersion);
    Expect(&r.faults, "GuiExt size", U16(g, 8), kGuiExtBytes);
    Expect(&r.faults, "GuiExt word 10", U16(g, 10), 0);
    Expect(&r.faults, "GuiExt build flags", U32(g, kGuiFlags) & 3, 0);
    Expect(&r.faults, "GuiExt board", U32(g, kGuiBoard), index);
    for (size_t at = kGuiTrailing; at < kGuiExtBytes; at += 4) Expect(&r.faults, "GuiExt trailing word", U32(g, at), 0);
    const ULONG want[5] = {0, 0, kNoOffscreen, kNoOffscreen, kNoOffscreenPos};
    for (size_t i = 0; i < 5; ++i) {
      auto fn = reinterpret_cast<PFN_GUI>(Ptr(g, kGuiCallbacks + 4 * i));
      if (!fn) {
        Fault(&r.faults, "GuiExt callback missing", static_cast<ULONG>(i), 0);
        continue;
      }
      b.callbacks[i] = fn(const_cast<uint8_t*>(copy));
      Expect(&r.faults, "GuiExt callback result", b.callbacks[i], want[i]);
    }
  }
  for (size_t d = 0; d < 3; ++d)
    if (const auto* hdw = static_cast<const uint8_t*>(Ptr(copy, kHdlHdw + 4 * d))) {
      b.hdw_words[d][0] = U32(hdw, kHdwCtrlRegs);
      b.hdw_words[d][1] = U32(hdw, kHdwRegBase);
    }
  return b;
}

[[maybe_unused]] const bool g_started = [] {
  client::LibraryRecords& r = client::Library();
  ++r.images_started;
  r.critical_entry = reinterpret_cast<uintptr_t>(&CriticalErrorHandler);
  r.setup_entry = reinterpret_cast<uintptr_t>(&SetupCriticalErrorHandler);
  return true;
}();

struct Stop {
  ~Stop() { ++client::Library().images_stopped; }
} g_stop;

}  // namespace

ULONG CriticalErrorHandler(SURFOBJ* pso, ULONG code, CLIPOBJ*, RECTL*, ULONG cj, PVOID pv) {
  client::LibraryRecords& r = client::Library();
  client::LibraryCall call;
  call.code = code;
  call.cj = cj;
  call.device_surface = pso && pso->dhpdev;
  if (pv) call.in.assign(static_cast<uint8_t*>(pv), static_cast<uint8_t*>(pv) + (cj < kMaxInputKept ? cj : kMaxInputKept));
  if (code == client::kEscLibraryLoad && call.device_surface) OnLoad(r, pso, cj, pv);
  call.result = code == client::kEscLibraryLoad ? client::LibraryBehaviour().load : client::LibraryBehaviour().call;
  ++r.call_count;
  const ULONG result = call.result;
  KeepLatest(&r.calls, std::move(call));
  return result;
}

ULONG SetupCriticalErrorHandler(PVOID record, PVOID pdev, ULONG boards, PVOID query) {
  client::LibraryRecords& r = client::Library();
  client::LibrarySetup s;
  s.record_size = record ? U32(record, 0) : 0;
  s.boards = boards;
  auto handle = reinterpret_cast<PFN_HANDLE>(query);
  r.boards.clear();
  if (!handle || !pdev) {
    Note(&r.faults, "set-up without the handle query or the PDEV");
  } else {
    for (ULONG i = 0; i < boards && i < 16; ++i) {
      const auto* copy = static_cast<const uint8_t*>(handle(pdev, i));
      if (!copy) {
        Fault(&r.faults, "no copy for board", i, 0);
        r.boards.push_back(client::LibraryBoard{});
        continue;
      }
      r.boards.push_back(CheckBoard(r, copy, i, pdev));
    }
    r.out_of_range_refused = handle(pdev, boards) == nullptr && handle(pdev, ~0u) == nullptr;
  }
  s.result = client::LibraryBehaviour().setup;
  ++r.setup_count;
  const ULONG result = s.result;
  KeepLatest(&r.setups, s);
  return result;
}
