// The offscreen heap: a two-dimensional heap of rectangles over a board's
// video memory. Free nodes are kept sorted by size key, device bitmaps on
// the used list (most recent first), permanent areas on their own list;
// reservations are free nodes that permanent use must not take. Device
// bitmaps are evicted to DIBs (least recently allocated first) when room is
// needed, and come back one by one through the promotion count-down.
#include <cstring>

#include "trovad.h"

namespace {

// Equals the largest key a real node can have, and as a height it exceeds any request, so scans by
// key or by height stop at the sentinel without a separate end test.
constexpr LONG kSentinelSize = 0x7FFFFFFF;
constexpr LONG kMaxHeapWidth = 0x7FFF;    // the size key keeps cx in 15 bits
constexpr LONG kMaxHeapHeight = 0xFFFF;   // and cy in 16
// A leftover narrower or lower than this stays part of the allocated node instead of becoming a
// free node of its own, unless the caller asks for small pieces.
constexpr LONG kMinPiece = 4;
constexpr ULONG kPromotionUses = 6;
constexpr ULONG kRopCopy = 0xCCCC;

OFFSCREEN_HEAP& H(PDEV* ppdev) { return ppdev->hb.heap; }

bool IsSentinel(PDEV* ppdev, const OH* poh) {
  OFFSCREEN_HEAP& h = H(ppdev);
  return poh == &h.ohFree || poh == &h.ohUsed || poh == &h.ohPermanent;
}

LONG MemoryWidth(const PDEV* ppdev) { return ppdev->rclMemory.right - ppdev->rclMemory.left; }

// The memory height the heap covers: twice the memory rectangle in a
// double-buffered mode.
LONG HeapHeight(PDEV* ppdev) {
  const LONG h = ppdev->rclMemory.bottom - ppdev->rclMemory.top;
  return bOption(ppdev, GFX_OPT_DOUBLE_BUFFER) ? 2 * h : h;
}

// The width takes the high half, so nodes sort by width first and height second: 64 x 32 gives
// 0x00400020. A larger key therefore promises enough width, but not enough height.
ULONG Key(LONG cx, LONG cy) { return (static_cast<ULONG>(cx) << 16) | static_cast<ULONG>(cy); }

PVOID Address(PDEV* ppdev, LONG x, LONG y) {
  return static_cast<uint8_t*>(ppdev->pvFrameBuffer) + static_cast<ptrdiff_t>(y) * ppdev->lDelta +
         static_cast<ptrdiff_t>(x) * lBytesPerPixel(ppdev);
}

// The links are cleared because bFreeRightAndBottomSpace takes a null pohNext to mean that the
// node is on no list.
void Unlink(OH* poh) {
  poh->pohPrev->pohNext = poh->pohNext;
  poh->pohNext->pohPrev = poh->pohPrev;
  poh->pohNext = poh->pohPrev = nullptr;
}

void InsertAfter(OH* pos, OH* poh) {
  poh->pohNext = pos->pohNext;
  poh->pohPrev = pos;
  pos->pohNext->pohPrev = poh;
  pos->pohNext = poh;
}

// Into the free list in ascending key order (the sentinel's key ends every
// scan).
void InsertFree(PDEV* ppdev, OH* poh) {
  // The key is taken afresh from cx and cy, so a node whose size changed must be unlinked and
  // inserted again to get back into order. Among equal keys the newest goes first.
  poh->ulSizeKey = Key(poh->cx, poh->cy);
  OH* pos = &H(ppdev).ohFree;
  while (pos->pohNext != &H(ppdev).ohFree && pos->pohNext->ulSizeKey < poh->ulSizeKey) pos = pos->pohNext;
  InsertAfter(pos, poh);
}

void ToPool(PDEV* ppdev, OH* poh) {
  std::memset(poh, 0, sizeof *poh);
  poh->lState = OH_POOLED;
  poh->pohNext = H(ppdev).pohPool;
  H(ppdev).pohPool = poh;
}

OH* FromPool(PDEV* ppdev) {
  OFFSCREEN_HEAP& h = H(ppdev);
  // Blocks are only added here; single nodes go back to the pool, and the memory itself is
  // released by vDisableOffscreenHeap.
  if (!h.pohPool) {
    auto* block = static_cast<uint8_t*>(EngAllocMem(FL_ZERO_MEMORY, OH_BLOCK_BYTES, ulAllocTag));
    if (!block) return nullptr;
    std::memcpy(block, &h.pvBlocks, sizeof(PVOID));
    h.pvBlocks = block;
    OH* nodes = reinterpret_cast<OH*>(block + 4);
    for (int i = OH_PER_BLOCK - 1; i >= 0; --i) ToPool(ppdev, &nodes[i]);
  }
  OH* poh = h.pohPool;
  h.pohPool = poh->pohNext;
  std::memset(poh, 0, sizeof *poh);
  return poh;
}

// A node has three positions: base (where its rectangle really lies), committed (base plus an
// optional offset) and effective (x, lPixelOffset, pvAddress, which drawing reads). This resets
// all three to the current x and y, so x must hold the base position on entry. Offsets count
// pixels, not bytes: with a memory width of 1024, x = 16 and y = 2 give 2064.
void SetBase(PDEV* ppdev, OH* poh) {
  const LONG w = MemoryWidth(ppdev);
  poh->xBase = poh->xCommitted = poh->x;
  poh->lBaseOffset = poh->lCommittedOffset = poh->lPixelOffset = poh->y * w + poh->x;
  poh->pvBase = poh->pvCommitted = poh->pvAddress = Address(ppdev, poh->x, poh->y);
}

void MakeBaseEffective(OH* poh) {
  poh->x = poh->xBase;
  poh->lPixelOffset = poh->lBaseOffset;
  poh->pvAddress = poh->pvBase;
}

void MakeCommittedEffective(OH* poh) {
  poh->x = poh->xCommitted;
  poh->lPixelOffset = poh->lCommittedOffset;
  poh->pvAddress = poh->pvCommitted;
}

bool IsReserved(const OH* poh) { return poh->cxReserved != 0 || poh->cyReserved != 0; }

// Both rectangles are half-open, so touching edges do not overlap. It tests xBase rather than x,
// because x may be the shifted committed position.
bool Overlaps(const OH* poh, LONG x, LONG y, LONG cx, LONG cy) {
  return poh->xBase < x + cx && x < poh->xBase + poh->cx && poh->y < y + cy && y < poh->y + poh->cy;
}

template <typename F>
void ForEach(OH* sentinel, F f) {
  for (OH* p = sentinel->pohNext; p != sentinel;) {
    // The successor is read before the call, so the callback may unlink or pool the current node,
    // but it must not remove the next one.
    OH* next = p->pohNext;
    f(p);
    p = next;
  }
}

}  // namespace

