// Device surfaces over heap nodes: the engine's device bitmaps, the front,
// back and depth screen buffers, and the shadow surfaces through which the
// engine carries out a punted drawing call.
#include <cstring>

#include "trovad.h"
#include "rectl.h"

namespace {

// Builds engine surfaces whose pixels lie in board memory: a heap node gives the place, a DFBSURF
// ties surface, node and PDEV together, and the SURFOBJ's bits pointer is aimed straight at the
// frame buffer. Screen buffers go through bSurfaceCreate and bSurfaceDestroy and stay locked in
// between, while a device bitmap is unlocked once it is filled in. When a drawing call is punted,
// bShadowSurfaceCreate gives the engine something it can draw on, and bShadowSurfaceDestroy,
// called afterwards with the same arguments, copies the result back and restores the surface types
// that were changed.
constexpr LONG kSmallBitmap = 8;
constexpr ULONG kApertureReach = 0x800000;  // device bitmaps stay in the first 8 MB
constexpr ULONG kRopCopy = 0xCCCC;

// The memory comes back zeroed, so pointers in the record read as null until they are filled in.
DFBSURF* NewDfb(ULONG cb) { return static_cast<DFBSURF*>(EngAllocMem(FL_ZERO_MEMORY, cb, ulAllocTag)); }

bool IsDeviceSurface(const SURFOBJ* pso) { return pso && pso->dhpdev && pso->dhsurf && pso->iType != STYPE_BITMAP; }

bool IsDeepFormat(ULONG f) { return f == BMF_24BPP || f == BMF_32BPP; }

}  // namespace

// Returning null declines the request. The checks demand the screen's own pixel format, because
// the bitmap shares the frame buffer's stride and pixel size. A bitmap counts as small only when
// both sides are at most 8: 8x8 is declined, 9x1 goes on to the heap.
HBITMAP DrvCreateDeviceBitmap(DHPDEV dhpdev, SIZEL sizl, ULONG iFormat) {
  auto* ppdev = static_cast<PDEV*>(dhpdev);
  if (!ppdev || !ppdev->pbs || !ppdev->pbs->EnableDeviceBitmaps || ppdev->ulEnableState == PDEV_DISABLED ||
      iFormat != ppdev->iBitmapFormat || sizl.cx <= 0 || sizl.cy <= 0 ||
      (sizl.cx <= kSmallBitmap && sizl.cy <= kSmallBitmap) || !ppdev->hb.heap.ohFree.pohNext || ppdev->lDelta <= 0)
    return nullptr;
  OH* poh = pohAllocate(ppdev, nullptr, sizl.cx, sizl.cy, 0, 0);
  if (!poh) return nullptr;
  if (static_cast<ULONG>(poh->y + poh->cy) > kApertureReach / static_cast<ULONG>(ppdev->lDelta)) {
    pohFree(ppdev, poh);
    return nullptr;
  }
  auto* pdb = reinterpret_cast<DEVBITMAP*>(NewDfb(sizeof(DEVBITMAP)));
  if (!pdb) {
    pohFree(ppdev, poh);
    return nullptr;
  }
  // The engine gets the address of this embedded record as the dhsurf, and DrvDeleteDeviceBitmap
  // later frees that same address. So dsurf has to stay the first member of DEVBITMAP.
  DFBSURF* pdsurf = &pdb->dsurf;
  HBITMAP hbm = EngCreateDeviceBitmap(pdsurf, sizl, iFormat);
  // The bitmap takes the PDEV's hooks, but with HOOK_SYNCHRONIZE exchanged for
  // HOOK_SYNCHRONIZEACCESS.
  const FLONG hooks = (ppdev->flHooks & ~HOOK_SYNCHRONIZE) | HOOK_SYNCHRONIZEACCESS;
  SURFOBJ* pso = nullptr;
  if (!hbm || !EngAssociateSurface(hbm, ppdev->pbs->hdev, hooks) || !(pso = EngLockSurface(hbm))) {
    if (hbm) EngDeleteSurface(hbm);
    EngFreeMem(pdb);
    pohFree(ppdev, poh);
    return nullptr;
  }
  *pdsurf = DFBSURF{};
  pdsurf->ulLocation = DFB_IN_VIDEO_MEMORY;
  pdsurf->cx = sizl.cx;
  pdsurf->cy = sizl.cy;
  pdsurf->ppdev = ppdev;
  pdsurf->poh = poh;
  pdb->hsurf = hbm;
  // Node and surface point at each other, so that either can be reached from the other.
  poh->pdsurf = pdsurf;
  poh->pvAddress = static_cast<uint8_t*>(ppdev->pvFrameBuffer) + static_cast<ptrdiff_t>(poh->y) * ppdev->lDelta +
                   static_cast<ptrdiff_t>(poh->xBase) * lBytesPerPixel(ppdev);
  // Rows lie a full screen stride apart however narrow the bitmap is, so the byte count uses the
  // stride and not cx.
  pso->cjBits = static_cast<ULONG>(sizl.cy) * static_cast<ULONG>(ppdev->lDelta);
  pso->pvBits = pso->pvScan0 = poh->pvAddress;
  pso->lDelta = ppdev->lDelta;
  pso->fjBitmap = BMF_TOPDOWN;
  pso->dhpdev = ppdev;
  EngUnlockSurface(pso);
  return hbm;
}

