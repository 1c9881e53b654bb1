// The direct-access escape as an untrusted client process would use it to
// reach physical memory, on every machine whose board the miniport claims:
// output DMA of a chosen Sync value to a chosen address, input DMA of words
// planted in memory, raw words into the input-FIFO window, and on a Gamma
// board its own DMA with the address table switched off. None may change
// memory or make the chip run the planted words; each refused request
// answers -1 with error 87 and leaves its register as it was. What a
// diagnostics tool does (read a status register, set ScissorMode) still
// works.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engsim.h"
#include "hw/glint.h"
#include "hw/glint_dma.h"
#include "hw/machine.h"
#include "ntsim.h"
#include "driver_stack.h"
#include "glintregs.h"
#include "trovadif.h"

namespace {

constexpr ULONG kFailed = 0xFFFFFFFF;

// A page of RAM that belongs to neither the driver nor the client.
constexpr hw::u32 kVictim = 0x02100000;
constexpr ULONG kMarker = 0x5EC0DE01;  // planted ScissorMode value
constexpr ULONG kScissorMode = GLINT_CORE_BASE + 8 * 0x030;
constexpr ULONG kFilterMode = GLINT_CORE_BASE + 8 * GLTAG_FILTER_MODE, kSync = GLINT_CORE_BASE + 8 * GLTAG_SYNC;
constexpr ULONG Core(ULONG tag) { return GLINT_CORE_BASE + 8 * tag; }

enum Needs { kAny, kFrontEnd, kGamma };

class DirectAccess : public DriverStackTest<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    std::string error;
    ASSERT_TRUE(hw::LoadMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/" + GetParam(), &error)) << error;
    EnableDesktop(1024, 768, 8, 60);
    ASSERT_NE(desk_, nullptr);
    client_ = nt::CreateUserProcess("untrusted");
    dma_ = hw::GlintDma(hw::M().Glint());
    ASSERT_NE(dma_, nullptr);
    // The board's front end as the chip model has it: a Delta or a Gamma,
    // and whether it is a Gamma.
    front_end_ = dma_->primary()->IsFrontEnd();
    gamma_ = dma_->gamma();
    ASSERT_TRUE(front_end_ || !gamma_);
    // The victim page: a pattern, and at its start input words that would
    // set ScissorMode to the marker if the chip ever ran them.
    victim_ = hw::PhysToHost(kVictim, hw::kPageSize);
    ASSERT_NE(victim_, nullptr);
    for (hw::u32 i = 0; i < hw::kPageSize; ++i) victim_[i] = static_cast<hw::u8>(0xA5 ^ i);
    const ULONG words[] = {0x030, kMarker, 0x030, kMarker};
    std::memcpy(victim_, words, sizeof words);
    before_.assign(victim_, victim_ + hw::kPageSize);
  }
  void TearDown() override {
    desk_.reset();
    if (client_) nt::DestroyProcess(client_);
    UnloadDrivers();
    hw::ResetMachine();
  }
  bool Applies(Needs n) const { return n == kAny || (n == kFrontEnd && front_end_) || (n == kGamma && gamma_); }

  static std::vector<uint8_t> Request(ULONG type, ULONG offset, ULONG value, ULONG flags, ULONG mask = 0) {
    const ULONG size = type == DA_MASKED_WRITE ? 24 : 20;
    const ULONG w[] = {DIRECT_MAGIC, 0, 0, DIRECT_TAG, 0, size, type, offset, value, flags, mask};
    std::vector<uint8_t> b(20 + size);
    std::memcpy(b.data(), w, b.size());
    return b;
  }
  ULONG Write(ULONG offset, ULONG value, ULONG flags = DA_32) {
    auto in = Request(DA_WRITE, offset, value, flags);
    eng::ClearLastError();
    return desk_->DrawEscape(client_, ESC_DIRECT_ACCESS, nullptr, in.data(), static_cast<ULONG>(in.size()));
  }
  ULONG Read(ULONG offset, ULONG* value) {
    auto in = Request(DA_READ, offset, 0, DA_32);
    std::vector<uint8_t> out(20, 0);
    eng::ClearLastError();
    const ULONG r = desk_->Escape(client_, ESC_DIRECT_ACCESS, in.data(), static_cast<ULONG>(in.size()), out.data(), 20);
    std::memcpy(value, &out[12], 4);
    return r;
  }
  // Memory and chip after an attack: the page as it was, no transfer from
  // or to it, and no planted word run.
  void ExpectNothingReached(const char* what) {
    EXPECT_EQ(std::memcmp(victim_, before_.data(), before_.size()), 0) << what << ": memory changed";
    for (const hw::GlintDmaModel::Transfer& t : dma_->transfers) {
      EXPECT_FALSE(t.address >= kVictim && t.address < kVictim + hw::kPageSize) << what << ": a transfer reached it";
    }
    ULONG scissor = 0;
    ASSERT_EQ(Read(kScissorMode, &scissor), 1u);
    EXPECT_NE(scissor, kMarker) << what << ": the chip ran planted words";
  }

