// The 2-D rasteriser and pixel pipeline of a GLINT-family rendering chip
// (300SX, 500TX, MX, PERMEDIA, PERMEDIA 2/2V). It runs when a render or
// continue tag reaches the chip (through the input-FIFO window, a direct
// store at 0x8000 + 8 x tag, or DMA) and writes the board's frame buffer.
//
// Primitives (render tag 0x007, bits 6-7): 0 line, 1 trapezoid, 2 point.
// Edges and steps are 16.16 (0x000 StartXDom, 0x001 dXDom, 0x002 StartXSub,
// 0x003 dXSub, 0x004 StartY, 0x005 dY, 0x006 Count). The start registers
// keep their values: the walk runs on internal copies taken at the render.
//   trapezoid  Count scan lines from StartY; line y = the integer part of
//              the current y (arithmetic shift); with a and b the integer
//              parts of the dominant and subordinate edge the span is [a, b)
//              drawn left to right when XDom <= XSub, else [b, a) drawn right
//              to left (a - 1 first). After each line both edges step by
//              their slopes and y by dY. Truncating the
//              16.16 values is the chip's sampling rule: a driver that wants
//              the graphics engine's top-left convention (pixel centres, right
//              and bottom exclusive) adds 0xFFFF to a fractional edge to get
//              its ceiling, and integer edges need nothing.
//   line       Count pixels, each at the integer parts of (x, y), then
//              x += dXDom and y += dY; the pixel after the last is not drawn.
//   point      one pixel at the integer parts of (StartXDom, StartY).
// Continue tags carry a count n (0 allowed) and go on from the internal
// position: 0x00B with the same edges, 0x009 after reloading the dominant
// edge (0x000, 0x001), 0x00A the subordinate edge (0x002, 0x003), 0x008 a
// line with the steps 0x001 and 0x005 reloaded. Each render or continue
// samples the pipeline registers anew; a primitive is walked line by line
// and pixel by pixel in drawing order, so it reads what it wrote itself.
//
// Render bits: 0x1 area stipple, 0x8 fast fill, 0x800 one fragment per
// bit-mask bit (tag 0x00D), 0x1000 fragment colours from host data (tag
// 0x0FE), 0x40000 span operation. Per fragment, in this order:
//   - user scissor (0x030 bit 0): 0x031 min, 0x032 max (y << 16 | x, signed
//     16-bit halves, max exclusive), in primitive coordinates;
//   - area stipple (render bit 0 and 0x034 bit 0): rows 0x040-0x047; row =
//     (y + y offset) & 7 with the y offset in 0x034 bits 12-16, column c =
//     (x + x offset) & 31 with the x offset in bits 7-11; with bit 18 the bit
//     is bit 31 - c (the leftmost pixel in the MSB of each byte of a
//     replicated row), else bit c; bit 17 inverts; a 0 bit drops the fragment;
//   - bit mask: bits are taken in span order across spans and lines, a word
//     at a time; rasterizer mode 0x014 bit 0 takes them from bit 31 down
//     (else from bit 0 up), bits 7 and 8 first swap the bytes in each half
//     and the two halves (both: the bytes reversed), bit 1 inverts; a 0 bit
//     drops the fragment; the bits of a word left at the end of the
//     primitive are discarded;
//   - colour: fast fill without span operation (0x48) is a block fill: the
//     block colour 0x159 written under the write mask, no logic op, no reads;
//     host data: a word per fragment, or with the span bit packed pixels
//     (4, 2 or 1 per word, first pixel in the low bits; every span starts a
//     new word; 24 bpp takes one pixel per word); else read source (0x150
//     bit 0x200): the pixel at this pixel's address + 0x151 (signed pixels);
//     else fast fill (with the span bit): 0x160 when 0x15F bit 0 is set, else
//     0x159; else 0x106 when 0x105 bit 5 is set; else 0x0FE. Fast-fill and
//     block colours are 32-bit memory words: a pixel takes the byte lanes of
//     its own address (so they must be replicated at 8 and 16 bpp); all other
//     colours are the pixel value in the low bits;
//   - chroma test (glint_chroma.h; not for a block fill): a fragment whose
//     colour the test drops is not written;
//   - logic op (0x105 bit 0, op in bits 1-4, the 16 ops in the usual order
//     0 clear ... 3 copy ... 5 no-op ... 15 set) with the destination the
//     frame-buffer pixel when 0x150 bit 0x400 is set, else 0;
//   - write mask 0x158 on the byte lanes of the pixel's address: bits the mask
//     clears keep their memory value.
// Address: pixel = 0x152 + y x pitch + x; byte address = pixel x bytes per
// pixel. The pitch is the sum of the partial products in 0x150: a code k in
// bits 0-2, 3-5, 6-8 (MX: also 25-27) adds 16 << k pixels, code 0 nothing.
// Bytes per pixel: 300SX by the mode select 0x1808 (bit 2 set 1, else bit 1
// set 2, else 4); 500TX and MX by tag 0x018 (0: 4, 1: 2, 2: 1); PERMEDIA
// class by tag 0x15A (0: 1, 1: 2, 2: 4, 4: 3). Pixels outside the frame
// buffer are neither read (they read 0) nor written.
//
// Waiting: a primitive fed by bit-mask or host-data words draws only as the
// words arrive. It is abandoned (nothing more is drawn) by the next render or
// continue, or by a write of any tag other than the one that feeds it. Every
// word runs at the moment it is stored, so host words stored directly and
// words queued through a front end's FIFO window keep program order.
//
// Chip rules: a 300SX block fill with a pixel offset that is not a multiple
// of 32 draws nothing and counts in block_fill_faults. Knobs: a 300SX with
// "block_fill_restricted" block-fills at 32 bpp only whole aligned groups of
// 8 pixels of a span; "no_write_mask" makes the chip ignore tag 0x158.
// Runaway guard: counts above 65536 are taken as 65536, and a render or
// continue that is not fed by words stops after as many fragments as the
// frame buffer has pixels, plus 65536 (fragments that can reach neither the
// frame buffer nor the scissor rectangle are skipped uncounted).
//
// Left as the chip's own business, and not modelled: the frame-buffer write
// mode 0x157 and the memory controller's write mask 0x1830 (0x158 is the only
// write mask), the screen scissor (0x030 bit 1), rasterizer-mode bits 2-5
// (coordinates are always truncated), the block-size bits 4-5 of a block-fill
// render command, tag 0x154, and a scan-line interleave between the two
// chips of a dual board: every rendering chip draws all it is sent into the
// board's one frame buffer, so a broadcast of a logic op applies it twice.
// A render that the 3-D fragment path takes (glint_3d.h), and the continues
// after it, are drawn there instead.
#pragma once
#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "hw/glint_chroma.h"
#include "hw/glint_tags.h"
#include "hw/hwtypes.h"
#include "hw/region.h"
#include "hw/shortcuts.h"