// The free statistics: every node but the permanent ones.
VOID vCalculateMaximumNonPermanent(PDEV* ppdev) {
  // Used nodes count too, since their bitmaps can be evicted. The two maxima are independent:
  // nodes of 100 x 20 and 30 x 50 give cxMax 100 and cyMax 50, though no node is 100 x 50. They
  // can rule a request out but not promise that it fits.
  OFFSCREEN_HEAP& h = H(ppdev);
  HEAPSTATS s{};
  long long best = -1;
  for (OH* list : {&h.ohFree, &h.ohUsed})
    ForEach(list, [&](OH* p) {
      const long long area = static_cast<long long>(p->cx) * p->cy;
      if (area > best) {
        best = area;
        s.cxArea = p->cx;
        s.cyArea = p->cy;
      }
      if (p->cx > s.cxMax) s.cxMax = p->cx;
      if (p->cy > s.cyMax) s.cyMax = p->cy;
    });
  h.free = s;
}

// The largest rectangles no reservation touches: each node's width is cut
// at the left edge of the reservations of its own list that overlap it.
VOID vCalculateMaximumReserved(PDEV* ppdev) {
  OFFSCREEN_HEAP& h = H(ppdev);
  HEAPSTATS s{};
  long long best = -1;
  for (OH* list : {&h.ohFree, &h.ohUsed})
    ForEach(list, [&](OH* p) {
      if (IsReserved(p)) return;
      LONG w = p->cx;
      ForEach(list, [&](OH* r) {
        if (!IsReserved(r) || r == p) return;
        // A reservation with only one extent set covers the node's full size in the other
        // direction.
        const LONG rcx = r->cxReserved ? r->cxReserved : r->cx, rcy = r->cyReserved ? r->cyReserved : r->cy;
        if (!Overlaps(p, r->xBase, r->y, rcx, rcy)) return;
        const bool starts_outside = p->xBase < r->xBase || p->y < r->y;
        const bool ends_inside = r->xBase + rcx < p->xBase + p->cx || r->y + rcy < p->y + p->cy;
        if (starts_outside || ends_inside) {
          // For a node at 0 with width 100 and a reservation at 60 with width 20, the cut is 60,
          // so 60 columns remain. A reservation that begins at or left of the node's edge leaves
          // 0.
          const LONG cut = r->xBase - p->xBase;
          w = cut < w ? (cut > 0 ? cut : 0) : w;
        }
      });
      const long long area = static_cast<long long>(w) * p->cy;
      if (area > best) {
        best = area;
        s.cxArea = w;
        s.cyArea = p->cy;
      }
      if (w > s.cxMax) s.cxMax = w;
      if (p->cy > s.cyMax) s.cyMax = p->cy;
    });
  h.reservation = s;
}

