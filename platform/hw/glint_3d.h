// The 3-D fragment path of a GLINT-family rendering chip: what a render of a
// client's trapezoids draws into the frame buffer and the local buffer
// (colour, depth, stencil, GID window test, logic op, write masks), and the
// read units that send frame-buffer colour, depth and stencil to the output
// FIFO. The 2-D rasteriser (glint_raster.h) hands a render or continue tag
// here when the path is on at the render and the primitive is a trapezoid
// (1 or 3) or a point (2) that no bit-mask word feeds and that is not a
// fast fill; every other primitive stays 2-D (a render fed by host data is
// drawn here as Feed says). A fast-fill render (Render bit 3) without host
// data goes to the block-fill unit whatever the fragment units' modes: it
// writes FBBlockColor (or FastFillColor), never the colour DDA's colour.
// The path is on when any of these is set:
//   ColorDDAMode 0x0FC bit 0, DepthMode 0x134 bit 0, StencilMode 0x131 bit 0,
//   Window 0x130 bit 0 or 3, LBWriteMode 0x118 bit 0, FBReadMode 0x150
//   bit 15 (colour read-back), LBReadMode 0x110 bits 16-17 (depth or
//   stencil read-back).
// The walk is the 2-D one (Count lines from StartY; span [a, b) left to
// right when XDom <= XSub, else [b, a) right to left; the continue tags as
// there), and the line counter k runs on across continues.
//
// Interpolated values V (colour components, depth) are planes: on line k of
// the walk the value at the dominant edge is S + k * dVdyDom and the value
// at pixel x is that + (x - a_k) * dVdx, a_k the integer part of XDom on
// the line (the same rule for spans drawn right to left).
//   colour (16.16 per component, integer part clamped to 0-255): RStart
//     0x0F0, dRdx 0x0F1, dRdyDom 0x0F2, G 0x0F3-0x0F5, B 0x0F6-0x0F8,
//     A 0x0F9-0x0FB; ColorDDAMode 0x0FC bit 0 enable, bit 1 Gouraud (else
//     flat: ConstantColor 0x0FD = A << 24 | B << 16 | G << 8 | R).
//   depth (32.32: upper word integer, lower word fraction): ZStartU 0x136 /
//     ZStartL 0x137, dZdxU 0x138 / L 0x139, dZdyDomU 0x13A / L 0x13B; the
//     integer part clamped to 0 .. 2^width - 1.
// Colour to pixel, by the colour format in DitherMode 0x103 bits 2-5 (no
// dithering: components are truncated): 0 8:8:8:8 (A 24-31, R 16-23, G 8-15,
// B 0-7), 1 5:5:5:1 (A 15, R 10-14, G 5-9, B 0-4), 2 5:6:5 (R 11-15,
// G 5-10, B 0-4), 3 3:3:2 (R 5-7, G 2-4, B 0-1), 15 colour index (the red
// component). Without the colour DDA the colour is the 2-D one: with
// FBReadMode bit 9 the pixel FBSourceOffset 0x151 pixels away (a copy, read
// before this fragment writes), else 0x106 when LogicalOpMode bit 5 is set,
// else Color 0x0FE.
//
// Addresses. Frame buffer, in pixels: FBWindowBase 0x156 + FBPixelOffset
// 0x152 + x + y x pitch, or - y x pitch when FBReadMode bit 16 is set (window
// origin at the bottom left); pitch and pixel size as in the 2-D rasteriser.
// Local buffer, in local-buffer pixels: LBWindowBase 0x117 + x + (or -, with
// LBReadMode bit 18) y x the pitch of LBReadMode's partial products (bits
// 0-8, MX also 25-27); the source word of a copy lies LBSourceOffset 0x112
// further. On an MX with LBReadMode bit 19 (patch mode) the local buffer is
// addressed by screen place: the base is one for all windows and names, in
// the patch layout (patches of 16 x 16 pixels, 256 words each, a row of
// patches 16 lines of the pitch), the pixel the window coordinates count
// from; LBWindowOffset 0x11F (x in bits 0-15, y in 16-31, y counted in the
// window's direction) is the window's place from there. The model keeps
// each word at its screen place, line by line. A GLINT's local buffer is
// the board's local-buffer memory, 32 bits a pixel; a PERMEDIA-class chip
// keeps 16-bit local-buffer pixels in the frame-buffer memory. Pixels outside either memory read 0 and are not
// written, and fragments that reach neither are not walked. On a dual board
// both chips draw into the board's one local buffer, as into its one frame
// buffer.
//
// Local-buffer word layout (LBReadFormat 0x111 reads, LBWriteFormat 0x119
// writes), GLINT: depth at bit 0, 16 + 8 x bits 0-1 wide; stencil 4 x bits
// 2-3 wide at bit 16 + 4 x bits 4-6; GID (with bit 12) 4 bits at bit
// 16 + 4 x bits 13-16. PERMEDIA class: 7 = 15-bit depth and a stencil bit 15,
// else 16-bit depth.
//
// Per fragment, in this order:
//   1. user scissor (ScissorMode 0x030 bit 0, ScissorMinXY / MaxXY, window
//      coordinates, max exclusive);
//   2. read-back: with FBReadMode bit 15 the destination pixel, with
//      LBReadMode bits 16-17 = 2 its depth and = 1 its stencil, go to the
//      output FIFO through FilterMode 0x180 (colour: bit 8 the tag word
//      0x153, bit 9 the value; depth: bits 4 / 5, tag 0x116; stencil: bits
//      6 / 7, tag 0x115); the FIFO keeps up to 4M read-back words;
//   3. GID test (Window 0x130 bit 0, the format having GID bits): bits 1-2
//      compare 0 equal, 1 not equal, 2-3 always, against the GID in Window
//      bits 5-8; a failing fragment draws nothing;
//   4. stencil test (StencilMode bit 0): (ref & mask) FUNC (stored & mask)
//      with StencilData 0x132 = write mask << 16 | mask << 8 | ref and
//      FUNC in bits 10-12; ops in bits 1-3 (stencil fails), 4-6 (depth
//      fails), 7-9 (depth passes): 0 keep, 1 zero, 2 replace, 3 increment,
//      4 decrement (both clamped), 5 invert; bits 13-14 the value written
//      instead of the op's: 1 the Stencil register 0x133, 2 the source
//      word's stencil;
//   5. depth test (DepthMode 0x134 bit 0): new FUNC stored, FUNC in bits 4-6;
//      bit 1 writes the new depth of a passing fragment; bits 2-3 the new
//      depth: 0 the interpolated one, 1 the source word's, 2 the Depth
//      register 0x135;
//   6. local-buffer write (LBWriteMode bit 0): the stored word with the
//      depth and stencil fields the tests changed and, with Window bit 4,
//      the GID field set to Window's GID; with Window bit 3 (forced update)
//      the word is written for every fragment that passed the scissor,
//      whatever the tests said, and with LBReadMode bit 9 it is the source
//      word itself (a copy);
//   7. colour (FBWriteMode 0x157 bit 0, for fragments that passed 3-5):
//      logic op (LogicalOpMode 0x105 bit 0, op in bits 1-4, destination read
//      when FBReadMode bit 10 is set, else 0), then the write masks
//      FBHardwareWriteMask 0x158 and FBSoftwareWriteMask 0x104 together on
//      the byte lanes of the pixel's address.
// The test FUNCs: 0 never, 1 less, 2 equal, 3 less or equal, 4 greater,
// 5 not equal, 6 greater or equal, 7 always.
//
// Dual boards: while RasterizerMode 0x014 has bit 17 (0x20000) each of the
// two rendering chips walks only the lines it owns: those whose y has the
// parity of ScanlineOwnership 0x016 bit 2 when its bit 0 is set, else of
// the chip's index (chip 0 the even lines). Its read units then send only
// those lines' values, each chip to its own output FIFO.
//
// Not drawn, only recorded in the registers and the tag log: texturing, fog,
// alpha test and blending, antialiasing, dithering, line stipple, area
// stipple in 3-D, the X/Y limits, the screen scissor, the fast-clear planes,
// packed host data and 3-D lines and bit masks (those renders go the 2-D
// way).
#pragma once
#include <vector>

