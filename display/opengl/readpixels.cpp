// Pixel read-back of depth, stencil and colour (sub-commands 103 and 121)
// and the copy between a window's colour buffers (119). The read units are
// set up so that one rendered rectangle sends its values to the output
// FIFO; an upload engine collects them (the output FIFO of one chip or of
// both chips of a dual board, PERMEDIA 2 output DMA or Gamma output DMA
// through the line buffer, or Gamma output DMA into locked memory) and the
// handler writes them into the reply area of the context's command buffer.
//
// What a client may read is bounded before the chip is touched: the
// rectangle lies inside the window's client rectangle and the screen, its
// size is computed in 64 bits, and the reply lies inside the command
// buffer. Every wait for the chip is bounded; a chip that stops delivering
// fails the request.
#include <algorithm>
#include <cstring>

#include "drawables.h"
#include "gldraw.h"
#include "glstate.h"
#include "glsubmit.h"
#include "hal.h"
#include "readpixels.h"

namespace {

constexpr LONG kLineStep = 0x10000;
constexpr ULONG kBroadcastBoth = 3;
constexpr ULONG kRasterizerDual = 0x20000;
constexpr ULONG kGammaOutDone = 2;
constexpr ULONG kBurst = 8;

GlintInfo* Gli(PDEV* ppdev) { return ppdev ? ppdev->pGLInfo : nullptr; }
ULONG Board(PDEV* ppdev) { return ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0; }
bool IsGamma(PDEV* ppdev) { return bGlintBoardStatus(ppdev, GBS_GAMMA); }
bool IsDual(PDEV* ppdev) { return (ppdev->flChipClass & CC_DUAL) != 0; }
bool Interleaved(PDEV* ppdev) { return (ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE) != 0; }

LONG Entries(PDEV* ppdev, LONG n) { return (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 * n : n; }
VOID Reserve(PDEV* ppdev, LONG n) { T_GLintIFifoWait(ppdev, Entries(ppdev, n)); }
VOID Write(PDEV* ppdev, ULONG ulTag, ULONG ulValue) { vIFifoRegWrite_GL(ppdev, ulTag, ulValue); }

const LINE_BUFFER_INFO* LineBuffer(PDEV* ppdev) {
  GlintInfo* gli = Gli(ppdev);
  return gli && gli->LineBuffer.pvKernelAddress && gli->LineBuffer.ulSize >= 4 ? &gli->LineBuffer : nullptr;
}

ULONG ChunkWords(const LINE_BUFFER_INFO* lb) {
  return std::min<ULONG>(GL_LINE_BUFFER_CHUNK_WORDS, lb->ulSize / 4);
}

// The rectangle every engine renders: height lines from y, one line a step
// (dy), each from x to x + width - 1.
VOID RectangleProgram(PDEV* ppdev, ULONG ulXDom, ULONG ulXSub, ULONG ulDXDom, LONG y, LONG dy, LONG cy) {
  Reserve(ppdev, 8);
  Write(ppdev, GLTAG_START_X_DOM, ulXDom << 16);
  Write(ppdev, GLTAG_DX_DOM, ulDXDom);
  Write(ppdev, GLTAG_DX_SUB, ulDXDom);
  Write(ppdev, GLTAG_START_X_SUB, ulXSub << 16);
  Write(ppdev, GLTAG_START_Y, static_cast<ULONG>(y) << 16);
  Write(ppdev, GLTAG_DY, static_cast<ULONG>(dy));
  Write(ppdev, GLTAG_COUNT, static_cast<ULONG>(cy));
  Write(ppdev, GLTAG_RENDER, GLRENDER_TRAPEZOID);
}

VOID Rectangle(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy) {
  RectangleProgram(ppdev, static_cast<ULONG>(x), static_cast<ULONG>(x + cx), 0, y, kLineStep, cy);
}

// Waits for the Gamma's output DMA to report its end (bit 1 of its flags).
BOOL WaitGammaOut(PDEV* ppdev) {
  return bGlintWaitUntil(ppdev, [&] { return (T_GLintCtrlRegRead(ppdev, GAMMA_COMMAND_INT_FLAGS) & kGammaOutDone) != 0; });
}

BOOL GammaTransfer(PDEV* ppdev, ULONG ulSource, ULONG ulBus, ULONG cWords) {
  T_GLintCtrlRegWrite(ppdev, GAMMA_COMMAND_INT_FLAGS, kGammaOutDone);
  Reserve(ppdev, 3);
  Write(ppdev, GLTAG_GAMMA_CHIPS, ulSource);
  Write(ppdev, GLTAG_GAMMA_OUT_DMA_ADDRESS, ulBus);
  Write(ppdev, GLTAG_GAMMA_OUT_DMA_COUNT, cWords);
  return WaitGammaOut(ppdev);
}

// Whether the first line of a rectangle from y belongs to chip 0: its
// reference (y, or the window bottom line less y with interleaved frame
// buffers) is even.
bool FirstLineChip0(PDEV* ppdev, LONG y, LONG lBottomLine) {
  const LONG ref = Interleaved(ppdev) ? lBottomLine - y : y;
  return (ref & 1) == 0;
}

// ---- The reply area ----

struct ReplyArea {
  ULONG ulOffset;      // bytes from the start of the command buffer
  ULONGLONG cbRoom;    // bytes from there to the end of the buffer
  ULONG ulLayout;
  bool bPlaced;        // the multi-board layer chose the offset
};

// The reply area of a context's command buffer; FALSE without a buffer or
// when its layout word cannot be read.
BOOL GetReplyArea(RenderContext* prc, BOOL b30Bits, ReplyArea* pa) {
  if (!prc->pulCmdBuffer || !prc->cBufferWords) return FALSE;
  ULONG layout = 0;
  if (prc->ulTransport == RC_TRANSPORT_DMA)
    layout = prc->pulCmdBuffer[ICB_WORD_LAYOUT];
  else if (!bIcdReadUser(&layout, prc->pulCmdBuffer, sizeof layout))
    return FALSE;
  const ULONGLONG bytes = 4ull * prc->cBufferWords;
  ULONGLONG at = layout == 3 ? GL_REPLY_OFFSET_LAYOUT3 : GL_REPLY_OFFSET;
#ifdef MULTI_BOARD
  // The multi-board layer places each board's part itself.
  pa->bPlaced = (layout & 0x80000000u) != 0;
  if (pa->bPlaced) at = layout & (b30Bits ? 0x3FFFFFFFu : 0x7FFFFFFFu);
#else
  pa->bPlaced = false;
  (void)b30Bits;
#endif
  if (at > bytes) return FALSE;
  pa->ulOffset = static_cast<ULONG>(at);
  pa->cbRoom = bytes - at;
  pa->ulLayout = layout;
  return TRUE;
}

// ---- Request checks ----

struct ReadRequest {
  LONG x, y, cx, cy;
  ULONG ulKind, ulFormat, ulReadFormat;
};

ReadRequest ReadRequestOf(const VOID* pvIn) {
  ReadRequest r;
  r.x = static_cast<LONG>(ulRequestWord(pvIn, 20));
  r.y = static_cast<LONG>(ulRequestWord(pvIn, 24));
  r.cx = static_cast<LONG>(ulRequestWord(pvIn, 28));
  r.cy = static_cast<LONG>(ulRequestWord(pvIn, 32));
  r.ulKind = ulRequestWord(pvIn, 36);
  r.ulFormat = ulRequestWord(pvIn, 40);
  r.ulReadFormat = ulRequestWord(pvIn, 44);
  return r;
}

LONG FormatStatus(ULONG ulFormat) {
  if (ulFormat == 1 || ulFormat == 2) return GLS_BAD_PIXEL_FORMAT;
  return ulFormat == GL_READ_FORMAT_WORDS ? GLS_SUCCESS : GLS_BAD_RECTANGLE;
}

// The rectangle of window coordinates (bottom-up counts from the client
// bottom line) in screen coordinates must lie inside the client rectangle
// and the board's screen.
bool InsideWindowAndScreen(PDEV* ppdev, bool bFromBottom, const RECTL& c, LONGLONG x, LONGLONG y, LONGLONG cx,
                           LONGLONG cy) {
  if (x < 0 || y < 0 || cx <= 0 || cy <= 0) return false;
  const LONGLONG cw = LONGLONG{c.right} - c.left, ch = LONGLONG{c.bottom} - c.top;
  if (x + cx > cw || y + cy > ch) return false;
  const LONGLONG left = c.left + x, top = bFromBottom ? c.bottom - y - cy : c.top + y;
  const LONGLONG sx0 = ppdev->xOrigin, sy0 = ppdev->yOrigin;
  const LONGLONG sx1 = sx0 + ppdev->vmi.VisScreenWidth, sy1 = sy0 + ppdev->vmi.VisScreenHeight;
  return left >= sx0 && top >= sy0 && left + cx <= sx1 && top + cy <= sy1;
}

VOID SwitchTo3D(PDEV* ppdev) {
  GlintExtInfo* ext = ppdev->pGlintExt;
  if (ext && lGlintCurrentContext(Board(ppdev)) != ext->l3DContext) vGlintSwitchContext(ppdev, ext->l3DContext);
}

// A kernel buffer of n words for the values (the reply room bounds n).
PULONG Scratch(ULONGLONG n) {
  return n && n <= 0x10000000ull ? static_cast<PULONG>(EngAllocMem(0, static_cast<ULONG>(4 * n), ulAllocTag))
                                 : nullptr;
}

// The screen-buffer index of the extension record: only pair 0 exists.
constexpr ULONG kPair = 0;

}  // namespace

// Stores bytes at an offset of the reply area (checked against the room by
// the caller): straight into a DMA buffer, or under the fault guard into
// the client's view.
BOOL bStoreReadReply(RenderContext* prc, ULONG ulOffset, const VOID* pv, ULONG cb) {
  if (!cb) return TRUE;
  auto* dst = reinterpret_cast<PUCHAR>(prc->pulCmdBuffer) + ulOffset;
  if (prc->ulTransport == RC_TRANSPORT_DMA) {
    std::memcpy(dst, pv, cb);
    return TRUE;
  }
  return bIcdWriteUser(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(dst)), pv, cb);
}

