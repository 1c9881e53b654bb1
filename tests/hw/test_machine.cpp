// Machine descriptions: the reference machine, the EEPROM checksum, the JSON
// reader's checks, BIOS images, S3 port claims and resetting.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "hal.h"
#include "hw/machine.h"
#include "hw/region.h"
#include "machines.h"

namespace {

using hw::u16;
using hw::u32;

// Loaded by the DefaultMachine fixture before each of its tests, and directly by the two plain
// tests that need a working machine to start from: the one for rejected descriptions and the one
// for resetting.
const std::string kDefault = support::MachinePath("default.json");

// Reads PCI configuration space the way a driver does, through the HAL. v starts at 0 and is
// filled from its low byte up, so a read of 1 or 2 bytes comes back zero-extended. The count the
// HAL returns is dropped, so callers judge by the value alone whether a device answered.
u32 Cfg(ULONG bus, ULONG dev, ULONG fn, ULONG off, ULONG size = 4) {
  u32 v = 0;
  HalGetBusDataByOffset(PCIConfiguration, bus, PCI_SLOT(dev, fn), &v, off, size);
  return v;
}

// Fixed results that pin the algorithm, so that a change to it can't pass just because writer and
// checker changed together. A zero word doesn't give a zero checksum (0xCCCD), while the word
// 0xFFFF does, so 0 is a legitimate result and can't stand for "no checksum".
TEST(EepromChecksum, KnownVectors) {
  const u16 zero = 0, one = 1, ones = 0xFFFF;
  EXPECT_EQ(hw::EepromChecksum(&zero, 1), 0xCCCD);
  EXPECT_EQ(hw::EepromChecksum(&one, 1), 0x6666);
  EXPECT_EQ(hw::EepromChecksum(&ones, 1), 0x0000);
  u16 zeros[63] = {};
  EXPECT_EQ(hw::EepromChecksum(zeros, 63), 0x86F2);
}

// Builds the reference machine afresh for each test, so a test may change configuration registers
// without undoing it. The ASSERT in SetUp is fatal: when the load fails, gtest skips the test
// body, which would otherwise follow null board pointers.
class DefaultMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(hw::LoadMachineFile(kDefault, &err)) << err;
  }
};

TEST_F(DefaultMachine, BusesAndDevices) {
  EXPECT_EQ(hw::M().name, "default");
  EXPECT_EQ(hw::M().RamBytes(), 64u << 20);
  EXPECT_EQ(hw::M().ram_base, 0x00100000u);
  EXPECT_EQ(hw::M().pci.BusCount(), 1u);
  // The dword at offset 8 holds the revision in its low byte and the class code in the three bytes
  // above, hence the shift by 8 wherever a class is compared.
  EXPECT_EQ(Cfg(0, 0, 0, 8) >> 8, 0x060000u) << "host bridge";
  // Exactly one display device decodes I/O and memory: the primary VGA.
  std::vector<u32> primaries;
  // Probes function 0 of each of the 32 possible slots on bus 0, as a bus scan would.
  for (ULONG dev = 0; dev < 32; ++dev) {
    u32 id = Cfg(0, dev, 0, 0);
    // An empty slot can show in two ways: all four bytes as ones, or just the vendor word filled
    // with 0xFFFF while the upper half keeps the 0 that Cfg started from.
    if (id == 0xFFFFFFFF || id == 0xFFFF) continue;
    u32 cls = Cfg(0, dev, 0, 8) >> 8;
    // The top byte of the class code is the base class, 3 for display. Bits 0 and 1 of the command
    // register are I/O and memory decode, so command 3 counts as a primary and command 2, memory
    // only, does not.
    if ((cls >> 16) == 3 && (Cfg(0, dev, 0, 4, 2) & 3) == 3) primaries.push_back(dev);
  }
  EXPECT_EQ(primaries, std::vector<u32>{2});
  EXPECT_EQ(Cfg(0, 2, 0, 8) >> 8, 0x030000u);
  // Its BIOS is shadowed where the firmware leaves the boot VGA's BIOS.
  EXPECT_EQ(hw::PhysRead(0xC0000, 2), 0xAA55u);
  // The third byte of a BIOS image is its length in 512-byte blocks: 64 blocks are 32 KB.
  EXPECT_EQ(hw::PhysRead(0xC0002, 1), 64u);
}

