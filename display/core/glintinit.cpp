// GLINT engine initialization: the per-PDEV GLINT state block, the chip
// class for the drawing code, the initial and GDI register state, the
// block-fill size, the partial products of the frame-buffer pitch, the
// buffer layout behind the screen and the registry switches of the OpenGL
// side.

#include <cstring>
#include <iterator>

#include "gfxhw.h"
#include "hal.h"
#include "trovad.h"
#include "x86cpu.h"

namespace {

// Chip codes as the device record keeps them.
constexpr ULONG kChip300SX = 1, kChip500TX = 2, kChipPermedia = 4, kChipMX = 6, kChipP2 = 7;
// Value of the GLDI_RAMDAC word that selects the narrower 8-bpp write mask in
// vInitWriteMasksAndDma; bGetGLintInfo stores the same 7 for the RGB640.
constexpr ULONG kRamdacRgb640 = 7;
// kWriteMaskCover leaves bit 15 and the top byte out, so both other masks pass the test in
// bGLintInit: 0x7FFF7FFF & 0xFF7FFF is still 0xFF7FFF. A mask that lacks one of the cover bits is
// replaced there by kWriteMaskAll.
constexpr ULONG kWriteMaskAll = 0xFFFFFFFF, kWriteMaskRgb640 = 0x7FFF7FFF, kWriteMaskCover = 0xFF7FFF;
constexpr ULONG kMxClockFirst = 0x10000;
// The smallest nonzero partial product. Code() turns it into 1, which leaves code 0 free to mean
// that a term is absent.
constexpr ULONG kPPTermUnit = 32;
constexpr ULONG kPPSearchLimit = 1u << 16;  // no pitch reaches this many bytes
// A mix of set and clear bits, so a masked write of 255 can be told from an unmasked one (0xFF)
// and from no write at all (0).
constexpr ULONG kProbeValue = 0xA5;

// 2-D register context tag lists. Tags 0x091, 0x0B2, 0x15B, 0x1B0 and 0x1E0
// have no register name and are written by number.
constexpr ULONG kTags300SX[] = {
    GLTAG_FB_READ_MODE, GLTAG_LOGICAL_OP_MODE, GLTAG_COLOR_DDA_MODE, GLTAG_DX_DOM, GLTAG_DX_SUB, GLTAG_DY,
    GLTAG_RASTERIZER_MODE, GLTAG_SCISSOR_MODE, GLTAG_SCISSOR_MIN, GLTAG_SCISSOR_MAX, GLTAG_SCREEN_SIZE,
    GLTAG_AREA_STIPPLE_MODE, GLTAG_LINE_STIPPLE_MODE, GLTAG_LOAD_LINE_STIPPLE_COUNTERS, GLTAG_WINDOW_ORIGIN,
    GLTAG_AREA_STIPPLE_PATTERN0, GLTAG_AREA_STIPPLE_PATTERN(1), GLTAG_AREA_STIPPLE_PATTERN(2),
    GLTAG_AREA_STIPPLE_PATTERN(3), GLTAG_AREA_STIPPLE_PATTERN(4), GLTAG_AREA_STIPPLE_PATTERN(5),
    GLTAG_AREA_STIPPLE_PATTERN(6), GLTAG_AREA_STIPPLE_PATTERN(7), GLTAG_TEXTURE_COLOR_MODE, GLTAG_FOG_MODE,
    GLTAG_ALPHA_TEST_MODE, GLTAG_ANTIALIAS_MODE, GLTAG_LB_READ_MODE, GLTAG_WINDOW, GLTAG_STENCIL_MODE,
    GLTAG_DEPTH_MODE, GLTAG_LB_WRITE_MODE, GLTAG_FB_PIXEL_OFFSET, GLTAG_FB_WINDOW_BASE, GLTAG_ALPHA_BLEND_MODE,
    GLTAG_DITHER_MODE, GLTAG_FB_SOFTWARE_WRITE_MASK, GLTAG_FB_WRITE_MODE, GLTAG_FB_HW_WRITE_MASK, GLTAG_FILTER_MODE,
    GLTAG_STATISTIC_MODE, GLTAG_FB_BLOCK_COLOR, GLTAG_DELTA_MODE, GLTAG_BROADCAST_MASK};
// The last two entries have to stay GLTAG_DELTA_MODE and GLTAG_BROADCAST_MASK: vInitTagsAndFifo
// drops them by shortening the count by two when there is neither a Delta nor a Gamma.
constexpr ULONG kTags500TX[] = {
    GLTAG_FB_READ_MODE, GLTAG_LOGICAL_OP_MODE, GLTAG_COLOR_DDA_MODE, GLTAG_DX_DOM, GLTAG_DX_SUB, GLTAG_DY,
    GLTAG_RASTERIZER_MODE, GLTAG_SCANLINE_OWNERSHIP, GLTAG_SCISSOR_MODE, GLTAG_SCISSOR_MIN, GLTAG_SCISSOR_MAX,
    GLTAG_SCREEN_SIZE, GLTAG_AREA_STIPPLE_MODE, GLTAG_LINE_STIPPLE_MODE, GLTAG_LOAD_LINE_STIPPLE_COUNTERS,
    GLTAG_WINDOW_ORIGIN, GLTAG_AREA_STIPPLE_PATTERN0, GLTAG_AREA_STIPPLE_PATTERN(1), GLTAG_AREA_STIPPLE_PATTERN(2),
    GLTAG_AREA_STIPPLE_PATTERN(3), GLTAG_AREA_STIPPLE_PATTERN(4), GLTAG_AREA_STIPPLE_PATTERN(5),
    GLTAG_AREA_STIPPLE_PATTERN(6), GLTAG_AREA_STIPPLE_PATTERN(7), GLTAG_TEXTURE_COLOR_MODE, GLTAG_FOG_MODE,
    GLTAG_ALPHA_TEST_MODE, GLTAG_ANTIALIAS_MODE, GLTAG_LB_READ_MODE, GLTAG_WINDOW, GLTAG_STENCIL_MODE,
    GLTAG_DEPTH_MODE, GLTAG_LB_WRITE_MODE, GLTAG_FB_PIXEL_OFFSET, GLTAG_FB_WINDOW_BASE, GLTAG_ALPHA_BLEND_MODE,
    GLTAG_DITHER_MODE, GLTAG_FB_SOFTWARE_WRITE_MASK, GLTAG_FB_WRITE_MODE, GLTAG_FB_HW_WRITE_MASK, GLTAG_FILTER_MODE,
    GLTAG_STATISTIC_MODE, GLTAG_FB_BLOCK_COLOR, GLTAG_TEXTURE_ADDRESS_MODE, GLTAG_TEXTURE_READ_MODE,
    GLTAG_ROUTER_MODE, GLTAG_PIXEL_SIZE, GLTAG_FB_FAST_FILL_SELECT, GLTAG_Y_LIMITS, GLTAG_DELTA_MODE,
    GLTAG_BROADCAST_MASK};
constexpr ULONG kTagsMX[] = {
    GLTAG_FB_READ_MODE, GLTAG_LOGICAL_OP_MODE, GLTAG_COLOR_DDA_MODE, GLTAG_DX_DOM, GLTAG_DX_SUB, GLTAG_DY,
    GLTAG_RASTERIZER_MODE, GLTAG_SCANLINE_OWNERSHIP, GLTAG_SCISSOR_MODE, GLTAG_SCISSOR_MIN, GLTAG_SCISSOR_MAX,
    GLTAG_SCREEN_SIZE, GLTAG_AREA_STIPPLE_MODE, GLTAG_LINE_STIPPLE_MODE, GLTAG_LOAD_LINE_STIPPLE_COUNTERS,
    GLTAG_WINDOW_ORIGIN, GLTAG_AREA_STIPPLE_PATTERN0, GLTAG_AREA_STIPPLE_PATTERN(1), GLTAG_AREA_STIPPLE_PATTERN(2),
    GLTAG_AREA_STIPPLE_PATTERN(3), GLTAG_AREA_STIPPLE_PATTERN(4), GLTAG_AREA_STIPPLE_PATTERN(5),
    GLTAG_AREA_STIPPLE_PATTERN(6), GLTAG_AREA_STIPPLE_PATTERN(7), GLTAG_TEXTURE_COLOR_MODE, GLTAG_FOG_MODE,
    GLTAG_ALPHA_TEST_MODE, GLTAG_ANTIALIAS_MODE, GLTAG_LB_READ_MODE, GLTAG_WINDOW, GLTAG_STENCIL_MODE,
    GLTAG_DEPTH_MODE, GLTAG_LB_WRITE_MODE, GLTAG_FB_PIXEL_OFFSET, GLTAG_FB_WINDOW_BASE, GLTAG_ALPHA_BLEND_MODE,
    GLTAG_DITHER_MODE, GLTAG_FB_SOFTWARE_WRITE_MASK, GLTAG_FB_WRITE_MODE, GLTAG_FB_HW_WRITE_MASK, GLTAG_FILTER_MODE,
    GLTAG_STATISTIC_MODE, GLTAG_FB_BLOCK_COLOR, GLTAG_TEXTURE_ADDRESS_MODE, GLTAG_TEXTURE_READ_MODE,
    GLTAG_ROUTER_MODE, GLTAG_PIXEL_SIZE, GLTAG_FB_FAST_FILL_SELECT, GLTAG_Y_LIMITS, GLTAG_TEXEL_LUT_MODE,
    GLTAG_YUV_MODE, GLTAG_LB_READ_FORMAT, GLTAG_LB_WRITE_FORMAT, GLTAG_S_START, GLTAG_DS_DY_DOM, GLTAG_DS_DX,
    GLTAG_DS_DY, GLTAG_T_START, GLTAG_DT_DX, GLTAG_DT_DY, GLTAG_DT_DY_DOM, GLTAG_TEXTURE_COLOR_MODE, 0x91,
    GLTAG_DELTA_MODE, GLTAG_BROADCAST_MASK};
constexpr ULONG kTagsPermedia[] = {
    GLTAG_FB_READ_MODE, GLTAG_LOGICAL_OP_MODE, GLTAG_COLOR_DDA_MODE, GLTAG_DX_DOM, GLTAG_DX_SUB, GLTAG_DY,
    GLTAG_RASTERIZER_MODE, GLTAG_X_LIMITS, GLTAG_TEXEL0, GLTAG_Y_LIMITS, GLTAG_SCISSOR_MODE, GLTAG_SCISSOR_MIN,
    GLTAG_SCISSOR_MAX, GLTAG_SCREEN_SIZE, GLTAG_AREA_STIPPLE_MODE, GLTAG_WINDOW_ORIGIN, GLTAG_AREA_STIPPLE_PATTERN0,
    GLTAG_AREA_STIPPLE_PATTERN(1), GLTAG_AREA_STIPPLE_PATTERN(2), GLTAG_AREA_STIPPLE_PATTERN(3),
    GLTAG_AREA_STIPPLE_PATTERN(4), GLTAG_AREA_STIPPLE_PATTERN(5), GLTAG_AREA_STIPPLE_PATTERN(6),
    GLTAG_AREA_STIPPLE_PATTERN(7), GLTAG_TEXTURE_ADDRESS_MODE, GLTAG_PM_TEXTURE_READ_MODE, GLTAG_TEXTURE_DATA_FORMAT,
    GLTAG_TEXTURE_COLOR_MODE, GLTAG_FOG_MODE, GLTAG_LB_READ_MODE, GLTAG_WINDOW, GLTAG_STENCIL_MODE, GLTAG_DEPTH_MODE,
    GLTAG_LB_WRITE_MODE, GLTAG_FB_PIXEL_OFFSET, GLTAG_FB_WINDOW_BASE, GLTAG_ALPHA_BLEND_MODE, GLTAG_DITHER_MODE,
    GLTAG_FB_SOFTWARE_WRITE_MASK, GLTAG_FB_WRITE_MODE, GLTAG_FB_HW_WRITE_MASK, GLTAG_FB_READ_PIXEL, 0x15B,
    GLTAG_FILTER_MODE, GLTAG_STATISTIC_MODE, 0x1E0, GLTAG_FB_BLOCK_COLOR, GLTAG_DELTA_MODE, GLTAG_BROADCAST_MASK};
// Unlike the other four lists this one ends in GLTAG_DELTA_MODE with no broadcast mask behind it,
// and vInitTagsAndFifo hands it on at full length.
constexpr ULONG kTagsP2[] = {
    GLTAG_FB_READ_MODE, GLTAG_LOGICAL_OP_MODE, GLTAG_COLOR_DDA_MODE, GLTAG_DX_DOM, GLTAG_DX_SUB, GLTAG_DY,
    GLTAG_RASTERIZER_MODE, GLTAG_X_LIMITS, GLTAG_TEXEL0, GLTAG_Y_LIMITS, GLTAG_SCISSOR_MODE, GLTAG_SCISSOR_MIN,
    GLTAG_SCISSOR_MAX, GLTAG_SCREEN_SIZE, GLTAG_AREA_STIPPLE_MODE, GLTAG_WINDOW_ORIGIN, GLTAG_AREA_STIPPLE_PATTERN0,
    GLTAG_AREA_STIPPLE_PATTERN(1), GLTAG_AREA_STIPPLE_PATTERN(2), GLTAG_AREA_STIPPLE_PATTERN(3),
    GLTAG_AREA_STIPPLE_PATTERN(4), GLTAG_AREA_STIPPLE_PATTERN(5), GLTAG_AREA_STIPPLE_PATTERN(6),
    GLTAG_AREA_STIPPLE_PATTERN(7), GLTAG_TEXTURE_ADDRESS_MODE, GLTAG_PM_TEXTURE_READ_MODE, GLTAG_TEXTURE_DATA_FORMAT,
    GLTAG_TEXTURE_COLOR_MODE, GLTAG_FOG_MODE, GLTAG_LB_READ_MODE, GLTAG_WINDOW, GLTAG_STENCIL_MODE, GLTAG_DEPTH_MODE,
    GLTAG_LB_WRITE_MODE, GLTAG_FB_PIXEL_OFFSET, GLTAG_FB_WINDOW_BASE, GLTAG_ALPHA_BLEND_MODE, GLTAG_DITHER_MODE,
    GLTAG_FB_SOFTWARE_WRITE_MASK, GLTAG_FB_WRITE_MODE, GLTAG_FB_HW_WRITE_MASK, GLTAG_FB_BLOCK_COLOR,
    GLTAG_FB_READ_PIXEL, 0x15B, GLTAG_FILTER_MODE, GLTAG_STATISTIC_MODE, 0x1E0, GLTAG_FB_BLOCK_COLOR, GLTAG_S_START,
    GLTAG_DS_DX, GLTAG_DS_DY_DOM, GLTAG_T_START, GLTAG_DT_DX, GLTAG_DT_DY_DOM, GLTAG_DS_DY, GLTAG_DT_DY, 0xB2, 0x1B0,
    GLTAG_DELTA_MODE};
// The list lengths are pinned here, so adding or removing a tag means changing the matching number
// as well.
static_assert(std::size(kTags300SX) == 44 && std::size(kTags500TX) == 51 && std::size(kTagsMX) == 65);
static_assert(std::size(kTagsPermedia) == 49 && std::size(kTagsP2) == 59);

// Indexed by GlintCtrlIndex, so the order must follow that enum entry for entry. An offset that
// appears more than once serves several indexes; where one of them belongs to chip 1, kCtrlChip1
// gives it the other base address.
constexpr ULONG kCtrlOffsets[GCI_COUNT] = {
    GLINT_IN_FIFO_SPACE, GLINT_OUT_FIFO_WORDS, GLINT_OUT_FIFO_WORDS, GLINT_DMA_CONTROL, GLINT_OUT_DMA_ADDRESS,
    GLINT_OUT_DMA_COUNT, GLINT_BYPASS_DMA_ADDRESS, GLINT_BYPASS_DMA_STRIDE, GLINT_BYPASS_DMA_MEM_ADDRESS,
    GLINT_BYPASS_DMA_SIZE, GLINT_BYPASS_DMA_BYTE_MASK, GLINT_BYPASS_DMA_CONTROL, 0xE8, GLINT_DMA_ADDRESS,
    GLINT_DMA_COUNT, GLINT_FIFO_WINDOW, GLINT_FIFO_WINDOW, GLINT_FIFO_WINDOW, GLINT_FB_MODE_SEL, GLINT_FB_MODE_SEL,
    GLINT_INT_FLAGS, GLINT_DELTA_INT_FLAGS, GLINT_VTG_REG(0), GLINT_VTG_LINE_NUMBER, GLINT_VTG_REG(8),
    GLINT_VIDEO_CONTROL, GLINT_GAMMA_CHIP_CONFIG, GAMMA_COMMAND_MODE, GAMMA_COMMAND_INT_ENABLE,
    GAMMA_COMMAND_INT_FLAGS, 0xC58, GAMMA_COMMAND_STATUS, 0xC98};
// True at GCI_OUT_FIFO_WORDS_1, GCI_FIFO_WINDOW_1 and GCI_FB_MODE_SEL_1. The entries after the
// last initializer are false by the language's rules, so an index inserted into the enum before
// them shifts this table too.
constexpr bool kCtrlChip1[GCI_COUNT] = {false, false, true,  false, false, false, false, false, false, false, false,
                                        false, false, false, false, false, false, true,  false, true};
// Indexed by GlintVideoIndex in the same order. vInitAddressMaps replaces the disconnect entry
// behind a Delta or Gamma, and chooses there which entries are based on chip 1.
constexpr ULONG kVideoOffsets[GVI_COUNT] = {
    GLINT_VTG_REG(0), GLINT_VTG_REG(1), GLINT_VTG_REG(2), GLINT_VTG_REG(3), GLINT_VTG_REG(8), GLINT_VTG_REG(9),
    GLINT_VTG_VLIMIT, GLINT_VTG_REG(5), GLINT_VTG_REG(6), GLINT_VTG_VBLANK_END, GLINT_VTG_REG(10),
    GLINT_VIDEO_CONTROL, GLINT_VTG_POLARITY, GLINT_VTG_LINE_NUMBER, GLINT_VTG_FRAME_ROW_ADDR,
    GLINT_VTG_FRAME_ROW_ADDR, GLINT_LB_MEMORY_CTL, GLINT_LB_MEMORY_EDO, GLINT_FB_MEMORY_CTL, GLINT_INT_ENABLE,
    GLINT_DELTA_INT_ENABLE, GLINT_RESET_STATUS, GLINT_FIFO_DISCONNECT, GLINT_ERROR_FLAGS, 0x838, GLINT_VTG_SERIAL_CLK,
    GLINT_VTG_SERIAL_CLK, GLINT_VCLK_CTL, GLINT_LOCAL_BUFFER_STRAP, GLINT_DISPLAY_SELECT, GLINT_VS_CONFIGURATION};

// A register block that is not mapped yields null map entries instead of a bare offset that would
// look like a usable address.
PULONG At(PVOID base, ULONG offset) {
  return base ? reinterpret_cast<PULONG>(static_cast<uint8_t*>(base) + offset) : nullptr;
}

// On a board with a second device the drawing chip's record is hdw[1]; without the option or
// without that record the first one stands in. The result is null when there is no HDL, and also
// when hdw[0] is null.
HDW* RenderingHdw(PDEV* ppdev) {
  HDL* h = ppdev->pHdl;
  if (!h) return nullptr;
  return bOption(ppdev, GFX_OPT_DEV1_PRESENT) && h->hdw[1] ? h->hdw[1] : h->hdw[0];
}

// A 32-bit word of an HDW at a byte offset of its exported layout.
ULONG* HdwWord(HDW* hdw, ULONG offset) {
  // The whole four-byte word must lie inside the record, so an offset too close to the end gives
  // null just as a missing record does.
  return hdw && offset + 4 <= sizeof(HDW) ? reinterpret_cast<ULONG*>(reinterpret_cast<uint8_t*>(hdw) + offset)
                                          : nullptr;
}

// Returns 0 before the state block exists. No chip code is 0, so both class tests below are then
// false and callers take their neutral path.
ULONG Chip(PDEV* ppdev) { return ppdev->pGLInfo ? ppdev->pGLInfo->aulDeviceInfo[GLDI_CHIP] : 0; }
bool IsPermediaClass(ULONG chip) { return chip == kChipPermedia || chip == kChipP2; }
bool IsGlintChip(ULONG chip) { return chip == kChip300SX || chip == kChip500TX || chip == kChipMX; }

// Pixels in one scan line of the pitch, which may exceed the visible width. A negative pixel shift
// marks three-byte pixels: a pitch of 3072 bytes is 1024 pixels there. A pitch of zero or less
// counts as width 0.
ULONG FrameWidth(PDEV* ppdev) {
  const ULONG stride = static_cast<ULONG>(ppdev->lDelta > 0 ? ppdev->lDelta : 0);
  if (ppdev->lPixelShift >= 0) return stride >> ppdev->lPixelShift;
  return stride / 3;
}
// Counts the lines of all the frame memory, off-screen part included, while BoardHeight below
// gives the visible lines alone. The layout code compares the two to see what fits behind the
// screen.
ULONG FrameHeight(PDEV* ppdev) {
  const LONG h = ppdev->rclMemory.bottom - ppdev->rclMemory.top;
  return h > 0 ? static_cast<ULONG>(h) : 0;
}
ULONG BoardHeight(PDEV* ppdev) { return ppdev->vmi.VisScreenHeight; }

// Yields 0, 1 and 2 as the power of two of the pixel's bytes, and 4 as a marker for 24 bpp. The 4
// must not be used as a shift or a row number: vInitFrameBufferModes maps it to row 3 of aulDepth
// and clips it to 2 for the pixel size.
ULONG DepthShift(PDEV* ppdev) {
  switch (ppdev->ulBitsPerPixel) {
    case 16: return 1;
    case 32: return 2;
    case 24: return 4;
    default: return 0;
  }
}

// Reads a registry switch and falls back to def when the read fails. pbRead lets a caller tell a
// failed read from a value that happens to equal the default.
ULONG RegValue(PDEV* ppdev, const char* name, ULONG def, BOOL* pbRead = nullptr) {
  ULONG v = def;
  const BOOL ok = T_RegGetValueULong(ppdev, name, &v, def, TAVO_KEY_SERVICE);
  if (pbRead) *pbRead = ok;
  return ok ? v : def;
}

// One register write, gathered into arrays for WriteRegs.
struct Reg {
  ULONG tag, value;
};

// Writes a group of registers, each group of up to 8 after its FIFO wait.
VOID WriteRegs(PDEV* ppdev, const Reg* regs, ULONG n) {
  // In front of a Gamma each register costs two FIFO entries, its tag and its value, so a full
  // group waits for 16 instead of 8. That is no more than the smallest depth vInitTagsAndFifo
  // records. flChipClass must therefore be set before the first call.
  const LONG per = (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 : 1;
  for (ULONG i = 0; i < n; i += 8) {
    const ULONG k = n - i < 8 ? n - i : 8;
    T_GLintIFifoWait(ppdev, per * static_cast<LONG>(k));
    for (ULONG j = 0; j < k; ++j) vIFifoRegWrite_GL(ppdev, regs[i + j].tag, regs[i + j].value);
  }
}
// Takes a braced list and deduces its length. The list's values are all evaluated before the first
// register is written, so a chip read placed in a list would not see the effect of earlier
// entries.
template <size_t N>
VOID WriteRegs(PDEV* ppdev, const Reg (&regs)[N]) {
  WriteRegs(ppdev, regs, N);
}

// The position of the term's top bit less 4: 32 gives 1, 128 gives 3, 1024 gives 6, and 0 gives 0.
// A nonzero term below 16 would wrap the subtraction; the searches below produce just 0 or at
// least 32.
ULONG Code(ULONG term) {
  if (!term) return 0;
  ULONG k = 0;
  while ((1u << (k + 1)) <= term) ++k;
  return k - 4;
}

// The largest term (32 x 2^k) not above v, 0 below 32.
ULONG Largest(ULONG v) {
  // Doubling stops while the next step would still pass v: for 1280, 512 is within 640 and becomes
  // 1024, then 1024 is not, so the result is 1024. Comparing with v / 2 avoids overflow in the
  // doubling.
  if (v < kPPTermUnit) return 0;
  ULONG t = kPPTermUnit;
  while (t <= v / 2) t *= 2;
  return t;
}
// The smallest term not below v.
ULONG Smallest(ULONG v) {
  // Rounds up where Largest rounds down: 232 becomes 256. For 0 it would return 32, so SearchThree
  // calls it just for a nonzero rest.
  ULONG t = kPPTermUnit;
  while (t < v && t < kPPSearchLimit) t *= 2;
  return t;
}

// The partial products of a pitch: terms a >= b >= c, each 0 or 32 x 2^k,
// taken largest first (a term codes at most 6 above the depth shift, as
// long as three such terms reach the width), whose sum is the first to
// cover the width. 2048 is 1024 + 1024, 1280 is 1024 + 256, 1152 is
// 1024 + 128.
void SearchThree(ULONG width, ULONG shift, ULONG t[3]) {
  // The first round caps terms at 1024 << shift, whose code is 6 once reduced by the shift. The
  // second lifts the cap when three such terms fall short. Width 4000 at shift 0 leaves 1952 after
  // 1024 + 1024, fails, and then gives 2048 + 1024 + 1024.
  for (ULONG cap : {kPPTermUnit << (5 + shift), kPPSearchLimit}) {
    // Widths of 32 or less, 0 included, still get one term of 32, so the first term is never
    // absent.
    const ULONG a = width <= kPPTermUnit ? kPPTermUnit : Largest(width < cap ? width : cap);
    const ULONG r = width > a ? width - a : 0;
    // The second term is bounded by the first, which keeps the terms in descending order even when
    // the cap made the first one small.
    const ULONG b = r ? Largest(r < a ? r : a) : 0;
    const ULONG r2 = r > b ? r - b : 0;
    // The last term is rounded up because nothing follows to cover a remainder. Width 1000 is 512
    // + 256 with 232 left, so the third term is 256 and the sum 1024.
    const ULONG c = r2 ? Smallest(r2) : 0;
    // A rest below 32 makes b zero; a term of 32 then covers it and the third is dropped. Width
    // 1040 becomes 1024 + 32, a sum of 1056.
    t[0] = a, t[1] = b ? b : (r ? kPPTermUnit : 0), t[2] = c;
    if (!b && r) t[2] = 0;
    // Under the cap the rounded-up third term can exceed the second, or the sum can fall short of
    // the width; either sends the search to the next cap. If both rounds fail, t keeps the second
    // round's terms.
    if (c <= t[1] && t[0] + t[1] + t[2] >= width) return;
  }
}

// MX: up to four terms, largest first, that sum to the width exactly.
bool SearchFour(ULONG width, ULONG t[4]) {
  // prev bounds each term by the one before it, so the terms come out in descending order.
  ULONG r = width, prev = kPPSearchLimit;
  for (int i = 0; i < 4; ++i) {
    const ULONG v = Largest(r < prev ? r : prev);
    t[i] = v;
    r -= v;
    if (v) prev = v;
  }
  // A width needing a fifth term, or not a multiple of 32, leaves a rest and fails: 1920 works as
  // 1024 + 512 + 256 + 128, while 1616 ends with 16 over. On failure t holds partial terms that
  // the caller must replace.
  return r == 0;
}

// Clamped at 0, so an absent term's code does not wrap below zero and spill over the neighbouring
// fields of the read-mode word.
ULONG Reduced(ULONG code, ULONG shift) { return code > shift ? code - shift : 0; }

// The processor is the simulated machine's (CPUID through the platform),
// so a run does not depend on the host.
VOID HostCpuId(GlintInfo* gli) {
  // Both words start at 0 and the flag is set last, so a processor without CPUID, or one whose
  // CPUID raises an exception, is left with flag 0 and family 0.
  gli->ulCpuIdFlag = 0;
  gli->ulHostCpuFamily = 0;
  try {
    if (!X86ToggleEflagsId()) return;
    // The family is bits 8 to 11 of CPUID leaf 1's EAX: 0x633 gives 6.
    gli->ulHostCpuFamily = (X86CpuidEax(1) >> 8) & 0xF;
    gli->ulCpuIdFlag = 1;
  } catch (const X86Exception&) {
    gli->ulHostCpuFamily = 0;
  }
}

// The write-mask probe and the block-fill probe end in a full sync.
VOID ProbeSync(PDEV* ppdev) {
  // The drawing of a probe has to be finished before the processor reads the frame buffer. The
  // pending flag is raised first because the probe's registers were written without it.
  if (ppdev->pGLInfo) ppdev->pGLInfo->ulSyncPending = 1;
  if (ppdev->flChipClass & CC_DUAL) {
    // On a dual board the sync runs with the broadcast mask opened to 3, then the mask in force
    // for drawing is put back.
    vGlintRegWriteWaited(ppdev, GLTAG_BROADCAST_MASK, 3);
    T_GLintSync(ppdev);
    vGlintRegWriteWaited(ppdev, GLTAG_BROADCAST_MASK, T_GLintGetBroadcastMask(ppdev));
  } else {
    T_GLintSync(ppdev);
  }
}

}  // namespace

// Packs the pitch as 3-bit codes: terms one to three at bits 0, 3 and 6, the MX's fourth at bit
// 25. A pitch of 1920 bytes at shift 0 gives an MX codes 6, 5, 4 and 3; other chips round up to
// 1024 + 512 + 512, codes 6, 5 and 5.
ULONG ulGlintReadModeOf(ULONG ulPitchBytes, ULONG ulShift, BOOL bMX) {
  ULONG t[4] = {0, 0, 0, 0};
  // The MX prefers the exact sum. When four terms cannot give it, the fourth is cleared and the
  // first three are overwritten, so nothing of the failed search remains.
  if (!(bMX && SearchFour(ulPitchBytes, t))) {
    t[3] = 0;
    SearchThree(ulPitchBytes, ulShift, t);
  }
  ULONG v = Reduced(Code(t[0]), ulShift) | Reduced(Code(t[1]), ulShift) << 3 | Reduced(Code(t[2]), ulShift) << 6;
  if (bMX) v |= Reduced(Code(t[3]), ulShift) << 25;
  return v;
}

// The codes of a width at shift 0, each output pointer optional. The return value is the width the
// terms really cover, which can exceed the one asked for: 1152 returns 1152 with codes 6, 3 and 0,
// but 1000 returns 1024.
ULONG DeterminePPCode(ULONG ulWidth, ULONG* pul1, ULONG* pul2, ULONG* pul3) {
  ULONG t[3] = {0, 0, 0};
  SearchThree(ulWidth, 0, t);
  if (pul1) *pul1 = Code(t[0]);
  if (pul2) *pul2 = Code(t[1]);
  if (pul3) *pul3 = Code(t[2]);
  return t[0] + t[1] + t[2];
}

// Bits 10 and 11 of the record's word at offset 160 count units of 16, so the result is 0, 16, 32
// or 48. Without a record it is 0, which callers treat as no block fill.
ULONG T_GLintGetBlockFillSize(PDEV* ppdev) {
  const ULONG* w = HdwWord(RenderingHdw(ppdev), 160);
  return w ? ((*w >> 10) & 3) * 16 : 0;
}

// Uses options and board records alone, not the state block, so bInitializeGlint can call it
// before the chip has been identified. The first matching chip option wins, so the class carries
// at most one chip bit; the flags for dual, Delta, Gamma and RAMDAC are added to it.
ULONG flGlintChipClassOf(PDEV* ppdev) {
  ULONG cc = 0;
  if (bOption(ppdev, GFX_OPT_300SX))
    cc = CC_300SX;
  else if (bOption(ppdev, GFX_OPT_PERMEDIA))
    cc = CC_PERMEDIA;
  else if (bOption(ppdev, GFX_OPT_PERMEDIA2))
    cc = CC_PERMEDIA2;
  else if (bOption(ppdev, GFX_OPT_500TX))
    cc = CC_500TX;
  else if (bOption(ppdev, GFX_OPT_MX))
    cc = CC_MX;
  if (bOption(ppdev, GFX_OPT_DUAL_GLINT)) cc |= CC_DUAL;
  if (bOption(ppdev, GFX_OPT_DELTA)) cc |= CC_DELTA;
  if (bOption(ppdev, GFX_OPT_GAMMA)) cc |= CC_GAMMA_FIFO;
  const HDW* hdw0 = ppdev->pHdl ? ppdev->pHdl->hdw[0] : nullptr;
  if (hdw0) {
    if (hdw0->board_code == GFX_BOARD_VELARA_PRO_DUAL) cc |= CC_BOARD_A41;
    if (hdw0->dac_code == GLINT_DAC_P2) cc |= CC_P2_RAMDAC;
    // The P2's RAMDAC counts here as well, so such a board carries both CC_P2_RAMDAC and
    // CC_RGB5XX_RAMDAC.
    if (hdw0->dac_code == GLINT_DAC_RGB526DB || hdw0->dac_code == GLINT_DAC_RGB624DB || hdw0->dac_code == GLINT_DAC_P2)
      cc |= CC_RGB5XX_RAMDAC;
    if (hdw0->dac_code == GLINT_DAC_RGB640) cc |= CC_RGB640;
  }
  return cc;
}

// Fills the line buffer record and the device words that the rest of the set-up reads. It needs
// the state block and the HDL; returning FALSE for an unknown chip leaves chip code 0 behind,
// which later steps test.
BOOL bGetGLintInfo(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  HDL* h = ppdev->pHdl;
  if (!gli || !h) return FALSE;
  gli->LineBuffer.pvKernelAddress = nullptr;
  gli->LineBuffer.ulSize = 0;
  ULONG got = 0;
  // The reply counts only when it has the full size. Otherwise the address and size are reset,
  // since a short or failed reply may have written part of the record.
  if (T_Ioctl(ppdev->pbs->hDriver[0], IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER, nullptr, 0, &gli->LineBuffer,
              sizeof gli->LineBuffer, &got) != NO_ERROR ||
      got != sizeof gli->LineBuffer) {
    gli->LineBuffer.pvKernelAddress = nullptr;
    gli->LineBuffer.ulSize = 0;
  }
#ifdef MULTI_BOARD
  // The line buffer is the miniport device's, locked for board 0's chips:
  // its bus (Gamma logical) address means nothing to another board, which
  // reads through its FIFO instead.
  if (ppdev->ulBoard != 0) {
    gli->LineBuffer.pvKernelAddress = nullptr;
    gli->LineBuffer.ulSize = 0;
  }
#endif
  ULONG* di = gli->aulDeviceInfo;
  const ULONG code = GfxHwQueryGlintChipCode(h);
  // The revision is taken from the second device's record and is 0 when there is none. The P2
  // codes below override it with 1.
  ULONG chip = 0, rev = h->hdw[1] ? h->hdw[1]->chip_rev : 0;
  switch (code) {
    case GLINT_CHIP_300SX:
    case GLINT_CHIP_500TX:
    // These three codes are stored unconverted, so the kChip constants must keep the same values
    // as the codes returned by GfxHwQueryGlintChipCode.
    case GLINT_CHIP_MX: chip = code; break;
    case GLINT_CHIP_PERMEDIA:
    case GLINT_CHIP_PERMEDIA_REPORTED: chip = kChipPermedia; break;
    case GLINT_CHIP_P2:
    case GLINT_CHIP_P2V:
      chip = kChipP2;
      rev = 1;
      break;
    default:
      di[GLDI_CHIP] = di[GLDI_REVISION] = 0;
      return FALSE;
  }
  di[GLDI_CHIP] = chip;
  di[GLDI_REVISION] = rev;
  di[GLDI_DELTA] = bOption(ppdev, GFX_OPT_DELTA);
  di[GLDI_GAMMA] = bOption(ppdev, GFX_OPT_GAMMA);
  di[0] = di[1] = 0;
  di[2] = GLINT_VENDOR;
  di[GLDI_LB_WIDTH] = (chip == kChipPermedia || chip == kChipP2) ? 16 : bOption(ppdev, GFX_OPT_WIDE_LB) ? 48 : 32;
  const HDW* r = RenderingHdw(ppdev);
  // mem_size is scaled by 1024 to bytes. It is the default for the registry's local buffer size
  // and, when nonzero, its upper limit.
  const ULONG mem = r ? r->mem_size * 1024 : 0;
  di[GLDI_LB_BYTES] = RegValue(ppdev, "ICDInterface.LBSize", mem);
  // The local buffer lies in the device's memory: never more than it has.
  if (mem && di[GLDI_LB_BYTES] > mem) di[GLDI_LB_BYTES] = mem;
  const ULONG dac = h->hdw[0] ? h->hdw[0]->dac_code : 0;
  // Codes of the RAMDAC for the device record; one not listed is stored as all ones.
  di[GLDI_RAMDAC] = dac == GLINT_DAC_RGB526DB   ? 2
                    : dac == GLINT_DAC_RGB624DB ? 6
                    : dac == GLINT_DAC_RGB640   ? 7
                    : dac == GLINT_DAC_P2       ? 12
                    : dac == GLINT_DAC_P2V      ? 13
                                                : static_cast<ULONG>(-1);
  return TRUE;
}

// Brings the core registers to a known baseline, with drawing modes at 0 and write masks open. It
// reads the chip code and aulBroadcastMask, so both must be set before the call. Chip-specific
// groups follow the common one and may overwrite registers it has just cleared.
VOID vInitCoreRegisters(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli) return;
  const ULONG chip = Chip(ppdev);
  const bool gamma = bOption(ppdev, GFX_OPT_GAMMA), delta = bOption(ppdev, GFX_OPT_DELTA);
  const bool dual = bOption(ppdev, GFX_OPT_DUAL_GLINT);
  gli->ulGammaContext = gamma ? 0x5FF : 0;
  // Written just for the P2 and behind a Delta or Gamma, the same cases in which vInitTagsAndFifo
  // keeps this tag in the 2-D list.
  if (chip == kChipP2 || delta || gamma) WriteRegs(ppdev, {{GLTAG_DELTA_MODE, 0}});
  // Mask 3 makes the writes below reach both rendering chips, so they start from equal state; the
  // end of the function narrows the mask to the one kept for drawing.
  if (dual) WriteRegs(ppdev, {{GLTAG_BROADCAST_MASK, 3}});
  WriteRegs(ppdev, {{GLTAG_COLOR_DDA_MODE, 0}, {GLTAG_SCISSOR_MODE, 0}, {GLTAG_TEXTURE_COLOR_MODE, 0},
                    {GLTAG_FOG_MODE, 0}, {GLTAG_WINDOW, 0}, {GLTAG_STENCIL_MODE, 0}, {GLTAG_DEPTH_MODE, 0},
                    {GLTAG_ALPHA_BLEND_MODE, 0}, {GLTAG_DITHER_MODE, 0}, {GLTAG_LB_READ_MODE, 0},
                    {GLTAG_LB_WRITE_MODE, 0}, {GLTAG_RASTERIZER_MODE, 0}, {GLTAG_WINDOW_ORIGIN, 0},
                    {GLTAG_STATISTIC_MODE, 0}, {GLTAG_FB_SOFTWARE_WRITE_MASK, kWriteMaskAll},
                    {GLTAG_FB_HW_WRITE_MASK, kWriteMaskAll}, {GLTAG_FILTER_MODE, 0}, {GLTAG_FB_WINDOW_BASE, 0},
                    {GLTAG_FB_PIXEL_OFFSET, 0}, {GLTAG_LOGICAL_OP_MODE, 0}, {GLTAG_FB_READ_MODE, 0}, {GLTAG_DX_DOM, 0},
                    {GLTAG_DX_SUB, 0}, {GLTAG_DY, 0x10000}});
  if (chip == kChip500TX || chip == kChipMX)
    WriteRegs(ppdev, {{GLTAG_TEXTURE_ADDRESS_MODE, 0}, {GLTAG_TEXTURE_READ_MODE, 0}, {GLTAG_ROUTER_MODE, 0},
                      {GLTAG_FB_FAST_FILL_SELECT, 0}, {GLTAG_PIXEL_SIZE, 0}, {GLTAG_ALPHA_TEST_MODE, 0},
                      {GLTAG_ANTIALIAS_MODE, 0}});
  if (chip == kChipMX) {
    // aulShadow holds what was last sent to four texture registers. Each entry must equal the
    // value written below, so a changed constant has to be changed in both places; entry 0 repeats
    // the literal given to GLTAG_TEXTURE_ADDRESS_MODE.
    gli->aulShadow[1] = 0x540AC3;
    gli->aulShadow[2] = 0x80000000;
    gli->aulShadow[3] = 0x4000000;
    WriteRegs(ppdev, {{GLTAG_TEXEL_LUT_MODE, 0}, {GLTAG_YUV_MODE, 0}, {GLTAG_LB_READ_FORMAT, 2},
                      {GLTAG_LB_WRITE_FORMAT, 2}, {GLTAG_S_START, 0}, {GLTAG_DS_DY_DOM, 0}, {GLTAG_DS_DY, 0},
                      {GLTAG_T_START, 0}, {GLTAG_DT_DX, 0}, {GLTAG_DT_DY, 0}, {GLTAG_TEXTURE_ADDRESS_MODE, 0x2000B},
                      {GLTAG_TEXTURE_COLOR_MODE, 0}, {0x91, 728}, {GLTAG_TEXTURE_READ_MODE, gli->aulShadow[1]},
                      {GLTAG_DS_DX, gli->aulShadow[2]}, {GLTAG_DT_DY_DOM, gli->aulShadow[3]}});
    gli->aulShadow[0] = 0x2000B;
  }
  if (IsPermediaClass(chip))
    WriteRegs(ppdev, {{GLTAG_TEXTURE_ADDRESS_MODE, 0}, {GLTAG_PM_TEXTURE_READ_MODE, 0}, {GLTAG_TEXTURE_DATA_FORMAT, 0},
                      {GLTAG_TEXEL0, 0}, {0x1E0, 0}, {GLTAG_FB_READ_PIXEL, 2}});
  if (chip == kChipP2) {
    // The P2 keeps the same four-slot shadow with its own read-mode register. Entries 0 and 2
    // repeat the literals written for GLTAG_TEXTURE_ADDRESS_MODE and GLTAG_DS_DX.
    gli->aulShadow[1] = 0x1760B;
    WriteRegs(ppdev, {{GLTAG_S_START, 0}, {GLTAG_DS_DX, 0x100000}, {GLTAG_DS_DY_DOM, 0}, {GLTAG_T_START, 0},
                      {GLTAG_DT_DX, 0}, {GLTAG_DT_DY_DOM, 0}, {GLTAG_DS_DY, 0}, {GLTAG_DT_DY, 0}, {0xB2, 512},
                      {GLTAG_TEXTURE_COLOR_MODE, 7}, {GLTAG_TEXTURE_ADDRESS_MODE, 1},
                      {GLTAG_PM_TEXTURE_READ_MODE, gli->aulShadow[1]}});
    gli->aulShadow[0] = 1;
    gli->aulShadow[2] = 0x100000;
  }
  if (chip == kChip300SX) WriteRegs(ppdev, {{GLTAG_ALPHA_TEST_MODE, 0}, {GLTAG_ANTIALIAS_MODE, 0}});
  if (dual) WriteRegs(ppdev, {{GLTAG_BROADCAST_MASK, gli->aulBroadcastMask[0]}});
}