namespace {

// Whether a free neighbour may be merged into the node: free, no
// reservation of its own, and exactly adjacent along the whole edge (the
// links say who the neighbours were; the positions say they still are).
bool MergeableRight(PDEV* ppdev, const OH* n, const OH* r) {
  return r && !IsSentinel(ppdev, r) && r->lState == OH_FREE && !IsReserved(r) && r->cy == n->cy &&
         r->pohUp == n->pohUp && r->pohDown == n->pohDown && r->xBase == n->xBase + n->cx && r->y == n->y;
}

bool MergeableDown(PDEV* ppdev, const OH* n, const OH* d) {
  return d && !IsSentinel(ppdev, d) && d->lState == OH_FREE && !IsReserved(d) && d->cx == n->cx &&
         d->pohLeft == n->pohLeft && d->pohRight == n->pohRight && d->y == n->y + n->cy && d->xBase == n->xBase;
}

// Reservations are recorded at the node's full size, so these tests keep a reserved node from
// growing and blurring the rectangle it reserves.
bool ReservedFullWidth(const OH* n) { return n->cxReserved != 0 && n->cxReserved <= n->cx; }
bool ReservedFullHeight(const OH* n) { return n->cyReserved != 0 && n->cyReserved <= n->cy; }

// The merged node takes over every neighbour link that named the node it
// absorbed (it covers that node's edge), so that no link is left naming a
// pooled node and the neighbours stay mergeable.
void Absorb(PDEV* ppdev, OH* n, OH* gone) {
  // The caller must already have enlarged n and copied the outer link of the absorbed node,
  // because ToPool wipes that node.
  Unlink(gone);
  OFFSCREEN_HEAP& h = H(ppdev);
  for (OH* list : {&h.ohFree, &h.ohUsed, &h.ohPermanent})
    for (OH* p = list->pohNext; p != list; p = p->pohNext)
      for (OH** link : {&p->pohLeft, &p->pohUp, &p->pohRight, &p->pohDown})
        if (*link == gone) *link = n;
  for (OH** link : {&n->pohLeft, &n->pohUp, &n->pohRight, &n->pohDown})
    if (*link == gone) *link = &h.ohFree;
  ToPool(ppdev, gone);
  // If n is on the free list, its key changes here without the node moving, so the list may be out
  // of order until pohFree unlinks and reinserts the result.
  n->ulSizeKey = Key(n->cx, n->cy);
}

// Merging right or down keeps n, while merging left or up dissolves n into the neighbour, so
// callers must go on with the returned node. Each merge changes the edges and may make another
// neighbour fit, hence the restart; it ends because every merge uses up one node.
OH* Coalesce(PDEV* ppdev, OH* n) {
  for (bool again = true; again;) {
    again = false;
    OH* r = n->pohRight;
    if (!ReservedFullWidth(n) && MergeableRight(ppdev, n, r)) {
      n->cx += r->cx;
      n->pohRight = r->pohRight;
      Absorb(ppdev, n, r);
      again = true;
      continue;
    }
    OH* d = n->pohDown;
    if (!ReservedFullHeight(n) && MergeableDown(ppdev, n, d)) {
      n->cy += d->cy;
      n->pohDown = d->pohDown;
      Absorb(ppdev, n, d);
      again = true;
      continue;
    }
    // Going further would pool n itself and lose its reservation with it.
    if (IsReserved(n)) break;
    OH* l = n->pohLeft;
    if (l && !IsSentinel(ppdev, l) && l->lState == OH_FREE && !ReservedFullWidth(l) && !IsReserved(l) &&
        l->cy == n->cy && l->pohUp == n->pohUp && l->pohDown == n->pohDown && l->pohRight == n && l->xBase + l->cx == n->xBase && l->y == n->y) {
      l->cx += n->cx;
      l->pohRight = n->pohRight;
      Absorb(ppdev, l, n);
      n = l;
      again = true;
      continue;
    }
    OH* u = n->pohUp;
    if (u && !IsSentinel(ppdev, u) && u->lState == OH_FREE && !IsReserved(u) && u->cx == n->cx &&
        u->pohLeft == n->pohLeft && u->pohRight == n->pohRight && u->pohDown == n && u->y + u->cy == n->y && u->xBase == n->xBase) {
      u->cy += n->cy;
      u->pohDown = n->pohDown;
      Absorb(ppdev, u, n);
      n = u;
      again = true;
      continue;
    }
  }
  return n;
}

bool EvictOverlapping(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy) {
  // Stops evicting at the first failure; bitmaps already moved to DIBs stay there.
  bool ok = true;
  OFFSCREEN_HEAP& h = H(ppdev);
  // Each eviction frees a node that may merge with free neighbours only,
  // so the next used node stays valid.
  ForEach(&h.ohUsed, [&](OH* p) {
    if (ok && Overlaps(p, x, y, cx, cy) && !pohMoveOffscreenDfbToDib(ppdev, p)) ok = false;
  });
  return ok;
}

OH* pohMakeRoomAnywhere(PDEV* ppdev, LONG cx, LONG cy, ULONG fl) {
  OFFSCREEN_HEAP& h = H(ppdev);
  // Widths are rounded up to a multiple of 8, so 13 becomes 16. The node can thus be wider than
  // the bitmap, and the copies go by the bitmap's own size.
  cx = (cx + 7) & ~7;
  // Refuse at once what cannot fit even after every device bitmap left.
  if (cx > h.free.cxMax || cy > h.free.cyMax) return nullptr;
  const ULONG key = Key(cx, cy);
  // The first scan settles the width and the second the height. For 64 x 32, a free node of 80 x
  // 16 passes the first (0x00500010 is above 0x00400020) and is skipped by the second. Later nodes
  // are at least as wide, so the width needs no second look.
  OH* poh = h.ohFree.pohNext;
  while (poh->ulSizeKey < key) poh = poh->pohNext;
  while (poh->cy < cy) poh = poh->pohNext;
  if (poh == &h.ohFree) {
    if (fl & FLOH_NO_EVICT) return nullptr;
    for (;;) {
      // The tail is the bitmap allocated longest ago. Its freed node comes back already merged
      // with free neighbours, so several small evictions can add up to one node that is large
      // enough. Bitmaps evicted before a failure are not brought back.
      OH* tail = h.ohUsed.pohPrev;
      if (tail == &h.ohUsed) return nullptr;
      poh = pohMoveOffscreenDfbToDib(ppdev, tail);
      if (!poh) return nullptr;
      if (poh->cx >= cx && poh->cy >= cy) break;
    }
  }
  if (IsReserved(poh) && (fl & (FLOH_PERMANENT | FLOH_RESERVE))) {
    const LONG hgt = HeapHeight(ppdev);
    if (!EvictOverlapping(ppdev, ppdev->rclMemory.left, ppdev->rclMemory.top, MemoryWidth(ppdev), hgt))
      return nullptr;
    // The evictions may have merged or pooled nodes, so the earlier choice is dropped and the free
    // list searched again from the start.
    poh = nullptr;
    for (OH* p = h.ohFree.pohNext; p != &h.ohFree; p = p->pohNext)
      if (!IsReserved(p) && p->cx >= cx && p->cy >= cy) {
        poh = p;
        break;
      }
    if (!poh) return nullptr;
  }
  return bFreeRightAndBottomSpace(ppdev, poh, cx, cy, FALSE) ? poh : nullptr;
}

OH* pohMakeRoomAtLocation(PDEV* ppdev, const POINTL* pptl, LONG cx, LONG cy, ULONG fl) {
  OFFSCREEN_HEAP& h = H(ppdev);
  const LONG x = pptl->x, y = pptl->y;
  // Evicting first lets the freed pieces merge, since the search below needs one single free node
  // that contains the whole rectangle.
  if (!(fl & FLOH_NO_EVICT) && !EvictOverlapping(ppdev, x, y, cx, cy)) return nullptr;
  OH* poh = nullptr;
  for (OH* p = h.ohFree.pohNext; p != &h.ohFree; p = p->pohNext) {
    if ((fl & (FLOH_PERMANENT | FLOH_RESERVE)) && IsReserved(p)) continue;
    if (p->x <= x && p->y <= y && x + cx <= p->x + p->cx && y + cy <= p->y + p->cy) {
      poh = p;
      break;
    }
  }
  if (!poh) return nullptr;
  OH* top = nullptr;
  OH* left = nullptr;
  auto release = [&] {
    if (top) pohFree(ppdev, top);
    if (left) pohFree(ppdev, left);
  };
  // The strips above and left of the target are cut off first. For 64 x 32 at (100, 200) in a free
  // 1024 x 768 node, the top strip is 1024 x 200, the left one 100 x 568, and the target is then
  // cut from the remaining 924 x 568. Small pieces are allowed, so even a one-pixel strip gets its
  // own node and pohDown or pohRight is sure to name the new remainder.
  if (y > poh->y) {
    if (!bFreeRightAndBottomSpace(ppdev, poh, poh->cx, y - poh->y, TRUE)) return nullptr;
    top = poh;
    poh = poh->pohDown;
  }
  if (x > poh->x) {
    if (!bFreeRightAndBottomSpace(ppdev, poh, x - poh->x, poh->cy, TRUE)) {
      release();
      return nullptr;
    }
    left = poh;
    poh = poh->pohRight;
  }
  if (!bFreeRightAndBottomSpace(ppdev, poh, cx, cy, FALSE)) {
    release();
    return nullptr;
  }
  // Freeing the strips lets them merge with their other neighbours. Pinning the target meanwhile
  // keeps them from merging back into it, as only OH_FREE nodes are absorbed.
  poh->lState = OH_PINNED;
  release();
  poh->lState = OH_FREE;
  return poh;
}

}  // namespace