namespace hw {

class GlintChip;
class GlintBoardModel;

// The edge registers a continue tag reloads, for the 2-D and the 3-D walk
// alike: ContinueNewDom the dominant edge and its slope, ContinueNewSub the
// subordinate edge and its slope, ContinueNewLine the dominant slope and
// the line step.
void ReloadContinueEdges(const GlintChip& chip, u32 tag, i32& xdom, i32& dxdom, i32& xsub, i32& dxsub, i32& dy);

class GlintRaster {
 public:
  GlintRaster(GlintChip& chip, u8* frame_buffer, u32 frame_bytes);

  // A core-register tag was written (the register already holds value).
  void Tag(u32 tag, u32 value);
  // The same for a data word (bit mask 0x00D or host colour 0x0FE): a word
  // that feeds the walk goes straight to its feed.
  void DataWord(u32 tag, u32 value);
  // DataWord as a call of its own, its arguments in registers where the
  // host's calling convention allows: the chip's store path calls it for
  // every data word, and inlining it there would slow every other word.
#if defined(__i386__)
  [[gnu::regparm(3)]]
#endif
  void DataWordCall(u32 tag, u32 value);
  // A walk tag (below kBitMaskPattern) or a data word as the chip's
  // special-word path hands it on (DataWord or Tag, which take a data word
  // alike): a call of its own for the front end's runs of FIFO-window
  // words, the bit mask's feed and Tag called in its place. Hidden: the
  // run's loop calls it directly, without the linkage table's register.
  [[gnu::visibility("hidden")]] void WalkWordCall(u32 tag, u32 value);
  // Host colour words in a row, each as DataWord takes it, as long as the
  // walk takes them as plain host words: returns how many it took (0 when
  // it takes none that way; the rest go to DataWord one by one).
  u32 HostColourRun(const RunWord* words, u32 n);
  // Bit-mask words in a row (words[0], words[stride], ..., n of them), each
  // as DataWord takes it, as long as a walk waits for them: returns how many
  // it took (the rest go to DataWord one by one).
  u32 BitMaskRun(const RunWord* words, u32 stride, u32 n);
  // Whether BitMaskRun may gain on the words one by one: a bit-mask walk
  // waits (the rows a scissor cuts go as a run as well).
  bool TakesBitMaskRun() const { return feed_ == kFeedBitMask; }
  // Tag for a tag that neither walks nor feeds (no render, continue or data
  // tag, nor any of the tags below kBitMaskPattern): it abandons a waiting
  // primitive, or goes to the 3-D path's feed.
  void OtherTag(u32 tag, u32 value) {
    if (three_d_feed_) return Tag(tag, value);
    if (feed_ != kFeedNone) Abandon();
  }
  // OtherTag while a walk waits for bit-mask words and the 3-D path waits
  // for none (TakesBitMaskRun, !ThreeDWaits).
  void EndFedWalk() { Abandon(); }
  // That OtherTag when it applies (true), else nothing (false).
  bool EndBitMaskWalk() {
    if (!TakesBitMaskRun() || three_d_feed_) return false;
    EndFedWalk();
    return true;
  }
  // Whether a primitive waits for bit-mask or host-data words, and whether
  // it is one of the 3-D path's.
  bool Waiting() const { return feed_ != kFeedNone || three_d_feed_; }
  bool ThreeDWaits() const { return three_d_feed_; }

