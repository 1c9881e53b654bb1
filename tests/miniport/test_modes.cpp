// Modes on booted machines: the grid the library accepts, the records, mode
// sets and refusals, user timings from the registry, board-code exclusions,
// memory-clock overrides, the palette and the VGA return.
#include <set>

#include "gfxemit.h"
#include "hw/ramdac.h"
#include "linked_boot.h"

namespace {

using mpb::LinkedBoot;

// ---- Monitor.Timings records ------------------------------------------------------------

struct TimingRecord {
  // The timing words t run total, front porch, sync and back porch, first horizontal, then
  // vertical, with the pixel clock in kHz. In kXga75, 1024 + 16 + 96 + 176 = 1312 and 768 + 1 + 3
  // + 28 = 800.
  u32 w, h, bpp, hz, khz;
  u32 t[8];
  u32 sync;
};
// TimingsValue copies records as raw bytes, so padding or a changed field would shift what the
// driver reads. Fourteen 32-bit words make 56 bytes, and the length cases (55 and 60 bytes) are
// built around that size.
static_assert(sizeof(TimingRecord) == 56);

// A consistent record: 78750 kHz over 1312 x 800 clocks gives about 75.03 Hz, which matches the
// stated 75.
const TimingRecord kXga75 = {1024, 768, 32, 75, 78750, {1312, 16, 96, 176, 800, 1, 3, 28}, 0xC};
const TimingRecord kSvga60 = {800, 600, 8, 60, 40000, {1056, 40, 128, 88, 628, 1, 4, 23}, 0xC};
// The only record with depth 16. It is listed as depth 15, which the depth test relies on.
const TimingRecord kVga16 = {640, 480, 16, 60, 25175, {800, 16, 96, 48, 525, 10, 2, 33}, 0};
// Only the horizontal total is wrong here. The other values would add up to 1328, so the zero
// alone has to get the record refused.
const TimingRecord kZeroTotal = {1024, 768, 32, 70, 75000, {0, 24, 136, 144, 806, 3, 6, 29}, 0};
// 4294968 kHz is 4294968000 Hz, 704 more than 2^32. A 32-bit conversion to Hz would wrap to 704,
// so the record must be dropped before that happens.
const TimingRecord kWrappingClock = {1024, 768, 32, 60, 4294968, {1344, 24, 136, 160, 806, 3, 6, 29}, 0};
// The parts exceed the total: 1024 + 48 + 96 + 1000 = 2168 against 1376. Unsigned subtraction of
// the parts from the total would pass below zero.
const TimingRecord kUnderflow = {1024, 768, 32, 85, 94500, {1376, 48, 96, 1000, 808, 1, 3, 36}, 0};
// 0x10560 is 65536 + 1376, and 1376 is the right total for the other values. Cut to 16 bits, the
// record would look valid, so the full 32-bit word has to be checked.
const TimingRecord kWideValue = {1024, 768, 32, 85, 94500, {0x10560, 48, 96, 208, 808, 1, 3, 36}, 0};

// Lays the records end to end as the registry value holds them, then adds extra filler bytes that
// form no whole record. With one record and extra = 4 the value is 60 bytes long.
std::vector<u8> TimingsValue(std::initializer_list<TimingRecord> records, size_t extra = 0) {
  std::vector<u8> v;
  for (const TimingRecord& r : records) {
    const u8* p = reinterpret_cast<const u8*>(&r);
    v.insert(v.end(), p, p + sizeof r);
  }
  v.resize(v.size() + extra, 0xEE);
  return v;
}

class ModesTest : public LinkedBoot {
 protected:
  // Adds the seeds behind whatever registry entries the machine file brings and boots from
  // scratch, so a test may call it repeatedly to compare several registry states.
  void BootWith(std::vector<hw::RegistrySeed> seeds, const std::string& file = "default.json") {
    hw::MachineDesc d = mpb::MachineDesc(file);
    for (auto& s : seeds) d.registry.push_back(std::move(s));
    Boot(d);
  }
  // Both values go under the device key, unlike the service-key options that other tests pass to
  // BootWith directly. The selection text decides how the driver uses the records.
  void BootTimings(const std::string& select, std::vector<u8> timings) {
    BootWith({mpb::Text(mpb::DeviceKey(), "Monitor.Select", select),
              mpb::Binary(mpb::DeviceKey(), "Monitor.Timings", std::move(timings))});
  }
};

// ---- The grid --------------------------------------------------------------------------------

TEST_F(ModesTest, GridOfTheDefaultBoard) {
  Boot();
  const auto modes = Modes();
  ASSERT_FALSE(modes.empty());
  // The counting function and the enumeration must agree, since a caller sizes its buffer from the
  // count.
  EXPECT_EQ(ulGetNumOfValidVideoModes(Ext()), modes.size());
  const std::set<ULONG> rates = {60, 70, 75, 80, 85, 100};
  bool saw_100 = false;
  ULONG last_width = 0;
  for (const auto& m : modes) {
    SCOPED_TRACE(testing::Message() << m.VisScreenWidth << "x" << m.VisScreenHeight << "x" << m.BitsPerPlane << "@"
                                    << m.Frequency);
    // VIDEO_MODE_INFORMATION is 20 ULONGs, hence 80 bytes.
    EXPECT_EQ(m.Length, 80u);
    EXPECT_EQ(m.ModeIndex, 0u);
    EXPECT_EQ(m.NumberOfPlanes, 1u);
    EXPECT_TRUE(rates.count(m.Frequency));
    saw_100 = saw_100 || m.Frequency == 100;
    // The board has no 24-bit colour mode, and 16 is not in the grid.
    EXPECT_TRUE(m.BitsPerPlane == 8 || m.BitsPerPlane == 15 || m.BitsPerPlane == 32);
    // The picture height is fixed at 240 mm and the width follows the aspect ratio in whole
    // numbers: 1024 x 768 gives 1024 * 240 / 768 = 320 mm.
    EXPECT_EQ(m.XMillimeter, m.VisScreenWidth * 240 / m.VisScreenHeight);
    EXPECT_EQ(m.YMillimeter, 240u);
    EXPECT_GE(m.VideoMemoryBitmapWidth, m.VisScreenWidth);
    // Depth 15 occupies two bytes per pixel, but 15 / 8 gives 1 in integer division, so it needs
    // its own branch. The stride below counts the frame width, which may exceed the visible width.
    const ULONG bytes = m.BitsPerPlane == 15 ? 2 : m.BitsPerPlane / 8;
    EXPECT_EQ(m.ScreenStride, m.VideoMemoryBitmapWidth * bytes);
    // The listing leaves these flags zero. The capabilities appear only in the record stored by a
    // mode set, as SetModeStoresTheRecordWithTheCapabilities checks.
    EXPECT_EQ(m.DriverSpecificAttributeFlags, 0u);
    EXPECT_EQ(m.NumberRedBits, 8u);
    if (m.BitsPerPlane == 8) {
      // Palette modes carry the palette-driven and managed-palette bits (4 and 8) on top of colour
      // and graphics (1 and 2), and have no colour masks. Direct-colour modes have just the lower
      // two.
      EXPECT_EQ(m.AttributeFlags, 0xFu);
      EXPECT_EQ(m.RedMask | m.GreenMask | m.BlueMask, 0u);
    } else {
      EXPECT_EQ(m.AttributeFlags, 3u);
      EXPECT_EQ(m.RedMask, m.BitsPerPlane == 15 ? 0x7C00u : 0xFF0000u);
      EXPECT_EQ(m.BlueMask, m.BitsPerPlane == 15 ? 0x1Fu : 0xFFu);
    }
    // Resolution order of the grid.
    EXPECT_GE(m.VisScreenWidth, last_width);
    last_width = m.VisScreenWidth;
  }
  EXPECT_TRUE(saw_100);
  // Frame-width search: a frame of one of the listed widths, not below the mode's.
  const auto* m = Find(modes, 1600, 1200, 8, 60);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->VideoMemoryBitmapWidth == 1600 || m->VideoMemoryBitmapWidth == 1920 ||
              m->VideoMemoryBitmapWidth == 2048);
}

