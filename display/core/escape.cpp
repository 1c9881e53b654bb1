// DrvEscape and DrvDrawEscape: escape support queries, the tools escape,
// the punt-flags escape, direct register access for tools and the client
// graphics library loader. Every escape checks its input and output
// lengths before it reads or writes; the direct-access request travels in
// the escape's own buffers and never through an address from the caller.
#include <cstring>

#include "hal.h"
#include "trovad.h"
#include "x86cpu.h"

namespace {

// The escape codes and their records are the contract with user mode
// (trovadif.h). The library's own call code for re-registering a caller.
constexpr ULONG VXRLIB_REREGISTER = 0x10006;

constexpr ULONG kFailed = static_cast<ULONG>(-1);

const char kOpenGLKey[] = "\\REGISTRY\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\OpenGLDrivers\\";
const char kOpenGLDriver[] = OGL_CLIENT_DRIVER_NAME;

// Direct access.
constexpr USHORT kOptGlint = 41;
constexpr ULONG kOwnerClientLibrary = 0x100000;
using DirectAccessRequest = DIRECT_ACCESS_REQUEST;
// The core's copy of a request: one of its own, or a longer one it passes
// on to the DirectDraw part.
union DirectAccessBuffer {
  DirectAccessRequest r;
  ULONG aul[DIRECT_ACCESS_REQUEST_MAX / sizeof(ULONG)];
};
static_assert(sizeof(DirectAccessBuffer) == DIRECT_ACCESS_REQUEST_MAX);

// Client library.
constexpr ULONG kLibNameMax = 23;
const char kLibStandardName[] = "vxrlib.sys";
// The libraries this driver loads: a string value of its service key,
// names separated by ';' (spaces around them ignored); missing or
// unreadable, the standard name alone.
const char kLibNamesValue[] = "ClientLibraryNames";
constexpr ULONG kLibNamesMax = TAVO_REG_STRING_MAX_BYTES / sizeof(WCHAR);
typedef ULONG (*PFN_CriticalErrorHandler)(SURFOBJ*, ULONG, CLIPOBJ*, RECTL*, ULONG, PVOID);
// The library sees the PDEV and the handle query as opaque words of its own
// interface: record, PDEV, board count, the query TAVO_GetGfxHandle.
typedef ULONG (*PFN_SetupCriticalErrorHandler)(PVOID, PVOID, ULONG, PVOID);

// The image this driver loaded: the library is only ever called through
// these entry points, never through addresses read back from the block.
struct LoadedLibrary {
  HANDLE hImage;
  PFN_CriticalErrorHandler pfnCritical;
  PFN_SetupCriticalErrorHandler pfnSetup;
  ULONG cLoads;  // this driver's loads still in force
} gLib;

// The loads of each process, per desktop: a process may call the library
// only while it holds a load, and unload only a load it made through the
// same desktop. A driver object per record undoes its loads when the
// process ends (or before the PDEV goes).
constexpr ULONG kLoadOwners = 32;
struct LoadOwner {
  HANDLE hProcess;  // the loading process
  HDEV hdev;        // the desktop it loaded through
  HDRVOBJ hdo;
  ULONG cLoads;
} gOwners[kLoadOwners];

ULONG U32(const PVOID pv, ULONG offset) {
  ULONG v;
  std::memcpy(&v, static_cast<const uint8_t*>(pv) + offset, 4);
  return v;
}

PDEV* PdevOf(SURFOBJ* pso) { return pso ? static_cast<PDEV*>(pso->dhpdev) : nullptr; }

ULONG Refuse() {
  EngSetLastError(ERROR_INVALID_PARAMETER);
  return kFailed;
}

BOOL bReadAdmin(PDEV* ppdev, VoxarlibAdminBlock* pab) {
  ULONG got = 0;
  return T_Ioctl(ppdev->pbs->hDriver[0], IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK, nullptr, 0, pab, sizeof *pab,
                 &got) == NO_ERROR &&
         got == sizeof *pab;
}

BOOL bWriteAdmin(PDEV* ppdev, VoxarlibAdminBlock* pab) {
  return T_Ioctl(ppdev->pbs->hDriver[0], IOCTL_VIDEO_TAVO_SET_VOXARLIB_ADMIN_BLOCK, pab, sizeof *pab, nullptr, 0) ==
         NO_ERROR;
}

// The handle query in the type the library calls it through: the PDEV it
// was handed and a board index in, that board's copy out.
typedef PVOID (*PFN_GfxHandleQuery)(PVOID, ULONG);
PVOID TAVO_GetGfxHandle(PVOID pvPdev, ULONG index) { return GetGfxHandle(static_cast<PDEV*>(pvPdev), index); }

}  // namespace

// The administration block through one miniport handle.
ULONG T_VxrlibAdminLibHdlGet(HANDLE hDriver) {
  VoxarlibAdminBlock ab{};
  ULONG got = 0;
  if (T_Ioctl(hDriver, IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK, nullptr, 0, &ab, sizeof ab, &got) != NO_ERROR ||
      got != sizeof ab)
    return 0;
  return ab.ulImageHandle;
}

LONG T_VxrlibAdminUserCountGet(HANDLE hDriver) {
  VoxarlibAdminBlock ab{};
  ULONG got = 0;
  if (T_Ioctl(hDriver, IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK, nullptr, 0, &ab, sizeof ab, &got) != NO_ERROR ||
      got != sizeof ab)
    return -1;
  return static_cast<LONG>(ab.ulUserCount);
}

