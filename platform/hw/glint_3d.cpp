#include "hw/glint_3d.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/physmem.h"
#include "hw/region.h"

namespace hw {

using namespace gtag;

namespace {

constexpr u32 kMaxCount = 0x10000;

constexpr u32 PixMask(u32 bytes) { return bytes >= 4 ? ~0u : (1u << (8 * bytes)) - 1; }
constexpr u32 FieldMask(u32 bits) { return bits >= 32 ? ~0u : (1u << bits) - 1; }

inline u32 Lane(u32 word, u64 a, u32 bytes) {
  const u32 shift = 8 * static_cast<u32>(a & 3);
  const u64 twice = u64(word) << 32 | word;
  return static_cast<u32>(twice >> shift) & PixMask(bytes);
}

inline i32 Add(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }
// Plane arithmetic wraps as the chip's adders do (client values are arbitrary).
inline i64 WrapAdd(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b)); }
inline i64 PlaneAt(i64 line, i32 x, i32 a, i64 dx) {
  return WrapAdd(line, static_cast<i64>(static_cast<u64>(i64(x) - a) * static_cast<u64>(dx)));
}
inline i32 Low16(u32 v) { return static_cast<std::int16_t>(v & 0xFFFF); }
inline i32 High16(u32 v) { return static_cast<std::int16_t>(v >> 16); }

// The eight test functions, new FUNC stored.
bool Compare(u32 func, u32 a, u32 b) {
  switch (func & 7) {
    case 0: return false;
    case 1: return a < b;
    case 2: return a == b;
    case 3: return a <= b;
    case 4: return a > b;
    case 5: return a != b;
    case 6: return a >= b;
    default: return true;
  }
}

u32 StencilOp(u32 op, u32 value, u32 ref, u32 max) {
  switch (op & 7) {
    case 1: return 0;
    case 2: return ref & max;
    case 3: return value < max ? value + 1 : max;
    case 4: return value > 0 ? value - 1 : 0;
    case 5: return ~value & max;
    default: return value;
  }
}

// Pitch in pixels from a read mode's partial products (code k adds 16 << k).
u32 PartialProducts(u32 mode, bool mx) {
  const u32 codes[4] = {mode & 7, (mode >> 3) & 7, (mode >> 6) & 7, mx ? (mode >> 25) & 7 : 0};
  u32 pitch = 0;
  for (u32 c : codes)
    if (c) pitch += 16u << c;
  return pitch;
}

u32 Component(i64 v) {
  const i64 i = v >> 16;
  return static_cast<u32>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// Of the span [first, last) of a line whose pixel 0 lies at fb_line in
// the frame buffer and lb_line in the local buffer, the part [*f, *l) whose
// fragments reach either memory (the rest have no effect).
[[gnu::always_inline]] inline void Reaching(i32 first, i32 last, i64 fb_line, i64 fb_pixels, i64 lb_line,
                                            i64 lb_pixels, i64* f, i64* l) {
  i64 reach_lo = INT64_MAX, reach_hi = INT64_MIN;
  if (fb_pixels) reach_lo = -fb_line, reach_hi = fb_pixels - fb_line;
  if (lb_pixels) reach_lo = std::min(reach_lo, -lb_line), reach_hi = std::max(reach_hi, lb_pixels - lb_line);
  *f = std::max<i64>(first, reach_lo);
  *l = std::min<i64>(last, reach_hi);
}

}  // namespace

GlintFragment3D::GlintFragment3D(GlintChip& chip, u8* frame_buffer, u32 frame_bytes, Region* local, u8* local_host,
                                 u32 local_bytes)
    : chip_(chip),
      fb_(frame_buffer),
      fb_bytes_(frame_buffer ? frame_bytes : 0),
      lb_(local),
      lb_host_(local_host),
      lb_bytes_(local || local_host ? local_bytes : 0) {
  permedia_ = chip.IsPermediaClass();
  mx_ = chip.device_id == glint_id::kMX;
}

u32 GlintFragment3D::R(u32 tag) const { return chip_.Peek(CoreOffset(tag), 4); }

bool GlintFragment3D::ModesTake() const {
  return (R(kColorDDAMode) & 1) || (R(kDepthMode) & 1) || (R(kStencilMode) & 1) || (R(kWindow) & 9) ||
         (R(kLBWriteMode) & 1) || (R(kFBReadMode) & kReadColourOut) || ((R(kLBReadMode) >> 16) & 3);
}

GlintFragment3D::Format GlintFragment3D::DecodeFormat(u32 w) const {
  Format f;
  if (permedia_) {
    if ((w & 7) == 7) {
      f.depth_bits = 15;
      f.stencil_bits = 1;
      f.stencil_shift = 15;
    }
    return f;
  }
  f.depth_bits = std::min(16 + 8 * (w & 3), 32u);
  f.stencil_bits = 4 * ((w >> 2) & 3);
  f.stencil_shift = 16 + 4 * ((w >> 4) & 7);
  f.gid = (w >> 12) & 1;
  f.gid_shift = 16 + 4 * ((w >> 13) & 15);
  if (f.stencil_shift + f.stencil_bits > 32) f.stencil_bits = 0;
  if (f.gid_shift + 4 > 32) f.gid = false;
  return f;
}