// ---- Set-ups ----

BOOL bLoadReadWindowRegisters(PDEV* ppdev, RenderContext* prc, WNDOBJ* pwo, BOOL* pbLoaded) {
  GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr;
  if (pbLoaded) *pbLoaded = FALSE;
  if (!ext || !prc || !pwo) return FALSE;
  const RECTL& c = pwo->rclClient;
  const RECTL& k = ext->rclReadClient;
  const ULONG up = prc->bBottomUp ? 1 : 0;
  if (ext->ulReadClipSerial == pwo->coClient.iUniq && ext->pvReadWndobj == pwo && ext->bReadBottomUp == up &&
      k.left == c.left && k.top == c.top && k.right == c.right && k.bottom == c.bottom)
    return TRUE;
  RECTL client = c;
  // Until they are loaded nothing is kept: a failed load leaves no key.
  ext->ulReadClipSerial = 0;
  ext->pvReadWndobj = nullptr;
  if (UpdateWindowRegisters(ppdev, prc, &client, 0) != 1) return FALSE;
  ext->ulReadClipSerial = pwo->coClient.iUniq;
  ext->pvReadWndobj = pwo;
  ext->rclReadClient = c;
  ext->bReadBottomUp = up;
  if (pbLoaded) *pbLoaded = TRUE;
  return TRUE;
}