namespace {
// Read the block, change one word, write it back: 0, or the failing
// request's status.
DWORD AdminBlockChange(HANDLE hDriver, ULONG VoxarlibAdminBlock::*field, ULONG value) {
  VoxarlibAdminBlock ab{};
  ULONG got = 0;
  DWORD st = T_Ioctl(hDriver, IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK, nullptr, 0, &ab, sizeof ab, &got);
  if (st != NO_ERROR) return st;
  if (got != sizeof ab) return ERROR_INVALID_PARAMETER;
  ab.*field = value;
  return T_Ioctl(hDriver, IOCTL_VIDEO_TAVO_SET_VOXARLIB_ADMIN_BLOCK, &ab, sizeof ab, nullptr, 0);
}
}  // namespace

DWORD T_VxrlibAdminLibHdlSet(HANDLE hDriver, ULONG ulImageHandle) {
  return AdminBlockChange(hDriver, &VoxarlibAdminBlock::ulImageHandle, ulImageHandle);
}

DWORD T_VxrlibAdminUserCountSet(HANDLE hDriver, ULONG ulCount) {
  return AdminBlockChange(hDriver, &VoxarlibAdminBlock::ulUserCount, ulCount);
}

// The user count of an in-memory copy of the block. Dropping the last user
// empties the copy: 0x105; another user remains: 0x106.
VOID T_VxrLibUserCountIncr(VoxarlibAdminBlock* pab) { ++pab->ulUserCount; }

ULONG T_VxrLibUserCountDecr(VoxarlibAdminBlock* pab) {
  if (pab->ulUserCount <= 1) {
    *pab = VoxarlibAdminBlock{};
    return 0x105;
  }
  --pab->ulUserCount;
  return 0x106;
}

// The draw escapes' view of the library: the administration block.
BOOL TAVO_InitDrawEscapeStuff(PDEV* ppdev, VoxarlibAdminBlock* pab) { return bReadAdmin(ppdev, pab); }