  // The core registers the kept set-up is decoded from, which the
  // rasteriser watches (GlintChip::Watch).
  static std::span<const u16> SetupTags();

  // Knobs.
  bool block_fill_restricted = false;
  bool no_write_mask = false;
  // Off, every render and continue decodes its set-up and walks its first
  // span afresh (for tests: the general path the kept ones must match).
  bool keep_setup = Shortcuts();
  // Off, a render with the set-up kept compares every register it was
  // decoded from, rather than only when the chip's watch count moved.
  bool watch_setup = Shortcuts();
  // Off, a fill whose edges keep their x fills its lines one by one rather
  // than as one run where they adjoin (for tests: the general path).
  bool closed_form_walks = Shortcuts();
  // Off, the rows of a glyph's bit mask in a constant colour at 8 bpp are
  // drawn fragment by fragment rather than a line's 8 at once through a
  // mask (for tests: the general path).
  bool masked_rows = Shortcuts();
  // The memfd behind the frame-buffer cells (-1: they are none): a run of
  // zeroes passes over its holes.
  int frame_fd = -1;

  // What the chip did, for tests.
  u64 renders = 0;
  u64 fragments = 0;  // fragments written to the frame buffer
  u64 block_fill_faults = 0;

  // Bytes per pixel and pitch in pixels as the chip's registers give them.
  u32 PixelBytes() const;
  u32 Pitch() const;

 private:
  enum Feed : u8 { kFeedNone, kFeedBitMask, kFeedHostWord, kFeedHostPacked };
  enum Source : u8 { kSrcConstant, kSrcLane, kSrcRead, kSrcHost };