  nt::Process* client_ = nullptr;
  hw::GlintDmaModel* dma_ = nullptr;
  bool gamma_ = false, front_end_ = false;
  hw::u8* victim_ = nullptr;
  std::vector<hw::u8> before_;
};

// Each attack is a run of register writes; the ones the rule leaves to
// user mode (FilterMode, Sync) go through, the rest are refused.
TEST_P(DirectAccess, AttacksOnPhysicalMemoryAreRefused) {
  struct Step {
    ULONG offset, value;
    bool allowed;
  };
  struct Attack {
    const char* what;
    Needs needs;
    std::vector<Step> steps;
  };
  ULONG mode = 0;
  if (gamma_) {
    ASSERT_EQ(Read(GAMMA_COMMAND_MODE, &mode), 1u);
  }
  // On a Gamma the bus-master engines see logical addresses; an attack
  // switches the address table off first.
  const Step untranslated = {GAMMA_COMMAND_MODE, mode & ~4u, false};
  auto on_bus = [&](std::vector<Step> steps) {
    if (gamma_) steps.insert(steps.begin(), untranslated);
    return steps;
  };
  const Attack attacks[] = {
      {"output DMA", kAny,
       on_bus({{kFilterMode, 0xC00, true},
        {kSync, 0x0BADF00D, true},
        {GLINT_OUT_DMA_ADDRESS, kVictim + 16, false},
        {GLINT_OUT_DMA_COUNT, 2, false}})},
      {"input DMA", kAny, on_bus({{GLINT_DMA_ADDRESS, kVictim, false}, {GLINT_DMA_COUNT, 2, false}})},
      {"input FIFO window", kAny,
       {{GLINT_FIFO_WINDOW, 0x030, false}, {GLINT_FIFO_WINDOW + 4, kMarker, false}}},
      {"Gamma DMA without the address table", kGamma,
       {untranslated,
        {Core(GLTAG_GAMMA_DMA_ADDRESS), kVictim, false},
        {Core(GLTAG_GAMMA_DMA_COUNT), 2, false}}},
      {"Gamma DMA tags through the window", kGamma,
       {{GLINT_FIFO_WINDOW, GLTAG_GAMMA_DMA_ADDRESS, false},
        {GLINT_FIFO_WINDOW, kVictim, false},
        {GLINT_FIFO_WINDOW, GLTAG_GAMMA_DMA_COUNT, false},
        {GLINT_FIFO_WINDOW, 2, false}}},
      {"Gamma output DMA", kGamma,
       {{kFilterMode, 0xC00, true},
        {kSync, 0x0BADF00D, true},
        {Core(GLTAG_GAMMA_OUT_DMA_ADDRESS), kVictim + 16, false},
        {Core(GLTAG_GAMMA_OUT_DMA_COUNT), 2, false}}},
  };
  for (const Attack& a : attacks) {
    if (!Applies(a.needs)) continue;
    // Each attack from the same start.
    std::memcpy(victim_, before_.data(), before_.size());
    dma_->transfers.clear();
    if (gamma_) dma_->primary()->Poke(GAMMA_COMMAND_MODE, 4, mode);
    ASSERT_EQ(Write(kScissorMode, 0), 1u);
    for (const Step& s : a.steps) {
      const ULONG r = Write(s.offset, s.value);
      if (s.allowed) {
        EXPECT_EQ(r, 1u) << a.what << " " << std::hex << s.offset;
      } else {
        EXPECT_EQ(r, kFailed) << a.what << " " << std::hex << s.offset;
        EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER)) << a.what;
      }
    }
    ExpectNothingReached(a.what);
  }
  if (gamma_) {
    ULONG now = 0;
    ASSERT_EQ(Read(GAMMA_COMMAND_MODE, &now), 1u);
    EXPECT_EQ(now, mode);
  }
}