LONG BufferUploadSetup(PDEV* ppdev, RenderContext* prc, ULONG ulReadFormat, ULONG bBottomUp, ULONG ulKind,
                       LONG lContextId) {
  if (!ppdev) return -1;
  if (ReadPixelsModeSetup(ppdev, prc, ulReadFormat, bBottomUp, ulKind, lContextId) != 1) return -1;
  // With interleaved frame buffers the colour read also takes the second
  // chip's lines.
  if ((ulKind == GL_READ_KIND_FRONT || ulKind == GL_READ_KIND_BACK) && Interleaved(ppdev)) {
    const GlintExtInfo* pext = ppdev->pGlintExt;
    ULONG f = (pext ? pext->ulFBReadMode : 0) | 0x808400u;
    if (bBottomUp) f += 0x10000;
    vGlintRegWriteWaited(ppdev, GLTAG_FB_READ_MODE, f);
  }
  return 1;
}

namespace {

// The 300SX's frame-buffer memory mode before a packed read switched it to
// 32-bit pixels, per board, while one is switched.
ULONG a300SXMode[TROVAD_MAX_BOARDS];
bool ab300SXSwitched[TROVAD_MAX_BOARDS];

// The frame buffer read as 32-bit pixels (two 16-bit pixels a word).
VOID SetPixelSize32(PDEV* ppdev) {
  if (ppdev->flChipClass & CC_300SX) {
    vSync_GL(ppdev);
    const ULONG mode = T_GLintCtrlRegRead(ppdev, GLINT_FB_MODE_SEL);
    if (!ab300SXSwitched[Board(ppdev)]) a300SXMode[Board(ppdev)] = mode;
    ab300SXSwitched[Board(ppdev)] = true;
    T_GLintCtrlRegWrite(ppdev, GLINT_FB_MODE_SEL, mode & ~6u);
  } else if (ppdev->flChipClass & (CC_500TX | CC_MX)) {
    vGlintRegWriteWaited(ppdev, GLTAG_PIXEL_SIZE, 0);
  } else if (ppdev->flChipClass & CC_PERMEDIA_CLASS) {
    vGlintRegWriteWaited(ppdev, GLTAG_FB_READ_PIXEL, 2);
  }
}

// The pixel size back to what the 3-D register context holds for the
// desktop (16 bits on a 16-bit desktop, which the read is made for; the
// desktop's own on any other), the 300SX's memory mode as it was.
VOID RestorePixelSize(PDEV* ppdev) {
  if (ppdev->flChipClass & CC_300SX) {
    if (!ab300SXSwitched[Board(ppdev)]) return;
    vSync_GL(ppdev);
    T_GLintCtrlRegWrite(ppdev, GLINT_FB_MODE_SEL, a300SXMode[Board(ppdev)]);
    ab300SXSwitched[Board(ppdev)] = false;
  } else {
    InitPixelSizeRegs(ppdev);
  }
}

// The read-mode word of the frame buffer read as 32-bit words (two 16-bit
// pixels each): the pitch of a line in words.
ULONG PackedReadMode(PDEV* ppdev) {
  return ppdev->lDelta > 0 ? ulGlintReadModeOf(static_cast<ULONG>(ppdev->lDelta), 2, (ppdev->flChipClass & CC_MX) != 0)
                           : 0;
}

LONG ScreenWidth(PDEV* ppdev) { return static_cast<LONG>(ppdev->vmi.VisScreenWidth); }

// The 16-bit colour read in word units: first word, odd pixel, words a line.
struct Words16 {
  LONG w0;
  ULONG odd;
  ULONG n;
  ULONG sub;  // right edge in words of the upload variant
};
Words16 Words16Of(PDEV* ppdev, LONG x, LONG cx, const RECTL* prclClient) {
  Words16 w;
  const LONG sx = x + prclClient->left - ppdev->xOrigin;
  w.w0 = sx & ~1;
  w.odd = static_cast<ULONG>(sx & 1);
  w.sub = static_cast<ULONG>((sx + cx + 1) / 2);
  w.n = w.sub - static_cast<ULONG>(w.w0 / 2);
  if (w.n & 1) ++w.n;
  return w;
}

// Also the frame-buffer window base, which is then no longer the one the
// read-back loaded.
VOID RestorePixelSize16(PDEV* ppdev, const RECTL* prclClient) {
  if (ppdev->pGlintExt) ppdev->pGlintExt->ulReadClipSerial = 0;
  RestorePixelSize(ppdev);
  vGlintRegWriteWaited(ppdev, GLTAG_FB_WINDOW_BASE,
                       static_cast<ULONG>(ScreenWidth(ppdev) * (prclClient->bottom - ppdev->yOrigin - 1) +
                                          (prclClient->left - ppdev->xOrigin)));
}

}  // namespace