// What is released depends on where the pixels live now: a bitmap in a DIB owns that locked
// surface, one in video memory owns its heap node.
VOID DrvDeleteDeviceBitmap(DHSURF dhsurf) {
  auto* pdsurf = static_cast<DFBSURF*>(dhsurf);
  if (!pdsurf) return;
  if (pdsurf->ulLocation == DFB_IN_DIB) {
    if (SURFOBJ* pso = pdsurf->psoDib) {
      // The handle is read before the unlock, since the SURFOBJ must not be used after it.
      HSURF h = pso->hsurf;
      EngUnlockSurface(pso);
      EngDeleteSurface(h);
    }
  } else {
    pohFree(pdsurf->ppdev, pdsurf->poh);
  }
  EngFreeMem(pdsurf);
}

// On success the surface is returned locked, and it stays so until bSurfaceDestroy. The three
// outputs are written only on success. The node is borrowed: no path here frees it, so a caller
// that allocated it must release it when this fails.
BOOL bSurfaceCreate(HDEV hdev, FLONG flHooks, LONG lDelta, ULONG iFormat, OH* poh, PVOID pvBase, PDEV* ppdev,
                    SURFOBJ** ppso, HSURF* phsurf, DFBSURF** ppdsurf) {
  if (!poh || !ppso || !phsurf || !ppdsurf) return FALSE;
  // The surface covers the node from its effective left edge: its size is
  // what lies of the node from there, so that the engine can never reach
  // beyond the node through it.
  const LONG cx = poh->xBase + poh->cx - poh->x, cy = poh->cy;
  if (cx <= 0 || cy <= 0) return FALSE;
  DFBSURF* pdsurf = NewDfb(sizeof(DFBSURF));
  if (!pdsurf) return FALSE;
  HSURF h = EngCreateDeviceSurface(pdsurf, SIZEL{cx, cy}, iFormat);
  SURFOBJ* pso = nullptr;
  if (!h || !EngAssociateSurface(h, hdev, flHooks) || !(pso = EngLockSurface(h))) {
    if (h) EngDeleteSurface(h);
    EngFreeMem(pdsurf);
    return FALSE;
  }
  const LONG bpp = lBytesPerPixel(ppdev);
  pso->cjBits = static_cast<ULONG>(lDelta) * static_cast<ULONG>(cy);
  pso->lDelta = lDelta;
  // Node positions count from the board's origin (the top-left pixel of
  // its memory).
  pso->pvBits = pso->pvScan0 = static_cast<uint8_t*>(pvBase) +
                               static_cast<ptrdiff_t>(poh->x - ppdev->xOrigin) * bpp +
                               static_cast<ptrdiff_t>(lDelta) * (poh->y - ppdev->yOrigin);
  pso->fjBitmap = BMF_TOPDOWN;
  pso->dhpdev = ppdev;
  *pdsurf = DFBSURF{DFB_IN_VIDEO_MEMORY, cx, cy, ppdev, {poh}, 0, 0};
  pso->dhsurf = pdsurf;
  *ppso = pso;
  *phsurf = h;
  *ppdsurf = pdsurf;
  return TRUE;
}