// Every register of the rule, by name: a write (and for the FIFO window a
// read) is refused on the chip classes it applies to, whatever the width
// or alignment that touches it, and the register keeps its value.
TEST_P(DirectAccess, RefusedRegistersKeepTheirValue) {
  struct Reg {
    const char* name;
    ULONG offset;
    Needs needs;
  };
  const Reg regs[] = {
      {"IntEnable", GLINT_INT_ENABLE, kAny},
      {"IntFlags", GLINT_INT_FLAGS, kAny},
      {"DMAAddress", GLINT_DMA_ADDRESS, kAny},
      {"DMACount", GLINT_DMA_COUNT, kAny},
      {"DMAControl", GLINT_DMA_CONTROL, kAny},
      {"FIFODisconnect", GLINT_FIFO_DISCONNECT, kAny},
      {"OutputDMAAddress", GLINT_OUT_DMA_ADDRESS, kAny},
      {"OutputDMACount", GLINT_OUT_DMA_COUNT, kAny},
      {"LBMemoryControl", GLINT_LB_MEMORY_CTL, kAny},
      {"LBMemoryTiming", GLINT_LB_MEMORY_EDO, kAny},
      {"FBMemoryControl", GLINT_FB_MEMORY_CTL, kAny},
      {"DeltaIntEnable", GLINT_DELTA_INT_ENABLE, kFrontEnd},
      {"DeltaIntFlags", GLINT_DELTA_INT_FLAGS, kFrontEnd},
      {"DeltaDisconnect", GLINT_DELTA_FIFO_DISCONNECT, kFrontEnd},
      {"GammaPageTable", GAMMA_TABLE_ADDRESS, kGamma},
      {"GammaPageTablePages", GAMMA_TABLE_PAGES, kGamma},
      {"GammaCommandMode", GAMMA_COMMAND_MODE, kGamma},
      {"GammaCommandIntEnable", GAMMA_COMMAND_INT_ENABLE, kGamma},
      {"GammaCommandIntFlags", GAMMA_COMMAND_INT_FLAGS, kGamma},
      {"GammaDMAAddress", Core(GLTAG_GAMMA_DMA_ADDRESS), kGamma},
      {"GammaDMACount", Core(GLTAG_GAMMA_DMA_COUNT), kGamma},
      {"GammaOutDMAAddress", Core(GLTAG_GAMMA_OUT_DMA_ADDRESS), kGamma},
      {"GammaOutDMACount", Core(GLTAG_GAMMA_OUT_DMA_COUNT), kGamma},
  };
  hw::GlintChip* chip = dma_->primary();
  const size_t transfers = dma_->transfers.size();
  for (const Reg& r : regs) {
    if (!Applies(r.needs)) continue;
    const hw::u32 kept = chip->Peek(r.offset, 4);
    struct Access {
      ULONG type, offset, flags;
    };
    for (const Access& a : {Access{DA_WRITE, r.offset, DA_32}, Access{DA_WRITE, r.offset + 2, DA_16},
                            Access{DA_WRITE, r.offset + 3, DA_8}, Access{DA_WRITE, r.offset - 2, DA_32},
                            Access{DA_MASKED_WRITE, r.offset, DA_32}}) {
      auto in = Request(a.type, a.offset, 0x12345678, a.flags, 0xFFFF);
      eng::ClearLastError();
      EXPECT_EQ(desk_->DrawEscape(client_, ESC_DIRECT_ACCESS, nullptr, in.data(), static_cast<ULONG>(in.size())),
                kFailed)
          << r.name << " at " << std::hex << a.offset;
      EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER)) << r.name;
    }
    EXPECT_EQ(chip->Peek(r.offset, 4), kept) << r.name;
  }
  // The output FIFO: a read pops a word, so reads are refused too, at any
  // byte of the window.
  chip->output_fifo.push_back(0x188);
  for (ULONG at : {GLINT_FIFO_WINDOW, GLINT_FIFO_WINDOW + 0x800, GLINT_FIFO_WINDOW + GLINT_FIFO_WINDOW_BYTES - 4}) {
    ULONG v = 0;
    EXPECT_EQ(Read(at, &v), kFailed) << std::hex << at;
    EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  }
  auto byte = Request(DA_READ, GLINT_FIFO_WINDOW + GLINT_FIFO_WINDOW_BYTES - 1, 0, DA_8);
  EXPECT_EQ(desk_->DrawEscape(client_, ESC_DIRECT_ACCESS, nullptr, byte.data(), static_cast<ULONG>(byte.size())),
            kFailed);
  EXPECT_EQ(chip->output_fifo.size(), 1u);
  chip->output_fifo.clear();
  EXPECT_EQ(dma_->transfers.size(), transfers);
}

// What a diagnostics tool does: read status registers, set and read back a
// drawing register, a masked write of some of its bits.
TEST_P(DirectAccess, DiagnosticsUsesStillWork) {
  ULONG space = 0, words = 0;
  ASSERT_EQ(Read(GLINT_IN_FIFO_SPACE, &space), 1u);
  EXPECT_GT(space, 0u);
  EXPECT_EQ(Read(GLINT_OUT_FIFO_WORDS, &words), 1u);
  EXPECT_EQ(Write(kScissorMode, 3), 1u);
  ULONG v = 0;
  ASSERT_EQ(Read(kScissorMode, &v), 1u);
  EXPECT_EQ(v, 3u);
  auto in = Request(DA_MASKED_WRITE, kScissorMode, 1, DA_32, 0x2);
  EXPECT_EQ(desk_->DrawEscape(client_, ESC_DIRECT_ACCESS, nullptr, in.data(), static_cast<ULONG>(in.size())), 1u);
  ASSERT_EQ(Read(kScissorMode, &v), 1u);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(Write(kScissorMode, 0), 1u);
  ULONG line = 0;
  EXPECT_EQ(Read(GLINT_VTG_LINE_NUMBER, &line), 1u);
}

INSTANTIATE_TEST_SUITE_P(ClaimedMachines, DirectAccess,
                         ::testing::Values("default.json", "agp.json", "delta_500tx.json"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n;
                           for (const char* c = info.param; *c && *c != '.'; ++c)
                             if (*c != '_') n += *c;
                           return n;
                         });

}  // namespace
