// Path fills. DrvFillPath takes what the driver can fill itself: a
// y-monotone polygon of one subpath under trivial clipping goes to the chip
// as trapezoids (pfnFillPathFast); any other path under trivial or
// single-rectangle clipping is scan converted here and its spans, merged
// into rectangles, go to the rectangle list fills. Everything else is
// handed back to the engine (FALSE).
#include "fillpath.h"

#include <algorithm>

#include "glint2d.h"
#include "rectfill.h"
#include "rectl.h"
// The GDI mirroring replays of the OpenGL drawables.
#include "drawables.h"

namespace {


constexpr ULONG kRopNop = 0xAAAA;
constexpr MIX kMixNop = 0x0B0B;
constexpr ULONG kMixLastCode = 16;
constexpr ULONG kNoBrushColor = 0xFFFFFFFF;
constexpr LONG kTrivialTop = static_cast<LONG>(0xF8000001), kTrivialBottom = 0x7FFFFFF;
constexpr ULONG kFastFillMaxCurves = 100;
constexpr LONG kFastFillMaxWidth = 1500;

// First scan line or column covered by an edge position (28.4).
inline LONGLONG Covered(LONGLONG c) { return ((c - 1) >> 4) + 1; }

bool IsDevice(const SURFOBJ* pso) { return pso && pso->dhpdev && pso->dhsurf; }

// The chip is handed over and taken for the fill.
void TakeChip(PDEV* ppdev, ULONG ulOwner) {
  if (ppdev->ulChipOwner & ~OWNER_GDI_SIDE) bSyncEscape_HW(ppdev);
  ppdev->ulChipOwner = ulOwner;
}

bool Mirroring(const PDEV* ppdev) {
  return ppdev->pbs && ppdev->pbs->ulGdiMirroring && !ppdev->pbs->ulMirroringGuard;
}

// Whether the pixels the path covers lie on the surface: the engine
// promises as much with trivial clipping, and a path that does not keep it
// is clipped to the surface instead.
bool PathOnSurface(PATHOBJ* ppo, const SURFOBJ* pso) {
  RECTFX b;
  PATHOBJ_vGetBounds(ppo, &b);
  return Covered(b.xLeft) >= 0 && Covered(b.yTop) >= 0 && Covered(b.xRight) <= pso->sizlBitmap.cx &&
         Covered(b.yBottom) <= pso->sizlBitmap.cy;
}

// ---- Gathering a subpath that comes in several batches ----

// Gathers the subpath whose first batch is *ppd into buf (cMax points):
// *ppd then describes the whole subpath (flags OR-combined) and *pbMore
// whether batches follow it. FALSE when it does not fit or, with
// bOnlySubpath, when batches follow the one that ends it.
bool Gather(PATHOBJ* ppo, PATHDATA* ppd, BOOL* pbMore, POINTFIX* buf, ULONG cMax, bool bOnlySubpath) {
  if (ppd->count > cMax) return false;
  ULONG n = 0;
  FLONG fl = 0;
  PATHDATA pd = *ppd;
  BOOL more = *pbMore;
  for (;;) {
    if (pd.count > cMax - n || (pd.count && !pd.pptfx)) return false;
    std::copy(pd.pptfx, pd.pptfx + pd.count, buf + n);
    n += pd.count;
    fl |= pd.flags;
    if ((pd.flags & PD_ENDSUBPATH) || !more) break;
    more = PATHOBJ_bEnum(ppo, &pd);
  }
  if (bOnlySubpath && more) return false;
  ppd->flags = fl;
  ppd->count = n;
  ppd->pptfx = buf;
  *pbMore = more;
  return true;
}

// ---- Batches of rectangles for the list fills ----

struct RectBatcher {
  SURFOBJ* pso;
  BRUSHOBJ* pbo;
  POINTL* pptlBrush;
  ULONG ulRop4;
  RectFillState* pst;
  PFN_RECTLISTDRAW pfnList;
  FILLBATCH batch;