LONG BufferUploadColor16Setup(PDEV* ppdev, RenderContext* prc, ULONG, ULONG ulKind) {
  if (!ppdev) return -1;
  SetPixelSize32(ppdev);
  const OglWindow* pwnd = prc ? prc->pwnd : nullptr;
  const bool buffered = pwnd && (pwnd->ulDBMode == OGLDB_BLIT || pwnd->ulDBMode == OGLDB_PAGEFLIP);
  ULONG offset = 0;
  if (ulKind == GL_READ_KIND_BACK)
    offset = buffered ? pwnd->aulBufOffset[kPair + 1] / 2 : 0;
  else if (pwnd)
    offset = pwnd->aulBufOffset[kPair] / 2;
  Reserve(ppdev, 8);
  Write(ppdev, GLTAG_FB_READ_MODE, PackedReadMode(ppdev) | 0x8400u);
  Write(ppdev, GLTAG_LB_READ_MODE, 0);
  Write(ppdev, GLTAG_FILTER_MODE, 0x200);
  Write(ppdev, GLTAG_FB_WRITE_MODE, 0);
  Write(ppdev, GLTAG_LB_WRITE_MODE, 0);
  Write(ppdev, GLTAG_LB_READ_FORMAT, 0);
  Write(ppdev, GLTAG_LB_WRITE_MODE, 0);
  Write(ppdev, GLTAG_FB_PIXEL_OFFSET, offset);
  return 1;
}

// ---- Upload engines ----

BOOL GlintFifoBufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, PULONG pulDst) {
  Rectangle(ppdev, x, y, cx, cy);
  return bGlintChipOutputFifoRead(ppdev, 0, pulDst, static_cast<ULONG>(cx) * static_cast<ULONG>(cy), ~0u);
}

BOOL P2DMABufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, PULONG pulDst) {
  const LINE_BUFFER_INFO* lb = LineBuffer(ppdev);
  if (!lb) return FALSE;
  Rectangle(ppdev, x, y, cx, cy);
  const ULONG n = static_cast<ULONG>(cx) * static_cast<ULONG>(cy), step = ChunkWords(lb);
  for (ULONG done = 0; done < n;) {
    const ULONG chunk = std::min(step, n - done);
    if (IsGamma(ppdev)) {
      Reserve(ppdev, 2);
      Write(ppdev, GLTAG_GAMMA_OUT_DMA_ADDRESS, lb->ulBusAddressLow);
      Write(ppdev, GLTAG_GAMMA_OUT_DMA_COUNT, chunk);
    } else {
      T_GLintCtrlRegWrite(ppdev, GLINT_OUT_DMA_ADDRESS, lb->ulBusAddressLow);
      T_GLintCtrlRegWrite(ppdev, GLINT_OUT_DMA_COUNT, chunk);
    }
    if (!bGlintWaitUntil(ppdev, [&] { return static_cast<LONG>(T_GLintCtrlRegRead(ppdev, GLINT_OUT_DMA_COUNT)) <= 0; }))
      return FALSE;
    std::memcpy(pulDst + done, lb->pvKernelAddress, 4 * chunk);
    done += chunk;
  }
  return TRUE;
}

BOOL GammaDMABufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, PULONG pulDst) {
  const LINE_BUFFER_INFO* lb = LineBuffer(ppdev);
  GlintInfo* gli = Gli(ppdev);
  if (!lb || !gli) return FALSE;
  Rectangle(ppdev, x, y, cx, cy);
  const ULONG n = static_cast<ULONG>(cx) * static_cast<ULONG>(cy), step = ChunkWords(lb);
  for (ULONG done = 0; done < n;) {
    const ULONG chunk = std::min(step, n - done);
    if (!GammaTransfer(ppdev, gli->ulGammaChipsHalf, lb->ulBusAddressLow, chunk)) return FALSE;
    std::memcpy(pulDst + done, lb->pvKernelAddress, 4 * chunk);
    done += chunk;
  }
  return TRUE;
}

BOOL GammaLockedDMABufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, ULONG ulBusDst) {
  GlintInfo* gli = Gli(ppdev);
  if (!gli) return FALSE;
  Rectangle(ppdev, x, y, cx, cy);
  return GammaTransfer(ppdev, gli->ulGammaChipsHalf, ulBusDst,
                       static_cast<ULONG>(cx) * static_cast<ULONG>(cy));
}

BOOL GammaDualGlintLockedDMABufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, ULONG ulBusDst,
                                         LONG lBottomLine) {
  Rectangle(ppdev, x, y, cx, cy);
  const bool first0 = FirstLineChip0(ppdev, y, lBottomLine);
  const ULONG up = static_cast<ULONG>((cy + 1) / 2), down = static_cast<ULONG>(cy / 2);
  const ULONG line = 4 * static_cast<ULONG>(cx);
  const ULONG lines[2] = {first0 ? up : down, first0 ? down : up};
  const ULONG start[2] = {first0 ? ulBusDst : ulBusDst + line, first0 ? ulBusDst + line : ulBusDst};
  for (ULONG chip = 0; chip < 2; ++chip) {
    if (!lines[chip]) continue;
    T_GLintCtrlRegWrite(ppdev, GAMMA_COMMAND_INT_FLAGS, kGammaOutDone);
    Reserve(ppdev, 4);
    Write(ppdev, GLTAG_GAMMA_CHIPS, chip);
    Write(ppdev, GLTAG_GAMMA_OUT_RECT_ADDRESS, start[chip]);
    Write(ppdev, GLTAG_GAMMA_OUT_RECT_STRIDE, 2 * line);
    Write(ppdev, GLTAG_GAMMA_OUT_RECT_CONTROL, static_cast<ULONG>(cx) | ((lines[chip] | 0x3000u) << 12));
    if (!WaitGammaOut(ppdev)) return FALSE;
  }
  return TRUE;
}

