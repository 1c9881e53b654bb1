// The engine's drawing objects and software drawing on arbitrary calls: an
// input is a DIB format, a clip region and a list of drawing calls with
// their rectangles, points, colours, ROP4s, mixes, brushes and styles, plus
// enumeration buffers of any size. The DIB's bits lie between guard bytes
// that no call may touch, and enumerations may not write past the sizes
// they are given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engsim.h"
#include "fuzz_harness.h"

namespace {

struct Input : fuzz::Reader {
  // The remainder keeps the sign, so coordinates run from -399 to 399 and fall on either side of
  // the surface; the word 0x8000, for one, is -32768 and gives -368.
  LONG Coord() { return static_cast<LONG>(static_cast<int16_t>(U16())) % 400; }
  // Braced initializers are evaluated left to right, so input order is fixed; nothing sorts the
  // edges, so a rectangle may be empty or inverted.
  RECTL Rect() { return RECTL{Coord(), Coord(), Coord(), Coord()}; }
};

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Unlike assert, this still stops the run in a build with NDEBUG.
void Check(bool ok) {
  if (!ok) std::abort();
}

void Guarded(uint8_t* buf, size_t used, size_t total) {
  for (size_t i = used; i < total; ++i) Check(buf[i] == kGuardByte);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{{data, size}};
  static const ULONG formats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};
  const ULONG format = formats[in.U8() % 6];
  const LONG cx = 1 + in.U8() % 96, cy = 1 + in.U8() % 64;
  // Indexed by the BMF_ constant itself, which starts at 1 for BMF_1BPP; entry 0 only fills the
  // gap.
  static const ULONG bits[] = {0, 1, 4, 8, 16, 24, 32};
  // Scan lines are padded to whole 32-bit words: 33 pixels at 1 bpp need (33 + 31) / 32 = 2 words,
  // a stride of 8 bytes.
  const size_t stride = ((static_cast<size_t>(cx) * bits[format] + 31) / 32) * 4, bytes = stride * cy;
  std::vector<uint8_t> mem(bytes + 2 * kGuard, kGuardByte);
  for (size_t i = 0; i < bytes; ++i) mem[kGuard + i] = static_cast<uint8_t>(i * 37);
  // The bitmap draws straight into mem, so the vector must neither grow nor go away before the
  // surface is deleted.
  HBITMAP h = EngCreateBitmap(SIZEL{cx, cy}, static_cast<LONG>(stride), format, (in.U8() & 1) ? BMF_TOPDOWN : 0,
                              mem.data() + kGuard);
  SURFOBJ* so = h ? EngLockSurface(h) : nullptr;
  Check(so != nullptr);
  std::vector<RECTL> rects(in.U8() % 6);
  for (RECTL& r : rects) r = in.Rect();
  eng::Clip clip(rects);
  CLIPOBJ* pco = clip.get();
  // Half the inputs replace the bounds with a rectangle that need not agree with the region's own
  // rectangles.
  if (in.U8() & 1) {
    pco->fjOptions |= OC_BANK_CLIP;
    pco->rclBounds = in.Rect();
  }
  // An enumeration into a buffer of any size.
  {
    // From 0 to 255 bytes, so the buffer may be too small for even one rectangle; the 32 bytes
    // after it are the guard.
    const ULONG cj = in.U8();
    std::vector<uint8_t> buf(cj + 32, kGuardByte);
    CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, in.U8() % 5, 0);
    // The cap ends the loop even if a tiny buffer lets the enumeration report more without
    // advancing. The check after the loop covers the call that returned FALSE.
    for (int i = 0; i < 64 && CLIPOBJ_bEnum(pco, cj, reinterpret_cast<ULONG*>(buf.data())); ++i) Guarded(buf.data(), cj, buf.size());
    Guarded(buf.data(), cj, buf.size());
  }
  for (int call = 0; call < 6 && in.n; ++call) {
    const uint8_t kind = in.U8() % 9;
    // These operands are read for every kind, used or not, so changing the kind byte leaves the
    // meaning of the bytes up to the switch as it was.
    const ULONG color = in.U32();
    RECTL r = in.Rect();
    POINTL pt{in.Coord(), in.Coord()};
    uint8_t rows[8];
    for (uint8_t& b : rows) b = in.U8();
    std::vector<ULONG> colors(64);
    for (ULONG& c : colors) c = in.U32() & 0xFFFF;
    eng::Brush solid(color), mono(rows, color, ~color), colour(format, colors);
    BRUSHOBJ* brushes[3] = {solid.get(), mono.get(), colour.get()};
    BRUSHOBJ* pbo = brushes[in.U8() % 3];
    // The low byte is the ROP3 where the mask is set, the high byte the one where it is clear.
    const ULONG rop4 = in.U16();
    const MIX mix = in.U16();
    switch (kind) {
      case 0:
      case 1: {  // blits from the surface itself or a second DIB, with a mask
        HBITMAP hm = EngCreateBitmap(SIZEL{16, 16}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
        SURFOBJ* mask = EngLockSurface(hm);
        std::memset(mask->pvBits, in.U8(), mask->cjBits);
        POINTL mp{in.Coord(), in.Coord()}, bo{in.Coord(), in.Coord()};
        eng::Xlate table(std::vector<ULONG>(in.U8(), color));
        // Source and target are the same surface, so the two areas can overlap; only kind 1 passes
        // a translation table, which may have no entries at all.
        EngBitBlt(so, so, mask, pco, kind ? table.get() : nullptr, &r, &pt, &mp, pbo, &bo, rop4);
        EngUnlockSurface(mask);
        EngDeleteSurface(hm);
        break;
      }
      case 2: {
        HBITMAP hs = EngCreateBitmap(SIZEL{1 + in.U8() % 40, 1 + in.U8() % 40}, 0, formats[in.U8() % 6], 0, nullptr);
        SURFOBJ* src = EngLockSurface(hs);
        eng::Xlate table(std::vector<ULONG>(in.U8(), color));
        RECTL sr = in.Rect();
        // Modes 0 and 5 lie just outside the defined stretch modes 1 to 4, and the source
        // rectangle may reach beyond the source bitmap.
        EngStretchBlt(so, src, nullptr, pco, table.get(), nullptr, nullptr, &r, &sr, nullptr, in.U8() % 6);
        EngUnlockSurface(src);
        EngDeleteSurface(hs);
        break;
      }
      case 3: EngPaint(so, pco, pbo, &pt, mix); break;
      case 4: EngLineTo(so, pco, pbo, r.left, r.top, r.right, r.bottom, nullptr, mix); break;
      case 5:
      case 6: {  // strokes with styles, fills, clipped-line enumeration
        eng::Path path;
        const int subs = 1 + in.U8() % 3;
        for (int s = 0; s < subs; ++s) {
          // FIX has four fraction bits, so a signed word spans -2048 to just under 2048 pixels.
          path.MoveTo(POINTFIX{static_cast<FIX>(static_cast<int16_t>(in.U16())), static_cast<FIX>(static_cast<int16_t>(in.U16()))},
                      in.U8() & 1);
          const int pts = in.U8() % 6;
          for (int i = 0; i < pts; ++i)
            path.LineTo(POINTFIX{static_cast<FIX>(static_cast<int16_t>(in.U16())), static_cast<FIX>(static_cast<int16_t>(in.U16()))});
          if (in.U8() & 1) path.Close();
        }
        FLOAT_LONG style[4] = {in.U8() % 8, in.U8() % 8, in.U8() % 8, in.U8() % 8};
        LINEATTRS la{};
        la.fl = in.U8() & (LA_ALTERNATE | LA_STARTGAP);
        // At most 4, the number of entries in style; 0 leaves the line unstyled though pstyle is
        // set.
        la.cstyle = in.U8() % 5;
        la.pstyle = style;
        la.elStyleState = static_cast<FLOAT_LONG>(in.U32());
        if (kind == 5) {
          EngStrokePath(so, path.get(), pco, nullptr, pbo, &pt, &la, mix);
          // The enumeration must be started on this path before PATHOBJ_bEnumClipLines is called.
          PATHOBJ_vEnumStartClipLines(path.get(), pco, so, &la);
          const ULONG cb = in.U8();
          std::vector<uint8_t> buf(cb + 32, kGuardByte);
          for (int i = 0; i < 256 && PATHOBJ_bEnumClipLines(path.get(), cb, reinterpret_cast<CLIPLINE*>(buf.data())); ++i)
            Guarded(buf.data(), cb, buf.size());
          Guarded(buf.data(), cb, buf.size());
        } else {
          EngFillPath(so, path.get(), pco, pbo, &pt, mix, 1 + in.U8() % 2);
        }
        break;
      }
      default: {  // text
        eng::Font font(1 + in.U8() % 4);
        char text[9] = {};
        for (int i = 0; i < 8; ++i) text[i] = static_cast<char>(in.U8());
        // The length is 0 to 8, within the array, and being explicit it keeps zero bytes inside
        // the text.
        eng::Text t(font, pt, std::string(text, in.U8() % 9), in.U8() % 3);
        // The all-zero second rectangle ends the list, which carries no count.
        RECTL extra[2] = {in.Rect(), {0, 0, 0, 0}};
        EngTextOut(so, t.get(), font.get(), pco, (in.U8() & 1) ? extra : nullptr, (in.U8() & 1) ? &r : nullptr, pbo,
                   solid.get(), &pt, mix);
        break;
      }
    }
    // Checked after each call rather than once at the end, so an abort points at the call that
    // wrote outside the bits.
    for (size_t i = 0; i < kGuard; ++i) Check(mem[i] == kGuardByte && mem[kGuard + bytes + i] == kGuardByte);
  }
  EngUnlockSurface(so);
  EngDeleteSurface(h);
  return 0;
}
