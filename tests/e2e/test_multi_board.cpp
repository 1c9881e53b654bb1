// The multi-board display driver end to end: mtrovad.so loaded through the
// engine stand-in over the multi-board miniport stand-in on machines with
// two and three boards. The mode list the engine gets, the desktop cut per
// board (each board's own frame buffer shows its part), enable and
// teardown, the pointer crossing boards, and boards whose selection fails.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engdraw.h"
#include "engsim.h"
#include "glintregs.h"
#include "hw/board.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "hw/ramdac.h"
#include "hw/region.h"
#include "machines.h"
#include "mtrovam.h"
#include "ntsim.h"
#include "tavoif.h"
#include "trovadif.h"

namespace {

struct Layout {
  const char* machine;
  ULONG vertical, reverse;  // VerticalScreenOrder, ReverseScreenOrder (0: absent)
};

class MultiBoard : public ::testing::Test {
 protected:
  void Boot(const Layout& l, const mtrovam::Options& options = {}) {
    hw::MachineDesc d = support::MachineDesc(l.machine);
    if (l.vertical) d.registry.push_back(support::Dword(support::ServiceKey(), "VerticalScreenOrder", l.vertical));
    if (l.reverse) d.registry.push_back(support::Dword(support::ServiceKey(), "ReverseScreenOrder", l.reverse));
    ASSERT_TRUE(support::Build(d));
    ASSERT_EQ(nt::LoadMiniport(TROVAM_PATH), STATUS_SUCCESS) << nt::LastLoadError();
    ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &video_), STATUS_SUCCESS);
    multi_ = mtrovam::Create(video_, options);
    ASSERT_NE(multi_, nullptr);
    driver_ = eng::LoadDisplayDriver(MTROVAD_PATH);
    ASSERT_NE(driver_, nullptr) << eng::LastDriverError();
    desk_ = std::make_unique<eng::Desktop>(driver_, multi_);
  }
  void TearDown() override {
    desk_.reset();
    if (driver_) eng::UnloadDisplayDriver(driver_);
    if (multi_) mtrovam::Delete(multi_);
    if (video_) nt::CloseVideoDevice(video_);
    for (const auto& f : nt::DriverFaults()) ADD_FAILURE() << f.what << " (code " << std::hex << f.code << ")";
    EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
    hw::ResetMachine();
  }

  bool Has(const std::vector<DEVMODEW>& modes, ULONG w, ULONG h, ULONG bpp, ULONG hz) {
    for (const DEVMODEW& d : modes)
      if (d.dmPelsWidth == w && d.dmPelsHeight == h && d.dmBitsPerPel == bpp && d.dmDisplayFrequency == hz)
        return true;
    return false;
  }

  // Board i's current mode, as its miniport reports it.
  VIDEO_MODE_INFORMATION Mode(ULONG i) {
    VIDEO_MODE_INFORMATION m{};
    ULONG got = 0, zero = 0;
    EXPECT_EQ(EngDeviceIoControl(multi_, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &i, 4, nullptr, 0, &got), NO_ERROR);
    EXPECT_EQ(EngDeviceIoControl(multi_, IOCTL_VIDEO_QUERY_CURRENT_MODE, nullptr, 0, &m, sizeof m, &got), NO_ERROR);
    EngDeviceIoControl(multi_, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &zero, 4, nullptr, 0, &got);
    return m;
  }

  // The 8-bpp pixel at (x, y) of board i's visible screen.
  hw::u32 Pixel(ULONG i, LONG x, LONG y, ULONG stride) {
    return hw::M().Glint(i)->frame_buffer->Read(static_cast<hw::u32>(y) * stride + static_cast<hw::u32>(x), 1);
  }

  // A solid fill of the desktop through the driver's DrvBitBlt.
  bool Fill(const RECTL& r, ULONG color, CLIPOBJ* pco = nullptr) {
    eng::Brush brush(color);
    return eng::DrawCalls::OfDriver(driver_).BitBlt(desk_->primary(), nullptr, pco, nullptr, r, nullptr, &brush,
                                                    nullptr, 0xF0F0);
  }

  HANDLE video_ = nullptr, multi_ = nullptr;
  eng::Driver* driver_ = nullptr;
  std::unique_ptr<eng::Desktop> desk_;
};

// ---- The mode list and the cut of the desktop ----