LONG lBytesPerPixel(const PDEV* ppdev) {
  const LONG f = static_cast<LONG>(ppdev->iBitmapFormat);
  // The BMF codes for 8, 16, 24 and 32 bits are 3 to 6, so subtracting 2 gives 1 to 4 bytes. Other
  // formats count as 1.
  return f >= BMF_8BPP && f <= BMF_32BPP ? f - 2 : 1;
}

// Shrinks poh to cx x cy at its top left corner and makes free nodes of the rest. The side with
// the larger excess gets the full-length strip, which keeps the biggest leftover whole: cutting 64
// x 32 from 924 x 568 leaves 860 x 568 on the right and 64 x 536 below.
BOOL bFreeRightAndBottomSpace(PDEV* ppdev, OH* poh, LONG cx, LONG cy, BOOL bSmall) {
  const LONG dy = poh->cy - cy, dx = poh->cx - cx;
  const bool right_full = dy < dx;
  const LONG min = bSmall ? 1 : kMinPiece;
  const bool make_right = dx >= min, make_bottom = dy >= min;
  OH* r = nullptr;
  OH* b = nullptr;
  // Both nodes are fetched before anything is changed, so on FALSE poh keeps its size and links.
  if (make_right && !(r = FromPool(ppdev))) return FALSE;
  if (make_bottom && !(b = FromPool(ppdev))) {
    if (r) ToPool(ppdev, r);
    return FALSE;
  }
  const bool listed = poh->pohNext != nullptr && (poh->lState == OH_FREE || poh->lState == OH_PINNED);
  if (listed) Unlink(poh);
  // The old size is saved because the bottom step shrinks poh->cy before the right piece is built,
  // and that piece may need the full height.
  const LONG cy_old = poh->cy;
  const LONG cx_old = poh->cx;
  if (b) {
    b->lState = OH_FREE;
    b->x = poh->xBase;
    b->y = poh->y + cy;
    b->cx = right_full && r ? cx : cx_old;
    b->cy = dy;
    b->pohLeft = poh->pohLeft;
    b->pohRight = poh->pohRight;
    b->pohDown = poh->pohDown;
    b->pohUp = poh;
    poh->cy = cy;
  }
  if (r) {
    r->lState = OH_FREE;
    r->x = poh->xBase + cx;
    r->y = poh->y;
    r->cx = dx;
    r->cy = right_full || !b ? cy_old : cy;
    r->pohUp = poh->pohUp;
    r->pohRight = poh->pohRight;
    r->pohDown = poh->pohDown;
    r->pohLeft = poh;
    poh->cx = cx;
  }
  // The node's own links change only now, after both pieces have copied the old outer neighbours
  // from it.
  if (b) poh->pohDown = b;
  if (r) poh->pohRight = r;
  // The shorter strip borders the longer one: a right piece as high as poh has the bottom piece
  // below it, and a bottom piece as wide as poh has the right piece beside it.
  if (r && b && r->cy == poh->cy) r->pohDown = b;
  if (r && b && b->cx == poh->cx) b->pohRight = r;
  for (OH* p : {r, b})
    if (p) {
      SetBase(ppdev, p);
      InsertFree(ppdev, p);
    }
  poh->ulSizeKey = Key(poh->cx, poh->cy);
  // The node has shrunk, so it needs a new place in the key order.
  if (listed) InsertFree(ppdev, poh);
  return TRUE;
}