TEST_F(ModesTest, DoubleBufferOnlyKeepsRoomForTwoBuffers) {
  Boot();
  // The count is taken on a plain boot first, because the second boot replaces the machine and
  // gives the shortened list to compare with.
  const size_t all = Modes().size();
  BootWith({mpb::Dword(mpb::ServiceKey(), "ExportOnlyDoubleBufferModes", 1)});
  const auto modes = Modes();
  EXPECT_LT(modes.size(), all);
  EXPECT_FALSE(modes.empty());
  const ULONGLONG memory = ulVideoMemoryGetSize(Ext());
  // Two full frames plus 16 spare lines must fit. At 768 lines with a stride of 4096 that is (1536
  // + 16) * 4096 = 6356992 bytes. The ull factors keep the products in 64 bits.
  for (const auto& m : modes) EXPECT_LE(m.VisScreenHeight * 2ull * m.ScreenStride + 16ull * m.ScreenStride, memory);
}

// ---- Mode set -----------------------------------------------------------------------------------

TEST_F(ModesTest, SetModeStoresTheRecordWithTheCapabilities) {
  Boot();
  const auto modes = Modes();
  const auto* m = Find(modes, 1024, 768, 32, 75);
  ASSERT_TRUE(m);
  ASSERT_EQ(SetMode(*m), NO_ERROR);
  VIDEO_MODE_INFORMATION cur{};
  ULONG info = 0;
  ASSERT_EQ(Io(IOCTL_VIDEO_QUERY_CURRENT_MODE, nullptr, 0, &cur, sizeof cur, &info), NO_ERROR);
  EXPECT_EQ(info, 80u);
  EXPECT_EQ(cur.VisScreenWidth, 1024u);
  EXPECT_EQ(cur.BitsPerPlane, 32u);
  EXPECT_EQ(cur.ScreenStride, m->ScreenStride);
  // The double-buffer bit is not part of ulCapabilities. It is expected only when the library
  // reports the option on, so the test follows the option instead of fixing a value.
  const ULONG db = GfxOptionQuery(Handle(), GFX_OPT_DOUBLE_BUFFER) ? GLINT_CAPS_DOUBLE_BUFFERED : 0;
  EXPECT_EQ(cur.DriverSpecificAttributeFlags, Ext()->ulCapabilities | db);
  EXPECT_EQ(Handle()->ghw->screen_width, 1024);
}

