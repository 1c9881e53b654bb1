// The client register policy over every tag 0 to 0x7FF of every chip class
// and every header form a client can write: registers that place the
// window, clip it, route writes between the chips or reach memory are
// refused everywhere; what the legitimate clients send passes; a header
// passes exactly when every tag it stands for is allowed; the read modes'
// addressing fields are forced to the window's own; and the direct-access
// column reads what it may and writes only what it may.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "glsubmit.h"

namespace {

struct ChipClass {
  const char* name;
  ULONG fl;
};
constexpr ChipClass kClasses[] = {
    {"300SX", CC_300SX},
    {"500TX behind a Delta", CC_500TX | CC_DELTA},
    {"MX behind a Gamma", CC_MX | CC_GAMMA_FIFO},
    {"dual 500TX", CC_500TX | CC_DELTA | CC_DUAL},
    {"PERMEDIA", CC_PERMEDIA},
    {"PERMEDIA 2", CC_PERMEDIA2},
};

constexpr CLIENT_FORCE kForce = {0x00800006u, 0x00100006u};

bool Passes(ULONG fl, std::vector<ULONG> words, const CLIENT_FORCE* pf = &kForce) {
  return bClientWordsAllowed(fl, words.data(), static_cast<ULONG>(words.size()), pf) != FALSE;
}

// Every header form that names the tag: a pair, a hold header of two
// values, an indexed header on its group of 16, the same with tag bits
// above the tag field, and an indexed header whose base is not a group of
// 16 (the chip adds the bit to the base as written).
std::vector<std::pair<std::string, std::vector<ULONG>>> Forms(ULONG tag) {
  const ULONG bit = tag & 15;
  std::vector<std::pair<std::string, std::vector<ULONG>>> f = {
      {"pair", {tag, 0x11}},
      {"hold", {(1u << 16) | tag, 0x11, 0x12}},
      {"indexed", {ulGlIndexedHeader(tag & 0x7F0u, 1u << bit), 0x11}},
      {"high bits", {0x7800u | tag, 0x11}},
  };
  if (bit) f.push_back({"unaligned indexed", {ulGlIndexedHeader(tag - 1, 1u << 1), 0x11}});
  return f;
}

// Registers no client word may write, on any chip, whatever the header.
TEST(ClientRegs, RegistersThatPlaceClipRouteOrReachMemoryAreRefusedOnEveryChip) {
  struct Range {
    const char* what;
    ULONG first, last;
  };
  const Range refused[] = {
      {"rasterizer mode (scanline ownership)", GLTAG_RASTERIZER_MODE, GLTAG_RASTERIZER_MODE},
      {"limits and scanline ownership", GLTAG_Y_LIMITS, GLTAG_SCANLINE_OWNERSHIP},
      {"pixel size", GLTAG_PIXEL_SIZE, GLTAG_PIXEL_SIZE},
      {"x limits", GLTAG_X_LIMITS, GLTAG_X_LIMITS},
      {"packed data limits", GLTAG_PACKED_DATA_LIMITS, GLTAG_PACKED_DATA_LIMITS},
      {"scissor and screen size", GLTAG_SCISSOR_MODE, GLTAG_SCREEN_SIZE},
      {"window origin", GLTAG_WINDOW_ORIGIN, GLTAG_WINDOW_ORIGIN},
      {"texture read modes", GLTAG_TEXTURE_READ_MODE, GLTAG_TEXTURE_READ_MODE},
      {"lookup table", GLTAG_LUT_INDEX, GLTAG_LUT_DATA},
      {"texture bases and map format", GLTAG_TEX_BASE_ADDRESS0, GLTAG_PM_TEXTURE_MAP_FORMAT},
      {"PERMEDIA texture read mode and format", GLTAG_PM_TEXTURE_READ_MODE, GLTAG_TEXTURE_DATA_FORMAT},
      {"context reset", GLTAG_MX_CONTEXT_RESET, GLTAG_MX_CONTEXT_RESET},
      {"local-buffer offsets and base", GLTAG_LB_SOURCE_OFFSET, GLTAG_LB_WINDOW_BASE},
      {"texture download", TEXTAG_TEXTURE_DATA, GLTAG_LB_WINDOW_OFFSET},
      {"GID test", GLTAG_WINDOW, GLTAG_WINDOW},
      {"frame-buffer offsets and base", GLTAG_FB_SOURCE_OFFSET, GLTAG_FB_WINDOW_BASE},
      {"PERMEDIA pixel size", GLTAG_FB_READ_PIXEL, GLTAG_FB_READ_PIXEL},
      {"filter mode and statistics", GLTAG_FILTER_MODE, GLTAG_MAX_REGION},
      {"context dump and restore", GLTAG_GAMMA_CONTEXT_DUMP, GLTAG_GAMMA_CONTEXT_DATA},
      {"front-end mode", GLTAG_DELTA_MODE, GLTAG_DELTA_MODE},
      {"broadcast mask", GLTAG_BROADCAST_MASK, GLTAG_BROADCAST_MASK},
      {"Gamma rectangle control", GLTAG_GAMMA_RECTANGLE_2D_CONTROL, GLTAG_GAMMA_RECTANGLE_2D_CONTROL},
      {"Gamma input, rectangle and output DMA", GLTAG_GAMMA_DMA_ADDRESS, GLTAG_GAMMA_OUT_DMA_LIMIT},
      {"beyond the Gamma's DMA", GLTAG_GAMMA_OUT_DMA_LIMIT + 1, GLINT_CLIENT_TAGS - 1},
  };
  for (const ChipClass& c : kClasses)
    for (const Range& r : refused)
      for (ULONG tag = r.first; tag <= r.last; ++tag) {
        EXPECT_EQ(ulClientRegRule(c.fl, tag), CLIENT_REG_REFUSED) << c.name << " " << r.what << " " << std::hex << tag;
        for (const auto& [form, words] : Forms(tag))
          EXPECT_FALSE(Passes(c.fl, words)) << c.name << " " << r.what << " " << form << " " << std::hex << tag;
      }
}

// The tags the legitimate clients (the OpenGL client stand-in, the script
// tools, host texturing and the Gamma's feedback) write pass on every chip.
TEST(ClientRegs, WhatLegitimateClientsSendPasses) {
  const ULONG legit[] = {GLTAG_START_X_DOM, GLTAG_DX_DOM,  GLTAG_START_X_SUB, GLTAG_DX_SUB, GLTAG_START_Y, GLTAG_DY,
                         GLTAG_COUNT,       GLTAG_RENDER,  GLTAG_CONTINUE,    GLTAG_R_START,
                         GLTAG_R_START + 11, GLTAG_COLOR_DDA_MODE, GLTAG_CONSTANT_COLOR, GLTAG_COLOR,
                         GLTAG_DITHER_MODE, GLTAG_FB_WRITE_MODE, GLTAG_FB_HW_WRITE_MASK, GLTAG_FB_SOFTWARE_WRITE_MASK,
                         GLTAG_FB_BLOCK_COLOR, GLTAG_LB_READ_FORMAT, GLTAG_LB_WRITE_FORMAT, GLTAG_LB_WRITE_MODE,
                         GLTAG_DEPTH_MODE, 0x136, 0x137, 0x138, 0x139, 0x13A, 0x13B, GLTAG_TEXEL0,
                         GLTAG_TEXTURE_FILTER, GLTAG_TEXTURE_COLOR_MODE, GLTAG_SYNC, GLTAG_ALPHA_BLEND_MODE,
                         GLTAG_LOGICAL_OP_MODE, GLTAG_STENCIL_MODE, GLTAG_HOST_DRAW, GLTAG_S_START, GLTAG_DT_DY};
  for (const ChipClass& c : kClasses)
    for (ULONG tag : legit) {
      EXPECT_EQ(ulClientRegRule(c.fl, tag), CLIENT_REG_ALLOWED) << c.name << " " << std::hex << tag;
      for (const auto& [form, words] : Forms(tag)) {
        if (form == "unaligned indexed") continue;  // its other reading is another tag
        EXPECT_TRUE(Passes(c.fl, words)) << c.name << " " << form << " " << std::hex << tag;
      }
    }
  // The read modes pass with their addressing fields forced.
  for (const ChipClass& c : kClasses) {
    EXPECT_EQ(ulClientRegRule(c.fl, GLTAG_FB_READ_MODE), CLIENT_REG_FORCED) << c.name;
    EXPECT_EQ(ulClientRegRule(c.fl, GLTAG_LB_READ_MODE), CLIENT_REG_FORCED) << c.name;
  }
}

// Every tag of every chip class in every header form: the words pass
// exactly when each tag the header stands for is one the policy allows,
// and each tag has a reason.
TEST(ClientRegs, EveryHeaderFormPassesOnlyWhatThePolicyAllows) {
  for (const ChipClass& c : kClasses) {
    ULONG allowed = 0;
    for (ULONG tag = 0; tag < GLINT_CLIENT_TAGS; ++tag) {
      const bool ok = ulClientRegRule(c.fl, tag) != CLIENT_REG_REFUSED;
      allowed += ok;
      EXPECT_NE(std::string(pszClientRegReason(c.fl, tag)), "") << std::hex << tag;
      for (const auto& [form, words] : Forms(tag)) {
        bool want = ok;
        if (form == "unaligned indexed") want = ok && ulClientRegRule(c.fl, (tag & 0x7F0u) + 1) != CLIENT_REG_REFUSED;
        EXPECT_EQ(Passes(c.fl, words), want) << c.name << " " << form << " " << std::hex << tag;
      }
    }
    // Far fewer than the chip decodes.
    EXPECT_LT(allowed, 200u) << c.name;
    // Beyond the tag field.
    EXPECT_EQ(ulClientRegRule(c.fl, GLINT_CLIENT_TAGS), CLIENT_REG_REFUSED);
  }
  // Gamma geometry and feedback tags only where a Gamma takes them.
  EXPECT_EQ(ulClientRegRule(CC_MX | CC_GAMMA_FIFO, GLTAG_GAMMA_GEOMETRY_MODE), CLIENT_REG_ALLOWED);
  EXPECT_EQ(ulClientRegRule(CC_500TX | CC_DELTA, GLTAG_GAMMA_GEOMETRY_MODE), CLIENT_REG_REFUSED);
  EXPECT_EQ(ulClientRegRule(CC_MX | CC_GAMMA_FIFO, GLTAG_FEEDBACK_DATA_FIRST), CLIENT_REG_ALLOWED);
  EXPECT_EQ(ulClientRegRule(CC_PERMEDIA2, GLTAG_FEEDBACK_DATA_FIRST), CLIENT_REG_REFUSED);
  // A refused tag anywhere in the words refuses them all; a forced tag
  // without forcing values is refused.
  EXPECT_FALSE(Passes(CC_MX, {GLTAG_COLOR, 1, GLTAG_RENDER, 0x40, GLTAG_FB_WINDOW_BASE, 0}));
  EXPECT_FALSE(Passes(CC_MX, {GLTAG_FB_READ_MODE, 6}, nullptr));
}

// A header whose values run past the buffer's end is refused whatever its
// form, before any value is forced; one that ends exactly at the end passes.
TEST(ClientRegs, AHeaderWhoseValuesRunPastTheEndIsRefused) {
  const ULONG kColorIndexed = ulGlIndexedHeader(GLTAG_COLOR & 0x7F0u, 1u << (GLTAG_COLOR & 15));
  struct Case {
    const char* what;
    std::vector<ULONG> words;
    bool passes;
  };
  const Case cases[] = {
      {"hold of two, one value", {(1u << 16) | GLTAG_COLOR, 1}, false},
      {"hold of two, two values", {(1u << 16) | GLTAG_COLOR, 1, 2}, true},
      {"hold of the largest count", {0xFFFF0000u | GLTAG_COLOR, 1, 2, 3}, false},
      {"pair without its value", {GLTAG_COLOR}, false},
      {"forced read mode without its value", {(1u << 16) | GLTAG_FB_READ_MODE, 0x1FFu}, false},
      {"indexed, no value", {kColorIndexed}, false},
      {"indexed, its value", {kColorIndexed, 1}, true},
      {"indexed without a bit", {ulGlIndexedHeader(GLTAG_COLOR & 0x7F0u, 0)}, true},
      {"a good pair, then a short hold", {GLTAG_COLOR, 1, (2u << 16) | GLTAG_COLOR, 1, 2}, false},
  };
  for (const ChipClass& k : kClasses) {
    for (const Case& c : cases) {
      std::vector<ULONG> w = c.words;
      EXPECT_EQ(bClientWordsAllowed(k.fl, w.data(), static_cast<ULONG>(w.size()), &kForce) != FALSE, c.passes)
          << k.name << ": " << c.what;
      if (!c.passes) {
        EXPECT_EQ(w, c.words) << k.name << ": " << c.what << " changed a value";
      }
    }
  }
}

// The read modes keep what the client chose and take the window's pitch,
// orientation and layout, in every value a header carries.
TEST(ClientRegs, ReadModesTakeTheWindowsPitchAndOrientation) {
  const CLIENT_FORCE f = {0x00810006u, 0x00140005u};
  struct Case {
    const char* what;
    std::vector<ULONG> in, out;
  };
  const Case cases[] = {
      {"frame buffer: pitch and orientation of its own", {GLTAG_FB_READ_MODE, 0x0E0001FFu | 0x400u},
       {GLTAG_FB_READ_MODE, 0x00810006u | 0x400u}},
      {"frame buffer: no source read", {GLTAG_FB_READ_MODE, 0x200u}, {GLTAG_FB_READ_MODE, 0x00810006u}},
      {"local buffer: no source read", {GLTAG_LB_READ_MODE, 0x0003007Fu}, {GLTAG_LB_READ_MODE, 0x00160005u}},
      {"hold: every value", {(1u << 16) | GLTAG_FB_READ_MODE, 0x1FFu, 0x10000u},
       {(1u << 16) | GLTAG_FB_READ_MODE, 0x00810006u, 0x00810006u}},
      {"indexed: only the read mode's value", {ulGlIndexedHeader(0x150, 0x0101), 0x1FFu, 0x1FFu},
       {ulGlIndexedHeader(0x150, 0x0101), 0x00810006u, 0x1FFu}},
      {"other registers unchanged", {GLTAG_COLOR, 0x1FFu}, {GLTAG_COLOR, 0x1FFu}},
  };
  for (const Case& c : cases) {
    std::vector<ULONG> w = c.in;
    ASSERT_TRUE(bClientWordsAllowed(CC_MX, w.data(), static_cast<ULONG>(w.size()), &f)) << c.what;
    EXPECT_EQ(w, c.out) << c.what;
  }
}

// The direct-access column: reads of status, timing and core registers;
// writes only of the core registers it allows, ScissorMode whole and with
// both scissors on; no write of a control register, no read of the FIFO
// window or a register whose read steps an index.
TEST(ClientRegs, DirectAccessReadsDiagnosticsAndWritesOnlyWhatItMay) {
  auto pdev = std::make_unique<PDEV>();
  auto core = [](ULONG tag) { return ULONG{GLINT_CORE_BASE} + 8 * tag; };
  struct Case {
    const char* what;
    ULONG offset, cb;
    bool write, allowed;
  };
  const Case cases[] = {
      {"InFIFOSpace", GLINT_IN_FIFO_SPACE, 4, false, true},
      {"DMACount read", GLINT_DMA_COUNT, 4, false, true},
      {"DMACount write", GLINT_DMA_COUNT, 4, true, false},
      {"DMAAddress write", GLINT_DMA_ADDRESS, 4, true, false},
      {"IntEnable write", GLINT_INT_ENABLE, 4, true, false},
      {"line number", GLINT_VTG_LINE_NUMBER, 4, false, true},
      {"FIFO window read", GLINT_FIFO_WINDOW, 4, false, false},
      {"FIFO window last byte", GLINT_FIFO_WINDOW + GLINT_FIFO_WINDOW_BYTES - 1, 1, false, false},
      {"FIFO window write", GLINT_FIFO_WINDOW, 4, true, false},
      {"straddling into the FIFO window", GLINT_FIFO_WINDOW - 2, 4, false, false},
      {"ScissorMode read", core(GLTAG_SCISSOR_MODE), 4, false, true},
      {"ScissorMode write", core(GLTAG_SCISSOR_MODE), 4, true, true},
      {"ScissorMode half write", core(GLTAG_SCISSOR_MODE), 2, true, false},
      {"ScissorMin write", core(GLTAG_SCISSOR_MIN), 4, true, false},
      {"write mask write", core(GLTAG_FB_HW_WRITE_MASK), 4, true, true},
      {"write mask byte write", core(GLTAG_FB_HW_WRITE_MASK) + 3, 1, true, true},
      {"FilterMode write", core(GLTAG_FILTER_MODE), 4, true, true},
      {"Sync write", core(GLTAG_SYNC), 4, true, true},
      {"Render write", core(GLTAG_RENDER), 4, true, false},
      {"window base write", core(GLTAG_FB_WINDOW_BASE), 4, true, false},
      {"window base read", core(GLTAG_FB_WINDOW_BASE), 4, false, true},
      {"lookup-table data read", core(GLTAG_LUT_DATA), 4, false, false},
      {"Gamma rectangle DMA", core(GLTAG_GAMMA_RECT_DMA_CONTROL), 4, true, false},
      {"Gamma output DMA limit", core(GLTAG_GAMMA_OUT_DMA_LIMIT), 4, true, false},
      {"context dump", core(GLTAG_GAMMA_CONTEXT_DUMP), 4, true, false},
      {"context restore", core(GLTAG_GAMMA_CONTEXT_RESTORE), 4, true, false},
      {"the unused half of a core slot", core(GLTAG_SYNC) + 4, 4, true, false},
      {"past the tag field", core(GLINT_CLIENT_TAGS), 4, false, false},
  };
  for (const ChipClass& c : kClasses) {
    pdev->flChipClass = c.fl;
    for (const Case& k : cases)
      EXPECT_EQ(bDirectRegisterAllowed(pdev.get(), k.offset, k.cb, k.write) != FALSE, k.allowed) << c.name << " " << k.what;
    EXPECT_EQ(ulDirectRegisterValue(pdev.get(), core(GLTAG_SCISSOR_MODE), 0), GLINT_SCISSOR_BOTH) << c.name;
    EXPECT_EQ(ulDirectRegisterValue(pdev.get(), core(GLTAG_FB_HW_WRITE_MASK), 0), 0u) << c.name;
  }
}

}  // namespace
