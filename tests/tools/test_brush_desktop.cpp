// Brushes on the default machine's desktop, with the display driver loaded
// as the engine loads it: the hatch bitmaps DrvEnablePDEV reports, brushes
// realized through the engine, the realized-brush counter across a mode
// change, and the driver's own pattern loaders (through its loader table) on
// the chip model: the stipple registers written once per brush, and a
// colour pattern expanded to 16 by 16 in its cache slot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "brush.h"
#include "draw/draw.h"
#include "engsim.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "trovad.h"

namespace {

const uint8_t kRows[8] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

class BrushDesktop : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override {
    brushes_.clear();
    desk_.reset();
    if (driver_) eng::UnloadDisplayDriver(driver_);
    if (h_) nt::CloseVideoDevice(h_);
    hw::ResetMachine();
  }
  void Enable(ULONG bpp, ULONG width = 1024, ULONG height = 768) {
    nlohmann::json boot;
    std::string error;
    ASSERT_TRUE(simboot::Boot(support::MachinePath("default.json"), &boot, &error)) << error;
    auto devices = nt::VideoDevices();
    ASSERT_FALSE(devices.empty());
    ASSERT_EQ(nt::OpenVideoDevice(devices[0].number, &h_), STATUS_SUCCESS);
    driver_ = eng::LoadDisplayDriver("trovad.so");
    ASSERT_NE(driver_, nullptr) << eng::LastDriverError();
    desk_ = std::make_unique<eng::Desktop>(driver_, h_);
    ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(width, height, bpp, 60)));
    screen_ = desk_->primary();
    ASSERT_NE(screen_, nullptr);
  }
  PDEV* P() const { return static_cast<PDEV*>(desk_->dhpdev()); }
  RealizedBrush* Realize(std::unique_ptr<eng::Brush> b) {
    b->SetTarget(screen_);
    auto* prb = static_cast<RealizedBrush*>(BRUSHOBJ_pvGetRbrush(b->get()));
    brushes_.push_back(std::move(b));
    return prb;
  }
  static hw::GlintChip* RenderChip() {
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
      if (!c->IsFrontEnd()) return c;
    return nullptr;
  }
  // Writes of a tag in the chip's decoded stream since the last clear.
  static size_t TagWrites(hw::GlintChip* c, ULONG tag) {
    size_t n = 0;
    for (const auto& e : c->tag_log.Entries()) n += e.tag == tag;
    return n;
  }
  const uint8_t* Pixel(LONG x, LONG y) const {
    return static_cast<const uint8_t*>(screen_->pvScan0) + static_cast<ptrdiff_t>(y) * screen_->lDelta +
           x * static_cast<LONG>((P()->ulBitsPerPixel + 7) / 8);
  }

  HANDLE h_ = nullptr;
  eng::Driver* driver_ = nullptr;
  std::unique_ptr<eng::Desktop> desk_;
  SURFOBJ* screen_ = nullptr;
  std::vector<std::unique_ptr<eng::Brush>> brushes_;
};

TEST_F(BrushDesktop, TheSixHatchBrushesAreReported) {
  Enable(8);
  ASSERT_EQ(P()->cPatterns, 6u);
  const std::vector<HSURF>& pats = desk_->patterns();
  ASSERT_GE(pats.size(), 6u);
  for (ULONG i = 0; i < 6; ++i) EXPECT_EQ(pats[i], reinterpret_cast<HSURF>(P()->ahbmPat[i])) << i;
  SURFOBJ* vertical = EngLockSurface(pats[1]);
  ASSERT_NE(vertical, nullptr);
  for (LONG y = 0; y < 8; ++y) EXPECT_EQ(static_cast<const BYTE*>(vertical->pvScan0)[y * vertical->lDelta], 0x08);
  EngUnlockSurface(vertical);
}

TEST_F(BrushDesktop, UniquesRunOnAcrossAModeChange) {
  Enable(8);
  RealizedBrush* a = Realize(std::make_unique<eng::Brush>(kRows, 1, 2));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->flBrush, RB_MONOCHROME);
  const ULONG before = a->ulUnique;
  ASSERT_TRUE(desk_->AssertMode(false));
  ASSERT_TRUE(desk_->AssertMode(true));
  screen_ = desk_->primary();
  RealizedBrush* b = Realize(std::make_unique<eng::Brush>(kRows, 1, 2));
  ASSERT_NE(b, nullptr);
  EXPECT_GT(b->ulUnique, before);  // an old brush never shares its unique with a new one
}

TEST_F(BrushDesktop, TheStippleRegistersAreWrittenOncePerBrush) {
  Enable(8);
  auto load = reinterpret_cast<PFN_PATCACHELOAD1BPP>(P()->fn.apfnPatCacheLoad[0]);
  ASSERT_NE(load, nullptr);
  hw::GlintChip* chip = RenderChip();
  ASSERT_NE(chip, nullptr);
  BYTE bits[32] = {};
  for (ULONG y = 0; y < 8; ++y) bits[4 * y] = kRows[y];
  PatternCacheEntry row = P()->hb.aPattern[0];
  row.ulBrushUnique = 77;
  chip->tag_log.Clear();
  ASSERT_TRUE(load(P(), &row, bits, 1, 0, 4));
  for (ULONG i = 0; i < 8; ++i) {
    EXPECT_EQ(chip->Peek(0x8000 + 8 * (0x040 + i), 4), kRows[i] * 0x01010101u) << i;
    EXPECT_EQ(TagWrites(chip, 0x040 + i), 1u) << i;
  }
  ASSERT_TRUE(load(P(), &row, bits, 1, 0, 4));  // the same brush: nothing written
  EXPECT_EQ(TagWrites(chip, 0x040), 1u);
  row.ulBrushUnique = 78;
  bits[0] = 0xAA;
  ASSERT_TRUE(load(P(), &row, bits, 1, 0, 4));
  EXPECT_EQ(TagWrites(chip, 0x040), 2u);
  EXPECT_EQ(chip->Peek(0x8000 + 8 * 0x040, 4), 0xAAAAAAAAu);
}