void GlintFragment3D::StartDdas() {
  for (u32 c = 0; c < 4; ++c) {
    const u32 t = kRStart + 3 * c;
    colour_[c].line = static_cast<i32>(R(t));
    colour_[c].dx = static_cast<i32>(R(t + 1));
    colour_[c].dy = static_cast<i32>(R(t + 2));
  }
  auto wide = [&](u32 upper) { return static_cast<i64>(u64(R(upper)) << 32 | R(upper + 1)); };
  depth_.line = wide(kZStartU);
  depth_.dx = wide(kdZdxU);
  depth_.dy = wide(kdZdyDomU);
}

void GlintFragment3D::Render(u32 command) {
  ++renders;
  prim_ = (command >> kRenderPrimitiveShift) & 3;
  xdom_ = static_cast<i32>(R(kStartXDom));
  dxdom_ = static_cast<i32>(R(kdXDom));
  xsub_ = static_cast<i32>(R(kStartXSub));
  dxsub_ = static_cast<i32>(R(kdXSub));
  y_ = static_cast<i32>(R(kStartY));
  dy_ = static_cast<i32>(R(kdY));
  StartDdas();
  Sample();
  fed_command_ = command & kRenderSyncOnHostData;
  Start(prim_ == kPoint ? 1 : std::min(R(kCount), kMaxCount));
}

void GlintFragment3D::Start(u32 lines) {
  if (!fed_command_) {
    fed_ = false;
    return Walk(lines);
  }
  fed_ = true;
  fed_lines_ = lines;
  fed_left_ = 0;
}

void GlintFragment3D::StepDdas() {
  for (Dda& d : colour_) d.line = WrapAdd(d.line, d.dy);
  depth_.line = WrapAdd(depth_.line, depth_.dy);
}

// n steps at once: the wrapping sum of n steps is n times the step, wrapped.
void GlintFragment3D::StepDdas(u32 n) {
  if (!n) return;
  auto times = [n](i64 d) { return static_cast<i64>(u64(n) * static_cast<u64>(d)); };
  for (Dda& d : colour_) d.line = WrapAdd(d.line, times(d.dy));
  depth_.line = WrapAdd(depth_.line, times(depth_.dy));
}

// The line the edges stand on, then the edges stepped to the next one: a
// point covers one pixel and does not step.
[[gnu::always_inline]] inline GlintFragment3D::WalkLine GlintFragment3D::TakeLine() {
  WalkLine l;
  l.y = y_ >> 16, l.a = xdom_ >> 16;
  l.forward = prim_ == kPoint || xdom_ <= xsub_;
  l.lo = l.a, l.hi = l.a + 1;
  if (prim_ != kPoint) {
    const i32 b = xsub_ >> 16;
    l.lo = std::min(l.a, b), l.hi = std::max(l.a, b);
    xsub_ = Add(xsub_, dxsub_);
    xdom_ = Add(xdom_, dxdom_);
    y_ = Add(y_, dy_);
  }
  return l;
}

bool GlintFragment3D::NextFedLine() {
  while (fed_lines_) {
    --fed_lines_;
    const WalkLine l = TakeLine();
    const i32 y = l.y, a = l.a, lo = l.lo, hi = l.hi;
    const bool forward = l.forward;
    if (lo < hi) {
      fed_y_ = y, fed_a_ = a, fed_dir_ = forward ? 1 : -1, fed_x_ = forward ? lo : hi - 1;
      fed_left_ = static_cast<u32>(i64(hi) - lo);
      return true;
    }
    StepDdas();
  }
  return false;
}

bool GlintFragment3D::Feed(u32 tag, u32 value) {
  if (!fed_) return false;
  if (tag != kDepth && tag != kStencil && tag != kColor) {
    fed_ = false;  // any other tag abandons the primitive
    return false;
  }
  if (fed_left_ == 0 && !NextFedLine()) {
    fed_ = false;
    return false;
  }
  if (tag == kDepth)
    depth_value_ = value;
  else if (tag == kStencil)
    stencil_value_ = value;
  else
    plain_colour_ = value;
  const i32 x = fed_x_;
  fed_x_ += fed_dir_;
  --fed_left_;
  if (!scissor_ || (x >= sx0_ && x < sx1_ && fed_y_ >= sy0_ && fed_y_ < sy1_)) Fragment(x, fed_y_, fed_a_);
  if (fed_left_ == 0) {
    StepDdas();
    if (!fed_lines_) fed_ = false;
  }
  return true;
}

void GlintFragment3D::Continue(u32 tag, u32 count) {
  ReloadContinueEdges(chip_, tag, xdom_, dxdom_, xsub_, dxsub_, dy_);
  Sample();
  Start(std::min(count, kMaxCount));
}