  void Flush() {
    if (batch.c) pfnList(pso, pbo, pptlBrush, ulRop4, batch.c, batch.arcl, pst);
    batch.c = 0;
  }
  // A new rectangle grows the previous one when it continues it downward
  // with the same sides, or rightward with the same top and bottom.
  void Add(const RECTL& r) {
    if (batch.c) {
      RECTL& p = batch.arcl[batch.c - 1];
      if (p.left == r.left && p.right == r.right && p.bottom == r.top) {
        p.bottom = r.bottom;
        return;
      }
      if (p.top == r.top && p.bottom == r.bottom && p.right == r.left) {
        p.right = r.right;
        return;
      }
    }
    if (batch.c == FILL_BATCH_RECTS) Flush();
    batch.arcl[batch.c++] = r;
  }
};

// The axis-aligned rectangle a batch of 4 points (or 5 closing on the
// first) describes, in covered pixels: FALSE when it is not one.
bool RectanglePath(const PATHDATA& pd, RECTL* prcl) {
  if (!pd.pptfx || !(pd.count == 4 || (pd.count == 5 && pd.pptfx[4].x == pd.pptfx[0].x &&
                                                         pd.pptfx[4].y == pd.pptfx[0].y)))
    return false;
  LONGLONG x[4], y[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = Covered(pd.pptfx[i].x);
    y[i] = Covered(pd.pptfx[i].y);
  }
  const bool a = x[0] == x[1] && y[1] == y[2] && x[2] == x[3] && y[3] == y[0];
  const bool b = y[0] == y[1] && x[1] == x[2] && y[2] == y[3] && x[3] == x[0];
  if (!a && !b) return false;
  *prcl = RECTL{static_cast<LONG>(std::min(x[0], x[2])), static_cast<LONG>(std::min(y[0], y[2])),
                static_cast<LONG>(std::max(x[0], x[2])), static_cast<LONG>(std::max(y[0], y[2]))};
  return true;
}

bool ListSlotsFilled(const PDEV* ppdev) {
  return ppdev->fn.pfnRectSetup && ppdev->fn.pfnRectListDrawSolid && ppdev->fn.pfnRectListDrawPattern &&
         ppdev->fn.pfnRectCleanup;
}

}  // namespace

// ---- Edge tables ----

VOID AdjustErrorTerm(LONG* plErrorTerm, LONG lErrorAdjustUp, LONG lErrorAdjustDown, LONG yJump, LONG* plX,
                     LONG lXDirection) {
  const LONGLONG v = static_cast<LONGLONG>(*plErrorTerm) + static_cast<LONGLONG>(lErrorAdjustUp) * yJump;
  if (v >= 0 && lErrorAdjustDown > 0) {
    *plX += static_cast<LONG>((v / lErrorAdjustDown + 1) * lXDirection);
    *plErrorTerm = static_cast<LONG>(v % lErrorAdjustDown) - lErrorAdjustDown;
  } else {
    *plErrorTerm = static_cast<LONG>(v);
  }
}

EDGE* AddEdgeToGET(EDGE* pGETHead, EDGE* pFreeEdge, const POINTFIX* ppfxStart, const POINTFIX* ppfxEnd,
                   const RECTL* prclClip) {
  if (ppfxStart->y == ppfxEnd->y) return pFreeEdge;  // horizontal: crosses no scan line
  const POINTFIX *a = ppfxStart, *b = ppfxEnd;
  LONG winding = 1;
  if (a->y > b->y) {
    std::swap(a, b);
    winding = -1;
  }
  const LONGLONG dy = static_cast<LONGLONG>(b->y) - a->y;
  LONGLONG dx = static_cast<LONGLONG>(b->x) - a->x;
  const LONG dir = dx < 0 ? -1 : 1;
  if (dx < 0) dx = -dx;
  if (dy > 0x7FFFFFFF || dx > 0x7FFFFFFF) return nullptr;  // the deltas overflow
  // The first scan line at or below the start and the clip's top; the
  // scans down to the end or the clip's bottom.
  const LONGLONG first_fix = std::max<LONGLONG>((static_cast<LONGLONG>(a->y) + 15) & ~15LL,
                                                static_cast<LONGLONG>(prclClip->top) * 16);
  const LONGLONG first = first_fix >> 4;
  const LONGLONG scans = std::min<LONGLONG>(prclClip->bottom, Covered(b->y)) - first;
  if (scans <= 0) return pFreeEdge;

  EDGE* e = pFreeEdge;
  e->lWindingDirection = winding;
  e->lXDirection = dir;
  e->lErrorAdjustDown = static_cast<LONG>(dy);
  if (dx >= dy) {
    e->lXWhole = static_cast<LONG>(dx / dy) * dir;
    e->lErrorAdjustUp = static_cast<LONG>(dx % dy);
  } else {
    e->lXWhole = 0;
    e->lErrorAdjustUp = static_cast<LONG>(dx);
  }
  e->lErrorTerm = dir > 0 ? -1 : -static_cast<LONG>(dy);
  LONG x = a->x;
  const LONGLONG jump = first_fix - a->y;
  if (jump) {
    x = static_cast<LONG>(x + jump * e->lXWhole);
    AdjustErrorTerm(&e->lErrorTerm, e->lErrorAdjustUp, e->lErrorAdjustDown, static_cast<LONG>(jump), &x, dir);
  }
  // From 28.4 steps to whole pixels: x is the first covered column, and
  // the error term counts in pixels from here on.
  const LONGLONG down = e->lErrorAdjustDown;
  LONGLONG err = e->lErrorTerm;
  if (dir > 0)
    err -= ((((static_cast<LONGLONG>(x) + 15) & ~15LL) - x) * down);
  else
    err -= ((static_cast<LONGLONG>(x) - 1) & 15) * down;
  e->lErrorTerm = static_cast<LONG>(err >> 4);
  e->X = static_cast<LONG>((static_cast<LONGLONG>(x) + 15) >> 4);
  e->Y = static_cast<LONG>(first);
  e->lScansLeft = static_cast<LONG>(scans);

  // Sorted by first scan line, then by x.
  EDGE* p = pGETHead;
  while (p->pNext->Y < e->Y || (p->pNext->Y == e->Y && p->pNext->X < e->X)) p = p->pNext;
  e->pNext = p->pNext;
  p->pNext = e;
  return e + 1;
}

