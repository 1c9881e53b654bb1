// Buffer regions: a rectangle of a window's front, back, depth or stencil
// buffer saved into a region and drawn back later. Two variants fill the
// PDEV's five slots: regions in device bitmaps (colour moves by
// screen-to-screen copies), and regions in host memory, read back through
// the output FIFO and sent back as host data. A region is known to the
// client by a handle, a serial number the driver hands out; it is found by
// comparing with the records of the escape's window, never dereferenced.
// A region is freed once: at its delete, or with its window.
#include <algorithm>

#include "trovad.h"
#include "drawables.h"
#include "gldraw.h"
#include "glstate.h"
#include "glsubmit.h"
#include "readpixels.h"

namespace {

// Region kinds.
constexpr ULONG kKindDepth = 1, kKindStencil = 2, kKindFront = 3, kKindBack = 4;
constexpr ULONG kSavedWords = 12;
// Largest region side: the chip's 16-bit coordinates.
constexpr LONG kMaxSide = 0x8000;
// Render words: a trapezoid, fed by host data.
// Frame-buffer line length without buffer regions.
constexpr LONG kNoRegionsLineLength = 800;

ULONG gulRegionSerial;  // the last handle handed out

ULONG ulNextHandle() {
  if (++gulRegionSerial == 0) ++gulRegionSerial;
  return gulRegionSerial;
}

LONG lKindOfType(ULONG ulType, bool bStencil) {
  switch (ulType) {
    case GL_REGION_FRONT: return kKindFront;
    case GL_REGION_BACK: return kKindBack;
    case GL_REGION_DEPTH: return kKindDepth;
    case GL_REGION_STENCIL: return bStencil ? kKindStencil : -1;
    default: return -1;
  }
}

// ---- Device-bitmap regions ----

typedef struct _DEVREGION {
  ULONG ulHandle;
  ULONG ulKind;
  ULONG ulFormat;
  LONG cx, cy;
  SURFOBJ* pso;
  HSURF hsurf;
  struct _DEVREGION* pNext;
} DEVREGION;

// ---- Host-memory regions ----

typedef struct _HOSTREGION {
  ULONG ulHandle;
  ULONG ulKind;
  ULONG ulFormat;
  LONG cx, cy;
  ULONG cPixels;
  ULONG cjCapacity;
  PULONG pulBuffer;
  ULONG ulLock;
  ULONG aulSaved[kSavedWords];
  struct _HOSTREGION* pNext;
} HOSTREGION;

const SWBCREPLAY* pReplay(PDEV* ppdev) { return ppdev->pServices ? ppdev->pServices->pReplay : nullptr; }

// The window of a New or Delete request (a live window record of the PDEV
// that the calling process owns).
OglWindow* pwndOfRequest(PDEV* ppdev, PVOID pvIn) {
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  return pwo ? pwndOwnFromWndObj(ppdev, pwo) : nullptr;
}

template <class R>
R* pFind(R* pHead, ULONG ulHandle) {
  for (R* p = pHead; p; p = p->pNext)
    if (p->ulHandle == ulHandle) return p;
  return nullptr;
}

template <class R>
bool bUnlink(PVOID* ppHead, R* pr) {
  for (R** pp = reinterpret_cast<R**>(ppHead); *pp; pp = &(*pp)->pNext)
    if (*pp == pr) {
      *pp = pr->pNext;
      return true;
    }
  return false;
}

// Takes the region of a handle out of a window's list and frees it with
// pfnFree; false when the list has no such region.
template <class R>
bool bDeleteRegion(PVOID* ppHead, ULONG ulHandle, VOID (*pfnFree)(R*)) {
  R* pr = pFind(static_cast<R*>(*ppHead), ulHandle);
  if (!pr) return false;
  bUnlink(ppHead, pr);
  pfnFree(pr);
  return true;
}

// Empties a window's list of regions, each record freed by pfnFree.
template <class R>
VOID vFreeRegionList(PVOID* ppHead, VOID (*pfnFree)(R*)) {
  auto* pr = static_cast<R*>(*ppHead);
  *ppHead = nullptr;
  while (pr) {
    R* next = pr->pNext;
    pfnFree(pr);
    pr = next;
  }
}

// Window-relative coordinates of a request, checked: not negative, and
// their sums inside 32 bits.
bool bRectOk(LONG x, LONG y, LONG w, LONG h) {
  return x >= 0 && y >= 0 && w >= 0 && h >= 0 && w <= kMaxSide && h <= kMaxSide && x <= kMaxSide && y <= kMaxSide;
}

LONG lReq(PVOID pvIn, ULONG off) { return static_cast<LONG>(ulRequestWord(pvIn, off)); }
// The rectangle of a region request, x, y, width and height as sent.
struct REGIONRECT {
  LONG x, y, w, h;
};
REGIONRECT RegionRect(PVOID pvIn) {
  return {lReq(pvIn, GLREQ_REGION_X), lReq(pvIn, GLREQ_REGION_Y), lReq(pvIn, GLREQ_REGION_W),
          lReq(pvIn, GLREQ_REGION_H)};
}

// The region bitmap of a kind and size: colour in the window surface's
// format (device bitmap, else a DIB), depth as 16-bit pixels on the
// PERMEDIA 2 and 32-bit words elsewhere.
bool bMakeRegionSurface(PDEV* ppdev, OglWindow* pwnd, ULONG ulKind, LONG cx, LONG cy, SURFOBJ** ppso, HSURF* phsurf) {
  if (cx <= 0 || cy <= 0) return false;
  const SIZEL size{cx, cy};
  const bool p2 = bOption(ppdev, GFX_OPT_PERMEDIA2);
  ULONG iFormat = ppdev->iBitmapFormat;
  if (ulKind == kKindDepth) iFormat = p2 ? BMF_16BPP : BMF_32BPP;
  HSURF h = nullptr;
  if (ulKind != kKindDepth || p2) h = reinterpret_cast<HSURF>(DrvCreateDeviceBitmap(ppdev, size, iFormat));
  if (!h) h = reinterpret_cast<HSURF>(EngCreateBitmap(size, 0, iFormat, BMF_TOPDOWN, nullptr));
  if (!h) return false;
  SURFOBJ* pso = EngLockSurface(h);
  if (!pso) {
    EngDeleteSurface(h);
    return false;
  }
  (void)pwnd;
  *ppso = pso;
  *phsurf = h;
  return true;
}

// The screen's size: what the frame-buffer surfaces (and the local buffer
// behind them) hold.
RECTL rclScreen(PDEV* ppdev) {
  const SURFOBJ* pso = ppdev->sbFront.pso;
  return pso ? RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy} : RECTL{0, 0, 0, 0};
}