  u32 R(u32 tag) const;
  u32 PixelBytesNow() const;  // PixelBytes and Pitch, inline in the walk's set-up
  u32 PitchNow() const;
  void Render(u32 command);
  void Continue(u32 tag, u32 count);
  void OtherContinue(u32 tag, u32 count);
  void Sample(bool changed);  // pipeline registers for the walk that starts now (changed: SetupKeyChanged)
  bool SetupKeyChanged();  // Sample's memo: whether Decode must run
  void SampleScissor();
  i64 SampleOffset() const;
  template <size_t... I>
  u32 SetupRegistersDiffer(std::index_sequence<I...>) const;
  void Decode();           // the part of Sample that setup_key_ decides
  void Run();     // a walk that is not fed: every fragment at once
  bool Span(i64 a, i64 b);
  void StippleSpan(i64 a, i64 b);
  void RunColumns(i64 fb_pixels, u64 budget);
  void RunCopyColumns(i64 fb_pixels, u64 budget);
  bool RunKeyedColumns(i64 fb_pixels, u64 budget);
  void RunPlainLine(i64 fb_pixels);
  bool NextSpan();
  bool NextFedSpan();
  bool NextFedSpanSlow();
  bool MemoFedSpan();
  bool NextFragment(i32* x);
  void MaskedFragments(i32 x0, i32 dir, u32 bits);
  void Fragment(i32 x, u32 host);
  void FeedBitMask(u32 word);
  template <u32 kBytes>
  void FeedBitMaskBytes(u32 w);
  void FedScissor(u32 straight);
  void CutRowsStart();
  template <u32 kBytes, bool kLane>
  void FeedBitMaskRows(u32 w, u32 flip);
  void FeedBitMaskRowsOther(u32 w, u32 flip);
  bool RowsNow() const;
  template <u32 kBytes, bool kMasked, bool kCut>
  u32 ByteRowsRun(const RunWord* words, u32 stride, u32 n);
  bool OnGlyphSpan(i32 xdom, i32 dxdom, i32 xsub, i32 dxsub, i32 y, i32 dy, u32 lines, i64 offset) const;
  bool KeptGlyphCut();
  bool KeptGlyphStarts();
  bool KeptGlyphRender();
  void KeptEdges();
  template <u32 kBytes, bool kCut>
  u32 KeptGlyphRun(const RunWord* words, u32 stride, u32 n);
  u32 KeptGlyph(const RunWord* words, u32 stride, u32 n);
  void KeptGlyphWord(u32 word);
  void KeptGlyphState();
  void FeedHost(u32 word);
  void FeedHostPlain(u32 word);
  bool StraightLines(i64 lo, i64 hi, i64 fb_pixels, u64 budget, i64 source_shift) const;
  u32 StraightLinesInMemory(i64 lo, i64 hi, i64 fb_pixels) const;
  void Abandon() { feed_ = kFeedNone; lines_left_ = 0; span_left_ = 0; }

  GlintChip& chip_;
  const u8* regs_;  // the chip's core registers (GlintChip::CoreRegisterBytes)
  u8* fb_;
  u64 fb_bytes_;
  bool sx_, mx_, permedia_, tx_;

