// The access log: each bus access of the default machine as one decoded
// line (device, register name by model kind, index registers resolved), and
// nothing once the log is closed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "hal.h"
#include "hw/machine.h"
#include "hw/pci.h"
#include "hw/trace.h"
#include "machines.h"

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') out.push_back(l);
  return out;
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hw::LoadMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/default.json", &error)) << error;
    hw::GlintBoard* b = hw::M().Glint();
    ASSERT_NE(b, nullptr);
    hw::PciFunction* f = b->functions[0];
    for (unsigned i = 0; i < f->BarCount(); ++i)
      if (f->bars[i].region == b->Control(0)) control_ = f->BarBase(i);
    ASSERT_NE(control_, 0u);
    slot_ = b->device;
    path_ = support::TempPath("trace_test.log");
  }
  void TearDown() override {
    hw::trace::Stop();
    hw::ResetMachine();
  }
  hw::u32 control_ = 0, slot_ = 0;
  std::string path_;
};

TEST_F(Trace, EachBusAccessIsOneDecodedLine) {
  PHYSICAL_ADDRESS at{};
  at.QuadPart = control_;
  auto* regs = static_cast<UCHAR*>(MmMapIoSpace(at, 0x10000, MmNonCached));
  ASSERT_NE(regs, nullptr);
  ASSERT_TRUE(hw::trace::Start(path_));
  WRITE_REGISTER_UCHAR(regs + 0x4020, 0x02);  // RAMDAC index low, high, then data
  WRITE_REGISTER_UCHAR(regs + 0x4028, 0x00);
  READ_REGISTER_UCHAR(regs + 0x4030);
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x8000 + 0x188 * 8), 0x1234);  // a core register by tag
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x8000 + 0x3FF * 8), 5);       // a tag without a name
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x0038), 7);
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3D4), 0x11);  // the CRTC data port is named by its index
  READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3D5));
  WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(0x3C4), 0x0F02);  // index and data in one access
  READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0xFFF0));            // nothing answers there
  ULONG bar = 0, none = 0;
  HalGetBusDataByOffset(PCIConfiguration, 0, slot_, &bar, 0x10, 4);
  HalGetBusDataByOffset(PCIConfiguration, 0, 1, &none, 0, 4);  // an empty slot
  const uint64_t written = hw::trace::Stop();
  char id[64];
  std::snprintf(id, sizeof id, "00:%02X.0+0x10 GLINT_board/fn0 BAR0 = 0x%08lX", slot_, bar);
  const auto addr = [&](hw::u32 off) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", control_ + off);
    return std::string(b);
  };
  const std::vector<std::string> want = {
      "W1 mem " + addr(0x4020) + " GLINT_board/control0 DacIndexLow = 0x02",
      "W1 mem " + addr(0x4028) + " GLINT_board/control0 DacIndexHigh = 0x00",
      "R1 mem " + addr(0x4030) + " GLINT_board/control0 DacIndexData[0002] = 0x",
      "W4 mem " + addr(0x8C40) + " GLINT_board/control0 Sync = 0x00001234",
      "W4 mem " + addr(0x8000 + 0x3FF * 8) + " GLINT_board/control0 tag 3FF = 0x00000005",
      "W4 mem " + addr(0x0038) + " GLINT_board/control0 ErrorFlags = 0x00000007",
      "W1 port 0x03D4 primary_VGA/vga-ports CRTCIndex = 0x11",
      "R1 port 0x03D5 primary_VGA/vga-ports CR11 = 0x",
      "W2 port 0x03C4 primary_VGA/vga-ports SeqIndex = 0x0F02",
      "W1 port 0x03C5 primary_VGA/vga-ports SR02 = 0x0F",
      "R1 port 0xFFF0 - = 0xFF",
      "R4 cfg " + std::string(id),
      "R2 cfg 00:01.0+0x00 - VendorID = 0xFFFF",
  };
  const std::vector<std::string> got = Lines(path_);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(written, want.size());
  uint64_t last = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    // 12 digits of virtual time, never going back.
    ASSERT_GT(got[i].size(), 13u);
    const uint64_t t = std::stoull(got[i].substr(0, 12));
    EXPECT_GE(t, last);
    last = t;
    EXPECT_EQ(got[i].substr(13, want[i].size()), want[i]) << i;
  }
  EXPECT_EQ(bar & ~0xFu, control_);
  MmUnmapIoSpace(regs, 0x10000);
}