void GlintFragment3D::Sample() {
  bytes_ = chip_.raster ? chip_.raster->PixelBytes() : 4;
  fb_read_ = R(kFBReadMode);
  lb_read_ = R(kLBReadMode);
  fb_pitch_ = PartialProducts(fb_read_, mx_);
  fb_base_ = i64(static_cast<i32>(R(kFBWindowBase))) + static_cast<i32>(R(kFBPixelOffset));
  lb_pitch_ = PartialProducts(lb_read_, mx_);
  lb_base_ = static_cast<i32>(R(kLBWindowBase));
  if (mx_ && (lb_read_ & kLBReadScreenPlace) && lb_pitch_ > 0) {
    // Patch mode: the base names the origin pixel in the patch layout; the
    // window's offset from it keeps its pixels apart from every other
    // window's.
    constexpr i64 kPatch = 16, kPatchWords = kPatch * kPatch;
    const i64 base = R(kLBWindowBase), row_words = kPatch * lb_pitch_, in_row = base % row_words;
    const i64 x0 = (in_row / kPatchWords) * kPatch + in_row % kPatch;
    const i64 y0 = (base / row_words) * kPatch + (in_row % kPatchWords) / kPatch;
    const u32 o = R(kLBWindowOffset);
    const bool up = lb_read_ & kLBReadBottomUp;
    lb_base_ = x0 + i64(Low16(o)) + (y0 + (up ? -i64(High16(o)) : i64(High16(o)))) * lb_pitch_;
  }
  lb_source_ = static_cast<i32>(R(kLBSourceOffset));
  fb_source_ = static_cast<i32>(R(kFBSourceOffset));
  scissor_ = R(kScissorMode) & 1;
  own_lines_ = line_owner >= 0 && (R(kRasterizerMode) & 0x20000);
  if (own_lines_) {
    const u32 so = R(kScanlineOwnership);
    parity_ = (so & 1) ? static_cast<i32>((so >> 2) & 1) : (line_owner & 1);
  }
  if (scissor_) {
    const u32 lo = R(kScissorMin), hi = R(kScissorMax);
    sx0_ = Low16(lo), sy0_ = High16(lo), sx1_ = Low16(hi), sy1_ = High16(hi);
  }
  filter_ = R(kFilterMode);
  read_format_ = DecodeFormat(R(kLBReadFormat));
  write_format_ = DecodeFormat(R(kLBWriteFormat));
  window_ = R(kWindow);
  stencil_mode_ = R(kStencilMode);
  stencil_data_ = R(kStencilData);
  stencil_value_ = R(kStencil);
  depth_mode_ = R(kDepthMode);
  depth_value_ = R(kDepth);
  lb_write_ = R(kLBWriteMode) & 1;
  fb_write_ = R(kFBWriteMode) & 1;
  const u32 dda = R(kColorDDAMode);
  colour_dda_ = dda & 1;
  gouraud_ = dda & 2;
  flat_colour_ = R(kDdaConstantColor);
  colour_format_ = (R(kDitherMode) >> 2) & 15;
  const u32 logic_mode = R(kLogicalOpMode);
  plain_colour_ = (logic_mode & 0x20) ? R(kConstantColor) : R(kColor);
  logic_ = logic_mode & 1;
  op_ = (logic_mode >> 1) & 15;
  read_dest_ = fb_read_ & kReadDestination;
  write_mask_ = R(kFBHardwareWriteMask) & R(kFBSoftwareWriteMask);
}

// A line's pixels [p_lo, p_hi) joined to the run [*run_lo, *run_hi) where
// they adjoin it; else the run is filled and the line starts the next.
void GlintFragment3D::JoinPlain(i64 p_lo, i64 p_hi, u32 colour, i64* run_lo, i64* run_hi) {
  if (p_lo == *run_hi) {  // the line after the run, walking down the memory
    *run_hi = p_hi;
  } else if (p_hi == *run_lo) {  // the line before it, walking up
    *run_lo = p_lo;
  } else {
    FillPlain(*run_lo, *run_hi, colour);
    *run_lo = p_lo, *run_hi = p_hi;
  }
}

void GlintFragment3D::Walk(u32 lines) {
  const i64 fb_pixels = static_cast<i64>(fb_bytes_ / bytes_);
  const i64 lb_pixels = static_cast<i64>(permedia_ ? fb_bytes_ / 2 : lb_bytes_ / 4);
  const bool fb_up = fb_read_ & kReadWindowBottomUp, lb_up = lb_read_ & kLBReadBottomUp;
  // A walk of more fragments than both memories hold pixels is cut short.
  u64 budget = static_cast<u64>(fb_pixels + lb_pixels) + kMaxCount;
  // Plain spans (a screen clear, a flat fill) all take one colour and carry
  // nothing from line to line: the colour is taken once, spans that adjoin
  // in the frame buffer are filled as one run (each pixel takes the same
  // value whenever it is written, and nothing reads it in between), and the
  // plane DDAs, which only a later continue reads, are stepped once at the end.
  const bool plain = PlainSpans();
  if (plain && prim_ != kPoint) return WalkPlain(lines, fb_pixels, lb_pixels, fb_up, lb_up, budget);
  const u32 colour = plain ? Colour(0, 0) : 0;
  const bool only_reads = !plain && Shortcuts() && OnlyReads();
  i64 run_lo = 0, run_hi = 0;
  u32 unstepped = 0;
  auto finish_plain = [&] {
    FillPlain(run_lo, run_hi, colour);
    StepDdas(unstepped);
  };
  for (; lines; --lines) {
    const WalkLine l = TakeLine();
    const i32 y = l.y, a = l.a, lo = l.lo, hi = l.hi;
    const bool forward = l.forward;
    if ((!scissor_ || (y >= sy0_ && y < sy1_)) && (!own_lines_ || (y & 1) == parity_)) {
      i32 first = lo, last = hi;
      if (scissor_) first = std::max(first, sx0_), last = std::min(last, sx1_);
      // Fragments that reach neither memory have no effect: only the rest
      // is walked.
      const i64 fb_line = fb_base_ + (fb_up ? -i64(y) : i64(y)) * fb_pitch_;
      const i64 lb_line = lb_base_ + (lb_up ? -i64(y) : i64(y)) * lb_pitch_;
      i64 f, l;
      Reaching(first, last, fb_line, fb_pixels, lb_line, lb_pixels, &f, &l);
      if (f < l) {
        const u64 n = static_cast<u64>(l - f);
        if (n > budget) {
          if (plain) finish_plain();
          return;
        }
        budget -= n;
        // f and l lie within [first, last]: 32-bit values.
        if (plain) {
          // The span's pixels in the frame buffer, as Fragment() would reach them.
          fragments += n;
          const i64 p_lo = std::max<i64>(fb_line + f, 0), p_hi = std::min<i64>(fb_line + l, fb_pixels);
          if (fb_ && p_lo < p_hi) {
            colour_writes += static_cast<u64>(p_hi - p_lo);
            JoinPlain(p_lo, p_hi, colour, &run_lo, &run_hi);
          }
        } else if (only_reads) {
          ReadSpan(f, l, y, forward);
        } else if (forward) {
          for (i64 x = f; x < l; ++x) Fragment(static_cast<i32>(x), y, a);
        } else {
          for (i64 x = l - 1; x >= f; --x) Fragment(static_cast<i32>(x), y, a);
        }
      }
    }
    if (plain)
      ++unstepped;
    else
      StepDdas();
  }
  if (plain) finish_plain();
}