// Checks the two-function board from both sides: what configuration space reports and what the
// board object holds. The BAR checks compare region pointers, so they prove that an aperture shows
// the board's own memory and not a second one of equal size.
TEST_F(DefaultMachine, GlintBoard) {
  hw::GlintBoard* g = hw::M().Glint();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->functions.size(), 2u);
  // The identification dword has the device ID in its upper half and the vendor ID in its lower
  // half, so 0x00083D3D is device 8 of vendor 0x3D3D.
  EXPECT_EQ(Cfg(g->bus, g->device, 0, 0), 0x00083D3Du);  // GLINT Gamma
  EXPECT_EQ(Cfg(g->bus, g->device, 1, 0), 0x00063D3Du);  // GLINT MX
  // Bit 7 of the header type marks a multi-function device. A bus scan that finds it clear on
  // function 0 may skip the other functions, and the MX at function 1 would stay hidden.
  EXPECT_EQ(Cfg(g->bus, g->device, 0, 0x0E, 1) & 0x80, 0x80u);
  EXPECT_EQ(g->ramdac, "RGB526DB");
  EXPECT_EQ(g->frame_buffer->installed(), 8u << 20);
  EXPECT_EQ(g->local_buffer->installed(), 16u << 20);
  // Every function has a 128 KB control region at 0x10.
  for (hw::PciFunction* f : g->functions) {
    EXPECT_EQ(f->bars[0].size, 0x20000u);
    EXPECT_EQ(f->bars[0].region, g->Control(f->function));
  }
  // The MX shows both memories behind 32 MB apertures.
  hw::PciFunction* mx = g->Function(1);
  EXPECT_EQ(mx->bars[1].region, g->local_buffer);
  EXPECT_EQ(mx->bars[2].region, g->frame_buffer);
  // The aperture is larger than the 8 MB of frame buffer installed, so software can't take the BAR
  // size for the memory size.
  EXPECT_EQ(mx->bars[2].size, 32u << 20);
  // The capability probe finds power management on the Gamma.
  EXPECT_TRUE(Cfg(0, g->device, 0, 6, 2) & 0x10);
  // Follows the capability list by hand: the byte at 0x34 is the offset of the first capability,
  // and the first byte there is its ID, 1 for power management. The status bit tested above says
  // that the list exists.
  EXPECT_EQ(Cfg(0, g->device, 0, Cfg(0, g->device, 0, 0x34, 1), 1), 1u);
}

// Ties the reference EEPROM's words to the accessors that decode them, so an edit to the
// description that shifts a word shows up here.
TEST_F(DefaultMachine, EepromWords) {
  hw::GlintBoard* g = hw::M().Glint();
  ASSERT_TRUE(g->has_eeprom);
  EXPECT_TRUE(g->EepromChecksumOk());
  // Word 0 holds the checksum of the 63 words after it and isn't part of its own sum. A change to
  // any of those words in the description needs word 0 to follow.
  EXPECT_EQ(g->eeprom[0], hw::EepromChecksum(&g->eeprom[1], 63));
  EXPECT_EQ(g->BoardCode(), 0xA40);
  EXPECT_EQ(g->SerialNumber(), 0x080004D2u);
  EXPECT_EQ(g->eeprom[7], 55000);  // 220 MHz in 4 kHz units
  EXPECT_EQ(g->eeprom[8], 25000);
  EXPECT_EQ(g->eeprom[14], 25000);
  EXPECT_EQ(g->eeprom[11], 400);
  EXPECT_EQ(g->eeprom[12], 300);
}

TEST_F(DefaultMachine, MemoryBarsArePlausibleAndDisjoint) {
  struct Range {
    u32 base, size;
  };
  std::vector<Range> ranges;
  // Takes only BARs that are in use (size not 0) and map memory; I/O BARs live in another address
  // space and can't collide with these.
  for (hw::PciFunction* f : hw::M().pci.Functions())
    for (unsigned i = 0; i < f->BarCount(); ++i)
      if (f->bars[i].size && !f->bars[i].io) ranges.push_back({f->BarBase(i), f->bars[i].size});
  // Guards the loops below, which would pass without checking anything if no ranges had been
  // collected.
  ASSERT_GE(ranges.size(), 5u);
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_GE(ranges[i].base, 0x80000000u);
    // The sum is done in 64 bits, because a range ending at 4 GB would wrap to 0 in 32 bits and
    // slip under the limit.
    EXPECT_LE(hw::u64(ranges[i].base) + ranges[i].size, 0xF0000000u);
    EXPECT_EQ(ranges[i].base % ranges[i].size, 0u) << "naturally aligned";
    // Compares each pair once. Two ranges are disjoint when one ends at or before the start of the
    // other, so ranges that merely touch are accepted.
    for (size_t k = 0; k < i; ++k)
      EXPECT_TRUE(ranges[i].base + ranges[i].size <= ranges[k].base || ranges[k].base + ranges[k].size <= ranges[i].base);
  }
}

