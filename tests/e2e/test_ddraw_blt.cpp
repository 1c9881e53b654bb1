// DirectDraw blits end to end: a client process opens DirectDraw on the
// desktop, makes surfaces and blits through the runtime stand-in; each blit
// is drawn again by the engine's own DirectDraw drawing on a copy of the
// frame buffer taken before it, and the two must agree pixel for pixel.
// On the two classes the miniport claims (Gamma + MX, Delta + 500TX): what
// the chip draws, what it leaves to DirectDraw, and the data blocks a
// hostile or careless caller could hand the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ddsim.h"
#include "ddsoft.h"
#include "driver_stack.h"
#include "engsim.h"
#include "hw/glint.h"
#include "hw/glint_raster.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"

namespace {

constexpr LONG kWidth = 640, kHeight = 480;

class DdBlt : public DriverStackTest<> {
 protected:
  void Start(const char* machine, ULONG bpp) {
    ASSERT_TRUE(support::Build(support::MachineDesc(machine)));
    EnableDesktop(kWidth, kHeight, bpp, 60);
    ASSERT_TRUE(desk_);
    bpp_ = bpp;
    client_ = nt::CreateUserProcess("ddraw");
    dd_ = std::make_unique<eng::DirectDraw>(*desk_, client_);
    ASSERT_TRUE(dd_->Open());
    hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
    ASSERT_TRUE(model);
    fb_ = model->rom_frame_buffer ? model->rom_frame_buffer->cells.data() : hw::M().Glint()->frame_buffer->host();
    fb_bytes_ = hw::M().Glint()->frame_buffer->plain_bytes();
    for (hw::GlintChip* c : model->chips)
      if (!c->IsFrontEnd() && !chip_) chip_ = c;
    ASSERT_TRUE(chip_);
    primary_ = Make(DDSCAPS_PRIMARYSURFACE, 0, 0);
  }
  void TearDown() override {
    dd_.reset();
    desk_.reset();
    if (client_) nt::DestroyProcess(client_);
    UnloadDrivers();
    hw::ResetMachine();
  }

  uint32_t Make(DWORD caps, DWORD w, DWORD h) {
    eng::DdSurfaceSpec spec;
    spec.caps = caps;
    spec.width = w;
    spec.height = h;
    std::vector<uint32_t> ids;
    const eng::DdResult r = dd_->Create(spec, &ids);
    EXPECT_EQ(r.ddRVal, DD_OK);
    EXPECT_FALSE(ids.empty());
    return ids.empty() ? 0 : ids[0];
  }
  uint32_t Offscreen(DWORD w, DWORD h) { return Make(DDSCAPS_OFFSCREENPLAIN, w, h); }
  eng::DdSurfaceInfo Info(uint32_t id) const {
    eng::DdSurfaceInfo i;
    EXPECT_TRUE(dd_->surface(id, &i));
    return i;
  }
  DWORD Bytes() const { return (bpp_ + 7) / 8; }
  DWORD PixelMask() const { return Bytes() == 4 ? ~0u : (1u << (8 * Bytes())) - 1; }