TEST_F(ModesTest, RefusedSetsLeaveTheCurrentModeAlone) {
  Boot();
  const auto modes = Modes();
  const auto* good = Find(modes, 800, 600, 8, 60);
  ASSERT_TRUE(good);
  // A successful 800-wide set comes first, so that a refused 1024-wide request which still altered
  // the stored mode would show in the width check.
  ASSERT_EQ(SetMode(*good), NO_ERROR);
  struct Case {
    const char* what;
    void (*edit)(VIDEO_MODE_INFORMATION&);
  };
  // Each edit spoils an otherwise valid record. Planes 0x80000000 times 2 bits is 2^32, which is 0
  // in 32 bits, and width 0x10000 + 1024 has 1024 as its low 16 bits, so both would pass a check
  // made on the shortened result.
  const Case kCases[] = {
      {"120 Hz", [](VIDEO_MODE_INFORMATION& r) { r.Frequency = 120; }},
      {"101 Hz", [](VIDEO_MODE_INFORMATION& r) { r.Frequency = 101; }},
      {"zero width", [](VIDEO_MODE_INFORMATION& r) { r.VisScreenWidth = 0; }},
      {"zero planes", [](VIDEO_MODE_INFORMATION& r) { r.NumberOfPlanes = 0; }},
      {"planes times bits wraps", [](VIDEO_MODE_INFORMATION& r) { r.NumberOfPlanes = 0x80000000u, r.BitsPerPlane = 2; }},
      {"24 bits per pixel", [](VIDEO_MODE_INFORMATION& r) { r.BitsPerPlane = 24; }},
      {"width above 16 bits", [](VIDEO_MODE_INFORMATION& r) { r.VisScreenWidth = 0x10000 + 1024; }},
  };
  const auto* base = Find(modes, 1024, 768, 32, 75);
  ASSERT_TRUE(base);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    VIDEO_MODE_INFORMATION r = *base;
    c.edit(r);
    EXPECT_EQ(SetMode(r), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Ext()->CurrentMode.VisScreenWidth, 800u);
  }
}

