// The read-back and the texture levels over the multi-board desktop.
// ExtUpload reads a rectangle that spans boards one line and one board at
// a time, each board's part written straight to its place in the client's
// reply through the placement bit of the layout word; every offset is
// bounded by the command buffer before the first line is read. A texture
// level goes to every board's memory, at the place the home board gave it.
#include <cstring>

#include "glintstream.h"
#include "multi.h"

namespace {

constexpr LONG kFailed = -1, kBadContext = -11, kBadWindow = -12, kNoWndObj = -17, kShortInput = -18;
constexpr ULONG kPwo = 8, kHandle = 16, kX = 20, kY = 24, kW = 28, kH = 32, kKind = 36, kFormat = 40;
constexpr ULONG kPlaced = 0x80000000u;

ULONG Word(const VOID* pv, ULONG off) {
  ULONG ul;
  std::memcpy(&ul, static_cast<const BYTE*>(pv) + off, 4);
  return ul;
}
VOID PutWord(PVOID pv, ULONG off, ULONG ul) { std::memcpy(static_cast<BYTE*>(pv) + off, &ul, 4); }

WNDOBJ* WndObjOf(const VOID* pvIn) {
  const ULONG ul = Word(pvIn, kPwo);
  return ul == 0 || ul == 0xFFFFFFFFu ? nullptr : reinterpret_cast<WNDOBJ*>(static_cast<uintptr_t>(ul));
}

RECTL Intersect(const RECTL& a, const RECTL& b) {
  RECTL r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
          a.bottom < b.bottom ? a.bottom : b.bottom};
  return r;
}

// The live context the request names, its window and the request's
// WNDOBJ, checked as the single-board escape checks them.
struct Named {
  struct _RenderContext* prc;
  MULRCVIEW rc;
  OglWindow* pwnd;
  WNDOBJ* pwo;
};
LONG NamedOf(PDEV* ppdev0, const VOID* pvIn, bool bWindowOfContext, Named* pn) {
  pn->prc = gMulGl.pfnContext(ppdev0, Word(pvIn, kHandle), FALSE);
  if (!pn->prc || !gMulGl.pfnContextView(pn->prc, &pn->rc)) return kBadContext;
  pn->pwo = WndObjOf(pvIn);
  OglWindow* own = *pn->rc.ppwnd;
  if (bWindowOfContext && (!own || own->ulMagic != OGLWINDOW_MAGIC)) return kBadWindow;
  if (!pn->pwo) return kNoWndObj;
  pn->pwnd = gMulGl.pfnWindow(ppdev0, pn->pwo);
  if (!pn->pwnd || (bWindowOfContext && pn->pwnd != own)) return kBadWindow;
  return 1;
}

// Every live context of the window (stopping at the first that is not).
template <class F>
VOID EachLiveContext(OglWindow* pwnd, F f) {
  for (RCNODE* n = &pwnd->rcFirst; n && n->prc; n = n->pNext) {
    MULRCVIEW v{};
    if (!gMulGl.pfnContextView(n->prc, &v) || *v.pulMagic != MULRC_MAGIC_LIVE) break;
    f(n->prc, v);
  }
}

// The first board whose rectangle meets the client rectangle, else board 0.
ULONG HomeBoard(BOARDSET* pbs, const RECTL& client) {
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i)
    if (pbs->ppdev[i] && bMulMeets(pbs->ppdev[i]->sbFront.rclWork, client)) return i;
  return 0;
}

// The first part of the two level sub-commands: the checks, the boards
// the window does not touch given the home board's contexts, and the
// level placed and downloaded on board 0 by the single-board escape.
LONG PrepareAndPlace(SURFOBJ* pso, BOARDSET* pbs, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  PDEV* pb0 = pbs->ppdev[0];
  Named n{};
  const LONG st = NamedOf(pb0, pvIn, false, &n);
  if (st != 1) return st;
  const RECTL client = n.pwo->rclClient;
  const ULONG home = HomeBoard(pbs, client);
  PDEV* ph = pbs->ppdev[home];
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (i == home || !pb || bMulMeets(pb->sbFront.rclWork, client)) continue;
    if (!TAVO_SetCurrentBoard(pb, i)) return kFailed;
    pso->dhpdev = pb;
    vMulCopyWindowContexts(n.pwnd, ph, pb);
    const LONG id = *n.rc.aplContextId[i];
    if (id != -1 && lGlintCurrentContext(i) != id) vGlintSwitchContext(pb, id);
    RECTL c = client;
    gMulGl.pfnUpdateWindowRegisters(pb, n.prc, &c, 1);
  }
  pso->dhpdev = pb0;
  if (!TAVO_SetCurrentBoard(pb0, 0)) return kFailed;
  return gMulGl.pfnGlEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut);
}

