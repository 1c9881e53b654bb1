// The client register policy: for every tag the GLINT-family chips decode,
// whether words from user mode (command buffers of both transports, tag
// data, multi-clip blocks, the Gamma feedback paths, host texturing's
// register data) may write it, and what the direct-access escape may do
// with the register at 0x8000 + 8 x tag. One table, an allow-list: a tag
// no row names is refused.
//
// A client may write a tag only when every field of it changes how the
// pixels inside its own window are computed: primitive set-up and steps,
// colour, depth, stencil, alpha, fog, dither, logic op, write masks and
// texture application. Never where pixels land or what memory is read
// (window bases, offsets and origins, pitches, read and texture addresses,
// texture read modes that size the fetch), what is clipped (scissors,
// limits, screen size, the GID test, scanline ownership), how writes are
// routed between the chips, or any DMA, context dump or restore,
// interrupt, FIFO or memory-control unit. The two read modes mix fields:
// the client chooses what is read, the driver forces the pitch and the
// orientation to the window's own.
#include "trovad.h"

namespace {

constexpr ULONG kAll = 0;                       // every chip class
constexpr ULONG kGammaBoard = CC_GAMMA_FIFO;    // a Gamma in front

struct ClientRegRow {
  USHORT usFirst, usLast;  // tags covered
  ULONG flClass;           // flChipClass bits the row needs; kAll: every class
  UCHAR ucClient;          // CLIENT_REG_*
  UCHAR ucDirect;          // DIRECT_REG_*
  const char* pszReason;
};

constexpr UCHAR R = CLIENT_REG_REFUSED, A = CLIENT_REG_ALLOWED, F = CLIENT_REG_FORCED;
constexpr UCHAR DN = DIRECT_REG_NONE, DR = DIRECT_REG_READ, DW = DIRECT_REG_READ | DIRECT_REG_WRITE,
                DF = DIRECT_REG_READ | DIRECT_REG_WRITE | DIRECT_REG_FORCED;

// Rows in tag order; a tag takes the first row that covers it on the chip.
constexpr ClientRegRow kRows[] = {
    {GLTAG_START_X_DOM, GLTAG_COUNT, kAll, A, DR, "primitive edges, steps and count"},
    {GLTAG_RENDER, GLTAG_CONTINUE, kAll, A, DR, "primitive start and continues: drawn under the window's scissor"},
    {GLTAG_BIT_MASK_PATTERN, GLTAG_BIT_MASK_PATTERN, kAll, A, DR, "pixel mask of the primitive"},
    {GLTAG_RASTERIZER_MODE, GLTAG_RASTERIZER_MODE, kAll, R, DR,
     "mixed: its scanline-ownership bit decides which lines each chip of a dual board draws; the driver sets it"},
    {GLTAG_Y_LIMITS, GLTAG_SCANLINE_OWNERSHIP, kAll, R, DR, "clip: limits and scanline ownership"},
    {GLTAG_WAIT_FOR_COMPLETION, GLTAG_WAIT_FOR_COMPLETION, kAll, A, DR, "waits for the primitive to finish"},
    {GLTAG_PIXEL_SIZE, GLTAG_PIXEL_SIZE, kAll, R, DR, "address: bytes per pixel scale every address"},
    {GLTAG_X_LIMITS, GLTAG_X_LIMITS, kAll, R, DR, "clip: limits"},
    {GLTAG_HOST_COVERAGE, GLTAG_HOST_PASS_END, kAll, A, DR, "host-stepped primitive: pixel steps under the scissor"},
    {GLTAG_HOST_CORRECTION, GLTAG_HOST_CORRECTION, kAll, A, DR, "host-stepped primitive: sub-pixel correction"},
    {GLTAG_PACKED_DATA_LIMITS, GLTAG_PACKED_DATA_LIMITS, kAll, R, DR, "clip: limits"},
    {GLTAG_SCISSOR_MODE, GLTAG_SCISSOR_MODE, kAll, R, DF,
     "clip; the direct-access escape may write it with both scissors forced on"},
    {GLTAG_SCISSOR_MIN, GLTAG_SCREEN_SIZE, kAll, R, DR, "clip: scissor rectangle and screen size"},
    {GLTAG_AREA_STIPPLE_MODE, GLTAG_LOAD_LINE_STIPPLE_COUNTERS, kAll, A, DW, "stipple of the primitive"},
    {GLTAG_WINDOW_ORIGIN, GLTAG_WINDOW_ORIGIN, kAll, R, DR, "address: window origin"},
    {GLTAG_AREA_STIPPLE_PATTERN0, GLTAG_AREA_STIPPLE_PATTERN(31), kAll, A, DW, "area stipple pattern"},
    {GLTAG_TEXTURE_ADDRESS_MODE, GLTAG_DT_DY, kAll, A, DR,
     "texture coordinates and their steps (the fetch wraps inside the size the driver set)"},
    {GLTAG_TEXTURE_READ_MODE, GLTAG_TEXTURE_READ_MODE, kAll, R, DR,
     "texture read mode: its size reaches past the bound texture; the driver loads it"},
    {GLTAG_LUT_INDEX, GLTAG_LUT_DATA, kAll, R, DN, "the lookup table every process shares; data reads step the index"},
    {GLTAG_TEXEL_LUT_MODE, GLTAG_TEXEL_LUT_MODE, kAll, R, DR, "lookup-table mode: the driver sets it"},
    {GLTAG_TEX_BASE_ADDRESS0, GLTAG_PM_TEXTURE_MAP_FORMAT, kAll, R, DR, "address: texture bases and map format"},
    {GLTAG_TEXEL0, GLTAG_TEXTURE_FILTER, kAll, A, DR, "host texels, their weights and the filter"},
    {GLTAG_PM_TEXTURE_READ_MODE, GLTAG_TEXTURE_DATA_FORMAT, kAll, R, DR,
     "texture read mode and texel format: they size the fetch; the driver loads them"},
    {GLTAG_TEXTURE_COLOR_MODE, GLTAG_TEXTURE_COLOR_MODE, kAll, A, DW, "texture application"},
    {GLTAG_FOG_MODE, GLTAG_FOG_MODE, kAll, A, DW, "fog"},
    {GLTAG_R_START, GLTAG_COLOR, kAll, A, DR, "colour DDA, constant and host colour"},
    {GLTAG_ALPHA_TEST_MODE, GLTAG_FB_WRITE_DATA, kAll, A, DW,
     "alpha test and blend, antialiasing, dither, write mask, logic op, host data"},
    {GLTAG_MX_CONTEXT_RESET, GLTAG_MX_CONTEXT_RESET, kAll, R, DR, "context unit"},
    {GLTAG_ROUTER_MODE, GLTAG_ROUTER_MODE, kAll, A, DW, "order of the fragment tests"},
    {GLTAG_LB_READ_MODE, GLTAG_LB_READ_MODE, kAll, F, DR,
     "mixed: the client chooses the destination read; pitch, orientation and layout are forced, no source read"},
    {GLTAG_LB_READ_FORMAT, GLTAG_LB_READ_FORMAT, kAll, A, DW, "depth and stencil layout of a local-buffer word"},
    {GLTAG_LB_SOURCE_OFFSET, GLTAG_LB_SOURCE_OFFSET, kAll, R, DR, "address: local-buffer source offset"},
    {GLTAG_LB_WINDOW_BASE, GLTAG_LB_WINDOW_BASE, kAll, R, DR, "address: local-buffer window base"},
    {GLTAG_LB_WRITE_MODE, GLTAG_LB_WRITE_FORMAT, kAll, A, DW, "local-buffer write enable and layout"},
    {TEXTAG_TEXTURE_DATA, TEXTAG_TEXTURE_DOWNLOAD_OFFSET, kAll, R, DR, "texture download: stores at any offset"},
    {GLTAG_LB_WINDOW_OFFSET, GLTAG_LB_WINDOW_OFFSET, kAll, R, DR, "address: local-buffer window offset"},
    {GLTAG_WINDOW, GLTAG_WINDOW, kAll, R, DR, "clip: the GID test"},
    {GLTAG_STENCIL_MODE, GLTAG_FAST_CLEAR_DEPTH, kAll, A, DW, "stencil and depth tests, values and steps"},
    {GLTAG_FB_READ_MODE, GLTAG_FB_READ_MODE, kAll, F, DR,
     "mixed: the client chooses the destination read; pitch, orientation and interleave are forced, no source read"},
    {GLTAG_FB_SOURCE_OFFSET, GLTAG_FB_PIXEL_OFFSET, kAll, R, DR, "address: source and pixel offsets"},
    {GLTAG_FB_WINDOW_BASE, GLTAG_FB_WINDOW_BASE, kAll, R, DR, "address: frame-buffer window base"},
    {GLTAG_FB_WRITE_MODE, GLTAG_FB_BLOCK_COLOR, kAll, A, DW, "frame-buffer write enable, write mask, block colour"},
    {GLTAG_FB_READ_PIXEL, GLTAG_FB_READ_PIXEL, kAll, R, DR, "address: pixel size"},
    {GLTAG_FB_FAST_FILL_SELECT, GLTAG_FB_FAST_FILL_SELECT, kAll, R, DR, "frame-buffer write configuration"},
    {GLTAG_FB_FAST_FILL_COLOR, GLTAG_FB_FAST_FILL_COLOR, kAll, A, DW, "fast-fill colour"},
    {GLTAG_FILTER_MODE, GLTAG_FILTER_MODE, kAll, R, DW,
     "output FIFO: what reaches it shows in other processes' read-backs; the driver sets it"},
    {GLTAG_STATISTIC_MODE, GLTAG_MAX_REGION, kAll, R, DR, "statistics: words into the output FIFO"},
    {GLTAG_SYNC, GLTAG_SYNC, kAll, A, DW, "waits for the chip"},
    {GLTAG_GAMMA_CONTEXT_DUMP, GLTAG_GAMMA_CONTEXT_DATA, kAll, R, DN, "context dump and restore"},
    {GLTAG_CHROMA_UPPER_BOUND, GLTAG_CHROMA_TEST_MODE, kAll, A, DW, "chroma test"},
    {GLTAG_FEEDBACK_DATA_FIRST, GLTAG_GAMMA_END, kGammaBoard, A, DR,
     "feedback and selection data: collected into the client's own buffer"},
    {GLTAG_DELTA_MODE, GLTAG_DELTA_MODE, kAll, R, DR, "front-end mode: the driver sets it"},
    {GLTAG_BROADCAST_MASK, GLTAG_BROADCAST_MASK, kAll, R, DR, "routing between the chips"},
    {GLTAG_GAMMA_GEOMETRY_MODE, GLTAG_GAMMA_GEOMETRY_MODE, kGammaBoard, A, DR, "geometry: drawn under the scissor"},
    {GLTAG_GAMMA_TRANSFORM_MODE, GLTAG_GAMMA_TRANSFORM_MODE, kGammaBoard, A, DR, "geometry: transform"},
    {GLTAG_GAMMA_NORMALIZE_MODE, GLTAG_GAMMA_NORMALIZE_MODE, kGammaBoard, A, DR, "geometry: normals"},
    {GLTAG_GAMMA_RECTANGLE_2D_CONTROL, GLTAG_GAMMA_RECTANGLE_2D_CONTROL, kAll, R, DR,
     "clip: the driver sets it per clip"},
    {GLTAG_GAMMA_DMA_ADDRESS, GLTAG_GAMMA_OUT_DMA_LIMIT, kAll, R, DN,
     "Gamma input, rectangle and output DMA"},
};

// A row is for every class or for a Gamma board only, so which row covers
// a tag depends on the tag and on whether the chip class has a Gamma in
// front: the rows are looked up once, at compile time, into a table of
// row numbers (0: no row) for each of the two (the policy is checked for
// every word a client sends).
constexpr ULONG kRowCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(kRowCount < 0xFF);
static_assert([] {
  for (const ClientRegRow& r : kRows)
    if (r.flClass != kAll && r.flClass != kGammaBoard) return false;
  return true;
}());

struct RowTable {
  UCHAR aucRow[2][GLINT_CLIENT_TAGS];
};

constexpr RowTable MakeRowTable() {
  RowTable t{};
  for (ULONG gamma = 0; gamma < 2; ++gamma)
    for (ULONG tag = 0; tag < GLINT_CLIENT_TAGS; ++tag)
      for (ULONG i = 0; i < kRowCount; ++i) {
        const ClientRegRow& r = kRows[i];
        if (tag >= r.usFirst && tag <= r.usLast && (r.flClass == kAll || gamma)) {
          t.aucRow[gamma][tag] = static_cast<UCHAR>(i + 1);
          break;
        }
      }
  return t;
}

constexpr RowTable kRowOfTag = MakeRowTable();

// The first row that covers the tag on the chip class (ulTag below
// GLINT_CLIENT_TAGS), or nullptr.
const ClientRegRow* Row(ULONG flChipClass, ULONG ulTag) {
  const UCHAR row = kRowOfTag.aucRow[(flChipClass & kGammaBoard) ? 1 : 0][ulTag];
  return row ? &kRows[row - 1] : nullptr;
}

// The fields of the two read modes the driver forces: the partial products
// of the pitch (three codes, a fourth on the MX), the orientation of the
// window and the buffer layout of dual and patched boards take the
// window's own; the source read, which reads at the driver's source offset
// rather than at the pixel drawn, is always off.
constexpr ULONG kReadModePitch = 0x1FFu | 0x0E000000u;
constexpr ULONG kFBReadSource = 0x200u, kLBReadSource = 0x10000u;
constexpr ULONG kFBReadForced = kReadModePitch | kFBReadSource | 0x10000u | 0x800000u;
constexpr ULONG kLBReadForced = kReadModePitch | kLBReadSource | 0x40000u | 0x80000u | 0x100000u;

// The tags an indexed header stands for, as the chip decodes it: base + bit
// for every set mask bit. The base is taken both as written and as its
// group of 16, so that neither reading of an unaligned header reaches a
// refused register.
struct HeaderTags {
  ULONG c;
  ULONG aulTag[32];
  ULONG aulSlot[32];  // value index of the tag behind the header
};

ULONG IndexedTags(ULONG w, HeaderTags* ph) {
  ph->c = 0;
  const ULONG mask = w >> 16;
  ULONG slot = 0;
  for (ULONG bit = 0; bit < 16; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const ULONG a = ((w & 0x7FFu) + bit) & 0x7FFu, b = (w & 0x7F0u) + bit;
    ph->aulTag[ph->c] = a;
    ph->aulSlot[ph->c++] = slot;
    if (b != a) {
      ph->aulTag[ph->c] = b;
      ph->aulSlot[ph->c++] = slot;
    }
    ++slot;
  }
  return slot;
}

}  // namespace