// Each configuration field is printed by its name, a byte read at its
// first offset; a byte inside a field or past the header has none.
TEST_F(Trace, ConfigFieldsAreNamedAtTheirOffsets) {
  struct Case {
    hw::u32 offset;
    const char* name;
  };
  const Case cases[] = {
      {0x00, "VendorID"},      {0x02, "DeviceID"},     {0x04, "Command"},
      {0x06, "Status"},        {0x08, "RevisionID"},   {0x09, "ClassCode"},
      {0x0C, "CacheLineSize"}, {0x0D, "LatencyTimer"}, {0x0E, "HeaderType"},
      {0x0F, "BIST"},          {0x10, "BAR0"},         {0x14, "BAR1"},
      {0x18, "BAR2"},          {0x1C, "BAR3"},         {0x20, "BAR4"},
      {0x24, "BAR5"},          {0x28, "CardbusCIS"},   {0x2C, "SubsystemVendorID"},
      {0x2E, "SubsystemID"},   {0x30, "ExpansionROM"}, {0x34, "CapabilitiesPtr"},
      {0x3C, "InterruptLine"}, {0x3D, "InterruptPin"}, {0x3E, "MinGnt"},
      {0x3F, "MaxLat"},        {0x01, nullptr},        {0x11, nullptr},
      {0x38, nullptr},         {0x40, nullptr},
  };
  // The table the trace reads names no field this list leaves out.
  size_t named = 0;
  for (const Case& c : cases) named += c.name != nullptr;
  EXPECT_EQ(std::size(hw::pci::kConfigFields), named);

  ASSERT_TRUE(hw::trace::Start(path_));
  for (const Case& c : cases) {
    UCHAR b = 0;
    HalGetBusDataByOffset(PCIConfiguration, 0, slot_, &b, c.offset, 1);
  }
  hw::trace::Stop();
  const std::vector<std::string> got = Lines(path_);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    char want[96];
    std::snprintf(want, sizeof want, " R1 cfg 00:%02X.0+0x%02X GLINT_board/fn0%s%s = 0x", slot_, cases[i].offset,
                  cases[i].name ? " " : "", cases[i].name ? cases[i].name : "");
    EXPECT_NE(got[i].find(want), std::string::npos) << got[i] << " lacks" << want;
  }
}

// Input-FIFO window words are named by what the chip's decoder takes them
// for: a header, or a value of its tag (an indexed header's values by the
// tags of its mask bits).
TEST_F(Trace, InputFifoWordsAreNamedByTheirTags) {
  PHYSICAL_ADDRESS at{};
  at.QuadPart = control_;
  auto* regs = static_cast<UCHAR*>(MmMapIoSpace(at, 0x10000, MmNonCached));
  ASSERT_NE(regs, nullptr);
  auto* fifo = reinterpret_cast<PULONG>(regs + 0x2000);
  ASSERT_TRUE(hw::trace::Start(path_));
  WRITE_REGISTER_ULONG(fifo, 0x188);  // Sync, one value
  WRITE_REGISTER_ULONG(fifo + 1, 0);
  WRITE_REGISTER_ULONG(fifo + 2, 1u << 16 | 0x3FF);  // two values of an unnamed tag
  WRITE_REGISTER_ULONG(fifo + 3, 1);
  WRITE_REGISTER_ULONG(fifo + 4, 2);
  WRITE_REGISTER_ULONG(fifo + 5, 0x5u << 16 | 0x8000 | 0x186);  // indexed: tags 0x186 and 0x188
  WRITE_REGISTER_ULONG(fifo + 6, 3);
  WRITE_REGISTER_ULONG(fifo + 7, 4);
  hw::trace::Stop();
  const std::vector<std::string> want = {"InFIFO:header", "InFIFO:Sync",   "InFIFO:header", "InFIFO:tag3FF",
                                         "InFIFO:tag3FF", "InFIFO:header", "InFIFO:tag186", "InFIFO:Sync"};
  const std::vector<std::string> got = Lines(path_);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NE(got[i].find(" GLINT_board/control0 " + want[i] + " = "), std::string::npos) << got[i];
  MmUnmapIoSpace(regs, 0x10000);
}

TEST_F(Trace, NothingIsLoggedOnceTheLogIsClosed) {
  ASSERT_TRUE(hw::trace::Start(path_));
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3D4), 0x11);
  EXPECT_EQ(hw::trace::Stop(), 1u);
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3D4), 0x12);
  ULONG v = 0;
  HalGetBusDataByOffset(PCIConfiguration, 0, slot_, &v, 0, 4);
  EXPECT_EQ(Lines(path_).size(), 1u);
  EXPECT_FALSE(hw::trace::Start("/nonexistent-dir/trace.log"));
  EXPECT_FALSE(hw::trace::On());
}

}  // namespace
