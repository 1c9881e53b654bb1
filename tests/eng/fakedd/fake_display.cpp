// A tiny display driver image for the engine stand-in's tests: it asks its
// device for a mode (one request), keeps its PDEV in engine pool, makes a
// device surface over a DIB it owns, and answers escapes: 1 echoes the
// input into the output and returns the input length, 2 reports the lengths
// it was given, OPENGL_CMD echoes the input as its driver slot got it; 3
// creates a driver object (its handle the output) whose callback counts
// its calls and the process it ran in, 5 deletes one {handle, callback};
// 4 probes a user range {address, length, alignment, write} and answers the
// probe's exception code (0: none), 6 reads {address, length <= 64} under
// the fault guard into the output. It realizes brushes into 8 bytes (the pattern's format and
// width) and declares style steps of 2 pixels. Every call is recorded in
// order for the tests.
#include <cstring>

#include "ntddvdeo.h"
#include "winddi.h"

namespace {

constexpr ULONG kTag = 0x74736554;  // "Test"
constexpr ULONG kProbeCode = VIDEO_CTL_CODE(0x801);

struct Pdev {
  HANDLE device;
  HDEV hdev;
  ULONG mode_word;
  ULONG bpp;
  SIZEL size;
  HSURF screen;
  HBITMAP dib;
};

char g_calls[512];  // names of the calls in order, separated by ' '

// The driver objects' callbacks.
struct Freed {
  ULONG calls;
  HANDLE process;  // where the last one ran
  PVOID object;    // its pvObj
};
Freed g_freed;

BOOL FreeObject(DRIVEROBJ* pdo) {
  ++g_freed.calls;
  g_freed.process = EngGetProcessHandle();
  g_freed.object = pdo->pvObj;
  return TRUE;
}

ULONG InWord(PVOID pvIn, ULONG cjIn, ULONG i) {
  ULONG v = 0;
  if (pvIn && cjIn >= 4 * (i + 1)) std::memcpy(&v, static_cast<const char*>(pvIn) + 4 * i, 4);
  return v;
}

void Note(const char* s) {
  const size_t n = std::strlen(g_calls);
  if (n + std::strlen(s) + 2 < sizeof g_calls) {
    std::strcat(g_calls, s);
    std::strcat(g_calls, " ");
  }
}

DHPDEV EnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG cPat, HSURF*, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo,
                  DEVINFO* pdi, HDEV, LPWSTR, HANDLE hDriver) {
  Note("EnablePDEV");
  if (cjCaps < sizeof(GDIINFO) || cjDevInfo < sizeof(DEVINFO) || cPat != HS_DDI_MAX) return nullptr;
  ULONG word = 0;
  DWORD got = 0;
  if (EngDeviceIoControl(hDriver, kProbeCode, nullptr, 0, &word, sizeof word, &got) != 0 || got != 4) return nullptr;
  auto* p = static_cast<Pdev*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(Pdev), kTag));
  if (!p) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  p->device = hDriver;
  p->mode_word = word;
  p->bpp = pdm->dmBitsPerPel ? pdm->dmBitsPerPel : 8;
  p->size = SIZEL{static_cast<LONG>(pdm->dmPelsWidth ? pdm->dmPelsWidth : 64),
                  static_cast<LONG>(pdm->dmPelsHeight ? pdm->dmPelsHeight : 48)};
  auto* gi = reinterpret_cast<GDIINFO*>(pdevcaps);
  gi->ulVersion = GDI_DRIVER_VERSION;
  gi->ulHorzRes = static_cast<ULONG>(p->size.cx);
  gi->ulVertRes = static_cast<ULONG>(p->size.cy);
  gi->cBitsPixel = p->bpp;
  gi->xStyleStep = 1;
  gi->yStyleStep = 1;
  gi->denStyleStep = 2;
  pdi->iDitherFormat = BMF_8BPP;
  return p;
}

VOID CompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  Note("CompletePDEV");
  static_cast<Pdev*>(dhpdev)->hdev = hdev;
}