ULONG ulClientRegRule(ULONG flChipClass, ULONG ulTag) {
  const ClientRegRow* r = ulTag < GLINT_CLIENT_TAGS ? Row(flChipClass, ulTag) : nullptr;
  return r ? r->ucClient : CLIENT_REG_REFUSED;
}

ULONG ulDirectRegRule(ULONG flChipClass, ULONG ulTag) {
  const ClientRegRow* r = ulTag < GLINT_CLIENT_TAGS ? Row(flChipClass, ulTag) : nullptr;
  return r ? r->ucDirect : DIRECT_REG_NONE;
}

const char* pszClientRegReason(ULONG flChipClass, ULONG ulTag) {
  const ClientRegRow* r = ulTag < GLINT_CLIENT_TAGS ? Row(flChipClass, ulTag) : nullptr;
  return r ? r->pszReason : "no register a client needs";
}

ULONG ulClientRegForce(ULONG ulTag, ULONG ulValue, const CLIENT_FORCE* pf) {
  if (ulTag == GLTAG_FB_READ_MODE)
    return (ulValue & ~kFBReadForced) | (pf->ulFBReadMode & kFBReadForced & ~kFBReadSource);
  if (ulTag == GLTAG_LB_READ_MODE)
    return (ulValue & ~kLBReadForced) | (pf->ulLBReadMode & kLBReadForced & ~kLBReadSource);
  return ulValue;
}