VOID vFreeRegionSurface(DEVREGION* pr) {
  if (pr->pso) {
    DHSURF dhsurf = pr->pso->dhsurf;
    const bool device = pr->pso->iType != STYPE_BITMAP;
    EngUnlockSurface(pr->pso);
    pr->pso = nullptr;
    // The engine's surface goes; a device bitmap's own record and video
    // memory are the driver's to give back, whatever the engine answered.
    EngDeleteSurface(pr->hsurf);
    if (device && dhsurf) DrvDeleteDeviceBitmap(dhsurf);
  }
  pr->hsurf = nullptr;
}

// A device region gone: its bitmap, then the record.
VOID vFreeDevRegion(DEVREGION* pr) {
  vFreeRegionSurface(pr);
  EngFreeMem(pr);
}

// The frame-buffer surface a colour kind lives in; the depth surface on
// the PERMEDIA 2.
SURFOBJ* psoOfKind(PDEV* ppdev, ULONG ulKind) {
  switch (ulKind) {
    case kKindFront: return ppdev->sbFront.pso;
    case kKindBack: return ppdev->hb.sbBack.pso;
    case kKindDepth: return bOption(ppdev, GFX_OPT_PERMEDIA2) ? ppdev->hb.sbDepth.pso : nullptr;
    default: return nullptr;
  }
}

// Waits until the output FIFO holds a word and reads it; FALSE when none
// came.
bool bOutFifoWord(PDEV* ppdev, ULONG* pul) {
  if (!bGlintWaitUntil(ppdev, [&] { return T_GLintCtrlRegRead(ppdev, GLINT_OUT_FIFO_WORDS) != 0; })) return false;
  *pul = T_GLintCtrlRegRead(ppdev, GLINT_FIFO_WINDOW);
  return true;
}

bool bBoardHasGamma(PDEV* ppdev) { return ppdev->pulBoardStatus && (*ppdev->pulBoardStatus & GBS_GAMMA); }

// The driver's DMA line buffer, when the miniport gave one.
const LINE_BUFFER_INFO* pLineBuffer(PDEV* ppdev) {
  const GlintInfo* gli = ppdev ? ppdev->pGLInfo : nullptr;
  return gli && gli->LineBuffer.pvKernelAddress && gli->LineBuffer.ulSize >= 8 ? &gli->LineBuffer : nullptr;
}

VOID vRenderRect(PDEV* ppdev, LONG x, LONG y, LONG w, LONG h, ULONG ulRender) {
  T_GLintIFifoWait(ppdev, 8);
  vGlintRegWriteWaited(ppdev, GLTAG_START_X_DOM, static_cast<ULONG>(x) << 16);
  vGlintRegWriteWaited(ppdev, GLTAG_DX_DOM, 0);
  vGlintRegWriteWaited(ppdev, GLTAG_START_X_SUB, static_cast<ULONG>(x + w) << 16);
  vGlintRegWriteWaited(ppdev, GLTAG_DX_SUB, 0);
  vGlintRegWriteWaited(ppdev, GLTAG_START_Y, static_cast<ULONG>(y) << 16);
  vGlintRegWriteWaited(ppdev, GLTAG_DY, 0x10000u);
  vGlintRegWriteWaited(ppdev, GLTAG_COUNT, static_cast<ULONG>(h));
  vGlintRegWriteWaited(ppdev, GLTAG_RENDER, ulRender);
}

// Reads w x h words of the read units into rows of pul (pitch in words).
bool bUploadWords(PDEV* ppdev, LONG x, LONG y, LONG w, LONG h, PULONG pul, LONG lPitch) {
  vRenderRect(ppdev, x, y, w, h, GLRENDER_TRAPEZOID);
  for (LONG r = 0; r < h; ++r)
    for (LONG col = 0; col < w; ++col)
      if (!bOutFifoWord(ppdev, &pul[static_cast<ptrdiff_t>(r) * lPitch + col])) return false;
  return true;
}

// The read-back state of the depth unit's host copies: synchronized, the
// local buffer read in the region's format and written from host data.
BOOL bBlitMxZxSetup_GL(PDEV* ppdev, RenderContext* prc, ULONG ulFormat) {
  bGLintDmaWaitComplete(ppdev);
  const GlintExtInfo* ext = ppdev->pGlintExt;
  const ULONG lbRead = ((ext ? ext->ulLBReadMode : 0) & ~0x40200u) | 0x20400u;
  vGlintRegWriteWaited(ppdev, GLTAG_LB_READ_MODE, lbRead);
  vGlintRegWriteWaited(ppdev, GLTAG_LB_READ_FORMAT, ulFormat);
  vGlintRegWriteWaited(ppdev, GLTAG_LB_WRITE_MODE, 1);
  vGlintRegWriteWaited(ppdev, GLTAG_LB_WRITE_FORMAT, ulFormat);
  vGlintRegWriteWaited(ppdev, GLTAG_LB_WINDOW_BASE, 0);
  vGlintRegWriteWaited(ppdev, GLTAG_FB_WRITE_MODE, 0);
  vGlintRegWriteWaited(ppdev, GLTAG_FB_READ_MODE, 0);
  vGlintRegWriteWaited(ppdev, GLTAG_FB_WINDOW_BASE, 0);
  vGlintRegWriteWaited(ppdev, GLTAG_SCISSOR_MODE, 0);
  vGlintRegWriteWaited(ppdev, GLTAG_DEPTH_MODE, 0x7B);
  const ULONG chip = ulGlintChipCode(ppdev);
  if (chip == GLCHIP_500TX || chip == GLCHIP_MX) {
    const ULONG w = QueryContextTagValue(ppdev, GLTAG_WINDOW, lRcContextId(prc, ppdev));
    if (w & 0x40000u) vGlintRegWriteWaited(ppdev, GLTAG_WINDOW, (w & 0x1FE00u) | 0x40000u);
  }
  return TRUE;
}