namespace {

namespace {
PVOID pvGetGfxHandleQuery() {
  const PFN_GfxHandleQuery pfn = &TAVO_GetGfxHandle;
  return reinterpret_cast<PVOID>(pfn);
}
}  // namespace

char cLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether name (NUL-terminated) is one of the ';'-separated entries of the
// list, without regard to case.
bool bNameListed(const char* pszList, const char* name) {
  const char* p = pszList;
  while (*p) {
    while (*p == ' ' || *p == ';') ++p;
    const char* start = p;
    while (*p && *p != ';') ++p;
    const char* end = p;
    while (end > start && end[-1] == ' ') --end;
    ULONG i = 0;
    while (start + i < end && name[i] && cLower(start[i]) == cLower(name[i])) ++i;
    if (end > start && start + i == end && !name[i]) return true;
  }
  return false;
}

// The library name of a load request: NUL-terminated inside the input, at
// most 23 characters, no path, and one of the names this driver loads.
// 0: well formed and allowed; 1: well formed but not allowed; -1: bad.
int iCheckLibraryName(const PVOID pv, ULONG cj, char* name, const char* pszAllowed) {
  const auto* s = static_cast<const char*>(pv);
  ULONG n = 0;
  while (n < cj && s[n]) ++n;
  if (n == cj || n == 0 || n > kLibNameMax) return -1;
  for (ULONG i = 0; i < n; ++i)
    if (s[i] == '/' || s[i] == '\\' || s[i] == ':' || static_cast<unsigned char>(s[i]) < 0x20) return -1;
  std::memcpy(name, s, n + 1);
  return bNameListed(pszAllowed, name) ? 0 : 1;
}

// The allowed names from the registry, or the standard name.
VOID vAllowedLibraryNames(PDEV* ppdev, char* pszList, ULONG cj) {
  if (!T_RegGetValueString(ppdev, kLibNamesValue, pszList, cj, TAVO_KEY_SERVICE))
    std::memcpy(pszList, kLibStandardName, sizeof kLibStandardName);
}

bool SameName(const VoxarlibAdminBlock& ab, const char* name) {
  for (ULONG i = 0; i <= kLibNameMax; ++i) {
    const char a = cLower(ab.szLibraryName[i]), b = cLower(name[i]);
    if (a != b) return false;
    if (!a) return true;
  }
  return false;
}

// Loads the image (the engine counts repeated loads) and finds its entry
// points; FALSE when it cannot be loaded.
BOOL bLoadLibraryImage(const char* name) {
  // The name is at most 23 characters (checked): it widens with its
  // terminator into the 24-character buffer.
  WCHAR wide[kLibNameMax + 1] = {};
  wszWStrCpyStr(wide, name);
  HANDLE h = EngLoadImage(wide);
  if (!h) return FALSE;
  gLib.hImage = h;
  gLib.pfnCritical = reinterpret_cast<PFN_CriticalErrorHandler>(
      EngFindImageProcAddress(h, const_cast<char*>("CriticalErrorHandler")));
  gLib.pfnSetup = reinterpret_cast<PFN_SetupCriticalErrorHandler>(
      EngFindImageProcAddress(h, const_cast<char*>("SetupCriticalErrorHandler")));
  ++gLib.cLoads;
  return TRUE;
}

VOID vUnloadLibraryImage() {
  if (!gLib.cLoads) return;
  EngUnloadImage(gLib.hImage);
  if (--gLib.cLoads == 0) gLib = LoadedLibrary{};
}

// The client library's register context on boards with the GLINT engine
// access: made at the desktop's first load and loaded; the library then
// owns the chip, so the next GDI call takes it back with a sync.
VOID vTakeLibraryContext(PDEV* ppdev) {
  if (!bOption(ppdev, kOptGlint)) return;
  if (lAllocateVOXARlibCtxt_GL(ppdev) < 0) return;
  vSwitchVOXARlibCtxt_GL(ppdev);
  ppdev->ulChipOwner = kOwnerClientLibrary;
}

// Freed when the last load of this desktop is undone: the context is this
// PDEV's, whichever desktop still uses the library.
VOID vDropLibraryContext(PDEV* ppdev) {
  if (bOption(ppdev, kOptGlint)) lFreeVOXARlibCtxt_GL(ppdev);
}

// Load (0x10000) and load with set-up (0x10004).
ULONG ulLoadOne(SURFOBJ* pso, PDEV* ppdev, bool setup, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  // The set-up variant starts with the set-up record's size word; the
  // name follows it.
  const ULONG skip = setup ? 4 : 0;
  if (!pvIn || cjIn <= skip) return Refuse();
  if (setup && U32(pvIn, 0) > cjIn) return Refuse();
  char name[kLibNameMax + 1];
  char allowed[kLibNamesMax];
  vAllowedLibraryNames(ppdev, allowed, sizeof allowed);
  const int check = iCheckLibraryName(static_cast<uint8_t*>(pvIn) + skip, cjIn - skip, name, allowed);
  if (check < 0) return Refuse();
  const ULONG kFailRead = 0x102;
  VoxarlibAdminBlock ab{};
  if (!bReadAdmin(ppdev, &ab)) return kFailRead;
  BOARDSET* pbs = ppdev->pbs;
  if (ab.ulImageHandle) {
    if (!SameName(ab, name)) return setup ? 0xF0040000 : 0x104;
    // Another load of the same library: this driver takes its own
    // reference, so that it holds entry points of its own. A block that
    // names a library this driver does not load (the block can be
    // rewritten through the miniport) loads nothing.
    if (check != 0 || !bLoadLibraryImage(name)) return setup ? 0xF0010000 : 0x101;
    T_VxrLibUserCountIncr(&ab);
    ++pbs->ulClientLibraryLoads;
    if (!bWriteAdmin(ppdev, &ab)) {
      --pbs->ulClientLibraryLoads;
      vUnloadLibraryImage();
      return kFailRead;
    }
    if (!setup) return 0x103;
    if (!gLib.pfnSetup) return 0xF0030000;
    const ULONG r = gLib.pfnSetup(pvIn, ppdev, pbs->ulBoardCount, pvGetGfxHandleQuery());
    return r ? r : 0xF0030000;
  }
  if (check != 0 || !bLoadLibraryImage(name)) return setup ? 0xF0010000 : 0x101;
  if (!gLib.pfnCritical || (setup && !gLib.pfnSetup)) {
    vUnloadLibraryImage();
    ab = VoxarlibAdminBlock{};
    bWriteAdmin(ppdev, &ab);
    return setup ? 0xF0020000 : 0x102;
  }
  ab.ulUserCount = 1;
  vTakeLibraryContext(ppdev);
  ab.ulImageHandle = reinterpret_cast<ULONG>(gLib.hImage);
  ab.ulErrorHandler = reinterpret_cast<ULONG>(gLib.pfnCritical);
  ab.ulSetErrorHandler = reinterpret_cast<ULONG>(gLib.pfnSetup);
  std::memset(ab.szLibraryName, 0, sizeof ab.szLibraryName);
  std::memcpy(ab.szLibraryName, name, std::strlen(name));
  pbs->ulClientLibraryLoaded = 1;
  ++pbs->ulClientLibraryLoads;
  if (!bWriteAdmin(ppdev, &ab)) {
    pbs->ulClientLibraryLoaded = 0;
    --pbs->ulClientLibraryLoads;
    vDropLibraryContext(ppdev);
    vUnloadLibraryImage();
    return kFailRead;
  }
  if (setup) return gLib.pfnSetup(pvIn, ppdev, pbs->ulBoardCount, pvGetGfxHandleQuery());
  VxrlibInfoRecord info;
  vFillVxrlibInfoRecord(&info);
  gLib.pfnCritical(pso, ESC_VXRLIB_LOAD, pco, prcl, sizeof info, &info);
  return 0x100;
}

// Unload (0x10002) and its set-up variant (0x10005) of one load this
// desktop made.
ULONG ulUnloadOne(PDEV* ppdev, bool setup) {
  VoxarlibAdminBlock ab{};
  if (!bReadAdmin(ppdev, &ab)) return 0x102;
  BOARDSET* pbs = ppdev->pbs;
  if (!ab.ulImageHandle || !pbs->ulClientLibraryLoads || !gLib.cLoads) return setup ? 0xF0070000 : 0x108;
  --pbs->ulClientLibraryLoads;
  if (!pbs->ulClientLibraryLoads) vDropLibraryContext(ppdev);
  vUnloadLibraryImage();
  constexpr ULONG kUnloadedLast = 0x105;
  ULONG result = T_VxrLibUserCountDecr(&ab);
  if (result == kUnloadedLast) pbs->ulClientLibraryLoaded = 0;
  if (setup) result = result == kUnloadedLast ? 0 : 0xF0050000;
  if (!bWriteAdmin(ppdev, &ab)) return 0x102;
  return result;
}

LoadOwner* pFindOwner(HANDLE hProcess, HDEV hdev) {
  for (LoadOwner& o : gOwners)
    if (o.hdo && o.hProcess == hProcess && o.hdev == hdev) return &o;
  return nullptr;
}

// Whether the calling process holds a load, through any desktop.
BOOL bCallerHoldsLoad() {
  const HANDLE h = EngGetProcessHandle();
  for (const LoadOwner& o : gOwners)
    if (o.hdo && o.hProcess == h && o.cLoads) return TRUE;
  return FALSE;
}

VOID vReleaseOwnerIfUnused(LoadOwner* po) {
  if (!po || po->cLoads) return;
  EngDeleteDriverObj(po->hdo, FALSE, FALSE);
  *po = LoadOwner{};
}

// The engine's clean-up of a process's loads through one desktop, in that
// process: each load is undone as its unload escape would.
BOOL bFreeProcessLoads(DRIVEROBJ* pdo) {
  auto* po = static_cast<LoadOwner*>(pdo ? pdo->pvObj : nullptr);
  PDEV* ppdev = static_cast<PDEV*>(pdo ? pdo->dhpdev : nullptr);
  if (!po || po < gOwners || po >= gOwners + kLoadOwners || !po->hdo) return FALSE;
  if (ppdev && ppdev->pbs)
    for (ULONG n = po->cLoads; n; --n) ulUnloadOne(ppdev, false);
  *po = LoadOwner{};
  return TRUE;
}

// The caller's record for this desktop, made with its driver object when
// it has none; nullptr when no record can be made.
LoadOwner* pTakeOwner(PDEV* ppdev) {
  const HANDLE h = EngGetProcessHandle();
  const HDEV hdev = ppdev->pbs->hdev;
  if (LoadOwner* po = pFindOwner(h, hdev)) return po;
  for (LoadOwner& o : gOwners) {
    if (o.hdo) continue;
    o.hdo = EngCreateDriverObj(&o, bFreeProcessLoads, hdev);
    if (!o.hdo) return nullptr;
    o.hProcess = h;
    o.hdev = hdev;
    o.cLoads = 0;
    return &o;
  }
  return nullptr;
}

// Load and load with set-up for the calling process: the load counts as
// its own when the image was taken.
ULONG ulLoad(SURFOBJ* pso, PDEV* ppdev, bool setup, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  LoadOwner* po = pTakeOwner(ppdev);
  if (!po) return setup ? 0xF0010000 : 0x101;
  const ULONG cBefore = gLib.cLoads;
  const ULONG r = ulLoadOne(pso, ppdev, setup, pco, prcl, cjIn, pvIn);
  if (gLib.cLoads > cBefore) ++po->cLoads;
  vReleaseOwnerIfUnused(po);
  return r;
}

// Unload: only a load the calling process made through this desktop.
ULONG ulUnload(PDEV* ppdev, bool setup) {
  LoadOwner* po = pFindOwner(EngGetProcessHandle(), ppdev->pbs->hdev);
  if (!po || !po->cLoads) return setup ? 0xF0070000 : 0x108;
  const ULONG cBefore = gLib.cLoads;
  const ULONG r = ulUnloadOne(ppdev, setup);
  if (gLib.cLoads < cBefore) --po->cLoads;
  vReleaseOwnerIfUnused(po);
  return r;
}

// Call (0x10003) from DrvDrawEscape.
ULONG ulCall(SURFOBJ* pso, PDEV* ppdev, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  // Only a process that loaded the library calls it.
  if (!bCallerHoldsLoad()) return 0;
  bSyncMulti_HW(ppdev->pbs, kOwnerClientLibrary);
  VoxarlibAdminBlock ab{};
  if (!bReadAdmin(ppdev, &ab) || !ab.ulImageHandle || !gLib.pfnCritical) return 0;
  if (ppdev->pbs->ulClientLibraryLoaded) return gLib.pfnCritical(pso, ESC_VXRLIB_CALL, pco, prcl, cjIn, pvIn);
  // Loaded through another desktop: register it again before the call.
  ULONG r = gLib.pfnCritical(pso, VXRLIB_REREGISTER, pco, prcl, cjIn, pvIn);
  if (r) return r;
  if (!gLib.pfnSetup) return 0;
  ULONG record[16] = {sizeof record};
  r = gLib.pfnSetup(record, ppdev, ppdev->pbs->ulBoardCount, pvGetGfxHandleQuery());
  if (r) return r;
  return gLib.pfnCritical(pso, ESC_VXRLIB_CALL, pco, prcl, cjIn, pvIn);
}

BOOL bLibraryLoaded(PDEV* ppdev) { return T_VxrlibAdminLibHdlGet(ppdev->pbs->hDriver[0]) != 0; }

LONG lEscapeTools(PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (!pvIn || cjIn < TOOLS_MIN_IN) return static_cast<LONG>(Refuse());
  const ULONG selector = U32(pvIn, TOOLS_SELECTOR_OFFSET);
  if (selector == TOOLS_VERSION) {
    if (!pvOut || cjOut < sizeof(TT_VERSION_INFO) ||
        !bIoctlQueryTT_VERSION_INFO(ppdev->pbs->hDriver[ppdev->ulBoard], pvOut))
      return static_cast<LONG>(Refuse());
    return 1;
  }
  if (selector == TOOLS_OPENGL) {
    if (!pvOut || cjOut < TOOLS_OPENGL_BYTES) return static_cast<LONG>(Refuse());
    auto* out = static_cast<uint8_t*>(pvOut);
    std::memset(out, 0, TOOLS_OPENGL_BYTES);
    const ULONG size = TOOLS_OPENGL_BYTES;
    std::memcpy(out, &size, 4);
    // 95 characters with the terminator: inside the 260 bytes before the DLL name.
    static_assert(TOOLS_OPENGL_KEY_OFFSET + sizeof kOpenGLKey - 1 + sizeof kOpenGLDriver <= TOOLS_OPENGL_DLL_OFFSET);
    szStrCat(szStrCpy(reinterpret_cast<char*>(out + TOOLS_OPENGL_KEY_OFFSET), kOpenGLKey), kOpenGLDriver);
    ULONG use = 0;
    if (!T_RegGetValueULong(ppdev, "ICDInterface.UseTAVOOGL", &use, 0, TAVO_KEY_SERVICE)) use = 0;
    const char* dll = use ? "TAVOOGL" : "TROVIC";
    szStrCpy(reinterpret_cast<char*>(out + TOOLS_OPENGL_DLL_OFFSET), dll);
    return 1;
  }
  return 0;
}

// The two unannounced escapes, once for every board of the desktop,
// stopping at the first failure. The processor-control request is
// {event select 0, event select 1, CR4 OR bits, CR4 AND mask}; the
// punt-flags request is exactly {guard, new flPunt}.
constexpr ULONG kCpuControlMinIn = 16;

BOOL ulEscapeService(PDEV* ppdev, ULONG iEsc, ULONG cjIn, PVOID pvIn) {
  BOARDSET* pbs = ppdev->pbs;
  if (iEsc == ESC_CPU_CONTROL) {
    if (!pvIn || cjIn < kCpuControlMinIn) return FALSE;
    for (ULONG i = 0; i < pbs->ulBoardCount; ++i)
      if (!EscapeFunction_SetPMR_at_Priv0_Quorbel(U32(pvIn, 0), U32(pvIn, 4), U32(pvIn, 8), U32(pvIn, 12)))
        return FALSE;
    return TRUE;
  }
  if (iEsc != ESC_PUNT_FLAGS || !pvIn || cjIn != PUNT_REQUEST_BYTES) return FALSE;
  ULONG guard = PUNT_GUARD_DEFAULT;
  if (!T_RegGetValueULong(ppdev, "PuntFlagsGuard", &guard, PUNT_GUARD_DEFAULT, TAVO_KEY_SERVICE))
    guard = PUNT_GUARD_DEFAULT;
  if (U32(pvIn, 0) != guard) return FALSE;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i)
    if (pbs->ppdev[i]) pbs->ppdev[i]->flPunt = U32(pvIn, 4);
  return TRUE;
}

