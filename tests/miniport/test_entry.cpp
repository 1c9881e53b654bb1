// Driver entry and discovery: the capability word, the device-info record,
// the aperture lookups and board-code tests on handles built in code, and
// discovery and the resource claim on machines booted in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "trovam.h"

namespace {

// The same path as the UTF-16 one FakeBoard puts in its context. The two must stay equal, or
// values a test writes under kService would not sit under the key that the board's extension
// names.
const std::string kService = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\trovam";

// Length counts bytes, so half of it is the number of characters, and no terminator is needed. The
// cast keeps one byte per character, which suits only ASCII paths.
std::string Narrow(const UNICODE_STRING& u) {
  std::string s;
  for (USHORT i = 0; i < u.Length / 2; i++) s.push_back(static_cast<char>(u.Buffer[i]));
  return s;
}

// A board handle with its records, owned by an extension and a context
// that know the service key.
struct FakeBoard {
  std::unique_ptr<HW_CONTEXT> ctx = std::make_unique<HW_CONTEXT>();
  std::unique_ptr<HW_DEVICE_EXTENSION> ext = std::make_unique<HW_DEVICE_EXTENSION>();
  HDL h{};
  OPT opt{};
  HDW hdw[GFX_MAX_DEVICES]{};
  hdw_record rec[GFX_MAX_DEVICES]{};
  MEMBASES mb{};