// A chip whose output FIFO never fills: the clear-screen wait of the mode
// set gives up after the miniport's poll limit and the set fails; once the
// chip works again the same set succeeds.
TEST_F(ModesTest, StuckChipFailsTheModeSetInsteadOfHanging) {
  // The fault is put into the description before booting, so the chips are stuck from the start.
  // Boot and mode listing must still work; only the set is expected to fail.
  hw::MachineDesc d = mpb::MachineDesc("default.json");
  for (hw::DeviceDesc& dev : d.devices)
    if (dev.kind == hw::BoardKind::kGlint) dev.knobs.never_ready = true;
  Boot(d);
  EXPECT_EQ(_i_initcode_wait_limit, TAVO_INITCODE_WAIT_POLLS);
  const auto modes = Modes();
  const auto* m = Find(modes, 1024, 768, 32, 75);
  ASSERT_TRUE(m);
  EXPECT_EQ(SetMode(*m), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Ext()->CurrentMode.VisScreenWidth, 0u);
  // No Sync may have reached a chip during the failed set. The fault is then lifted on the live
  // chips, without a reboot, so the retry also proves that the failure left the driver usable.
  for (hw::GlintChip* c : Model()->chips) {
    EXPECT_EQ(c->syncs, 0u);
    c->never_ready = false;
  }
  EXPECT_EQ(SetMode(*m), NO_ERROR);
  EXPECT_EQ(Ext()->CurrentMode.VisScreenWidth, 1024u);
  // The clear's Sync passed the FilterMode of the basic set-up (tag and
  // value), and the set read both words away.
  for (hw::GlintChip* c : Model()->chips) {
    // Front-end chips are skipped because these expectations describe the chips that do the clear.
    // A count of exactly one Sync comes from the retry alone, as the count was zero after the
    // failure.
    if (c->IsFrontEnd()) continue;
    EXPECT_EQ(c->Peek(0x8C00, 4), 0xC00u);
    EXPECT_EQ(c->syncs, 1u);
    EXPECT_TRUE(c->output_fifo.empty());
  }
}

// ---- User timings ---------------------------------------------------------------------------------

TEST_F(ModesTest, ExclusiveListsOnlyTheUsableUserTimings) {
  // The unusable records stand before, between and after the first good one, so the test also
  // shows that a bad record is skipped and does not end the reading of the value.
  BootTimings("Exclusive", TimingsValue({kZeroTotal, kXga75, kWrappingClock, kUnderflow, kWideValue, kSvga60}));
  EXPECT_EQ(Ext()->ulMonitorSelect, 2u);
  EXPECT_EQ(Ext()->ulMonitorTimingCount, 2u);
  const auto modes = Modes();
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_TRUE(Find(modes, 1024, 768, 32, 75));
  EXPECT_TRUE(Find(modes, 800, 600, 8, 60));
}

TEST_F(ModesTest, UserTimingRecordsAndTheirLength) {
  struct Case {
    const char* what;
    const char* select;
    std::vector<u8> value;
    ULONG state;
    size_t modes;  // 0: the grid
  };
  // The state is 2 for exclusive, 1 for preferred and 0 for neither. One record needs 56 bytes: 60
  // hold one with 4 left over, 55 hold none. Without a usable record even "Exclusive" falls back
  // to state 0 and the grid, and the text is compared with its case, so "exclusive" counts as
  // unknown.
  const Case kCases[] = {
      {"60 bytes hold one record", "Exclusive", TimingsValue({kXga75}, 4), 2, 1},
      {"55 bytes hold none", "Exclusive", std::vector<u8>(55, 1), 0, 0},
      {"no usable record", "Exclusive", TimingsValue({kZeroTotal, kUnderflow}), 0, 0},
      {"preferred timings keep the grid", "Prefere", TimingsValue({kXga75}), 1, 0},
      {"other text", "exclusive", TimingsValue({kXga75}), 0, 0},
      {"ignored", "Ignore", TimingsValue({kXga75}), 0, 0},
  };
  Boot();
  const size_t grid = Modes().size();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    BootTimings(c.select, c.value);
    EXPECT_EQ(Ext()->ulMonitorSelect, c.state);
    const auto modes = Modes();
    EXPECT_EQ(modes.size(), c.modes ? c.modes : grid);
    EXPECT_EQ(ulGetNumOfValidVideoModes(Ext()), modes.size());
  }
}

