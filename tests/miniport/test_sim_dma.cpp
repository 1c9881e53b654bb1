// The simulator's DMA facts of a booted machine.
#include "../../tools/sim_dma.cpp"  // the tool's collector, built into this test

#include "dma_fixture.h"

namespace {

// Boots a simulated machine through the fixture, collects its DMA facts as JSON and checks single
// fields as well as the text made from them. One test takes the default board, the other a board
// without an interrupt and with a buffer count of 0.
class SimDmaTest : public dmat::DmaBoot {};

TEST_F(SimDmaTest, FactsOfTheDefaultBoard) {
  Boot(Desc());
  const nlohmann::json facts = simdma::CollectDmaFacts();
  ASSERT_EQ(facts.size(), 1u);
  const nlohmann::json& b = facts[0];
  EXPECT_EQ(b["self_test"], "working");
  EXPECT_EQ(b["coherency"], "registry");
  EXPECT_EQ(b["caps_bits"], nlohmann::json({"gamma-table", "interrupts", "dma"}));
  EXPECT_EQ(b["interrupt"]["line"], 11);
  // A null pool ends the test here, because the lookups below need an object to index.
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

TEST_F(SimDmaTest, FactsWithoutInterruptsOrPool) {
  hw::MachineDesc d = Desc({"no_irq"});
  // Goes into the description before Boot takes it. A count of 0 leaves the pool null.
  Service(d, "GLintDMA.NumberOfBuffers", 0);
  Boot(d);
  const nlohmann::json b = simdma::CollectDmaFacts()[0];
  EXPECT_TRUE(b["pool"].is_null());
  EXPECT_EQ(b["self_test"], "not run");
  EXPECT_FALSE(b["glintdma_device"].get<bool>());
  EXPECT_NE(simdma::DmaText(simdma::CollectDmaFacts()).find("DMA pool: none"), std::string::npos);
}

}  // namespace