// The image's bytes sum to zero whatever the patches: one far out, one over
// the last byte (which the checksum keeps), one the header takes, patches
// that overlap, one past the end.
TEST(BiosImage, EveryImageSumsToZero) {
  // Each patch is an offset and the bytes to lay there.
  struct Case {
    const char* what;
    u32 size;
    std::vector<std::pair<u32, std::vector<hw::u8>>> patches;
  };
  // The offsets are picked against the image's edges. In the 1024-byte image, five bytes from 1020
  // put 0x44 on the last byte, 1023, and 0x55 beyond the end. In the 4096-byte image the second
  // patch covers 102 and 103, the back half of the first. 700 is no multiple of 512, the unit in
  // which an image states its length.
  const Case cases[] = {
      {"no patch", 0x8000, {}},
      {"near the end", 0x8000, {{0x7FF0, {1, 2, 3, 4, 5}}}},
      {"over the last byte", 1024, {{1020, {0x11, 0x22, 0x33, 0x44, 0x55}}}},
      {"over the header", 512, {{0, {0xFF, 0xFF, 0xFF, 0xFF}}}},
      {"overlapping, the later wins", 4096, {{100, {9, 9, 9, 9}}, {102, {0, 0}}, {3000, {0x80}}}},
      {"past the end", 512, {{600, {7, 7}}}},
      {"size rounded up", 700, {{650, {0xA5}}}},
  };
  for (const Case& c : cases) {
    const std::vector<hw::u8> img = hw::MakeBiosImage(c.size, c.patches);
    // The image may come out larger than asked for, so the sum runs over its real size and not
    // over c.size.
    ASSERT_GE(img.size(), c.size) << c.what;
    hw::u8 sum = 0;
    // The cast keeps the sum modulo 256, which is the rule for an option ROM: all its bytes, the
    // checksum byte included, add up to 0.
    for (hw::u8 b : img) sum = static_cast<hw::u8>(sum + b);
    EXPECT_EQ(sum, 0) << c.what;
  }
}

TEST_F(DefaultMachine, BiosBehindDisabledRomBar) {
  hw::GlintBoard* g = hw::M().Glint();
  ASSERT_EQ(g->bios.size(), 0x8000u);
  EXPECT_EQ(g->bios[0], 0x55);
  EXPECT_EQ(g->bios[1], 0xAA);
  hw::u8 sum = 0;
  for (hw::u8 b : g->bios) sum = static_cast<hw::u8>(sum + b);
  EXPECT_EQ(sum, 0);
  hw::PciFunction* gamma = g->Function(0);
  u32 rom = gamma->RomBase();
  // The ROM BAR has an address but its enable bit is clear, so nothing answers there and the read
  // gives all ones.
  EXPECT_EQ(hw::PhysRead(rom, 2), 0xFFFFu) << "disabled";
  // Bit 0 of the ROM BAR at 0x30 is the enable bit. Writing the same address back with it set
  // uncovers the image without moving it, and the bytes 0x55, 0xAA then read as the little-endian
  // word 0xAA55.
  u32 v = rom | 1;
  HalSetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(g->device, 0), &v, 0x30, 4);
  EXPECT_EQ(hw::PhysRead(rom, 2), 0xAA55u);
}

