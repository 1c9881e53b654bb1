// GLINT-family chip models: the Delta/Gamma forwarding by broadcast mask,
// the board control register with its Microwire part, the I2C part, the
// JEDEC flash, the banked local buffer and the RAMDAC base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/glint.h"
#include "hw/machine.h"
#include "i2c_master.h"
#include "machines.h"

namespace {

using namespace hw;

// ---- Machines ---------------------------------------------------------------------

class GlintModelTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetMachine(); }
  void Load(const char* file) {
    std::string error;
    ASSERT_TRUE(LoadMachineFile(support::MachinePath(file), &error)) << error;
    model = GlintModel(M().Glint());
    ASSERT_TRUE(model);
  }
  // Control register access through function fn's BAR 0.
  u32 Rd(u32 fn, u32 reg, unsigned size = 4) { return PhysRead(M().Glint()->Function(fn)->BarBase(0) + reg, size); }
  void Wr(u32 fn, u32 reg, u32 v, unsigned size = 4) {
    PhysWrite(M().Glint()->Function(fn)->BarBase(0) + reg, size, v);
  }
  GlintBoardModel* model = nullptr;
};

TEST_F(GlintModelTest, EveryGlintBoardGetsItsModels) {
  Load("dual_500tx.json");
  ASSERT_EQ(model->chips.size(), 3u);
  EXPECT_TRUE(model->ChipAt(0)->IsFrontEnd());
  EXPECT_EQ(static_cast<DeltaChip*>(model->ChipAt(0))->targets.size(), 2u);
  EXPECT_EQ(model->ramdac->name(), "RGB640");
  EXPECT_TRUE(model->microwire);
  EXPECT_FALSE(model->i2c);
  // Rendering chips come out of reset with their memory sizes.
  EXPECT_EQ(model->ChipAt(1)->Peek(0x1800, 4) >> 29, 3u);       // 8 MB frame buffer
  EXPECT_EQ((model->ChipAt(1)->Peek(0x1000, 4) >> 24) & 7, 3u); // 8 MB local buffer
  EXPECT_TRUE(model->ChipAt(1)->Peek(0x1000, 4) & (1u << 22));  // 500TX
}

TEST_F(GlintModelTest, DeltaForwardsByBroadcastMask) {
  Load("dual_500tx.json");
  GlintChip* a = model->ChipAt(1);
  GlintChip* b = model->ChipAt(2);
  // Mask 0: the first rendering chip.
  Wr(0, 0x1808, 0x11);
  EXPECT_EQ(a->Peek(0x1808, 4), 0x11u);
  EXPECT_EQ(b->Peek(0x1808, 4), 0u);
  // Mask 3: both are written, the lowest answers reads.
  Wr(0, 0x9378, 3);
  Wr(0, 0x3000, 0x22);
  EXPECT_EQ(a->Peek(0x3000, 4), 0x22u);
  EXPECT_EQ(b->Peek(0x3000, 4), 0x22u);
  b->Poke(0x3008, 4, 0x33);
  EXPECT_EQ(Rd(0, 0x3008), 0u);
  Wr(0, 0x9378, 2);
  EXPECT_EQ(Rd(0, 0x3008), 0x33u);
  // The front end's own registers stay with it.
  Wr(0, 0x9300, 9);
  Wr(0, 0x868, 1);
  EXPECT_EQ(model->ChipAt(0)->Peek(0x9300, 4), 9u);
  EXPECT_EQ(a->Peek(0x9300, 4) | b->Peek(0x9300, 4) | a->Peek(0x868, 4), 0u);
  EXPECT_EQ(Rd(0, 0x9378), 2u);
  // A Sync through the front end answers in the chip's output FIFO.
  Wr(0, 0x8C00, 0xC00);
  Wr(0, 0x8C40, 5);
  EXPECT_EQ(Rd(0, 0x20), 2u);
  EXPECT_EQ(Rd(0, 0x2000), GlintChip::kSyncTag);
  EXPECT_EQ(Rd(0, 0x2000), 5u);
  EXPECT_EQ(Rd(0, 0x20), 0u);
}