HSURF EnableSurface(DHPDEV dhpdev) {
  Note("EnableSurface");
  auto* p = static_cast<Pdev*>(dhpdev);
  p->dib = EngCreateBitmap(p->size, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
  p->screen = EngCreateDeviceSurface(p, p->size, BMF_8BPP);
  if (!p->dib || !p->screen || !EngAssociateSurface(p->screen, p->hdev, HOOK_BITBLT | HOOK_COPYBITS)) {
    if (p->screen) EngDeleteSurface(p->screen);
    if (p->dib) EngDeleteSurface(p->dib);
    p->screen = p->dib = nullptr;
    return nullptr;
  }
  return p->screen;
}

VOID DisableSurface(DHPDEV dhpdev) {
  Note("DisableSurface");
  auto* p = static_cast<Pdev*>(dhpdev);
  EngDeleteSurface(p->screen);
  EngDeleteSurface(p->dib);
  p->screen = p->dib = nullptr;
}

VOID DisablePDEV(DHPDEV dhpdev) {
  Note("DisablePDEV");
  EngFreeMem(dhpdev);
}

BOOL AssertMode(DHPDEV, BOOL bEnable) {
  Note(bEnable ? "AssertMode(1)" : "AssertMode(0)");
  return TRUE;
}

BOOL ResetPDEV(DHPDEV, DHPDEV) {
  Note("ResetPDEV");
  return TRUE;
}

ULONG GetModes(HANDLE, ULONG cjSize, DEVMODEW* pdm) {
  Note("GetModes");
  constexpr ULONG kModes = 2;
  if (!pdm) return kModes * sizeof(DEVMODEW);
  ULONG n = 0;
  for (; n < kModes && (n + 1) * sizeof(DEVMODEW) <= cjSize; ++n) {
    DEVMODEW& d = pdm[n];
    std::memset(&d, 0, sizeof d);
    d.dmSize = sizeof(DEVMODEW);
    d.dmBitsPerPel = 8 << n;
    d.dmPelsWidth = 640;
    d.dmPelsHeight = 480;
  }
  return n * sizeof(DEVMODEW);
}

ULONG Escape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  Note("Escape");
  if (!pso || !pso->dhpdev) return static_cast<ULONG>(-1);
  if (iEsc == 1) {
    const ULONG n = cjIn < cjOut ? cjIn : cjOut;
    if (n) std::memcpy(pvOut, pvIn, n);
    return cjIn;
  }
  if (iEsc == OPENGL_CMD) {
    const ULONG n = cjIn < cjOut ? cjIn : cjOut;
    if (n) std::memcpy(pvOut, pvIn, n);
    return 1;
  }
  if (iEsc == 3 && cjOut >= 4) {
    auto* p = static_cast<Pdev*>(pso->dhpdev);
    HDRVOBJ h = EngCreateDriverObj(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(InWord(pvIn, cjIn, 0))),
                                   &FreeObject, p->hdev);
    std::memcpy(pvOut, &h, 4);
    return h ? 1 : 0;
  }
  if (iEsc == 5) {
    auto h = reinterpret_cast<HDRVOBJ>(static_cast<ULONG_PTR>(InWord(pvIn, cjIn, 0)));
    return EngDeleteDriverObj(h, InWord(pvIn, cjIn, 1) ? TRUE : FALSE, FALSE) ? 1 : 0;
  }
  if (iEsc == 4 && cjOut >= 4) {
    auto* at = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(InWord(pvIn, cjIn, 0)));
    ULONG code = 0;
    try {
      if (InWord(pvIn, cjIn, 3))
        EngProbeForReadAndWrite(at, InWord(pvIn, cjIn, 1), InWord(pvIn, cjIn, 2));
      else
        EngProbeForRead(at, InWord(pvIn, cjIn, 1), InWord(pvIn, cjIn, 2));
    } catch (const NtKernelException& e) {
      code = e.code;
    }
    std::memcpy(pvOut, &code, 4);
    return 1;
  }
  if (iEsc == 6) {
    const ULONG n = InWord(pvIn, cjIn, 1);
    if (n > 64 || n > cjOut) return 0;
    const auto* at = reinterpret_cast<const VOID*>(static_cast<ULONG_PTR>(InWord(pvIn, cjIn, 0)));
    return EngCopyFromUser(pvOut, at, n) ? 1 : static_cast<ULONG>(-1);
  }
  if (iEsc == 2 && cjOut >= 8) {
    const ULONG v[2] = {cjIn, cjOut};
    std::memcpy(pvOut, v, 8);
    return 0;  // not positive: the engine copies nothing back
  }
  return 0;
}

BOOL RealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ*, XLATEOBJ*, ULONG) {
  Note("RealizeBrush");
  if (!psoTarget || !psoTarget->dhpdev || !psoPattern) return FALSE;
  auto* r = static_cast<ULONG*>(BRUSHOBJ_pvAllocRbrush(pbo, 8));
  if (!r) return FALSE;
  r[0] = psoPattern->iBitmapFormat;
  r[1] = static_cast<ULONG>(psoPattern->sizlBitmap.cx);
  return TRUE;
}

DRVFN g_table[] = {
    {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(&EnablePDEV)},
    {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(&CompletePDEV)},
    {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(&DisablePDEV)},
    {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(&EnableSurface)},
    {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(&DisableSurface)},
    {INDEX_DrvAssertMode, reinterpret_cast<PFN>(&AssertMode)},
    {INDEX_DrvResetPDEV, reinterpret_cast<PFN>(&ResetPDEV)},
    {INDEX_DrvGetModes, reinterpret_cast<PFN>(&GetModes)},
    {INDEX_DrvEscape, reinterpret_cast<PFN>(&Escape)},
    {INDEX_DrvRealizeBrush, reinterpret_cast<PFN>(&RealizeBrush)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DrvEnableDriver(ULONG, ULONG cj, DRVENABLEDATA* pded) {
  if (cj >= 4) pded->iDriverVersion = DDI_DRIVER_VERSION;
  if (cj >= 8) pded->c = sizeof g_table / sizeof g_table[0];
  if (cj >= 12) pded->pdrvfn = g_table;
  return TRUE;
}

extern "C" __attribute__((visibility("default"))) const char* FakeDisplayCalls() { return g_calls; }
// Calls of the driver objects' callback so far, the process of the last
// one and its object.
extern "C" __attribute__((visibility("default"))) void FakeDisplayFreed(ULONG* calls, HANDLE* process, PVOID* object) {
  *calls = g_freed.calls;
  *process = g_freed.process;
  *object = g_freed.object;
}
