// What trovasim desktop reports of the display driver's slots, punt flags
// and pointer on the boards the miniport claims.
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

TEST_F(SimDesktopTest, SlotsByNameWithTheFunctionsStillToBeBuilt) {
  for (const char* machine : {"default.json", "delta_500tx.json"}) {
    const nlohmann::json f = Facts(machine);
    ASSERT_EQ(f["boards"].size(), 1u) << machine;
    const nlohmann::json& b = f["boards"][0];
    EXPECT_EQ(b["flPunt"], "0x0");
    const nlohmann::json& s = b["slots"];
    EXPECT_EQ(s["pfnSetPointerShape"], "ulSetPointerShape_RGB526");
    EXPECT_EQ(s["pfnFlush"], "T_FlushpDev_GLINT");
    EXPECT_EQ(s["pfnDDColorFill"], "ulDDColorFillDMA_TX");
    // A slot of a function not built yet is null and says what it will get;
    // a slot cleared on purpose is null and absent from the list.
    EXPECT_TRUE(s["pfnRectDrawSingle"].is_null());
    EXPECT_EQ(b["slots_to_build"]["pfnRectDrawSingle"], "bRectDrawSingle_GLTX");
    EXPECT_EQ(b["slots_to_build"]["apfnGlyph[9]"], "T_GlyphDummy");
    EXPECT_TRUE(s["pfnLinesFast"].is_null());
    EXPECT_FALSE(b["slots_to_build"].contains("pfnLinesFast"));
    EXPECT_EQ(s.size(), 175u);
    EXPECT_EQ(f["pointer"], "hardware");
    EXPECT_TRUE(f["pointer_facts"]["ramdac_cursor"]["shown"].get<bool>());
    EXPECT_EQ(f["pointer_facts"]["ramdac_cursor"]["x"], 512);
    EXPECT_EQ(f["teardown"]["pool_blocks"], 0u);
    const std::string text = simdesktop::DesktopText(f);
    EXPECT_NE(text.find("pfnRectDrawSingle                    null (bRectDrawSingle_GLTX, not built yet)"),
              std::string::npos);
    EXPECT_NE(text.find("pointer: hardware (RAMDAC cursor shown at 512,384)"), std::string::npos);
  }
}

}  // namespace