TEST(MachineJson, RejectsBadDescriptionsWithAMessage) {
  // Each description breaks one rule, and message is a fragment that the error must contain.
  // Several sit just past a limit: 0x10000 needs 17 bits where a vendor ID has 16, EEPROM index 64
  // follows the last word 63, and 0x3000 is 12 KB, not a power of two.
  struct {
    const char* what;
    const char* json;
    const char* message;
  } cases[] = {
      {"syntax", "{", "parse"},
      {"unknown key", R"({"devices": [], "colour": 1})", "colour"},
      {"bad number", R"({"devices":[{"functions":[{"vendor":"0xZZ"}]}]})", "not a number"},
      {"number too large", R"({"devices":[{"functions":[{"vendor":"0x10000"}]}]})", "too large"},
      {"negative", R"({"ram":{"mb":-1}})", "negative"},
      {"BAR size", R"({"devices":[{"functions":[{"bars":[{"size":"0x3000"}]}]}]})", "power of two"},
      {"slot taken", R"({"devices":[{"functions":[{}]},{"functions":[{}]}]})", "taken"},
      {"missing memory", R"({"devices":[{"functions":[{"bars":[{"size":4096,"region":"framebuffer"}]}]}]})",
       "has none"},
      {"unknown region", R"({"devices":[{"functions":[{"bars":[{"size":4096,"region":"vram"}]}]}]})", "vram"},
      {"capability place", R"({"devices":[{"functions":[{"capabilities":[{"at":"0x20","id":1}]}]}]})", "capability"},
      {"eeprom index", R"({"devices":[{"functions":[{}],"eeprom":{"words":{"64":1}}}]})", "too large"},
      {"kind", R"({"devices":[{"kind":"tape","functions":[{}]}]})", "tape"},
      {"ram below 1 MB", R"({"ram":{"base":"0x80000"},"devices":[{"functions":[{}]}]})", "1 MB"},
      {"bios file", R"({"devices":[{"functions":[{}],"bios":{"file":"nonexistent/rom.bin"}}]})", "not a regular file"},
      {"rom too small for bios", R"({"devices":[{"functions":[{"rom":{"size":2048}}],"bios":{"size":4096}}]})",
       "larger"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A good machine is loaded first so that the checks for an empty one mean something: they show
    // that a failed load also clears what was there before.
    ASSERT_TRUE(hw::LoadMachineFile(kDefault));
    std::string err;
    EXPECT_FALSE(hw::LoadMachineJson(c.json, &err));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(hw::M().pci.BusCount(), 0u) << "an empty machine is left";
    EXPECT_TRUE(hw::M().boards.empty());
  }
  std::string err;
  EXPECT_FALSE(hw::LoadMachineFile("/nonexistent.json", &err));
  EXPECT_NE(err.find("not a readable regular file"), std::string::npos);
}

// Chip-model knobs are typed fields of the description: a misspelt,
// malformed or misplaced knob is an error that names it.
TEST(MachineJson, KnobsAreTypedAndAnUnknownKnobIsAnError) {
  // Wraps one fragment in an otherwise valid GLINT description. The default chip list is left out
  // when the fragment brings its own, since the object would otherwise hold the key "chips" twice.
  auto glint = [](const std::string& extra) {
    const bool chips = extra.find("\"chips\"") != std::string::npos;
    return std::string(R"({"devices":[{"kind":"glint","functions":[{}])") +
           (chips ? "" : R"(,"chips":["GLINT 300SX","93C46"])") + extra + "}]}";
  };
  struct {
    const char* what;
    std::string extra;
    const char* message;
  } bad[] = {
      {"misspelt", R"(,"knobs":{"lb_bank":2})", "knobs.lb_bank: unknown knob"},
      {"malformed number", R"(,"knobs":{"dma_polls":"three"})", "knobs.dma_polls"},
      {"switch as number", R"(,"knobs":{"never_ready":1})", "knobs.never_ready: expected true or false"},
      {"banks", R"(,"knobs":{"lb_banks":3})", "knobs.lb_banks"},
      {"no refresh", R"(,"knobs":{"retrace_hz":0})", "knobs.retrace_hz: not 0"},
      {"not an object", R"(,"knobs":["no_irq"])", "knobs: expected an object"},
      {"knob among the chips", R"(,"chips":["GLINT 300SX","lb_banks=2"])", "\"lb_banks=2\" is a knob"},
      {"switch among the chips", R"(,"chips":["no_irq"])", "\"no_irq\" is a knob"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    std::string text = glint(c.extra), err;
    EXPECT_FALSE(hw::LoadMachineJson(text, &err)) << text;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // Parsing alone fills a MachineDesc and builds nothing, so the knobs can be inspected and
  // changed before BuildMachine sees them.
  hw::MachineDesc d;
  std::string err;
  ASSERT_TRUE(hw::ParseMachineJson(
      glint(R"(,"knobs":{"lb_banks":2,"strap":"0x10","retrace_hz":75,"dma_polls":3,"no_irq":true,"stale_dma":false})"),
      &d, &err))
      << err;
  const hw::ChipKnobs& k = d.devices[0].knobs;
  EXPECT_EQ(k.lb_banks, 2u);
  // Numbers may be given as JSON numbers or as strings, and a string may be hexadecimal: "0x10"
  // arrives as 16.
  EXPECT_EQ(k.strap, 0x10u);
  EXPECT_EQ(k.retrace_hz, 75u);
  EXPECT_EQ(k.dma_polls, 3u);
  EXPECT_TRUE(k.no_irq);
  EXPECT_FALSE(k.stale_dma);
  // A knob that isn't named stays without a value, which differs from one set to false as
  // stale_dma is above.
  EXPECT_FALSE(k.fifo.has_value());
  // A knob set in code is checked when the machine is built.
  d.devices[0].knobs.lb_banks = 4;
  // Assigning the field bypassed the JSON reader, so BuildMachine must check the range itself and
  // name the knob in its error.
  EXPECT_FALSE(hw::BuildMachine(d, &err));
  EXPECT_NE(err.find("lb_banks"), std::string::npos) << err;
  // The text form that tests use goes through the same check.
  hw::ChipKnobs t;
  EXPECT_FALSE(hw::ParseKnobsJson(R"({"dma_poll":3})", &t, &err));
  EXPECT_NE(err.find("knobs.dma_poll: unknown knob"), std::string::npos) << err;
  ASSERT_TRUE(hw::ParseKnobsJson(R"({"dma_polls":"3"})", &t, &err)) << err;
  EXPECT_EQ(t.dma_polls, 3u);
}

// Four boards cover the ways word 0 comes about: computed when nothing gives it, taken from
// "checksum", or taken from a word list that starts at index 0. A given value is kept even when it
// is wrong, which lets a test describe a board with a corrupt EEPROM.
TEST(MachineJson, EepromChecksumAutoOrGiven) {
  const char* j = R"({"devices":[
      {"kind":"glint","device":1,"functions":[{}],"eeprom":{"words":{"2":"0xA40"}}},
      {"kind":"glint","device":2,"functions":[{}],"eeprom":{"words":{"2":"0xA40"},"checksum":"0x1234"}},
      {"kind":"glint","device":3,"functions":[{}],"eeprom":{"words":[7,1,2]}},
      {"kind":"glint","device":4,"functions":[{}],"eeprom":{"fill":"0xFFFF","serial":"0x00030002"}}]})";
  std::string err;
  ASSERT_TRUE(hw::LoadMachineJson(j, &err)) << err;
  EXPECT_TRUE(hw::M().Glint(0)->EepromChecksumOk());
  EXPECT_EQ(hw::M().Glint(1)->eeprom[0], 0x1234);
  EXPECT_FALSE(hw::M().Glint(1)->EepromChecksumOk());
  EXPECT_EQ(hw::M().Glint(2)->eeprom[0], 7) << "word 0 given among the words";
  hw::Board* d = hw::M().Glint(3);
  // The serial number 0x00030002 is stored low half first: 2 in word 3 and 3 in word 4.
  EXPECT_EQ(d->eeprom[3], 2);
  EXPECT_EQ(d->eeprom[4], 3);
  // Words that nothing else sets take the fill value, and the checksum is then computed over the
  // filled contents.
  EXPECT_EQ(d->eeprom[63], 0xFFFF);
  EXPECT_TRUE(d->EepromChecksumOk());
}