#include "hw/glint_tags.h"
#include "hw/hwtypes.h"
#include "hw/shortcuts.h"

namespace hw {

class GlintChip;
class Region;

class GlintFragment3D {
 public:
  // frame_buffer: the board's frame-buffer cells; local: the local-buffer
  // memory of a GLINT (null on the PERMEDIA class, or without one), reached
  // through local_host when plain, else through the region's accesses.
  GlintFragment3D(GlintChip& chip, u8* frame_buffer, u32 frame_bytes, Region* local, u8* local_host,
                  u32 local_bytes);

  // Whether the 3-D path is on for a render command (see the header): never
  // for a bit-mask render, a line or a fast fill without host data (told
  // here, without a call), else as the unit modes say.
  bool Takes(u32 command) const {
    const bool block = (command & gtag::kRenderFastFill) && !(command & gtag::kRenderSyncOnHostData);
    return !(command & gtag::kRenderSyncOnBitMask) && !block &&
           ((command >> gtag::kRenderPrimitiveShift) & 3) != gtag::kLine && ModesTake();
  }
  // A render or continue tag the path takes (after Takes for a render).
  void Render(u32 command);
  void Continue(u32 tag, u32 count);
  // A render with host data (bit 0x1000) draws one fragment per Depth 0x135,
  // Stencil 0x133 or Color 0x0FE word, which takes the register's place for
  // that fragment; any other tag ends it. Feed takes such a word (false:
  // not waiting, or a word that ended the primitive).
  bool Waiting() const { return fed_; }
  bool Feed(u32 tag, u32 value);

  // The chip's index on a board of two rendering chips, else -1.
  i32 line_owner = -1;
  // The memfd behind the frame-buffer cells (-1: they are none): a plain
  // fill of zeroes (the mode set's screen clear) passes over its holes,
  // pages that were never written, as a fresh machine's mostly are.
  int frame_fd = -1;