// Null entries are skipped and all three are cleared at the end, so a second call does nothing and
// returns FALSE. The heap node is left to the caller.
BOOL bSurfaceDestroy(HDEV hdev, SURFOBJ** ppso, HSURF* phsurf, DFBSURF** ppdsurf) {
  if (*ppdsurf) EngFreeMem(*ppdsurf);
  if (*ppso) EngUnlockSurface(*ppso);
  BOOL deleted = FALSE;
  if (*phsurf) {
    // The surface goes whether or not the engine lets go of its hooks:
    // a handle kept here would never be deleted.
    EngAssociateSurface(*phsurf, hdev, 0);
    deleted = EngDeleteSurface(*phsurf);
  }
  *ppso = nullptr;
  *phsurf = nullptr;
  *ppdsurf = nullptr;
  return deleted;
}

BOOL bSurfaceCreateFront(PDEV* ppdev) {
  ScreenBuffer& sb = ppdev->sbFront;
  if (!bSurfaceCreate(ppdev->pbs->hdev, ppdev->flHooks, ppdev->lDelta, ppdev->iBitmapFormat, sb.poh,
                      ppdev->pvFrameBuffer, ppdev, &sb.pso, &sb.hsurf, &sb.pdsurf))
    return FALSE;
#ifdef MULTI_BOARD
  // A board of the desktop is drawn in desktop coordinates, as the engine
  // gives them: its surface reaches the board's pixels through them, and
  // the calls that reach it are clipped to the board.
  {
    // The base is moved back by the board's desktop position. For a board whose work area starts
    // at (1024, 0), pvScan0 moves back 1024 pixels, so desktop pixel (1024, 0) lands on the
    // board's first pixel. The size becomes the right and bottom edges, because coordinates run up
    // to those and not to the board's own width and height.
    const LONG bpp = lBytesPerPixel(ppdev);
    auto* base = static_cast<uint8_t*>(sb.pso->pvScan0);
    sb.pso->pvBits = sb.pso->pvScan0 = base - static_cast<ptrdiff_t>(sb.rclWork.left) * bpp -
                                       static_cast<ptrdiff_t>(sb.pso->lDelta) * sb.rclWork.top;
    sb.pso->sizlBitmap = SIZEL{sb.rclWork.right, sb.rclWork.bottom};
  }
#endif
  ppdev->psbCurrent = &sb;
  return TRUE;
}

BOOL bSurfaceDestroyFront(PDEV* ppdev) {
  ScreenBuffer& sb = ppdev->sbFront;
  const BOOL r = bSurfaceDestroy(ppdev->pbs->hdev, &sb.pso, &sb.hsurf, &sb.pdsurf);
  // Cleared even when the deletion reports failure, since the buffer's surface pointers are gone
  // by then.
  ppdev->psbCurrent = nullptr;
  return r;
}

namespace {

// A buffer without a node is no error: it gets no surface and the call succeeds, so callers must
// test pso before using it.
BOOL CreateOver(PDEV* ppdev, ScreenBuffer& sb) {
  if (!sb.poh) {
    sb.pso = nullptr;
    sb.hsurf = nullptr;
    sb.pdsurf = nullptr;
    return TRUE;
  }
  return bSurfaceCreate(ppdev->pbs->hdev, ppdev->flHooks, ppdev->lDelta, ppdev->iBitmapFormat, sb.poh,
                        ppdev->pvFrameBuffer, ppdev, &sb.pso, &sb.hsurf, &sb.pdsurf);
}

}  // namespace

BOOL bSurfaceCreateBack(PDEV* ppdev) { return CreateOver(ppdev, ppdev->hb.sbBack); }
BOOL bSurfaceDestroyBack(PDEV* ppdev) {
  ScreenBuffer& sb = ppdev->hb.sbBack;
  return bSurfaceDestroy(ppdev->pbs->hdev, &sb.pso, &sb.hsurf, &sb.pdsurf);
}
BOOL bSurfaceCreateDepth(PDEV* ppdev) { return CreateOver(ppdev, ppdev->hb.sbDepth); }
BOOL bSurfaceDestroyDepth(PDEV* ppdev) {
  ScreenBuffer& sb = ppdev->hb.sbDepth;
  return bSurfaceDestroy(ppdev->pbs->hdev, &sb.pso, &sb.hsurf, &sb.pdsurf);
}