TEST_F(ModesTest, ExclusiveDepth16IsListedAndSetAs15) {
  BootTimings("Exclusive", TimingsValue({kVga16}));
  const auto modes = Modes();
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].BitsPerPlane, 15u);
  EXPECT_EQ(modes[0].RedMask, 0x7C00u);
  // The set finds the user timing again under the depth it was listed with.
  ASSERT_EQ(SetMode(modes[0]), NO_ERROR);
  // The clock is the nearest the synthesizer makes.
  EXPECT_NEAR(Handle()->crt->pixel_clock, 25175000.0, 25175000.0 / 100);
  // 800 and 33 are the horizontal total and vertical back porch of kVga16, which shows that the
  // set used the user timing and not one of the library's own.
  EXPECT_EQ(Handle()->crt->htotal, 800);
  EXPECT_EQ(Handle()->crt->vbp, 33);
}

TEST_F(ModesTest, PreferredTimingIsUsedForItsMode) {
  BootTimings("Prefere", TimingsValue({kXga75}));
  const auto modes = Modes();
  const auto* m = Find(modes, 1024, 768, 32, 75);
  ASSERT_TRUE(m);
  ASSERT_EQ(SetMode(*m), NO_ERROR);
  // The tolerance is one percent, 787500 Hz here, because the synthesizer cannot hit every clock
  // exactly. The totals and porches below are plain counts and must match exactly.
  EXPECT_NEAR(Handle()->crt->pixel_clock, 78750000.0, 78750000.0 / 100);
  EXPECT_EQ(Handle()->crt->htotal, 1312);
  EXPECT_EQ(Handle()->crt->hsync, 96);
  EXPECT_EQ(Handle()->crt->vbp, 28);
  // Another mode takes the library's own timing.
  const auto* other = Find(modes, 1024, 768, 32, 60);
  ASSERT_TRUE(other);
  ASSERT_EQ(SetMode(*other), NO_ERROR);
  EXPECT_NE(Handle()->crt->htotal, 1312);
}

