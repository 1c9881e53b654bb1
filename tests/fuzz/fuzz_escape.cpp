// Fuzz target of the display driver's escapes: the default machine is
// booted once, the miniport and the display driver are loaded by name and a
// desktop is enabled through the engine stand-in; every input then becomes
// one escape from a client process, DrvEscape or DrvDrawEscape, with a code
// taken from the escape table (or any code), a random output length and the
// rest of the input as the escape's input, from one of two client
// processes, which may end after it (its loads are then undone by the
// engine's clean-up). A fake client library answers the loader, and
// whatever an input loaded is unloaded again afterwards, so that inputs do
// not depend on each other. Unless TROVA_FUZZ_BREACH=0 the chip may touch
// nothing beside the clients' own memory (fuzz_desktop.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engsim.h"
#include "fuzz_desktop.h"
#include "hw/machine.h"
#include "ntsim.h"
#include "tavoif.h"
#include "trovadif.h"

namespace {

// Every escape the driver knows, and two it does not: the code one past the
// loader's range and a direct-access request type sent as an escape code.
const ULONG kCodes[] = {QUERYESCSUPPORT,  ESC_DRAW_RESERVED,  ESC_DIRECT_ACCESS,      OPENGL_CMD,
                        OPENGL_GETINFO,   ESC_TOOLS,          ESC_CPU_CONTROL,        ESC_PUNT_FLAGS,
                        ESC_VXRLIB_LOAD,  ESC_VXRLIB_QUERY,   ESC_VXRLIB_UNLOAD,      ESC_VXRLIB_CALL,
                        ESC_VXRLIB_SETUP, ESC_VXRLIB_RELEASE, ESC_VXRLIB_RELEASE + 1, DA_READ};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

ULONG Critical(SURFOBJ* pso, ULONG, CLIPOBJ*, RECTL*, ULONG cj, PVOID pv) {
  // The library may read what it was given, all of it.
  volatile uint8_t sum = 0;
  for (ULONG i = 0; i < cj; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t*>(pv)[i]);
  return pso ? 0 : 1;
}
// The library's own types of the handle query and the GuiExt callbacks
// (a call through another type than the driver's function has is caught by
// clang's function sanitizer).
typedef PVOID (*PFN_HANDLE_QUERY)(PVOID pdev, ULONG index);
typedef ULONG (*PFN_GUI_CALLBACK)(PVOID copy);
constexpr size_t kCopyGuiExt = (17 + 6) * 4, kGuiCallbacks = 68;

ULONG Setup(PVOID record, PVOID pdev, ULONG boards, PVOID query) {
  ULONG size = 0;
  std::memcpy(&size, record, 4);
  volatile uint8_t sum = 0;
  for (ULONG i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t*>(record)[i]);
  // Every board's copy through the query, and the callbacks of its GuiExt
  // block: take the board, give it back.
  auto handle = reinterpret_cast<PFN_HANDLE_QUERY>(query);
  for (ULONG i = 0; handle && i < boards && i < 16; ++i) {
    const auto* copy = static_cast<const uint8_t*>(handle(pdev, i));
    const uint8_t* gui = nullptr;
    if (copy) std::memcpy(&gui, copy + kCopyGuiExt, sizeof gui);
    if (!gui) continue;
    for (size_t k = 0; k < 2; ++k) {
      PFN_GUI_CALLBACK fn = nullptr;
      std::memcpy(&fn, gui + kGuiCallbacks + 4 * k, sizeof fn);
      if (fn) fn(const_cast<uint8_t*>(copy));
    }
  }
  return 0;
}

using World = fuzz::DesktopWorld;

World& Boot() {
  static World* w = [] {
    auto* world = new World;
    fuzz::BootDesktop("fuzz_escape", world);
    eng::RegisterImage("vxrlib.sys", {{"CriticalErrorHandler", reinterpret_cast<void*>(&Critical)},
                                      {"SetupCriticalErrorHandler", reinterpret_cast<void*>(&Setup)}});
    return world;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = Boot();
  if (size < 3) return 0;
  const bool draw = data[0] & 1;
  const int who = (data[0] >> 1) & 1;
  nt::Process* const client = w.clients[who];
  ULONG code = kCodes[data[1] % kCodeCount];
  size_t at = 3;
  if (data[1] >= 0xF0 && size >= 7) {  // any code
    std::memcpy(&code, data + 3, 4);
    at = 7;
  }
  const ULONG cj_out = static_cast<ULONG>(data[2]) * 4;
  // Exact-size heap copies, so that any read past them is caught.
  std::vector<uint8_t> in(data + at, data + size);
  std::vector<uint8_t> out(cj_out);
  if (draw)
    w.desk->DrawEscape(client, code, nullptr, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()));
  else
    w.desk->Escape(client, code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                   out.empty() ? nullptr : out.data(), cj_out);
  if (data[0] & 4) {
    nt::DestroyProcess(client);
    w.clients[who] = nt::CreateUserProcess(who ? "fuzz b" : "fuzz a");
  }
  // Undo what the input loaded.
  for (nt::Process* p : w.clients)
    for (int i = 0; i < 1000 && w.desk->DrawEscape(p, 0x10002, nullptr, nullptr, 0) == 0x106; ++i) {
    }
  if (!nt::DriverFaults().empty()) {
    std::fprintf(stderr, "fuzz_escape: the video port caught: %s\n", nt::DriverFaults()[0].what.c_str());
    std::abort();
  }
  fuzz::CheckBreach("fuzz_escape", &w);
  return 0;
}