// The checked parts of a Read or Draw request.
struct Req {
  RenderContext* prc;
  OglWindow* pwnd;
  WNDOBJ* pwo;
  ULONG ulHandle;
};

LONG lTakeRequest(PVOID pvIn, PDEV* ppdev, Req* pr) {
  const LONG st = lRequestContextAndWindow(ppdev, pvIn, &pr->prc, &pr->pwnd);
  if (st == GLS_BAD_CONTEXT || st == GLS_BAD_WINDOW) return st;
  if (st != GLS_SUCCESS) return GLS_NOT_HANDLED;
  pr->pwo = pwoFromRequest(pvIn);
  pr->ulHandle = ulRequestWord(pvIn, GLREQ_REGION_HANDLE);
  return GLS_SUCCESS;
}

// The window's client rectangle height, and whether lines count upwards.
LONG lClientHeight(const WNDOBJ* pwo) { return pwo->rclClient.bottom - pwo->rclClient.top; }

// ---- Device-bitmap variant ----

LONG lNewBufferRegion(PVOID pvIn, PVOID pvOut, PDEV* ppdev) {
  OglWindow* pwnd = pwndOfRequest(ppdev, pvIn);
  if (!ppdev->pGlintExt || !pwnd || !pvOut) return FALSE;
  const LONG kind = lKindOfType(ulRequestWord(pvIn, GLREQ_REGION_TYPE), false);
  if (kind < 0) return FALSE;
  const LONG cx = pwnd->rclClient.right - pwnd->rclClient.left, cy = pwnd->rclClient.bottom - pwnd->rclClient.top;
  auto* pr = static_cast<DEVREGION*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(DEVREGION), ulAllocTag));
  if (!pr) return FALSE;
  if (!bMakeRegionSurface(ppdev, pwnd, static_cast<ULONG>(kind), cx, cy, &pr->pso, &pr->hsurf)) {
    EngFreeMem(pr);
    return FALSE;
  }
  pr->ulHandle = ulNextHandle();
  pr->ulKind = static_cast<ULONG>(kind);
  pr->ulFormat = ulRequestWord(pvIn, GLREQ_REGION_FORMAT);
  pr->cx = cx;
  pr->cy = cy;
  pr->pNext = static_cast<DEVREGION*>(pwnd->pBufRegionsDev);
  pwnd->pBufRegionsDev = pr;
  *static_cast<PULONG>(pvOut) = pr->ulHandle;
  return TRUE;
}

LONG lDeleteBufferRegion(PVOID pvIn, PDEV* ppdev) {
  OglWindow* pwnd = pwndOfRequest(ppdev, pvIn);
  if (!pwnd || !ppdev->pGlintExt) return 0;
  bDeleteRegion(&pwnd->pBufRegionsDev, ulRequestWord(pvIn, GLREQ_REGION_HANDLE), vFreeDevRegion);
  return 1;
}

VOID vFreeAllBufferRegions(OglWindow* pwnd) {
  if (pwnd) vFreeRegionList(&pwnd->pBufRegionsDev, vFreeDevRegion);
}

// The request and the device region it names: GLS_SUCCESS with *ppr set;
// 0 when the window has no client area or no such region; else the
// request's status.
LONG lTakeDevRegion(PVOID pvIn, PDEV* ppdev, Req* pq, DEVREGION** ppr) {
  const LONG st = lTakeRequest(pvIn, ppdev, pq);
  if (st != GLS_SUCCESS) return st;
  if (lClientHeight(pq->pwo) <= 0) return 0;
  *ppr = pFind(static_cast<DEVREGION*>(pq->pwnd->pBufRegionsDev), pq->ulHandle);
  return *ppr ? GLS_SUCCESS : 0;
}