// The last part of the two level sub-commands: the level on every other
// board, at the place board 0 gave it and with board 0's word count
// (board 0 has it from the escape).
LONG EveryOtherBoard(SURFOBJ* pso, BOARDSET* pbs, ULONG cjIn, PVOID pvIn, BOOL bUser) {
  PDEV* pb0 = pbs->ppdev[0];
  LONG result = 1;
  for (ULONG i = 1; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !TAVO_SetCurrentBoard(pb, i)) {
      result = kFailed;
      break;
    }
    pso->dhpdev = pb;
    const LONG r = gMulGl.pfnLevelDownload(pb0, pvIn, cjIn, bUser, pb);
    if (r != 1 && result == 1) result = r;
  }
  pso->dhpdev = pb0;
  if (!TAVO_SetCurrentBoard(pb0, 0)) return kFailed;
  return result;
}

}  // namespace

LONG ExtUpload(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  PDEV* ppdev = ppdevFromSurface(pso);
  BOARDSET* pbs = pMulBoardSet(ppdev);
  if (!pbs) return kFailed;
  PDEV* pb0 = pbs->ppdev[0];
  if (cjIn < 48) return kShortInput;
  Named n{};
  const LONG st = NamedOf(pb0, pvIn, true, &n);
  if (st != 1) return st;
  const ULONG sub = Word(pvIn, 0);
  const LONG x = static_cast<LONG>(Word(pvIn, kX)), y = static_cast<LONG>(Word(pvIn, kY));
  const LONG w = static_cast<LONG>(Word(pvIn, kW)), h = static_cast<LONG>(Word(pvIn, kH));
  const ULONG kind = Word(pvIn, kKind), format = Word(pvIn, kFormat);
  // A request the read-back handler refuses anyway (no rectangle, not the
  // 32-bit word format) is answered by it on the calling board, before any
  // offset is computed from it.
  if (w <= 0 || h <= 0 || format != 4) {
    if (!TAVO_SetCurrentBoard(ppdev, ppdev->ulBoard)) return 0;
    return gMulGl.pfnGlEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut);
  }
  const bool up = sub == 103;
  const bool c16 = !up && (kind == 3 || kind == 4);
  // The lines each board reads are those the single-board handler reads:
  // y to y + h - 1 in its reading order, counted as the context's
  // bottom-up flag says, except that a packed colour read always counts
  // them up from the client bottom line.
  const bool bottomUp = c16 || *n.rc.pbBottomUp != 0;
  const LONGLONG y0 = y;

  // The read's rectangle on the desktop (64 bits: the client's values).
  const RECTL& client = n.pwo->rclClient;
  LONGLONG left = LONGLONG{client.left} + x, right = left + w, top, bottom;
  if (bottomUp) {
    bottom = LONGLONG{client.bottom} - y0;
    top = bottom - h;
  } else {
    top = LONGLONG{client.top} + y0;
    bottom = top + h;
  }
  const RECTL& desk = pb0->rclDesktop;
  // Outside the window or the desktop: the handler's refusal, as above.
  if (left < client.left || right > client.right || top < client.top || bottom > client.bottom || left < desk.left ||
      right > desk.right || top < desk.top || bottom > desk.bottom) {
    if (!TAVO_SetCurrentBoard(ppdev, ppdev->ulBoard)) return 0;
    return gMulGl.pfnGlEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut);
  }
  const RECTL R{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                static_cast<LONG>(bottom)};

  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) vMulDmaIdleWait(pbs->ppdev[i]);

  // The reply's layout.
  ULONG layout = 0;
  if (!gMulGl.pfnReadLayout(n.prc, &layout)) return kFailed;
  ULONGLONG base = layout == 3 ? 24 : 44;
  ULONGLONG row = ULONGLONG(w) << (format >> 1);
  ULONG shift = format >> 1;
  LONGLONG w0 = 0;
  ULONG header[4] = {};
  if (!up) base = ((n.rc.ulBufferAddress + base + 15) & ~ULONGLONG{15}) - n.rc.ulBufferAddress;
  ULONGLONG at16 = base;
  if (c16) {
    w0 = left & ~LONGLONG{1};
    LONGLONG words = (right + 1) / 2 - w0 / 2;
    if (words & 1) ++words;
    header[0] = static_cast<ULONG>(left & 1);
    header[1] = static_cast<ULONG>(words);
    header[2] = gMulGl.pfnPackedReadMode(pb0);
    header[3] = static_cast<ULONG>(desk.right - desk.left);
    row = 4ull * static_cast<ULONGLONG>(words);
    base = at16 + 16;
    shift = format >> 2;
  }
  // Every offset the loop writes lies inside the command buffer.
  if (base + row * static_cast<ULONGLONG>(h) > n.rc.cjBuffer) return kShortInput;
  if (c16 && !gMulGl.pfnStoreReply(n.prc, static_cast<ULONG>(at16), header, sizeof header)) return kFailed;

  PutWord(pvIn, kH, 1);
  LONG result = 1, first_failure = 1;
  bool any = false;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !bMulMeets(pb->sbFront.rclWork, R)) continue;
    const RECTL I = Intersect(R, pb->sbFront.rclWork);
    if (!TAVO_SetCurrentBoard(pb, i)) {
      result = kFailed;
      break;
    }
    pso->dhpdev = pb;
    vMulDmaIdleWait(pb);
    PutWord(pvIn, kX, static_cast<ULONG>(x + (I.left - R.left)));
    PutWord(pvIn, kW, static_cast<ULONG>(I.right - I.left));
    // Lines of R read before this board's part: from the bottom line up
    // when the lines count from the bottom.
    const ULONGLONG s = static_cast<ULONGLONG>(bottomUp ? R.bottom - I.bottom : I.top - R.top);
    // A packed colour line holds whole words: each board's part starts at
    // the word of its first pixel.
    const ULONGLONG column = c16 ? static_cast<ULONGLONG>(((I.left & ~LONG{1}) - w0)) << shift
                                 : static_cast<ULONGLONG>(I.left - R.left) << shift;
    ULONGLONG offset = base + s * row + column;
    LONGLONG line = LONGLONG{y} + static_cast<LONGLONG>(s);
    for (LONG k = 0; k < I.bottom - I.top; ++k, offset += row, ++line) {
      if (!gMulGl.pfnWriteLayout(n.prc, kPlaced | static_cast<ULONG>(offset))) {
        result = kFailed;
        break;
      }
      PutWord(pvIn, kY, static_cast<ULONG>(line));
      result = gMulGl.pfnGlEscape(pso, OPENGL_CMD, cjIn, pvIn, cjOut, pvOut);
      any = true;
      if (result != 1) break;
    }
    if (result != 1 && first_failure == 1) first_failure = result;
  }
  TAVO_SetCurrentBoard(pb0, 0);
  pso->dhpdev = pb0;
  gMulGl.pfnWriteLayout(n.prc, layout);
  // The request as the caller sent it.
  PutWord(pvIn, kX, static_cast<ULONG>(x));
  PutWord(pvIn, kY, static_cast<ULONG>(y));
  PutWord(pvIn, kW, static_cast<ULONG>(w));
  PutWord(pvIn, kH, static_cast<ULONG>(h));
  if (!any) return 1;  // no board meets the rectangle: nothing is read
  return first_failure != 1 ? first_failure : result;
}

LONG MultiTmapUpdateLBData(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  BOARDSET* pbs = pMulBoardSet(ppdevFromSurface(pso));
  if (!pbs) return kFailed;
  const LONG r = PrepareAndPlace(pso, pbs, iEsc, cjIn, pvIn, cjOut, pvOut);
  if (r != 1) return r;
  return EveryOtherBoard(pso, pbs, cjIn, pvIn, FALSE);
}

LONG MultiTmapUpdateLBDataFast(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  BOARDSET* pbs = pMulBoardSet(ppdevFromSurface(pso));
  if (!pbs) return kFailed;
  const LONG r = PrepareAndPlace(pso, pbs, iEsc, cjIn, pvIn, cjOut, pvOut);
  if (r != 1) return r;
  // A board that could not take the level (its client memory gone since
  // board 0 read it) is reported as board 0's failure would be.
  const LONG rest = EveryOtherBoard(pso, pbs, cjIn, pvIn, TRUE);
  return rest != 1 ? rest : r;
}