// ---- Screen buffers ----

RECTL* prclScreenBufferRcl2RclWork(PDEV* ppdev, ScreenBuffer* psb) {
  const RECTL& s = ppdev->sbFront.rcl;
  const LONG x = psb->rcl.left + psb->xOffset;
  psb->rclWork = RECTL{x, psb->rcl.top, x + (s.right - s.left), psb->rcl.top + (s.bottom - s.top)};
  return &psb->rclWork;
}

// Asks for the node at the exact place the buffer's rectangle names. The work rectangle is
// computed even when the allocation fails, so only the returned node tells success.
OH* pohScreenBufferAllocatePoh(PDEV* ppdev, ScreenBuffer* psb, ULONG fl) {
  const POINTL at{psb->rcl.left, psb->rcl.top};
  psb->poh = pohAllocate(ppdev, &at, psb->rcl.right - psb->rcl.left, psb->rcl.bottom - psb->rcl.top, fl, psb->xOffset);
  prclScreenBufferRcl2RclWork(ppdev, psb);
  return psb->poh;
}

BOOL bScreenBufferCreate(PDEV* ppdev, ScreenBuffer* psb) {
  if (!pohScreenBufferAllocatePoh(ppdev, psb, FLOH_PERMANENT)) return FALSE;
  if (!bSurfaceCreate(ppdev->pbs->hdev, ppdev->flHooks, ppdev->lDelta, ppdev->iBitmapFormat, psb->poh,
                      ppdev->pvFrameBuffer, ppdev, &psb->pso, &psb->hsurf, &psb->pdsurf)) {
    // Without its surface the node is given back and poh cleared, so a later destroy cannot free
    // it twice.
    pohFree(ppdev, psb->poh);
    psb->poh = nullptr;
    return FALSE;
  }
  return TRUE;
}

BOOL bScreenBufferCreateDepth(PDEV* ppdev, ScreenBuffer* psb) {
  // The depth buffer's place must lie inside the board's memory.
  const RECTL& r = psb->rcl;
  // Right and bottom edges are exclusive, so a buffer may end exactly on the edge of the memory.
  if (r.left < ppdev->rclMemory.left || r.top < ppdev->rclMemory.top || r.right > ppdev->rclMemory.right ||
      r.bottom > ppdev->rclMemory.bottom || bRclEmpty(r))
    return FALSE;
  return bScreenBufferCreate(ppdev, psb);
}

// The surface goes before the node, because its DFBSURF still points at the node. Either part may
// be absent; the result is TRUE only when both were there, and it does not tell whether the
// engine's deletion succeeded.
BOOL bScreenBufferDestroy(PDEV* ppdev, ScreenBuffer* psb) {
  const bool had_surface = psb->hsurf != nullptr, had_node = psb->poh != nullptr;
  if (had_surface) bSurfaceDestroy(ppdev->pbs->hdev, &psb->pso, &psb->hsurf, &psb->pdsurf);
  bScreenBufferFreePoh(ppdev, psb);
  return had_surface && had_node;
}

BOOL bScreenBufferFreePoh(PDEV* ppdev, ScreenBuffer* psb) {
  if (!psb->poh) return FALSE;
  pohFree(ppdev, psb->poh);
  psb->poh = nullptr;
  return TRUE;
}

// This only wipes the record and releases nothing. A buffer that still holds a node or a surface
// must be destroyed first, or its handles are lost.
VOID vScreenBufferClear(ScreenBuffer* psb) { std::memset(psb, 0, sizeof *psb); }

// ---- A fill of video memory through the rectangle slot ----