LONG lReadBufferRegion(PVOID pvIn, PDEV* ppdev) {
  Req q;
  DEVREGION* pr = nullptr;
  const LONG st = lTakeDevRegion(pvIn, ppdev, &q, &pr);
  if (st != GLS_SUCCESS) return st;
  const auto [x, y, w, h] = RegionRect(pvIn);
  if (!bRectOk(x, y, w, h) || !w || !h) return 0;
  if (w != pr->cx || h != pr->cy) {
    // A new size: the bitmap is made again, its old contents gone.
    SURFOBJ* pso;
    HSURF hsurf;
    if (!bMakeRegionSurface(ppdev, q.pwnd, pr->ulKind, w, h, &pso, &hsurf)) return 0;
    vFreeRegionSurface(pr);
    pr->pso = pso;
    pr->hsurf = hsurf;
    pr->cx = w;
    pr->cy = h;
  }
  const RECTL& cl = q.pwo->rclClient;
  const LONGLONG sx = LONGLONG{x} + cl.left;
  const LONGLONG sy = q.prc->bBottomUp ? LONGLONG{lClientHeight(q.pwo)} + cl.top - y - h : LONGLONG{y} + cl.top;
  // The source lies on the screen: nothing is read from beyond it.
  const RECTL screen = rclScreen(ppdev);
  if (sx < 0 || sy < 0 || sx + w > screen.right || sy + h > screen.bottom) return 0;
  if (pr->ulKind == kKindFront || pr->ulKind == kKindBack ||
      (pr->ulKind == kKindDepth && bOption(ppdev, GFX_OPT_PERMEDIA2))) {
    SURFOBJ* psoSrc = psoOfKind(ppdev, pr->ulKind);
    const SWBCREPLAY* t = pReplay(ppdev);
    if (!psoSrc || !t || !t->pfnCopyBits) return 0;
    RECTL dst{0, 0, w, h};
    POINTL src{static_cast<LONG>(sx), static_cast<LONG>(sy)};
    return t->pfnCopyBits(pr->pso, psoSrc, nullptr, nullptr, &dst, &src);
  }
  if (pr->ulKind != kKindDepth || bOption(ppdev, GFX_OPT_PERMEDIA) || !pr->pso->pvScan0) return 0;
  // Depth of a GLINT: the read units feed the output FIFO.
  vGlintSwitchContext(ppdev, ppdev->pGlintExt->l3DContext);
  if (ReadPixelsModeSetup(ppdev, q.prc, pr->ulFormat, 0, GL_READ_DEPTH, lRcContextId(q.prc, ppdev)) < 0) return 0;
  vGlintRegWriteWaited(ppdev, GLTAG_FB_WINDOW_BASE, 0);
  vGlintRegWriteWaited(ppdev, GLTAG_LB_WINDOW_BASE, 0);
  vGlintRegWriteWaited(ppdev, GLTAG_SCISSOR_MODE, 0);
  const POINTL at{static_cast<LONG>(sx), static_cast<LONG>(sy)};
  return bBlitZxMxSingle_GL(ppdev, pr->pso, nullptr, nullptr, &at, nullptr, w, h) ? 1 : 0;
}

LONG lDrawBufferRegion(PVOID pvIn, PDEV* ppdev) {
  Req q;
  DEVREGION* pr = nullptr;
  const LONG st = lTakeDevRegion(pvIn, ppdev, &q, &pr);
  if (st != GLS_SUCCESS) return st;
  const auto [x, y, w, h] = RegionRect(pvIn);
  const LONG sx = lReq(pvIn, GLREQ_REGION_SRC_X), sy = lReq(pvIn, GLREQ_REGION_SRC_Y);
  if (!bRectOk(x, y, w, h) || !bRectOk(sx, sy, 0, 0) || !w || !h) return 0;
  const RECTL& cl = q.pwo->rclClient;
  const LONGLONG ch = lClientHeight(q.pwo);
  const LONGLONG top = q.prc->bBottomUp ? ch - y - h + cl.top : LONGLONG{y} + cl.top;
  const LONGLONG left = LONGLONG{x} + cl.left;
  const LONGLONG py = q.prc->bBottomUp ? ch - sy - h : sy;
  // The source stays inside the region's bitmap.
  if (py < 0 || sx + w > pr->cx || py + h > pr->cy || left < 0 || top < 0) return 0;
  // The destination stays within the window's client rectangle and the
  // screen; the source point moves with what is cut off at the left and
  // top. Nothing of it left: nothing to draw.
  const RECTL screen = rclScreen(ppdev);
  const LONGLONG x0 = std::max<LONGLONG>({left, cl.left, screen.left}),
                 y0 = std::max<LONGLONG>({top, cl.top, screen.top}),
                 x1 = std::min<LONGLONG>({left + w, cl.right, screen.right}),
                 y1 = std::min<LONGLONG>({top + h, cl.bottom, screen.bottom});
  if (x0 >= x1 || y0 >= y1) return 1;
  RECTL dst{static_cast<LONG>(x0), static_cast<LONG>(y0), static_cast<LONG>(x1), static_cast<LONG>(y1)};
  POINTL src{static_cast<LONG>(sx + (x0 - left)), static_cast<LONG>(py + (y0 - top))};
  if (pr->ulKind == kKindFront || pr->ulKind == kKindBack ||
      (pr->ulKind == kKindDepth && bOption(ppdev, GFX_OPT_PERMEDIA2))) {
    SURFOBJ* psoTrg = psoOfKind(ppdev, pr->ulKind);
    const SWBCREPLAY* t = pReplay(ppdev);
    if (!psoTrg || !t || !t->pfnCopyBits) return 0;
    // Colour goes only where the window shows: a window that now covers
    // part of the region keeps its pixels.
    CLIPOBJ* pco = q.pwo->coClient.iDComplexity == DC_TRIVIAL ? nullptr : &q.pwo->coClient;
    return t->pfnCopyBits(psoTrg, pr->pso, pco, nullptr, &dst, &src);
  }
  if (pr->ulKind != kKindDepth || bOption(ppdev, GFX_OPT_PERMEDIA) || !pr->pso->pvScan0) return 0;
  vGlintSwitchContext(ppdev, ppdev->pGlintExt->l3DContext);
  bBlitMxZxSetup_GL(ppdev, q.prc, pr->ulFormat);
  const POINTL at{dst.left, dst.top};
  return bBlitMxZxSingle_GL(ppdev, pr->pso, &at, &src, dst.right - dst.left, dst.bottom - dst.top) ? 1 : 0;
}

// ---- Host-memory variant ----

VOID vFreeHostRegion(HOSTREGION* pr) {
  if (pr->pulBuffer) EngFreeMem(pr->pulBuffer);
  EngFreeMem(pr);
}

