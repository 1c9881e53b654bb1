// Device requests end to end: the miniport image is loaded by name through
// the video-port stand-in, and the requests go through the graphics engine's
// sender as the display driver sends them. Checked on the simulated boards:
// the mode list, mode sets on the chips, the board a request is served by,
// and the refusals of bad lengths, indexes and selectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/glint_modes.h"
#include "gfxrec.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "requests.h"
#include "tavoif.h"

namespace {

using hw::u16;
using hw::u32;
using hw::u64;
using hw::u8;

// Short names for the control codes the tests send. The IOCTL_VIDEO_TAVO_ codes are the driver's
// own requests, the others the standard video port ones.
constexpr ULONG kAvailModes = IOCTL_VIDEO_QUERY_AVAIL_MODES,
                kCurrentMode = IOCTL_VIDEO_QUERY_CURRENT_MODE, kSetMode = IOCTL_VIDEO_SET_CURRENT_MODE;
constexpr ULONG kMapVideoMemory = IOCTL_VIDEO_MAP_VIDEO_MEMORY, kUnmapVideoMemory = IOCTL_VIDEO_UNMAP_VIDEO_MEMORY;
constexpr ULONG kNumBoards = IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS,
                kCurrentBoard = IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD, kSetBoard = IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD;
constexpr ULONG kCopyCrt = IOCTL_VIDEO_TAVO_QUERY_CURRENT_CRT, kSizeCrt = IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_CRT,
                kCopyHdw = IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDW, kSizeHdw = IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDW;
constexpr ULONG kSizeExt = IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_EXT,
                kSizeLad = IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_LAD;
constexpr ULONG kMapMemory = IOCTL_VIDEO_TAVO_MAP_MEMORY, kRegQuery = IOCTL_VIDEO_TAVO_REG_QUERY_ULONG,
                kRegSet = IOCTL_VIDEO_TAVO_REG_SET_ULONG;

using support::MachineDesc;

// The default machine with a second 0xA40 board at device 6.
hw::MachineDesc TwoBoards() {
  // The second board is a copy of the default machine's GLINT device with its own slot, name and
  // addresses, so the base description has to hold such a device with at least one function.
  // Without one, second would stay empty and functions[0] below would not exist.
  hw::MachineDesc d = MachineDesc("default.json");
  hw::DeviceDesc second;
  for (const auto& dev : d.devices)
    if (dev.kind == hw::BoardKind::kGlint) second = dev;
  second.device = 6;
  second.name = "second GLINT board";
  second.eeprom[3] = 0x1235;
  // One row per PCI function, one column per base address register. Row 1, column 2 is 0xC8000000,
  // the frame buffer address the board selection test expects for board 1, so the two must change
  // together.
  const u32 bases[2][3] = {{0xC5000000, 0, 0}, {0xC5020000, 0xCA000000, 0xC8000000}};
  // Bounded by the device's own lists as well as by the table, so a description with fewer
  // functions or registers is not written past its end.
  for (size_t f = 0; f < second.functions.size() && f < 2; ++f)
    for (size_t b = 0; b < second.functions[f].bars.size() && b < 3; ++b)
      second.functions[f].bars[b].value = bases[f][b];
  second.functions[0].rom_value = 0xC5040000;
  d.devices.push_back(second);
  return d;
}

// Each test calls Boot first, then sends its requests through the one handle h_. The selected
// board is state behind that handle, so a test with two boards switches with Select and opens
// nothing more.
class Requests : public ::testing::Test {
 protected:
  // The handle is closed before the faults are read, so a fault raised while closing also fails
  // the test. The machine is reset last, once nothing uses it.
  void TearDown() override {
    if (h_) nt::CloseVideoDevice(h_);
    h_ = nullptr;
    // The image never saw a fault the video port had to catch.
    for (const auto& f : nt::DriverFaults()) ADD_FAILURE() << f.what << " (code " << std::hex << f.code << ")";
    hw::ResetMachine();
  }
  // The simulated boards must exist before the miniport loads, because it looks for its hardware
  // then, and a device can be opened only after the load has created one. The ASSERT macros return
  // from the function they stand in, so this one has to be void.
  void Boot(const hw::MachineDesc& d) {
    std::string error;
    ASSERT_TRUE(hw::BuildMachine(d, &error)) << error;
    ASSERT_EQ(nt::LoadMiniport(TROVAM_PATH), STATUS_SUCCESS) << nt::LastLoadError();
    ASSERT_FALSE(nt::VideoDevices().empty());
    ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &h_), STATUS_SUCCESS);
  }
  void Boot() { Boot(MachineDesc("default.json")); }

  // Returns the request's Win32 status. The optional info receives the byte count, which for a
  // short mode list buffer is the size needed.
  ULONG Io(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* info = nullptr) {
    return support::Io(h_, code, in, in_len, out, out_len, info);
  }
  std::vector<VIDEO_MODE_INFORMATION> Modes() { return support::Modes(h_); }
  static constexpr auto Find = support::FindMode;
  // The CRT record of the current board, copied as the display driver does.
  CRT Crt() {
    // Size first, then the copy. The size must equal sizeof crt, which shows that driver and test
    // agree on the record's layout. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    ULONG size = 0;
    EXPECT_EQ(Io(kSizeCrt, nullptr, 0, &size, 4), NO_ERROR);
    CRT crt{};
    EXPECT_EQ(size, sizeof crt);
    EXPECT_EQ(Io(kCopyCrt, nullptr, 0, &crt, sizeof crt), NO_ERROR);
    return crt;
  }
  // Hands the status back unchecked, so that tests can expect a refusal as well as success.
  ULONG Select(ULONG board) { return Io(kSetBoard, &board, 4, nullptr, 0); }

  // Null until Boot has opened the device; TearDown closes it only when it is set.
  HANDLE h_ = nullptr;
};