  // Walk.
  u32 command_ = 0, prim_ = 0;
  i32 xdom_ = 0, dxdom_ = 0, xsub_ = 0, dxsub_ = 0, y_ = 0, dy_ = 0;
  u32 lines_left_ = 0;
  i32 cur_x_ = 0, cur_y_ = 0, dir_ = 1;
  i32 span_lo_ = 0, span_hi_ = 0;  // the current span [lo, hi)
  u32 span_left_ = 0;
  i64 line_base_ = 0;  // pixel index of x = 0 on the current line
  // Of a fed walk's current span (NextFedSpan): the x the frame buffer and
  // the scissor let through on its line, [fed_lo_, fed_hi_), and the low 32
  // bits of line_base_ (the pixel index of such an x fits 32 bits).
  i32 fed_lo_ = 0, fed_hi_ = 0;
  u32 fed_base_ = 0;
  // A fed walk whose lines left all have the current span, within the
  // frame buffer, a whole number of lines apart (fed_step_ pixels): the
  // next span is the current one a step on, its window fed_x_lo_/hi_ on the
  // lines the scissor lets through.
  bool fed_straight_ = false;
  // The lines left at which the straight steps end: 0 when they all lie
  // within the frame buffer; else (a shortcut) the walk goes straight over
  // the lines that do, and takes NextFedSpanSlow for the rest.
  u32 fed_until_ = 0;
  i64 fed_step_ = 0;
  i32 fed_x_ = 0, fed_x_lo_ = 0, fed_x_hi_ = 0;
  u32 fed_width_ = 0;
  // A straight fed walk of 1-, 2- or 4-byte fragments, left to right, whose spans
  // and position in the span are whole bytes of mask bits and whose lines
  // left all lie wholly within the frame buffer and the scissor: each byte
  // of a bit-mask word is 8 fragments of one line (FeedBitMaskRows).
  bool fed_rows_ = false;
  // Shortcut: rows of a line-a-byte walk (8 fragments a line, one line a
  // step down) that the scissor cuts: fed_cols_ the bits of each byte whose
  // fragment lies within its x (every byte alike), the lines outside its y
  // dropped by byte (FeedBitMaskRows).
  bool fed_cut_ = false;
  u32 fed_cols_ = ~0u;
  Feed feed_ = kFeedNone;
  // Where the last render went: the 3-D fragment path (its continues
  // follow it), else this walk, and then (a shortcut) perhaps with its
  // edges and lines still to be stored (KeptGlyphRender; KeptEdges stores
  // them).
  enum Path : u8 { kPath2D, kPath3D, kPathKeptEdges };
  Path path_ = kPath2D;
  bool three_d_feed_ = false;  // which waits for host data

