// The simulator's DMA facts of a machine booted through the video port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "boot/dma.h"
#include "hw/machine.h"
#include "hw/physmem.h"
#include "machines.h"

namespace {

using hw::u32;
using hw::u8;

class SimDmaTest : public ::testing::Test {
 protected:
  void TearDown() override { hw::ResetMachine(); }
  // The default machine with the interrupt on, chip-model knobs and extra
  // service-key values, booted as trovasim boot does.
  static nlohmann::json Boot(const std::vector<std::string>& knobs = {},
                             const std::vector<hw::RegistrySeed>& extra = {}) {
    hw::MachineDesc d = support::MachineDesc("default.json");
    d.registry.push_back(support::InterruptsOn());
    for (const hw::RegistrySeed& s : extra) d.registry.push_back(s);
    support::AddGlintKnobs(d, knobs);
    EXPECT_TRUE(support::Build(d));
    const nlohmann::json boot = simboot::BootBuiltMachine(TROVAM_PATH);
    EXPECT_EQ(boot["driver_entry"], "0x00000000") << boot.dump(2);
    return simdma::CollectDmaFacts();
  }
};

TEST_F(SimDmaTest, FactsOfTheDefaultBoard) {
  const nlohmann::json facts = Boot();
  ASSERT_EQ(facts.size(), 1u);
  const nlohmann::json& b = facts[0];
  EXPECT_EQ(b["self_test"], "working");
  EXPECT_EQ(b["coherency"], "registry");
  EXPECT_EQ(b["caps_bits"], nlohmann::json({"gamma-table", "interrupts", "dma"}));
  EXPECT_EQ(b["interrupt"]["line"], 11);
  EXPECT_TRUE(b["interrupt"]["connected"].get<bool>());
  ASSERT_FALSE(b["pool"].is_null());
  EXPECT_EQ(b["pool"]["count"], 8);
  EXPECT_EQ(b["pool"]["agp"], false);
  EXPECT_EQ(b["pool"]["buffers"][3]["owner"], "free");
  EXPECT_EQ(b["pool"]["buffers"][0]["size"], 0x40000);
  EXPECT_EQ(b["gamma_table"]["pages"], 10240);
  EXPECT_EQ(b["interrupt_block"]["queue_capacity"], 9);
  EXPECT_TRUE(b["glintdma_device"].get<bool>());
  const std::string text = simdma::DmaText(facts);
  EXPECT_NE(text.find("interrupt self-test: working, line 11"), std::string::npos) << text;
  EXPECT_NE(text.find("DMA pool: 8 buffers, contiguous, cached, Gamma logical addresses"), std::string::npos) << text;
}

// The entries in use are the table's nonzero words: words put into blocks
// of the table's first page that were empty (two in one, one at the end
// of another) each count once more.
TEST_F(SimDmaTest, TableEntriesInUseCountEachNonzeroWord) {
  const nlohmann::json facts = Boot();
  ASSERT_EQ(facts.size(), 1u);
  const nlohmann::json& table = facts[0]["gamma_table"];
  ASSERT_FALSE(table.is_null());
  const u32 bus = static_cast<u32>(std::stoul(table["table_bus"].get<std::string>(), nullptr, 16));
  const u32 before = table["pages_in_use"].get<u32>();
  u8* p = hw::PhysToHost(bus, 4096);
  ASSERT_NE(p, nullptr);
  std::vector<u32> empty;  // the word offsets of the page's empty 64-word blocks
  for (u32 block = 0; block < 4096; block += 256)
    if (std::all_of(p + block, p + block + 256, [](u8 b) { return b == 0; })) empty.push_back(block);
  ASSERT_GE(empty.size(), 2u);
  const u32 one = 1;
  for (const u32 at : {empty[0] + 4, empty[0] + 37 * 4, empty[1] + 252}) std::memcpy(p + at, &one, 4);
  EXPECT_EQ(simdma::CollectDmaFacts()[0]["gamma_table"]["pages_in_use"], before + 3);
}

TEST_F(SimDmaTest, FactsWithoutInterruptsOrPool) {
  const nlohmann::json facts = Boot({"no_irq"}, {support::Dword(support::ServiceKey(), "GLintDMA.NumberOfBuffers", 0)});
  ASSERT_EQ(facts.size(), 1u);
  const nlohmann::json& b = facts[0];
  EXPECT_TRUE(b["pool"].is_null());
  EXPECT_EQ(b["self_test"], "not run");
  EXPECT_FALSE(b["glintdma_device"].get<bool>());
  EXPECT_NE(simdma::DmaText(facts).find("DMA pool: none"), std::string::npos);
}

// The self-test's outcome and the coherency decision as the chip models and
// the requests show them: an interrupt that never comes, a transfer that
// never ends (the miniport then refuses its pool requests), and a
// cache-coherency value the miniport cannot read, so the probe DMA decides on
// a bus that snoops the cache or on one that does not.
TEST_F(SimDmaTest, SelfTestAndCoherencyFromTheModels) {
  const hw::RegistrySeed unreadable =
      support::Binary(support::ServiceKey(), "GLintDMA.CachedBuffers", {1, 0, 0, 0, 0, 0, 0, 0});
  const struct {
    std::vector<std::string> knobs;
    bool unreadable;
    const char* self_test;
    const char* coherency;
    bool pool;
    bool cached;
    const char* caps;
  } kCases[] = {
      {{"no_irq"}, false, "no interrupt", "registry", true, true, "0x00200018"},
      {{"dma_stall"}, false, "dma timeout", "registry", false, false, "0x00000008"},
      {{}, true, "working", "coherent", true, true, "0x00300018"},
      {{"stale_dma"}, true, "working", "not coherent", true, false, "0x00300018"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.self_test + std::string(" / ") + c.coherency);
    const nlohmann::json facts = Boot(c.knobs, c.unreadable ? std::vector<hw::RegistrySeed>{unreadable}
                                                            : std::vector<hw::RegistrySeed>{});
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0]["self_test"], c.self_test);
    EXPECT_EQ(facts[0]["coherency"], c.coherency);
    EXPECT_EQ(facts[0]["caps"], c.caps);
    EXPECT_EQ(facts[0]["pool"].is_null(), !c.pool);
    if (c.pool) {
      EXPECT_EQ(facts[0]["pool"]["cached"], c.cached);
    }
    hw::ResetMachine();
  }
}

}  // namespace