struct ModeCase {
  Layout layout;
  ULONG w, h;                        // a spanning mode at 8 bpp, 60 Hz, enabled
  std::vector<RECTL> boards;         // each board's rectangle in the desktop
  std::vector<std::vector<ULONG>> listed, absent;  // {w, h, bpp, hz}
};
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.layout.machine << " vertical " << c.layout.vertical << " reverse " << c.layout.reverse;
}

class ModeList : public MultiBoard, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeList, TheCommonModesSpanTheBoardsAndEachBoardShowsItsPart) {
  const ModeCase& c = GetParam();
  Boot(c.layout);
  const std::vector<DEVMODEW> modes = desk_->GetModes();
  for (const DEVMODEW& d : modes) {
    EXPECT_EQ(d.dmSize, sizeof(DEVMODEW));
    EXPECT_EQ(d.dmDeviceName[0], 'M');
  }
  for (const auto& m : c.listed) EXPECT_TRUE(Has(modes, m[0], m[1], m[2], m[3])) << m[0] << "x" << m[1] << "x" << m[2];
  for (const auto& m : c.absent) EXPECT_FALSE(Has(modes, m[0], m[1], m[2], m[3])) << m[0] << "x" << m[1] << "x" << m[2];
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(c.w, c.h, 8, 60)));
  EXPECT_EQ(desk_->primary()->sizlBitmap.cx, static_cast<LONG>(c.w));
  EXPECT_EQ(desk_->primary()->sizlBitmap.cy, static_cast<LONG>(c.h));
  // A fill of one colour per board rectangle lands at the top-left and
  // bottom-right pixels of that board's own screen.
  for (size_t i = 0; i < c.boards.size(); ++i) ASSERT_TRUE(Fill(c.boards[i], 0x10 + static_cast<ULONG>(i)));
  for (size_t i = 0; i < c.boards.size(); ++i) {
    const VIDEO_MODE_INFORMATION m = Mode(static_cast<ULONG>(i));
    const RECTL& b = c.boards[i];
    EXPECT_EQ(m.VisScreenWidth, static_cast<ULONG>(b.right - b.left));
    EXPECT_EQ(m.VisScreenHeight, static_cast<ULONG>(b.bottom - b.top));
    EXPECT_EQ(Pixel(static_cast<ULONG>(i), 0, 0, m.ScreenStride), 0x10 + i) << "board " << i;
    EXPECT_EQ(Pixel(static_cast<ULONG>(i), b.right - b.left - 1, b.bottom - b.top - 1, m.ScreenStride), 0x10 + i)
        << "board " << i;
  }
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ModeList,
    ::testing::Values(
        // Side by side: width x 2; a board's own size is no desktop mode.
        ModeCase{{"two_boards.json", 0, 0}, 2048, 768, {{0, 0, 1024, 768}, {1024, 0, 2048, 768}},
                 {{2048, 768, 8, 60}, {2560, 1024, 8, 60}, {2560, 1024, 15, 75}}, {{1024, 768, 8, 60}, {1024, 1536, 8, 60}}},
        // Stacked: height x 2.
        ModeCase{{"two_boards.json", 1, 0}, 1024, 1536, {{0, 0, 1024, 768}, {0, 768, 1024, 1536}},
                 {{1024, 1536, 8, 60}, {1280, 2048, 8, 60}}, {{2048, 768, 8, 60}}},
        // Three boards right to left: board 0 at the right.
        ModeCase{{"three_boards.json", 0, 1}, 3072, 768,
                 {{2048, 0, 3072, 768}, {1024, 0, 2048, 768}, {0, 0, 1024, 768}}, {{3072, 768, 8, 60}}, {}},
        // Stacked and reversed: board 0 at the bottom.
        ModeCase{{"two_boards.json", 1, 1}, 1024, 1536, {{0, 768, 1024, 1536}, {0, 0, 1024, 768}}, {}, {}},
        // Boards with different memory: only the modes both offer.
        ModeCase{{"two_boards_mixed.json", 0, 0}, 2048, 768, {{0, 0, 1024, 768}, {1024, 0, 2048, 768}},
                 {{2560, 1024, 8, 60}}, {{2560, 1024, 15, 75}, {2560, 1024, 32, 60}}}));