// Walk's plain spans of a trapezoid, with the edges, the counts and the
// run in locals rather than in the object: a screen clear walks every line
// of the frame buffer, thousands of them, at each mode set.
void GlintFragment3D::WalkPlain(u32 lines, i64 fb_pixels, i64 lb_pixels, bool fb_up, bool lb_up, u64 budget) {
  const u32 colour = Colour(0, 0);
  i32 xdom = xdom_, xsub = xsub_, yf = y_;
  const i32 dxdom = dxdom_, dxsub = dxsub_, dy = dy_;
  const bool scissor = scissor_, own_lines = own_lines_, have_fb = fb_ != nullptr;
  const i32 sx0 = sx0_, sx1 = sx1_, sy0 = sy0_, sy1 = sy1_, parity = parity_;
  const i64 fb_base = fb_base_, fb_pitch = fb_pitch_, lb_base = lb_base_, lb_pitch = lb_pitch_;
  u64 walked = 0, written = 0;
  i64 run_lo = 0, run_hi = 0;
  u32 unstepped = 0;
  auto join = [&](i64 p_lo, i64 p_hi) { JoinPlain(p_lo, p_hi, colour, &run_lo, &run_hi); };
  // A rectangle (edges without slope, y stepping one whole line) gives every
  // line the same span, and lines one pitch apart in the frame buffer: the
  // lines that lie wholly within the frame buffer (and the scissor) are
  // taken together, as many at once as the line-by-line walk would take
  // before it leaves the memory or the scissor, its budget runs out or y
  // wraps.
  const bool rect = closed_form_walks && dxdom == 0 && dxsub == 0 && (dy == 0x10000 || dy == -0x10000) && !own_lines;
  i32 rect_first = 0, rect_last = 0;
  i64 rect_n = 0, fb_step = 0;
  if (rect) {
    rect_first = std::min(xdom >> 16, xsub >> 16), rect_last = std::max(xdom >> 16, xsub >> 16);
    if (scissor) rect_first = std::max(rect_first, sx0), rect_last = std::min(rect_last, sx1);
    rect_n = std::max<i64>(i64(rect_last) - rect_first, 0);
    fb_step = (fb_up == (dy > 0)) ? -fb_pitch : fb_pitch;
  }
  while (lines) {
    if (rect) {
      const i32 y = yf >> 16;
      const i64 fb_line = fb_base + (fb_up ? -i64(y) : i64(y)) * fb_pitch;
      if ((!scissor || (y >= sy0 && y < sy1)) &&
          (rect_n == 0 || (fb_line + rect_first >= 0 && fb_line + rect_last <= fb_pixels))) {
        // Lines k = 0 .. m - 1 from this one: y + k (or - k) stays a 32-bit
        // 16.16 value, within the scissor and, with its span, within the
        // frame buffer.
        i64 m = dy > 0 ? ((i64(INT32_MAX) - yf) >> 16) + 1 : ((i64(yf) - INT32_MIN) >> 16) + 1;
        m = std::min<i64>(m, lines);
        if (scissor) m = std::min<i64>(m, dy > 0 ? i64(sy1) - y : i64(y) - sy0 + 1);
        if (rect_n) {
          if (fb_step > 0) m = std::min<i64>(m, (fb_pixels - rect_last - fb_line) / fb_step + 1);
          if (fb_step < 0) m = std::min<i64>(m, (fb_line + rect_first) / -fb_step + 1);
          m = std::min<i64>(m, static_cast<i64>(budget / static_cast<u64>(rect_n)));
        }
        if (m > 0) {
          if (rect_n) {
            const u64 total = static_cast<u64>(m) * static_cast<u64>(rect_n);
            budget -= total;
            walked += total;
            written += total;
            const i64 p0 = fb_line + rect_first;
            join(p0, p0 + rect_n);
            if (m > 1) {
              if (fb_step == rect_n && run_hi == p0 + rect_n) {
                run_hi = p0 + m * rect_n;  // one run down the memory
              } else if (fb_step == -rect_n && run_lo == p0) {
                run_lo = p0 - (m - 1) * rect_n;  // one run up the memory
              } else {
                for (i64 k = 1; k < m; ++k) join(p0 + k * fb_step, p0 + k * fb_step + rect_n);
              }
            }
          }
          unstepped += static_cast<u32>(m);
          lines -= static_cast<u32>(m);
          yf = Add(yf, static_cast<i32>(static_cast<u32>(dy) * static_cast<u32>(m)));
          continue;
        }
      }
    }
    --lines;
    // As TakeLine: the line the edges stand on, then the edges stepped.
    const i32 y = yf >> 16, a = xdom >> 16, b = xsub >> 16;
    const i32 lo = std::min(a, b), hi = std::max(a, b);
    xsub = Add(xsub, dxsub);
    xdom = Add(xdom, dxdom);
    yf = Add(yf, dy);
    if ((!scissor || (y >= sy0 && y < sy1)) && (!own_lines || (y & 1) == parity)) {
      i32 first = lo, last = hi;
      if (scissor) first = std::max(first, sx0), last = std::min(last, sx1);
      const i64 fb_line = fb_base + (fb_up ? -i64(y) : i64(y)) * fb_pitch;
      const i64 lb_line = lb_base + (lb_up ? -i64(y) : i64(y)) * lb_pitch;
      i64 f, l;
      Reaching(first, last, fb_line, fb_pixels, lb_line, lb_pixels, &f, &l);
      if (f < l) {
        const u64 n = static_cast<u64>(l - f);
        if (n > budget) break;  // the walk is cut short here, this line's DDAs unstepped
        budget -= n;
        walked += n;
        const i64 p_lo = std::max<i64>(fb_line + f, 0), p_hi = std::min<i64>(fb_line + l, fb_pixels);
        if (have_fb && p_lo < p_hi) {
          written += static_cast<u64>(p_hi - p_lo);
          join(p_lo, p_hi);
        }
      }
    }
    ++unstepped;
  }
  xdom_ = xdom, xsub_ = xsub, y_ = yf;
  fragments += walked;
  colour_writes += written;
  FillPlain(run_lo, run_hi, colour);
  StepDdas(unstepped);
}

