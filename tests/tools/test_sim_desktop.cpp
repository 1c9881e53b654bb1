// What trovasim desktop reports of the display driver: the heap's nodes by
// list and the screen layout with the pattern cache, the slots, punt flags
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
    EXPECT_EQ(s["pfnRectDrawSingle"], "bRectDrawSingle_GLTX");
    EXPECT_FALSE(b["slots_to_build"].contains("pfnRectDrawSingle"));
    EXPECT_EQ(s["apfnGlyph[9]"], "T_GlyphDummy");
    EXPECT_FALSE(b["slots_to_build"].contains("pfnTextOut"));
    EXPECT_TRUE(s["pfnLinesFast"].is_null());
    EXPECT_FALSE(b["slots_to_build"].contains("pfnLinesFast"));
    EXPECT_EQ(s.size(), 175u);
    EXPECT_EQ(f["pointer"], "hardware");
    EXPECT_TRUE(f["pointer_facts"]["ramdac_cursor"]["shown"].get<bool>());
    EXPECT_EQ(f["pointer_facts"]["ramdac_cursor"]["x"], 512);
    EXPECT_EQ(f["teardown"]["pool_blocks"], 0u);
    const nlohmann::json& d = f["display_buffers"];
    EXPECT_EQ(d["shown"], 0);
    EXPECT_FALSE(d["overlay"]["on"].get<bool>());
    EXPECT_TRUE(d["overlay"]["ramdac_switches"].get<bool>());
    EXPECT_EQ(d["directdraw_flip_surfaces"], 0);
    const std::string text = simdesktop::DesktopText(f);
    EXPECT_NE(text.find("T_GlyphDummy"), std::string::npos);
    EXPECT_EQ(text.find("(T_GlyphDummy, not built yet)"), std::string::npos);
    EXPECT_NE(text.find("pointer: hardware (RAMDAC cursor shown at 512,384)"), std::string::npos);
  }
}

}  // namespace