TEST(MachineJson, BridgesBiosPatchesMonitorAndRegistry) {
  const char* j = R"({
    "buses": [0],
    "monitor": {"name": "panel", "edid_hex": "00FFFFFFFFFFFF00"},
    "devices": [
      {"name": "bridge", "device": 1, "functions": [{"class": "0x060400",
        "bridge": {"secondary": 2, "memory": {"base": "0xD0000000", "limit": "0xD01FFFFF"}}}]},
      {"name": "s3", "kind": "s3", "bus": 2, "device": 0, "framebuffer_mb": 2,
       "bios": {"size": 1024, "patches": [{"at": 16, "text": "S3"}, {"at": 20, "u16": "0x9C4"}]},
       "monitor": {"name": "tube", "edid": [0, 255]},
       "functions": [{"vendor": "0x5333", "device_id": "0x8811", "class": "0x030000", "command": 3,
         "bars": [{"size": "0x4000000", "value": "0xD0000000", "region": "framebuffer"}]}]}
    ],
    "registry": [
      {"key": "Services\\trovam\\Device0", "name": "GLintDMA.NumberOfBuffers", "dword": 8},
      {"name": "Monitor.Select", "string": "tube"},
      {"name": "Blob", "binary": [1, 2]},
      {"name": "List", "multi_string": ["a", "b"]}
    ]})";
  std::string err;
  ASSERT_TRUE(hw::LoadMachineJson(j, &err)) << err;
  // "buses" lists only bus 0; bus 2 exists because the bridge names it as its secondary bus.
  EXPECT_TRUE(hw::M().pci.BusExists(2));
  // A bridge's memory window packs address bits 31 to 20 of base and limit into the upper 12 bits
  // of two words. Base 0xD0000000 gives 0xD000 in the low word and limit 0xD01FFFFF gives 0xD010
  // in the high word.
  EXPECT_EQ(Cfg(0, 1, 0, 0x20), 0xD010D000u);
  hw::Board* s3 = hw::M().FindBoard(hw::BoardKind::kS3);
  ASSERT_NE(s3, nullptr);
  EXPECT_EQ(s3->bus, 2);
  EXPECT_EQ(s3->bios.size(), 1024u);
  EXPECT_EQ(s3->bios[2], 2);  // size in 512-byte blocks
  EXPECT_EQ(s3->bios[16], 'S');
  // The "u16" patch is stored low byte first, so 0x9C4 at offset 20 becomes 0xC4 and then 0x09.
  EXPECT_EQ(s3->bios[20], 0xC4);
  EXPECT_EQ(s3->bios[21], 0x09);
  // The board's own monitor and the machine's are separate: "tube" here, "panel" at the top level.
  EXPECT_EQ(s3->monitor.name, "tube");
  EXPECT_EQ(s3->monitor.edid, (std::vector<hw::u8>{0, 255}));
  ASSERT_TRUE(hw::M().monitor.has_value());
  EXPECT_EQ(hw::M().monitor->edid.size(), 8u);
  // The boot VGA's BIOS is shadowed at 0xC0000.
  EXPECT_EQ(hw::PhysRead(0xC0000, 2), 0xAA55u);
  // 0xC0014 is offset 20 of the shadow, so this reads the patched word and shows that the copy was
  // taken from the finished image.
  EXPECT_EQ(hw::PhysRead(0xC0014, 2), 0x09C4u);
  const auto& reg = hw::M().registry;
  ASSERT_EQ(reg.size(), 4u);
  EXPECT_EQ(reg[0].key, "Services\\trovam\\Device0");
  EXPECT_EQ(reg[0].type, hw::RegistrySeed::kDword);
  EXPECT_EQ(reg[0].dword, 8u);
  EXPECT_EQ(reg[1].string, "tube");
  EXPECT_EQ(reg[2].binary, (std::vector<hw::u8>{1, 2}));
  EXPECT_EQ(reg[3].strings, (std::vector<std::string>{"a", "b"}));
}