bool GlintFragment3D::PlainSpans() const {
  const bool copy = !colour_dda_ && (fb_read_ & kReadSource);
  return fb_write_ && !lb_write_ && !gouraud_ && !copy && !logic_ && !(fb_read_ & kReadColourOut) &&
         !((lb_read_ >> 16) & 3) && !((window_ & 1) && read_format_.gid) && !(stencil_mode_ & 1) &&
         !((depth_mode_ & 1) && ((depth_mode_ >> 4) & 7) != 7);  // a depth test that always passes is none
}

// The frame-buffer pixels [lo, hi) of plain spans: each takes the one
// colour under the write mask, as Fragment() would write it.
void GlintFragment3D::FillPlain(i64 lo, i64 hi, u32 colour) {
  if (hi <= lo) return;
  const u32 pm = PixMask(bytes_);
  if (write_mask_ == 0xFFFFFFFFu && (bytes_ == 1 || bytes_ == 2 || bytes_ == 4)) {  // every bit written: a plain fill
    const u32 v = colour & pm;
    u8* p = fb_ + static_cast<u64>(lo) * bytes_;
    const u64 n = static_cast<u64>(hi - lo);
    if (v == 0 && frame_fd >= 0) return ZeroFileMemory(frame_fd, fb_, static_cast<u64>(lo) * bytes_, n * bytes_);
    if (bytes_ == 1) {
      std::memset(p, static_cast<int>(v), n);
    } else {
      // A few pixels one by one, then the filled run copied onto the rest,
      // doubling: a screen clear is some twenty block copies, not a store
      // per pixel (a checked store each in a sanitizer build).
      const u64 total = n * bytes_, first = std::min<u64>(n, 16) * bytes_;
      const u16 h = static_cast<u16>(v);
      const void* pixel = bytes_ == 2 ? static_cast<const void*>(&h) : &v;
      for (u64 a = 0; a < first; a += bytes_) std::memcpy(p + a, pixel, bytes_);
      for (u64 done = first; done < total;) {
        const u64 step = std::min(done, total - done);
        std::memcpy(p + done, p, step);
        done += step;
      }
    }
    return;
  }
  for (i64 fp = lo; fp < hi; ++fp) {
    const u64 fa = static_cast<u64>(fp) * bytes_;
    u32 dest = 0;
    std::memcpy(&dest, fb_ + fa, bytes_);
    const u32 wm = Lane(write_mask_, fa, bytes_);
    const u32 v = ((dest & pm & ~wm) | (colour & wm)) & pm;
    std::memcpy(fb_ + fa, &v, bytes_);
  }
}

// ---- Shortcut: spans that only read ------------------------------------------------
// A walk that writes neither buffer and runs no test that rejects or counts
// (a read-back) leaves nothing but the fragment count and the words the
// filter lets out: ReadSpan sends them for a whole span, in the walk's
// order, as Fragment does one by one.

namespace {

// The n values of T from first on (the lowest address), in increasing
// order or in decreasing order from the last, each through value into w.
template <class T, class F>
[[gnu::always_inline]] inline void GatherSpan(const u8* first, size_t n, bool forward, u32* w, F value) {
  auto at = [first](size_t k) {
    T v;
    std::memcpy(&v, first + k * sizeof v, sizeof v);
    return static_cast<u32>(v);
  };
  if (forward)
    for (size_t i = 0; i < n; ++i) w[i] = value(at(i));
  else
    for (size_t i = 0; i < n; ++i) w[i] = value(at(n - 1 - i));
}

// GatherSpan of 32-bit words in increasing order through a shift and a
// mask, four words a step in a vector register (the local buffer's depth
// or stencil field of each pixel).
void GatherFields(const u8* first, size_t n, u32 shift, u32 mask, u32* w) {
  using Four = u32 __attribute__((vector_size(16)));
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Four v;
    std::memcpy(&v, first + 4 * i, sizeof v);
    v = (v >> shift) & mask;
    std::memcpy(w + i, &v, sizeof v);
  }
  for (; i < n; ++i) {
    u32 v;
    std::memcpy(&v, first + 4 * i, 4);
    w[i] = (v >> shift) & mask;
  }
}

}  // namespace