// The PDEV's GLINT state block, zero-filled.
BOOL bAllocateGlintInfo(PDEV* ppdev) {
  // The PDEV owns the block and vDisableGlint frees it. Set-up relies on the zero fill: address
  // maps of parts a board lacks, and layout fields no branch sets, stay 0.
  auto* gli = static_cast<GlintInfo*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(GlintInfo), ulAllocTag));
  ppdev->pGLInfo = gli;
  return gli != nullptr;
}

// Replaces a bit field and keeps its surroundings: new 4, old 0xB and mask 6 give 0xD.
ULONG T_ModifyMaskValue(ULONG ulNew, ULONG ulOld, ULONG ulMask) { return (ulNew & ulMask) | (ulOld & ~ulMask); }

// The block-fill size of the chip (0 when it has none); on a 300SX of
// revision 2 with blocks of 32 the probe decides whether such a block fill
// reaches the frame, and sets the block-fill restriction when it does not.
ULONG ulAutodetectBlockFillSize(PDEV* ppdev) {
  // Needs the chip code, the revision and a cleared flFlags. The 300SX probe draws, so the core
  // registers must be initialized before this runs.
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG chip = gli->aulDeviceInfo[GLDI_CHIP];
  const ULONG rev = gli->aulDeviceInfo[GLDI_REVISION];
  const ULONG bpp = ppdev->ulBitsPerPixel;
  ULONG size = 0;
  if (IsPermediaClass(chip)) {
    size = 32;
  } else if (chip == kChip500TX || chip == kChipMX) {
    size = T_GLintGetBlockFillSize(ppdev);
  } else if (chip == kChip300SX) {
    if (bpp < 32) {
      size = 8;
    } else if (bOption(ppdev, GFX_OPT_DELTA)) {
      size = T_GLintGetBlockFillSize(ppdev);
    } else {
      const ULONG m = T_GLintCtrlRegRead(ppdev, GLINT_FB_MODE_SEL);
      const ULONG k = (m >> 10) & 3;
      // At 32 bpp without a Delta the size comes from the mode select: with bits 10-11 equal to 2,
      // bit 0 set and bits 8-9 equal to 1 it is 2 << 4, or 32. Codes 0 and 3 in bits 10-11 mean no
      // block fill.
      size = (k == 1 || k == 2) ? 2u << (k + (m & 1) + ((m >> 8) & 3)) : 0;
    }
    if (rev == 2 && size == 32 && ppdev->pvFrameBuffer) {
      // Block-fill probe: does a block fill of this size reach the frame?
      const ULONG m = T_GLintCtrlRegRead(ppdev, GLINT_FB_MODE_SEL);
      // Bits 1 and 2 are the depth selection; 0 is the 32-bpp setting. They are not put back here,
      // because vInitFrameBufferModes writes the bits of the mode's depth later.
      T_GLintCtrlRegWrite(ppdev, GLINT_FB_MODE_SEL, m & ~6u);
      // Dword 4 is pixel 4 of the first line at 32 bpp, the pixel the fill below covers from x = 4
      // (0x40000) to x = 5. The pointer is volatile so the later read really goes to memory and is
      // not taken from the 0 stored just before.
      auto* word = static_cast<volatile ULONG*>(ppdev->pvFrameBuffer) + 4;
      const ULONG saved = *word;
      *word = 0;
      WriteRegs(ppdev, {{GLTAG_FB_READ_MODE, 29}, {GLTAG_FB_WRITE_MODE, 5}, {GLTAG_FB_BLOCK_COLOR, 1},
                        {GLTAG_START_X_DOM, 0x40000}, {GLTAG_START_X_SUB, 0x50000}, {GLTAG_START_Y, 0},
                        {GLTAG_COUNT, 1}, {GLTAG_RENDER, 0x68}});
      // Without this wait the read could come before the fill and report a working block fill as
      // failed.
      ProbeSync(ppdev);
      const ULONG seen = *word;
      *word = saved;
      // The block colour was 1 and the word was cleared, so any other value means the fill did not
      // arrive. vInitBlockFill turns the flag into a narrower bound.
      if (seen != 1) gli->flFlags |= GLI_BLOCK_FILL_LIMIT;
    }
  }
  return size;
}