  // Whether a plain walk takes a rectangle's lines within the frame buffer
  // together (off: line by line, for tests that compare the two).
  bool closed_form_walks = Shortcuts();

  // Where the walk stands, as a continue would start from it (for tests):
  // the edges, y and the plane DDAs' values at the dominant edge.
  struct WalkState {
    i32 xdom, xsub, y;
    i64 colour[4], depth;
    bool operator==(const WalkState&) const = default;
  };
  WalkState State() const {
    return {xdom_, xsub_, y_, {colour_[0].line, colour_[1].line, colour_[2].line, colour_[3].line}, depth_.line};
  }

  // What the path did, for tests.
  u64 renders = 0;
  u64 fragments = 0;        // fragments that reached the tests
  u64 colour_writes = 0;    // frame-buffer pixels written
  u64 local_writes = 0;     // local-buffer words written
  u64 gid_rejects = 0, stencil_rejects = 0, depth_rejects = 0;

  // Local-buffer word at a local-buffer pixel index (0 outside).
  u32 LocalWord(u64 pixel) const;
  void SetLocalWord(u64 pixel, u32 word);
  u32 LocalBytes() const { return permedia_ ? 2 : 4; }
  // Whether a GLINT's local buffer holds the word at this pixel index.
  bool HasLocal(u64 pixel) const { return !permedia_ && (pixel + 1) * 4 <= lb_bytes_; }
  // The host bytes of local-buffer words first to first + count - 1 when
  // all lie in a GLINT's buffer in host memory (each reads there as
  // LocalWord reads it), else null.
  const u8* LocalWordsInHost(u64 first, u64 count) const {
    return !permedia_ && lb_host_ && (first + count) * 4 <= lb_bytes_ ? lb_host_ + first * 4 : nullptr;
  }

 private:
  bool ModesTake() const;  // Takes for a trapezoid or point without the bit mask
  struct Format {
    u32 depth_bits = 16, depth_shift = 0;
    u32 stencil_bits = 0, stencil_shift = 16;
    bool gid = false;
    u32 gid_shift = 28;
  };
  struct Dda {
    i64 line = 0;  // value at the dominant edge of the current line
    i64 dx = 0, dy = 0;
  };
  u32 R(u32 tag) const;
  Format DecodeFormat(u32 word) const;
  void StartDdas();
  void StepDdas();
  void StepDdas(u32 n);  // n lines at once
  void Start(u32 lines);
  struct WalkLine {
    i32 y, a, lo, hi;
    bool forward;
  };
  WalkLine TakeLine();
  bool NextFedLine();
  void Sample();
  void Walk(u32 lines);
  void WalkPlain(u32 lines, i64 fb_pixels, i64 lb_pixels, bool fb_up, bool lb_up, u64 budget);
  void Fragment(i32 x, i32 y, i32 a);
  // Shortcut: Fragment over [f, l) of line y for a walk that only reads.
  bool OnlyReads() const;
  void ReadSpan(i64 f, i64 l, i32 y, bool forward);
  // True when every fragment of a span does the same: no read-back, no GID,
  // stencil or (failing) depth test, no local-buffer write, no logic op and one
  // colour (a screen clear or a flat fill).
  bool PlainSpans() const;
  inline void JoinPlain(i64 p_lo, i64 p_hi, u32 colour, i64* run_lo, i64* run_hi);
  void FillPlain(i64 lo, i64 hi, u32 colour);
  u32 Colour(i32 x, i32 a);

  GlintChip& chip_;
  u8* fb_;
  u64 fb_bytes_;
  Region* lb_;
  u8* lb_host_;
  u64 lb_bytes_;
  bool permedia_, mx_;

  // Walk.
  u32 prim_ = 0;
  i32 xdom_ = 0, dxdom_ = 0, xsub_ = 0, dxsub_ = 0, y_ = 0, dy_ = 0;
  Dda colour_[4], depth_;
  bool fed_command_ = false, fed_ = false;
  u32 fed_lines_ = 0, fed_left_ = 0;
  i32 fed_x_ = 0, fed_y_ = 0, fed_a_ = 0, fed_dir_ = 1;

  // Pipeline, sampled at render and continue.
  u32 bytes_ = 4;
  i64 fb_base_ = 0, fb_pitch_ = 0, lb_base_ = 0, lb_pitch_ = 0, lb_source_ = 0, fb_source_ = 0;
  bool scissor_ = false;
  bool own_lines_ = false;
  i32 parity_ = 0;
  i32 sx0_ = 0, sy0_ = 0, sx1_ = 0, sy1_ = 0;
  u32 filter_ = 0, fb_read_ = 0, lb_read_ = 0;
  Format read_format_, write_format_;
  u32 window_ = 0, stencil_mode_ = 0, stencil_data_ = 0, stencil_value_ = 0, depth_mode_ = 0, depth_value_ = 0;
  bool lb_write_ = false, fb_write_ = false, colour_dda_ = false, gouraud_ = false;
  u32 flat_colour_ = 0, plain_colour_ = 0, colour_format_ = 0;
  bool logic_ = false, read_dest_ = false;
  u32 op_ = 3;
  u32 write_mask_ = ~0u;
};

}  // namespace hw