OH* pohAllocate(PDEV* ppdev, const POINTL* pptl, LONG cx, LONG cy, ULONG fl, LONG xOffset) {
  // A null list link means the heap is not enabled, as vDisableOffscreenHeap zeroes the structure.
  if (cx <= 0 || cy <= 0 || !H(ppdev).ohFree.pohNext) return nullptr;
  OH* poh = pptl ? pohMakeRoomAtLocation(ppdev, pptl, cx, cy, fl) : pohMakeRoomAnywhere(ppdev, cx, cy, fl);
  if (!poh) return nullptr;
  OFFSCREEN_HEAP& h = H(ppdev);
  poh->pdsurf = nullptr;
  // A reservation stays on the free list with its size recorded, so device bitmaps may still
  // borrow the space until bOhCommit claims it.
  if (fl & FLOH_RESERVE) {
    poh->cxReserved = poh->cx;
    poh->cyReserved = poh->cy;
    Unlink(poh);
    InsertFree(ppdev, poh);
  } else {
    Unlink(poh);
    if (fl & FLOH_PERMANENT) {
      poh->lState = OH_PERMANENT;
      InsertAfter(&h.ohPermanent, poh);
    } else {
      poh->lState = OH_USED;
      InsertAfter(&h.ohUsed, poh);
    }
  }
  SetBase(ppdev, poh);
  // xOffset shifts only the committed position. A permanent node uses it at once; a reservation
  // goes on at its base until it is committed.
  if (fl & (FLOH_PERMANENT | FLOH_RESERVE)) {
    poh->xCommitted = poh->xBase + xOffset;
    poh->lCommittedOffset = poh->y * MemoryWidth(ppdev) + poh->xCommitted;
    poh->pvCommitted = Address(ppdev, poh->xCommitted, poh->y);
    if (fl & FLOH_PERMANENT) MakeCommittedEffective(poh);
  }
  if (fl & (FLOH_PERMANENT | FLOH_RESERVE)) vCalculateMaximumReserved(ppdev);
  if (fl & FLOH_PERMANENT) vCalculateMaximumNonPermanent(ppdev);
  return poh;
}

OH* pohFree(PDEV* ppdev, OH* poh) {
  // A null node, or one that an earlier merge returned to the pool, is ignored, which lets callers
  // free both strips without tracking merges.
  if (!poh || poh->lState == OH_POOLED || IsSentinel(ppdev, poh)) return nullptr;
  const bool had_reservation_effect = poh->lState == OH_PERMANENT || IsReserved(poh);
  // A device bitmap may occupy a reserved node, so freeing the bitmap leaves the reservation sizes
  // in place. Any other free cancels them.
  if (poh->lState != OH_USED) {
    poh->cxReserved = poh->cyReserved = 0;
    poh->xCommitted = poh->xBase;
    poh->lCommittedOffset = poh->lBaseOffset;
    poh->pvCommitted = poh->pvBase;
  }
  MakeBaseEffective(poh);
  // The new number tells bitmaps living in DIBs that the heap has changed; bDfbCountDownUse
  // compares it.
  ++H(ppdev).ulUniq;
  // Merge while the node is still on its own list and marked, so that it
  // is never taken for a free neighbour of itself.
  poh->lState = OH_PINNED;
  poh = Coalesce(ppdev, poh);
  Unlink(poh);
  poh->lState = OH_FREE;
  poh->pdsurf = nullptr;
  InsertFree(ppdev, poh);
  if (had_reservation_effect) vCalculateMaximumReserved(ppdev);
  vCalculateMaximumNonPermanent(ppdev);
  return poh;
}