// The read-mode values of the GLINT pitch for depths 8, 16 and 32 bpp, with
// the mode-select bits of each depth.
VOID vDeterminePPCodeGlint(PDEV* ppdev) {
  // Every depth is computed from the same width in pixels, so W << d is its pitch in bytes. At
  // 1024 pixels the pitches are 1024, 2048 and 4096, and after the reduction by d each has first
  // code 6.
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG W = FrameWidth(ppdev);
  const bool mx = gli->aulDeviceInfo[GLDI_CHIP] == kChipMX;
  for (ULONG d = 0; d <= 2; ++d) {
    gli->aulDepth[d][0] = ulGlintReadModeOf(W << d, d, mx);
    // Values for bits 1 and 2 of the mode select: 4 for 8 bpp, 2 for 16 bpp and 0 for 32 bpp.
    gli->aulDepth[d][1] = d == 0 ? 4u : d == 1 ? 2u : 0u;
  }
}

// The 24-bpp read-mode word: the 32-bpp word with the codes of the pixel
// width in place of its own.
VOID vDeterminePPCodePermedia(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  ULONG c1 = 0, c2 = 0, c3 = 0;
  DeterminePPCode(FrameWidth(ppdev), &c1, &c2, &c3);
  // Only the low nine bits, three codes of three bits, are replaced; higher bits such as an MX's
  // fourth code stay from the 32-bpp word. A width of 1280 gives codes 6, 4 and 0, or 0x26.
  gli->aulDepth[3][0] = (gli->aulDepth[2][0] & ~0x1FFu) | c1 | c2 << 3 | c3 << 6;
  gli->aulDepth[3][1] = 0;
}

