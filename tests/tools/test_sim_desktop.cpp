// trovasim desktop's layout facts: the heap's nodes by list and the screen
// layout with the pattern cache, read from the enabled driver.
#include <gtest/gtest.h>

#include <string>

#include "hw/machine.h"
#include "machines.h"
#include "sim_desktop.h"

namespace {

class SimDesktopTest : public ::testing::Test {
 protected:
  void TearDown() override {
    hw::ResetMachine();
  }
};

nlohmann::json Rect(int x, int y, int cx, int cy) { return nlohmann::json{{"x", x}, {"y", y}, {"cx", cx}, {"cy", cy}}; }

TEST_F(SimDesktopTest, HeapAndLayoutOfTheDefaultBoard) {
  nlohmann::json f;
  std::string error;
  ASSERT_TRUE(simdesktop::Desktop(support::MachinePath("default.json"), "1024x768x8@60", "", &f, &error)) << error;
  const nlohmann::json& heap = f["heap"];
  ASSERT_TRUE(heap.is_object()) << f.dump(2);
  // The screen and the pattern strip below it are permanent; the rest of
  // the memory below is one free node; no device bitmap yet.
  EXPECT_EQ(heap["permanent"], nlohmann::json::array({Rect(0, 768, 1024, 16), Rect(0, 0, 1024, 768)}));
  EXPECT_TRUE(heap["used"].empty());
  const int mem_height = f["layout"]["memory"]["cy"].get<int>();
  EXPECT_EQ(heap["free"], nlohmann::json::array({Rect(0, 784, 1024, mem_height - 784)}));
  const nlohmann::json& l = f["layout"];
  EXPECT_EQ(l["pattern_cache"]["rows"], 64);
  EXPECT_EQ(l["pattern_cache"]["slot_width"], 16);
  EXPECT_TRUE(l["pattern_cache"]["on"].get<bool>());
  EXPECT_EQ(l["offscreen_primary"], Rect(0, 784, 1024, mem_height - 784));
  EXPECT_EQ(l["back_buffer"]["y"], 784);
  EXPECT_EQ(f["teardown"]["surfaces"], 0);
  EXPECT_EQ(f["teardown"]["pool_blocks"], 0);
  const std::string text = simdesktop::DesktopText(f);
  EXPECT_NE(text.find("heap free nodes (1):"), std::string::npos) << text;
  EXPECT_NE(text.find("pattern cache"), std::string::npos);
}

}  // namespace