bool GlintFragment3D::OnlyReads() const {
  return !fb_write_ && !lb_write_ && !((window_ & 1) && read_format_.gid) && !(stencil_mode_ & 1) &&
         !(depth_mode_ & 1);
}

void GlintFragment3D::ReadSpan(i64 f, i64 l, i32 y, bool forward) {
  fragments += static_cast<u64>(l - f);
  const bool fb_up = fb_read_ & kReadWindowBottomUp, lb_up = lb_read_ & kLBReadBottomUp;
  const i64 fb_line = fb_base_ + (fb_up ? -i64(y) : i64(y)) * fb_pitch_;
  const i64 lb_line = lb_base_ + (lb_up ? -i64(y) : i64(y)) * lb_pitch_;
  const bool colour_out = (fb_read_ & kReadColourOut) && (filter_ & (kFilterColourTag | kFilterColourTag << 1));
  const u32 read_type = (lb_read_ >> 16) & 3;
  const u32 local_bit = read_type == 2 ? kFilterDepthTag : read_type == 1 ? kFilterStencilTag : 0;
  const bool local_out = local_bit && (filter_ & (local_bit | local_bit << 1));
  if (!colour_out && !local_out) return;  // nothing comes out
  const Format& rf = read_format_;
  const u32 pm = PixMask(bytes_);
  // Shortcut: one kind of value alone (no tag words) where nothing takes
  // the words on the way and the FIFO keeps them all: the span's values
  // gathered straight into the room they take at the FIFO's back.
  WordQueue& fifo = chip_.output_fifo;
  const u64 n = static_cast<u64>(l - f);
  if (Shortcuts() && colour_out != local_out && !chip_.output_sink &&
      !(filter_ & (colour_out ? kFilterColourTag : local_bit)) && fifo.size() + n <= GlintChip::kReadBackWords) {
    u32* const w = fifo.Extend(n);
    const i64 step = forward ? 1 : -1;
    const i64 x0 = forward ? f : l - 1;
    if (colour_out) {
      const u32 bytes = bytes_;
      const u8* const fb = fb_;
      const u64 fb_bytes = fb_bytes_;
      // A span wholly inside the frame buffer: its pixels in order, each
      // loaded at its own width rather than copied byte by byte.
      const i64 lo = fb_line + std::min(f, l - 1), hi = fb_line + std::max(f, l - 1);
      if (fb && n && (bytes == 1 || bytes == 2 || bytes == 4) && lo >= 0 && static_cast<u64>(hi + 1) * bytes <= fb_bytes) {
        const u8* const first = fb + static_cast<u64>(lo) * bytes;
        auto masked = [pm](u32 v) { return v & pm; };
        if (bytes == 4 && forward) std::memcpy(w, first, 4 * n);  // every bit of a 32-bit pixel
        else if (bytes == 4) GatherSpan<u32>(first, n, forward, w, masked);
        else if (bytes == 2) GatherSpan<u16>(first, n, forward, w, masked);
        else GatherSpan<u8>(first, n, forward, w, masked);
        return;
      }
      for (u64 i = 0; i < n; ++i) {
        const i64 fp = fb_line + x0 + step * static_cast<i64>(i);
        const u64 fa = static_cast<u64>(fp) * bytes;
        u32 dest = 0;
        if (fb && fp >= 0 && fa + bytes <= fb_bytes) std::memcpy(&dest, fb + fa, bytes);
        w[i] = dest & pm;
      }
    } else {
      const bool depth = read_type == 2, none = !depth && !rf.stencil_bits;  // no stencil bits read 0
      const u32 shift = depth ? rf.depth_shift : none ? 0 : rf.stencil_shift;
      const u32 mask = depth ? FieldMask(rf.depth_bits) : none ? 0 : FieldMask(rf.stencil_bits);
      if (!permedia_ && lb_host_) {
        // LocalWord of a GLINT's local buffer in host memory, in the loop.
        const u8* const lb = lb_host_;
        const u64 lb_bytes = lb_bytes_;
        const i64 lo = lb_line + std::min(f, l - 1), hi = lb_line + std::max(f, l - 1);
        if (n && lo >= 0 && static_cast<u64>(hi + 1) * 4 <= lb_bytes) {  // the span wholly in the buffer
          if (forward)
            GatherFields(lb + static_cast<u64>(lo) * 4, n, shift, mask, w);
          else
            GatherSpan<u32>(lb + static_cast<u64>(lo) * 4, n, forward, w,
                            [shift, mask](u32 stored) { return (stored >> shift) & mask; });
          return;
        }
        for (u64 i = 0; i < n; ++i) {
          const i64 lp = lb_line + x0 + step * static_cast<i64>(i);
          const u64 a = static_cast<u64>(lp) * 4;
          u32 stored = 0;
          if (lp >= 0 && a + 4 <= lb_bytes) std::memcpy(&stored, lb + a, 4);
          w[i] = (stored >> shift) & mask;
        }
      } else {
        for (u64 i = 0; i < n; ++i) {
          const i64 lp = lb_line + x0 + step * static_cast<i64>(i);
          const u32 stored = lp >= 0 ? LocalWord(static_cast<u64>(lp)) : 0;
          w[i] = (stored >> shift) & mask;
        }
      }
    }
    return;
  }
  auto out = [&](u32 tag_bit, u32 tag, u32 value) {
    if (filter_ & tag_bit) chip_.PushOutput(tag, GlintChip::kReadBackWords);
    if (filter_ & (tag_bit << 1)) chip_.PushOutput(value, GlintChip::kReadBackWords);
  };
  auto pixel = [&](i64 x) {
    if (colour_out) {
      const i64 fp = fb_line + x;
      const u64 fa = static_cast<u64>(fp) * bytes_;
      u32 dest = 0;
      if (fb_ && fp >= 0 && fa + bytes_ <= fb_bytes_) std::memcpy(&dest, fb_ + fa, bytes_);
      out(kFilterColourTag, kFBColorTag, dest & pm);
    }
    if (local_out) {
      const i64 lp = lb_line + x;
      const u32 stored = lp >= 0 ? LocalWord(static_cast<u64>(lp)) : 0;
      if (read_type == 2) out(kFilterDepthTag, kLBDepthTag, (stored >> rf.depth_shift) & FieldMask(rf.depth_bits));
      else out(kFilterStencilTag, kLBStencilTag,
               rf.stencil_bits ? (stored >> rf.stencil_shift) & FieldMask(rf.stencil_bits) : 0);
    }
  };
  if (forward)
    for (i64 x = f; x < l; ++x) pixel(x);
  else
    for (i64 x = l - 1; x >= f; --x) pixel(x);
}