// A description in a folder of its own, with a BIOS image beside it.
class BiosFile : public ::testing::Test {
 protected:
  // Sets up a folder whose subfolder "sub" will hold the description. Both images start out one
  // level above it, where a BIOS name in that description must not reach.
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp overwrites the X's in place.
    char dir[] = "/tmp/hwtestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::filesystem::create_directory(dir_ + "/sub");
    // Three header bytes and 509 fillers make 512 bytes, matching the length byte 1. The filler
    // differs between the files, so a test can tell which was read.
    std::ofstream(dir_ + "/rom.bin", std::ios::binary) << "\x55\xAA\x01" << std::string(509, 'x');
    std::ofstream(dir_ + "/sub/../outside.bin", std::ios::binary) << "\x55\xAA\x01" << std::string(509, 'y');
  }
  void TearDown() override {
    // remove_all deletes symbolic links without following them, so links to places outside the
    // folder do no harm here.
    std::filesystem::remove_all(dir_);
    hw::ResetMachine();
  }
  // Loads a description in dir_/sub that names the BIOS file `name`.
  bool Load(const std::string& name, std::string* err) {
    // The name is pasted into the JSON as it is, so it must not contain quotes or backslashes. The
    // stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is loaded.
    std::ofstream(dir_ + "/sub/m.json") << R"({"devices":[{"kind":"s3","functions":[{"rom":{"size":2048}}],)"
                                         << R"("bios":{"file":")" << name << R"("}}]})";
    return hw::LoadMachineFile(dir_ + "/sub/m.json", err);
  }
  std::string dir_;
};

TEST_F(BiosFile, IsReadFromBelowTheDescriptionsFolder) {
  std::filesystem::rename(dir_ + "/rom.bin", dir_ + "/sub/rom.bin");
  // A relative link target is resolved from the link's own folder, so this link stays inside and
  // must be accepted: links are judged by where they lead.
  std::filesystem::create_symlink("rom.bin", dir_ + "/sub/link.bin");
  for (const char* name : {"rom.bin", "./rom.bin", "link.bin"}) {
    SCOPED_TRACE(name);
    std::string err;
    ASSERT_TRUE(Load(name, &err)) << err;
    const hw::Board* b = hw::M().boards.at(0).get();
    ASSERT_EQ(b->bios.size(), 512u);
    EXPECT_EQ(b->bios[2], 1);
    EXPECT_EQ(b->bios[511], 'x');
  }
}