// The order matters: the second call builds the 24-bpp row from the 32-bpp row that the first one
// fills.
VOID vDeterminePPCode(PDEV* ppdev) {
  vDeterminePPCodeGlint(ppdev);
  vDeterminePPCodePermedia(ppdev);
}

namespace {

// What the step groups of bInitializeGlint learn and hand on.
struct GlintInitFacts {
  ULONG chip;
  // Stays 0 until bInitializeGlint sets it after vInitBoardStatus; the groups that test it run
  // after that.
  ULONG rev;
  bool gamma, delta, dual;
  const ULONG* tags;  // the chip's 2-D tag list (NULL: none)
  ULONG ntags;
  // Twice the value of bits 8-9, so 0, 2, 4 or 6. It comes from ulInitModeSelect and is needed by
  // vInitBlockFill.
  ULONG modesel_code; // the frame-buffer mode select's code bits
  // Set by vInitBlockFill even when there is no block fill, since vInitFrameBufferModes depends on
  // it. It is 4 at 24 bpp.
  ULONG shift;        // depth shift of the mode
  // Decided by bInitDisplayBuffers, then used by vInitLocalBuffer to place the back buffer on the
  // PERMEDIA class.
  bool second;        // a second display buffer is given
};

// The 2-D tag list and the FIFO depth of the chip.
VOID vInitTagsAndFifo(PDEV* ppdev, GlintInitFacts& f) {
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG chip = f.chip;
  const ULONG* tags = nullptr;
  ULONG ntags = 0;
  switch (chip) {
    case kChip300SX: tags = kTags300SX, ntags = std::size(kTags300SX); break;
    case kChip500TX: tags = kTags500TX, ntags = std::size(kTags500TX); break;
    case kChipMX: tags = kTagsMX, ntags = std::size(kTagsMX); break;
    case kChipPermedia: tags = kTagsPermedia, ntags = std::size(kTagsPermedia); break;
    case kChipP2: tags = kTagsP2, ntags = std::size(kTagsP2); break;
    default: break;
  }
  // Without a Delta or Gamma the delta mode and broadcast mask at the end of the list are left out
  // of the context, so a 300SX saves 42 tags instead of 44.
  if (tags && chip != kChipP2 && !f.delta && !f.gamma) ntags -= 2;
  gli->pul2DTags = tags;
  gli->c2DTags = ntags;
  // The cases are tried in this order, so a Gamma decides the depth whatever chip stands behind
  // it, and a PERMEDIA behind a Delta gets 16 instead of 32.
  gli->ulFifoDepth = f.gamma                               ? 33
                     : chip == kChipP2                     ? 258
                     : (chip == kChipPermedia && !f.delta) ? 32
                                                           : 16;
  f.tags = tags;
  f.ntags = ntags;
}

// The address maps of the core, control and video registers.
VOID vInitAddressMaps(PDEV* ppdev, const GlintInitFacts& f) {
  GlintInfo* gli = ppdev->pGLInfo;
  // Core registers lie 8 bytes apart, so tag 0x10 is at GLINT_CORE_BASE + 0x80. Both core maps
  // start out equal.
  for (ULONG t = 0; t < GLINT_CORE_TAGS; ++t)
    gli->apulCore[t] = gli->apulCore2[t] = At(ppdev->pvRegisterBase, GLINT_CORE_BASE + 8 * t);
  for (ULONG i = 0; i < GCI_COUNT; ++i)
    gli->apulCtrl[i] = At(kCtrlChip1[i] ? ppdev->pvCtrlRegs1 : ppdev->pvCtrlRegs0, kCtrlOffsets[i]);
  for (ULONG i = 0; i < GVI_COUNT; ++i) {
    ULONG off = kVideoOffsets[i];
    // With a Delta or Gamma in front, the FIFO disconnect is done at that part's register, so the
    // table's offset is replaced.
    if (i == GVI_DISCONNECT && (f.delta || f.gamma)) off = GLINT_DELTA_FIFO_DISCONNECT;
    // The last two registers are taken from chip 1 only on a dual board; the entries named _1
    // point there regardless and are null when chip 1 is not mapped.
    const bool chip1 = i == GVI_3068_1 || i == GVI_3078_1 || (f.dual && (i == GVI_6000 || i == GVI_6008));
    gli->apulVideo[i] = At(chip1 ? ppdev->pvCtrlRegs1 : ppdev->pvCtrlRegs0, off);
  }
  // Entry t stands for tag 0x40 + t, so users must subtract GLINT_CHIP1_TAG_FIRST. On other boards
  // the map keeps its zero fill.
  if (f.dual)
    for (ULONG t = 0; t < GLINT_CHIP1_TAGS; ++t)
      gli->apulChip1[t] = At(ppdev->pvRegisterChip1, GLINT_CORE_BASE + 8 * (GLINT_CHIP1_TAG_FIRST + t));
}

// The write masks, then the host CPU, the DMA buffers and the interrupt
// block.
VOID vInitWriteMasksAndDma(PDEV* ppdev, const GlintInitFacts& f) {
  GlintInfo* gli = ppdev->pGLInfo;
  gli->ulOverlayMode = 0;
  // The RGB640 at 8 bpp keeps bits 15 and 31 out of both masks. The RAMDAC word must already have
  // been filled by bGetGLintInfo.
  gli->ulCurrentWriteMask = gli->ulGdiWriteMask =
      (gli->aulDeviceInfo[GLDI_RAMDAC] == kRamdacRgb640 && ppdev->ulBitsPerPixel == 8) ? kWriteMaskRgb640
                                                                                        : kWriteMaskAll;
  gli->ulFifoIndex = 0;

  HostCpuId(gli);
  T_GLintDMAInitialize(ppdev);
  // Interrupt-driven DMA depends on the queue capability; the Gamma's own DMA also needs at least
  // one buffer in the pool.
  if (ppdev->ul3DCaps & CAPS3D_DMA_QUEUE) {
    gli->flFlags |= GLI_DMA_INTERRUPTS;
    if (f.gamma && T_GLintDMABuffersGetNumOf(ppdev) >= 1) ppdev->ul3DCaps |= CAPS3D_GAMMA_DMA;
  }
}

// The 2-D register context, made from the chip's present state and
// recorded as the loaded one; FALSE when it cannot be made.
BOOL bInit2DContext(PDEV* ppdev, const GlintInitFacts& f) {
  GlintInfo* gli = ppdev->pGLInfo;
  gli->flFlags |= GLI_SET_UP;
  gli->ulBlockFillSize = gli->aulBlockFillBound[0] = gli->aulBlockFillBound[1] = 0;
  // An unknown chip has no tag list and takes the failure path here, which is how bInitializeGlint
  // stops for it.
  const LONG id = f.tags ? GlintAllocateNewContext(ppdev, f.tags, f.ntags, 0, 0) : -1;
  if (id < 0) return FALSE;
  gli->l2DContext = id;
  // Whatever context was current on the board is switched out before the new one is recorded. The
  // record alone is enough, with no load, because the chip already holds the values the context
  // was made from.
  if (lGlintCurrentContext(ppdev->ulBoard) != -1) vGlintSwitchContext(ppdev, -1);
  vGlintRecordCurrentContext(ppdev, id);
  return TRUE;
}

// The board status word and, behind a Gamma, its command mode and the count
// of rendering chips.
VOID vInitBoardStatus(PDEV* ppdev, const GlintInitFacts& f) {
  // Writes the status word every PDEV of the board shares. The plain assignment of GBS_IDLE drops
  // bits left from an earlier set-up, and the Gamma bit is then added again from the board's
  // capabilities.
  GlintInfo* gli = ppdev->pGLInfo;
  // bInitializeGlint refuses a board without a word.
  ULONG& st = *pulGlintBoardStatus(ppdev);
  ppdev->pulBoardStatus = &st;
  ppdev->cDmaBuffers = T_GLintDMABuffersGetNumOf(ppdev);
  st = GBS_IDLE;
  if (ppdev->GLINT_CAPS & GLINT_CAPS_GAMMA) {
    st |= GBS_GAMMA;
    T_GLintCtrlRegWrite(ppdev, GAMMA_COMMAND_MODE, T_GLintCtrlRegRead(ppdev, GAMMA_COMMAND_MODE) | 1);
  }

  if (f.gamma) {
    const ULONG v = T_GLintCtrlRegRead(ppdev, GLINT_GAMMA_CHIP_CONFIG);
    // Two chips are counted only when bits 8 and 18 are both set and bits 7 and 17 are not:
    // 0x40100 gives 2, 0x60180 gives 1. The half, 1 or 0, is what bInitializeGlint later writes to
    // GLTAG_GAMMA_CHIPS.
    const bool one = ((v & 0x80) && (v & 0x20000)) || !(v & 0x100) || !(v & 0x40000);
    gli->ulGammaChips = one ? 1 : 2;
    gli->ulGammaChipsHalf = gli->ulGammaChips / 2;
  }
}

// The frame-buffer mode select of the GLINT chips (not the PERMEDIA class);
// the code bits of chip 0's value, 0 on the PERMEDIA class.
ULONG ulInitModeSelect(PDEV* ppdev, const GlintInitFacts& f) {
  ULONG modesel_code = 0;
  if (f.chip != kChipPermedia && f.chip != kChipP2) {
    // Sets bit 3 for revision 0 and clears it for later ones, on one chip's control block. An
    // unmapped block is skipped and counts as 0.
    auto fix = [&](PVOID ctrl) {
      if (!ctrl) return ULONG(0);
      PULONG reg = At(ctrl, GLINT_FB_MODE_SEL);
      ULONG m = READ_REGISTER_ULONG(reg);
      m = f.rev == 0 ? (m | 8) : (m & ~8u);
      WRITE_REGISTER_ULONG(reg, m);
      return m;
    };
    // Shifting by 7 and masking with 6 keeps bits 8 and 9, doubled. Chip 1 receives the same
    // correction, but its value is not reported.
    modesel_code = (fix(ppdev->pvCtrlRegs0) >> 7) & 6;
    if (f.dual) fix(ppdev->pvCtrlRegs1);
  }
  return modesel_code;
}

// The block-fill size of the chip and the bounds of the widths it fills.
VOID vInitBlockFill(PDEV* ppdev, GlintInitFacts& f) {
  // Runs the probe, so it comes after vInitCoreRegisters, and sets ulBlockFillSize, from which
  // vInitFrameBufferModes makes the write mode. With no block fill the size and both bounds stay 0
  // as bInit2DContext left them.
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG chip = f.chip, rev = f.rev;
  const ULONG bpp = ppdev->ulBitsPerPixel;
  const ULONG size = ulAutodetectBlockFillSize(ppdev);

  const ULONG shift = DepthShift(ppdev);
  f.shift = shift;
  if (size) {
    gli->ulBlockFillSize = size;
    gli->aulBlockFillBound[0] = size & ~15u;
    // Size 32 normally gives bounds 32 and 40. If the probe failed, the first becomes 40 and the
    // second stays 0. A 300SX of revision 0 gets 40 and 0 too, and is marked as limited except at
    // 16 bpp.
    if (!(chip == kChip300SX && rev == 0)) {
      if (gli->flFlags & GLI_BLOCK_FILL_LIMIT) {
        gli->aulBlockFillBound[0] = (size & ~15u) + 8;
      } else {
        gli->aulBlockFillBound[1] = (size & ~7u) | 8;
        // Multiplied in 64 bits so that a large frame cannot wrap and seem smaller than the 4 MB
        // limit tested next.
        const unsigned long long frame = static_cast<unsigned long long>(FrameHeight(ppdev)) *
                                         static_cast<ULONG>(ppdev->lDelta > 0 ? ppdev->lDelta : 0);
        // A modesel_code of 2 or less means that bits 8-9 of the mode select are 0 or 1.
        if (chip == kChip300SX && bpp == 32 && frame > 0x400000 && f.modesel_code <= 2) {
          gli->flFlags |= GLI_300SX_DEEP;
          gli->aulBlockFillBound[0] += 8;
        }
      }
    } else {
      gli->aulBlockFillBound[0] += 8;
      if (shift != 1) gli->flFlags |= GLI_BLOCK_FILL_LIMIT;
    }
  }
}

// The display buffers: a second one needs a back screen buffer of the
// board's size. Returns whether the second one is given.
bool bInitDisplayBuffers(PDEV* ppdev, const GlintInitFacts& f) {
  GlintInfo* gli = ppdev->pGLInfo;
  const RECTL& back = ppdev->hb.sbBack.rcl;
  const RECTL& board = ppdev->sbFront.rclWork;
  // The back buffer must match the board's work area exactly in both directions; an empty
  // rectangle also counts as no back buffer.
  const bool back_fits = back.right > back.left && back.bottom > back.top &&
                         back.right - back.left == board.right - board.left &&
                         back.bottom - back.top == board.bottom - board.top;
  const ULONG max_buffers = back_fits ? 2 : 1;
  // The limit found is published in the registry before the wanted number is read; that number
  // defaults to 2, so a second buffer is used whenever there is room unless the registry asks for
  // fewer.
  T_RegSetValueULong(ppdev, "ICDInterface.MaxNumberOfDisplayBuffers", max_buffers, TAVO_KEY_SERVICE);
  const ULONG wanted = RegValue(ppdev, "ICDInterface.NumberOfDisplayBuffers", 2);
  const bool second = max_buffers == 2 && wanted > 1;
  // The PERMEDIA class is left out because vInitLocalBuffer places its second buffer. The returned
  // value is still true for it.
  if (second && IsGlintChip(f.chip)) {
    const LONG lines = back.top - ppdev->yOrigin;
    gli->flFlags |= GLI_SECOND_BUFFER;
    // Buffer 0 is the front at the screen's origin; buffer 1 the back buffer.
    gli->aulDisplayBufferOffset[0] = 0;
    // The offset is in pixels from the screen's origin: with a pitch of 1024 pixels, a back buffer
    // 768 lines down at the same x lies at 786432.
    gli->aulDisplayBufferOffset[1] = static_cast<ULONG>(static_cast<LONG>(FrameWidth(ppdev)) * lines +
                                                        (back.left - ppdev->xOrigin));
    gli->ulDisplayBufferLineOffset = static_cast<ULONG>(lines);
    gli->flFlags |= bOption(ppdev, GFX_OPT_DOUBLE_BUFFER) ? (GLI_DOUBLE_BUFFERED | GLI_DOUBLE_BUFFERED2 | GLI_DISPLAY_SELECT)
                                                         : GLI_DISPLAY_SELECT;
    if (gli->flFlags & (0x100u | GLI_DOUBLE_BUFFERED2)) gli->ulDisplayBufferLineOffset = 0;
  }
  return second;
}

// The local buffer and the 3-D area behind the display buffers.
VOID vInitLocalBuffer(PDEV* ppdev, const GlintInitFacts& f) {
  // On the PERMEDIA class the local buffer shares the frame memory, so it is laid out in lines
  // below the screen; the other GLINT chips size it from their own local buffer memory. Where
  // nothing fits, the fields keep their zero fill and rcl3D stays empty.
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG chip = f.chip;
  const bool second = f.second;
  const ULONG W = FrameWidth(ppdev), H = BoardHeight(ppdev), FH = FrameHeight(ppdev);
  ppdev->rcl3D = RECTL{0, 0, 0, 0};
  if (IsPermediaClass(chip)) {
    T_RegSetValueULong(ppdev, "ICDInterface.LBWidth", 16, TAVO_KEY_SERVICE);
    const LONG s = ppdev->lPixelShift;
    // The layout is in whole pixels of a power-of-two size.
    if (W && s >= 0 && s <= 2) {
      // The local buffer has two bytes a pixel, expressed in lines of the frame: 768 screen lines
      // need 1536 lines at 8 bpp but 384 at 32 bpp.
      const ULONG lb_lines = (2 * H) >> s;
      // The first term is 0x8000 bytes rounded up to whole lines. At 1024 x 768 and 32 bpp the
      // total is 8 + 384 + 768, or 1160 lines.
      const ULONG need = ((0x8000u >> s) + W - 1) / W + lb_lines + H;
      // The buffers start below the pattern-cache strip, where the back
      // buffer and the depth buffer are placed too; the local buffer must
      // also end inside the frame.
      const LONG strip = ppdev->hb.rclPatternSlot.bottom;
      ULONG q = H + static_cast<ULONG>(strip > 0 ? strip : 0);
      if (FH >= need && FH >= q + lb_lines) {
        // The back buffer is placed only if the local buffer still fits after it; otherwise the
        // local buffer takes its place directly below the strip.
        if (second && FH >= need + H && FH >= q + H + lb_lines) {
          gli->flFlags |= GLI_PERMEDIA_BACK;
          // Buffer 0 is the front at offset 0, buffer 1 the back below the strip.
          gli->aulDisplayBufferOffset[0] = 0;
          gli->aulDisplayBufferOffset[1] = q * W;
          q += H;
        }
        gli->ulLBWidth = 16;
        gli->ulLBOffset = (q * W / 2) << s;
        q += lb_lines;
        gli->ulLBSize = (W * lb_lines / 2) << s;
        // Counted in 32-bit units, hence the right shift for the smaller pixels. q has already
        // moved past the local buffer, so the 3-D area takes all the lines that remain.
        gli->ul3DOffset = (q * W) >> (2 - s);
        gli->ul3DSize = ((FH - q) * W) >> (2 - s);
        ppdev->rcl3D = RECTL{ppdev->rclMemory.left, static_cast<LONG>(q), ppdev->rclMemory.right,
                             ppdev->rclMemory.bottom};
      }
    }
  } else if (IsGlintChip(chip)) {
    gli->ulLBWidth = gli->aulDeviceInfo[GLDI_LB_WIDTH];
    T_RegSetValueULong(ppdev, "ICDInterface.LBWidth", gli->ulLBWidth, TAVO_KEY_SERVICE);
    // The MX works with a height rounded up to a multiple of 16: 1050 lines become 1056.
    const ULONG h = chip == kChipMX ? (H + 15) & ~15u : H;
    const unsigned long long lb = static_cast<unsigned long long>(W) * h;
    const ULONG lb_words = gli->aulDeviceInfo[GLDI_LB_BYTES] / 4;
    // A local buffer that does not fit in the memory is reported as size 0, not cut short. The
    // 64-bit product keeps the comparison from wrapping.
    gli->ulLBSize = lb > lb_words ? 0 : static_cast<ULONG>(lb);
    if (chip == kChip500TX || chip == kChipMX) {
      gli->ul3DOffset = gli->ulLBSize + gli->ulLBOffset;
      // Tested before subtracting, because the unsigned difference would otherwise wrap to a huge
      // size.
      gli->ul3DSize = lb_words > gli->ul3DOffset ? lb_words - gli->ul3DOffset : 0;
    }
  }
}

// The vertical limit, then the rasterizer mode and the window and screen
// sizes.
VOID vInitScreenRegisters(PDEV* ppdev, const GlintInitFacts& f) {
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG chip = f.chip;
  const ULONG W = FrameWidth(ppdev), H = BoardHeight(ppdev), FH = FrameHeight(ppdev);
  gli->ulVerticalLimit = T_GLintCtrlRegRead(ppdev, GLINT_VTG_VLIMIT);
  // A vertical limit of 805 with 768 visible lines gives 38.
  gli->ulVerticalLimitLessHeight = gli->ulVerticalLimit - H + 1;

  gli->ulRasterizerMode = chip == kChip300SX ? 0xD : 0x4000D;
  WriteRegs(ppdev, {{GLTAG_RASTERIZER_MODE, gli->ulRasterizerMode}});
  if (chip == kChip500TX || chip == kChipMX) {
    // The limit's upper half holds the maximum and its lower half the minimum, here 0.
    WriteRegs(ppdev, {{GLTAG_Y_LIMITS, FH << 16}});
  } else if (IsPermediaClass(chip)) {
    // The PERMEDIA class gets no limit above 2047 in either direction; the screen size below is
    // clipped in the same way.
    const ULONG fh = FH < 2047 ? FH : 2047, fw = W < 2047 ? W : 2047;
    WriteRegs(ppdev, {{GLTAG_Y_LIMITS, fh << 16}, {GLTAG_X_LIMITS, fw << 16}});
  }
  {
    ULONG fh = FH, fw = W;
    if (IsPermediaClass(chip)) {
      fh = fh < 2047 ? fh : 2047;
      fw = fw < 2047 ? fw : 2047;
    }
    WriteRegs(ppdev, {{GLTAG_SCISSOR_MODE, 0}, {GLTAG_SCREEN_SIZE, (fh << 16) | (fw & 0xFFFF)}});
  }
}

// The partial products of the pitch and the frame-buffer read, write and
// depth modes.
VOID vInitFrameBufferModes(PDEV* ppdev, const GlintInitFacts& f) {
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG chip = f.chip, shift = f.shift;
  const ULONG W = FrameWidth(ppdev);
  // Must come first: the rows of aulDepth it fills are read below.
  vDeterminePPCode(ppdev);
  const ULONG cur = shift == 4 ? 3 : shift;
  // The line width modulo 32 when the same memory is seen at this depth and at deeper ones. In an
  // 8-bpp mode 1000 pixels give 8, then 500 gives 20 and 250 gives 26. At 24 bpp the shift is 4
  // and the loop is skipped.
  if (shift <= 2)
    for (ULONG e = shift; e <= 2; ++e) gli->aulDepth[e][2] = (W >> (e - shift)) & 31;
  gli->ulReadMode = gli->aulDepth[cur][0];
  // Bit 0 is set for every size and bits 1-2 hold the size in units of 16: size 32 gives 5, the
  // word the block-fill probe uses, and size 8 gives 1.
  gli->ulWriteMode = 1 + 2 * ((gli->ulBlockFillSize / 16) & 3);
  WriteRegs(ppdev, {{GLTAG_FB_READ_MODE, gli->ulReadMode}, {GLTAG_FB_WRITE_MODE, gli->ulWriteMode}});
  // Writes the depth bits of the mode select, which the block-fill probe may have cleared, and
  // keeps the register's other bits.
  if (chip == kChip300SX) {
    const ULONG m = T_GLintCtrlRegRead(ppdev, GLINT_FB_MODE_SEL);
    T_GLintCtrlRegWrite(ppdev, GLINT_FB_MODE_SEL, T_ModifyMaskValue(gli->aulDepth[cur][1], m, 6u));
  }
  gli->ulDepthShift = shift;
  // This register counts the other way round, 0 for 32 bpp and 2 for 8 bpp, so the shift is
  // subtracted; the 4 of 24 bpp is clipped to give 0. The PERMEDIA register below takes the shift
  // as it is.
  if (chip == kChip500TX || chip == kChipMX) WriteRegs(ppdev, {{GLTAG_PIXEL_SIZE, 2 - (shift <= 2 ? shift : 2)}});
  if (IsPermediaClass(chip)) WriteRegs(ppdev, {{GLTAG_FB_READ_PIXEL, shift}});
}

// The probe of the hardware write mask (unless the registry asks for the
// software one), then the GDI write mask.
VOID vInitWriteMask(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  BOOL read = FALSE;
  const ULONG soft = RegValue(ppdev, "ICDInterface.UseSoftwareWriteMask", 0, &read);
  // A failed registry read counts as no request, so the probe still runs. Without a mapped frame
  // buffer there is nothing to read back and the flag stays clear.
  if ((soft == 0 || !read) && ppdev->pvFrameBuffer) {
    auto* first = static_cast<volatile ULONG*>(ppdev->pvFrameBuffer);
    *first = 0;
    // Draws 255 through mask 0xA5 onto the cleared first pixel. A chip that applies the mask
    // leaves 0xA5 there; one that ignores it leaves 0xFF.
    WriteRegs(ppdev, {{GLTAG_LOGICAL_OP_MODE, 32}, {GLTAG_FB_WRITE_DATA, 255}, {GLTAG_START_X_DOM, 0},
                      {GLTAG_START_Y, 0}, {GLTAG_FB_HW_WRITE_MASK, kProbeValue}, {GLTAG_RENDER, 128}});
    ProbeSync(ppdev);
    if ((*first & 0xFF) == kProbeValue) gli->flFlags |= GLI_HW_WRITE_MASK;
  }

  // Written whether or not the probe ran, because the probe leaves its own test mask in the
  // register.
  WriteRegs(ppdev, {{GLTAG_FB_HW_WRITE_MASK, gli->ulGdiWriteMask}});
}

}  // namespace

