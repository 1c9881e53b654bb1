// TROVAD's cosmetic lines on GLINT-family boards: the stroke and line-to
// entry points, the grid-intersection (GIQ) rasteriser that cuts a line
// into strips, the strip functions that draw them with the chip's
// trapezoid and line primitives, the whole-pixel and short-line shortcuts
// through the chip's line unit, styles, and the stubs and S3 line drawers
// no board installs.
//
// Points are 28.4 fixed point (pixel centres on whole values) except the
// pixel coordinates of DrvLineTo and bLineTo_GL.
#pragma once
#include "draw2d.h"
#include "glint2d.h"

// ---- Line flags (built by DrvStrokePath and bLines_GL, carried by a strip batch) ----
#define FL_LINE_XY_EXCHANGED 0x05u     // y-major: x and y exchanged (two bits set together)
#define FL_LINE_HALF_FLIP 0x02u        // strips run diagonally
#define FL_LINE_Y_NEGATED 0x08u        // the line goes up
#define FL_LINE_SLOPE_ONE 0x10u
#define FL_LINE_SIMPLE_CLIP 0x20u      // one clip rectangle
#define FL_LINE_COMPLEX_CLIP 0x40u     // clip runs from the engine
#define FL_LINE_X_ROUND_DOWN 0x80u     // an x exactly halfway goes to the lower pixel
#define FL_LINE_ENDS_EXCHANGED 0x200u  // the line runs right to left
#define FL_LINE_STYLED 0xC00u          // two bits set together
#define FL_LINE_Y_ROUND_DOWN 0x8000u   // a y exactly halfway goes to the lower pixel
#define FL_LINE_READS_DEST 0x10000u    // the logic op reads the destination
#define FL_LINE_STRIP_MASK 0x3u        // strip-table index

// Entries of the style arrays, strips per batch, runs of a clip line.
#define STYLE_MAX_ENTRIES 16
#define STRIP_MAX 100
#define CLIPLINE_BYTES 184
#define CLIPLINE_MAX_RUNS ((CLIPLINE_BYTES - offsetof(CLIPLINE, arun)) / sizeof(RUN))
// Pixels per style unit of a style array (the desktop's style step).
#define STYLE_DENSITY 3
// The longest non-axial, non-diagonal line the line unit draws exactly.
#define LINE_UNIT_MAX_LENGTH 97

typedef LONG STYLEPOS;

// The style state of one stroke, kept on DrvStrokePath's stack.
typedef struct _LineStyleState {
  const STYLEPOS* pspStart;    // first entry in use
  const STYLEPOS* pspEnd;      // last entry in use
  const STYLEPOS* psp;         // current entry
  STYLEPOS spRemaining;        // still to go in the current entry
  STYLEPOS spTotal;            // style length (sum of the entries, in style units)
  STYLEPOS spTotal2;           // twice the style length
  STYLEPOS spNext;             // style position where the next line starts
  STYLEPOS spComplex;          // style position at the start of the current complex-clip line
  STYLEPOS aspRtoL[STYLE_MAX_ENTRIES];
  STYLEPOS aspLtoR[STYLE_MAX_ENTRIES];
  ULONG ulStyleMask;           // 0 while drawing a dash, all ones in a gap
  ULONG xyDensity;             // style units per pixel
  ULONG cStyle;                // entry count
  ULONG ulStartMask;           // all ones when the style starts with a gap
} LineStyleState;
static_assert(offsetof(LineStyleState, aspRtoL) == 32 && offsetof(LineStyleState, aspLtoR) == 96 &&
              offsetof(LineStyleState, ulStyleMask) == 160 && sizeof(LineStyleState) == 176);

// One batch of strips of a line, filled by bLines_GL and drawn by a strip
// function, which leaves in ptlStart where the next batch continues.
typedef struct _StripBatch {
  LONG cStrips;
  ULONG flFlips;
  POINTL ptlStart;  // in the target surface's coordinates
  LONG alStrips[STRIP_MAX];
} StripBatch;
static_assert(offsetof(StripBatch, ptlStart) == 8 && offsetof(StripBatch, alStrips) == 16 && sizeof(StripBatch) == 416);

// Tables.
extern const ULONG gaflRound[8];
extern const STYLEPOS gaspAlternateStyle[1];
// 0 where a 28.4 point with fractions [fx][fy] lies in no pixel's diamond.
extern const BYTE gajGiqDiamond[16][16];

// ---- Entry points and punt ----
BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrush,
                   LINEATTRS* pla, MIX mix);
BOOL PuntStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrush,
                    LINEATTRS* pla, MIX mix);
BOOL DrvLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix);

// ---- GLINT line functions (the PDEV's line slots) ----
BOOL bStrokeSetup_GL(SURFOBJ* pso, BRUSHOBJ* pbo, MIX mix, ULONG* pfl);
VOID vStrokeCleanup_GL(PDEV* ppdev);
BOOL bLines_GL(SURFOBJ* pso, POINTFIX* pptfxFirst, POINTFIX* pptfxBuf, RUN* prun, ULONG cptfx,
               LineStyleState* pls, RECTL* prclClip, PFN_STRIP* apfn, ULONG fl);