BOOL ConstructGET(EDGE* pGETHead, EDGE* pFreeEdges, ULONG cFreeEdges, PATHOBJ* ppo, PATHDATA* ppd, BOOL bMore,
                  const RECTL* prclClip) {
  EDGE* next = pFreeEdges;
  EDGE* const end = pFreeEdges + cFreeEdges;
  POINTFIX first{0, 0}, last{0, 0};
  bool open = false;  // a subpath is under way
  PATHDATA pd = *ppd;
  auto edge = [&](const POINTFIX& a, const POINTFIX& b) {
    if (a.y == b.y) return true;
    if (next == end) return false;  // more edges than the storage holds
    next = AddEdgeToGET(pGETHead, next, &a, &b, prclClip);
    return next != nullptr;
  };
  for (;;) {
    if (pd.count && !pd.pptfx) return FALSE;
    ULONG i = 0;
    if ((pd.flags & PD_BEGINSUBPATH) || !open) {
      if (open && !edge(last, first)) return FALSE;
      if (pd.count) {
        first = last = pd.pptfx[0];
        open = true;
        i = 1;
      }
    }
    for (; i < pd.count; ++i) {
      if (!edge(last, pd.pptfx[i])) return FALSE;
      last = pd.pptfx[i];
    }
    if ((pd.flags & PD_ENDSUBPATH) && open) {
      if (!edge(last, first)) return FALSE;
      open = false;
    }
    if (!bMore) break;
    bMore = PATHOBJ_bEnum(ppo, &pd);
  }
  if (open && !edge(last, first)) return FALSE;
  return TRUE;
}

VOID AdvanceAETEdges(EDGE* pAETHead) {
  EDGE* p = pAETHead;
  while (p->pNext->X != AET_SENTINEL_X) {
    EDGE* e = p->pNext;
    if (--e->lScansLeft == 0) {
      p->pNext = e->pNext;  // done: out of the table
      continue;
    }
    e->X += e->lXWhole;
    e->lErrorTerm += e->lErrorAdjustUp;
    if (e->lErrorTerm >= 0) {
      e->lErrorTerm -= e->lErrorAdjustDown;
      e->X += e->lXDirection;
    }
    p = e;
  }
}

VOID XSortAETEdges(EDGE* pAETHead) {
  bool swapped;
  do {
    swapped = false;
    EDGE* p = pAETHead;
    while (p->pNext->X != AET_SENTINEL_X && p->pNext->pNext->X != AET_SENTINEL_X) {
      EDGE* a = p->pNext;
      EDGE* b = a->pNext;
      if (a->X > b->X) {
        a->pNext = b->pNext;
        b->pNext = a;
        p->pNext = b;
        swapped = true;
      }
      p = p->pNext;
    }
  } while (swapped);
}

VOID MoveNewEdges(EDGE* pGETHead, EDGE* pAETHead, LONG iCurrentY) {
  EDGE* q = pAETHead;
  while (pGETHead->pNext->Y == iCurrentY) {
    EDGE* e = pGETHead->pNext;
    pGETHead->pNext = e->pNext;
    // The global table is in x order within a line, so the insertion point
    // only moves on.
    while (q->pNext->X < e->X) q = q->pNext;
    e->pNext = q->pNext;
    q->pNext = e;
    q = e;
  }
}

// ---- The general fill ----