// Sets up the PDEV's GLINT state block and the chip for the mode, group by
// group in this order.
BOOL bInitializeGlint(PDEV* ppdev) {
  // A board number past the per-board words has no status word to set up.
  if (!pulGlintBoardStatus(ppdev)) return FALSE;
  // Failures after this point leave the block attached to the PDEV, where vDisableGlint can
  // release it.
  if (!bAllocateGlintInfo(ppdev)) return FALSE;
  GlintInfo* gli = ppdev->pGLInfo;
  // The set-up writes registers the way the chip class says (as pairs
  // through the FIFO window in front of a Gamma).
  ppdev->flChipClass = flGlintChipClassOf(ppdev);
  // The zero fill would look like a valid context number, so -1 is set early; vDisableGlint then
  // frees no context after a failed set-up.
  gli->l2DContext = -1;
  // The result is not tested here: an unknown chip leaves code 0, which has no tag list, and
  // bInit2DContext then fails.
  bGetGLintInfo(ppdev);
  gli->ulMXClock = kMxClockFirst;
  gli->flFlags = 0;
  // Entry 0 is the mask that vInitCoreRegisters leaves in force on a dual board, so it must be set
  // before that call.
  gli->aulBroadcastMask[0] = 1;
  gli->aulBroadcastMask[1] = 3;
  GlintInitFacts f{};
  f.chip = gli->aulDeviceInfo[GLDI_CHIP];
  f.gamma = bOption(ppdev, GFX_OPT_GAMMA);
  f.delta = bOption(ppdev, GFX_OPT_DELTA);
  f.dual = bOption(ppdev, GFX_OPT_DUAL_GLINT);

  vInitTagsAndFifo(ppdev, f);
  vInitAddressMaps(ppdev, f);
  vInitWriteMasksAndDma(ppdev, f);
  if (!bInit2DContext(ppdev, f)) return FALSE;
  vInitBoardStatus(ppdev, f);
  // Has to be in place before the mode select and the block fill, both of which treat revision 0
  // apart.
  f.rev = gli->aulDeviceInfo[GLDI_REVISION];
  f.modesel_code = ulInitModeSelect(ppdev, f);
  // The initial core registers.
  T_GLintCtrlRegWrite(ppdev, GLINT_DMA_CONTROL, 0);
  vInitCoreRegisters(ppdev);
  vInitBlockFill(ppdev, f);
  // The rendering chips behind a Gamma.
  if (f.gamma) WriteRegs(ppdev, {{GLTAG_GAMMA_CHIPS, gli->ulGammaChipsHalf}});
  f.second = bInitDisplayBuffers(ppdev, f);
  vInitLocalBuffer(ppdev, f);
  vInitScreenRegisters(ppdev, f);
  vInitFrameBufferModes(ppdev, f);
  vInitWriteMask(ppdev);
  return TRUE;
}