// Turns a reserved free node permanent, or a permanent node back into a reservation. Any other
// state returns FALSE, including a reserved node that still holds a device bitmap.
BOOL bOhCommit(PDEV* ppdev, OH* poh, BOOL bCommit) {
  BOOL result = FALSE;
  if (!poh) return FALSE;
  if (bCommit && poh->lState == OH_FREE && IsReserved(poh)) {
    MakeBaseEffective(poh);
    // The pointer stays good through the evictions, because Coalesce neither absorbs nor enlarges
    // a reserved neighbour. If one fails, the node remains a free reservation.
    if (EvictOverlapping(ppdev, poh->xBase, poh->y, poh->cxReserved, poh->cyReserved)) {
      Unlink(poh);
      poh->lState = OH_PERMANENT;
      InsertAfter(&H(ppdev).ohPermanent, poh);
      MakeCommittedEffective(poh);
      result = TRUE;
    }
  } else if (!bCommit && poh->lState == OH_PERMANENT) {
    MakeBaseEffective(poh);
    poh->cxReserved = poh->cx;
    poh->cyReserved = poh->cy;
    Unlink(poh);
    poh->lState = OH_FREE;
    InsertFree(ppdev, poh);
    ++H(ppdev).ulUniq;
    result = TRUE;
  }
  vCalculateMaximumNonPermanent(ppdev);
  return result;
}

BOOL bDiscardEverythingInRectangle(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy) {
  BOOL ok = TRUE;
  // Unlike EvictOverlapping, this goes on after a failure and empties as much of the rectangle as
  // it can.
  ForEach(&H(ppdev).ohUsed, [&](OH* p) {
    if (Overlaps(p, x, y, cx, cy) && !pohMoveOffscreenDfbToDib(ppdev, p)) ok = FALSE;
  });
  return ok;
}

BOOL bCheckForDiscardEverythingInRectangle(PDEV* ppdev, const RECTL* prcl) {
  // A missing or empty rectangle answers FALSE, not TRUE. The check itself moves nothing.
  if (!prcl || prcl->left >= prcl->right || prcl->top >= prcl->bottom) return FALSE;
  const LONG x = prcl->left, y = prcl->top, cx = prcl->right - prcl->left, cy = prcl->bottom - prcl->top;
  OFFSCREEN_HEAP& h = H(ppdev);
  BOOL ok = TRUE;
  ForEach(&h.ohPermanent, [&](OH* p) {
    if (Overlaps(p, x, y, cx, cy)) ok = FALSE;
  });
  ForEach(&h.ohUsed, [&](OH* p) {
    if (IsReserved(p) && Overlaps(p, x, y, cx, cy)) ok = FALSE;
  });
  return ok;
}

// Whether the memory below the pattern strip (below the screen when there
// is no strip) could be emptied: nothing permanent or reserved lies there.
BOOL bCheckForCompleteOffscreen(PDEV* ppdev) {
  const OH* strip = ppdev->hb.pohPattern;
  const LONG top = strip ? strip->y + strip->cy : ppdev->sbFront.rcl.bottom;
  // If the strip or screen reaches the bottom of memory, this rectangle is empty and the answer is
  // FALSE.
  const RECTL below{ppdev->rclMemory.left, top, ppdev->rclMemory.right, ppdev->rclMemory.bottom};
  return bCheckForDiscardEverythingInRectangle(ppdev, &below);
}

// ---- Moves between video memory and DIBs ----
//
// The copies run through a view of the node built on the stack (a device
// bitmap surface over the node's memory), so that no engine-owned surface
// is re-pointed meanwhile and nothing needs restoring on a failed copy.

namespace {

// Do not copy a view once MakeView has filled it: so.dhsurf points at the dsurf inside the same
// object.
struct NodeView {
  SURFOBJ so{};
  DFBSURF dsurf{};
};

void MakeView(PDEV* ppdev, OH* poh, NodeView* v) {
  v->dsurf.ulLocation = DFB_IN_VIDEO_MEMORY;
  v->dsurf.cx = poh->cx;
  v->dsurf.cy = poh->cy;
  v->dsurf.ppdev = ppdev;
  v->dsurf.poh = poh;
  v->so.dhsurf = &v->dsurf;
  v->so.dhpdev = ppdev;
  v->so.hdev = ppdev->pbs->hdev;
  v->so.sizlBitmap = SIZEL{poh->cx, poh->cy};
  v->so.pvBits = v->so.pvScan0 = poh->pvAddress;
  v->so.lDelta = ppdev->lDelta;
  v->so.cjBits = static_cast<ULONG>(ppdev->lDelta) * static_cast<ULONG>(poh->cy);
  v->so.iBitmapFormat = ppdev->iBitmapFormat;
  v->so.iType = STYPE_DEVBITMAP;
  v->so.fjBitmap = BMF_TOPDOWN;
}

void RepointBitmap(DFBSURF* pdsurf, PVOID pvScan0, LONG lDelta) {
  // The cast relies on the DFBSURF standing at the start of its DEVBITMAP. A bitmap without a
  // surface handle yet has nothing to update.
  auto* pdb = reinterpret_cast<DEVBITMAP*>(pdsurf);
  if (!pdb->hsurf) return;
  if (SURFOBJ* so = EngLockSurface(pdb->hsurf)) {
    so->pvBits = so->pvScan0 = pvScan0;
    so->lDelta = lDelta;
    so->cjBits = static_cast<ULONG>(lDelta) * static_cast<ULONG>(pdsurf->cy);
    EngUnlockSurface(so);
  }
}

}  // namespace