TEST_F(MultiBoard, OneBoardOffersNoDesktopModesButEnablesItsOwnMode) {
  Boot({"default.json", 0, 0});
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(1024, 768, 8, 60)));
  EXPECT_EQ(desk_->primary()->sizlBitmap.cx, 1024);
  EXPECT_TRUE(desk_->GetModes().empty());
  // The mode list ends its pointer pause on the early return too.
  hw::Ramdac* dac = hw::GlintModel(hw::M().Glint(0))->ramdac.get();
  std::vector<uint8_t> mask(4 * 2 * 32, 0);
  ASSERT_EQ(desk_->SetPointerShape(&mask, 32, 32, 0, 0, 100, 200, SPS_CHANGE), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  const hw::u16 x = dac->Cursor().x;
  desk_->MovePointer(300, 200);
  EXPECT_EQ(dac->Cursor().x, x + 200);
}

TEST_F(MultiBoard, AModeChangeMovesEveryBoardToTheNewMode) {
  Boot({"two_boards.json", 0, 0});
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(2048, 768, 8, 60)));
  ASSERT_TRUE(desk_->ResetPDEV(eng::MakeDevMode(2560, 1024, 8, 60)));
  EXPECT_EQ(desk_->primary()->sizlBitmap.cx, 2560);
  for (ULONG i = 0; i < 2; ++i) EXPECT_EQ(Mode(i).VisScreenWidth, 1280u) << "board " << i;
  ASSERT_TRUE(Fill(RECTL{1270, 1000, 1290, 1024}, 0x55));
  EXPECT_EQ(Pixel(0, 1279, 1023, Mode(0).ScreenStride), 0x55u);
  EXPECT_EQ(Pixel(1, 0, 1000, Mode(1).ScreenStride), 0x55u);
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
}

TEST_F(MultiBoard, ARequestOfNoModeIsADesktopOfBoardZeroAlone) {
  Boot({"two_boards.json", 0, 0});
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(0, 0, 0, 0)));
  // The engine learns the one board it got, not the spanning size.
  const VIDEO_MODE_INFORMATION m = Mode(0);
  EXPECT_EQ(desk_->primary()->sizlBitmap.cx, static_cast<LONG>(m.VisScreenWidth));
  EXPECT_EQ(desk_->gdiinfo().ulHorzRes, m.VisScreenWidth);
  EXPECT_EQ(desk_->gdiinfo().ulPanningHorzRes, m.VisScreenWidth);
}

TEST_F(MultiBoard, TheDesktopModeIsRefusedWhenNoBoardSetMatches) {
  Boot({"two_boards.json", 0, 0});
  EXPECT_FALSE(desk_->Enable(eng::MakeDevMode(1024, 768, 8, 60)));
  EXPECT_FALSE(desk_->Enable(eng::MakeDevMode(2048, 768, 8, 61)));
}

// ---- Enable, disable, teardown ----

TEST_F(MultiBoard, EnableAssertAndDisableLeaveNothingAndBoardZeroSelected) {
  Boot({"three_boards.json", 0, 0});
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(3072, 768, 8, 60)));
  for (ULONG i = 0; i < 3; ++i) EXPECT_EQ(Mode(i).VisScreenWidth, 1024u) << "board " << i;
  ASSERT_TRUE(Fill(RECTL{0, 0, 3072, 768}, 0x33));
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
  EXPECT_TRUE(desk_->AssertMode(false));
  EXPECT_TRUE(desk_->AssertMode(true));
  // The mode set again clears every board's screen: draw again and read it.
  ASSERT_TRUE(Fill(RECTL{2000, 10, 2100, 20}, 0x44));
  EXPECT_EQ(Pixel(1, 2000 - 1024, 10, Mode(1).ScreenStride), 0x44u);
  EXPECT_EQ(Pixel(2, 2100 - 2048 - 1, 19, Mode(2).ScreenStride), 0x44u);
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
  desk_->Disable();
  EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
  EXPECT_TRUE(eng::Surfaces().empty());
  EXPECT_EQ(eng::LiveClipObjects(), 0u);
  EXPECT_TRUE(eng::Palettes().empty());
}

TEST_F(MultiBoard, APaletteReachesEveryBoard) {
  Boot({"three_boards.json", 0, 0});
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(3072, 768, 8, 60)));
  std::vector<ULONG> colors(256, 0);
  colors[16] = 0x00102030;
  colors[17] = 0x00405060;
  ASSERT_TRUE(desk_->SetPalette(colors, 16, 2));
  for (unsigned i = 0; i < 3; ++i) {
    const auto& pal = hw::GlintModel(hw::M().Glint(i))->ramdac->palette;
    EXPECT_NE(pal[16], pal[17]) << "board " << i;
    EXPECT_EQ(pal[16], hw::GlintModel(hw::M().Glint(0))->ramdac->palette[16]) << "board " << i;
    EXPECT_EQ(pal[17], hw::GlintModel(hw::M().Glint(0))->ramdac->palette[17]) << "board " << i;
  }
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
}