LONG GlintNewBufferRegion(PVOID pvIn, PVOID pvOut, PDEV* ppdev) {
  OglWindow* pwnd = pwndOfRequest(ppdev, pvIn);
  if (!pwnd || !pvOut) return FALSE;
  const LONG kind = lKindOfType(ulRequestWord(pvIn, GLREQ_REGION_TYPE), true);
  if (kind < 0) return FALSE;
  auto* pr = static_cast<HOSTREGION*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(HOSTREGION), ulAllocTag));
  if (!pr) return FALSE;
  pr->ulHandle = ulNextHandle();
  pr->ulKind = static_cast<ULONG>(kind);
  pr->ulFormat = ulRequestWord(pvIn, GLREQ_REGION_FORMAT);
  pr->pNext = static_cast<HOSTREGION*>(pwnd->pBufRegionsHost);
  pwnd->pBufRegionsHost = pr;
  *static_cast<PULONG>(pvOut) = pr->ulHandle;
  return TRUE;
}

LONG GlintDeleteBufferRegion(PVOID pvIn, PDEV* ppdev) {
  OglWindow* pwnd = pwndOfRequest(ppdev, pvIn);
  if (!pwnd) return 0;
  return bDeleteRegion(&pwnd->pBufRegionsHost, ulRequestWord(pvIn, GLREQ_REGION_HANDLE), vFreeHostRegion) ? 1 : 0;
}

VOID FreeAllBufferRegions(OglWindow* pwnd) {
  if (pwnd) vFreeRegionList(&pwnd->pBufRegionsHost, vFreeHostRegion);
}

// The window registers of the 3-D register context for the escape's
// window, reloaded when another window's (or another clip's) read-back
// set them last. The host copies are read and drawn with lines counted up
// from the window's bottom whatever the context counts, so the registers
// are those of a bottom-up context: a top-down one's would put the
// window's base on its top line and the lines above the window.
bool bLoadWindow(PDEV* ppdev, const Req& q) {
  const ULONG up = q.prc->bBottomUp;
  q.prc->bBottomUp = 1;
  const bool ok = bLoadReadWindowRegisters(ppdev, q.prc, q.pwo, nullptr) != FALSE;
  q.prc->bBottomUp = up;
  return ok;
}

LONG GlintReadBufferRegion(PVOID pvIn, PDEV* ppdev) {
  Req q;
  LONG st = lTakeRequest(pvIn, ppdev, &q);
  if (st != GLS_SUCCESS) return st;
  HOSTREGION* pr = pFind(static_cast<HOSTREGION*>(q.pwnd->pBufRegionsHost), q.ulHandle);
  if (!pr) return 0;
  for (ULONG i = 0; i < 10; ++i) pr->aulSaved[i] = ulRequestWord(pvIn, 4 * i);
  pr->aulSaved[10] = pr->aulSaved[11] = 0;
  const auto [x, y, w, h] = RegionRect(pvIn);
  if (pr->ulKind < kKindDepth || pr->ulKind > kKindBack || !bRectOk(x, y, w, h)) return GLS_BAD_RECTANGLE;
  const ULONGLONG cj = 4ull * static_cast<ULONGLONG>(w) * static_cast<ULONGLONG>(h);
  if (!cj) return 0;
  if (cj > 0x10000000ull) return GLS_BAD_RECTANGLE;
  if (pr->cjCapacity < cj) {
    auto* pul = static_cast<PULONG>(EngAllocMem(0, static_cast<ULONG>(cj), ulAllocTag));
    if (!pul) return 0;
    if (pr->pulBuffer) EngFreeMem(pr->pulBuffer);
    pr->pulBuffer = pul;
    pr->cjCapacity = static_cast<ULONG>(cj);
  }
  vGlintSwitchContext(ppdev, ppdev->pGlintExt->l3DContext);
  if (!bLoadWindow(ppdev, q)) return GLS_READ_WINDOW_REGS;
  if (ReadPixelsModeSetup(ppdev, q.prc, pr->ulFormat, 1, pr->ulKind, lRcContextId(q.prc, ppdev)) < 0)
    return GLS_READ_SETUP;
  const bool ok = bUploadWords(ppdev, x, y, w, h, pr->pulBuffer, w);
  vGlintRegWriteWaited(ppdev, GLTAG_FILTER_MODE, 0);
  if (!ok) return 0;
  pr->cx = w;
  pr->cy = h;
  pr->cPixels = static_cast<ULONG>(w) * static_cast<ULONG>(h);
  return 1;
}