ULONG ulDirectRegForce(ULONG ulTag, ULONG ulValue) {
  return ulTag == GLTAG_SCISSOR_MODE ? ulValue | GLINT_SCISSOR_BOTH : ulValue;
}

BOOL bClientWordsAllowed(ULONG flChipClass, PULONG pul, ULONG cWords, const CLIENT_FORCE* pf) {
  if (cWords && !pul) return FALSE;
  ULONG i = 0;
  HeaderTags h;
  while (i < cWords) {
    const ULONG w = pul[i++];
    if (!(w & GLHDR_INDEXED)) {
      // A hold header (the common form): one tag takes every value.
      const ULONG values = (w >> 16) + 1, tag = w & 0x7FFu;
      if (values > cWords - i) return FALSE;
      const ULONG rule = ulClientRegRule(flChipClass, tag);
      if (rule == CLIENT_REG_REFUSED || (rule == CLIENT_REG_FORCED && !pf)) return FALSE;
      if (rule == CLIENT_REG_FORCED)
        for (ULONG v = 0; v < values; ++v) pul[i + v] = ulClientRegForce(tag, pul[i + v], pf);
      i += values;
      continue;
    }
    // An indexed header: every tag must pass before any value is forced.
    const ULONG values = IndexedTags(w, &h);
    if (values > cWords - i) return FALSE;
    ULONG aulRule[32];
    for (ULONG k = 0; k < h.c; ++k) {
      aulRule[k] = ulClientRegRule(flChipClass, h.aulTag[k]);
      if (aulRule[k] == CLIENT_REG_REFUSED || (aulRule[k] == CLIENT_REG_FORCED && !pf)) return FALSE;
    }
    for (ULONG k = 0; k < h.c; ++k)
      if (aulRule[k] == CLIENT_REG_FORCED) pul[i + h.aulSlot[k]] = ulClientRegForce(h.aulTag[k], pul[i + h.aulSlot[k]], pf);
    i += values;
  }
  return TRUE;
}