  // A surface over a copy of video memory (or the frame buffer itself).
  eng::DdSoftSurface Soft(uint32_t id, uint8_t* base) const {
    eng::DdSoftSurface s;
    EXPECT_TRUE(eng::DdSoftOf(*dd_, id, base, &s));
    return s;
  }
  // Fills a surface with a pattern of its own, with every third pixel the
  // given key colour.
  void Pattern(uint32_t id, uint32_t seed, DWORD key) {
    const eng::DdSoftSurface s = Soft(id, fb_);
    for (DWORD y = 0; y < s.height; ++y)
      for (DWORD x = 0; x < s.width; ++x) {
        DWORD v = ((x * 7 + y * 13 + seed) * 0x01030507u) & PixelMask();
        if ((x + y) % 3 == 0) v = key;
        std::memcpy(s.bits + y * s.pitch + x * Bytes(), &v, Bytes());
      }
  }
  struct Outcome {
    eng::DdResult result;
    bool emulated = false;  // drawn by the runtime
    uint64_t renders;  // renders the chip drew
    size_t differing;  // bytes of video memory unlike the engine's drawing
  };
  // One blit through the runtime (which draws what the driver leaves to
  // it), and the same drawn by the engine on the copy taken before.
  Outcome Blt(uint32_t dest, RECTL rd, uint32_t src, const RECTL* rs, DWORD flags, const DDBLTFX& fx) {
    std::vector<uint8_t> before(fb_, fb_ + fb_bytes_);
    const uint64_t renders = chip_->raster->renders;
    Outcome o;
    o.result = eng::DdRuntimeBlt(*dd_, dest, rd, src, rs, flags, fx, &o.emulated);
    o.renders = chip_->raster->renders - renders;
    if (o.result.ddRVal == DD_OK) {
      const eng::DdSoftSurface sd = Soft(dest, before.data());
      const eng::DdSoftSurface ss = src ? Soft(src, before.data()) : eng::DdSoftSurface{};
      EXPECT_TRUE(eng::DdSoftBlt(sd, rd, src ? &ss : nullptr, rs, flags, fx));
    }
    o.differing = 0;
    for (size_t i = 0; i < fb_bytes_; ++i) o.differing += before[i] != fb_[i];
    return o;
  }
  static DDBLTFX Fx() {
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    return fx;
  }
  static DDBLTFX Key(DWORD lo, DWORD hi) {
    DDBLTFX fx = Fx();
    fx.ddckSrcColorkey = DDCOLORKEY{lo, hi};
    return fx;
  }
  // The driver's Blt callback with a data block made by hand.
  DD_BLTDATA Block(uint32_t dest, RECTL rd, uint32_t src, RECTL rs, DWORD flags) {
    DD_BLTDATA b{};
    b.lpDD = dd_->global();
    b.lpDDDestSurface = dd_->local(dest);
    b.rDest = rd;
    b.lpDDSrcSurface = src ? dd_->local(src) : nullptr;
    b.rSrc = rs;
    b.dwFlags = flags;
    b.bltFX = Fx();
    b.bltFX.dwFillColor = 0x5A;
    return b;
  }