BOOL bFastIntegerLine_GL(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1);
BOOL bFastIntegerContinueLine_GL(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1);
BOOL bStrokePointFix_GL(SURFOBJ* pso, POINTFIX* pptfxStart, POINTFIX* pptfxEnd);
BOOL bLineTo_GL(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
                MIX mix);
BOOL T_IntegerLine_NOP(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1);

// The generic rasteriser: the same GIQ code calling the PDEV's stroke slots.
BOOL bLines(PDEV* ppdev, SURFOBJ* pso, POINTFIX* pptfxFirst, POINTFIX* pptfxBuf, RUN* prun, ULONG cptfx,
            LineStyleState* pls, RECTL* prclClip, PFN_STRIP* apfn, ULONG fl);

// ---- Strip functions ----
VOID vssSolidHorizontal_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vssSolidVertical_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vssSolidDiagonalHorizontal_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vssSolidDiagonalVertical_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vStripStyledHorizontal_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vStripStyledVertical_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
// Strip functions without effect.
VOID vssSolidHorizontal_NOP(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vssSolidVertical_NOP(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vssSolidDiagonalHorizontal_NOP(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vssSolidDiagonalVertical_NOP(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vrlSolidHorizontal_NOP(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vrlSolidVertical_NOP(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vrlSolidDiagonalHorizontal_NOP(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vrlSolidDiagonalVertical_NOP(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vStripStyledHorizontal_NOP(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);
VOID vStripStyledVertical_NOP(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls);

// ---- Stubs and the S3 line drawers (installed by no board) ----
BOOL T_HardwareLine_NOP(SURFOBJ* pso, POINTFIX* pptfxStart, POINTFIX* pptfxEnd);
BOOL T_StrokeSetup_NOP(SURFOBJ* pso, BRUSHOBJ* pbo, MIX mix, ULONG* pfl);
BOOL T_IntegerLine_S3(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1);
BOOL T_IntegerLine_S3ALT(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1);
BOOL T_IntegerLine_S3ALTNW(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1);
BOOL T_IntegerLine_S3D(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1);
BOOL T_HardwareLine_S3(SURFOBJ* pso, POINTFIX* pptfxStart, POINTFIX* pptfxEnd);
BOOL T_HardwareLine_S3ALT(SURFOBJ* pso, POINTFIX* pptfxStart, POINTFIX* pptfxEnd);
BOOL T_HardwareLine_S3ALTNW(SURFOBJ* pso, POINTFIX* pptfxStart, POINTFIX* pptfxEnd);
BOOL T_StrokeSetup_S3ALT(SURFOBJ* pso, BRUSHOBJ* pbo, MIX mix, ULONG* pfl);

// ---- Register words of the line code ----
namespace lines_hw {
// One group of registers as tag/value pairs in the GDI command stream,
// stored after one FIFO wait when the group ends; a render or continue tag
// is followed, on the GLINT MX, by Sync.
class GlWords {
 public:
  explicit GlWords(PDEV* ppdev) : ppdev_(ppdev) {}
  GlWords(const GlWords&) = delete;
  GlWords& operator=(const GlWords&) = delete;
  ~GlWords() {
    if (c_) vGlGroup(ppdev_, aul_, c_);
  }
  VOID Reg(ULONG ulTag, ULONG ulValue) {
    if (c_ + 2 > kWords) {  // never in this code's groups; kept whole all the same
      vGlGroup(ppdev_, aul_, c_);
      c_ = 0;
    }
    aul_[c_++] = ulTag;
    aul_[c_++] = ulValue;
  }
  VOID Render(ULONG ulTag, ULONG ulValue) {
    Reg(ulTag, ulValue);
    if ((ppdev_->flChipClass & (CC_300SX | CC_500TX | CC_MX)) == CC_MX) Reg(GLTAG_SYNC, 0);
  }

 private:
  static constexpr ULONG kWords = GL_GROUP_MAX;
  PDEV* ppdev_;
  ULONG aul_[GL_GROUP_MAX];
  ULONG c_ = 0;
};

// Tag 0x152 when the target's pixel offset differs from the cached one.
inline VOID vPixelOffsetUpdate(SURFOBJ* pso) {
  auto* ppdev = ppdevFromSurface(pso);
  vGlPixelOffsetUpdate(ppdev, lGlPixelOffset(ppdev, pso));
}
// The target's surface adjustment.
inline POINTL ptlAdjustment(const SURFOBJ* pso) {
  POINTL p;
  vGlSurfaceAdjust(static_cast<const PDEV*>(pso->dhpdev), pso, &p.x, &p.y);
  return p;
}
// A pixel coordinate as the chip's 16.16 value.
inline ULONG ulFix16(LONG v) { return static_cast<ULONG>(v) << 16; }
}  // namespace lines_hw