// The board control register's way (the bit-banged EEPROM lines) against
// the general path: a hook that looks at the register and answers nothing
// sends every access the general way; a word read through the Microwire
// lines, and every read of the register on the way, come out the same. A
// hook installed later, on the front end or on the chip the mask picks,
// answers from then on.
class PassHook : public GlintChipHook {
 public:
  explicit PassHook(u32 answer = 0, bool answers = false) : answer_(answer), answers_(answers) {
    seen_below = 0;
    seen_also[0] = 0x4800;
  }
  bool Read(GlintChip&, u32, unsigned, u32* value) override {
    if (answers_) *value = answer_;
    return answers_;
  }
  bool Write(GlintChip&, u32, unsigned, u32) override { return false; }
  u64 StableUntil(GlintChip&, u32, unsigned) override { return 0; }

 private:
  u32 answer_;
  bool answers_;
};

class BoardControlWayTest : public GlintModelTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The chip whose function 0 register aperture the driver sees.
  GlintChip* Front() { return model->ChipAt(0); }
  void Out(u32 v) { Wr(0, 0x4800, (Rd(0, 0x4800) & ~0x38u) | v); }
  // One word as the library reads it, every read of the register kept.
  u16 ReadWord(u32 index, std::vector<u32>* reads) {
    auto rd = [&] {
      const u32 v = Rd(0, 0x4800);
      reads->push_back(v);
      return v;
    };
    auto out = [&](u32 v) { Wr(0, 0x4800, (rd() & ~0x38u) | v); };
    out(0);
    for (int i = 0; i < 8; i++) out(0x20), out(0);
    out(8);
    const u32 word = 0x18u << 4 | index;
    for (int bit = 8; bit >= 0; bit--) {
      const u32 b = (word >> bit) & 1;
      out(b * 0x10 | 8);
      out(b * 0x10 | 0x28);
    }
    out(8);
    u16 v = 0;
    for (int i = 0; i < 16; i++) {
      out(0x28);
      out(8);
      v = static_cast<u16>(v << 1 | ((rd() >> 4) & 1));
    }
    out(0);
    reads->push_back(Rd(0, 0x4800, 1));
    reads->push_back(Rd(0, 0x4800, 2));
    return v;
  }
  std::vector<u16> Words(std::vector<u32>* reads) {
    std::vector<u16> w;
    for (u32 i : {0u, 1u, 2u, 7u, 63u}) w.push_back(ReadWord(i, reads));
    return w;
  }
};

