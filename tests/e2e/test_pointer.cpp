// The pointer through the graphics-engine stand-in on each RAMDAC kind: the
// cursor image, colours, hot spot and position the RAMDAC model received,
// the software pointer where the driver declines, and the dither brushes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engsim.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "driver_stack.h"

namespace {

// Sets pointer shapes and positions on a desktop and compares the driver's answers with the cursor
// state held by the RAMDAC model. Arrow builds the mask handed to the driver, and ExpectedPixel
// describes the same picture in the model's pixel codes, so the two must change together. The
// Pointer fixture builds the machine of a DacCase, enables an 8-bit desktop and keeps dac_,
// through which tests read back what was programmed. Tests on HardwarePointer run just for the
// cases that expect a hardware cursor. The dither test brings up and tears down its own desktop.
constexpr LONG kShape = 32;

// A 32 x 32 monochrome pointer: a triangle (x <= y) of colour 1 with a
// colour-2 inside (x < y - 1), a square of inverted pixels at (20..23,
// 4..7), transparent elsewhere. AND rows first, then XOR rows.
std::vector<uint8_t> Arrow() {
  // Four bytes a row, so the mask takes 256 bytes and the XOR half starts at byte 128.
  const size_t row = kShape / 8;
  std::vector<uint8_t> m(row * 2 * kShape, 0);
  for (LONG y = 0; y < kShape; ++y)
    for (LONG x = 0; x < kShape; ++x) {
      const bool inverted = x >= 20 && x < 24 && y >= 4 && y < 8;
      // The AND and XOR bits pair up as 0/0 colour 1, 0/1 colour 2, 1/0 transparent and 1/1
      // inverted. In row 5, x 0..3 is colour 2, 4..5 colour 1, 20..23 inverted and the rest
      // transparent.
      const bool and_bit = inverted || x > y;
      const bool xor_bit = inverted || x < y - 1;
      // The leftmost pixel is the top bit: x = 21 sets 0x04 in byte 2 of its row.
      if (and_bit) m[y * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      if (xor_bit) m[(kShape + y) * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  return m;
}

hw::u8 ExpectedPixel(LONG x, LONG y) {
  // Callers walk the whole 64 x 64 array; without this test a point such as (10, 40) would count
  // as colour 2.
  if (x >= kShape || y >= kShape) return hw::Ramdac::kTransparent;
  // Must precede the x > y test, since the whole square lies in that region.
  if (x >= 20 && x < 24 && y >= 4 && y < 8) return hw::Ramdac::kInverted;
  if (x > y) return hw::Ramdac::kTransparent;
  return x < y - 1 ? hw::Ramdac::kColor2 : hw::Ramdac::kColor1;
}

struct DacCase {
  const char* machine;
  const char* ramdac;  // nullptr: the machine's own
  bool hardware;
};
// A null ramdac must not be streamed as a C string, hence the empty string.
void PrintTo(const DacCase& c, std::ostream* os) { *os << c.machine << " " << (c.ramdac ? c.ramdac : ""); }

class Pointer : public DriverStackTest<::testing::TestWithParam<DacCase>> {
 protected:
  void SetUp() override {
    hw::MachineDesc d = support::MachineDesc(GetParam().machine);
    // The RAMDAC has to be replaced in the description before Build turns it into a machine.
    if (GetParam().ramdac) support::GlintBoard(d).ramdac = GetParam().ramdac;
    ASSERT_TRUE(support::Build(d));
    EnableDesktop(1024, 768, 8, 60);
    // Borrowed from the board model, so it must not be used once the machine is reset.
    dac_ = hw::GlintModel(hw::M().Glint())->ramdac.get();
    ASSERT_NE(dac_, nullptr);
  }
  void TearDown() override {
    UnloadDrivers();
    for (const auto& f : nt::DriverFaults()) ADD_FAILURE() << f.what << " (code " << std::hex << f.code << ")";
    // Counted after the drivers are unloaded, so a block still live here was never freed.
    EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
    hw::ResetMachine();
  }
  // The hot spot's two defaults differ so that swapped axes would show. SetPointerShape takes the
  // hot spot before the position, the reverse of this helper.
  ULONG Shape(LONG x, LONG y, LONG xHot = 3, LONG yHot = 5, FLONG fl = SPS_CHANGE) {
    const auto m = Arrow();
    return desk_->SetPointerShape(&m, kShape, kShape, xHot, yHot, x, y, fl);
  }

  hw::Ramdac* dac_ = nullptr;
};

// The RAMDACs with the hardware cursor.
class HardwarePointer : public Pointer {};

TEST_P(Pointer, AShapeReachesTheRamdacCursorOrIsLeftToTheEngine) {
  // Enabling initialises the cursor hidden.
  EXPECT_FALSE(dac_->Cursor().shown);
  // Taken after enabling, so cursor writes made during start-up don't count against the software
  // pointer.
  const unsigned writes_at_enable = dac_->cursor_writes;
  const ULONG result = Shape(100, 200);
  if (!GetParam().hardware) {
    EXPECT_EQ(result, static_cast<ULONG>(SPS_DECLINE));
    EXPECT_TRUE(desk_->pointer().software);
    desk_->MovePointer(300, 300);
    EXPECT_EQ(desk_->pointer().x, 300);
    EXPECT_EQ(dac_->cursor_writes, writes_at_enable) << "the software pointer never reaches the RAMDAC";
    EXPECT_FALSE(dac_->Cursor().shown);
    return;
  }
  ASSERT_EQ(result, static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  EXPECT_FALSE(desk_->pointer().software);
  hw::Ramdac::CursorState c = dac_->Cursor();
  EXPECT_TRUE(c.shown);
  EXPECT_EQ(c.x, 100);
  EXPECT_EQ(c.y, 200);
  EXPECT_EQ(c.hot_x, 3);
  EXPECT_EQ(c.hot_y, 5);
  EXPECT_EQ(c.color1, (std::array<hw::u8, 3>{0, 0, 0}));
  EXPECT_EQ(c.color2, (std::array<hw::u8, 3>{255, 255, 255}));
  // The 32 x 32 shape with the rest of the 64 x 64 array transparent.
  for (unsigned y = 0; y < hw::Ramdac::kCursorSize; ++y)
    for (unsigned x = 0; x < hw::Ramdac::kCursorSize; ++x)
      ASSERT_EQ(dac_->CursorPixel(x, y), ExpectedPixel(static_cast<LONG>(x), static_cast<LONG>(y))) << x << "," << y;

  // A 32-pixel shape here runs past the right edge of the 1024-pixel screen, yet must stay shown.
  desk_->MovePointer(1000, 5);
  c = dac_->Cursor();
  EXPECT_TRUE(c.shown);
  EXPECT_EQ(c.x, 1000);
  EXPECT_EQ(c.y, 5);
  // Off the board, or above it, the cursor is hidden; back on it is shown.
  for (POINTL off : {POINTL{2000, 5}, POINTL{10, 769}, POINTL{10, -4}}) {
    desk_->MovePointer(off.x, off.y);
    EXPECT_FALSE(dac_->Cursor().shown) << off.x << "," << off.y;
    // The 5 comes from the move to (1000, 5); none of the three hiding moves may replace it.
    EXPECT_EQ(dac_->Cursor().y, 5) << "a hidden cursor keeps its last position";
  }
  desk_->MovePointer(-1, 0);
  EXPECT_FALSE(dac_->Cursor().shown);
  desk_->MovePointer(512, 384);
  EXPECT_TRUE(dac_->Cursor().shown);
  EXPECT_EQ(dac_->Cursor().x, 512);
}

TEST_P(HardwarePointer, TheRightEdgeIsOnTheBoardForAMoveButNotForANewShape) {
  ASSERT_EQ(Shape(10, 10), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  // A move counts both limits as on the board, which is why the hiding test above uses y = 769 and
  // not 768.
  desk_->MovePointer(1024, 768);
  EXPECT_TRUE(dac_->Cursor().shown);
  EXPECT_EQ(dac_->Cursor().x, 1024);
  // The shape is still accepted at x = 1024, but the cursor stays hidden.
  ASSERT_EQ(Shape(1024, 100), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  EXPECT_FALSE(dac_->Cursor().shown);
}

TEST_P(HardwarePointer, ShapesTheCursorCannotShowAreDeclinedWithTheCursorHidden) {
  ASSERT_EQ(Shape(50, 50), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  ASSERT_TRUE(dac_->Cursor().shown);
  // Wider than the cursor.
  std::vector<uint8_t> wide(9 * 2 * 16, 0xFF);
  // 65 pixels need 9 bytes a row, one pixel more than the 64-pixel cursor holds.
  EXPECT_EQ(desk_->SetPointerShape(&wide, 65, 16, 0, 0, 50, 50, SPS_CHANGE), static_cast<ULONG>(SPS_DECLINE));
  EXPECT_FALSE(dac_->Cursor().shown);
  EXPECT_TRUE(desk_->pointer().software);
  // Taller than the cursor.
  std::vector<uint8_t> tall(2 * 2 * 65, 0xFF);
  // Shows the cursor again first; otherwise the check for hiding would pass on the previous
  // decline's result.
  ASSERT_EQ(Shape(50, 50), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  EXPECT_EQ(desk_->SetPointerShape(&tall, 16, 65, 0, 0, 50, 50, SPS_CHANGE), static_cast<ULONG>(SPS_DECLINE));
  EXPECT_FALSE(dac_->Cursor().shown);
  // Without SPS_CHANGE.
  ASSERT_EQ(Shape(50, 50), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  EXPECT_EQ(Shape(50, 50, 3, 5, 0), static_cast<ULONG>(SPS_DECLINE));
  EXPECT_FALSE(dac_->Cursor().shown);
}

TEST_P(HardwarePointer, NoMaskMeansNoPointerAndTheOldImageStaysHidden) {
  ASSERT_EQ(Shape(50, 50), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  // Accepted, not declined, even though there is no image to show.
  EXPECT_EQ(desk_->SetPointerShape(nullptr, 0, 0, 0, 0, 60, 60, SPS_CHANGE), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  EXPECT_FALSE(dac_->Cursor().shown);
}

TEST_P(HardwarePointer, HotSpotsAcrossTheWholeCursorReachTheRamdac) {
  // Both values lie outside the 32 x 32 shape but inside the 64 x 64 array, 63 being its last row.
  ASSERT_EQ(Shape(300, 300, 40, 63), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  EXPECT_EQ(dac_->Cursor().hot_x, 40);
  EXPECT_EQ(dac_->Cursor().hot_y, 63);
}

TEST_P(HardwarePointer, AssertingTheModeAgainShowsTheCursorAgain) {
  ASSERT_EQ(Shape(50, 60), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  ASSERT_TRUE(desk_->AssertMode(false));
  ASSERT_TRUE(desk_->AssertMode(true));
  EXPECT_TRUE(dac_->Cursor().shown);
  // Pixel (0, 0) is on the diagonal, so colour 1 there shows the image is present without a new
  // shape call.
  EXPECT_EQ(dac_->CursorPixel(0, 0), hw::Ramdac::kColor1);
}

std::string DacName(const ::testing::TestParamInfo<DacCase>& i) {
  // Naming by RAMDAC when one is given keeps the two default.json cases distinct, as gtest
  // requires.
  std::string n = i.param.ramdac ? i.param.ramdac : i.param.machine;
  // Test names can't hold punctuation: delta_500tx.json becomes delta_500tx_json.
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}
INSTANTIATE_TEST_SUITE_P(Ramdacs, Pointer,
                         ::testing::Values(DacCase{"default.json", nullptr, true},      // RGB526DB
                                           DacCase{"delta_500tx.json", nullptr, true},  // RGB624DB
                                           DacCase{"default.json", "RGB640", false}),
                         DacName);
// Tests of the base fixture aren't inherited by a derived suite, so this one needs its own
// instantiation.
INSTANTIATE_TEST_SUITE_P(Ramdacs, HardwarePointer,
                         ::testing::Values(DacCase{"default.json", nullptr, true},
                                           DacCase{"delta_500tx.json", nullptr, true}),
                         DacName);

TEST(DitherThroughTheEngine, MonochromeAndColourBrushes) {
  ASSERT_TRUE(support::Build(support::MachineDesc("default.json")));
  ASSERT_EQ(nt::LoadMiniport(TROVAM_PATH), STATUS_SUCCESS) << nt::LastLoadError();
  HANDLE h = nullptr;
  ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &h), STATUS_SUCCESS);
  eng::Driver* driver = eng::LoadDisplayDriver(TROVAD_PATH);
  ASSERT_NE(driver, nullptr);
  {
    // The inner scope destroys the desktop before its driver is unloaded and its device handle
    // closed.
    eng::Desktop desk(driver, h);
    ASSERT_TRUE(desk.Enable(eng::MakeDevMode(1024, 768, 8, 60)));
    ULONG brush[64] = {};
    EXPECT_EQ(desk.DitherColor(DM_MONOCHROME, 0xFFFFFF, brush), static_cast<ULONG>(DCR_DRIVER));
    // A monochrome brush uses one ULONG per row, and 0xFF sets all eight pixels for white.
    for (int r = 0; r < 8; ++r) EXPECT_EQ(brush[r], 0xFFu);
    EXPECT_EQ(desk.DitherColor(DM_DEFAULT, 0x0000FF, brush), static_cast<ULONG>(DCR_DRIVER));
    // At 8 bits a pixel the 8 x 8 brush fills 64 bytes, just the first 16 ULONGs of the array.
    const auto* bytes = reinterpret_cast<const uint8_t*>(brush);
    // The same index in each pixel means this colour comes out solid, with no dither pattern.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 249) << i;
  }
  eng::UnloadDisplayDriver(driver);
  nt::CloseVideoDevice(h);
  hw::ResetMachine();
}

}  // namespace