TEST_F(MultiBoard, TheDirectAccessEscapeReachesEveryBoard) {
  Boot({"three_boards.json", 0, 0});
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(3072, 768, 8, 60)));
  nt::Process* tool = nt::CreateUserProcess("tool");
  // A write of ScissorMode (DA_WRITE, 32 bits).
  constexpr ULONG kScissorMode = GLINT_CORE_BASE + 8 * 0x030;
  const ULONG w[] = {DIRECT_MAGIC, 0, 0, DIRECT_TAG, 0, 20, DA_WRITE, kScissorMode, 3, 1};
  std::vector<uint8_t> in(sizeof w);
  std::memcpy(in.data(), w, sizeof w);
  EXPECT_EQ(desk_->DrawEscape(tool, ESC_DIRECT_ACCESS, nullptr, in.data(), static_cast<ULONG>(in.size())), 1u);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_EQ(hw::GlintModel(hw::M().Glint(i))->chips[0]->Read(kScissorMode, 4), 3u) << "board " << i;
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
}

// The desktop's pixels to a memory bitmap wider than the desktop, without a
// clip: the part of the bitmap beyond the desktop's width gets them too.
TEST_F(MultiBoard, ACopyOfTheDesktopReachesABitmapBeyondTheDesktopsWidth) {
  Boot({"two_boards.json", 0, 0});
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(2048, 768, 8, 60)));
  ASSERT_TRUE(Fill(RECTL{1000, 0, 1100, 10}, 0x42));
  HBITMAP h = EngCreateBitmap(SIZEL{4096, 16}, 0, BMF_8BPP, 0, nullptr);
  ASSERT_NE(h, nullptr);
  SURFOBJ* bitmap = EngLockSurface(h);
  ASSERT_NE(bitmap, nullptr);
  POINTL from{1000, 0};
  EXPECT_TRUE(eng::DrawCalls::OfDriver(driver_).BitBlt(bitmap, desk_->primary(), nullptr, nullptr,
                                                       RECTL{3000, 0, 3100, 10}, &from, nullptr, nullptr, 0xCCCC));
  const auto* bits = static_cast<const uint8_t*>(bitmap->pvScan0);
  for (LONG x : {3000, 3023, 3024, 3099}) EXPECT_EQ(bits[5 * bitmap->lDelta + x], 0x42) << "x " << x;
  EXPECT_EQ(bits[5 * bitmap->lDelta + 3100], 0);
  EngUnlockSurface(bitmap);
  EngDeleteSurface(h);
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
}

// ---- The pointer ----

TEST_F(MultiBoard, ThePointerMovesFromBoardToBoard) {
  Boot({"two_boards.json", 0, 0});
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(2048, 768, 8, 60)));
  hw::Ramdac* dac0 = hw::GlintModel(hw::M().Glint(0))->ramdac.get();
  hw::Ramdac* dac1 = hw::GlintModel(hw::M().Glint(1))->ramdac.get();
  ASSERT_TRUE(dac0 && dac1 && dac0->HasRgbCursor() && dac1->HasRgbCursor());
  std::vector<uint8_t> mask(4 * 2 * 32, 0);  // a 32 x 32 shape
  ASSERT_EQ(desk_->SetPointerShape(&mask, 32, 32, 0, 0, 100, 200, SPS_CHANGE), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  EXPECT_TRUE(dac0->Cursor().shown);
  EXPECT_FALSE(dac1->Cursor().shown);
  const hw::u16 x0 = dac0->Cursor().x;
  // Onto board 1: hidden on board 0, shown on board 1 at its own x.
  desk_->MovePointer(1124, 200);
  EXPECT_FALSE(dac0->Cursor().shown);
  EXPECT_TRUE(dac1->Cursor().shown);
  EXPECT_EQ(dac1->Cursor().x, x0);
  // And back.
  desk_->MovePointer(100, 300);
  EXPECT_TRUE(dac0->Cursor().shown);
  EXPECT_FALSE(dac1->Cursor().shown);
  // Onto board 1's first column (board 0 keeps it at its inclusive edge),
  // then further: board 0 hides it.
  desk_->MovePointer(1024, 300);
  EXPECT_TRUE(dac1->Cursor().shown);
  desk_->MovePointer(1030, 300);
  EXPECT_FALSE(dac0->Cursor().shown);
  EXPECT_TRUE(dac1->Cursor().shown);
  desk_->MovePointer(100, 300);
  // Off the desktop: hidden everywhere.
  desk_->MovePointer(-1, 0);
  EXPECT_FALSE(dac0->Cursor().shown);
  EXPECT_FALSE(dac1->Cursor().shown);
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
}