// ---- Modes ---------------------------------------------------------------------------------

TEST_F(Requests, ModeListAndCountAgree) {
  Boot();
  const auto modes = Modes();
  ASSERT_FALSE(modes.empty());
  for (const auto& m : modes) {
    // The refused set below relies on this limit: its 120 Hz can match no listed mode.
    EXPECT_LE(m.Frequency, 100u);
    EXPECT_TRUE(m.BitsPerPlane == 8 || m.BitsPerPlane == 15 || m.BitsPerPlane == 32);
    EXPECT_EQ(m.DriverSpecificAttributeFlags, 0u);
  }
  EXPECT_TRUE(Find(modes, 1024, 768, 32, 75));
  EXPECT_TRUE(Find(modes, 640, 480, 8, 60));
  // One byte short: refused, with the size it needs.
  std::vector<u8> out(modes.size() * 80 - 1);
  ULONG info = 0;
  // A mode record is 80 bytes, so ten modes would give a buffer of 799 bytes and an answer of 800
  // in info.
  EXPECT_EQ(Io(kAvailModes, nullptr, 0, out.data(), static_cast<ULONG>(out.size()), &info), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(info, modes.size() * 80);
}

// The mode's depth and the RAMDAC's are kept apart because they can differ: a 15-bit mode is shown
// as RGB555 in 16-bit pixels.
struct SetCase {
  ULONG w, h, bpp, hz;
  const char* format;  // the RAMDAC's pixel format, as the board shows it
  unsigned dac_bpp;
};

class RequestsSetMode : public Requests, public ::testing::WithParamInterface<SetCase> {};

TEST_P(RequestsSetMode, ProgramsTheSimulatedBoard) {
  const SetCase& c = GetParam();
  Boot();
  const auto modes = Modes();
  // Points into modes, which therefore has to outlive it.
  const auto* m = Find(modes, c.w, c.h, c.bpp, c.hz);
  ASSERT_TRUE(m);
  ASSERT_EQ(Io(kSetMode, m, 80, nullptr, 0), NO_ERROR);
  VIDEO_MODE_INFORMATION cur{};
  ASSERT_EQ(Io(kCurrentMode, nullptr, 0, &cur, 80), NO_ERROR);
  EXPECT_EQ(cur.VisScreenWidth, c.w);
  EXPECT_EQ(cur.BitsPerPlane, c.bpp);
  EXPECT_EQ(cur.ScreenStride, m->ScreenStride);
  // The list reports these flags as 0; the bit appears only in the current mode's record.
  EXPECT_EQ(cur.DriverSpecificAttributeFlags & 0x8, 0x8u);  // the Gamma board
  const CRT crt = Crt();
  EXPECT_EQ(crt.refresh, c.hz);
  EXPECT_GT(crt.pixel_clock, 0u);

  // The board shows the mode: the timing generator carries the record's
  // totals, the RAMDAC takes the mode's pixels and its PLL runs near the
  // record's clock.
  const hw::GlintModeState state = hw::DescribeGlintMode(hw::M().Glint());
  ASSERT_TRUE(state.valid);
  EXPECT_EQ(state.timing.vtotal, crt.vtotal);
  EXPECT_EQ(state.ramdac.format, c.format);
  EXPECT_EQ(state.ramdac.bpp, c.dac_bpp);
  // A PLL reaches only certain frequencies, so one percent is allowed: a record clock of
  // 78,750,000 Hz accepts 787,500 Hz either way.
  EXPECT_NEAR(state.ramdac.pixel_clock_hz, crt.pixel_clock, crt.pixel_clock / 100.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RequestsSetMode,
                         ::testing::Values(SetCase{640, 480, 8, 60, "CI8", 8},
                                           SetCase{1024, 768, 32, 75, "XRGB8888", 32},
                                           SetCase{1280, 1024, 15, 85, "RGB555", 16}));

TEST_F(Requests, RefusedSetKeepsTheMode) {
  Boot();
  const auto modes = Modes();
  const auto* m = Find(modes, 800, 600, 8, 60);
  ASSERT_TRUE(m);
  // A mode with a width other than the refused record's 1024 is set first, so the final check can
  // tell a kept mode from a changed one.
  ASSERT_EQ(Io(kSetMode, m, 80, nullptr, 0), NO_ERROR);
  VIDEO_MODE_INFORMATION bad = *Find(modes, 1024, 768, 32, 75);
  bad.Frequency = 120;
  EXPECT_EQ(Io(kSetMode, &bad, 80, nullptr, 0), ERROR_INVALID_PARAMETER);
  std::vector<u8> longer(81);
  // The first 80 bytes are a valid record, so the length alone can cause the refusal.
  std::memcpy(longer.data(), m, 80);
  EXPECT_EQ(Io(kSetMode, longer.data(), 81, nullptr, 0), ERROR_INSUFFICIENT_BUFFER);
  VIDEO_MODE_INFORMATION cur{};
  ASSERT_EQ(Io(kCurrentMode, nullptr, 0, &cur, 80), NO_ERROR);
  EXPECT_EQ(cur.VisScreenWidth, 800u);
}

// ---- Boards ----------------------------------------------------------------------------------

TEST_F(Requests, RequestsAreServedByTheSelectedBoard) {
  Boot(TwoBoards());
  ULONG n = 0;
  ASSERT_EQ(Io(kNumBoards, nullptr, 0, &n, 4), NO_ERROR);
  ASSERT_EQ(n, 2u);
  // Indexes start at 0, so with two boards 2 is the first that does not exist.
  EXPECT_EQ(Select(2), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Select(8), ERROR_INVALID_PARAMETER);

  struct {
    ULONG board;
    u64 frame_buffer;
  } const kBoards[] = {{1, 0xC8000000}, {0, 0xC0000000}};
  // Board 1 comes first, so the second pass also shows that switching back to board 0 works.
  for (const auto& b : kBoards) {
    SCOPED_TRACE(b.board);
    ASSERT_EQ(Select(b.board), NO_ERROR);
    // Matches neither board, so an output left unwritten fails the comparison.
    ULONG cur = 99;
    ASSERT_EQ(Io(kCurrentBoard, nullptr, 0, &cur, 4), NO_ERROR);
    EXPECT_EQ(cur, b.board);
    ULONG kind = 2;
    VIDEO_MEMORY_INFORMATION info{};
    ASSERT_EQ(Io(kMapVideoMemory, &kind, 4, &info, sizeof info), NO_ERROR);
    auto maps = nt::ProcessMappings(nt::SystemProcess());
    ASSERT_FALSE(maps.empty());
    // Takes the newest mapping to be the last in the list. Each pass unmaps its own before the
    // next board is selected.
    EXPECT_EQ(maps.back().physical, b.frame_buffer);
    EXPECT_EQ(Io(kUnmapVideoMemory, &info.VideoRamBase, 4, nullptr, 0), NO_ERROR);
  }

  // A mode set on board 1 programs board 1.
  ASSERT_EQ(Select(1), NO_ERROR);
  const auto modes = Modes();
  const auto* m = Find(modes, 1024, 768, 32, 75);
  ASSERT_TRUE(m);
  ASSERT_EQ(Io(kSetMode, m, 80, nullptr, 0), NO_ERROR);
  EXPECT_EQ(Crt().refresh, 75);
  ASSERT_EQ(Select(0), NO_ERROR);
  VIDEO_MODE_INFORMATION cur{};
  // cur starts zeroed, so the request must be seen to succeed before a width of 0 means anything.
  ASSERT_EQ(Io(kCurrentMode, nullptr, 0, &cur, 80), NO_ERROR);
  EXPECT_EQ(cur.VisScreenWidth, 0u);  // board 0 has no mode yet
}

// ---- Refusals ----------------------------------------------------------------------------------

using support::RegRequest;

TEST_F(Requests, BadLengthsIndexesAndSelectorsAreRefused) {
  Boot();
  struct Case {
    const char* what;
    ULONG code;
    std::vector<u8> in;
    ULONG out_len;
    ULONG status;  // 0xFFFFFFFF: any failure
  };
  auto word = [](ULONG v) {
    std::vector<u8> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  // Markers for the status column, not statuses to compare: kFails accepts any error, kEmpty an
  // error or a reported size of 0.
  constexpr ULONG kFails = 0xFFFFFFFF, kEmpty = 0xFFFFFFFE;
  // The default machine has one board, so index 1 is already out of range here.
  const Case kCases[] = {
      {"board that does not exist", kSetBoard, word(1), 0, ERROR_INVALID_PARAMETER},
      {"board index 8", kSetBoard, word(8), 0, ERROR_INVALID_PARAMETER},
      {"memory base past the entries", kMapMemory, word(8), 4, ERROR_INVALID_PARAMETER},
      {"memory base 0x7FFFFFFF", kMapMemory, word(0xFFFFFFFF), 4, ERROR_INVALID_PARAMETER},
      {"registry selector 0", kRegQuery, RegRequest(u"GLintIRQ.Enable", 0), 64, ERROR_INVALID_PARAMETER},
      {"registry selector 5", kRegSet, RegRequest(u"GLintIRQ.Enable", 5), 0, ERROR_INVALID_PARAMETER},
      {"value name without its NUL", kRegQuery, RegRequest(u"Name", TAVO_KEY_SERVICE, false), 64,
       ERROR_INVALID_PARAMETER},
      {"description of device 3", kSizeHdw, word(3), 4, kFails},
      {"description of device 0x40000000", kCopyHdw, word(0x40000000), 512, kFails},
      {"extension slot 8", kSizeExt, word(8), 4, kFails},
      {"extension slot without a record", kSizeExt, word(1), 4, kEmpty},
      {"empty record slot", kSizeLad, {}, 4, kEmpty},
      {"mode record of 79 bytes", kSetMode, std::vector<u8>(79), 0, ERROR_INSUFFICIENT_BUFFER},
  };
  // Taken after Boot, so registry writes made while loading do not count.
  const size_t writes = nt::RegistryWriteLog().size();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> in = c.in;
    // Zero-filled and at least one byte long, so a request that writes nothing reads back as size
    // 0 and the copy below has a source even when out_len is 0.
    std::vector<u8> out(std::max<ULONG>(c.out_len, 1));
    ULONG info = 0;
    // Empty buffers are passed as null with length 0, as for the empty record slot's input.
    ULONG st = Io(c.code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                  c.out_len ? out.data() : nullptr, c.out_len, &info);
    if (c.status == kFails) {
      EXPECT_NE(st, NO_ERROR);
    } else if (c.status == kEmpty) {
      // An empty slot is refused or reported with size 0, never read.
      ULONG size = 0;
      std::memcpy(&size, out.data(), std::min<size_t>(4, out.size()));
      EXPECT_TRUE(st != NO_ERROR || size == 0) << st << " " << size;
    } else {
      EXPECT_EQ(st, c.status);
    }
  }
  // The refused registry set wrote nothing.
  EXPECT_EQ(nt::RegistryWriteLog().size(), writes);
}

}  // namespace