LONG GlintDrawBufferRegion(PVOID pvIn, PDEV* ppdev) {
  Req q;
  LONG st = lTakeRequest(pvIn, ppdev, &q);
  if (st != GLS_SUCCESS) return st;
  HOSTREGION* pr = pFind(static_cast<HOSTREGION*>(q.pwnd->pBufRegionsHost), q.ulHandle);
  if (!pr) return 0;
  ULONG a[kSavedWords];
  for (ULONG i = 0; i < kSavedWords; ++i) a[i] = ulRequestWord(pvIn, 4 * i);
  if (q.pwnd->bRegionReset) {
    // The window's region changed: the whole region at the origin.
    q.pwnd->bRegionReset = 0;
    a[6] = a[7] = a[10] = a[11] = 0;
    a[8] = static_cast<ULONG>(pr->cx);
    a[9] = static_cast<ULONG>(pr->cy);
    pr->aulSaved[6] = pr->aulSaved[7] = pr->aulSaved[10] = pr->aulSaved[11] = 0;
    pr->aulSaved[8] = a[8];
    pr->aulSaved[9] = a[9];
  }
  if (q.pwnd->ulDBMode == OGLDB_PAGEFLIP) {
    // A flipping window restores the previous call's rectangle: the buffer
    // now shown was drawn then.
    for (ULONG i = 0; i < kSavedWords; ++i) std::swap(a[i], pr->aulSaved[i]);
  }
  const LONG x = static_cast<LONG>(a[6]), y = static_cast<LONG>(a[7]), w = static_cast<LONG>(a[8]),
             h = static_cast<LONG>(a[9]), sx = static_cast<LONG>(a[10]), sy = static_cast<LONG>(a[11]);
  if (!bRectOk(x, y, w, h) || !bRectOk(sx, sy, 0, 0) || LONGLONG{sx} + w > pr->cx || LONGLONG{sy} + h > pr->cy)
    return GLS_BAD_RECTANGLE;
  if (!pr->pulBuffer) return 0;
  // The pieces drawn are those of the window's present clip: a clip change
  // since the context's last send or clear is taken into its cache first.
  if (lContextClipCurrent(ppdev, q.prc, q.pwo, true) != GLS_SUCCESS) return GLS_READ_WINDOW_REGS;
  vGlintSwitchContext(ppdev, ppdev->pGlintExt->l3DContext);
  if (!bLoadWindow(ppdev, q)) return GLS_READ_WINDOW_REGS;
  const GlintExtInfo* ext = ppdev->pGlintExt;
  ULONG tag = GLTAG_COLOR;
  if (pr->ulKind == kKindDepth || pr->ulKind == kKindStencil) {
    tag = pr->ulKind == kKindDepth ? GLTAG_DEPTH : GLTAG_STENCIL;
    const ULONG lb = ext->ulLBReadMode | (pr->ulKind == kKindDepth ? 0x40400u : 0x40000u);
    vGlintRegWriteWaited(ppdev, GLTAG_LB_READ_MODE, lb);
    vGlintRegWriteWaited(ppdev, GLTAG_LB_WRITE_MODE, 1);
    vGlintRegWriteWaited(ppdev, GLTAG_LB_READ_FORMAT, pr->ulFormat);
    vGlintRegWriteWaited(ppdev, GLTAG_LB_WRITE_FORMAT, pr->ulFormat);
    vGlintRegWriteWaited(ppdev, GLTAG_FB_READ_MODE, 0);
    vGlintRegWriteWaited(ppdev, GLTAG_FB_WRITE_MODE, 0);
    if (pr->ulKind == kKindDepth) {
      vGlintRegWriteWaited(ppdev, GLTAG_DEPTH_MODE, 0x7B);
    } else {
      vGlintRegWriteWaited(ppdev, GLTAG_STENCIL_MODE, 0x3C01);
    }
  } else {
    vGlintRegWriteWaited(ppdev, GLTAG_FB_READ_MODE, ext->ulFBReadMode | 0x10000u);
    vGlintRegWriteWaited(ppdev, GLTAG_FB_WRITE_MODE, 1);
    vGlintRegWriteWaited(ppdev, GLTAG_LB_READ_MODE, 0);
    vGlintRegWriteWaited(ppdev, GLTAG_LB_WRITE_MODE, 0);
    vGlintRegWriteWaited(ppdev, GLTAG_LOGICAL_OP_MODE, 0);
    vGlintRegWriteWaited(ppdev, GLTAG_COLOR_DDA_MODE, 0);
    vGlintRegWriteWaited(ppdev, GLTAG_FB_PIXEL_OFFSET, q.pwnd->aulBufOffset[pr->ulKind == kKindBack ? 1 : 0]);
  }
  if (ppdev->pGLInfo) vGlintRegWriteWaited(ppdev, GLTAG_FB_HW_WRITE_MASK, ppdev->pGLInfo->ulCurrentWriteMask);
  // On a Gamma board the whole buffer is locked once for the rectangle
  // DMA; a lock that covers less is given back and not used. The bus
  // address used below is the one this lock returned, kept in the record.
  const ULONG cjUsed = 4u * static_cast<ULONG>(pr->cx) * static_cast<ULONG>(pr->cy);
  pr->ulLock = 0;
  if (bBoardHasGamma(ppdev) && cjUsed) {
    ULONG cjLocked = cjUsed;
    const ULONG logical =
        GammaLockMemory(ppdev, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(pr->pulBuffer)), &cjLocked, FALSE);
    if (logical != GL_GAMMA_LOCK_FAILED && logical) {
      if (cjLocked >= cjUsed)
        pr->ulLock = logical;
      else
        GammaUnlockMemory(ppdev, logical);
    }
  }
  const bool dma = bRegionLineBufferAvailable(ppdev) != FALSE;
  // Every clip rectangle of the context that meets the destination. The
  // pairs count y the way the context draws; the copy counts from the
  // window's bottom, so a top-down context's pairs are turned over.
  const ULONG n = q.prc->pClip ? std::min(q.prc->cClip, q.prc->cClipCapacity) : 0;
  const LONG cyClient = q.pwo->rclClient.bottom - q.pwo->rclClient.top;
  for (ULONG i = 0; i < n; ++i) {
    const CLIPPAIR& c = q.prc->pClip[i];
    LONG cy0 = static_cast<LONG>(c.ulMin >> 16), cy1 = static_cast<LONG>(c.ulMax >> 16);
    if (!q.prc->bBottomUp) {
      const LONG t = cy0;
      cy0 = cyClient - cy1;
      cy1 = cyClient - t;
    }
    const LONG x0 = std::max<LONG>(x, c.ulMin & 0xFFFF), y0 = std::max<LONG>(y, cy0);
    const LONG x1 = std::min<LONG>(x + w, c.ulMax & 0xFFFF), y1 = std::min<LONG>(y + h, cy1);
    if (x1 <= x0 || y1 <= y0) continue;
    const ULONG first = static_cast<ULONG>(y0 - y + sy) * static_cast<ULONG>(pr->cx) + static_cast<ULONG>(x0 - x + sx);
    const ULONG* src = pr->pulBuffer + first;
    if (pr->ulLock)
      GlintLockedDMABufferDownload(ppdev, x0, y0, x1 - x0, y1 - y0, pr->ulLock + 4 * first, pr->cx, tag);
    else if (dma)
      GlintDMABufferDownload(ppdev, x0, y0, x1 - x0, y1 - y0, src, pr->cx, tag);
    else
      GlintFifoBufferDownload(ppdev, x0, y0, x1 - x0, y1 - y0, src, pr->cx, tag);
  }
  if (pr->ulLock) {
    GammaUnlockMemory(ppdev, pr->ulLock);
    pr->ulLock = 0;
  }
  vGlintRegWriteWaited(ppdev, GLTAG_STENCIL_MODE, 0);
  vGlintRegWriteWaited(ppdev, GLTAG_DEPTH_MODE, 0);
  const ULONG chip = ulGlintChipCode(ppdev);
  if (chip == GLCHIP_500TX || chip == GLCHIP_MX) vGlintRegWriteWaited(ppdev, GLTAG_WINDOW, 0);
  return 1;
}

}  // namespace