// The bitmap's state changes only after the copy has succeeded; every earlier failure deletes the
// new DIB and leaves the bitmap in video memory. Returns the freed node after merging, which
// pohMakeRoomAnywhere measures.
OH* pohMoveOffscreenDfbToDib(PDEV* ppdev, OH* poh) {
  if (!poh || poh->lState != OH_USED || !poh->pdsurf) return nullptr;
  DFBSURF* pdsurf = poh->pdsurf;
  HBITMAP hbm = EngCreateBitmap(SIZEL{pdsurf->cx, pdsurf->cy}, 0, ppdev->iBitmapFormat, BMF_TOPDOWN, nullptr);
  if (!hbm) return nullptr;
  SURFOBJ* pso = nullptr;
  if (!EngAssociateSurface(hbm, ppdev->pbs->hdev, 0) || !(pso = EngLockSurface(hbm))) {
    EngDeleteSurface(hbm);
    return nullptr;
  }
  NodeView v;
  MakeView(ppdev, poh, &v);
  RECTL rcl{0, 0, pdsurf->cx, pdsurf->cy};
  POINTL ptl{0, 0};
  if (!bBlitSxMxSingle_SW(pso, &v.so, nullptr, &rcl, &ptl, nullptr, nullptr, kRopCopy)) {
    EngUnlockSurface(pso);
    EngDeleteSurface(hbm);
    return nullptr;
  }
  pdsurf->ulLocation = DFB_IN_DIB;
  // The DIB stays locked while the bitmap lives in it; the move back to video memory unlocks and
  // deletes it.
  pdsurf->psoDib = pso;
  // The uniqueness seen is the heap's before this bitmap's node is freed:
  // the free changes it, so the bitmap's next use starts a fresh count.
  pdsurf->ulUniqSeen = H(ppdev).ulUniq;
  pdsurf->ulCountDown = 0;
  RepointBitmap(pdsurf, pso->pvScan0, pso->lDelta);
  return pohFree(ppdev, poh);
}

// On TRUE the DIB is gone and psoDib must not be used again. On FALSE the bitmap still lives in
// it, and a node already allocated has been freed.
BOOL bMoveDibToOffscreenDfbIfRoomEx(SURFOBJ* psoDib, PDEV* ppdev, DFBSURF* pdsurf, const POINTL* pptl, ULONG fl,
                                    LONG xOffset) {
  if (!psoDib || !pdsurf || ppdev->ulEnableState != PDEV_ENABLED || pdsurf->ulLocation != DFB_IN_DIB) return FALSE;
  OH* poh = pohAllocate(ppdev, pptl, pdsurf->cx, pdsurf->cy, fl, xOffset);
  if (!poh) return FALSE;
  NodeView v;
  MakeView(ppdev, poh, &v);
  RECTL rcl{0, 0, pdsurf->cx, pdsurf->cy};
  POINTL ptl{0, 0};
  if (!bBlitMxSxSingle_SW(&v.so, psoDib, nullptr, &rcl, &ptl, nullptr, nullptr, kRopCopy)) {
    pohFree(ppdev, poh);
    return FALSE;
  }
  pdsurf->ulLocation = DFB_IN_VIDEO_MEMORY;
  pdsurf->poh = poh;
  poh->pdsurf = pdsurf;
  RepointBitmap(pdsurf, poh->pvAddress, ppdev->lDelta);
  // The handle is read first because the SURFOBJ may not be touched after it is unlocked.
  HSURF hsurf = psoDib->hsurf;
  EngUnlockSurface(psoDib);
  EngDeleteSurface(hsurf);
  return TRUE;
}

BOOL bMoveDibToOffscreenDfbIfRoom(SURFOBJ* psoDib, PDEV* ppdev, DFBSURF* pdsurf) {
  // Without eviction, a returning bitmap cannot push out another and start the two trading places.
  return bMoveDibToOffscreenDfbIfRoomEx(psoDib, ppdev, pdsurf, nullptr, FLOH_NO_EVICT, 0);
}

BOOL bDfbCountDownUse(PDEV* ppdev, DFBSURF* pdsurf) {
  if (!pdsurf || pdsurf->ulLocation != DFB_IN_DIB) return FALSE;
  // A changed heap restarts the count. The first use sets it to 6 and the next five bring it down
  // to 1; the sixth after the reset reaches 0 and tries the move. Steady use is thus needed before
  // a copy is paid for.
  if (pdsurf->ulUniqSeen != H(ppdev).ulUniq) {
    pdsurf->ulUniqSeen = H(ppdev).ulUniq;
    pdsurf->ulCountDown = kPromotionUses;
    return FALSE;
  }
  // A count-down already at 0 never wraps: the bitmap is due.
  if (pdsurf->ulCountDown) --pdsurf->ulCountDown;
  if (pdsurf->ulCountDown) return FALSE;
  if (bMoveDibToOffscreenDfbIfRoom(pdsurf->psoDib, ppdev, pdsurf)) return TRUE;
  // No room without eviction: count again from here.
  pdsurf->ulCountDown = kPromotionUses;
  return FALSE;
}

