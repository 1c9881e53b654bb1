// The client graphics library's loader: the draw escapes that load,
// call and unload the library image, the owners of its loads per process
// and desktop, and the administration block the miniport keeps for it.
#include <cstring>

#include "trovad.h"
#include "escape.h"
#include "strutil.h"

namespace {

constexpr ULONG kOwnerClientLibrary = 0x100000;
// The library's own call code for re-registering a caller.
constexpr ULONG VXRLIB_REREGISTER = 0x10006;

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
  if (!bOption(ppdev, GFX_OPT_GLINT_BOARD)) return;
  if (lAllocateVOXARlibCtxt_GL(ppdev) < 0) return;
  vSwitchVOXARlibCtxt_GL(ppdev);
  ppdev->ulChipOwner = kOwnerClientLibrary;
}

// Freed when the last load of this desktop is undone: the context is this
// PDEV's, whichever desktop still uses the library.
VOID vDropLibraryContext(PDEV* ppdev) {
  if (bOption(ppdev, GFX_OPT_GLINT_BOARD)) lFreeVOXARlibCtxt_GL(ppdev);
}

// Load (0x10000) and load with set-up (0x10004).
ULONG ulLoadOne(SURFOBJ* pso, PDEV* ppdev, bool setup, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  // The set-up variant starts with the set-up record's size word; the
  // name follows it.
  const ULONG skip = setup ? 4 : 0;
  if (!pvIn || cjIn <= skip) return ulEscapeRefuse();
  if (setup && ulEscapeWord(pvIn, 0) > cjIn) return ulEscapeRefuse();
  char name[kLibNameMax + 1];
  char allowed[kLibNamesMax];
  vAllowedLibraryNames(ppdev, allowed, sizeof allowed);
  const int check = iCheckLibraryName(static_cast<uint8_t*>(pvIn) + skip, cjIn - skip, name, allowed);
  if (check < 0) return ulEscapeRefuse();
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

}  // namespace

ULONG ulClientLibraryLoad(SURFOBJ* pso, PDEV* ppdev, bool bSetup, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  return ulLoad(pso, ppdev, bSetup, pco, prcl, cjIn, pvIn);
}

ULONG ulClientLibraryUnload(PDEV* ppdev, bool bSetup) { return ulUnload(ppdev, bSetup); }

ULONG ulClientLibraryCall(SURFOBJ* pso, PDEV* ppdev, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  return ulCall(pso, ppdev, pco, prcl, cjIn, pvIn);
}

ULONG ulClientLibraryEscapeCall(SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn) {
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

BOOL bClientLibraryLoaded(PDEV* ppdev) { return T_VxrlibAdminLibHdlGet(ppdev->pbs->hDriver[0]) != 0; }