TEST_F(ModesTest, RegistryCallbacksRefuseWhatIsNotTheirs) {
  Boot();
  // 7 is none of the states the callback stores (0 to 2), so it reveals any write made by a
  // refused call.
  ULONG state = 7;
  const std::u16string text = u"Exclusive";
  auto* data = const_cast<char16_t*>(text.c_str());
  // The length is in bytes and includes the terminator: (9 + 1) * 2 = 20.
  const ULONG bytes = static_cast<ULONG>((text.size() + 1) * 2);
  EXPECT_EQ(T_RegistryMonitorSelectCallback(Ext(), &state, pwTavoWide(u"Other"), data, bytes),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(T_RegistryMonitorSelectCallback(Ext(), &state, pwTavoWide(u"Monitor.Select"), data, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(T_RegistryMonitorSelectCallback(Ext(), nullptr, pwTavoWide(u"Monitor.Select"), data, bytes),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(state, 7u);
  EXPECT_EQ(T_RegistryMonitorSelectCallback(Ext(), &state, pwTavoWide(u"Monitor.Select"), data, bytes), NO_ERROR);
  EXPECT_EQ(state, 2u);
  std::vector<u8> v = TimingsValue({kXga75});
  // Name, data and length are valid in these three calls, which leaves the null context as the
  // only reason for refusal.
  EXPECT_EQ(T_RegistryMonitorTimingsQueryNumberAvailableCallback(Ext(), nullptr, pwTavoWide(u"Monitor.Timings"),
                                                                 v.data(), static_cast<ULONG>(v.size())),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(T_RegistryMonitorTimingsQueryAvailableCallback(Ext(), nullptr, pwTavoWide(u"Monitor.Timings"), v.data(),
                                                           static_cast<ULONG>(v.size())),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(T_RegistryMonitorTimingsQueryMatchingCallback(Ext(), nullptr, pwTavoWide(u"Monitor.Timings"), v.data(),
                                                          static_cast<ULONG>(v.size())),
            ERROR_INVALID_PARAMETER);
}

// ---- Board-code exclusions ----------------------------------------------------------------------

TEST_F(ModesTest, BoardCodeExclusions) {
  Boot();
  struct Case {
    u16 board;
    bool restricted;
    bool (*allowed)(const VIDEO_MODE_INFORMATION&);
  };
  // Each predicate states which modes may remain for a board code. The check runs one way: a
  // listed mode must satisfy it, but a permitted mode that is absent goes unnoticed.
  const Case kCases[] = {
      {0xA41, false,
       [](const VIDEO_MODE_INFORMATION& m) {
         return m.BitsPerPlane != 8 || (m.VisScreenWidth == 640 && m.VisScreenHeight == 480 && m.Frequency == 60);
       }},
      {0xA42, false,
       [](const VIDEO_MODE_INFORMATION& m) {
         return m.BitsPerPlane != 8 && (m.VisScreenWidth != 640 || (m.Frequency == 60 && m.BitsPerPlane == 32));
       }},
      {0xA42, true,
       [](const VIDEO_MODE_INFORMATION& m) {
         const ULONG w = m.VisScreenWidth, h = m.VisScreenHeight;
         if (m.BitsPerPlane != 32) return false;
         if (w == 800 || w == 1152 || w == 1536 || w == 1920 || w == 2048) return false;
         if (w == 1600 && (h == 1000 || h == 1280)) return false;
         if (w == 640) return m.Frequency == 60;
         return m.Frequency == 75 || m.Frequency == 85;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.board << (c.restricted ? " restricted" : ""));
    // The board code and flag are changed on the running machine, and Modes() must reflect them
    // without a reboot. The flag needs clearing as well as setting, because it stays in the
    // context from one case to the next.
    Handle()->hdw[0]->board_code = c.board;
    if (c.restricted)
      Ctx()->ulFlags |= TAVO_FLAG_RESTRICTED_GAMMA;
    else
      Ctx()->ulFlags &= ~static_cast<ULONG>(TAVO_FLAG_RESTRICTED_GAMMA);
    const auto modes = Modes();
    // An empty list would pass the loop below without checking anything.
    EXPECT_FALSE(modes.empty());
    for (const auto& m : modes)
      EXPECT_TRUE(c.allowed(m)) << m.VisScreenWidth << "x" << m.VisScreenHeight << "x" << m.BitsPerPlane << "@"
                                << m.Frequency;
  }
}

// ---- Memory clock -----------------------------------------------------------------------------------

TEST_F(ModesTest, MemoryClockFromTheRegistry) {
  struct Case {
    ULONG mhz;
    bool taken;
  };
  // The limits are 40 and 120 MHz, with 40 itself accepted. 4335 MHz is 4335000000 Hz, which wraps
  // to 40032704 in 32 bits and would fall inside the limits, so the range must be judged before
  // the multiplication can wrap.
  const Case kCases[] = {{35, false}, {90, true}, {40, true}, {121, false}, {4335, false}, {100, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mhz);
    BootWith({mpb::Dword(mpb::ServiceKey(), "PermediaClockSpeed", c.mhz)});
    u32 before = 0;
    ASSERT_EQ(GfxHwMCLKGet(Handle(), 0, &before), GFX_OK);
    const ULONG hz = ulHzGetAndSetMCLK(Ext(), 0, pwTavoWide(u"PermediaClockSpeed"), before, 40000000, 120000000);
    EXPECT_EQ(hz, c.taken ? c.mhz * 1000000 : before);
    // The clock is read back because the returned value must be what the hardware now runs at,
    // also when the request was turned down.
    u32 now = 0;
    ASSERT_EQ(GfxHwMCLKGet(Handle(), 0, &now), GFX_OK);
    EXPECT_EQ(now, hz);
  }
}

// ---- Palette --------------------------------------------------------------------------------------

std::vector<u8> Clut(u16 count, u16 first, u8 seed = 0) {
  // The buffer is a count, a first index and four bytes per entry, so 256 entries take 4 + 1024 =
  // 1028 bytes. The three colours follow different ramps, which makes swapped channels visible,
  // and the fourth byte stays zero.
  std::vector<u8> b(4 + 4 * count);
  std::memcpy(&b[0], &count, 2);
  std::memcpy(&b[2], &first, 2);
  for (u16 i = 0; i < count; ++i) {
    b[4 + 4 * i] = static_cast<u8>(seed + i);
    b[5 + 4 * i] = static_cast<u8>(seed + 2 * i);
    b[6 + 4 * i] = static_cast<u8>(255 - i);
  }
  return b;
}

TEST_F(ModesTest, PaletteThroughTheRamdacWindow) {
  Boot();
  hw::Ramdac* dac = Model()->ramdac.get();
  std::vector<u8> clut = Clut(256, 0, 7);
  ASSERT_EQ(Io(IOCTL_VIDEO_SET_COLOR_REGISTERS, clut.data(), static_cast<ULONG>(clut.size()), nullptr, 0), NO_ERROR);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(dac->palette[i][0], static_cast<u8>(7 + i)) << i;
    EXPECT_EQ(dac->palette[i][2], static_cast<u8>(255 - i)) << i;
  }
  // A palette-driven mode with 6-bit guns gets the top 6 bits.
  Ext()->CurrentMode.BitsPerPlane = 8;
  Ext()->CurrentMode.NumberRedBits = 6;
  clut = Clut(1, 10, 0x80);
  ASSERT_EQ(Io(IOCTL_VIDEO_SET_COLOR_REGISTERS, clut.data(), static_cast<ULONG>(clut.size()), nullptr, 0), NO_ERROR);
  // 0x80 loses its two low bits and becomes 0x20. Entry 11 still holds 7 + 11 = 18 from the full
  // load, so a count of one wrote no more than one register.
  EXPECT_EQ(dac->palette[10][0], 0x80 >> 2);
  EXPECT_EQ(dac->palette[11][0], static_cast<u8>(7 + 11));
}

TEST_F(ModesTest, PaletteBounds) {
  Boot();
  struct Case {
    const char* what;
    std::vector<u8> clut;
    ULONG length;
    ULONG status;
  };
  std::vector<u8> one = Clut(1, 0);
  // The last valid index is 255, so two entries from 255 run one too far. Four entries need 4 + 16
  // = 20 bytes and 19 is one short; a length of 3 does not even cover the header.
  const Case kCases[] = {
      {"one entry at 256", Clut(1, 256), 8, ERROR_INVALID_PARAMETER},
      {"no entry", Clut(0, 0), 4, ERROR_INVALID_PARAMETER},
      {"past the last register", Clut(2, 255), 12, ERROR_INVALID_PARAMETER},
      {"shorter than its entries", Clut(4, 0), 19, ERROR_INSUFFICIENT_BUFFER},
      {"header only", one, 3, ERROR_INSUFFICIENT_BUFFER},
      {"last register", Clut(1, 255), 8, NO_ERROR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> b = c.clut;
    // Growing the buffer to the stated length keeps the request inside the vector if a case states
    // more than Clut built.
    b.resize(std::max<size_t>(b.size(), c.length));
    EXPECT_EQ(Io(IOCTL_VIDEO_SET_COLOR_REGISTERS, b.data(), c.length, nullptr, 0), c.status);
  }
  // The other family's path finds no palette ports on this board.
  std::vector<u8> b = Clut(1, 0);
  EXPECT_EQ(T_PaletteSet_S3(Ext(), reinterpret_cast<const VIDEO_CLUT*>(b.data()), static_cast<ULONG>(b.size())),
            ERROR_INVALID_PARAMETER);
}

// ---- VGA return ------------------------------------------------------------------------------------

TEST_F(ModesTest, ResetDeviceReturnsToVgaText) {
  Boot();
  // Booting may already have made BIOS calls, so the test counts from here.
  const size_t calls = nt::Int10Log().size();
  ASSERT_EQ(Io(IOCTL_VIDEO_RESET_DEVICE, nullptr, 0, nullptr, 0), NO_ERROR);
  ASSERT_EQ(nt::Int10Log().size(), calls + 1);
  // Eax 3 is the BIOS set-mode function (AH = 0) with mode 3, the 80 x 25 colour text mode.
  EXPECT_EQ(nt::Int10Log().back().regs.Eax, 3u);
  // Without a program buffer the request fails (and no BIOS call is made).
  hw::Faults().FailContiguousAt(1);
  EXPECT_EQ(Io(IOCTL_VIDEO_RESET_DEVICE, nullptr, 0, nullptr, 0), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(bVgaModeSet(nullptr, FALSE));
}

}  // namespace