TEST_F(BiosFile, NamesOutsideTheFolderOrNotARegularFileAreRefused) {
  std::filesystem::create_symlink("/dev/zero", dir_ + "/sub/zero.bin");
  std::filesystem::create_symlink("../outside.bin", dir_ + "/sub/escape.bin");
  std::filesystem::create_directory(dir_ + "/sub/folder");
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
  // loader that simply opened the file would hang the test.
  ASSERT_EQ(mkfifo((dir_ + "/sub/pipe.bin").c_str(), 0600), 0);
  // Sparse, so that it costs nothing on disk.
  { std::ofstream(dir_ + "/sub/big.bin"); }
  // One byte over the limit of 16 MB.
  std::filesystem::resize_file(dir_ + "/sub/big.bin", (16u << 20) + 1);
  // The expected texts also fix the order of the checks: zero.bin leads to a device, yet is
  // refused for lying outside the folder, so location is judged before file type.
  const struct {
    const char* name;
    const char* error;
  } kCases[] = {
      {"/dev/zero", "relative to the description's folder"},
      {"", "relative to the description's folder"},
      {"../outside.bin", "outside the description's folder"},
      {"escape.bin", "outside the description's folder"},
      {"zero.bin", "outside the description's folder"},
      {"folder", "not a regular file"},
      {"pipe.bin", "not a regular file"},
      {"missing.bin", "not a regular file"},
      {"big.bin", "larger than 16 MB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_FALSE(Load(c.name, &err));
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_TRUE(hw::M().boards.empty());
  }
}

TEST_F(BiosFile, DescriptionThatIsNotARegularFileIsRefused) {
  std::string err;
  for (const char* path : {"/dev/zero", "/tmp"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(hw::LoadMachineFile(path, &err));
    EXPECT_NE(err.find("not a readable regular file"), std::string::npos) << err;
    // Parsing without building must refuse the same paths as loading.
    hw::MachineDesc d;
    EXPECT_FALSE(hw::ParseMachineFile(path, &d, &err));
  }
  // A description parsed from its file keeps its folder for the BIOS file.
  std::ofstream(dir_ + "/m.json") << R"({"devices":[{"kind":"s3","functions":[{"rom":{"size":2048}}],)"
                                  << R"("bios":{"file":"rom.bin"}}]})";
  hw::MachineDesc d;
  ASSERT_TRUE(hw::ParseMachineFile(dir_ + "/m.json", &d, &err)) << err;
  ASSERT_EQ(d.devices.size(), 1u);
  // The image's bytes are already in the description after parsing, so a later build doesn't
  // depend on the folder.
  EXPECT_EQ(d.devices[0].bios.size(), 512u);
}

// An S3 board at device 3 with its I/O decode on and plain latches in
// place of any chip model behind every port claim (only the claims are
// tested), each latch word set to a pattern of its port; null when the
// board has no claims.
hw::Board* S3BoardOfLatches() {
  hw::MachineDesc d;
  auto& s3 = d.AddDevice(hw::BoardKind::kS3, "s3", 0, 3);
  // Command 3 turns on I/O and memory decode; the tests clear it later to see the claims vanish.
  s3.AddFunction(0, 0x5333, 0x8811, 0x030000).command = 3;
  if (!hw::BuildMachine(d)) return nullptr;
  hw::Board* b = hw::M().BoardAt(0, 3);
  if (!b || b->port_claims.empty()) return nullptr;
  // One byte for each of the 65536 port numbers, so no two ports share a latch. The pattern makes
  // a read from the wrong place visible: the word at 0x3D4 holds 0x5A0003D4.
  auto latches = std::make_unique<hw::RegisterFile>("test-ports", 0x10000);
  for (u32 at = 0; at < 0x10000; at += 4) latches->Poke(at, 4, 0x5A000000u | at);
  // The board takes ownership; r stays usable as long as the board exists.
  hw::Region* r = b->AddRegion(std::move(latches));
  for (hw::PortClaim& c : b->port_claims) c.region = r;
  b->vga_ports = r;
  return b;
}

TEST(S3Board, ClaimsItsPortsWhileIoDecodeIsOn) {
  ASSERT_TRUE(S3BoardOfLatches());
  struct {
    u32 port;
    unsigned size;
    u32 value;
  } writes[] = {{0x3D4, 1, 0x38}, {0x3D4, 2, 0x4838}, {0x96E8, 2, 0x1234}, {0xE2E8, 4, 0x89ABCDEF}, {0x46E8, 1, 0x10}};
  for (auto& w : writes) {
    SCOPED_TRACE(w.port);
    hw::PortWrite(w.port, w.size, w.value);
    EXPECT_EQ(hw::PortRead(w.port, w.size), w.value);
  }
  EXPECT_EQ(hw::PortRead(0x9AEA, 2), 0xFFFFu) << "not an S3 port";
  // A word across the end of a claim: the claimed byte, then nothing.
  EXPECT_EQ(hw::PortRead(0x46E8, 2), 0xFF10u);
  // Clears the whole command register at offset 4. The claims stay listed on the board, but its
  // ports must stop answering.
  u16 cmd = 0;
  HalSetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(3, 0), &cmd, 4, 2);
  EXPECT_EQ(hw::PortRead(0x9AE8, 2), 0xFFFFu);
  EXPECT_EQ(hw::PortRead(0x3D5, 1), 0xFFu);
}

// The platform's port reads (which keep the route of the claim they last
// reached, hw/decode.h) answer what PortRead answers: after a read inside
// each claim, the reads of every size that end at, start at or straddle
// either edge of the claim; and a read once the board's I/O decode is off.
u32 PortIn(u32 port, unsigned size) {
  // The port functions take the port number dressed as a pointer; it is never dereferenced as
  // memory.
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(port));
  if (size == 1) return READ_PORT_UCHAR(static_cast<PUCHAR>(p));
  if (size == 2) return READ_PORT_USHORT(static_cast<PUSHORT>(p));
  return READ_PORT_ULONG(static_cast<PULONG>(p));
}