// Turns registry switches into bits of ul3DCaps. A switch that is read clears its bit as well as
// setting it, while one skipped for this board or chip leaves the bit as it was.
BOOL bReadICDRegistryValues_GL(PDEV* ppdev) {
  ULONG& caps = ppdev->ul3DCaps;
  auto flag = [&](const char* name, ULONG def, ULONG bit) {
    if (RegValue(ppdev, name, def))
      caps |= bit;
    else
      caps &= ~bit;
  };
  const USHORT board = ppdev->pHdl && ppdev->pHdl->hdw[0] ? ppdev->pHdl->hdw[0]->board_code : 0;
  const bool overlay_board = board == GFX_BOARD_VELARA_PRO_DUAL || board == GFX_BOARD_VELARA_PRO_GEOMETRY ||
                             board == GFX_BOARD_VELARA_200_PRO || board == GFX_BOARD_VELARA_PRO ||
                             board == GFX_BOARD_VELARA_LITE;
  // Page flipping and the KTX extensions are read only when the board set has one board.
  const bool single = ppdev->pbs->ulBoardCount == 1;
  const ULONG chip = Chip(ppdev);
  GlintInfo* gli = ppdev->pGLInfo;
  flag("ICDInterface.PFDReduction", 1, CAPS3D_PFD_REDUCTION);
  flag("ICDInterface.PageFlipForceSync", 0, CAPS3D_PAGE_FLIP_SYNC);
  flag("ICDInterface.ExportAlpha", 0, CAPS3D_EXPORT_ALPHA);
  if (overlay_board) {
    flag("ICDInterface.SupportOverlayPlanes", 0, CAPS3D_OVERLAY_PLANES);
    flag("ICDInterface.PFD_SWAP_LAYER_BUFFERS", 0, CAPS3D_PFD_SWAP_LAYER);
    if (gli) {
      gli->flSoftimage = (RegValue(ppdev, "OpenGL.SupportSoftimage", 0) ? 1u : 0u) |
                         (RegValue(ppdev, "OpenGL.SupportSoftimage351", 0) ? 2u : 0u);
    }
  }
  if (ppdev->ulBitsPerPixel == 8)
    flag("ICDInterface.PFD_TYPE_COLORINDEX", 0, CAPS3D_PFD_COLORINDEX);
  else
    caps &= ~CAPS3D_PFD_COLORINDEX;
  flag("ICDInterface.PFD_SUPPORT_GDI", 1, CAPS3D_PFD_SUPPORT_GDI);
  if (single) flag("ICDInterface.PageFlipping", 1, CAPS3D_PAGE_FLIPPING);
  // Sampled after the switch above has been applied. Without page flipping the two dependent
  // settings are forced to 0 whatever the registry holds.
  const bool flipping = caps & CAPS3D_PAGE_FLIPPING;
  ppdev->ulExtendedPageFlip = flipping ? RegValue(ppdev, "ICDInterface.ExtendedPageFlip", 1) : 0;
  ppdev->pbs->ulForceGdiBroadcast =
      flipping ? RegValue(ppdev, "ICDInterface.ForceGdiBroadCastingInOglViews", 0) : 0;
  flag("ICDInterface.VBlankWait", 0, CAPS3D_VBLANK_WAIT);
  if (!IsPermediaClass(chip)) {
    if (RegValue(ppdev, "OpenGL.DisableFastClear", 0) == 0)
      caps |= CAPS3D_FAST_CLEAR_OFF;
    else
      caps &= ~CAPS3D_FAST_CLEAR_OFF;
  }
  if (single) {
    flag("KTX.BufferRegions", 1, CAPS3D_KTX_BUFFER_REGIONS);
    if (caps & CAPS3D_KTX_BUFFER_REGIONS) {
      const ULONG v = RegValue(ppdev, "KTX.TavoBufferRegions", 1);
      // These regions are refused behind a Delta or Gamma even when the registry asks for them.
      if (v && !bOption(ppdev, GFX_OPT_DELTA) && !bOption(ppdev, GFX_OPT_GAMMA))
        caps |= CAPS3D_KTX_TAVO_REGIONS;
      else
        caps &= ~CAPS3D_KTX_TAVO_REGIONS;
      if (const auto pfn = LAYER_SERVICE(ppdev, pfnInitKTXExtension)) pfn(ppdev);
    }
    flag("KTX.SwapHints", 1, CAPS3D_KTX_SWAP_HINTS);
  }
  return TRUE;
}