BOOL DualGlintFifoBufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, PULONG pulDst, LONG lBottomLine) {
  Rectangle(ppdev, x, y, cx, cy);
  const bool first0 = FirstLineChip0(ppdev, y, lBottomLine);
  const ULONG w = static_cast<ULONG>(cx), h = static_cast<ULONG>(cy);
  const ULONG lines0 = h / 2 + ((h & 1) && first0 ? 1 : 0);
  const ULONG first[2] = {first0 ? 0u : 1u, first0 ? 1u : 0u};
  const ULONG count[2] = {lines0, h - lines0};
  for (ULONG chip = 0; chip < 2; ++chip)
    for (ULONG i = 0; i < count[chip]; ++i)
      if (!bGlintChipOutputFifoRead(ppdev, chip, pulDst + (first[chip] + 2 * i) * w, w, ~0u)) return FALSE;
  return TRUE;
}

BOOL GlintFifoColor16BufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, const RECTL* prclClient,
                                  PULONG pulDst) {
  if (!prclClient) return FALSE;
  const Words16 w = Words16Of(ppdev, x, cx, prclClient);
  vGlintRegWriteWaited(ppdev, GLTAG_FB_WINDOW_BASE, 0);
  const ULONG slope = ScreenWidth(ppdev) == 800 ? 0x80000u : 0u;
  const ULONG words = w.sub - static_cast<ULONG>(w.w0 / 2);
  RectangleProgram(ppdev, static_cast<ULONG>(w.w0 / 2), w.sub, slope,
                   prclClient->bottom - ppdev->yOrigin - y - 1, -kLineStep, cy);
  BOOL ok = TRUE;
  ULONG out = 0;
  for (LONG line = 0; line < cy && ok; ++line) {
    LONG left = cx;
    for (ULONG i = 0; i < words; ++i) {
      ULONG v = 0;
      if (!bGlintChipOutputFifoRead(ppdev, 0, &v, 1, 1)) {
        ok = FALSE;
        break;
      }
      // A leading odd pixel is the high half of the first word.
      if (i == 0 && w.odd) {
        if (left-- > 0) pulDst[out++] = v >> 16;
        continue;
      }
      if (left-- > 0) pulDst[out++] = v & 0xFFFFu;
      if (left-- > 0) pulDst[out++] = v >> 16;
    }
  }
  RestorePixelSize16(ppdev, prclClient);
  return ok;
}

namespace {

// The packed 16-bit colour read of 121 into the reply area (after the
// caller's checks): header {odd, n, read mode, screen width} and n words a
// line.
LONG GlintReadFrameStore16(RenderContext* prc, PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy,
                           const RECTL* prclClient, ULONG ulKind, ULONG ulAt, bool bHeader) {
  if (BufferUploadColor16Setup(ppdev, prc, 1, ulKind) != 1) return GLS_READ_SETUP;
  vGlintRegWriteWaited(ppdev, GLTAG_FB_WINDOW_BASE, 0);
  const Words16 w = Words16Of(ppdev, x, cx, prclClient);
  const ULONG header[4] = {w.odd, w.n, PackedReadMode(ppdev), static_cast<ULONG>(ScreenWidth(ppdev))};
  const ULONG slope = ScreenWidth(ppdev) == 800 ? 0x80000u : 0u;
  // Row y counts up from the client bottom line: the walk goes up from it.
  RectangleProgram(ppdev, static_cast<ULONG>(w.w0 / 2), static_cast<ULONG>(w.w0 / 2) + w.n, slope,
                   prclClient->bottom - ppdev->yOrigin - y - 1, -kLineStep, cy);
  const ULONGLONG n = ULONGLONG{w.n} * static_cast<ULONG>(cy);
  PULONG values = Scratch(n);
  BOOL ok = values != nullptr;
  if (ok) ok = bGlintChipOutputFifoRead(ppdev, 0, values, static_cast<ULONG>(n), kBurst);
  vGlintRegWriteWaited(ppdev, GLTAG_FILTER_MODE, 0);
  RestorePixelSize16(ppdev, prclClient);
  LONG status = ok ? GLS_SUCCESS : GLS_FAILED;
  // A read placed by the multi-board layer gets its header from there.
  const ULONG cbHeader = bHeader ? sizeof header : 0;
  if (ok && (!bStoreReadReply(prc, ulAt, header, cbHeader) ||
             !bStoreReadReply(prc, ulAt + cbHeader, values, static_cast<ULONG>(4 * n))))
    status = GLS_FAILED;
  if (values) EngFreeMem(values);
  return status;
}

}  // namespace

// ---- Read-back ----