BOOL bRectDrawMemory_GL(PDEV* ppdev, RECTL* prcl, ULONG ulColor, ULONG ulRop4) {
  if (!ppdev || !prcl || !ppdev->fn.pfnRectDrawSingle) return FALSE;
  // A device-bitmap view whose node is the whole memory rectangle: pixel
  // offset 0, coordinates not moved.
  const LONG w = ppdev->rclMemory.right - ppdev->rclMemory.left, h = ppdev->rclMemory.bottom - ppdev->rclMemory.top;
  // Node, DFBSURF, SURFOBJ and brush all live on the stack and are valid only for the length of
  // this one call.
  OH oh{};
  oh.lState = OH_PERMANENT;
  oh.x = oh.xBase = ppdev->rclMemory.left;
  oh.y = ppdev->rclMemory.top;
  oh.cx = w;
  oh.cy = h;
  DFBSURF ds{DFB_IN_VIDEO_MEMORY, w, h, ppdev, {&oh}, 0, 0};
  SURFOBJ so{};
  so.dhsurf = &ds;
  so.dhpdev = ppdev;
  so.sizlBitmap = SIZEL{w, h};
  so.iBitmapFormat = ppdev->iBitmapFormat;
  so.iType = STYPE_DEVBITMAP;
  BRUSHOBJ bo{ulColor, nullptr};
  return ppdev->fn.pfnRectDrawSingle(&so, prcl, &bo, nullptr, ulRop4);
}

// ---- Shadow surfaces of a punted call ----

namespace {

// Compares the result bits for source 1 with those for source 0; if they agree, the source has no
// effect. For 0xCCCC the two sides are 0x3333 and 0, so the source counts. For 0xF0F0 both are
// 0x3030, so it does not.
bool UsesSource(ULONG rop4) { return ((rop4 >> 2) & 0x3333) != (rop4 & 0x3333); }

// The corners are put in order first, as a mirrored target may come reversed: (50, 10, 20, 40)
// becomes (20, 10, 50, 40). Copying out and copying back both use this rectangle. If they
// differed, pixels that were never fetched would be written over the screen.
RECTL TargetRect(SURFOBJ* pso, CLIPOBJ* pco, const RECTL& r) {
  RECTL n{r.left < r.right ? r.left : r.right, r.top < r.bottom ? r.top : r.bottom,
          r.left < r.right ? r.right : r.left, r.top < r.bottom ? r.bottom : r.top};
  bRclIntersect(n, RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy}, &n);
  if (pco && pco->iDComplexity != DC_TRIVIAL) bRclIntersect(n, pco->rclBounds, &n);
  return n;
}

// The clip is not applied here, as it is in target coordinates.
RECTL SourceRect(SURFOBJ* pso, const RECTL& r) {
  RECTL s;
  bRclIntersect(r, RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy}, &s);
  return s;
}

// What a surface is for the engine during the punt.
enum class Shadow { Itself, DeviceBitmapDib, Deep, NewDib };

// The answer depends on iType, which EnterDeep changes: a deep surface already entered reads as
// Itself. Ask before entering it or after its type has been restored.
Shadow KindOf(SURFOBJ* pso) {
  if (pso->iType == STYPE_BITMAP || !IsDeviceSurface(pso)) return Shadow::Itself;
  auto* pdsurf = static_cast<DFBSURF*>(pso->dhsurf);
  if (pdsurf->ulLocation == DFB_IN_DIB) return Shadow::DeviceBitmapDib;
  if (IsDeepFormat(pso->iBitmapFormat)) return Shadow::Deep;
  return Shadow::NewDib;
}

// A 24 or 32 bpp surface needs no copy: its bits pointer already addresses the frame buffer, so it
// is simply presented as a bitmap once direct access is switched on.
void EnterDeep(SURFOBJ* pso) {
  auto* ppdev = ppdevFromSurface(pso);
  pso->iType = STYPE_BITMAP;
  if (ppdev->ulEnableState == PDEV_ENABLED && ppdev->fn.pfnEnableDirectFrameBufferAccess)
    ppdev->fn.pfnEnableDirectFrameBufferAccess(ppdev);
}

// Ends the direct access only; the caller puts iType back.
void LeaveDeep(SURFOBJ* pso) {
  auto* ppdev = ppdevFromSurface(pso);
  if (ppdev->ulEnableState == PDEV_ENABLED && ppdev->fn.pfnReenableHwAccelAccess) ppdev->fn.pfnReenableHwAccelAccess(ppdev);
}