// Edits the register image kept in the rendering device's record and writes nothing to the chip;
// bInitGDISettings_GL sends the image afterwards.
VOID vInitHDLCache_GL(PDEV* ppdev) {
  HDW* hdw = RenderingHdw(ppdev);
  ULONG* w = HdwWord(hdw, 164);
  if (!w) return;
  auto word = [&](ULONG off) -> ULONG& { return *HdwWord(hdw, off); };
  const ULONG chip = Chip(ppdev);
  // The MX is spared because its fourth pitch code occupies bits 25 to 27 of this read-mode word,
  // and the mask would clear bit 27.
  if (chip != kChipMX) word(164) &= ~(0xF8000000u | (1u << 17) | (0xFu << 11) | (1u << 19));
  word(164) &= ~(3u << 9);
  word(168) = (word(168) | 1u) & ~8u;
  if (chip == kChip300SX) {
    // The 300SX takes the block-fill code of word 160 into bits 1-2 of the write mode, but only
    // above 16 bpp.
    const ULONG bits = ppdev->ulBitsPerPixel > 16 ? (word(160) >> 10) & 3 : 0;
    word(168) = (word(168) & ~6u) | (bits << 1);
  }
  word(172) &= ~3u;
  word(176) &= ~3u;
  word(180) &= ~1u;
  word(184) = (word(184) & ~2u) | 1u;
  // Clears bit 0 in eight consecutive words, among them those sent as the fog, antialias, alpha
  // test, stencil and line stipple modes.
  for (ULONG off = 188; off <= 216; off += 4) word(off) &= ~1u;
  word(216) &= ~0x20u;
  word(220) &= ~1u;
  word(224) &= ~1u;
  word(228) = (word(228) | 0x40u | 0x8u) & ~0x80u;
  // Copies bits 1-2 of word 168 into bits 4-5, so it must follow the 300SX change above: a code of
  // 2 ends up here as 0x20.
  word(228) = (word(228) & ~0x30u) | (((word(168) >> 1) & 3) << 4);
  word(244) = (word(244) | 1u) & ~2u;
  word(248) = (word(248) & ~(1u << 17) & ~0x40u) | 1u;
  if (chip == kChip300SX)
    word(248) &= ~0x180u;
  else
    word(248) |= 0x180u;
}