// ---- Download engines ----

// Longest run one hold header announces.
constexpr ULONG kDmaChunkWords = 4095;
// The rectangle DMA's width and height fields (12 bits each) and its
// 32-bit-word mode.
constexpr LONG kRectDmaMaxSide = 0xFFF;
constexpr ULONG kRectDmaWords = 0x3000000u;
// Host data into 32-bit colour: the render word the rectangle DMA takes.
constexpr ULONG kRenderHostData32 = 0x41048u;

BOOL bRegionLineBufferAvailable(PDEV* ppdev) { return pLineBuffer(ppdev) ? TRUE : FALSE; }

BOOL GlintFifoBufferDownload(PDEV* ppdev, LONG x, LONG y, LONG w, LONG h, const ULONG* pul, LONG lPitch, ULONG ulTag) {
  if (!ppdev || !pul || w <= 0 || h <= 0 || lPitch < w) return FALSE;
  vRenderRect(ppdev, x, y, w, h, GLRENDER_HOST_COLOR);
  for (LONG r = 0; r < h; ++r) {
    const ULONG* row = pul + static_cast<ptrdiff_t>(r) * lPitch;
    for (LONG col = 0; col < w; ++col) vGlintRegWriteWaited(ppdev, ulTag, row[col]);
  }
  return TRUE;
}

// The rows go into the line buffer in runs of at most 4095 words, each
// behind its hold header (data tag | (count - 1) << 16); each run is one
// DMA of count + 1 words from the line buffer's bus address, waited for
// before the buffer is filled again.
BOOL GlintDMABufferDownload(PDEV* ppdev, LONG x, LONG y, LONG w, LONG h, const ULONG* pul, LONG lPitch, ULONG ulTag) {
  const LINE_BUFFER_INFO* lb = pLineBuffer(ppdev);
  if (!lb || !ppdev->pulBoardStatus || !pul || w <= 0 || h <= 0 || lPitch < w) return FALSE;
  const ULONG room = std::min<ULONG>(kDmaChunkWords, lb->ulSize / 4 - 1);
  auto* pulLine = static_cast<PULONG>(lb->pvKernelAddress);
  vRenderRect(ppdev, x, y, w, h, GLRENDER_HOST_COLOR);
  BOOL ok = TRUE;
  ULONG count = 0;
  auto send = [&]() {
    pulLine[0] = ulTag | ((count - 1) << 16);
    T_GLintDmaAddressSet(ppdev, lb->ulBusAddressLow);
    T_GLintDmaCountSet(ppdev, count + 1);
    bGLintDmaWaitComplete(ppdev);
    if (!(*ppdev->pulBoardStatus & GBS_IDLE)) ok = FALSE;
    count = 0;
  };
  for (LONG r = 0; r < h && ok; ++r) {
    const ULONG* row = pul + static_cast<ptrdiff_t>(r) * lPitch;
    for (LONG col = 0; col < w && ok; ++col) {
      pulLine[1 + count++] = row[col];
      if (count == room) send();
    }
  }
  if (ok && count) send();
  return ok;
}

// The Gamma reads the rectangle itself from the locked buffer: source
// address, row stride in bytes and the data tag, then the control word
// (width | height << 12 | 32-bit words), which starts it.
BOOL GlintLockedDMABufferDownload(PDEV* ppdev, LONG x, LONG y, LONG w, LONG h, ULONG ulBusSource, LONG lPitch,
                                  ULONG ulTag) {
  if (!ppdev || !ppdev->pulBoardStatus || !ulBusSource || w <= 0 || h <= 0 || w > kRectDmaMaxSide ||
      h > kRectDmaMaxSide || lPitch < w || lPitch > kMaxSide)
    return FALSE;
  const bool colour32 = ulTag == GLTAG_COLOR && ppdev->ulBitsPerPixel == 32;
  vRenderRect(ppdev, x, y, w, h, colour32 ? kRenderHostData32 : GLRENDER_HOST_COLOR);
  T_GLintIFifoWait(ppdev, 4);
  vIFifoRegWrite_GL(ppdev, GLTAG_GAMMA_RECT_DMA_ADDRESS, ulBusSource);
  vIFifoRegWrite_GL(ppdev, GLTAG_GAMMA_RECT_DMA_STRIDE, 4u * static_cast<ULONG>(lPitch));
  vIFifoRegWrite_GL(ppdev, GLTAG_GAMMA_RECT_DMA_TARGET, ulTag);
  vIFifoRegWrite_GL(ppdev, GLTAG_GAMMA_RECT_DMA_CONTROL,
                    static_cast<ULONG>(w) | (static_cast<ULONG>(h) << 12) | kRectDmaWords);
  *ppdev->pulBoardStatus &= ~GBS_IDLE;
  bGLintDmaWaitComplete(ppdev);
  return (*ppdev->pulBoardStatus & GBS_IDLE) ? TRUE : FALSE;
}

// ---- Single-rectangle depth copies between a region bitmap and the chip ----