// The DIB has the full size of the device surface, so the punted call's coordinates hold
// unchanged. The engine allocates the bits because no address is passed.
bool NewShadowDib(SURFOBJ* pso, SURFOBJ** ppsoShadow, HSURF* phsurf) {
  HBITMAP h = EngCreateBitmap(pso->sizlBitmap, 0, pso->iBitmapFormat, BMF_TOPDOWN, nullptr);
  if (!h) return false;
  SURFOBJ* s = EngLockSurface(h);
  if (!s) {
    EngDeleteSurface(h);
    return false;
  }
  *ppsoShadow = s;
  *phsurf = h;
  return true;
}

void ReleaseDib(SURFOBJ** ppso, HSURF* phsurf) {
  if (*ppso) EngUnlockSurface(*ppso);
  if (*phsurf) EngDeleteSurface(*phsurf);
  *ppso = nullptr;
  *phsurf = nullptr;
}

// Source and target positions are the same in both surfaces. An empty rectangle counts as success,
// so a call clipped away entirely does not fail.
bool CopyOut(SURFOBJ* psoDib, SURFOBJ* psoDev, RECTL r) {
  if (bRclEmpty(r)) return true;
  POINTL p{r.left, r.top};
  return bBlitSxMxSingle_SW(psoDib, psoDev, nullptr, &r, &p, nullptr, nullptr, kRopCopy) != FALSE;
}

bool CopyBack(SURFOBJ* psoDev, SURFOBJ* psoDib, RECTL r) {
  if (bRclEmpty(r)) return true;
  POINTL p{r.left, r.top};
  return bBlitMxSxSingle_SW(psoDev, psoDib, nullptr, &r, &p, nullptr, nullptr, kRopCopy) != FALSE;
}

}  // namespace

// A handle output is set only when a DIB was made for the punt; in the other cases the shadow is a
// surface that existed before and must not be deleted. The saved types pack the target's iType in
// the low 16 bits and the source's in the high 16.
BOOL bShadowSurfaceCreate(SURFOBJ** ppsoTrgShadow, SURFOBJ** ppsoSrcShadow, HSURF* phsurfTrg, HSURF* phsurfSrc,
                          ULONG* pulSavedTypes, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclTrg,
                          RECTL* prclSrc, ULONG ulRop4) {
  *ppsoTrgShadow = *ppsoSrcShadow = nullptr;
  *phsurfTrg = *phsurfSrc = nullptr;
  const bool source = UsesSource(ulRop4) && psoSrc;
  *pulSavedTypes = psoTrg->iType | (source ? static_cast<ULONG>(psoSrc->iType) << 16 : 0);
  bool deep_trg = false, deep_src = false;
  // Undoes whatever was done so far. A handle shared by source and target is released once,
  // through the target, and direct access is ended only for surfaces that were entered here.
  auto fail = [&] {
    if (*phsurfSrc && *phsurfSrc != *phsurfTrg) ReleaseDib(ppsoSrcShadow, phsurfSrc);
    ReleaseDib(ppsoTrgShadow, phsurfTrg);
    if (deep_src) LeaveDeep(psoSrc);
    if (deep_trg) LeaveDeep(psoTrg);
    psoTrg->iType = static_cast<USHORT>(*pulSavedTypes & 0xFFFF);
    if (source) psoSrc->iType = static_cast<USHORT>(*pulSavedTypes >> 16);
    *ppsoTrgShadow = *ppsoSrcShadow = nullptr;
    *phsurfTrg = *phsurfSrc = nullptr;
    return FALSE;
  };
  switch (KindOf(psoTrg)) {
    case Shadow::Itself: *ppsoTrgShadow = psoTrg; break;
    case Shadow::DeviceBitmapDib: *ppsoTrgShadow = static_cast<DFBSURF*>(psoTrg->dhsurf)->psoDib; break;
    case Shadow::Deep:
      EnterDeep(psoTrg);
      deep_trg = true;
      *ppsoTrgShadow = psoTrg;
      break;
    case Shadow::NewDib:
      // The target's present pixels are fetched first, because the whole rectangle is copied back
      // later. Pixels the call leaves alone, and raster operations that read the target, need the
      // old contents.
      if (!NewShadowDib(psoTrg, ppsoTrgShadow, phsurfTrg) ||
          !CopyOut(*ppsoTrgShadow, psoTrg, TargetRect(psoTrg, pco, *prclTrg)))
        return fail();
      break;
  }
  if (!source) return TRUE;
  // Tested before KindOf is asked about the source: a shared deep surface is already entered and
  // would be misread. Sharing one shadow also lets an overlapping copy see its own pixels.
  if (psoSrc == psoTrg) {
    *ppsoSrcShadow = *ppsoTrgShadow;
    *phsurfSrc = *phsurfTrg;
    // The first copy fetched only the target rectangle, so the source rectangle is added to the
    // same DIB.
    if (*phsurfTrg && prclSrc && !CopyOut(*ppsoTrgShadow, psoTrg, SourceRect(psoTrg, *prclSrc))) return fail();
    return TRUE;
  }
  switch (KindOf(psoSrc)) {
    case Shadow::Itself: *ppsoSrcShadow = psoSrc; break;
    case Shadow::DeviceBitmapDib: *ppsoSrcShadow = static_cast<DFBSURF*>(psoSrc->dhsurf)->psoDib; break;
    case Shadow::Deep:
      EnterDeep(psoSrc);
      deep_src = true;
      *ppsoSrcShadow = psoSrc;
      break;
    case Shadow::NewDib:
      if (!prclSrc || !NewShadowDib(psoSrc, ppsoSrcShadow, phsurfSrc) ||
          !CopyOut(*ppsoSrcShadow, psoSrc, SourceRect(psoSrc, *prclSrc)))
        return fail();
      break;
  }
  return TRUE;
}