// The mapped register region a direct register request may reach, and
// its length from the copy's aperture record.
uint8_t* RegisterRegion(PDEV* ppdev, ULONG* pcb) {
  PVOID base = bOption(ppdev, kOptGlint) ? ppdev->pvCtrlRegs0 : ppdev->pvRegisterMapping;
  *pcb = 0;
  MEMBASES* mb = ppdev->pHdl ? ppdev->pHdl->membases : nullptr;
  if (!base || !mb) return nullptr;
  for (LONG i = 0; i < mb->count && i < GFX_MAX_APERTURES; ++i)
    if (mb->entry[i].mapped == reinterpret_cast<u32>(base) || mb->entry[i].mapped2 == reinterpret_cast<u32>(base)) {
      *pcb = mb->entry[i].length;
      return static_cast<uint8_t*>(base);
    }
  return nullptr;
}

ULONG Width(ULONG flags) { return (flags & DA_32) ? 4 : (flags & DA_16) ? 2 : (flags & DA_8) ? 1 : 0; }

// Whether a request may make this access: inside the region, and only on a
// register the direct-access rule leaves to user mode. The rule knows the
// GLINT-family control region alone; another region's registers cannot be
// shown harmless, so none is reached.
BOOL bRegisterAccessAllowed(PDEV* ppdev, ULONG offset, ULONG width, bool write) {
  ULONG cb = 0;
  if (!RegisterRegion(ppdev, &cb) || !width || offset > cb || width > cb - offset) return FALSE;
  return bOption(ppdev, kOptGlint) && bDirectRegisterAllowed(ppdev, offset, width, write);
}