LONG GlintReadPixels(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = nullptr;
  OglWindow* pwnd = nullptr;
  LONG status = lRequestContextAndWindow(ppdev, pvIn, &prc, &pwnd);
  if (status != GLS_SUCCESS) return status;
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  const ReadRequest r = ReadRequestOf(pvIn);
  const bool dual = IsDual(ppdev) && (r.ulKind == GL_READ_KIND_DEPTH || r.ulKind == GL_READ_KIND_STENCIL ||
                                      Interleaved(ppdev));
  if (r.ulKind < GL_READ_KIND_DEPTH || r.ulKind > GL_READ_KIND_BACK) return GLS_BAD_RECTANGLE;
  if (!InsideWindowAndScreen(ppdev, prc->bBottomUp, pwo->rclClient, r.x, r.y, r.cx, r.cy)) return GLS_BAD_RECTANGLE;
  if ((status = FormatStatus(r.ulFormat)) != GLS_SUCCESS) return status;
  ReplyArea area;
  if (!GetReplyArea(prc, FALSE, &area)) return GLS_REPLY_TOO_LARGE;
  const ULONGLONG n = static_cast<ULONGLONG>(r.cx) * static_cast<ULONGLONG>(r.cy);
  if (4 * n > area.cbRoom) return GLS_REPLY_TOO_LARGE;
  GlintExtInfo* ext = ppdev->pGlintExt;
  GlintInfo* gli = Gli(ppdev);
  if (!ext || !gli) return GLS_FAILED;
  PULONG values = Scratch(n);
  if (!values) return GLS_NO_MEMORY;

  SwitchTo3D(ppdev);
  if (dual) {
    // The set-up reads the context's saved values, which saves a loaded
    // context first and gives the chips their normal broadcast mask back:
    // saved here, before the mask that reaches both chips.
    QueryContextTagValue(ppdev, GLTAG_WINDOW, lRcContextId(prc, ppdev));
    vSync_GL(ppdev);
    Reserve(ppdev, 2);
    Write(ppdev, GLTAG_BROADCAST_MASK, kBroadcastBoth);
    Write(ppdev, GLTAG_RASTERIZER_MODE, kRasterizerDual);
  }
  const LONG bottom = pwo->rclClient.bottom - 1;
  if (dual) ext->ulReadClipSerial = 0;  // a dual read loads them every time
  BOOL loaded = FALSE;
  if (!bLoadReadWindowRegisters(ppdev, prc, pwo, &loaded))
    status = GLS_READ_WINDOW_REGS;
  else if (loaded && Interleaved(ppdev))
    UpdateScanLineOwnership(ppdev, static_cast<ULONG>(bottom));
  if (status == GLS_SUCCESS &&
      BufferUploadSetup(ppdev, prc, r.ulReadFormat, prc->bBottomUp, r.ulKind, lRcContextId(prc, ppdev)) != 1)
    status = GLS_READ_SETUP;
  if (status == GLS_SUCCESS) {
    BOOL ok;
    if ((ppdev->flChipClass & CC_PERMEDIA2) && LineBuffer(ppdev))
      ok = P2DMABufferUpload(ppdev, r.x, r.y, r.cx, r.cy, values);
    else if (dual)
      ok = DualGlintFifoBufferUpload(ppdev, r.x, r.y, r.cx, r.cy, values, bottom);
    else if (IsGamma(ppdev) && LineBuffer(ppdev))
      ok = GammaDMABufferUpload(ppdev, r.x, r.y, r.cx, r.cy, values);
    else
      ok = GlintFifoBufferUpload(ppdev, r.x, r.y, r.cx, r.cy, values);
    if (!ok) status = GLS_FAILED;
  }
  vGlintRegWriteWaited(ppdev, GLTAG_FILTER_MODE, 0);
  if (dual) {
    Reserve(ppdev, 2);
    Write(ppdev, GLTAG_RASTERIZER_MODE, 0);
    Write(ppdev, GLTAG_BROADCAST_MASK, gli->aulBroadcastMask[0]);
    vSync_GL(ppdev);
  }
  if (status == GLS_SUCCESS && !bStoreReadReply(prc, area.ulOffset, values, static_cast<ULONG>(4 * n)))
    status = GLS_FAILED;
  EngFreeMem(values);
  return status;
}