BOOL bMoveAllDfbsFromOffscreenToDibs(PDEV* ppdev) {
  // The list links are null when the heap is not enabled, and walking them would fault.
  if (!H(ppdev).ohUsed.pohNext) return TRUE;
  const LONG x = ppdev->rclMemory.left, y = ppdev->rclMemory.top;
  BOOL ok = TRUE;
  ForEach(&H(ppdev).ohUsed, [&](OH* p) {
    if (Overlaps(p, x, y, MemoryWidth(ppdev), HeapHeight(ppdev)) && !pohMoveOffscreenDfbToDib(ppdev, p)) ok = FALSE;
  });
  return ok;
}

BOOL bAssertModeOffscreenHeap(PDEV* ppdev, BOOL bEnable) {
  // Enabling moves nothing; bitmaps return one at a time through bDfbCountDownUse.
  return bEnable ? TRUE : bMoveAllDfbsFromOffscreenToDibs(ppdev);
}

BOOL bEnableOffscreenHeap(PDEV* ppdev) {
  OFFSCREEN_HEAP& h = H(ppdev);
  // This forgets any earlier node blocks without freeing them, so a live heap must go through
  // vDisableOffscreenHeap first.
  std::memset(&h, 0, sizeof h);
  const LONG w = MemoryWidth(ppdev), hgt = HeapHeight(ppdev);
  const LONG sw = ppdev->sbFront.rcl.right - ppdev->sbFront.rcl.left;
  const LONG sh = ppdev->sbFront.rcl.bottom - ppdev->sbFront.rcl.top;
  if (!ppdev->pvFrameBuffer || w <= 0 || hgt <= 0 || w > kMaxHeapWidth || hgt > kMaxHeapHeight || sw <= 0 || sh <= 0 ||
      sw > w || sh > hgt)
    return FALSE;
  const LONG states[3] = {OH_FREE, OH_USED, OH_PERMANENT};
  OH* sentinels[3] = {&h.ohFree, &h.ohUsed, &h.ohPermanent};
  for (int i = 0; i < 3; ++i) {
    OH* s = sentinels[i];
    s->lState = states[i];
    s->cx = s->cy = kSentinelSize;
    s->ulSizeKey = static_cast<ULONG>(kSentinelSize);
    s->pohNext = s->pohPrev = s;
  }
  OH* all = FromPool(ppdev);
  if (!all) return FALSE;
  all->lState = OH_FREE;
  all->x = ppdev->rclMemory.left;
  all->y = ppdev->rclMemory.top;
  all->cx = w;
  all->cy = hgt;
  // The outer edges name the free sentinel, which the merge tests reject, so no node grows past
  // the memory.
  all->pohLeft = all->pohUp = all->pohRight = all->pohDown = &h.ohFree;
  SetBase(ppdev, all);
  InsertFree(ppdev, all);
  // Until the first recalculation nothing may be refused for size, and zeros here would make
  // pohMakeRoomAnywhere refuse every request.
  h.free = HEAPSTATS{kSentinelSize, kSentinelSize, kSentinelSize, kSentinelSize};
  OH* below = nullptr;
  const LONG bottom = ppdev->sbFront.rcl.bottom;
  // The area below the screen is held while the screen is placed, so it stays in one full-width
  // piece. With a 640 x 480 screen in 1024 x 768, the right piece is 384 x 480 and the area below
  // 1024 x 288; otherwise the right piece would run the full 768 down and leave only 640 x 288
  // below.
  if (hgt - bottom > 0) {
    const POINTL at{ppdev->rclMemory.left, bottom};
    below = pohAllocate(ppdev, &at, w, hgt - bottom, FLOH_PERMANENT, 0);
  }
  const POINTL origin{ppdev->sbFront.rcl.left, ppdev->sbFront.rcl.top};
  ppdev->sbFront.poh = pohAllocate(ppdev, &origin, sw, sh, FLOH_PERMANENT, 0);
  pohFree(ppdev, below);
  return ppdev->sbFront.poh != nullptr;
}

// Copies no pixels out, so bitmaps whose contents matter must be moved to DIBs beforehand.
VOID vDisableOffscreenHeap(PDEV* ppdev) {
  OFFSCREEN_HEAP& h = H(ppdev);
  // A device bitmap still in video memory loses its node with the heap: a
  // later delete must not free it again.
  if (h.ohUsed.pohNext) ForEach(&h.ohUsed, [](OH* p) {
      if (p->pdsurf) p->pdsurf->poh = nullptr;
    });
  PVOID block = h.pvBlocks;
  while (block) {
    PVOID prev;
    // The link to the next block lies inside this one, so it is read before the block is freed.
    std::memcpy(&prev, block, sizeof prev);
    EngFreeMem(block);
    block = prev;
  }
  // The zeroed links mark the heap as off for pohAllocate and bMoveAllDfbsFromOffscreenToDibs.
  std::memset(&h, 0, sizeof h);
  ppdev->sbFront.poh = nullptr;
}