u32 GlintFragment3D::LocalWord(u64 pixel) const {
  const u32 n = LocalBytes();
  if (permedia_) {
    const u64 a = pixel * 2;
    if (!fb_ || a + 2 > fb_bytes_) return 0;
    u16 v;
    std::memcpy(&v, fb_ + a, 2);
    return v;
  }
  const u64 a = pixel * n;
  if (a + n > lb_bytes_) return 0;
  if (lb_host_) {
    u32 v;
    std::memcpy(&v, lb_host_ + a, 4);
    return v;
  }
  return lb_->Read(static_cast<u32>(a), 4);
}

void GlintFragment3D::SetLocalWord(u64 pixel, u32 word) {
  if (permedia_) {
    const u64 a = pixel * 2;
    if (!fb_ || a + 2 > fb_bytes_) return;
    const u16 v = static_cast<u16>(word);
    std::memcpy(fb_ + a, &v, 2);
    return;
  }
  const u64 a = pixel * 4;
  if (a + 4 > lb_bytes_) return;
  if (lb_host_)
    std::memcpy(lb_host_ + a, &word, 4);
  else
    lb_->Write(static_cast<u32>(a), 4, word);
}

u32 GlintFragment3D::Colour(i32 x, i32 a) {
  if (!colour_dda_) return plain_colour_ & PixMask(bytes_);
  u32 c[4];
  if (gouraud_) {
    for (u32 i = 0; i < 4; ++i) c[i] = Component(PlaneAt(colour_[i].line, x, a, colour_[i].dx));
  } else {
    for (u32 i = 0; i < 4; ++i) c[i] = (flat_colour_ >> (8 * i)) & 0xFF;
  }
  const u32 r = c[0], g = c[1], b = c[2], al = c[3];
  switch (colour_format_) {
    case 1: return (al >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    case 2: return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    case 3: return (r >> 5) << 5 | (g >> 5) << 2 | (b >> 6);
    case 15: return r;
    default: return (al << 24 | r << 16 | g << 8 | b) & PixMask(bytes_);
  }
}

void GlintFragment3D::Fragment(i32 x, i32 y, i32 a) {
  ++fragments;
  const bool fb_up = fb_read_ & kReadWindowBottomUp, lb_up = lb_read_ & kLBReadBottomUp;
  const i64 fp = fb_base_ + x + (fb_up ? -i64(y) : i64(y)) * fb_pitch_;
  const i64 lp = lb_base_ + x + (lb_up ? -i64(y) : i64(y)) * lb_pitch_;
  const u64 fa = static_cast<u64>(fp) * bytes_;
  const bool fb_ok = fb_ && fp >= 0 && fa + bytes_ <= fb_bytes_;
  const bool lb_ok = lp >= 0;
  u32 dest = 0;
  if (fb_ok) std::memcpy(&dest, fb_ + fa, bytes_);
  dest &= PixMask(bytes_);
  const u32 stored = lb_ok ? LocalWord(static_cast<u64>(lp)) : 0;
  const Format& rf = read_format_;
  const u32 stored_depth = (stored >> rf.depth_shift) & FieldMask(rf.depth_bits);
  const u32 stored_stencil = rf.stencil_bits ? (stored >> rf.stencil_shift) & FieldMask(rf.stencil_bits) : 0;

  // Read-back through the filter.
  auto out = [&](u32 tag_bit, u32 tag, u32 value) {
    if (filter_ & tag_bit) chip_.PushOutput(tag, GlintChip::kReadBackWords);
    if (filter_ & (tag_bit << 1)) chip_.PushOutput(value, GlintChip::kReadBackWords);
  };
  if (fb_read_ & kReadColourOut) out(kFilterColourTag, kFBColorTag, dest);
  const u32 read_type = (lb_read_ >> 16) & 3;
  if (read_type == 2) out(kFilterDepthTag, kLBDepthTag, stored_depth);
  if (read_type == 1) out(kFilterStencilTag, kLBStencilTag, stored_stencil);

  bool pass = true;
  // GID test.
  if ((window_ & 1) && rf.gid) {
    const u32 gid = (stored >> rf.gid_shift) & 15, want = (window_ >> 5) & 15;
    const u32 mode = (window_ >> 1) & 3;
    const bool ok = mode == 0 ? gid == want : mode == 1 ? gid != want : true;
    if (!ok) {
      ++gid_rejects;
      pass = false;
    }
  }
  const i64 ls = lp + lb_source_;
  const u32 source = (lb_read_ & kReadSource) && ls >= 0 ? LocalWord(static_cast<u64>(ls)) : 0;

  // Stencil and depth.
  const Format& wf = write_format_;
  const u32 smax = FieldMask(std::max(wf.stencil_bits, rf.stencil_bits));
  u32 new_stencil = stored_stencil;
  bool stencil_changed = false;
  const u32 new_depth_source = (depth_mode_ >> 2) & 3;
  u32 new_depth = 0;
  if (new_depth_source == 2) {
    new_depth = depth_value_;
  } else if (new_depth_source == 1) {
    new_depth = (source >> rf.depth_shift) & FieldMask(rf.depth_bits);
  } else {
    const i64 z = PlaneAt(depth_.line, x, a, depth_.dx) >> 32;
    const i64 zmax = static_cast<i64>(FieldMask(wf.depth_bits));
    new_depth = static_cast<u32>(z < 0 ? 0 : z > zmax ? zmax : z);
  }
  new_depth &= FieldMask(wf.depth_bits);
  bool depth_pass = true;
  if (pass) {
    const bool stencil_on = stencil_mode_ & 1;
    const u32 ref = stencil_data_ & 0xFF, cmask = (stencil_data_ >> 8) & 0xFF;
    bool stencil_pass = true;
    if (stencil_on) stencil_pass = Compare(stencil_mode_ >> 10, ref & cmask, stored_stencil & cmask);
    if (stencil_pass && (depth_mode_ & 1)) depth_pass = Compare(depth_mode_ >> 4, new_depth, stored_depth);
    if (stencil_on) {
      const u32 op = !stencil_pass ? (stencil_mode_ >> 1) : !depth_pass ? (stencil_mode_ >> 4) : (stencil_mode_ >> 7);
      u32 v = StencilOp(op, stored_stencil, ref, smax);
      const u32 src = (stencil_mode_ >> 13) & 3;
      if (src == 1) v = stencil_value_ & smax;
      if (src == 2) v = rf.stencil_bits ? (source >> rf.stencil_shift) & FieldMask(rf.stencil_bits) : 0;
      const u32 wmask = (stencil_data_ >> 16) & 0xFF;
      new_stencil = ((v & wmask) | (stored_stencil & ~wmask)) & smax;
      stencil_changed = true;
    }
    if (!stencil_pass) ++stencil_rejects;
    else if (!depth_pass) ++depth_rejects;
    pass = stencil_pass && depth_pass;
  }

  // Local-buffer write.
  const bool forced = window_ & 8;
  if (lb_write_ && lb_ok && (forced || stencil_changed || pass)) {
    u32 word = stored;
    if (forced && (lb_read_ & kReadSource)) {
      word = source;
    } else {
      if (pass && (depth_mode_ & 2)) {
        const u32 m = FieldMask(wf.depth_bits) << wf.depth_shift;
        word = (word & ~m) | ((new_depth << wf.depth_shift) & m);
      }
      if (stencil_changed && wf.stencil_bits) {
        const u32 m = FieldMask(wf.stencil_bits) << wf.stencil_shift;
        word = (word & ~m) | ((new_stencil << wf.stencil_shift) & m);
      }
      if ((window_ & 0x10) && wf.gid) {
        const u32 m = 15u << wf.gid_shift;
        word = (word & ~m) | ((((window_ >> 5) & 15) << wf.gid_shift) & m);
      }
    }
    if (word != stored || forced) {
      SetLocalWord(static_cast<u64>(lp), word);
      ++local_writes;
    }
  }
  if (!pass || !fb_write_ || !fb_ok) return;

  u32 s;
  if (!colour_dda_ && (fb_read_ & kReadSource)) {
    // A copy: the pixel FBSourceOffset away.
    const i64 q = fp + fb_source_;
    const u64 qa = static_cast<u64>(q) * bytes_;
    s = 0;
    if (q >= 0 && qa + bytes_ <= fb_bytes_) std::memcpy(&s, fb_ + qa, bytes_);
  } else {
    s = Colour(x, a);
  }
  u32 r = s;
  if (logic_) {
    const u32 d = read_dest_ ? dest : 0;
    r = ((op_ & 1) ? s & d : 0) | ((op_ & 2) ? s & ~d : 0) | ((op_ & 4) ? ~s & d : 0) | ((op_ & 8) ? ~s & ~d : 0);
  }
  const u32 wm = Lane(write_mask_, fa, bytes_);
  const u32 v = ((dest & ~wm) | (r & wm)) & PixMask(bytes_);
  std::memcpy(fb_ + fa, &v, bytes_);
  ++colour_writes;
}

}  // namespace hw