// One register read or write inside the region; FALSE when it lies outside.
BOOL bRegisterAccess(PDEV* ppdev, ULONG offset, ULONG width, bool write, ULONG* pulValue) {
  ULONG cb = 0;
  uint8_t* base = RegisterRegion(ppdev, &cb);
  if (!base || !width || offset > cb || width > cb - offset) return FALSE;
  uint8_t* p = base + offset;
  if (write) {
    if (width == 4) WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(p), *pulValue);
    if (width == 2) WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(p), static_cast<USHORT>(*pulValue));
    if (width == 1) WRITE_REGISTER_UCHAR(p, static_cast<UCHAR>(*pulValue));
  } else {
    *pulValue = width == 4   ? READ_REGISTER_ULONG(reinterpret_cast<PULONG>(p))
                : width == 2 ? READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(p))
                             : READ_REGISTER_UCHAR(p);
  }
  return TRUE;
}

// The display start: the screen base moved by a number of lines (or, with
// bAbsolute, set to line lDelta), kept inside video memory and on the
// scan-out's alignment.
ULONG ulProgramDisplayStart(PDEV* ppdev, LONG lDelta, bool bAbsolute) {
  constexpr USHORT kOptSecondDevice = 24, kOptDoubleHeight = 56;
  constexpr ULONG kModeSelShadow = 160;  // HDW byte offset of the frame-buffer mode-select shadow
  constexpr ULONG kFrameSelect = 0x8;
  auto unsupported = [] {
    EngSetLastError(ERROR_NOT_SUPPORTED);
    return 0ul;
  };
  auto* regs = static_cast<uint8_t*>(ppdev->pvCtrlRegs0);
  if (!bOption(ppdev, kOptGlint) || !regs || ppdev->lDelta <= 0) return unsupported();
  const bool glint = (ppdev->flChipClass & (CC_300SX | CC_500TX | CC_MX)) != 0;
  ULONG align, base_reg;
  if (glint) {
    const ULONG device = bOption(ppdev, kOptSecondDevice) ? 1 : 0;
    const HDW* hdw = ppdev->pHdl->hdw[device];
    if (!hdw || ulHdlBlockSize(ppdev->pHdl, TAVO_REC_HDW, device) < kModeSelShadow + 4) return unsupported();
    const ULONG c = U32(const_cast<HDW*>(hdw), kModeSelShadow);
    align = 4096u << ((c >> 8) & 3);
    base_reg = GLINT_VTG_FRAME_ROW_ADDR;
  } else if (ppdev->flChipClass & CC_PERMEDIA_CLASS) {
    align = 8;
    base_reg = GLINT_VTG_BASE;
  } else {
    return unsupported();
  }
  if (ppdev->fn.pfnSync) ppdev->fn.pfnSync(ppdev);
  auto reg = [&](ULONG offset) { return reinterpret_cast<PULONG>(regs + offset); };
  const LONGLONG stride = ppdev->lDelta;
  const LONGLONG last = static_cast<LONGLONG>(ppdev->rclMemory.bottom - ppdev->rclMemory.top) -
                        (ppdev->rclDesktop.bottom - ppdev->rclDesktop.top);
  const LONGLONG max_line = last > 0 ? last : 0;
  LONG& stored = ppdev->lDisplayStartLine;
  LONGLONG n = bAbsolute ? static_cast<LONGLONG>(lDelta) : static_cast<LONGLONG>(stored) + lDelta;
  if (!bAbsolute && glint && bOption(ppdev, kOptDoubleHeight)) {
    const ULONG v = READ_REGISTER_ULONG(reg(GLINT_VTG_SERIAL_CLK));
    // Past either end of a frame the other frame is shown from its top;
    // the stored line is the one shown.
    if ((n > 0 && stored == max_line && (v & ~7u) == 0) || (n < 0 && stored == 0 && (v & kFrameSelect))) {
      WRITE_REGISTER_ULONG(reg(base_reg), 0);
      WRITE_REGISTER_ULONG(reg(GLINT_VTG_SERIAL_CLK), v ^ kFrameSelect);
      stored = 0;
      EngSetLastError(0);
      return TRUE;
    }
  }
  n = n < 0 ? 0 : n > max_line ? max_line : n;
  // The nearest aligned line in the direction of the move that keeps the
  // whole screen in memory, else the nearest one the other way (line 0
  // always is). A line set outright starts at the aligned line at or above
  // it.
  const LONGLONG step = !bAbsolute && lDelta > 0 ? 1 : -1;
  auto aligned = [&](LONGLONG l) { return (l * stride) % align == 0; };
  LONGLONG line = n;
  while (line >= 0 && line <= max_line && !aligned(line)) line += step;
  if (line < 0 || line > max_line) {
    line = n;
    while (line >= 0 && line <= max_line && !aligned(line)) line -= step;
  }
  if (line < 0 || line > max_line) line = 0;
  WRITE_REGISTER_ULONG(reg(base_reg), static_cast<ULONG>(line * stride / align));
  stored = static_cast<LONG>(n);
  EngSetLastError(0);
  return TRUE;
}