TEST_P(BoardControlWayTest, MatchesTheGeneralPath) {
  Load(GetParam());
  ASSERT_TRUE(model->microwire);
  std::vector<u32> general_reads, way_reads;
  PassHook pass;
  // The machine's own hook (the DMA model's) does not look at the register.
  GlintChip* front = Front();
  GlintChipHook* const own = front->hook;
  front->hook = &pass;
  const std::vector<u16> general = Words(&general_reads);
  const u32 general_control = model->board_control;
  front->hook = own;
  ResetMachine();
  Load(GetParam());
  const std::vector<u16> way = Words(&way_reads);
  EXPECT_EQ(way, general);
  EXPECT_EQ(way_reads, general_reads);
  EXPECT_EQ(model->board_control, general_control);
  EXPECT_EQ(general[0], model->microwire->words[0]);
  EXPECT_EQ(general[4], model->microwire->words[63]);

  // A hook installed now answers.
  PassHook answer(0x1234, true);
  GlintChipHook* const now = Front()->hook;
  Front()->hook = &answer;
  EXPECT_EQ(Rd(0, 0x4800), 0x1234u);
  Front()->hook = now;
  EXPECT_EQ(Rd(0, 0x4800, 2), way_reads.back());
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardControlWayTest,
                         ::testing::Values("default.json", "dual_500tx.json", "delta_500tx.json", "sx300.json"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// A front end's board control comes from the lowest chip of its mask: a
// hook on the second chip answers once the mask picks it.
TEST_F(GlintModelTest, BoardControlWayFollowsTheMask) {
  Load("dual_500tx.json");
  const u32 control = Rd(0, 0x4800);
  PassHook answer(0x5678, true);
  model->ChipAt(2)->hook = &answer;
  EXPECT_EQ(Rd(0, 0x4800), control);
  Wr(0, 0x9378, 2);
  EXPECT_EQ(Rd(0, 0x4800), 0x5678u);
  Wr(0, 0x9378, 3);
  EXPECT_EQ(Rd(0, 0x4800), control);
  model->ChipAt(2)->hook = nullptr;
}

// FilterMode decides what a Sync leaves in the output FIFO: bit 0x400 the
// tag, bit 0x800 the value, and nothing under FilterMode 0 (the Syncs that
// the 2-D code puts behind primitives must not fill the FIFO). The Sync is
// counted whatever passes.
struct FilterCase {
  const char* name;
  u32 filter;
  std::vector<u32> words;
};
class SyncFilterTest : public GlintModelTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(SyncFilterTest, FilterModeLetsTheSyncThrough) {
  Load("default.json");
  GlintChip* mx = model->ChipAt(1);
  Wr(0, 0x8C00, GetParam().filter);
  Wr(0, 0x8C40, 0x77);  // through the Gamma, as a store
  Wr(0, 0x2000, 0x188);  // and as a tag/value pair in its FIFO window
  Wr(0, 0x2004, 0x78);
  EXPECT_EQ(mx->syncs, 2u);
  std::vector<u32> want;
  for (u32 value : {0x77u, 0x78u})
    for (u32 w : GetParam().words) want.push_back(w == 1 ? value : w);
  EXPECT_EQ(std::vector<u32>(mx->output_fifo.begin(), mx->output_fifo.end()), want);
  EXPECT_EQ(Rd(0, 0x20), want.size());
}
INSTANTIATE_TEST_SUITE_P(Modes, SyncFilterTest,
                         ::testing::Values(FilterCase{"Nothing", 0, {}}, FilterCase{"TagOnly", 0x400, {0x188}},
                                           FilterCase{"ValueOnly", 0x800, {1}},
                                           FilterCase{"TagAndValue", 0xC00, {0x188, 1}},
                                           FilterCase{"OtherBitsPassNothing", ~0xC00u, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lookup table as a register context saves and loads it: the index,
// then the entries one after another, through a front end or directly.
TEST_F(GlintModelTest, LookupTableStepsThroughItsEntries) {
  for (const char* file : {"default.json", "permedia2.json"}) {
    Load(file);
    constexpr u32 kIndex = 0x8000 + 8 * 0x98, kData = 0x8000 + 8 * 0x99;
    Wr(0, kIndex, 0);
    for (u32 i = 0; i < 256; ++i) Wr(0, kData, 0xA00 + i);
    Wr(0, kIndex, 0x10);
    Wr(0, kData, 0x55);  // entry 0x10
    EXPECT_EQ(Rd(0, kIndex), 0x10u);
    EXPECT_EQ(Rd(0, kData), 0x55u);
    EXPECT_EQ(Rd(0, kData), 0xA11u);
    Wr(0, kIndex, 0);
    EXPECT_EQ(Rd(0, kIndex), 0u);
    for (u32 i = 0; i < 256; ++i) ASSERT_EQ(Rd(0, kData), i == 0x10 ? 0x55u : 0xA00 + i) << file << " " << i;
    EXPECT_EQ(Rd(0, kData), 0xA00u);  // wrapped
    ResetMachine();
  }
}

TEST_F(GlintModelTest, ControlRegistersWithBehaviour) {
  Load("delta_500tx.json");
  EXPECT_EQ(Rd(1, 0x18), 32u);
  Wr(1, 0x0, 0x80000001);
  EXPECT_EQ(Rd(1, 0x0), 1u);  // reset done at once
  // RAMDAC identification through the Delta.
  Wr(0, 0x4020, 1, 1);
  Wr(0, 0x4028, 0, 1);
  EXPECT_EQ(Rd(0, 0x4030, 1), 0x30u);  // RGB624DB
  Wr(0, 0x4020, 0, 1);
  EXPECT_EQ(Rd(0, 0x4030, 1), model->ramdac->revision);
}

// The input FIFO's free entries: 32 on every chip, 33 on a Gamma; the
// "fifo=" knob sets them on every chip.
TEST_F(GlintModelTest, InputFifoSpaceOfEachChip) {
  Load("default.json");
  EXPECT_EQ(model->ChipAt(0)->device_id, 8);
  EXPECT_EQ(Rd(0, 0x18), 33u);
  EXPECT_EQ(Rd(1, 0x18), 32u);
  ResetMachine();
  MachineDesc d = support::MachineDesc("default.json");
  support::AddGlintKnobs(d, {"fifo=20"});
  ASSERT_TRUE(support::Build(d));
  EXPECT_EQ(Rd(0, 0x18), 20u);
  EXPECT_EQ(Rd(1, 0x18), 20u);
}

TEST_F(GlintModelTest, PermediaSequencerWindow) {
  Load("permedia_delta.json");
  Wr(1, 0x63C4, 0x5A05, 2);  // index 5, data 0x5A
  EXPECT_EQ(model->ChipAt(1)->sequencer[5], 0x5A);
  Wr(1, 0x63C4, 5, 1);
  EXPECT_EQ(Rd(1, 0x63C5, 1), 0x5Au);
}

TEST_F(GlintModelTest, Permedia2RomAccessShowsTheFlash) {
  Load("permedia2.json");
  u32 fb = M().Glint()->Function(0)->BarBase(1);
  PhysWrite(fb, 1, 0x12);
  EXPECT_EQ(PhysRead(fb, 1), 0x12u);
  Wr(0, 0x5800, 0x1F0);
  Wr(0, 0x50, 0x200);
  EXPECT_EQ(PhysRead(fb, 2), 0xAA55u);  // the BIOS signature
  EXPECT_EQ(PhysRead(fb + 10, 2), model->flash_block);
  Wr(0, 0x50, 0);
  EXPECT_EQ(PhysRead(fb, 1), 0x12u);
}

// ---- Microwire -------------------------------------------------------------------------

class Microwire : public ::testing::Test {
 protected:
  Microwire() : part(Words()) {}
  static std::array<u16, 64> Words() {
    std::array<u16, 64> w{};
    for (unsigned i = 0; i < 64; i++) w[i] = static_cast<u16>(0x1000 + i);
    return w;
  }
  void Clock(bool di) {
    part.Pins(true, false, di);
    part.Pins(true, true, di);
  }
  void Command(u32 bits9) {
    part.Pins(false, false, false);
    for (int b = 8; b >= 0; b--) Clock((bits9 >> b) & 1);
  }
  u16 ReadWord(u32 addr) {
    Command(0x180 | addr);
    u16 v = 0;
    for (int i = 0; i < 16; i++) {
      part.Pins(true, false, false);
      part.Pins(true, true, false);
      v = static_cast<u16>(v << 1 | part.DataOut());
    }
    part.Pins(false, false, false);
    return v;
  }
  void WriteWord(u32 addr, u16 v) {
    Command(0x140 | addr);
    for (int b = 15; b >= 0; b--) Clock((v >> b) & 1);
    part.Pins(false, false, false);
  }
  Microwire93C46 part;
};

TEST_F(Microwire, ReadsWordsMostSignificantBitFirst) {
  EXPECT_EQ(ReadWord(0), 0x1000);
  EXPECT_EQ(ReadWord(37), 0x1025);
  EXPECT_EQ(part.reads, 2u);
}

TEST_F(Microwire, WriteNeedsEnableAndReportsBusy) {
  WriteWord(3, 0xBEEF);
  EXPECT_EQ(part.words[3], 0x1003);  // not enabled
  Command(0x130);                    // EWEN
  WriteWord(3, 0xBEEF);
  EXPECT_EQ(part.words[3], 0xBEEF);
  part.Pins(true, false, false);
  for (unsigned i = 0; i < part.busy_polls; i++) EXPECT_FALSE(part.DataOut());
  EXPECT_TRUE(part.DataOut());
  Command(0x1C0 | 4);  // ERASE word 4
  part.Pins(false, false, false);
  EXPECT_EQ(part.words[4], 0xFFFF);
  Command(0x100);  // EWDS
  WriteWord(5, 0);
  EXPECT_EQ(part.words[5], 0x1005);
  EXPECT_EQ(part.write_log, (std::vector<u8>{3, 4}));
}

// ---- I2C ---------------------------------------------------------------------------------

class I2c : public ::testing::Test {
 protected:
  I2c() {
    std::array<u16, 64> w{};
    for (unsigned i = 0; i < 64; i++) w[i] = static_cast<u16>(0xA500 + i);
    part.LoadWords(w);
  }
  I2cEeprom part;
  support::I2cMaster bus{part};
};

TEST_F(I2c, RandomReadAndWrite) {
  bus.Start();
  ASSERT_TRUE(bus.Send(0xA2));
  ASSERT_TRUE(bus.Send(2 * 7));
  bus.Start();
  ASSERT_TRUE(bus.Send(0xA3));
  EXPECT_EQ(bus.Receive(true), 0x07);
  EXPECT_EQ(bus.Receive(false), 0xA5);
  bus.Stop();
  bus.Start();
  ASSERT_TRUE(bus.Send(0xA2));
  ASSERT_TRUE(bus.Send(2 * 9));
  ASSERT_TRUE(bus.Send(0x34));
  ASSERT_TRUE(bus.Send(0x12));
  bus.Stop();
  EXPECT_EQ(part.Word(9), 0x1234);
  EXPECT_EQ(part.write_log, (std::vector<u8>{18}));
  bus.Start();
  EXPECT_FALSE(bus.Send(0xA0));  // another device address
  bus.Stop();
}

TEST_F(I2c, BusyAndRefusedAddresses) {
  part.write_busy_ns = 1000;
  bus.Start();
  bus.Send(0xA2);
  bus.Send(0);
  bus.Send(1);
  bus.Stop();
  bus.Start();
  EXPECT_FALSE(bus.Send(0xA2));  // busy: time has not moved
  bus.Stop();
  Advance(1000);
  bus.Start();
  EXPECT_TRUE(bus.Send(0xA2));
  bus.Stop();
  part.nack_addresses = 1;
  bus.Start();
  EXPECT_FALSE(bus.Send(0xA2));
  bus.Stop();
  bus.Start();
  EXPECT_TRUE(bus.Send(0xA2));
  bus.Stop();
}

// ---- Flash ---------------------------------------------------------------------------------

u8 Settle(JedecFlash& f) {
  u8 last = f.Read(0);
  for (int same = 1, i = 0; i < 1000; i++) {
    u8 v = f.Read(0);
    if (v == last && ++same == 7) return v;
    if (v != last) same = 1, last = v;
  }
  return last;
}

void Unlock(JedecFlash& f, u8 cmd) {
  f.Write(0x5555, 0xAA);
  f.Write(0x2AAA, 0x55);
  f.Write(0x5555, cmd);
}

TEST(JedecFlash, AutoselectAndReset) {
  auto f = JedecFlash::ByName("29EE010");
  ASSERT_TRUE(f);
  f->data[0] = 0x55;
  Unlock(*f, 0x90);
  EXPECT_EQ(f->Read(0), 0xBF);
  EXPECT_EQ(f->Read(1), 0x07);
  Unlock(*f, 0xF0);
  EXPECT_EQ(f->Read(0), 0x55);
  EXPECT_FALSE(JedecFlash::ByName("27C512"));
}

TEST(JedecFlash, SectorEraseAndByteProgram) {
  auto f = JedecFlash::ByName("29F010");
  f->data.assign(f->data.size(), 0x00);
  Unlock(*f, 0x80);
  f->Write(0x5555, 0xAA);
  f->Write(0x2AAA, 0x55);
  f->Write(0x4000, 0x30);  // the second 16 KB sector
  EXPECT_NE(f->Read(0) ^ f->Read(0), 0);  // toggling while busy
  Settle(*f);
  EXPECT_EQ(f->data[0x3FFF], 0x00);
  EXPECT_EQ(f->data[0x4000], 0xFF);
  EXPECT_EQ(f->data[0x7FFF], 0xFF);
  EXPECT_EQ(f->data[0x8000], 0x00);
  Unlock(*f, 0xA0);
  f->Write(0x4001, 0x5A);
  Settle(*f);
  EXPECT_EQ(f->data[0x4001], 0x5A);
  Unlock(*f, 0xA0);
  f->Write(0x4001, 0xFF);  // programming cannot set bits
  Settle(*f);
  EXPECT_EQ(f->data[0x4001], 0x5A);
  EXPECT_EQ(f->erases, 1u);
  EXPECT_EQ(f->byte_programs, 2u);
}

TEST(JedecFlash, PageWriteReplacesThePage) {
  auto f = JedecFlash::ByName("29C512");
  Unlock(*f, 0xA0);
  f->Write(0x100, 1);
  f->Write(0x105, 2);
  Settle(*f);
  EXPECT_EQ(f->data[0x100], 1);
  EXPECT_EQ(f->data[0x105], 2);
  EXPECT_EQ(f->data[0x101], 0xFF);  // not loaded: erased
  EXPECT_EQ(f->page_writes, 1u);
}

// ---- Memories and RAMDAC ---------------------------------------------------------------------

TEST(InterleavedLocalBuffer, BanksByDword) {
  InterleavedLocalBuffer lb("lb", 0x1000, 2);
  lb.interleave = true;
  lb.Write(0, 4, 0x11111111);
  lb.Write(4, 4, 0x22222222);
  lb.Write(8, 4, 0x33333333);
  EXPECT_EQ(lb.cells[0], 0x11);
  EXPECT_EQ(lb.cells[0x1000], 0x22);  // bank 1
  EXPECT_EQ(lb.cells[4], 0x33);
  lb.interleave = false;
  EXPECT_EQ(lb.Read(4, 4), 0x33333333u);  // linear: bank 0 alone
  EXPECT_EQ(lb.Read(0x1000, 4), 0xFFFFFFFFu);
  InterleavedLocalBuffer one("lb", 0x1000, 1);
  one.interleave = true;
  one.Write(4, 4, 1);
  EXPECT_EQ(one.Read(4, 4), 0xFFFFFFFFu);  // odd dwords are absent
}

TEST(Ramdac, PaletteTriplesAndIndexedRegisters) {
  auto dac = MakeRamdac("RGB526DB");
  dac->WriteDirect(0, 10);
  for (u8 v : {1, 2, 3, 4, 5, 6}) dac->WriteDirect(1, v);
  EXPECT_EQ(dac->palette[10], (std::array<u8, 3>{1, 2, 3}));
  EXPECT_EQ(dac->palette[11], (std::array<u8, 3>{4, 5, 6}));
  dac->WriteDirect(3, 11);
  EXPECT_EQ(dac->ReadDirect(1), 4u);
  dac->WriteDirect(2, 0x0F);
  EXPECT_EQ(dac->pixel_mask(), 0x0F);
  dac->WriteDirect(4, 1);
  dac->WriteDirect(5, 0);
  EXPECT_EQ(dac->ReadDirect(6), 0x02u);
  dac->WriteDirect(6, 0x77);  // identification is read-only
  EXPECT_EQ(dac->ReadDirect(6), 0x02u);
  dac->WriteDirect(7, 1);  // auto-increment
  dac->WriteDirect(4, 0x70);
  dac->WriteDirect(6, 0x31);
  dac->WriteDirect(6, 0x47);
  EXPECT_EQ(dac->indexed[0x70], 0x31);
  EXPECT_EQ(dac->indexed[0x71], 0x47);
  auto p2 = MakeRamdac("PERMEDIA 2");
  p2->WriteDirect(0, 0x18);  // index through the write address
  p2->WriteDirect(10, 0xB9);
  EXPECT_EQ(p2->indexed[0x18], 0xB9);
}

}  // namespace