BOOL bShadowSurfaceDestroy(SURFOBJ** ppsoTrgShadow, SURFOBJ** ppsoSrcShadow, HSURF* phsurfTrg, HSURF* phsurfSrc,
                           ULONG* pulSavedTypes, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclTrg,
                           RECTL*, ULONG ulRop4) {
  // Worked out again from the raster operation, so it must be the same one the create call was
  // given.
  const bool source = UsesSource(ulRop4) && psoSrc;
  // The surfaces' own types come back first: they say which surfaces were
  // presented as bitmaps.
  psoTrg->iType = static_cast<USHORT>(*pulSavedTypes & 0xFFFF);
  if (source) psoSrc->iType = static_cast<USHORT>(*pulSavedTypes >> 16);
  // The source was only read, so its DIB is dropped without copying back. A source that is the
  // target itself is dealt with once, below.
  if (source && psoSrc != psoTrg) {
    if (KindOf(psoSrc) == Shadow::Deep)
      LeaveDeep(psoSrc);
    else if (*phsurfSrc && *phsurfSrc != *phsurfTrg)
      ReleaseDib(ppsoSrcShadow, phsurfSrc);
  }
  BOOL result = TRUE;
  switch (KindOf(psoTrg)) {
    case Shadow::Deep: LeaveDeep(psoTrg); break;
    case Shadow::NewDib:
      if (*phsurfTrg) {
        // The DIB is released even if the copy back fails; the failure is still reported in the
        // result.
        result = CopyBack(psoTrg, *ppsoTrgShadow, TargetRect(psoTrg, pco, *prclTrg));
        ReleaseDib(ppsoTrgShadow, phsurfTrg);
      }
      break;
    default: break;
  }
  *ppsoTrgShadow = *ppsoSrcShadow = nullptr;
  *phsurfTrg = *phsurfSrc = nullptr;
  return result;
}

// This also answers TRUE for a deep surface while it is presented as a bitmap during a punt.
BOOL bSurfaceIsDIB(SURFOBJ* pso) {
  if (!pso) return FALSE;
  if (pso->iType == STYPE_BITMAP) return TRUE;
  return IsDeviceSurface(pso) && static_cast<DFBSURF*>(pso->dhsurf)->ulLocation == DFB_IN_DIB;
}