ULONG ulDisplayStart(PDEV* ppdev, LONG lDelta) { return ulProgramDisplayStart(ppdev, lDelta, false); }

ULONG bDirectAccessEscape(PDEV* ppdev, DirectAccessRequest* r) {
  if (!r) return 0;
  switch (r->ulType) {
    case DA_READ:
    case DA_WRITE:
    case DA_MASKED_WRITE: {
      const bool masked = r->ulType == DA_MASKED_WRITE;
      if (r->ulSize != (masked ? 24u : 20u)) return Refuse();
      const ULONG width = Width(r->ulFlags);
      // A port request may reach only ports the miniport claimed for the
      // board. Neither its client interface nor the hardware-description
      // copy reports claimed ports (the copy's VGA port record names the
      // ports the library would use, not what was claimed, and the boards
      // the miniport serves claim none), so no port request can be shown
      // to be allowed. A request without a width would do nothing.
      if ((r->ulFlags & DA_PORT) || !width) return Refuse();
      // A masked write reads the register first: both must be allowed,
      // and a refused request touches nothing.
      const bool reads = r->ulType != DA_WRITE, writes = r->ulType != DA_READ;
      if ((reads && !bRegisterAccessAllowed(ppdev, r->ulAddress, width, false)) ||
          (writes && !bRegisterAccessAllowed(ppdev, r->ulAddress, width, true)))
        return Refuse();
      ULONG value = r->ulValue;
      if (r->ulType == DA_READ) {
        if (!bRegisterAccess(ppdev, r->ulAddress, width, false, &value)) return Refuse();
        r->ulValue = value;
      } else if (!masked) {
        value = ulDirectRegisterValue(ppdev, r->ulAddress, value);
        if (!bRegisterAccess(ppdev, r->ulAddress, width, true, &value)) return Refuse();
      } else {
        ULONG old = 0;
        if (!bRegisterAccess(ppdev, r->ulAddress, width, false, &old)) return Refuse();
        ULONG shifted = r->ulValue;
        for (ULONG i = 0; i < 32 && r->ulMask && !((r->ulMask >> i) & 1); ++i) shifted <<= 1;
        value = ulDirectRegisterValue(ppdev, r->ulAddress, (old & ~r->ulMask) | (r->ulMask & shifted));
        bRegisterAccess(ppdev, r->ulAddress, width, true, &value);
      }
      EngSetLastError(0);
      return TRUE;
    }
    case DA_DISPLAY_START:
      // A request of the wrong size is refused as every other bad size.
      if (r->ulSize != 12) return Refuse();
      return ulDisplayStart(ppdev, static_cast<LONG>(r->ulAddress));
    case DA_OPTION: {
      if (r->ulSize != 12) return Refuse();
      const USHORT option = static_cast<USHORT>(r->ulAddress);
      r->ulAddress = ppdev->pHdl ? (GfxOptionQuery(ppdev->pHdl, option) & 0xFFFF) : 0;
      EngSetLastError(0);
      return TRUE;
    }
    default:
      return 0;
  }
}

