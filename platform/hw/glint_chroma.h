// The chroma test of a GLINT MX or PERMEDIA-class rendering chip: a
// fragment of the 2-D rasteriser (glint_raster.h) whose colour lies within
// two bounds can be dropped, which is how a copy skips the pixels of a
// source colour key. The 300SX and the 500TX have no such unit: the words
// reach their registers and are ignored.
//
// Registers (tags): ChromaUpperBound 0x1E1, ChromaLowerBound 0x1E2,
// ChromaTestMode 0x1E3, and the colour format of AlphaBlendMode 0x102.
//   ChromaTestMode  bit 0 on; bits 1-2 the colour tested: 0 the fragment's
//                   (the copied source pixel, the host or the constant
//                   colour), 1 the frame-buffer pixel under it; bits 3-4 what
//                   a colour within the bounds does and bits 5-6 one outside
//                   them: 0 passes, any other value drops the fragment.
//                   9 is a source colour key: within the bounds, dropped.
//   AlphaBlendMode  bits 8-11 the layout of the tested pixel, bit 13 the
//                   colour order (set: red in the high bits, as the pixel
//                   formats of the screen have it; clear: red in the low
//                   bits). Layouts: 0 8:8:8:8, 1 5:5:5:1, 2 4:4:4:4,
//                   5 3:3:2, 0xE colour index (the index is the red
//                   component); any other layout is taken as 8:8:8:8.
// The pixel's components, each as the plain value of its bits (not scaled
// to 8 bits), make a word with red in byte 0, green in byte 1, blue in
// byte 2 and alpha in byte 3 (0 for a layout without alpha); the colour is
// within the bounds when every byte of that word lies between the byte of
// the lower bound and the byte of the upper bound, both included.
// A block fill (render with fast fill and no span operation) does not pass
// through the test.
#pragma once
#include "hw/glint_tags.h"
#include "hw/hwtypes.h"

namespace hw {

class GlintChip;

struct ChromaTest {
  bool on = false;
  bool test_destination = false;  // the frame-buffer pixel, not the fragment's colour
  bool drop_within = false, drop_outside = false;
  u32 layout = 0;
  bool rgb_order = false;
  u32 upper = 0, lower = 0;


  // The test as the chip's registers set it now (off on chips without it).
  static ChromaTest Sample(const GlintChip& chip);
  // The pixel's components as the test compares them (red in byte 0).
  u32 Components(u32 pixel) const;
  bool Within(u32 pixel) const {
    if (empty_) return false;
    for (int k = 0; k < 4; ++k)
      if (((pixel >> shift_[k]) & mask_[k]) - lo_[k] > span_[k]) return false;
    return true;
  }
  // The fragments of one line of a copy: n pixels of `bytes` bytes from
  // byte address `at` (the first in drawing order) in direction dir (1 or
  // -1), each read `shift` bytes away and written unless the test drops
  // it, one after the other as the walk draws them. The caller has checked
  // that every address lies in the frame buffer. Returns the pixels written.
  u64 CopyLine(u8* fb, u64 at, i64 shift, u32 n, u32 bytes, int dir) const;
  // Takes the fields above into the form Within compares (Sample does it).
  void Prepare();
  // Whether a fragment of colour `fragment` over the frame-buffer pixel
  // `destination` is kept.
  bool Keeps(u32 fragment, u32 destination) const {
    const bool within = Within(test_destination ? destination : fragment);
    return !(within ? drop_within : drop_outside);
  }

 private:
  // Per component: its field in the pixel, and lower bound and width of
  // the range it must lie in; empty_ when some lower bound passes its upper.
  u32 shift_[4] = {}, mask_[4] = {}, lo_[4] = {}, span_[4] = {};
  bool empty_ = false;
};

}  // namespace hw