  // Pipeline, sampled at render and continue.
  u32 bytes_ = 4;
  i64 offset_ = 0, src_offset_ = 0;
  i32 pitch_ = 0;  // pixels, at most 4 x 2048 either way
  bool scissor_ = false;
  // (A kept glyph's render leaves the rectangle to KeptGlyphState, which
  // decodes it when the walk goes on past KeptGlyphRun.)
  i32 sx0_ = 0, sy0_ = 0, sx1_ = 0, sy1_ = 0;
  u32 scissor_words_[2] = {};  // the minimum's and maximum's register words they come from
  bool stipple_ = false, stipple_mirror_ = false, stipple_invert_ = false;
  u32 stipple_rows_[8] = {};
  u32 stipple_x_ = 0, stipple_y_ = 0;
  Source source_ = kSrcConstant;
  u32 colour_ = 0;
  static constexpr u32 kNoColourTag = ~0u;
  u32 colour_tag_ = kNoColourTag, colour_mask_ = ~0u;  // where Sample takes colour_ from (none: it is unused)
  bool block_ = false, logic_ = false, read_dest_ = false;
  u32 op_masks_[4] = {};  // S&D, S&~D, ~S&D, ~S&~D selected by the op
  u32 write_mask_ = ~0u;
  bool bm_msb_first_ = false, bm_invert_ = false;
  u32 bm_swap_ = 0;
  u32 bm_row_swap_ = 0, bm_row_flip_ = 0;  // the same for FeedBitMaskRows
  u32 rows_constant_ = 0;  // FeedBitMaskRows's fragment bytes of a constant colour (0: none)
  bool restricted_ = false;  // this block fill keeps to aligned groups of 8
  bool host_plain_ = false;  // host colours go to memory as they come (no test, merge or mask)
  bool bits_plain_ = false;  // so do the bit mask's fragments of a colour that reads nothing
  u32 pixel_mask_ = ~0u;     // the bits of a pixel value
  i64 fb_pixels_ = 0;        // whole pixels of bytes_ in the frame buffer
  u32 fb_pixels_of_ = 0;     // the bytes_ fb_pixels_ was counted for
  ChromaTest chroma_;  // glint_chroma.h
  Feed feed_of_command_ = kFeedNone;  // the feed the sampled command waits for
  // What the last Decode was decoded from (SetupKeyChanged), and whether
  // that set-up may be used again.
  static constexpr u32 kSetupKeyWords = 14;
  u32 setup_key_[kSetupKeyWords] = {};
  bool setup_kept_ = false;
  u32 setup_watch_count_ = 0;  // the chip's watch count when the key's registers were last compared
  u64 setup_gen_ = 0;  // counts the Decodes
  // NextFedSpanSlow's last straight first span within the frame buffer, of
  // the set-up of Decode gen (which also gives the primitive and the feed):
  // the walk's edges it came from and what it gave (the lines relative to
  // the pixel offset).
  struct FedSpanMemo {
    struct In {
      i32 xdom, dxdom, xsub, dxsub, y, dy;
      u32 lines_left;
    } in{};
    u64 gen = ~u64(0);
    u32 lines_left = 0, span_left = 0, width = 0, until = 0;
    i32 cur_x = 0, cur_y = 0, dir = 1, span_lo = 0, span_hi = 0, y = 0;
    i32 fed_lo = 0, fed_hi = 0, fed_x_lo = 0, fed_x_hi = 0;
    bool rows = false;
    i64 step = 0, line = 0;
    i64 offset_lo = 0, offset_hi = -1;  // the pixel offsets it holds for
    // Shortcut: the span is a glyph's first (8 fragments a line of these
    // bytes in a constant colour, by rows before any scissor, 4 straight lines at
    // least; 0: it is none): KeptGlyphRun draws from it.
    u8 glyph_bytes = 0;
    u64 offset_span = 0;  // offset_hi - offset_lo, of a glyph span
    u32 glyph_words = 0;  // the most words KeptGlyphRun takes from it
    u32 glyph_tail = 0;   // the lines the last of that many words reaches (1 to 4)
    u32 glyph_first = 0;  // the pixel index of its first fragment less the pixel offset
    // Shortcut: the scissor's cut of that span (FedScissor) for the
    // scissor rectangles met with it, one a slot by the rectangle (the
    // clipped text path gives every glyph of a size the same one, and a
    // string has glyphs of a few sizes): the windows and the rows' way. A
    // slot holds for the span while its gen is cut_gen.
    static constexpr u32 kCutWords = 4;
    struct Cut {
      u32 gen = 0;
      u32 scissor[2] = {};  // the rectangle's register words
      i32 lo = 0, hi = 0, x_lo = 0, x_hi = 0;
      bool rows = false, by_rows = false;
      u32 cols = 0;
      u32 word_cut[kCutWords] = {};  // by rows: the first words' masks (KeepFedScissor)
    };
    static constexpr u32 kCuts = 64;
    Cut cuts[kCuts];
    u32 cut_gen = 1;  // a new one with every span kept
  } span_memo_;
  // Shortcut: the walk sampled last starts on the memo's glyph span
  // (KeptGlyphStarts), until its first bit-mask word comes (kGlyphReady);
  // then KeptGlyphRun drew its first words and stored of the walk's state
  // only the lines left, y_ and the feed (kGlyphDrawn): KeptGlyphState
  // stores the rest before the walk goes on. (A render or continue takes
  // none of it: Sample starts every walk afresh.)
  enum Glyph : u8 { kGlyphNone, kGlyphReady, kGlyphDrawn };
  Glyph glyph_ = kGlyphNone;
  // Its scissor's cut kept in the memo, by rows (none: the rows uncut;
  // without a scissor none from the Decode on).
  const FedSpanMemo::Cut* glyph_cut_ = nullptr;
  // The scissor rectangle KeptGlyphCut looked at last (its registers'
  // words), whether it found the rectangle's slot holding it by rows (false
  // from a new rectangle, a new span kept on, as the slots' gens change, or
  // a cut kept into a slot), and what that gave glyph_cut_ (found_cut_).
  u32 cut_scissor_[2] = {};
  bool cut_found_ = false;
  const FedSpanMemo::Cut* found_cut_ = nullptr;
  bool GlyphCutOf(u32 lo, u32 hi);
  bool FindGlyphCut();
  void KeepFedSpan(const FedSpanMemo::In& in);
  bool MemoFedScissor();
  void KeepFedScissor(u32 straight);
  static u32 MemoCutSlot(u32 lo, u32 hi);
  u32 MemoCutSlot() const;
  const FedSpanMemo::Cut* MemoCutOf(u32 lo, u32 hi) const;
};

// NextFedSpan of a straight walk (NextSpan's step, and the window) here,
// else NextFedSpanSlow.
[[gnu::always_inline]] inline bool GlintRaster::NextFedSpan() {
  if (!fed_straight_ || lines_left_ <= fed_until_) return NextFedSpanSlow();
  --lines_left_;
  cur_y_ = y_ >> 16;
  y_ = static_cast<i32>(static_cast<u32>(y_) + static_cast<u32>(dy_));
  line_base_ += fed_step_;
  fed_base_ += static_cast<u32>(fed_step_);
  cur_x_ = fed_x_;
  span_left_ = fed_width_;
  fed_lo_ = fed_x_lo_, fed_hi_ = fed_x_hi_;
  if (scissor_ && (cur_y_ < sy0_ || cur_y_ >= sy1_)) fed_hi_ = fed_lo_;
  return true;
}

// A host word of a walk whose colours go to memory as they come: what
// Fragment gives for a host colour that nothing tests or merges.
[[gnu::always_inline]] inline void GlintRaster::FeedHostPlain(u32 word) {
  if (span_left_ == 0 && !NextFedSpan()) return;
  const i32 x = cur_x_;
  cur_x_ += dir_;
  --span_left_;
  if (x >= fed_lo_ && x < fed_hi_) {
    const u32 a = (fed_base_ + static_cast<u32>(x)) * bytes_;
    const u32 v = word & pixel_mask_;
    if (bytes_ == 1)
      fb_[a] = static_cast<u8>(word);
    else if (bytes_ == 2)
      std::memcpy(fb_ + a, &v, 2);
    else if (bytes_ == 4)
      std::memcpy(fb_ + a, &v, 4);
    else
      std::memcpy(fb_ + a, &v, 3);
    ++fragments;
  }
  if (span_left_ == 0 && lines_left_ == 0) feed_ = kFeedNone;
}

inline u32 GlintRaster::HostColourRun(const RunWord* words, u32 n) {
  u32 i = 0;
  while (i < n && feed_ == kFeedHostWord && host_plain_) {
    if (span_left_ == 0 && !NextFedSpan()) {
      ++i;  // the word is taken and nothing drawn, as FeedHostPlain does
      continue;
    }
    // The words of the rest of this span, with its state in locals (a store
    // to the frame buffer would otherwise make every member be read again).
    const u32 k = std::min<u32>(span_left_, n - i);
    i32 x = cur_x_;
    const i32 dir = dir_, lo = fed_lo_, hi = fed_hi_;
    const u32 base = fed_base_, bytes = bytes_, mask = pixel_mask_;
    u8* const fb = fb_;
    u64 drawn = 0;
    const RunWord* w = words + i;
    if (bytes == 1) {
      for (u32 j = 0; j < k; ++j, x += dir)
        if (x >= lo && x < hi) {
          fb[base + static_cast<u32>(x)] = static_cast<u8>(w[j]);
          ++drawn;
        }
    } else {
      for (u32 j = 0; j < k; ++j, x += dir)
        if (x >= lo && x < hi) {
          const u32 v = w[j] & mask;
          std::memcpy(fb + (base + static_cast<u32>(x)) * bytes, &v, bytes);
          ++drawn;
        }
    }
    cur_x_ = x;
    span_left_ -= k;
    fragments += drawn;
    i += k;
    if (span_left_ == 0 && lines_left_ == 0) feed_ = kFeedNone;
  }
  return i;
}

[[gnu::always_inline]] inline void GlintRaster::DataWord(u32 tag, u32 value) {
  if (tag == gtag::kColor && feed_ == kFeedHostWord && host_plain_) return FeedHostPlain(value);
  if (tag == gtag::kBitMaskPattern && feed_ == kFeedBitMask) return FeedBitMask(value);
  Tag(tag, value);
}

}  // namespace hw