// The direct-access request inside the escape input: the header, then the
// request record, wholly inside the input. The record's size and type words
// are always there (a request of any size may be a no-operation); each
// type checks its own size.
DirectAccessRequest* RequestIn(ULONG cjIn, PVOID pvIn, DirectAccessBuffer* copy) {
  constexpr ULONG kSizeAndType = offsetof(DirectAccessRequest, ulAddress);
  if (cjIn < DIRECT_HEADER_BYTES + kSizeAndType) return nullptr;
  const ULONG size = U32(pvIn, DIRECT_HEADER_BYTES);
  if (size > sizeof(DirectAccessBuffer) || size > cjIn - DIRECT_HEADER_BYTES) return nullptr;
  *copy = DirectAccessBuffer{};
  std::memcpy(copy, static_cast<uint8_t*>(pvIn) + DIRECT_HEADER_BYTES, size < kSizeAndType ? kSizeAndType : size);
  return &copy->r;
}

ULONG ulDirectAccess(PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (!pvIn || cjIn < DIRECT_HEADER_BYTES || U32(pvIn, DIRECT_TAG_OFFSET) != DIRECT_TAG) return kFailed;
  if (U32(pvIn, 0) != DIRECT_MAGIC) return 0;
  DirectAccessBuffer req;
  DirectAccessRequest* r = RequestIn(cjIn, pvIn, &req);
  if (!r) return Refuse();
#ifdef MULTI_BOARD
  // Every board of the desktop in turn, until one does not serve it; board
  // 0 is selected again afterwards. This build has no DirectDraw.
  ULONG result = 0;
  BOARDSET* pbs = ppdev->pbs;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !TAVO_SetCurrentBoard(pb, i)) {
      result = 0;
      break;
    }
    result = bDirectAccessEscape(pb, r);
    if (static_cast<LONG>(result) <= 0) break;
  }
  TAVO_SetCurrentBoard(pbs->ppdev[0], 0);
#else
  ULONG result = bDirectAccessEscape(ppdev, r);
  if (!result) {
    // What the core does not serve goes to DirectDraw.
    if (const auto pfn = LAYER_SERVICE(ppdev, pfnDdEscape)) result = pfn(ppdev, r);
  }
#endif
  // The request as it stands after the access goes back in the output.
  const ULONG cjBack = r->ulSize < sizeof req ? r->ulSize : static_cast<ULONG>(sizeof req);
  if (pvOut && cjOut >= cjBack) std::memcpy(pvOut, &req, cjBack);
  return result;
}

}  // namespace

BOOL bSetDisplayStartLine(PDEV* ppdev, LONG lLine) {
  return ppdev && lLine >= 0 && ulProgramDisplayStart(ppdev, lLine, true) != 0;
}

// Processor control for performance measurement, on the calling
// processor. Any process may send it, so it changes only what a counter
// tool needs: the CR4 bit that lets user mode read the counters, and the
// event fields of the two event selects (event, unit mask, user-mode
// counting, edge, enable, invert, count mask). Every other bit the request
// names is ignored: the other CR4 bits, pin control, the overflow
// interrupt, reserved bit 21 and the high dword keep what they hold, and
// kernel-mode counting is always switched off, so a caller never counts
// (and so never learns about) what the kernel does. FALSE when the
// processor has no CR4 or no such event selects.
BOOL EscapeFunction_SetPMR_at_Priv0_Quorbel(ULONG ulEventSelect0, ULONG ulEventSelect1, ULONG ulCr4Bits,
                                            ULONG ulCr4Mask) {
  constexpr ULONG kEventFields = X86_EVTSEL_EVENT | X86_EVTSEL_UNIT_MASK | X86_EVTSEL_USR | X86_EVTSEL_EDGE |
                                 X86_EVTSEL_ENABLE | X86_EVTSEL_INVERT | X86_EVTSEL_CMASK;
  // What the request selects within them; the kernel-mode bit is cleared
  // with the fields it replaces and never set.
  constexpr ULONGLONG kReplaced = kEventFields | X86_EVTSEL_OS;
  const ULONG ulCr4Keep = ulCr4Mask | ~X86_CR4_PCE, ulCr4Set = ulCr4Bits & X86_CR4_PCE;
  ulEventSelect0 &= kEventFields;
  ulEventSelect1 &= kEventFields;
  try {
    const ULONG cr4 = X86ReadCr4();
    const ULONGLONG sel0 = X86Rdmsr(X86_MSR_PERFEVTSEL0), sel1 = X86Rdmsr(X86_MSR_PERFEVTSEL1);
    X86WriteCr4((cr4 & ulCr4Keep) | ulCr4Set);
    X86Wrmsr(X86_MSR_PERFEVTSEL1, (sel1 & ~kReplaced) | ulEventSelect1);
    X86Wrmsr(X86_MSR_PERFEVTSEL0, (sel0 & ~kReplaced) | ulEventSelect0);
  } catch (const X86Exception&) {
    return FALSE;
  }
  return TRUE;
}