BOOL T_FillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, ULONG ulRop4,
                FLONG flOptions, BYTE jClip) {
  if (!IsDevice(pso) || !ppo) return FALSE;
  auto* ppdev = ppdevFromSurface(pso);
  if (!ListSlotsFilled(ppdev)) return FALSE;
  RECTL clip{0, kTrivialTop, 0, kTrivialBottom};
  if (jClip == DC_RECT) {
    if (!pco) return FALSE;
    const RECTL surface{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
    if (!bRclIntersect(pco->rclBounds, surface, &clip)) return TRUE;
  } else if (jClip != DC_TRIVIAL) {
    return FALSE;
  }

  // Edge storage: on the stack for short paths.
  EDGE stack_edges[FILL_STACK_EDGES];
  EDGE* edges = stack_edges;
  ULONG cEdges = FILL_STACK_EDGES;
  if (ppo->cCurves > FILL_STACK_EDGES) {
    if (ppo->cCurves > 0x7FFFFFFFu / sizeof(EDGE)) return FALSE;
    edges = static_cast<EDGE*>(EngAllocMem(FL_ZERO_MEMORY, ppo->cCurves * sizeof(EDGE), ulAllocTag));
    if (!edges) return FALSE;
    cEdges = ppo->cCurves;
  }
  struct Free {
    EDGE* p;
    EDGE* stack;
    ~Free() {
      if (p != stack) EngFreeMem(p);
    }
  } release{edges, stack_edges};

  POINTFIX gathered[FILL_GATHER_POINTS];
  RectBatcher out{pso, pbo, pptlBrushOrg, ulRop4, nullptr, nullptr, {}};
  RectFillState st{};
  out.pst = &st;
  bool second = false;
  for (;;) {
    PATHDATA pd;
    PATHOBJ_vEnumStart(ppo);
    BOOL more = PATHOBJ_bEnum(ppo, &pd);
    if (!second && jClip == DC_TRIVIAL && more && ppo->cCurves < FILL_GATHER_POINTS &&
        !(pd.flags & PD_ENDSUBPATH)) {
      if (!Gather(ppo, &pd, &more, gathered, FILL_GATHER_POINTS, false)) {
        PATHOBJ_vEnumStart(ppo);  // too long to gather: taken batch by batch
        more = PATHOBJ_bEnum(ppo, &pd);
      }
    }
    // What this pass draws: one rectangle, or the edge tables.
    RECTL rect;
    const bool is_rect = !more && RectanglePath(pd, &rect);
    EDGE get_head{}, get_sentinel{}, aet_head{}, aet_sentinel{};
    if (is_rect) {
      if (rect.left >= rect.right || rect.top >= rect.bottom) return TRUE;
      if (jClip == DC_RECT && !bRclIntersect(rect, clip, &rect)) return TRUE;
    } else {
      get_sentinel.Y = GET_SENTINEL_Y;
      get_head.pNext = &get_sentinel;
      if (!ConstructGET(&get_head, edges, cEdges, ppo, &pd, more, &clip)) return FALSE;
    }
    if (!ppdev->fn.pfnRectSetup(pso, pbo, pptlBrushOrg, ulRop4, &st)) return FALSE;
    const ULONG kind = st.flags & RFS_KIND_MASK;
    out.pfnList = kind == RFS_KIND_SOLID ? ppdev->fn.pfnRectListDrawSolid : ppdev->fn.pfnRectListDrawPattern;
    out.batch.c = 0;
    if (kind == RFS_KIND_NONE) {
      // The set-up found nothing to draw (a no-op).
    } else if (is_rect) {
      out.Add(rect);
    } else if (get_head.pNext != &get_sentinel) {
      aet_sentinel.X = AET_SENTINEL_X;
      aet_head.pNext = &aet_sentinel;
      LONG y = get_head.pNext->Y;
      for (;;) {
        MoveNewEdges(&get_head, &aet_head, y);
        auto span = [&](LONG l, LONG r) {
          if (l >= r) return;
          RECTL s{l, y, r, y + 1};
          if (jClip == DC_RECT && !bRclIntersect(s, clip, &s)) return;
          out.Add(s);
        };
        if (flOptions & FP_WINDINGMODE) {
          LONG sum = 0, left = 0;
          for (EDGE* e = aet_head.pNext; e != &aet_sentinel; e = e->pNext) {
            if (sum == 0) left = e->X;
            sum += e->lWindingDirection;
            if (sum == 0) span(left, e->X);
          }
        } else {
          for (EDGE* e = aet_head.pNext; e != &aet_sentinel && e->pNext != &aet_sentinel; e = e->pNext->pNext)
            span(e->X, e->pNext->X);
        }
        AdvanceAETEdges(&aet_head);
        XSortAETEdges(&aet_head);
        ++y;
        if (aet_head.pNext == &aet_sentinel) {
          if (get_head.pNext == &get_sentinel) break;
          y = get_head.pNext->Y;
        }
      }
    }
    out.Flush();
    ppdev->fn.pfnRectCleanup(pso, &st);
    if (!(st.flags & RFS_SECOND_PASS)) return TRUE;
    second = true;
  }
}

// ---- DrvFillPath ----

BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions) {
  if (mix == kMixNop) return TRUE;
  PDEV* ppdev = IsDevice(pso) ? ppdevFromSurface(pso) : nullptr;
  if (!ppdev || !ppo) return FALSE;
  BYTE jClip = jClipComplexity(pco);
  const ULONG fg = mix & 0xFF, bg = (mix >> 8) & 0xFF;
  if (fg > kMixLastCode || bg > kMixLastCode) return FALSE;  // not a mix the tables know
  ULONG rop4 = static_cast<ULONG>(Rop2_2_Rop3[bg]) << 8 | Rop2_2_Rop3[fg];
  // A solid brush that leaves every pixel as it is.
  if (pbo && pbo->iSolidColor != kNoBrushColor) {
    const ULONG c = pbo->iSolidColor, w = ulGlWhite(ppdev);
    const ULONG r3 = rop4 & 0xFF;
    if (((r3 == 0x0A || r3 == 0x5A || r3 == 0xFA) && (c & w) == 0) ||
        ((r3 == 0xA0 || r3 == 0xA5 || r3 == 0xAF) && (c & w) == w))
      rop4 = kRopNop;
  }
  if (rop4 == kRopNop) return TRUE;

  TakeChip(ppdev, OWNER_FILLPATH);
  if (Mirroring(ppdev)) {
    ULONG fl = 0;
    const BOOL r = bSWBC_DrvFillPath(ppdev, jClip, &fl, pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
    if (!(fl & SWBC_NOT_MIRRORED)) return r;
  }
  if (fg != bg) return FALSE;
  if (ppo->cCurves < 3) return TRUE;
  if ((ppdev->flPunt & PUNT_FILLPATH) || jClip == DC_COMPLEX || !pbo) return FALSE;
  if (pbo->iSolidColor == kNoBrushColor && !BRUSHOBJ_pvGetRbrush(pbo)) return FALSE;
  if (static_cast<DFBSURF*>(pso->dhsurf)->ulLocation != DFB_IN_VIDEO_MEMORY) return FALSE;
  // A path that leaves the surface is clipped to it.
  CLIPOBJ surface_clip{};
  if (jClip == DC_TRIVIAL && !PathOnSurface(ppo, pso)) {
    surface_clip.rclBounds = RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
    surface_clip.iDComplexity = DC_RECT;
    pco = &surface_clip;
    jClip = DC_RECT;
  }
  if (ppdev->fn.pfnFillPathFast && jClip == DC_TRIVIAL && ppo->cCurves < kFastFillMaxCurves) {
    if (ppdev->fn.pfnFillPathFast(pso, ppo, pco, pbo, pptlBrushOrg, rop4, flOptions)) return TRUE;
    PATHOBJ_vEnumStart(ppo);
  }
  return T_FillPath(pso, ppo, pco, pbo, pptlBrushOrg, rop4, flOptions, jClip);
}

// ---- The engine's fill on the frame buffer ----

BOOL TAVO_PuntFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                       FLONG flOptions) {
  if (!IsDevice(pso) || !ppo) return FALSE;
  auto* ppdev = ppdevFromSurface(pso);
  auto* pdsurf = static_cast<DFBSURF*>(pso->dhsurf);
  PATHOBJ_vEnumStart(ppo);
  if (pdsurf->ulLocation == DFB_IN_DIB) {
    const BOOL r = pdsurf->psoDib && EngFillPath(pdsurf->psoDib, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
    PATHOBJ_vEnumStart(ppo);
    return r;
  }
  // The device surface's bits are the frame buffer: the engine draws on
  // them as on a bitmap while the CPU owns the frame buffer.
  const bool enabled = ppdev->ulEnableState == PDEV_ENABLED;
  if (enabled && ppdev->fn.pfnEnableDirectFrameBufferAccess) ppdev->fn.pfnEnableDirectFrameBufferAccess(ppdev);
  const USHORT type = pso->iType;
  pso->iType = STYPE_BITMAP;
  const BOOL r = pso->pvScan0 && EngFillPath(pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
  pso->iType = type;
  PATHOBJ_vEnumStart(ppo);
  if (enabled && ppdev->fn.pfnReenableHwAccelAccess) ppdev->fn.pfnReenableHwAccelAccess(ppdev);
  return r;
}

// ---- The GLINT trapezoid fill ----

namespace {

constexpr ULONG kOneLine = 0x10000;  // dY of 1.0 in 16.16
// Beyond this (28.4) the 16.16 edges of the chip cannot hold a coordinate.
constexpr LONG kFastFillLimit = 0x80000;

struct Trapezoids {
  PDEV* ppdev;
  bool mx;
  void W(ULONG tag, ULONG value) const { vGlintRegWriteWaited(ppdev, tag, value); }
  // A primitive or continuation: the MX wants a Sync tag behind each.
  void Go(ULONG tag, ULONG value) const {
    W(tag, value);
    if (mx) W(GLTAG_SYNC, 0);
  }
};

// The walk over a polygon's vertices (y grows downward): whether every
// scan line meets it in at most one span, its top vertex, and the OR and
// the range of its coordinates.
struct Shape {
  ULONG top = 0;
  ULONG xOr = 0, yOr = 0;
  LONG lMin = 0, lMax = 0;
};

bool MonotoneShape(const POINTFIX* p, ULONG n, Shape* out) {
  const bool down_first = p[1].y > p[0].y;
  // Phases: down_first goes down, up, down; otherwise up, down, up.
  auto going = [&](int phase) { return ((phase & 1) == 0) == down_first ? 1 : -1; };
  int phase = 0;
  bool turned = false;
  out->xOr = out->yOr = 0;
  out->lMin = out->lMax = p[0].x;
  for (ULONG i = 0; i < n; ++i) {
    out->xOr |= static_cast<ULONG>(p[i].x);
    out->yOr |= static_cast<ULONG>(p[i].y);
    out->lMin = std::min({out->lMin, p[i].x, p[i].y});
    out->lMax = std::max({out->lMax, p[i].x, p[i].y});
    if (i == 0) continue;
    const LONG d = p[i].y - p[i - 1].y;
    if (d != 0 && (d > 0 ? 1 : -1) != going(phase)) {
      if (++phase > 2) return false;
      if (going(phase) > 0) {  // an upward run turns downward here
        out->top = i - 1;
        turned = true;
      }
    }
    if (phase == 2 && (down_first ? p[i].y > p[0].y : p[i].y < p[0].y)) return false;
  }
  if (!turned) out->top = p[n - 1].y < p[0].y ? n - 1 : 0;
  return true;
}

ULONG Wrap(LONG i, ULONG n) {
  const LONG c = static_cast<LONG>(n);
  return static_cast<ULONG>(i < 0 ? i + c : (i >= c ? i - c : i));
}

// One side of the polygon for the integer method: the edge from vertex cur
// to vertex nxt, walking the list in direction step.
struct Chain {
  ULONG cur, nxt;
  LONG step;
};

// Moves a chain onto the next edge that goes down (runs of equal y
// skipped); FALSE when the side has no further edge.
bool NextEdge(const POINTFIX* p, ULONG n, Chain* c) {
  for (ULONG k = 0; k < n; ++k) {
    c->nxt = Wrap(static_cast<LONG>(c->cur) + c->step, n);
    if (p[c->nxt].y > p[c->cur].y) return true;
    if (p[c->nxt].y < p[c->cur].y) return false;
    c->cur = c->nxt;
  }
  return false;
}

// ((x1 - x0) << 12) / lines, toward minus infinity: the 16.16 step of x per
// scan line.
LONG Slope(const POINTFIX& a, const POINTFIX& b) {
  const LONG d = (b.y - a.y) >> 4;
  if (d <= 0) return 0;
  LONG num = (b.x - a.x) * 4096;
  if (num < 0) num = num + 1 - d;
  return num / d;
}

// Integer method: every y on a scan line, every x below 4096 pixels (or
// small negative values); the trapezoids run from vertex to vertex.
void DrawInteger(const Trapezoids& t, const POINTFIX* p, ULONG n, ULONG top, LONG base_x, LONG base_y,
                 ULONG render) {
  Chain dom{top, top, -1}, sub{top, top, 1};
  if (!NextEdge(p, n, &dom) || !NextEdge(p, n, &sub)) return;  // no height
  auto x16 = [&](ULONG i) { return static_cast<ULONG>(base_x + p[i].x * 4096); };
  LONG y = p[top].y;
  LONG lines = (std::min(p[dom.nxt].y, p[sub.nxt].y) - y) >> 4;
  t.W(GLTAG_START_X_DOM, x16(dom.cur));
  t.W(GLTAG_START_X_SUB, x16(sub.cur));
  t.W(GLTAG_START_Y, static_cast<ULONG>(base_y + y * 4096));
  t.W(GLTAG_DX_DOM, static_cast<ULONG>(Slope(p[dom.cur], p[dom.nxt])));
  t.W(GLTAG_DX_SUB, static_cast<ULONG>(Slope(p[sub.cur], p[sub.nxt])));
  t.W(GLTAG_COUNT, static_cast<ULONG>(lines));
  t.Go(GLTAG_RENDER, render);
  for (ULONG guard = 0; guard < 2 * n; ++guard) {
    y = std::min(p[dom.nxt].y, p[sub.nxt].y);
    const bool dom_at = y == p[dom.nxt].y, sub_at = y == p[sub.nxt].y;
    if (dom_at) {
      dom.cur = dom.nxt;
      if (!NextEdge(p, n, &dom)) return;  // the bottom
    }
    if (sub_at) {
      sub.cur = sub.nxt;
      if (!NextEdge(p, n, &sub)) return;
    }
    lines = (std::min(p[dom.nxt].y, p[sub.nxt].y) - y) >> 4;
    if (sub_at) {
      t.W(GLTAG_START_X_SUB, x16(sub.cur));
      t.W(GLTAG_DX_SUB, static_cast<ULONG>(Slope(p[sub.cur], p[sub.nxt])));
      t.Go(GLTAG_CONTINUE_NEW_SUB, dom_at ? 0 : static_cast<ULONG>(lines));
    }
    if (dom_at) {
      t.W(GLTAG_START_X_DOM, x16(dom.cur));
      t.W(GLTAG_DX_DOM, static_cast<ULONG>(Slope(p[dom.cur], p[dom.nxt])));
      t.Go(GLTAG_CONTINUE_NEW_DOM, static_cast<ULONG>(lines));
    }
  }
}

// One edge of the fractional method: x in 16.16 on whole pixels, its step
// per line, and the error term that carries the fraction.
struct FracEdge {
  ULONG v;  // the vertex the edge runs to
  LONG dir;
  LONG x, step, inc, dec, err;
  LONG left;  // lines left
};

struct FracWalk {
  const POINTFIX* p;
  ULONG n;
  LONG base_x;
  LONG line;     // the current scan line
  LONG counter;  // vertices left to take

  // The edge from its vertex to the next one that reaches below the
  // current line; FALSE when the polygon is done.
  bool Setup(FracEdge* e) {
    for (;;) {
      if (--counter < 0) return false;
      const ULONG old = e->v;
      e->v = Wrap(static_cast<LONG>(e->v) + e->dir, n);
      const LONG lines = static_cast<LONG>(Covered(p[e->v].y)) - line;
      if (lines <= 0) continue;
      const LONG dx = p[e->v].x - p[old].x, dy = p[e->v].y - p[old].y;
      if (dy <= 0) return false;
      LONG step = dx / dy;
      if (step * dy > dx) --step;  // toward minus infinity
      e->inc = dx - step * dy;
      e->dec = dy;
      e->err = -1;
      LONG x = p[old].x;
      // From the vertex down to the scan line, a sixteenth at a time.
      if (const LONG f = p[old].y & 15) {
        for (LONG k = 0; k < 16 - f; ++k) {
          x += step;
          e->err += e->inc;
          if (e->err >= 0) {
            e->err -= dy;
            x += 1;
          }
        }
      }
      // Up to the first covered column.
      if (const LONG g = x & 15) {
        e->err -= (16 - g) * dy;
        x += 15;
      }
      e->err >>= 4;
      e->x = ((x >> 4) << 16) + base_x;
      e->step = step << 16;
      e->left = lines;
      return true;
    }
  }
  static void Step(FracEdge* e) {
    e->x += e->step;
    e->err += e->inc;
    if (e->err >= 0) {
      e->err -= e->dec;
      e->x += kOneLine;
    }
  }
};

void DrawFractional(const Trapezoids& t, const POINTFIX* p, ULONG n, ULONG top, LONG base_x, LONG base_y,
                    ULONG render) {
  FracWalk w{p, n, base_x, static_cast<LONG>(Covered(p[top].y)), static_cast<LONG>(n)};
  FracEdge f{top, 1, 0, 0, 0, 0, 0, 0}, b{top, -1, 0, 0, 0, 0, 0, 0};
  if (!w.Setup(&b) || !w.Setup(&f)) return;
  for (;;) {
    const LONG seg = std::min(f.left, b.left);
    f.left -= seg;
    b.left -= seg;
    const LONG first = w.line;
    w.line += seg;
    t.W(GLTAG_START_X_DOM, static_cast<ULONG>(f.x));
    t.W(GLTAG_START_X_SUB, static_cast<ULONG>(b.x));
    t.W(GLTAG_START_Y, static_cast<ULONG>((first << 16) + base_y));
    t.Go(GLTAG_RENDER, render);
    if (f.step == 0 && f.inc == 0 && b.step == 0 && b.inc == 0 && seg >= 2) {
      t.Go(GLTAG_CONTINUE, static_cast<ULONG>(seg));
    } else {
      ULONG cont = GLTAG_CONTINUE;
      for (LONG k = 0; k < seg; ++k) {
        t.Go(cont, 1);
        const LONG fx = f.x, bx = b.x;
        FracWalk::Step(&f);
        FracWalk::Step(&b);
        if (k == seg - 1) break;
        const bool fch = f.x != fx, bch = b.x != bx;
        if (fch && bch) {
          t.W(GLTAG_START_X_SUB, static_cast<ULONG>(b.x));
          t.Go(GLTAG_CONTINUE_NEW_SUB, 0);
          t.W(GLTAG_START_X_DOM, static_cast<ULONG>(f.x));
          cont = GLTAG_CONTINUE_NEW_DOM;
        } else if (fch) {
          t.W(GLTAG_START_X_DOM, static_cast<ULONG>(f.x));
          cont = GLTAG_CONTINUE_NEW_DOM;
        } else if (bch) {
          t.W(GLTAG_START_X_SUB, static_cast<ULONG>(b.x));
          cont = GLTAG_CONTINUE_NEW_SUB;
        }
      }
    }
    if (b.left == 0 && !w.Setup(&b)) return;
    if (f.left == 0 && !w.Setup(&f)) return;
  }
}

// The fast fill up to its result (the caller restores the registers).
BOOL FillPathFast(SURFOBJ* pso, PATHOBJ* ppo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, ULONG ulRop4,
                  RectFillState* pst) {
  auto* ppdev = ppdevFromSurface(pso);
  if (ppdev->rclDesktop.right - ppdev->rclDesktop.left > kFastFillMaxWidth) return FALSE;
  if (!ppdev->fn.pfnRectSetup) return FALSE;
  auto setup = ppdev->fn.pfnRectSetup;
  // EdgeBuf gathers the points of a path that comes in several batches. It
  // is the call's own (not one static buffer): desktops of several boards
  // fill paths at the same time.
  POINTFIX EdgeBuf[FILL_GATHER_POINTS];
  PATHDATA pd;
  BOOL more = PATHOBJ_bEnum(ppo, &pd);
  if (more) {
    // The fast fill takes exactly one subpath.
    if (pd.flags & PD_ENDSUBPATH) return FALSE;
    if (!Gather(ppo, &pd, &more, EdgeBuf, FILL_GATHER_POINTS, true)) return FALSE;
  }
  if (pd.count < 3 || pd.count > FILL_GATHER_POINTS || !pd.pptfx) return FALSE;
  const POINTFIX* p = pd.pptfx;
  const ULONG n = pd.count;
  Shape shape;
  if (!MonotoneShape(p, n, &shape)) return FALSE;

  const Trapezoids t{ppdev, (ppdev->flChipClass & CC_MX) != 0};
  vGlStreamBegin(ppdev);
  vGlPixelOffsetUpdate(ppdev, lGlPixelOffset(ppdev, pso));
  LONG dx, dy;
  vGlSurfaceAdjust(ppdev, pso, &dx, &dy);
  const LONG base_y = dy << 16;
  const bool integer_y = (shape.yOr & 0xFFFF000Fu) == 0;
  const bool fraction_y = (shape.yOr & 0xFu) != 0;
  if ((integer_y && shape.xOr < 0x10000u) || (!fraction_y && shape.lMin >= -4095 && shape.lMax < 0x10000)) {
    // Integer method: ceilings of the edges by the chip's truncation.
    const LONG base_x = (dx << 16) + 0xFFFF;
    if (!setup(pso, pbo, pptlBrushOrg, ulRop4, pst)) return FALSE;
    for (;;) {
      if ((pst->flags & RFS_KIND_MASK) != RFS_KIND_SOLID) return FALSE;
      DrawInteger(t, p, n, shape.top, base_x, base_y, pst->ulRender);
      if (!(pst->flags & RFS_SECOND_PASS)) break;
      if (!setup(pso, pbo, pptlBrushOrg, ulRop4, pst)) return FALSE;
    }
  } else if (fraction_y) {
    if (!pbo || pbo->iSolidColor == kNoBrushColor) return FALSE;
    if (shape.lMin <= -kFastFillLimit || shape.lMax >= kFastFillLimit) return FALSE;
    if (!setup(pso, pbo, pptlBrushOrg, ulRop4, pst)) return FALSE;
    t.W(GLTAG_COUNT, 0);
    DrawFractional(t, p, n, shape.top, dx << 16, base_y, pst->ulRender);
  } else {
    return FALSE;
  }
  if (ppdev->fn.pfnRectCleanup) ppdev->fn.pfnRectCleanup(pso, pst);
  return TRUE;
}

}  // namespace

BOOL bFillPathFast_GL(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ*, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, ULONG ulRop4,
                      FLONG) {
  if (!IsDevice(pso) || !ppo) return FALSE;
  auto* ppdev = ppdevFromSurface(pso);
  RectFillState st{};
  const BOOL r = FillPathFast(pso, ppo, pbo, pptlBrushOrg, ulRop4, &st);
  // The walk's registers go back to the 2-D defaults with whatever else
  // the set-up changed.
  static const ULONG kDefaults[][2] = {{GLTAG_DX_DOM, 0}, {GLTAG_DX_SUB, 0}, {GLTAG_DY, kOneLine}};
  for (const auto& d : kDefaults)
    if (!bPendingRegAdd(ppdev, d[0], d[1])) vGlintRegWriteWaited(ppdev, d[0], d[1]);
  ulInlRestoreRegsDirect_GL(ppdev);
  if (r && ppdev->fn.pfnRectCleanup) ppdev->fn.pfnRectCleanup(pso, &st);
  return r;
}