LONG GlintReadPixelsFast16(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = nullptr;
  OglWindow* pwnd = nullptr;
  LONG status = lRequestContextAndWindow(ppdev, pvIn, &prc, &pwnd);
  if (status != GLS_SUCCESS) return status;
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  const RECTL client = pwo->rclClient;
  const ReadRequest r = ReadRequestOf(pvIn);
  if (client.left < 0 || client.top < 0) return GLS_BAD_RECTANGLE;
  if (r.ulKind < GL_READ_KIND_DEPTH || r.ulKind > GL_READ_KIND_BACK) return GLS_BAD_RECTANGLE;
  // Depth and stencil read the lines y to y + h - 1 as 103 does; colour
  // counts its lines up from the client bottom line.
  const bool lb = r.ulKind <= GL_READ_KIND_STENCIL;
  if (!InsideWindowAndScreen(ppdev, lb ? prc->bBottomUp != 0 : true, client, r.x, r.y, r.cx, r.cy))
    return GLS_BAD_RECTANGLE;
  if ((status = FormatStatus(r.ulFormat)) != GLS_SUCCESS) return status;
  ReplyArea area;
  if (!GetReplyArea(prc, TRUE, &area)) return GLS_REPLY_TOO_LARGE;
  // The reply starts on a multiple of 16 bytes; a placed colour read has
  // neither the gap nor the header.
  const bool placed16 = area.bPlaced && !lb;
  const ULONG at = placed16 ? area.ulOffset : (area.ulOffset + 15u) & ~15u;
  const ULONGLONG gap = at - area.ulOffset;
  const ULONGLONG words = lb ? ULONGLONG(r.cx) * ULONGLONG(r.cy)
                             : (placed16 ? 0 : 4) + ULONGLONG(Words16Of(ppdev, r.x, r.cx, &client).n) * ULONGLONG(r.cy);
  if (gap + 4 * words > area.cbRoom) return GLS_REPLY_TOO_LARGE;
  GlintExtInfo* ext = ppdev->pGlintExt;
  if (!ext) return GLS_FAILED;

  SwitchTo3D(ppdev);
  if (!bLoadReadWindowRegisters(ppdev, prc, pwo, nullptr)) return GLS_READ_WINDOW_REGS;
  if (!lb) return GlintReadFrameStore16(prc, ppdev, r.x, r.y, r.cx, r.cy, &client, r.ulKind, at, !placed16);

  if (BufferUploadSetup(ppdev, prc, r.ulReadFormat, prc->bBottomUp, r.ulKind, lRcContextId(prc, ppdev)) != 1)
    return GLS_READ_SETUP;
  PULONG values = Scratch(words);
  if (!values) {
    vGlintRegWriteWaited(ppdev, GLTAG_FILTER_MODE, 0);
    return GLS_NO_MEMORY;
  }
  RectangleProgram(ppdev, static_cast<ULONG>(r.x), static_cast<ULONG>(r.x + r.cx), 0, r.y, kLineStep, r.cy);
  status = bGlintChipOutputFifoRead(ppdev, 0, values, static_cast<ULONG>(words), kBurst) ? GLS_SUCCESS : GLS_FAILED;
  vGlintRegWriteWaited(ppdev, GLTAG_FILTER_MODE, 0);
  if (status == GLS_SUCCESS && !bStoreReadReply(prc, at, values, static_cast<ULONG>(4 * words))) status = GLS_FAILED;
  EngFreeMem(values);
  return status;
}

// ---- Frame-buffer copy ----

namespace {

// The copy routine of the buffer swaps: the PDEV's slot when it is filled,
// else the OpenGL side's own. The slot takes a rectangle list and the
// reference rectangle the source point belongs to; the rectangle here is
// already in board coordinates, so the slot's translation is none.
VOID CopyScreen(PDEV* ppdev, RECTL* prcl, POINTL* pptl) {
  if (POINTL* t = pptlCopyTranslation(ppdev)) *t = POINTL{0, 0};
  auto pfn = reinterpret_cast<PFN_COPYSCRN2SCRN>(ppdev->fn.pfnCopyScrn2Scrn);
  if (!pfn) pfn = vGlintCopyScrn2Scrn;
  pfn(ppdev, prcl, 1, pptl, prcl);
}

constexpr ULONG kBatch = 50;
struct ClipBatch {
  ULONG c;
  RECTL arcl[kBatch];
};
static_assert(sizeof(ClipBatch) == 4 + 16 * kBatch);

// A screen buffer of the PDEV's pair 0 by its code (16 front, 64 back);
// false for another code.
bool BufferOf(PDEV* ppdev, ULONG code, POINTL* ppt) {
  const ScreenBuffer* sb = code == GL_COPY_BUFFER_FRONT  ? &ppdev->sbFront
                           : code == GL_COPY_BUFFER_BACK ? &ppdev->hb.sbBack
                                                         : nullptr;
  if (!sb) return false;
  ppt->x = sb->rcl.left;
  ppt->y = sb->rcl.top;
  return true;
}

}  // namespace

VOID v3DExtensionBlitSubRect(PDEV* ppdev, WNDOBJ* pwo, POINTL* pptlSrc, RECTL* prclDst) {
  if (!ppdev || !pwo || !pptlSrc || !prclDst) return;
  GlintInfo* gli = Gli(ppdev);
  if (gli) gli->ulSyncPending = 0;
  if (ppdev->pGlintExt) ppdev->pGlintExt->ulReadClipSerial = 0;
  Reserve(ppdev, 5);
  Write(ppdev, GLTAG_FB_WRITE_MODE, (((gli ? gli->ulWriteMode : 0) & 0x30u) | 8u) >> 3);
  Write(ppdev, GLTAG_LB_WRITE_MODE, 0);
  Write(ppdev, GLTAG_LB_READ_MODE, 0);
  Write(ppdev, GLTAG_FB_WINDOW_BASE, 0);
  Write(ppdev, GLTAG_WINDOW_ORIGIN, 0);
  // Every destination rectangle lies inside the window's client rectangle.
  RECTL dst = *prclDst;
  if (!cIntersect(&pwo->rclClient, &dst, 1)) return;
  // Each copy in board coordinates (the desktop origin taken off).
  auto copy = [&](RECTL* prcl) {
    POINTL src{pptlSrc->x + (prcl->left - prclDst->left) - ppdev->xOrigin,
               pptlSrc->y + (prcl->top - prclDst->top) - ppdev->yOrigin};
    RECTL trg{prcl->left - ppdev->xOrigin, prcl->top - ppdev->yOrigin, prcl->right - ppdev->xOrigin,
              prcl->bottom - ppdev->yOrigin};
    CopyScreen(ppdev, &trg, &src);
  };
  CLIPOBJ* pco = &pwo->coClient;
  switch (pco->iDComplexity) {
    case DC_TRIVIAL:
      copy(&dst);
      break;
    case DC_RECT: {
      RECTL r = dst;
      if (cIntersect(&pco->rclBounds, &r, 1)) copy(&r);
      break;
    }
    case DC_COMPLEX: {
      ClipBatch b;
      CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0);
      BOOL more;
      do {
        more = CLIPOBJ_bEnum(pco, sizeof b, reinterpret_cast<ULONG*>(&b));
        const ULONG c = std::min(b.c, kBatch);
        const ULONG k = cIntersect(&dst, b.arcl, c);
        for (ULONG i = 0; i < k; ++i) copy(&b.arcl[i]);
      } while (more);
      break;
    }
    default:
      break;
  }
}