TEST(S3Board, RoutedPortReadsFollowTheClaims) {
  hw::Board* b = S3BoardOfLatches();
  ASSERT_TRUE(b);
  for (const hw::PortClaim& c : b->port_claims) {
    const u32 end = c.first + c.count;
    for (const unsigned size : {1u, 2u, 4u})
      for (const u32 port : {c.first - size, c.first - 1, c.first, end - size, end - 1, end}) {
        SCOPED_TRACE(testing::Message() << "claim 0x" << std::hex << c.first << " port 0x" << port << " size " << size);
        // Repeated before each comparison, because the previous read may have moved the remembered
        // route away from this claim.
        PortIn(c.first, 1);
        EXPECT_EQ(PortIn(port, size), hw::PortRead(port, size));
      }
  }
  const hw::PortClaim& c = b->port_claims.front();
  const u32 on = PortIn(c.first, 1);
  u16 cmd = 0;
  HalSetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(3, 0), &cmd, 4, 2);
  EXPECT_EQ(PortIn(c.first, 1), hw::PortRead(c.first, 1));
  // Without this check both paths could agree on the old value; it must really have changed when
  // decode went off.
  EXPECT_NE(hw::PortRead(c.first, 1), on);
}

TEST(MachineReset, ClearsEverything) {
  ASSERT_TRUE(hw::LoadMachineFile(kDefault));
  // Hooks stay registered for the life of the process.
  static int hooks = 0;
  // Must follow the load above, since loading a machine runs the hooks too. It matters when the
  // test is repeated in one process and the hook is already registered; the flag below then keeps
  // it from being registered twice and counted double.
  hooks = 0;
  static bool added = false;
  if (!added) hw::AddResetHook([] { ++hooks; });
  added = true;
  void* p = MmAllocateContiguousMemory(0x1000, PHYSICAL_ADDRESS{{0xFFFFFFFF, 0}});
  ASSERT_NE(p, nullptr);
  PHYSICAL_ADDRESS fb;
  fb.QuadPart = hw::M().Glint()->Function(1)->BarBase(2);
  ASSERT_NE(MmMapIoSpace(fb, 0x1000, MmNonCached), nullptr);
  hw::Advance(1234);
  // Arms a lasting failure from the first pool request on, so that one which survived the reset
  // would be noticed.
  hw::Faults().FailPoolFrom(1);
  hw::ResetMachine();
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(hw::Now(), 0u);
  EXPECT_TRUE(hw::MapLog().empty());
  EXPECT_FALSE(hw::Faults().ShouldFail(hw::FaultSite::Pool));
  EXPECT_TRUE(hw::M().boards.empty());
  EXPECT_EQ(hw::M().RamBytes(), 0u);
  hw::u8 b[4];
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 0, b, 4), 0u) << "no bus at all";
  EXPECT_EQ(MmAllocateContiguousMemory(0x1000, PHYSICAL_ADDRESS{{0xFFFFFFFF, 0}}), nullptr);
  ASSERT_TRUE(hw::LoadMachineFile(kDefault));
  // Loading goes through a reset of its own, hence the second call of the hook.
  EXPECT_EQ(hooks, 2);
}

}  // namespace
