// What trovasim desktop reports of the display driver on the boards the
// miniport claims: what the engine, the requests and the models show.
#include <gtest/gtest.h>

#include <string>

#include "hw/machine.h"
#include "machines.h"
#include "sim_desktop.h"

namespace {

class SimDesktopTest : public ::testing::Test {
 protected:
  void TearDown() override { hw::ResetMachine(); }
  nlohmann::json Facts(const std::string& machine) {
    nlohmann::json f;
    std::string error;
    EXPECT_TRUE(simdesktop::Desktop(support::MachinePath(machine), "1024x768x8@60", "", &f, &error)) << error;
    return f;
  }
};

// The desktop's facts are the ones the engine, the miniport's requests and
// the models give: the board's pointer on the RAMDAC's cursor, an empty
// teardown, and none of the driver's private records (slots, punt flags,
// heap, layout, the GLINT record).
TEST_F(SimDesktopTest, PublicFactsOfTheBoardsTheMiniportClaims) {
  for (const char* machine : {"default.json", "delta_500tx.json"}) {
    const nlohmann::json f = Facts(machine);
    ASSERT_EQ(f["boards"].size(), 1u) << machine;
    const nlohmann::json& b = f["boards"][0];
    EXPECT_EQ(b["device"], "\\Device\\Video0");
    for (const char* hidden : {"flPunt", "slots", "slots_to_build", "chip_class", "glint"})
      EXPECT_FALSE(b.contains(hidden)) << hidden;
    for (const char* hidden : {"heap", "layout", "display_buffers"}) EXPECT_FALSE(f.contains(hidden)) << hidden;
    EXPECT_EQ(f["surface"]["cx"], 1024);
    EXPECT_EQ(f["pointer"], "hardware");
    EXPECT_TRUE(f["pointer_facts"]["ramdac_cursor"]["shown"].get<bool>());
    EXPECT_EQ(f["pointer_facts"]["ramdac_cursor"]["x"], 512);
    EXPECT_EQ(f["teardown"]["pool_blocks"], 0u);
    EXPECT_EQ(f["teardown"]["surfaces"], 0u);
    const std::string text = simdesktop::DesktopText(f);
    EXPECT_NE(text.find("pointer: hardware (RAMDAC cursor shown at 512,384)"), std::string::npos) << text;
    EXPECT_EQ(text.find("flPunt"), std::string::npos) << text;
  }
}

}  // namespace