// ---- Boards that cannot be selected ----

struct SelectCase {
  const char* what;
  mtrovam::Options options;
};
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.what; }

class RefusedEnable : public MultiBoard, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(RefusedEnable, NoDesktopAndNothingLeft) {
  Boot({"two_boards.json", 0, 0}, GetParam().options);
  EXPECT_TRUE(desk_->GetModes().empty() || GetParam().options.fail_select_from > 0);
  EXPECT_FALSE(desk_->Enable(eng::MakeDevMode(2048, 768, 8, 60)));
  desk_.reset();
  EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
  EXPECT_TRUE(eng::Surfaces().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusedEnable,
                         ::testing::Values(SelectCase{"board 1 never selected", {-1, 1, -1}},
                                           SelectCase{"no board", {0, -1, -1}},
                                           SelectCase{"seventeen boards", {17, -1, -1}},
                                           SelectCase{"selections fail part way", {-1, -1, 6}},
                                           // The enable's last selection fails, and so does every
                                           // one of the disable that follows.
                                           SelectCase{"selections fail from the enable's last", {-1, -1, 14}}));

TEST_F(MultiBoard, ADrawingOrPointerCallOnABoardThatCannotBeSelectedFails) {
  Boot({"two_boards.json", 0, 0});
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(2048, 768, 8, 60)));
  ASSERT_TRUE(Fill(RECTL{0, 0, 2048, 768}, 0x21));
  mtrovam::Options o;
  o.fail_select_board = 1;
  mtrovam::SetOptions(multi_, o);
  // On board 0 alone the call is made; reaching board 1 it fails.
  EXPECT_TRUE(Fill(RECTL{0, 0, 100, 100}, 0x22));
  EXPECT_FALSE(Fill(RECTL{1000, 0, 1100, 100}, 0x23));
  std::vector<uint8_t> mask(4 * 2 * 32, 0);
  EXPECT_EQ(desk_->SetPointerShape(&mask, 32, 32, 0, 0, 100, 100, SPS_CHANGE), static_cast<ULONG>(SPS_DECLINE));
  // Board 1 kept what it had; board 0 is selected again.
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
  mtrovam::SetOptions(multi_, {});
  EXPECT_EQ(Pixel(1, 10, 10, Mode(1).ScreenStride), 0x21u);
}

TEST_F(MultiBoard, ACopyAcrossBoardsWhoseSourceCannotBeSavedFailsWithEveryBoardAsItWas) {
  Boot({"two_boards.json", 0, 0});
  ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(2048, 768, 8, 60)));
  ASSERT_TRUE(Fill(RECTL{0, 0, 2048, 768}, 0x21));
  ASSERT_TRUE(Fill(RECTL{900, 100, 1000, 200}, 0x31));
  // The temporary bitmap of the cross-board part is the next surface.
  hw::FaultPoint& surfaces = eng::Fault(eng::EngFault::Surface);
  surfaces.fail_at = {surfaces.calls + 1};
  const BOOL copied =
      eng::DrawCalls::OfDriver(driver_).Copy(desk_->primary(), nullptr, RECTL{980, 300, 1080, 400}, POINTL{900, 100},
                                             0xCCCC);
  surfaces.fail_at.clear();
  EXPECT_FALSE(copied);
  EXPECT_EQ(Pixel(0, 1000, 350, Mode(0).ScreenStride), 0x21u);
  EXPECT_EQ(Pixel(1, 30, 350, Mode(1).ScreenStride), 0x21u);
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
  // Without the fault the same copy is made on both boards.
  EXPECT_TRUE(eng::DrawCalls::OfDriver(driver_).Copy(desk_->primary(), nullptr, RECTL{980, 300, 1080, 400},
                                                     POINTL{900, 100}, 0xCCCC));
  EXPECT_EQ(Pixel(0, 1000, 350, Mode(0).ScreenStride), 0x31u);
  EXPECT_EQ(Pixel(1, 30, 350, Mode(1).ScreenStride), 0x31u);
}

}  // namespace