// Sends the GDI register state to the chip after refreshing the image. It needs flChipClass for
// the FIFO format and the dual test, and it returns TRUE with nothing done when the board is not a
// GLINT or has no record.
BOOL bInitGDISettings_GL(PDEV* ppdev) {
  if (!bOption(ppdev, GFX_OPT_GLINT_BOARD)) return TRUE;
  vInitHDLCache_GL(ppdev);
  HDW* hdw = RenderingHdw(ppdev);
  // 248 is the highest offset read below, so this one test covers the other offsets and a missing
  // record.
  if (!HdwWord(hdw, 248)) return TRUE;
  auto word = [&](ULONG off) { return *HdwWord(hdw, off); };
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG mask = gli ? gli->ulCurrentWriteMask : kWriteMaskAll;
  const ULONG chip = Chip(ppdev);
  const bool glint = IsGlintChip(chip), tx_mx = chip == kChip500TX || chip == kChipMX;
  // A negative pixel shift, 24 bpp, counts as 0 here; the PERMEDIA pixel register below tests for
  // 24 bpp itself and gets 4.
  const ULONG shift = static_cast<ULONG>(ppdev->lPixelShift >= 0 ? ppdev->lPixelShift : 0);
  // 1.
  if (ppdev->flChipClass & CC_DUAL) WriteRegs(ppdev, {{GLTAG_BROADCAST_MASK, 1}});
  WriteRegs(ppdev, {{GLTAG_DEPTH_MODE, word(220)}, {GLTAG_STENCIL_MODE, word(204)}, {GLTAG_FOG_MODE, word(192)},
                    {GLTAG_ALPHA_BLEND_MODE, word(180)}, {GLTAG_ALPHA_TEST_MODE, word(200)},
                    {GLTAG_FB_BLOCK_COLOR, ppdev->ul2DSavedValues[0]},
                    {GLTAG_FB_PIXEL_OFFSET, ppdev->ul2DSavedValues[1]}});
  // 2.
  if (glint) WriteRegs(ppdev, {{GLTAG_WINDOW, word(224)}, {GLTAG_ANTIALIAS_MODE, word(196)},
                               {GLTAG_LINE_STIPPLE_MODE, word(212)}});
  if (tx_mx) WriteRegs(ppdev, {{GLTAG_ROUTER_MODE, 0}, {GLTAG_TEXTURE_READ_MODE, 0}});
  if (tx_mx || IsPermediaClass(chip)) WriteRegs(ppdev, {{GLTAG_TEXTURE_COLOR_MODE, 0}, {GLTAG_TEXTURE_ADDRESS_MODE, 0},
                                                        {GLTAG_STATISTIC_MODE, 0}});
  if (IsPermediaClass(chip)) WriteRegs(ppdev, {{GLTAG_TEXTURE_DATA_FORMAT, 0},
                                               {GLTAG_FB_READ_PIXEL, ppdev->ulBitsPerPixel == 24 ? 4 : shift}});
  // 3.
  WriteRegs(ppdev, {{GLTAG_FB_HW_WRITE_MASK, mask}, {GLTAG_FB_SOFTWARE_WRITE_MASK, kWriteMaskAll},
                    {GLTAG_FB_WINDOW_BASE, 0}});
  // The control register receives the same mask as the core register, so both sides stay in step.
  T_GLintCtrlRegWrite(ppdev, GLINT_FB_GC_COLOR_MASK, mask);
  if (tx_mx) WriteRegs(ppdev, {{GLTAG_PIXEL_SIZE, 2 - (shift <= 2 ? shift : 2)}});
  // pHdl needs no test here: the record checked above was reached through it.
  const USHORT board = ppdev->pHdl->hdw[0] ? ppdev->pHdl->hdw[0]->board_code : 0;
  if (bOption(ppdev, GFX_OPT_DOUBLE_BUFFER) && board != GFX_BOARD_VELARA_PRO_DUAL)
    T_GLintCtrlRegWrite(ppdev, GLINT_LOCAL_BUFFER_STRAP, 0);
  if (chip == kChipMX) WriteRegs(ppdev, {{GLTAG_TEXEL_LUT_MODE, 1}});
  T_GLintCtrlRegWrite(ppdev, GLINT_FIFO_DISCONNECT, bOption(ppdev, GFX_OPT_GAMMA) ? 3 : 1);
  // 4.
  if (ppdev->fn.pfnSetOverlayMode) ppdev->fn.pfnSetOverlayMode(ppdev, 0, 0);
  // 5.
  WriteRegs(ppdev, {{GLTAG_COLOR_DDA_MODE, 0}, {GLTAG_DITHER_MODE, 0}, {GLTAG_LOGICAL_OP_MODE, 0}, {GLTAG_DX_DOM, 0},
                    {GLTAG_DX_SUB, 0}, {GLTAG_DY, 0x10000}, {GLTAG_FB_FAST_FILL_SELECT, 0},
                    {GLTAG_AREA_STIPPLE_MODE, 0}, {GLTAG_RASTERIZER_MODE, word(248)}, {GLTAG_SCISSOR_MODE, 0},
                    {GLTAG_FB_READ_MODE, word(164)}, {GLTAG_FB_WRITE_MODE, word(168)}, {GLTAG_FB_HW_WRITE_MASK, mask}});
  // 6.
  if (IsPermediaClass(chip))
    WriteRegs(ppdev, {{GLTAG_TEXTURE_ADDRESS_MODE, 0}, {GLTAG_TEXTURE_COLOR_MODE, word(188)},
                      {GLTAG_PM_TEXTURE_READ_MODE, 0}, {0x1E0, 0}, {GLTAG_DS_DY_DOM, 0}, {GLTAG_DT_DX, 0},
                      {GLTAG_S_START, 0}, {GLTAG_T_START, 0}, {GLTAG_DT_DY_DOM, 0x100000}, {GLTAG_DS_DX, 0x100000}});
  return TRUE;
}

// Prepares the board for GDI drawing and returns FALSE, with the chip class left at 0, when it is
// not a GLINT. The state block may be missing, so each use of it is guarded.
BOOL bGLintInit(PDEV* ppdev) {
  ppdev->flChipClass = 0;
  if (!bOption(ppdev, GFX_OPT_GLINT_BOARD)) return FALSE;
  GlintInfo* gli = ppdev->pGLInfo;
  // The 2-D context is loaded first, so that the register writes below land in it and not in an
  // OpenGL context.
  if (gli && gli->l2DContext >= 0 && lGlintCurrentContext(ppdev->ulBoard) != gli->l2DContext)
    vGlintSwitchContext(ppdev, gli->l2DContext);
  ppdev->flChipClass = flGlintChipClassOf(ppdev);
  // With the disconnect on, three FIFO entries are held in reserve; without it none are.
  if (ppdev->pbs->PCIDisconnect) {
    T_GLintCtrlRegWrite(ppdev, GLINT_DELTA_FIFO_DISCONNECT, 1);
    ppdev->ulFifoReserve = 3;
  } else {
    T_GLintCtrlRegWrite(ppdev, GLINT_DELTA_FIFO_DISCONNECT, 0);
    ppdev->ulFifoReserve = 0;
  }
  ppdev->lFifoFree = 0;
  if (gli && ((gli->ulCurrentWriteMask & kWriteMaskCover) != kWriteMaskCover ||
              (gli->ulGdiWriteMask & kWriteMaskCover) != kWriteMaskCover))
    gli->ulCurrentWriteMask = gli->ulGdiWriteMask = kWriteMaskAll;
  ppdev->pbs->ulGdiMirroring = 0;
  ppdev->pbs->ulMirroringGuard = 0;
  if (gli && (gli->flFlags & GLI_DOUBLE_BUFFERED)) ppdev->ulDoubleWrite = 0;
  const USHORT board = ppdev->pHdl->hdw[0] ? ppdev->pHdl->hdw[0]->board_code : 0;
  // 0x1000000 divided by the bytes of a pixel: 0x400000 at 32 bpp and 0x555555 at 24 bpp. Other
  // boards keep 0.
  ppdev->ulBppScale = board == GFX_BOARD_VELARA_PRO_DUAL ? 0x1000000 / ((ppdev->ulBitsPerPixel + 7) / 8) : 0;
  bReadICDRegistryValues_GL(ppdev);
  bInitGDISettings_GL(ppdev);
  return TRUE;
}

// Loads the 2-D context for both directions of a mode change. When the mode is given up it also
// restores the frame-buffer depth and ends with no context loaded; it does nothing without 3-D
// support or the state block.
VOID vAssertModeGlint(PDEV* ppdev, BOOL bEnable) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!(ppdev->ul3DCaps & CAPS3D_PRESENT) || !gli) return;
  const LONG current = lGlintCurrentContext(ppdev->ulBoard);
  if (gli->l2DContext >= 0 && current != gli->l2DContext) vGlintSwitchContext(ppdev, gli->l2DContext);
  if (bEnable) return;
  // The chip reads the frame buffer at the depth of this PDEV's mode again.
  const ULONG shift = DepthShift(ppdev);
  // Done while the 2-D context is still current, before the switch to none below.
  if (shift != gli->ulDepthShift) vGlintChangeFBDepth(ppdev, static_cast<LONG>(shift));
  // The current context is asked for again, since the switch above may have changed it.
  if (lGlintCurrentContext(ppdev->ulBoard) != -1) vGlintSwitchContext(ppdev, -1);
}

// Frees the context before the block that holds its number. The pointer is cleared at the end, so
// a second call returns at once.
VOID vDisableGlint(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli) return;
  if (gli->l2DContext >= 0) vGlintFreeContext(ppdev, gli->l2DContext);
  gli->l2DContext = -1;
  ppdev->rcl3D = RECTL{0, 0, 0, 0};
  EngFreeMem(gli);
  ppdev->pGLInfo = nullptr;
}

// Frees nothing and just reports whether the board is a GLINT; the state block is released by
// vDisableGlint.
BOOL bGLintTerm(PDEV* ppdev) { return bOption(ppdev, GFX_OPT_GLINT_BOARD); }

BOOL bGLintSetFBWrMask(PDEV*, ULONG) { return TRUE; }