VOID vCharConvert(WCHAR* pwszDst, const char* pszSrc, ULONG cCount) {
  for (ULONG i = 0; i < cCount; ++i) pwszDst[i] = static_cast<unsigned char>(pszSrc[i]);
}

ULONG ulStrLen(const char* psz) {
  ULONG n = 0;
  if (psz)
    while (psz[n]) ++n;
  return n;
}

char* szStrCpy(char* pszDst, const char* pszSrc) {
  if (pszSrc) std::memcpy(pszDst, pszSrc, ulStrLen(pszSrc) + 1);
  return pszDst;
}

char* szStrCat(char* pszDst, const char* pszSrc) {
  if (pszSrc) szStrCpy(pszDst + ulStrLen(pszDst), pszSrc);
  return pszDst;
}

int iStrCmp(const char* psz1, const char* psz2) {
  ULONG i = 0;
  while (psz1[i] && psz1[i] == psz2[i]) ++i;
  return static_cast<unsigned char>(psz1[i]) - static_cast<unsigned char>(psz2[i]);
}

WCHAR* wszWStrCpyStr(WCHAR* pwszDst, const char* pszSrc) {
  vCharConvert(pwszDst, pszSrc, ulStrLen(pszSrc) + 1);
  return pwszDst;
}

ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  PDEV* ppdev = PdevOf(pso);
  if (!ppdev || !ppdev->pbs) return Refuse();
  switch (iEsc) {
    case QUERYESCSUPPORT: {
      if (!pvIn || cjIn < 4) return Refuse();
      const ULONG asked = U32(pvIn, 0);
      switch (asked) {
        case QUERYESCSUPPORT:
        case ESC_TOOLS:
        case ESC_CPU_CONTROL:
        case ESC_PUNT_FLAGS:
          return 1;
        case OPENGL_CMD:
        case OPENGL_GETINFO: {
          // Announced while the OpenGL side serves it: a board with 3-D
          // capability, the handler there and not switched off.
          ULONG disabled = 0;
          if (!T_RegGetValueULong(ppdev, "ICDInterface.Disable", &disabled, 0, TAVO_KEY_SERVICE)) disabled = 0;
          if (!(ppdev->ul3DCaps & CAPS3D_PRESENT)) disabled = 1;
          return !disabled && ppdev->fn.pfnOpenGLEscape ? 1 : 0;
        }
        case ESC_VXRLIB_CALL:
          return bLibraryLoaded(ppdev) ? 1 : 0;
        default:
          return 0;
      }
    }
    case OPENGL_CMD:
    case OPENGL_GETINFO:
      return ppdev->fn.pfnOpenGLEscape ? ppdev->fn.pfnOpenGLEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut) : 0;
    case ESC_TOOLS:
      return static_cast<ULONG>(lEscapeTools(ppdev, cjIn, pvIn, cjOut, pvOut));
    case ESC_DIRECT_ACCESS:
      // Served here too: the request travels in the input, so the value a
      // read returns comes back only through this path's output buffer.
      return ulDirectAccess(ppdev, cjIn, pvIn, cjOut, pvOut);
    case ESC_VXRLIB_CALL: {
      // The chip passes to the library as for the call through the draw
      // escape, its register context included; only a process that loaded
      // the library calls it.
      if (!bCallerHoldsLoad()) return 0;
      bSyncMulti_HW(ppdev->pbs, kOwnerClientLibrary);
      ++pso->iUniq;
      VoxarlibAdminBlock ab{};
      if (!bReadAdmin(ppdev, &ab) || !ab.ulImageHandle || !gLib.pfnCritical) return 0;
      return gLib.pfnCritical(pso, ESC_VXRLIB_CALL, nullptr, nullptr, cjIn, pvIn);
    }
    case ESC_CPU_CONTROL:
    case ESC_PUNT_FLAGS:
      return ulEscapeService(ppdev, iEsc, cjIn, pvIn);
    default:
      return 0;
  }
}

ULONG DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  PDEV* ppdev = PdevOf(pso);
  if (!ppdev || !ppdev->pbs) return Refuse();
  switch (iEsc) {
    case QUERYESCSUPPORT: {
      if (!pvIn || cjIn < 4) return Refuse();
      const ULONG asked = U32(pvIn, 0);
      if (asked == ESC_VXRLIB_CALL) return bLibraryLoaded(ppdev) ? 1 : 0;
      if (asked >= ESC_VXRLIB_LOAD && asked <= ESC_VXRLIB_RELEASE) return 1;
      // The direct-access escape is not announced on either path: a tool
      // that knows it sends it (and learns the board's options through it).
      return 0;
    }
    case ESC_DRAW_RESERVED:
      return 0;
    case ESC_DIRECT_ACCESS:
      return ulDirectAccess(ppdev, cjIn, pvIn, 0, nullptr);
    case ESC_VXRLIB_LOAD:
      return ulLoad(pso, ppdev, false, pco, prcl, cjIn, pvIn);
    case ESC_VXRLIB_QUERY:
      return VXRLIB_INTERFACE_VERSION;
    case ESC_VXRLIB_UNLOAD:
      return ulUnload(ppdev, false);
    case ESC_VXRLIB_CALL:
      return ulCall(pso, ppdev, pco, prcl, cjIn, pvIn);
    case ESC_VXRLIB_SETUP:
      return ulLoad(pso, ppdev, true, pco, prcl, cjIn, pvIn);
    case ESC_VXRLIB_RELEASE:
      return ulUnload(ppdev, true);
    default:
      return kFailed;
  }
}