  // The extension, the handle and the records are wired together by raw pointers into this object,
  // so a FakeBoard has to stay where it was built. Only device 0 starts out present; the other hdw
  // slots stay null until Device() fills them.
  FakeBoard() {
    std::memset(ctx.get(), 0, sizeof(HW_CONTEXT));
    std::memset(ext.get(), 0, sizeof(HW_DEVICE_EXTENSION));
    static const char16_t path[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\trovam";
    std::memcpy(ctx->RegistryPathBuffer, path, sizeof path);
    // Length leaves out the two bytes of the terminator, while the copy above includes them, so
    // the buffer is terminated just past Length.
    ctx->RegistryPathCopy = {static_cast<USHORT>(sizeof path - 2), TAVO_REGPATH_BYTES, ctx->RegistryPathBuffer};
    ext->pContext = ctx.get();
    ext->pHandle = &h;
    h.owner = ext.get();
    h.opt = &opt;
    h.membases = &mb;
    for (int d = 0; d < GFX_MAX_DEVICES; d++) h.rec[d] = &rec[d];
    h.hdw[0] = &hdw[0];
    Option(GFX_OPT_DEV0_PRESENT);
  }
  // Options only accumulate; no helper takes one away. A test that needs an option absent must do
  // that part before setting it, or use a new board.
  void Option(u16 o) { GfxOptionSet(&h, o); }
  // Attaches the record and marks the device present in one step. The option number is computed,
  // so the presence options must be numbered consecutively from device 0. Memory is given in
  // kilobytes.
  void Device(int d, u16 chip, u16 rev, u32 mem_kb) {
    h.hdw[d] = &hdw[d];
    hdw[d].chip_code = chip;
    hdw[d].chip_rev = rev;
    hdw[d].mem_size = mem_kb;
    Option(static_cast<u16>(GFX_OPT_DEV0_PRESENT + d));
  }
  // Appends to the table, so the order of calls is the order in which a lookup meets the entries.
  // The table's capacity is not checked, so callers must keep to the number of entries it has.
  void Aperture(u16 kind, u32 phys, u32 length, u32 mapped) {
    MEMBASES_ENTRY& e = mb.entry[mb.count++];
    e.kind = kind;
    e.phys = phys;
    e.length = length;
    e.size = length;
    e.mapped = mapped;
  }
};

class EntryTest : public ::testing::Test {
 protected:
  // The machine, the registry and the library's slot table are global to the process. The reset
  // comes first so that the service key is created on the fresh machine, and the slot table is
  // cleared so that no slot from an earlier test carries over.
  void SetUp() override {
    hw::ResetMachine();
    nt::RegistryCreateKey(kService);
    std::memset(_i_pci_slot_void, 0, sizeof _i_pci_slot_void);
  }
  void TearDown() override { hw::ResetMachine(); }
};

// ---- Capability word ------------------------------------------------------------

struct CapsCase {
  // Doubles as the suffix of the test name, so it must be unique in its suite and hold only
  // letters, digits or underscores.
  const char* name;
  // Set on top of the device 0 presence option that FakeBoard already sets.
  std::vector<u16> options;
  u16 dac;
  ULONG irq_enable;  // registry GLintIRQ.Enable, ~0 = missing
  ULONG expect;
};

// GoogleTest finds this by argument type and prints the case name instead of a dump of the
// structure's bytes.
void PrintTo(const CapsCase& c, std::ostream* os) { *os << c.name; }

class CapsTest : public EntryTest, public ::testing::WithParamInterface<CapsCase> {};

TEST_P(CapsTest, CapabilityWord) {
  const CapsCase& c = GetParam();
  // Skipping the write leaves the value missing, which is a different case from storing 0.
  // InterruptsUnset and InterruptsDisabled cover the two, and both expect no interrupt capability.
  if (c.irq_enable != ~0u) nt::RegistrySet(kService + "\\GLintIRQ.Enable", nt::RegValue::FromDword(c.irq_enable));
  FakeBoard b;
  b.hdw[0].dac_code = c.dac;
  for (u16 o : c.options) b.Option(o);
  EXPECT_EQ(ulCapabilitiesGet_GL(b.ext.get()), c.expect);
}

constexpr u16 G = GFX_OPT_GLINT_CHIP, B = GFX_OPT_GLINT_BOARD, IRQ = GFX_OPT_IRQ;

// Each rule has a case that meets it and one that falls just short. Interrupts need the chip,
// board and IRQ options plus an enabling registry value, and dual GLint needs the chip and board
// options. Without the chip option, gamma and DMA are dropped although both are set, and only the
// DAC bit is left.
INSTANTIATE_TEST_SUITE_P(
    Options, CapsTest,
    ::testing::Values(
        CapsCase{"NoGlintChipKeepsOnlyDacBits", {GFX_OPT_GAMMA, GFX_OPT_DMA}, 3026, 1, GLINT_CAPS_TI3026},
        CapsCase{"Rgb640", {}, 640, ~0u, GLINT_CAPS_RGB640},
        CapsCase{"Gamma", {G, GFX_OPT_GAMMA}, 10526, ~0u, GLINT_CAPS_GAMMA | GLINT_CAPS_GAMMA_TABLE},
        CapsCase{"Dma", {G, GFX_OPT_DMA}, 0, ~0u, GLINT_CAPS_DMA},
        CapsCase{"InterruptsEnabled", {G, B, IRQ}, 0, 1, GLINT_CAPS_INTERRUPTS},
        CapsCase{"InterruptsDisabled", {G, B, IRQ}, 0, 0, 0},
        CapsCase{"InterruptsUnset", {G, B, IRQ}, 0, ~0u, 0},
        CapsCase{"InterruptsNeedTheBoardOption", {G, IRQ}, 0, 1, 0},
        CapsCase{"DualGlint", {G, B, GFX_OPT_DUAL_GLINT}, 0, ~0u, GLINT_CAPS_DUAL_GLINT},
        CapsCase{"DualGlintNeedsTheBoardOption", {G, GFX_OPT_DUAL_GLINT}, 0, ~0u, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Device info -------------------------------------------------------------------

struct InfoCase {
  const char* name;
  u16 chip;  // the library's GLINT chip code (of the last device present)
  bool dev1;
  // Expected ulChipId, ulChipRev, ulLocalBufferBytes and ulLocalBufferWidth, in that order.
  ULONG chip_word, rev_word, mem_word, width_word;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class DeviceInfoTest : public EntryTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(DeviceInfoTest, Words) {
  const InfoCase& c = GetParam();
  FakeBoard b;
  b.Option(GFX_OPT_GLINT_CHIP);
  b.Option(GFX_OPT_GAMMA);
  b.hdw[0].dac_code = 10624;
  // With a second device, device 0 gets a fixed code, revision 3 and 8192 KB, while device 1 gets
  // the case's code, revision 5 and 16384 KB. The expected 5 and 16 << 20 can then only come from
  // device 1.
  b.hdw[0].chip_code = c.dev1 ? 8 : c.chip;
  b.hdw[0].chip_rev = 3;
  b.hdw[0].mem_size = 8192;
  if (c.dev1) b.Device(1, c.chip, 5, 16384);
  GL_DEVICE_INFO info;
  // The filler shows that the call writes each word checked below, the reserved ones included; an
  // untouched word would read 0xEEEEEEEE.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_TRUE(bDeviceInfoGet_GL(b.ext.get(), &info));
  EXPECT_EQ(info.ulReserved0 | info.ulReserved1, 0u);
  EXPECT_EQ(info.ulVendorId, 0x3D3Du);
  EXPECT_EQ(info.ulChipId, c.chip_word);
  EXPECT_EQ(info.ulChipRev, c.rev_word);
  // The gamma option is set for every case, yet only a chip word of 6 is expected to report it.
  EXPECT_EQ(info.ulGamma, c.chip_word == 6 ? 1u : 0u);
  EXPECT_EQ(info.ulSize, 11u);
  EXPECT_EQ(info.ulLocalBufferBytes, c.mem_word);
  EXPECT_EQ(info.ulLocalBufferWidth, c.width_word);
  EXPECT_EQ(info.ulDacKind, 6u);
}

// 16384 KB gives 16 << 20 bytes for the two-device cases. Code 3 alone and the unlisted code both
// fall back to chip word 2 with revision and memory 0, although device 0 holds revision 3 and 8192
// KB. The Permedia cases keep revision 3 from device 0 but report no local buffer; code 4 is
// widened to 0x3D04 while 9 stays 9.
INSTANTIATE_TEST_SUITE_P(
    Chips, DeviceInfoTest,
    ::testing::Values(InfoCase{"Sx300", 1, true, 1, 5, 16u << 20, 32}, InfoCase{"Tx500", 2, true, 2, 5, 16u << 20, 32},
                      InfoCase{"Mx", 6, true, 6, 5, 16u << 20, 32},
                      InfoCase{"DeltaAloneCountsAsTx", 3, false, 2, 0, 0, 32},
                      InfoCase{"Permedia", 4, false, 0x3D04, 3, 0, 0},
                      InfoCase{"Permedia2", 9, false, 9, 3, 0, 0},
                      InfoCase{"Permedia2Ti", 0x3D07, false, 0x3D07, 3, 0, 0},
                      InfoCase{"UnlistedCode", 0x4D07, false, 2, 0, 0, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// The first half relies on the chip option being absent, so it has to run before that option is
// set further down.
TEST_F(EntryTest, DeviceInfoWithoutGlintChipIsZeroAndDacKindsMap) {
  FakeBoard b;
  GL_DEVICE_INFO info;
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_TRUE(bDeviceInfoGet_GL(b.ext.get(), &info));
  const GL_DEVICE_INFO zero{};
  // Comparing the whole record catches any byte of the 0xEE filler that the call left behind,
  // while it still returns TRUE.
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
  EXPECT_FALSE(bDeviceInfoGet_GL(b.ext.get(), nullptr));

  b.Option(GFX_OPT_GLINT_CHIP);
  // Pairs of DAC code and expected kind. The last code, 1, stands for a DAC that is not in the
  // list and must give all ones.
  const std::pair<u16, ULONG> dacs[] = {{528, 4},  {22, 12}, {23, 13}, {10526, 2},
                                        {10624, 6}, {3026, 8}, {640, 7}, {1, 0xFFFFFFFF}};
  for (auto [dac, kind] : dacs) {
    b.hdw[0].dac_code = dac;
    bDeviceInfoGet_GL(b.ext.get(), &info);
    EXPECT_EQ(info.ulDacKind, kind) << dac;
  }
}

// ---- Lookups and board codes ----------------------------------------------------------

TEST_F(EntryTest, ApertureLookups) {
  FakeBoard b;
  b.hdw[0].mem_size = 8192;
  // The first entry is of a kind none of the physical-address lookups below should return, so a
  // lookup that took entry 0 without checking the kind would fail. Two linear entries follow, of
  // which the first, at 0xC0000000, has to win.
  b.Aperture(GFX_AP_VGA_WINDOW, 0xA0000, 0x10000, 0x1000);
  b.Aperture(GFX_AP_GLINT_CTRL, 0xC4000000, 0x20000, 0x2000);
  b.Aperture(GFX_AP_LINEAR, 0xC0000000, 0x800000, 0x3000);
  b.Aperture(GFX_AP_LINEAR, 0xD0000000, 0x800000, 0x4000);
  b.Aperture(GFX_AP_S3_MMIO_NEW, 0xE0000000, 0x20000, 0x5000);
  PHW_DEVICE_EXTENSION e = b.ext.get();
  EXPECT_EQ(ulLinAddrGetPhysAddr(e), 0xC0000000u);
  // The record holds kilobytes and the call returns bytes: 8192 KB is 8 << 20.
  EXPECT_EQ(ulVideoMemoryGetSize(e), 8u << 20);
  EXPECT_EQ(ulS3MmioGetPhysAddr(e), 0xE0000000u);
  EXPECT_EQ(ulS3MmioGetSize(e), 0x20000u);
  EXPECT_TRUE(bGLintGetCtrlRegs(e));
  // The lookup reports success and also stores the mapped address, not the physical one, in the
  // extension. With a single control aperture the second register field stays 0.
  EXPECT_EQ(e->pControlRegisters, reinterpret_cast<PVOID>(0x2000));
  EXPECT_EQ(e->ulControlRegisters2, 0u);
  // The table has no port aperture, yet the size is a fixed 0x10000 while the address is 0.
  EXPECT_EQ(ulPortsGetPhysAddr(e), 0u);
  EXPECT_EQ(ulPortsGetSize(e), 0x10000u);

  // The other entries are still in the array but now lie beyond the count, so a search must stop
  // at the count and find neither the linear nor the control aperture.
  b.mb.count = 1;
  EXPECT_EQ(ulLinAddrGetPhysAddr(e), 0u);
  EXPECT_FALSE(bGLintGetCtrlRegs(e));
  b.mb.count = -3;  // a broken count reads as empty
  EXPECT_EQ(ulS3MmioGetPhysAddr(e), 0u);
  // A missing handle and a missing extension are both expected to give 0 instead of being
  // dereferenced.
  e->pHandle = nullptr;
  EXPECT_EQ(ulVideoMemoryGetSize(e), 0u);
  EXPECT_EQ(ulLinAddrGetPhysAddr(nullptr), 0u);
}

TEST_F(EntryTest, BoardCodeTests) {
  struct Row {
    u16 code;
    bool platform, multi, s3, oem, glint;
  };
  // The rows sit on both sides of the range edges. From 0x90F to 0x910 the S3 test turns true,
  // from 0x9BF to 0x9C0 S3 gives way to OEM S3, and from 0xA0F to 0xA10 GLint begins, to end
  // between 0xAFF and 0xB10. The platform and multi-screen tests go by single codes: 0xA40 passes
  // both, its neighbour 0xA41 only the second.
  const Row rows[] = {
      {0x90F, false, false, false, false, false}, {0x910, false, false, true, false, false},
      {0x936, false, true, true, false, false},   {0x9BF, false, false, true, false, false},
      {0x9C0, false, false, false, true, false},  {0x9FF, false, false, false, true, false},
      {0xA0F, false, false, false, false, false}, {0xA10, false, true, false, false, true},
      {0xA40, true, true, false, false, true},    {0xA41, false, true, false, false, true},
      {0xA45, false, false, false, false, true},  {0xAFF, false, false, false, false, true},
      {0xB10, true, false, false, false, false},
  };
  FakeBoard b;
  for (const Row& r : rows) {
    b.hdw[0].board_code = r.code;
    PHW_DEVICE_EXTENSION e = b.ext.get();
    // Comparing with FALSE turns any nonzero result into true, so the test does not depend on the
    // exact value returned.
    EXPECT_EQ(bCheckValidForThisPlatForm(e) != FALSE, r.platform) << std::hex << r.code;
    EXPECT_EQ(bCheckValidForMultiScreen(e) != FALSE, r.multi) << std::hex << r.code;
    EXPECT_EQ(bBoardIsS3Based(e) != FALSE, r.s3) << std::hex << r.code;
    EXPECT_EQ(bBoardIsOemS3Based(e) != FALSE, r.oem) << std::hex << r.code;
    EXPECT_EQ(bBoardIsGLintBased(e) != FALSE, r.glint) << std::hex << r.code;
  }
  b.ext->pHandle = nullptr;
  EXPECT_FALSE(bCheckValidForThisPlatForm(b.ext.get()));
}

TEST(EntrySlots, PciSlotConversion) {
  ULONG bus = 0, slot = 0;
  // The packed word is 0x32A: bus 3 from bit 8 up, device 5 in bits 3 to 7, function 2 in the low
  // three bits. The slot result has the opposite layout, device in the low five bits and function
  // above them, so it is 5 + 64 = 69.
  ASSERT_TRUE(bPciSlotConvertSlotInfo(&bus, &slot, 0x0300 | 5 << 3 | 2));
  EXPECT_EQ(bus, 3u);
  EXPECT_EQ(slot, 5u | 2u << 5);
  EXPECT_FALSE(bPciSlotConvertSlotInfo(nullptr, &slot, 0));
  EXPECT_FALSE(bPciSlotConvertSlotInfo(&bus, nullptr, 0));
}

// ---- Hardware-description export -------------------------------------------------------

class ExportTest : public EntryTest {
 protected:
  // A request over one system buffer, as the video port builds it.
  VP_STATUS Send(ULONG code, ULONG in_len, ULONG out_len, ULONG index = 0) {
    // Input and output share this buffer, so it takes the larger length. The minimum of 4 keeps
    // the index copy and OutWord() inside it even when both lengths are 0.
    buffer_.assign(std::max<size_t>({in_len, out_len, 4}), 0xCC);
    // The index is written even when in_len is 0. A request that needs one must then go by the
    // declared input length, not by what the buffer happens to hold.
    std::memcpy(buffer_.data(), &index, 4);
    status_ = {};
    // Built after the assign above, which may move the buffer and would leave older pointers
    // dangling.
    rp_ = {code, &status_, buffer_.data(), in_len, buffer_.data(), out_len};
    // Starts as an error, so a NO_ERROR result must have been stored by the call.
    VP_STATUS st = ERROR_INVALID_FUNCTION;
    handled_ = bTavoExportRequest(board_.ext.get(), &rp_, &st);
    return st;
  }
  ULONG OutWord() {
    ULONG v;
    std::memcpy(&v, buffer_.data(), 4);
    return v;
  }
  FakeBoard board_;
  // Kept in the fixture so that a test can look at the output after Send() returns; the next
  // Send() overwrites it.
  std::vector<uint8_t> buffer_;
  STATUS_BLOCK status_{};
  VIDEO_REQUEST_PACKET rp_{};
  bool handled_ = false;
};

constexpr ULONG kSizeHdl = IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDL,
                kSizeHdw = IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDW,
                kSizeExt = IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_EXT,
                kSizeLad = IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_LAD;
constexpr ULONG kCopyHdl = IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDL, kCopyHdw = IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDW,
                kCopyMembases = IOCTL_VIDEO_TAVO_QUERY_CURRENT_MEMBASES;

TEST_F(ExportTest, SizeRequests) {
  // The size requests report what the record's header says, so the test has to fill in the header
  // sizes first.
  board_.h.hdr.size = sizeof(HDL);
  board_.hdw[0].hdr.size = HDW_SIZE_3D;
  EXPECT_EQ(Send(kSizeHdl, 0, 4), NO_ERROR);
  EXPECT_TRUE(handled_);
  EXPECT_EQ(status_.Information, 4u);
  EXPECT_EQ(OutWord(), sizeof(HDL));
  EXPECT_EQ(Send(kSizeHdl, 0, 8), ERROR_INSUFFICIENT_BUFFER);  // exactly 4 output bytes
  // On a length error, Information carries the size that would have been accepted.
  EXPECT_EQ(status_.Information, 4u);
  EXPECT_EQ(Send(kSizeHdw, 4, 4, 0), NO_ERROR);
  EXPECT_EQ(OutWord(), static_cast<ULONG>(HDW_SIZE_3D));
  EXPECT_EQ(Send(kSizeHdw, 0, 4), ERROR_INSUFFICIENT_BUFFER);  // no index
  EXPECT_EQ(Send(kSizeHdw, 4, 4, 3), ERROR_INVALID_PARAMETER);  // no device 3
  EXPECT_EQ(Send(kSizeExt, 4, 4, 8), ERROR_INVALID_PARAMETER);  // no slot 8
  // Empty slots and records without a header report 0.
  EXPECT_EQ(Send(kSizeHdw, 4, 4, 2), NO_ERROR);
  EXPECT_EQ(OutWord(), 0u);
  EXPECT_EQ(Send(kSizeLad, 0, 4), NO_ERROR);
  EXPECT_EQ(OutWord(), 0u);
  // Slot 2 is now occupied, unlike the empty ones above, but its header bytes are all zero, so the
  // size still has to come back as 0.
  uint8_t headerless[64] = {};
  board_.h.ext[2] = headerless;
  EXPECT_EQ(Send(kSizeExt, 4, 4, 2), NO_ERROR);
  EXPECT_EQ(OutWord(), 0u);
}

TEST_F(ExportTest, CopyRequests) {
  board_.mb.hdr.size = sizeof(MEMBASES);
  board_.mb.count = 1;
  board_.mb.entry[0].phys = 0xC4000000;
  // One byte short of the record is the closest failing length.
  EXPECT_EQ(Send(kCopyMembases, 0, sizeof(MEMBASES) - 1), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(status_.Information, sizeof(MEMBASES));  // the size needed
  // A copy accepts a larger buffer, unlike the size requests with their exact 4 bytes, and
  // Information then tells how much was copied, not how much room there was.
  EXPECT_EQ(Send(kCopyMembases, 0, sizeof(MEMBASES) + 10), NO_ERROR);
  EXPECT_EQ(status_.Information, sizeof(MEMBASES));
  EXPECT_EQ(std::memcmp(buffer_.data(), &board_.mb, sizeof(MEMBASES)), 0);

  // The header size decides the length of the copy: 72 bytes are returned although the request
  // offers 272.
  board_.hdw[0].hdr.size = 72;
  board_.hdw[0].board_code = 0xA40;
  EXPECT_EQ(Send(kCopyHdw, 0, 272), ERROR_INSUFFICIENT_BUFFER);  // no index input
  // The missing part is the input index, so the size reported is that of the index, not of the
  // record.
  EXPECT_EQ(status_.Information, 4u);
  EXPECT_EQ(Send(kCopyHdw, 4, 272, 0), NO_ERROR);
  EXPECT_EQ(status_.Information, 72u);
  HDW copy;
  // Only the first 72 bytes of the local record are filled, so only fields within them may be
  // read; board_code is one of them.
  std::memcpy(&copy, buffer_.data(), 72);
  EXPECT_EQ(copy.board_code, 0xA40);
  EXPECT_EQ(Send(kCopyHdw, 4, 272, 7), ERROR_INVALID_PARAMETER);

  board_.ext->pHandle = nullptr;
  EXPECT_NE(Send(kCopyHdl, 0, 200), NO_ERROR);
  // With no handle there is no record to measure, so no needed size is given either.
  EXPECT_EQ(status_.Information, 0u);
}

TEST_F(ExportTest, OtherCodesAreNotExportRequests) {
  // Mixes codes of other requests with two that lie just 2 beyond real export codes, so a loose
  // range check would be noticed. Only handled_ matters; the status from Send() is ignored.
  for (ULONG code : {IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD,
                     IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDL + 2, IOCTL_VIDEO_TAVO_MAP_MEMORY,
                     IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDL + 2}) {
    Send(code, 4, 4);
    EXPECT_FALSE(handled_) << std::hex << code;
  }
}

TEST_F(ExportTest, FirstApertureOfAKind) {
  board_.Aperture(GFX_AP_GLINT_CTRL, 0xC4000000, 0x20000, 0x1000);
  board_.Aperture(GFX_AP_LINEAR, 0xC0000000, 0x800000, 0x2000);
  board_.Aperture(GFX_AP_LINEAR, 0xD0000000, 0x400000, 0x3000);
  // Nonzero start values make it visible that a search without a match sets both outputs to 0,
  // rather than leaving them as they were.
  ULONG phys = 1, len = 1;
  EXPECT_TRUE(TAVO_GetRequestedPhysAddrAndRange(&board_.h, GFX_AP_LINEAR, &phys, &len));
  EXPECT_EQ(phys, 0xC0000000u);
  EXPECT_EQ(len, 0x800000u);
  EXPECT_FALSE(TAVO_GetRequestedPhysAddrAndRange(&board_.h, GFX_AP_S3_MMIO, &phys, &len));
  EXPECT_EQ(phys, 0u);
  EXPECT_EQ(len, 0u);
  // A missing table is a different failure from a kind not found: the call returns before it
  // touches the outputs, so the 5 must survive.
  phys = len = 5;
  board_.h.membases = nullptr;
  EXPECT_FALSE(TAVO_GetRequestedPhysAddrAndRange(&board_.h, GFX_AP_LINEAR, &phys, &len));
  EXPECT_EQ(phys, 5u);  // left alone
  EXPECT_FALSE(TAVO_GetRequestedPhysAddrAndRange(nullptr, GFX_AP_LINEAR, &phys, &len));
}

// ---- Discovery on booted machines -----------------------------------------------------

hw::MachineDesc DefaultDesc() { return support::MachineDesc("default.json"); }

// Returns a reference into m, so edits change the machine that is booted later. Make them before
// Boot().
hw::DeviceDesc& Glint(hw::MachineDesc& m) { return support::GlintBoard(m); }

class DiscoveryTest : public EntryTest {
 protected:
  // Builds the machine and runs the driver's entry on it. A failed ASSERT here leaves only this
  // helper, not the calling test, which is why tests check the device count again before they use
  // Ext(0).
  void Boot(const hw::MachineDesc& m, NTSTATUS expect = STATUS_SUCCESS) {
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(m, &err)) << err;
    std::memset(_i_pci_slot_void, 0, sizeof _i_pci_slot_void);
    PDRIVER_OBJECT drv = nt::CreateDriverObject("trovam");
    // The registry path comes from the simulated driver object, so the driver reads the same
    // service key that the machine's registry entries are placed under.
    ASSERT_EQ(DriverEntry(drv, nt::DriverRegistryPath(drv)), expect);
  }
  PHW_DEVICE_EXTENSION Ext(size_t i) { return static_cast<PHW_DEVICE_EXTENSION>(nt::VideoDevices().at(i).extension); }
};

TEST_F(DiscoveryTest, ContextAfterOneClaim) {
  Boot(DefaultDesc());
  ASSERT_EQ(nt::VideoDevices().size(), 1u);
  PHW_DEVICE_EXTENSION e = Ext(0);
  PHW_CONTEXT ctx = e->pContext;
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->ulBoardCount, 1u);
  EXPECT_EQ(ctx->ulCurrentBoard, 0u);  // reset to board 0 after registration
  EXPECT_EQ(ctx->ulFirstBoardCode, 0xA40u);
  EXPECT_EQ(ctx->pExtension[0], e);
  EXPECT_EQ(ctx->pHandle[0], e->pHandle);
  // Extension, context and handle point at one another, and the reset path has to clear the links
  // on both the extension and the context.
  EXPECT_EQ(e->pHandle->owner, e);
  // The board sits at device 5, and device numbers start at bit 3, so the next slot to scan is 6
  // << 3 = 48. Bus 1 has not been entered, so its position is still its first slot, 1 << 8 = 256.
  EXPECT_EQ(ctx->ulNextSlot[0], 6u << 3);  // the scan goes on after the board
  EXPECT_EQ(ctx->ulNextSlot[1], 1u << 8);
  EXPECT_EQ(ctx->ulActiveVga, 2u << 3);
  // In the PCI command register, bits 0 and 1 enable I/O and memory decoding, so 3 means both are
  // on.
  EXPECT_EQ(ctx->usActiveVgaCommand, 3u);
  EXPECT_EQ(ctx->ullLoops10us, 10u);  // calibrated on the tick count, not the default
  EXPECT_EQ(ctx->ulFlags & TAVO_FLAG_RESTRICTED_GAMMA, 0u);  // EEPROM word 6 has bit 3
  EXPECT_EQ(Narrow(ctx->RegistryPathCopy), kService);
  // The path copy must be terminated just past its Length, which does not count the terminator.
  EXPECT_EQ(ctx->RegistryPathBuffer[ctx->RegistryPathCopy.Length / 2], 0);
  EXPECT_TRUE(e->bDisplayControlReady);
  EXPECT_NE(e->pControlRegisters, nullptr);
  EXPECT_EQ(e->pDacWindow, static_cast<PUCHAR>(e->pControlRegisters) + 0x4000);
  EXPECT_EQ(e->ulWord116, 0u);
  EXPECT_EQ(e->ulWord120, 1u);
  EXPECT_EQ(e->ulDacKind, 0u);
  EXPECT_EQ(e->ulBusNumber, 0u);
  EXPECT_EQ(e->pDriverObject, ctx->pDriverObject);
  // Succeeds because the bus still holds the configuration seen at claim time;
  // InitializeNoticesAChangedConfiguration covers the other case.
  EXPECT_TRUE(S3Initialize(e));
}

TEST_F(DiscoveryTest, RegistryFlagsAndRestrictedGamma) {
  hw::MachineDesc m = DefaultDesc();
  // Clearing the word removes bit 3, which the default board has set. The restriction applies when
  // the bit is absent, so the flag should now appear.
  Glint(m).SetEeprom(6, 0x0000);
  for (const char* name : {"ExportOnlyDoubleBufferModes", "ICDInterface.PFD_STEREO"})
    m.registry.push_back(support::Dword(support::ServiceKey(), name, 1));
  Boot(m);
  ASSERT_EQ(nt::VideoDevices().size(), 1u);
  const ULONG flags = Ext(0)->pContext->ulFlags;
  // An exact comparison, so any flag beyond these three fails the test as well.
  EXPECT_EQ(flags, TAVO_FLAG_DOUBLE_BUFFER_ONLY | TAVO_FLAG_STEREO | TAVO_FLAG_RESTRICTED_GAMMA);
}

TEST_F(DiscoveryTest, InitializeNoticesAChangedConfiguration) {
  Boot(DefaultDesc());
  ASSERT_EQ(nt::VideoDevices().size(), 1u);
  ULONG bar = 0xC6000000;
  // Rewrites the base address register at offset 0x18 of the board's function 1 after the driver
  // has claimed it. Initialization must see the difference and refuse.
  HalSetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(5, 1), &bar, 0x18, 4);
  EXPECT_FALSE(S3Initialize(Ext(0)));
  EXPECT_EQ(Ext(0)->pContext->ulCurrentBoard, 0u);
}

TEST_F(DiscoveryTest, RejectedCandidateLeavesNothingBehind) {
  hw::MachineDesc m = DefaultDesc();
  // A copy by value, so the changes below leave the original board as it is.
  hw::DeviceDesc copy = Glint(m);
  // Device 3 comes before device 5 in the scan, so the copy is probed and rejected before the real
  // board is reached.
  copy.device = 3;
  // Word 2 supplies the board code. 0xA41 is a GLint code that fails the platform test, so the
  // copy is recognized and then turned down.
  copy.SetEeprom(2, 0xA41);
  // Moves the copy's apertures up by 0x08000000, for example from 0xC4000000 to 0xCC000000, so
  // that anything left over from it can be told from the real board's addresses.
  for (hw::FunctionDesc& f : copy.functions)
    for (hw::BarDesc& b : f.bars) b.value += 0x08000000;
  m.devices.push_back(copy);
  Boot(m);
  ASSERT_EQ(nt::VideoDevices().size(), 1u);
  PHW_DEVICE_EXTENSION e = Ext(0);
  EXPECT_EQ(e->ulPciAddress, 5u << 3);
  EXPECT_EQ(e->pContext->ulProbeIndex, 1u);  // library board 0 was the rejected one
  // The low five bits of a slot number are the device. A valid snapshot for device 3 would be a
  // remnant of the rejected copy.
  for (const TAVO_PCI_SNAPSHOT& s : e->PciSnapshot)
    if (s.bValid) {
      EXPECT_EQ(s.ulSlot & 31, 5u) << "snapshot of slot " << s.ulSlot;
    }
  EXPECT_EQ(e->ulFirstRegisterAperture & 0xFF000000, 0xC4000000u);
  // The window covers the shifted addresses. The claimed list must not contain a range that starts
  // there, or the driver would hold resources of a board it refused.
  for (ULONG i = 0; i < e->ulAccessRangeCount; i++) {
    const ULONGLONG start = e->AccessRanges[i].RangeStart.QuadPart;
    EXPECT_FALSE(start >= 0xC8000000 && start < 0xCD000000) << std::hex << start;
  }
}

TEST_F(DiscoveryTest, RegistryPathMustFitTheContext) {
  std::string err;
  // Loads the machine without starting the driver, unlike Boot(), so that DriverEntry can be
  // called with hand-made paths.
  ASSERT_TRUE(hw::LoadMachineFile(support::MachinePath("default.json"), &err)) << err;
  PDRIVER_OBJECT drv = nt::CreateDriverObject("trovam");
  // 600 characters make 1200 bytes, meant to exceed the context's path buffer; the path has to be
  // refused, not cut short.
  std::vector<WCHAR> longpath(600, 'k');
  UNICODE_STRING p{static_cast<USHORT>(longpath.size() * 2), static_cast<USHORT>(longpath.size() * 2),
                   longpath.data()};
  EXPECT_EQ(DriverEntry(drv, &p), STATUS_INVALID_PARAMETER);
  // A Length of 3 bytes is not a whole number of 16-bit characters.
  UNICODE_STRING odd{3, 4, longpath.data()};
  EXPECT_EQ(DriverEntry(drv, &odd), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(DriverEntry(drv, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(nt::VideoDevices().empty());
}

TEST_F(DiscoveryTest, FindAdapterRefusesBadConfiguration) {
  Boot(DefaultDesc());
  // A second, blank extension is paired with the context of the booted driver, so the calls below
  // do not disturb the device already claimed.
  auto ext = std::make_unique<HW_DEVICE_EXTENSION>();
  std::memset(ext.get(), 0, sizeof(HW_DEVICE_EXTENSION));
  VIDEO_PORT_CONFIG_INFO cfg{};
  cfg.Length = sizeof cfg;
  cfg.AdapterInterfaceType = PCIBus;
  // Starts as TRUE so that the FALSE expected after the first refusal must have been written by
  // the call.
  UCHAR again = TRUE;
  EXPECT_EQ(S3FindAdapter(ext.get(), Ext(0)->pContext, nullptr, nullptr, &again), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(again, FALSE);
  // An odd length cannot be the size of this structure. Each bad field is put right before the
  // next one is broken, so every call has one reason to fail.
  cfg.Length = 0x47;
  EXPECT_EQ(S3FindAdapter(ext.get(), Ext(0)->pContext, nullptr, &cfg, &again), ERROR_INVALID_PARAMETER);
  cfg.Length = sizeof cfg;
  cfg.AdapterInterfaceType = Isa;
  EXPECT_EQ(S3FindAdapter(ext.get(), Ext(0)->pContext, nullptr, &cfg, &again), ERROR_INVALID_PARAMETER);
  cfg.AdapterInterfaceType = PCIBus;
  // A missing context gives a different error from a bad configuration: the device is reported as
  // not there.
  EXPECT_EQ(S3FindAdapter(ext.get(), nullptr, nullptr, &cfg, &again), ERROR_DEV_NOT_EXIST);
  // The bus holds no further board.
  EXPECT_EQ(S3FindAdapter(ext.get(), Ext(0)->pContext, nullptr, &cfg, &again), ERROR_DEV_NOT_EXIST);
}

TEST_F(DiscoveryTest, ResourceReportLeavesOutPortsAndTheBiosRange) {
  // Without a DMA pool there is no GlintDMA device, and the video device
  // stays the driver's first device object, which the report names.
  hw::MachineDesc m = DefaultDesc();
  m.registry.push_back(support::Dword(support::ServiceKey(), "GLintDMA.NumberOfBuffers", 0));
  Boot(m);
  PHW_DEVICE_EXTENSION e = Ext(0);
  // One range for each way of being handled: exclusive memory, the BIOS range at 0xC0000, an I/O
  // port range, and shared memory at 0xA0000. The second and third must be left out, so two memory
  // ranges plus the interrupt make three resources.
  VIDEO_ACCESS_RANGE r[4]{};
  r[0].RangeStart.QuadPart = 0xC4000000;
  r[0].RangeLength = 0x20000;
  r[1].RangeStart.QuadPart = 0xC0000;
  r[1].RangeLength = 0x8000;
  r[1].RangeShareable = 1;
  r[2].RangeStart.QuadPart = 0x3C0;
  r[2].RangeLength = 0x10;
  r[2].RangeInIoSpace = 1;
  r[2].RangeShareable = 1;
  r[3].RangeStart.QuadPart = 0xA0000;
  r[3].RangeLength = 0x10000;
  r[3].RangeShareable = 1;
  // Booting may already have added reports, so the checks count from here instead of from zero.
  const size_t before = nt::ResourceReports().size();
  ASSERT_EQ(TavoPortVerifyAccessRangesAndIRQ(e, 4, r, TRUE, e->pConfigInfo, 11), NO_ERROR);
  ASSERT_EQ(nt::ResourceReports().size(), before + 1);
  const nt::ResourceReport& rep = nt::ResourceReports().back();
  ASSERT_EQ(rep.resources.size(), 3u);
  EXPECT_EQ(rep.resources[0].start, 0xC4000000u);
  EXPECT_EQ(rep.resources[0].share, CmResourceShareDeviceExclusive);
  EXPECT_EQ(rep.resources[1].start, 0xA0000u);
  EXPECT_EQ(rep.resources[1].share, CmResourceShareShared);
  EXPECT_EQ(rep.resources[2].type, CmResourceTypeInterrupt);
  // The interrupt number passed in, 11, is expected as both level and vector.
  EXPECT_EQ(rep.resources[2].level, 11u);
  EXPECT_EQ(rep.resources[2].vector, 11u);

  // Without an interrupt nothing is reported; a pool failure refuses.
  EXPECT_EQ(TavoPortVerifyAccessRangesAndIRQ(e, 1, r, FALSE, e->pConfigInfo, 0), NO_ERROR);
  EXPECT_EQ(nt::ResourceReports().size(), before + 1);
  hw::M().faults.FailPoolAt(1);
  EXPECT_EQ(TavoPortVerifyAccessRangesAndIRQ(e, 1, r, TRUE, e->pConfigInfo, 11), ERROR_INVALID_PARAMETER);
}

TEST_F(DiscoveryTest, ResetDestroysTheHandlesOnce) {
  Boot(DefaultDesc());
  PHW_DEVICE_EXTENSION e = Ext(0);
  // FALSE is the expected result of every call here, so the effect is checked through the pointers
  // and the range count instead.
  EXPECT_FALSE(TavoVidResetHw(e, 80, 50));
  EXPECT_EQ(e->pHandle, nullptr);
  EXPECT_EQ(e->pContext->pHandle[0], nullptr);
  EXPECT_EQ(e->ulAccessRangeCount, 0u);
  // The first call cleared the handle in both the extension and the context, so a repeat finds
  // nothing left to destroy. A null extension must be tolerated as well.
  EXPECT_FALSE(TavoVidResetHw(e, 80, 50));
  EXPECT_FALSE(TavoVidResetHw(nullptr, 80, 50));
}

}  // namespace