TEST_F(BrushDesktop, AColourPatternFillsItsSlotAs16By16) {
  struct Case {
    ULONG bpp;
    ULONG entry;
  } cases[] = {{8, 1}, {15, 2}, {32, 4}};
  for (const Case& c : cases) {
    Enable(c.bpp);
    auto load = reinterpret_cast<PFN_PATCACHELOAD>(P()->fn.apfnPatCacheLoad[c.entry]);
    ASSERT_NE(load, nullptr);
    const ULONG cjPixel = (c.bpp + 7) / 8;
    std::vector<BYTE> bits(8 * 8 * cjPixel);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 7 + 3);
    const ULONG r = 2;  // a row past the first
    PatternCacheEntry& row = P()->hb.aPattern[r];
    ASSERT_TRUE(load(P(), &row, bits.data(), 8 * cjPixel)) << c.bpp;
    for (LONG y = 0; y < 16; ++y)
      for (LONG x = 0; x < 16; ++x)
        ASSERT_EQ(std::memcmp(Pixel(row.x + x, row.y + y), &bits[((y & 7) * 8 + (x & 7)) * cjPixel], cjPixel), 0)
            << c.bpp << " bpp, slot pixel " << x << "," << y;
    // Nothing beside the slot: the neighbours stay as they were.
    const std::vector<BYTE> zero(cjPixel, 0);
    EXPECT_EQ(std::memcmp(Pixel(row.x + 16, row.y), zero.data(), cjPixel), 0);
    EXPECT_EQ(std::memcmp(Pixel(row.x - 1, row.y), zero.data(), cjPixel), 0);
    TearDown();
    SetUp();
  }
}


// Pattern fills through the driver against the engine's own drawing: per
// depth, brush kind, ROP class, origin and clip, every call drawn on the
// chip with no differing pixel.
TEST(BrushScripts, PatternFillsMatchTheEnginePixelForPixel) {
  using nlohmann::json;
  json colors = json::array();
  for (int i = 0; i < 64; ++i) colors.push_back((i * 11 + 5) & 0xFF);
  const json mono = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
  const json hatch = {0, 0, 0, 0xFF, 0, 0, 0, 0};
  struct Clip {
    const char* what;
    json rects;  // null: none
  } clips[] = {{"no clip", nullptr},
               {"one rectangle", json::array({json::array({20, 10, 600, 440})})},
               {"several", json::array({json::array({0, 0, 200, 480}), json::array({210, 30, 400, 300}),
                                        json::array({410, 0, 640, 480})})}};
  struct Rop {
    const char* rop;
  } rops[] = {{"0xF0F0"}, {"0x0F0F"}, {"0x5A5A"}, {"0xA0A0"}, {"0xFAFA"}};
  for (const char* mode : {"640x480x8@60", "640x480x15@60", "640x480x32@60"}) {
    for (const Clip& c : clips) {
      json calls = json::array();
      // Something on the screen for the ROPs that read it.
      calls.push_back({{"call", "fill"}, {"rect", {0, 0, 640, 480}}, {"color", 0x35}, {"rop", "0xF0F0"}});
      calls.push_back({{"call", "fill"}, {"rect", {50, 50, 300, 200}}, {"color", 0xC3}, {"rop", "0xF0F0"}});
      int k = 0;
      for (const Rop& r : rops) {
        for (int kind = 0; kind < 3; ++kind) {
          if (kind != 1 && std::string(r.rop) == "0x0F0F") continue;  // inverted patterns: colour brushes
          const int x = 27 + 37 * k, y = 15 + 21 * k;
          json call{{"call", "pattern"}, {"rect", {x, y, x + 3 + 37 * kind, y + 140 - 40 * kind}},
                    {"origin", {k * 3, k * 5 + 1}}, {"rop", r.rop}};
          if (kind == 1) {
            call["colors"] = colors;
          } else {
            call["pattern"] = kind == 0 ? mono : hatch;
            call["fg"] = 0x1F;
            call["bg"] = 0x60 + k;
          }
          calls.push_back(call);
          ++k;
        }
      }
      // The same colour brush twice and a wide fill that takes many words.
      json wide{{"call", "pattern"}, {"rect", {0, 200, 640, 470}}, {"colors", colors}, {"origin", {2, 3}},
                {"rop", "0x5A5A"}};
      calls.push_back(wide);
      wide["rop"] = "0xF0F0";
      calls.push_back(wide);
      json script{{"mode", mode}, {"calls", calls}};
      if (!c.rects.is_null()) script["clip"] = c.rects;
      json facts;
      std::string error;
      hw::ResetMachine();
      ASSERT_TRUE(simdraw::DrawScript(support::MachinePath("default.json"), script, "", "", &facts, &error))
          << error;
      ASSERT_EQ(facts["calls"].size(), calls.size());
      for (size_t i = 0; i < calls.size(); ++i) {
        const json& f = facts["calls"][i];
        EXPECT_EQ(f["path"], "accelerated") << mode << ", " << c.what << ", call " << i << ": " << calls[i].dump();
        EXPECT_EQ(f["differing_pixels"], 0) << mode << ", " << c.what << ", call " << i << ": " << calls[i].dump();
      }
      hw::ResetMachine();
    }
  }
}

}  // namespace