LONG GlintCopyFbuffer(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = nullptr;
  OglWindow* pwnd = nullptr;
  const LONG status = lRequestContextAndWindow(ppdev, pvIn, &prc, &pwnd);
  if (status != GLS_SUCCESS) return status;
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  GlintExtInfo* ext = ppdev->pGlintExt;
  GlintInfo* gli = Gli(ppdev);
  if (!ext || !gli) return GLS_FAILED;
  if (prc->ulCreateArg) ext->flExt |= GLEXT_FL_CREATE_ARG;
  const LONG sx = static_cast<LONG>(ulRequestWord(pvIn, 20)), sy = static_cast<LONG>(ulRequestWord(pvIn, 24));
  const LONG cx = static_cast<LONG>(ulRequestWord(pvIn, 28)), cy = static_cast<LONG>(ulRequestWord(pvIn, 32));
  const LONG dx0 = static_cast<LONG>(ulRequestWord(pvIn, 36)), dy0 = static_cast<LONG>(ulRequestWord(pvIn, 40));
  const ULONG sel = ulRequestWord(pvIn, 44);
  if (cx < 1 || cy < 1) return GLS_BAD_RECTANGLE;
  // Both rectangles lie inside the window (the source in the same window
  // of the other buffer).
  const RECTL& c = pwo->rclClient;
  const LONGLONG cw = LONGLONG{c.right} - c.left, ch = LONGLONG{c.bottom} - c.top;
  if (sx < 0 || sy < 0 || dx0 < 0 || dy0 < 0 || LONGLONG{sx} + cx > cw || LONGLONG{sy} + cy > ch ||
      LONGLONG{dx0} + cx > cw || LONGLONG{dy0} + cy > ch)
    return GLS_BAD_RECTANGLE;
  const ULONG selector = sel & 0xFFFFu;
  POINTL srcPos{0, 0}, dstPos{0, 0};
  if (selector == 0) {
    if (!BufferOf(ppdev, (sel >> 16) & 0xFFu, &srcPos) || !BufferOf(ppdev, sel >> 24, &dstPos))
      return GLS_BAD_RECTANGLE;
  } else if (selector != 1 && selector != 2) {
    return GLS_BAD_RECTANGLE;
  }
  if (pwnd->ulDBMode != OGLDB_BLIT && pwnd->ulDBMode != OGLDB_PAGEFLIP && pwnd->ulDBMode != OGLDB_COLOURSPACE)
    return GLS_BAD_DB_MODE;
  if (pwnd->ulDBMode == OGLDB_COLOURSPACE && (sx != dx0 || sy != dy0)) return GLS_BAD_PIXEL_FORMAT;

  SwitchTo3D(ppdev);
  const bool hw = (gli->flFlags & GLI_HW_WRITE_MASK) != 0;
  vGlintRegWriteWaited(ppdev, hw ? GLTAG_FB_HW_WRITE_MASK : GLTAG_FB_SOFTWARE_WRITE_MASK, prc->ulWriteMask);
  LONG ddx = 0, ddy = 0;
  ULONG offset = 0;
  if (selector == 0) {
    offset = static_cast<ULONG>(ScreenWidth(ppdev) * dstPos.y + dstPos.x);
    ddx = srcPos.x - dstPos.x;
    ddy = srcPos.y - dstPos.y;
  } else {
    ULONG s = selector == 1 ? 1 : 0;
    if (pwnd->ulDBMode == OGLDB_BLIT || (pwnd->ulDBMode == OGLDB_PAGEFLIP && !pwnd->bBackShown)) s += 2;
    if (s == 1 || s == 2) {
      offset = ext->aulDisplayBufferOffset[kPair];
      ddx = static_cast<LONG>(ext->xDisplayBuffer1);
      ddy = static_cast<LONG>(ext->yDisplayBuffer1);
    } else {
      offset = ext->aulDisplayBufferOffset[kPair + 1];
      ddx = -static_cast<LONG>(ext->xDisplayBuffer1);
      ddy = -static_cast<LONG>(ext->yDisplayBuffer1);
    }
  }
  vGlintRegWriteWaited(ppdev, GLTAG_FB_PIXEL_OFFSET, offset);
  POINTL src;
  RECTL dst;
  src.x = ddx + sx + c.left;
  dst.left = dx0 + c.left;
  dst.right = dst.left + cx;
  if (prc->bBottomUp) {
    src.y = ddy + c.bottom - sy - cy;
    dst.top = c.bottom - dy0 - cy;
  } else {
    src.y = ddy + sy + c.top;
    dst.top = dy0 + c.top;
  }
  dst.bottom = dst.top + cy;
  v3DExtensionBlitSubRect(ppdev, pwo, &src, &dst);
  vGlintRegWriteWaited(ppdev, hw ? GLTAG_FB_HW_WRITE_MASK : GLTAG_FB_SOFTWARE_WRITE_MASK, gli->ulGdiWriteMask);
  return GLS_SUCCESS;
}