// Reads the w x h depth words at the destination point (chip coordinates)
// through the output FIFO into the region bitmap from its top-left corner.
BOOL bBlitZxMxSingle_GL(PDEV* ppdev, SURFOBJ* psoRegion, SURFOBJ* /*psoUnused*/, CLIPOBJ* /*pcoUnused*/,
                        const POINTL* pptlDst, const POINTL* pptlSrc, LONG w, LONG h) {
  if (!ppdev || !psoRegion || !psoRegion->pvScan0 || !pptlDst || w <= 0 || h <= 0) return FALSE;
  const LONG x0 = pptlSrc ? pptlSrc->x : 0, y0 = pptlSrc ? pptlSrc->y : 0;
  const LONG pitch = psoRegion->lDelta / 4;
  PULONG pul = static_cast<PULONG>(psoRegion->pvScan0) + static_cast<ptrdiff_t>(y0) * pitch + x0;
  return bUploadWords(ppdev, pptlDst->x, pptlDst->y, w, h, pul, pitch) ? TRUE : FALSE;
}

// Sends the w x h words of the region bitmap at the source point to the
// depth unit at the destination point, then switches the depth test off.
BOOL bBlitMxZxSingle_GL(PDEV* ppdev, SURFOBJ* psoRegion, const POINTL* pptlDst, const POINTL* pptlSrc, LONG w,
                        LONG h) {
  if (!ppdev || !psoRegion || !psoRegion->pvScan0 || !pptlDst || w <= 0 || h <= 0) return FALSE;
  const LONG x0 = pptlSrc ? pptlSrc->x : 0, y0 = pptlSrc ? pptlSrc->y : 0;
  const LONG pitch = psoRegion->lDelta / 4;
  const ULONG* pul = static_cast<const ULONG*>(psoRegion->pvScan0) + static_cast<ptrdiff_t>(y0) * pitch + x0;
  GlintFifoBufferDownload(ppdev, pptlDst->x, pptlDst->y, w, h, pul, pitch, GLTAG_DEPTH);
  vGlintRegWriteWaited(ppdev, GLTAG_DEPTH_MODE, 0);
  return TRUE;
}

BOOL bInitKTXExtension_ICD(PDEV* ppdev) {
  if (!ppdev) return TRUE;
  PFN* slots = ppdev->fn.apfnBufferRegion;
  for (ULONG i = 0; i < 5; ++i) slots[i] = nullptr;
  if (ppdev->rclMemory.right - ppdev->rclMemory.left == kNoRegionsLineLength ||
      !(ppdev->ul3DCaps & CAPS3D_KTX_BUFFER_REGIONS))
    return TRUE;
  if (ppdev->ul3DCaps & CAPS3D_KTX_TAVO_REGIONS) {
    slots[BUFREGION_NEW] = reinterpret_cast<PFN>(static_cast<PFN_BUFREGION_NEW>(lNewBufferRegion));
    slots[BUFREGION_READ] = reinterpret_cast<PFN>(static_cast<PFN_BUFREGION>(lReadBufferRegion));
    slots[BUFREGION_DRAW] = reinterpret_cast<PFN>(static_cast<PFN_BUFREGION>(lDrawBufferRegion));
    slots[BUFREGION_DELETE] = reinterpret_cast<PFN>(static_cast<PFN_BUFREGION>(lDeleteBufferRegion));
    slots[BUFREGION_FREE_ALL] = reinterpret_cast<PFN>(static_cast<PFN_BUFREGION_FREE_ALL>(vFreeAllBufferRegions));
  } else {
    slots[BUFREGION_NEW] = reinterpret_cast<PFN>(static_cast<PFN_BUFREGION_NEW>(GlintNewBufferRegion));
    slots[BUFREGION_READ] = reinterpret_cast<PFN>(static_cast<PFN_BUFREGION>(GlintReadBufferRegion));
    slots[BUFREGION_DRAW] = reinterpret_cast<PFN>(static_cast<PFN_BUFREGION>(GlintDrawBufferRegion));
    slots[BUFREGION_DELETE] = reinterpret_cast<PFN>(static_cast<PFN_BUFREGION>(GlintDeleteBufferRegion));
    slots[BUFREGION_FREE_ALL] = reinterpret_cast<PFN>(static_cast<PFN_BUFREGION_FREE_ALL>(FreeAllBufferRegions));
  }
  return TRUE;
}

VOID vFreeWindowBufferRegions(OglWindow* pwnd) {
  if (!pwnd) return;
  vFreeAllBufferRegions(pwnd);
  FreeAllBufferRegions(pwnd);
}

// ---- Region look-ups and helpers nothing in the driver calls ----

// The device-bitmap region of a window with the handle, or NULL.
PVOID pFindBufferRegion_GL(OglWindow* pwnd, ULONG ulHandle) {
  return pwnd ? pFind(static_cast<DEVREGION*>(pwnd->pBufRegionsDev), ulHandle) : nullptr;
}

// The host-memory region of a window with the handle, or NULL.
PVOID FindBufferRegion(OglWindow* pwnd, ULONG ulHandle) {
  return pwnd ? pFind(static_cast<HOSTREGION*>(pwnd->pBufRegionsHost), ulHandle) : nullptr;
}

// Walks a window's device-bitmap regions; it keeps nothing of them.
VOID vListBufferRegion(OglWindow* pwnd) {
  if (!pwnd) return;
  for (const DEVREGION* pr = static_cast<const DEVREGION*>(pwnd->pBufRegionsDev); pr; pr = pr->pNext) {
  }
}

// Frame-buffer and local-buffer window bases back to 0.
VOID vSetWindowRegisters_GL(PDEV* ppdev) {
  if (!ppdev) return;
  T_GLintIFifoWait(ppdev, 2);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_WINDOW_BASE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_LB_WINDOW_BASE, 0);
}