  ULONG bpp_ = 8;
  nt::Process* client_ = nullptr;
  std::unique_ptr<eng::DirectDraw> dd_;
  uint8_t* fb_ = nullptr;
  size_t fb_bytes_ = 0;
  hw::GlintChip* chip_ = nullptr;
  uint32_t primary_ = 0;
};

// ---- The MX at each depth ---------------------------------------------------------

class DdBltDepths : public DdBlt, public ::testing::WithParamInterface<ULONG> {};

// Fills, copies between surfaces and within one (in every direction the
// overlap needs) and source-keyed copies: drawn by the chip, as the engine
// draws them.
TEST_P(DdBltDepths, EveryKindIsDrawnByTheChipAsTheEngineDrawsIt) {
  Start("default.json", GetParam());
  const uint32_t a = Offscreen(64, 48), b = Offscreen(64, 48);
  const DWORD key = 0x1234 & PixelMask();
  Pattern(a, 1, key);
  Pattern(b, 2, key);
  Pattern(primary_, 3, key);
  struct Case {
    const char* what;
    uint32_t dest;
    RECTL rd;
    uint32_t src;
    RECTL rs;
    DWORD flags;
    DDBLTFX fx;
  };
  DDBLTFX fill = Fx();
  fill.dwFillColor = 0x12345678;
  const Case cases[] = {
      {"fill offscreen", a, {3, 4, 40, 30}, 0, {}, DDBLT_COLORFILL, fill},
      {"fill primary", primary_, {100, 50, 300, 120}, 0, {}, DDBLT_COLORFILL, fill},
      {"copy between surfaces", b, {0, 0, 50, 40}, a, {10, 5, 60, 45}, DDBLT_ROP, Fx()},
      {"copy to the primary", primary_, {200, 200, 264, 248}, b, {0, 0, 64, 48}, DDBLT_ROP, Fx()},
      {"overlap, source left and above", primary_, {30, 25, 130, 85}, primary_, {20, 20, 120, 80}, DDBLT_ROP, Fx()},
      {"overlap, source right and below", primary_, {20, 20, 120, 80}, primary_, {30, 25, 130, 85}, DDBLT_ROP, Fx()},
      {"overlap, source left and below", primary_, {30, 20, 130, 80}, primary_, {20, 25, 120, 85}, DDBLT_ROP, Fx()},
      {"keyed copy", primary_, {300, 300, 364, 348}, a, {0, 0, 64, 48}, DDBLT_ROP | DDBLT_KEYSRCOVERRIDE,
       Key(key, key)},
      {"keyed overlap, bottom-up", primary_, {40, 40, 140, 100}, primary_, {35, 30, 135, 90},
       DDBLT_ROP | DDBLT_KEYSRCOVERRIDE, Key(key, key)},
  };
  for (const Case& c : cases) {
    const Outcome o = Blt(c.dest, c.rd, c.src, c.src ? &c.rs : nullptr, c.flags, c.fx);
    EXPECT_EQ(o.result.ddRVal, DD_OK) << c.what;
    EXPECT_EQ(o.result.handled, DDHAL_DRIVER_HANDLED) << c.what;
    EXPECT_EQ(o.renders, 1u) << c.what;
    EXPECT_EQ(o.differing, 0u) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Mx, DdBltDepths, ::testing::Values(8u, 15u, 32u),
                         [](const auto& info) { return std::to_string(info.param) + "bpp"; });

// A stretch is left to DirectDraw, and so is a copy between surfaces of
// different sizes that does not cover the whole destination.
TEST_F(DdBlt, StretchesAreLeftToDirectDraw) {
  Start("default.json", 8);
  const uint32_t a = Offscreen(32, 32), b = Offscreen(64, 64);
  Pattern(a, 4, 0);
  const RECTL rs{0, 0, 32, 32};
  for (const RECTL rd : {RECTL{0, 0, 64, 64}, RECTL{0, 0, 48, 16}}) {
    const Outcome o = Blt(b, rd, a, &rs, DDBLT_ROP, Fx());
    EXPECT_EQ(o.result.ddRVal, DD_OK);
    EXPECT_EQ(o.result.handled, DDHAL_DRIVER_NOTHANDLED);
    EXPECT_EQ(o.renders, 0u);
    EXPECT_EQ(o.differing, 0u);
  }
}

// Two fills of one surface in one colour: the offset and colour go to the
// chip once.
TEST_F(DdBlt, ARepeatedFillSendsItsColourOnce) {
  Start("default.json", 8);
  const uint32_t a = Offscreen(32, 32);
  DDBLTFX fx = Fx();
  fx.dwFillColor = 0x12345678;
  auto block_colour_writes = [&] {
    size_t n = 0;
    for (const auto& e : chip_->tag_log.Entries())
      if (e.tag == 0x159) ++n;
    return n;
  };
  Blt(a, RECTL{0, 0, 8, 8}, 0, nullptr, DDBLT_COLORFILL, fx);
  EXPECT_EQ(chip_->Peek(0x8000 + 8 * 0x159, 4), 0x78787878u);
  const size_t once = block_colour_writes();
  Blt(a, RECTL{8, 8, 16, 16}, 0, nullptr, DDBLT_COLORFILL, fx);
  EXPECT_EQ(block_colour_writes(), once);
}

// ---- The other chip classes ----------------------------------------------------

// The 500TX draws fills and copies but leaves colour keys to DirectDraw.
TEST_F(DdBlt, The500TxLeavesColourKeysToDirectDraw) {
  Start("delta_500tx.json", 8);
  const uint32_t a = Offscreen(32, 32);
  Pattern(a, 5, 7);
  const RECTL rs{0, 0, 32, 32};
  const Outcome plain = Blt(primary_, RECTL{10, 10, 42, 42}, a, &rs, DDBLT_ROP, Fx());
  EXPECT_EQ(plain.result.handled, DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(plain.differing, 0u);
  const Outcome keyed = Blt(primary_, RECTL{50, 10, 82, 42}, a, &rs, DDBLT_ROP | DDBLT_KEYSRCOVERRIDE, Key(7, 7));
  EXPECT_EQ(keyed.result.ddRVal, DD_OK);
  EXPECT_EQ(keyed.result.handled, DDHAL_DRIVER_NOTHANDLED);
  EXPECT_EQ(keyed.renders, 0u);
  EXPECT_EQ(keyed.differing, 0u);
}

// ---- Data blocks the runtime would not make ----------------------------------

// Rectangles past their surface, empty, inverted or huge, and surfaces of
// another DirectDraw object: refused before a word reaches the chip, and
// no pixel changes.
TEST_F(DdBlt, BadRectanglesAndForeignSurfacesAreRefused) {
  Start("default.json", 8);
  const uint32_t a = Offscreen(32, 32), b = Offscreen(32, 32);
  auto blt = dd_->surface_callbacks().Blt;
  ASSERT_NE(blt, nullptr);
  const std::vector<uint8_t> before(fb_, fb_ + fb_bytes_);
  const uint64_t renders = chip_->raster->renders;
  const RECTL ok{0, 0, 16, 16};
  // The callbacks run in the process, as the runtime calls them.
  nt::ProcessScope in_client(client_);
  const RECTL bad[] = {{0, 0, 33, 16},        {0, 0, 16, 33},         {-1, 0, 16, 16},
                       {16, 0, 16, 16},       {0, 16, 16, 0},         {20, 0, 10, 16},
                       {0, 0, 0x7FFFFFFF, 1}, {INT32_MIN, 0, 1, 1},   {0, 0x7FFFFFF0, 1, 0x7FFFFFFF}};
  for (const RECTL& r : bad) {
    for (DWORD flags : {DWORD{DDBLT_COLORFILL}, DWORD{DDBLT_ROP}, DWORD{DDBLT_ROP | DDBLT_KEYSRCOVERRIDE}}) {
      DD_BLTDATA dest_bad = Block(a, r, flags & DDBLT_COLORFILL ? 0 : b, ok, flags);
      EXPECT_EQ(blt(&dest_bad), DDHAL_DRIVER_HANDLED);
      EXPECT_EQ(dest_bad.ddRVal, DDERR_INVALIDRECT) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
      if (flags & DDBLT_COLORFILL) continue;
      DD_BLTDATA src_bad = Block(a, ok, b, r, flags);
      EXPECT_EQ(blt(&src_bad), DDHAL_DRIVER_HANDLED);
      EXPECT_EQ(src_bad.ddRVal, DDERR_INVALIDRECT);
    }
  }
  // A whole-surface copy may not read past its source.
  DD_BLTDATA whole = Block(a, RECTL{0, 0, 32, 32}, b, RECTL{8, 8, 24, 24}, DDBLT_ROP);
  EXPECT_EQ(blt(&whole), DDHAL_DRIVER_NOTHANDLED);
  // Another process's DirectDraw object and its surface.
  nt::Process* other = nt::CreateUserProcess("other");
  {
    eng::DirectDraw theirs(*desk_, other);
    ASSERT_TRUE(theirs.Open());
    eng::DdSurfaceSpec spec;
    spec.caps = DDSCAPS_OFFSCREENPLAIN;
    spec.width = spec.height = 16;
    std::vector<uint32_t> ids;
    ASSERT_EQ(theirs.Create(spec, &ids).ddRVal, DD_OK);
    DD_BLTDATA foreign_dest = Block(a, ok, 0, ok, DDBLT_COLORFILL);
    foreign_dest.lpDDDestSurface = theirs.local(ids[0]);
    EXPECT_EQ(blt(&foreign_dest), DDHAL_DRIVER_HANDLED);
    EXPECT_EQ(foreign_dest.ddRVal, DDERR_INVALIDPARAMS);
    DD_BLTDATA foreign_src = Block(a, ok, b, ok, DDBLT_ROP);
    foreign_src.lpDDSrcSurface = theirs.local(ids[0]);
    EXPECT_EQ(blt(&foreign_src), DDHAL_DRIVER_HANDLED);
    EXPECT_EQ(foreign_src.ddRVal, DDERR_INVALIDPARAMS);
  }
  nt::DestroyProcess(other);
  EXPECT_EQ(chip_->raster->renders, renders);
  EXPECT_TRUE(std::memcmp(before.data(), fb_, fb_bytes_) == 0);
}

// A blit into the memory a flip has just taken off the screen answers
// DDERR_WASSTILLDRAWING until the flip is done; a blit elsewhere goes on.
TEST_F(DdBlt, PendingFlipHoldsBlitsToTheOldFront) {
  Start("default.json", 8);
  dd_->Destroy(primary_);
  eng::DdSurfaceSpec spec;
  spec.caps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  spec.back_buffers = 1;
  std::vector<uint32_t> chain;
  ASSERT_EQ(dd_->Create(spec, &chain).ddRVal, DD_OK);
  ASSERT_EQ(chain.size(), 2u);
  const uint32_t a = Offscreen(32, 32);
  const eng::DdSurfaceInfo front = Info(chain[0]);
  ASSERT_EQ(dd_->Flip(chain[0], 0, 0).ddRVal, DD_OK);
  // The chain turned: the back buffer now names the memory that was shown.
  ASSERT_EQ(Info(chain[1]).fpVidMem, front.fpVidMem);
  DDBLTFX fx = Fx();
  fx.dwFillColor = 0x42;
  const Outcome held = Blt(chain[1], RECTL{0, 0, 8, 8}, 0, nullptr, DDBLT_COLORFILL, fx);
  EXPECT_EQ(held.result.ddRVal, DDERR_WASSTILLDRAWING);
  EXPECT_EQ(held.renders, 0u);
  const Outcome other = Blt(a, RECTL{0, 0, 8, 8}, 0, nullptr, DDBLT_COLORFILL, fx);
  EXPECT_EQ(other.result.ddRVal, DD_OK);
  EXPECT_EQ(other.differing, 0u);
}

}  // namespace
