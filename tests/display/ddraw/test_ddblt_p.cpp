// The PERMEDIA-class and CPU blit routines that no callback installs, called
// directly on the PERMEDIA and PERMEDIA 2 boards: copies, texture-unit
// stretches and keyed copies, the PERMEDIA 2 fill, and the copies between
// system memory and video memory, each compared pixel for pixel with the
// engine's own DirectDraw drawing; the declines; and refused rectangles,
// surfaces and system-memory addresses.
#include "dd_blit_fixture.h"
#include "ntsim.h"
#include "ntsimio.h"

namespace {

using namespace ddtest;

struct BoardCase {
  const char* machine;
  ULONG bits;
};

std::string CaseName(const BoardCase& c) { return BoardName(c.machine, c.bits); }

const BoardCase kBoards[] = {{"permedia_delta.json", 8}, {"permedia_delta.json", 15}, {"permedia_delta.json", 32},
                             {"permedia2.json", 8},      {"permedia2.json", 15},      {"permedia2.json", 32}};

class DdBlitsP : public DdBlits, public ::testing::WithParamInterface<BoardCase> {
 protected:
  bool P2() const { return (pdev_->flChipClass & CC_PERMEDIA2) != 0; }
  // A linear PERMEDIA 2 surface of w x h pixels at row `row` of memory.
  void Linear(Surface* s, LONG row, DWORD w, DWORD h) {
    ULONG p0 = 0, p1 = 0, p2 = 0;
    const LONG pitch = static_cast<LONG>(DeterminePPCode(w, &p0, &p1, &p2));
    DescribeLinear(s, static_cast<FLATPTR>(row * pdev_->lDelta), w, h, pitch, p0 | p1 << 3 | p2 << 6);
  }
};

using Routine = ULONG (*)(PDEV*, PVOID);

// Every copy kind through the class's screen-to-screen copy (and the
// PERMEDIA 2 fill): the chip draws each as the engine does.
TEST_P(DdBlitsP, EachKindIsDrawnAsTheEngineDrawsIt) {
  Board(GetParam().machine, GetParam().bits);
  Surface a, b, lin, lin2;
  const DWORD key = Key();
  PatternedPair(&a, &b, key);
  const bool p2 = P2();
  if (p2) {
    Linear(&lin, kH + 80, 48, 40);
    Linear(&lin2, kH + 140, 48, 40);
    Pattern(lin, 4, key), Pattern(lin2, 5, key);
  }
  const Routine copy = p2 ? ulDDSSCopy_P2 : ulDDSSCopy_P1;
  // Keyed cases place the key pixels of the source away from those of the
  // destination, so that a key that is not applied shows.
  const DWORD k = DDBLT_ROP | DDBLT_KEYSRCOVERRIDE;
  struct Case {
    bool p2_only;
    Routine routine;
    BlitCase blit;
  };
  const Case cases[] = {
      {false, copy, {"copy between surfaces", &b, {0, 0, 50, 40}, &a, {10, 5, 60, 45}, DDBLT_ROP}},
      {false, copy, {"copy to the primary", &primary_, {200, 100, 264, 148}, &b, {0, 0, 64, 48}, DDBLT_ROP}},
      {false, copy, {"source left and above", &primary_, {30, 25, 130, 85}, &primary_, {20, 20, 120, 80}, DDBLT_ROP}},
      {false, copy, {"source right and below", &primary_, {20, 20, 120, 80}, &primary_, {30, 25, 130, 85}, DDBLT_ROP}},
      {false, copy, {"source left and below", &primary_, {30, 20, 130, 80}, &primary_, {20, 25, 120, 85}, DDBLT_ROP}},
      {false, copy, {"source right and above", &primary_, {20, 25, 120, 85}, &primary_, {30, 20, 130, 80}, DDBLT_ROP}},
      {false, copy, {"keyed copy", &primary_, {201, 160, 265, 208}, &a, {0, 0, 64, 48}, k}},
      {false, copy, {"keyed, source left and above", &primary_, {40, 40, 140, 100}, &primary_, {35, 30, 135, 90}, k}},
      {false, copy, {"keyed, source right and below", &primary_, {35, 30, 135, 90}, &primary_, {40, 40, 140, 100}, k}},
      {false, copy, {"stretch up", &primary_, {10, 150, 74, 198}, &a, {3, 2, 35, 26}, DDBLT_ROP}},
      {false, copy, {"shrink, uneven", &b, {1, 2, 41, 32}, &a, {0, 0, 64, 48}, DDBLT_ROP}},
      {false, copy, {"stretch, uneven up", &primary_, {100, 140, 307, 231}, &b, {5, 5, 38, 34}, DDBLT_ROP}},
      {false, copy, {"keyed stretch", &primary_, {150, 10, 250, 110}, &a, {0, 0, 64, 48}, k}},
      {false, copy,
       {"stretch within the primary, apart", &primary_, {200, 0, 300, 50}, &primary_, {0, 0, 50, 25}, DDBLT_ROP}},
      {false, p2 ? ulDDSSTextureBlt_P2 : ulDDSSTexureBlt_P1,
       {"through the texture entry", &primary_, {0, 200, 64, 240}, &b, {0, 0, 64, 40}, DDBLT_ROP}},
      {true, ulDDColorFill_P2, {"fill the primary", &primary_, {100, 50, 300, 120}, nullptr, {}, DDBLT_COLORFILL}},
      {true, ulDDColorFill_P2, {"fill offscreen", &a, {3, 4, 40, 30}, nullptr, {}, DDBLT_COLORFILL}},
      {true, ulDDColorFill_P2, {"fill a linear surface", &lin, {1, 1, 47, 39}, nullptr, {}, DDBLT_COLORFILL}},
      {true, copy, {"linear to the primary", &primary_, {10, 10, 58, 50}, &lin, {0, 0, 48, 40}, DDBLT_ROP}},
      {true, copy, {"primary to linear", &lin, {0, 0, 40, 30}, &primary_, {7, 9, 47, 39}, DDBLT_ROP}},
      {true, copy, {"linear to linear", &lin2, {2, 3, 42, 33}, &lin, {0, 0, 40, 30}, DDBLT_ROP}},
      {true, copy, {"keyed linear to the primary", &primary_, {61, 60, 109, 100}, &lin, {0, 0, 48, 40}, k}},
  };
  for (const Case& c : cases) {
    if (c.p2_only && !p2) continue;
    routine_ = c.routine;
    ExpectDrawn(Blt(KeyedBlock(c.blit, key)), false, c.blit.what);
  }
  // The registers are left as the GDI code expects them.
  ExpectGdiRegisters();
  EXPECT_EQ(Reg(GLTAG_TEXTURE_ADDRESS_MODE), 0u);
  EXPECT_EQ(Reg(GLTAG_PM_TEXTURE_READ_MODE), 0u);
}

// What the chip cannot draw exactly is left to DirectDraw, untouched.
TEST_P(DdBlitsP, InexactRequestsAreLeftToDirectDraw) {
  Board(GetParam().machine, GetParam().bits);
  Surface a, deep, wide;
  Describe(&a, 0, kH + 8, 64, 48);
  Describe(&deep, 80, kH + 8, 32, 32);
  deep.gbl.ddpfSurface.dwRGBBitCount = bytes_ == 4 ? 16 : 32;
  Describe(&wide, 0, kH + 60, 1100, 2);
  // A surface in system memory, and one said to lie past video memory.
  Surface sys, past;
  Describe(&sys, 0, 0, 32, 32, false);
  sys.lcl.ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY;
  sys.gbl.fpVidMem = 0x1000;
  Describe(&past, 0, 0, 32, 32);
  past.gbl.fpVidMem = static_cast<FLATPTR>(pdev_->rclMemory.bottom) * pdev_->lDelta;
  const Routine copy = P2() ? ulDDSSCopy_P2 : ulDDSSCopy_P1;
  const BlitCase cases[] = {
      {"stretch over its own source", &primary_, {10, 10, 110, 110}, &primary_, {20, 20, 70, 70}, DDBLT_ROP},
      {"destination key", &primary_, {0, 0, 32, 32}, &a, {0, 0, 32, 32}, DDBLT_ROP | DDBLT_KEYDESTOVERRIDE},
      {"another depth", &primary_, {0, 0, 32, 32}, &deep, {0, 0, 32, 32}, DDBLT_ROP},
      {"stretch wider than the steps are exact", &wide, {0, 0, 1100, 2}, &a, {0, 0, 64, 2}, DDBLT_ROP},
      {"fill is no copy", &primary_, {0, 0, 32, 32}, &a, {0, 0, 32, 32}, DDBLT_COLORFILL},
      {"source in system memory", &primary_, {0, 0, 32, 32}, &sys, {0, 0, 32, 32}, DDBLT_ROP},
      {"destination in system memory", &sys, {0, 0, 32, 32}, &a, {0, 0, 32, 32}, DDBLT_ROP},
      {"stretch from system memory", &primary_, {0, 0, 64, 64}, &sys, {0, 0, 32, 32}, DDBLT_ROP},
      {"source past video memory", &primary_, {0, 0, 32, 32}, &past, {0, 0, 32, 32}, DDBLT_ROP},
  };
  for (Surface* s : {&sys, &past}) {
    routine_ = ulDDColorFill_P2;
    const Outcome o = Blt(Block(s, RECTL{0, 0, 32, 32}, nullptr, RECTL{}, DDBLT_COLORFILL));
    EXPECT_EQ(o.handled, DDHAL_DRIVER_NOTHANDLED);
    EXPECT_EQ(o.renders + o.differing, 0u);
  }
  for (const BlitCase& c : cases) {
    routine_ = copy;
    const Outcome o = Blt(Block(c));
    EXPECT_EQ(o.handled, DDHAL_DRIVER_NOTHANDLED) << c.what;
    EXPECT_EQ(o.ddRVal, DD_OK) << c.what;
    EXPECT_EQ(o.renders + o.differing, 0u) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, DdBlitsP, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return CaseName(info.param); });

// A 16-bit screen of 5:6:5 pixels has no chroma layout: keyed copies are
// DirectDraw's there, plain ones the chip's.
TEST_F(DdBlits, KeyedCopiesAtFiveSixFiveAreLeftToDirectDraw) {
  Board("permedia2.json", 16);
  Surface a;
  Describe(&a, 0, kH + 8, 32, 32);
  routine_ = ulDDSSCopy_P2;
  DD_BLTDATA blk = Block(&primary_, RECTL{0, 0, 32, 32}, &a, RECTL{0, 0, 32, 32}, DDBLT_ROP | DDBLT_KEYSRCOVERRIDE);
  EXPECT_EQ(Blt(blk).handled, DDHAL_DRIVER_NOTHANDLED);
  blk.dwFlags = DDBLT_ROP;
  EXPECT_EQ(Blt(blk).differing, 0u);
}

// The PERMEDIA 2 texture blit asks for filtering when the video options
// have it; the PERMEDIA one never does.
TEST_F(DdBlits, TextureFilterFollowsTheVideoOption) {
  struct Case {
    const char* machine;
    Routine routine;
    bool option;
    ULONG want;
  };
  const Case cases[] = {{"permedia2.json", ulDDSSTextureBlt_P2, false, 1},
                        {"permedia2.json", ulDDSSTextureBlt_P2, true, 3},
                        {"permedia_delta.json", ulDDSSTextureBlt_P1, true, 1}};
  for (const Case& c : cases) {
    Board(c.machine, 8);
    Surface a;
    Describe(&a, 0, kH + 8, 32, 32);
    if (c.option) DdStateOf(pdev_).flDirectDraw |= DDRAW_OPTION_10000;
    routine_ = c.routine;
    RenderChip()->tag_log.Capture(256);
    EXPECT_EQ(Blt(Block(&primary_, RECTL{0, 0, 64, 64}, &a, RECTL{0, 0, 32, 32}, DDBLT_ROP)).differing, 0u);
    std::vector<ULONG> modes;
    for (const auto& e : RenderChip()->tag_log.Captured())
      if (e.tag == GLTAG_PM_TEXTURE_READ_MODE) modes.push_back(e.value);
    EXPECT_EQ(modes, (std::vector<ULONG>{c.want, 0})) << c.machine << " " << c.option;
    TearDown();
  }
}

// ---- Refusals ---------------------------------------------------------------------

// Rectangles past their surface and surfaces of another DirectDraw object:
// every routine refuses them before a word reaches the chip.
TEST_F(DdBlits, EveryRoutineRefusesBadRectanglesAndForeignSurfaces) {
  Board("permedia2.json", 8);
  Surface a, b;
  Describe(&a, 0, kH + 8, 32, 32);
  Describe(&b, 64, kH + 8, 32, 32);
  const RECTL ok{0, 0, 16, 16};
  const RECTL bad[] = {{0, 0, 33, 16}, {-1, 0, 16, 16}, {16, 0, 16, 16}, {0, 0x7FFFFFF0, 1, 0x7FFFFFFF}};
  const Routine routines[] = {ulDDColorFill_P2,    ulDDSSCopy_P1,       ulDDSSCopy_P2, ulDDSSTexureBlt_P1,
                              ulDDSSTextureBlt_P1, ulDDSSTextureBlt_P2, ulDDSMCopy_P2, ulDDSMCopy_SW,
                              ulDDMSCopy_SW};
  for (Routine r : routines) {
    routine_ = r;
    const DWORD flags = r == ulDDColorFill_P2 ? DDBLT_COLORFILL : DDBLT_ROP;
    for (const RECTL& rc : bad) ExpectBadRectRefused(&a, &b, rc, ok, flags);
    DD_DIRECTDRAW_GLOBAL theirs{};
    theirs.dhpdev = pdev_;
    Surface foreign;
    Describe(&foreign, 128, kH + 8, 32, 32);
    foreign.rec.lpDD = &theirs;
    const Outcome o = Blt(Block(&foreign, ok, &b, ok, flags));
    EXPECT_EQ(o.ddRVal, DDERR_INVALIDPARAMS);
    EXPECT_EQ(o.renders + o.differing, 0u);
  }
}

// ---- System memory ------------------------------------------------------------------

class DdBlitsSystem : public DdBlitsP {
 protected:
  // The board, then the client process the blits are made in.
  void BoardInProcess() {
    Board(GetParam().machine, GetParam().bits);
    pdev_->pvFrameBuffer = fb_;  // the CPU copies reach video memory through it
    process_ = nt::CreateUserProcess("client");
    scope_ = std::make_unique<nt::ProcessScope>(process_);
  }
  void TearDown() override {
    scope_.reset();
    DdBlitsP::TearDown();
    if (process_) nt::DestroyProcess(process_);
    process_ = nullptr;
  }
  // A surface of w x h pixels in the process's memory, rows padded.
  void System(Surface* s, DWORD w, DWORD h, ULONG bits, nt::Process* in = nullptr) {
    *s = Surface{};
    const ULONG bytes = bits == 15 ? 2 : bits / 8;
    s->gbl.lPitch = static_cast<LONG>(w * bytes + 12);
    void* va = nt::UserAlloc(in ? in : process_, static_cast<uint32_t>(s->gbl.lPitch) * h);
    ASSERT_NE(va, nullptr);
    s->gbl.fpVidMem = reinterpret_cast<FLATPTR>(va);
    s->gbl.wWidth = w, s->gbl.wHeight = h;
    s->gbl.ddpfSurface.dwSize = sizeof(DDPIXELFORMAT);
    s->gbl.ddpfSurface.dwRGBBitCount = bytes * 8;
    s->gbl.ddpfSurface.dwFlags = bytes == 1 ? DDPF_RGB | DDPF_PALETTEINDEXED8 : DDPF_RGB;
    s->gbl.ddpfSurface.dwRBitMask = bytes == 1 ? 0 : masks_[0];
    s->gbl.ddpfSurface.dwGBitMask = bytes == 1 ? 0 : masks_[1];
    s->gbl.ddpfSurface.dwBBitMask = bytes == 1 ? 0 : masks_[2];
    s->lcl.ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY;
    s->lcl.lpGbl = &s->gbl;
  }
  uint8_t* Bits(const Surface& s) const { return reinterpret_cast<uint8_t*>(s.gbl.fpVidMem); }
  size_t SysBytes(const Surface& s) const { return static_cast<size_t>(s.gbl.lPitch) * s.gbl.wHeight; }
  eng::DdSoftSurface SoftSystem(const Surface& s, uint8_t* bits) const {
    Surface at = s;
    at.gbl.fpVidMem = 0;  // bits is its first pixel
    return Soft(at, bits);
  }
  // The routine on a blit between video memory and the system surface,
  // against the engine's drawing of it on copies of both.
  size_t Differing(Routine r, DD_BLTDATA b, Surface* sys, bool sys_is_src) {
    std::vector<uint8_t> fb(fb_, fb_ + fb_bytes_), mem(Bits(*sys), Bits(*sys) + SysBytes(*sys));
    auto* vid = reinterpret_cast<Surface*>(sys_is_src ? b.lpDDDestSurface : b.lpDDSrcSurface);
    const eng::DdSoftSurface sv = Soft(*vid, fb.data()), ss = SoftSystem(*sys, mem.data());
    // The engine draws a surface's own key as the blit's (the tests give
    // both the same key).
    const DWORD flags = (b.dwFlags & DDBLT_KEYSRC) ? (b.dwFlags & ~DDBLT_KEYSRC) | DDBLT_KEYSRCOVERRIDE : b.dwFlags;
    EXPECT_TRUE(sys_is_src ? eng::DdSoftBlt(sv, b.rDest, &ss, &b.rSrc, flags, b.bltFX)
                           : eng::DdSoftBlt(ss, b.rDest, &sv, &b.rSrc, flags, b.bltFX));
    EXPECT_EQ(r(pdev_, &b), DDHAL_DRIVER_HANDLED);
    EXPECT_EQ(b.ddRVal, DD_OK);
    size_t n = 0;
    for (size_t i = 0; i < fb_bytes_; ++i) n += fb[i] != fb_[i];
    for (size_t i = 0; i < mem.size(); ++i) n += mem[i] != Bits(*sys)[i];
    return n;
  }
  nt::Process* process_ = nullptr;
  std::unique_ptr<nt::ProcessScope> scope_;
};

TEST_P(DdBlitsSystem, CopiesBetweenSystemAndVideoMemoryAreDrawnAsTheEngineDrawsThem) {
  BoardInProcess();
  ASSERT_FALSE(HasFatalFailure());
  Surface sys, a;
  System(&sys, 40, 30, GetParam().bits);
  Describe(&a, 0, kH + 8, 64, 48);
  const DWORD key = Key();
  // The low bits of every component: a key range the pixels below fall in
  // and out of by component, not by their whole value.
  const DWORD spread = bytes_ == 1 ? 0x0F : bytes_ == 2 ? 0x0C63 : 0x0F0F0F;
  const DWORD low = key & ~spread, near = low + (bytes_ == 4 ? 0x10 : bytes_ == 2 ? 0x04 : 0x01);
  // Every third pixel the key, and after each a pixel within the range's
  // whole values but outside one component's bounds.
  auto nears = [&](uint8_t* bits, LONG pitch, DWORD w, DWORD h) {
    for (DWORD y = 0; y < h; ++y)
      for (DWORD x = 0; x < w; ++x)
        if ((x + y) % 3 == 1) std::memcpy(bits + y * pitch + x * bytes_, &near, bytes_);
  };
  // New pixels everywhere before each blit, so that a pixel the key wrongly
  // keeps or drops shows.
  uint32_t seed = 9;
  auto fresh = [&]() {
    Pattern(primary_, ++seed, key);
    Pattern(a, ++seed, key);
    nears(fb_, pdev_->lDelta, kW, kH);
    nears(fb_ + a.gbl.fpVidMem, a.gbl.lPitch, 64, 48);
    for (DWORD y = 0; y < 30; ++y)
      for (DWORD x = 0; x < 40; ++x) {
        seed = seed * 1103515245u + 12345u;
        DWORD v = (x + y) % 3 == 0 ? key : (seed >> 8) & PixelMask();
        std::memcpy(Bits(sys) + y * sys.gbl.lPitch + x * bytes_, &v, bytes_);
      }
    nears(Bits(sys), sys.gbl.lPitch, 40, 30);
  };
  struct Case {
    const char* what;
    Routine routine;
    bool to_video;
    DWORD flags;
    bool range;  // the key a range of each component, not one colour
  };
  const DWORD k = DDBLT_ROP | DDBLT_KEYSRCOVERRIDE;
  const Case cases[] = {
      {"host data", ulDDSMCopy_P2, true, DDBLT_ROP, false},
      {"host data, keyed", ulDDSMCopy_P2, true, k, false},
      {"host data, a key range", ulDDSMCopy_P2, true, k, true},
      {"CPU", ulDDSMCopy_SW, true, DDBLT_ROP, false},
      {"CPU, keyed", ulDDSMCopy_SW, true, k, false},
      {"CPU, a key range", ulDDSMCopy_SW, true, k, true},
      {"CPU, the surface's own key", ulDDSMCopy_SW, true, DDBLT_ROP | DDBLT_KEYSRC, false},
      {"back by the CPU", ulDDMSCopy_SW, false, DDBLT_ROP, false},
      {"back by the CPU, keyed", ulDDMSCopy_SW, false, k, false},
      {"back by the CPU, a key range", ulDDMSCopy_SW, false, k, true},
  };

  sys.lcl.ddckCKSrcBlt = DDCOLORKEY{key, key};
  a.lcl.ddckCKSrcBlt = DDCOLORKEY{key, key};
  for (const Case& c : cases) {
    for (Surface* vid : {&primary_, &a}) {
      // Rectangles whose key pixels do not meet each other's.
      DD_BLTDATA b = c.to_video ? Block(vid, RECTL{6, 6, 38, 30}, &sys, RECTL{3, 2, 35, 26}, c.flags)
                                : Block(&sys, RECTL{3, 2, 35, 26}, vid, RECTL{6, 6, 38, 30}, c.flags);
      b.bltFX.ddckSrcColorkey = c.range ? DDCOLORKEY{low, key | spread} : DDCOLORKEY{key, key};
      fresh();
      EXPECT_EQ(Differing(c.routine, b, &sys, c.to_video), 0u) << c.what;
    }
  }
}

// Addresses that are not the calling process's memory refuse the copy and
// nothing is drawn: the engine's memory, another process's, and rows that
// pass the end of the address space.
TEST_P(DdBlitsSystem, AddressesOutsideTheProcessAreRefused) {
  BoardInProcess();
  ASSERT_FALSE(HasFatalFailure());
  // Nothing is allocated in the client: its address space holds none of these.
  nt::Process* other = nt::CreateUserProcess("other");
  Surface theirs, kernel, past;
  System(&theirs, 16, 16, GetParam().bits, other);
  std::vector<uint8_t> engine_memory(static_cast<size_t>(theirs.gbl.lPitch) * 16);
  kernel = theirs, kernel.lcl.lpGbl = &kernel.gbl;
  kernel.gbl.fpVidMem = reinterpret_cast<FLATPTR>(engine_memory.data());
  past = theirs, past.lcl.lpGbl = &past.gbl;
  past.gbl.fpVidMem = static_cast<FLATPTR>(0xFFFFF000u);
  for (Surface* s : {&theirs, &kernel, &past}) {
    for (Routine r : {ulDDSMCopy_P2, ulDDSMCopy_SW, ulDDMSCopy_SW}) {
      routine_ = r;
      const bool to_video = r != ulDDMSCopy_SW;
      const RECTL rc{0, 0, 16, 16};
      const Outcome o = Blt(to_video ? Block(&primary_, rc, s, rc, DDBLT_ROP) : Block(s, rc, &primary_, rc, DDBLT_ROP));
      EXPECT_EQ(o.handled, DDHAL_DRIVER_HANDLED);
      EXPECT_EQ(o.ddRVal, DDERR_INVALIDPARAMS);
      EXPECT_EQ(o.renders + o.differing, 0u);
    }
  }
  nt::DestroyProcess(other);
}

using DdBlitsSystem32 = DdBlits;

INSTANTIATE_TEST_SUITE_P(Boards, DdBlitsSystem,
                         ::testing::Values(BoardCase{"permedia2.json", 8}, BoardCase{"permedia2.json", 15},
                                           BoardCase{"permedia2.json", 32}),
                         [](const auto& info) { return CaseName(info.param); });

// A 5:5:5 surface in system memory and an 8:8:8 screen: the CPU copies
// convert each way.
TEST_F(DdBlitsSystem32, FiveFiveFiveSurfacesConvertToAndFromTheScreen) {
  Board("permedia2.json", 32);
  pdev_->pvFrameBuffer = fb_;
  nt::Process* client = nt::CreateUserProcess("client");
  {
    nt::ProcessScope in(client);
    auto* sys = static_cast<USHORT*>(nt::UserAlloc(client, 4096));
    ASSERT_NE(sys, nullptr);
    Surface s;
    s.gbl.fpVidMem = reinterpret_cast<FLATPTR>(sys);
    s.gbl.lPitch = 16;
    s.gbl.wWidth = 8, s.gbl.wHeight = 2;
    s.gbl.ddpfSurface.dwSize = sizeof(DDPIXELFORMAT);
    s.gbl.ddpfSurface.dwFlags = DDPF_RGB;
    s.gbl.ddpfSurface.dwRGBBitCount = 16;
    s.gbl.ddpfSurface.dwRBitMask = 0x7C00, s.gbl.ddpfSurface.dwGBitMask = 0x03E0, s.gbl.ddpfSurface.dwBBitMask = 0x001F;
    s.lcl.ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY;
    s.lcl.lpGbl = &s.gbl;
    const USHORT in16[4] = {0x7C00, 0x03E0, 0x001F, 0x7FFF};
    std::memcpy(sys, in16, sizeof in16);
    DD_BLTDATA to = Block(&primary_, RECTL{10, 10, 14, 11}, &s, RECTL{0, 0, 4, 1}, DDBLT_ROP);
    EXPECT_EQ(ulDDSMCopy_SW(pdev_, &to), DDHAL_DRIVER_HANDLED);
    EXPECT_EQ(to.ddRVal, DD_OK);
    ULONG out32[4];
    std::memcpy(out32, fb_ + 10 * pdev_->lDelta + 40, sizeof out32);
    EXPECT_EQ(std::vector<ULONG>(out32, out32 + 4), (std::vector<ULONG>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
    DD_BLTDATA back = Block(&s, RECTL{0, 1, 4, 2}, &primary_, RECTL{10, 10, 14, 11}, DDBLT_ROP);
    EXPECT_EQ(ulDDMSCopy_SW(pdev_, &back), DDHAL_DRIVER_HANDLED);
    EXPECT_EQ(back.ddRVal, DD_OK);
    EXPECT_EQ(std::vector<USHORT>(sys + 8, sys + 12), std::vector<USHORT>(in16, in16 + 4));
  }
  nt::DestroyProcess(client);
}

// ---- Row helpers ----------------------------------------------------------------------

// 5:5:5 to 8:8:8 keeps black and white and each primary at full strength,
// and the way back gives every 5:5:5 value again.
TEST(DdRowHelpers, FiveFiveFiveAndEightEightEightConvertBothWays) {
  struct Case {
    USHORT in;
    ULONG out;
  };
  const Case cases[] = {{0x0000, 0x000000}, {0x7FFF, 0xFFFFFF}, {0x7C00, 0xFF0000}, {0x03E0, 0x00FF00},
                        {0x001F, 0x0000FF}, {0x4210, 0x848484}, {0x0421, 0x080808}};
  for (const Case& c : cases) {
    ULONG d = 0;
    vCopy16to32bpp(&d, &c.in, 1);
    EXPECT_EQ(d, c.out) << std::hex << c.in;
  }
  std::vector<USHORT> all(0x8000), back(0x8000);
  for (ULONG v = 0; v < 0x8000; ++v) all[v] = static_cast<USHORT>(v);
  std::vector<ULONG> wide(0x8000);
  vCopy16to32bpp(wide.data(), all.data(), 0x8000);
  vCopy32to16bpp(back.data(), wide.data(), 0x8000);
  EXPECT_EQ(back, all);
}

}  // namespace
