// What trovasim desktop reports of the display driver on the boards the
// miniport claims: what the engine, the requests and the models show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "tavoif.h"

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
  // The DMA buffers the booted machine's miniport offers, asked directly.
  static ULONG DmaBuffersOfTheMiniport() {
    HANDLE h = nullptr;
    if (nt::OpenVideoDevice(0, &h) != STATUS_SUCCESS) return ~0u;
    TAVO_NUM_DMA_BUFFERS num{};
    ULONG got = 0;
    const ULONG status =
        VideoDeviceIoControl(h, IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, nullptr, 0, &num, sizeof num, &got);
    nt::CloseVideoDevice(h);
    return status == NO_ERROR && got == sizeof num ? num.ulCount : ~0u;
  }
};

// The desktop's facts are the ones the engine, the miniport's requests and
// the models give: the board's pointer on the RAMDAC's cursor, an empty
// teardown, and none of the driver's private records (slots, punt flags,
// chip-class bits, the heap's free and permanent nodes).
TEST_F(SimDesktopTest, PublicFactsOfTheBoardsTheMiniportClaims) {
  for (const char* machine : {"default.json", "delta_500tx.json"}) {
    const nlohmann::json f = Facts(machine);
    ASSERT_EQ(f["boards"].size(), 1u) << machine;
    const nlohmann::json& b = f["boards"][0];
    EXPECT_EQ(b["device"], "\\Device\\Video0");
    for (const char* hidden : {"flPunt", "slots", "slots_to_build", "chip_class"})
      EXPECT_FALSE(b.contains(hidden)) << hidden;
    for (const char* hidden : {"free", "permanent"}) EXPECT_FALSE(f["heap"].contains(hidden)) << hidden;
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

// The layout and display buffers come from the registry values the driver
// wrote for the mode, the chip class from the chip models' PCI identities,
// the DMA buffer count from the miniport's reply to the buffer-table request.
TEST_F(SimDesktopTest, LayoutDisplayBuffersAndChipsFromOutside) {
  struct Case {
    const char* machine;
    std::vector<std::string> chip_class_names;
    const char* ramdac;
  };
  const Case cases[] = {
      {"default.json", {"GLINT MX", "Delta set-up", "Gamma FIFO pairs", "RGB526DB/RGB624DB class RAMDAC"}, "RGB526DB"},
      {"delta_500tx.json", {"GLINT 500TX", "Delta set-up", "RGB526DB/RGB624DB class RAMDAC"}, "RGB624DB"},
  };
  for (const Case& c : cases) {
    const nlohmann::json f = Facts(c.machine);
    const nlohmann::json& l = f["layout"];
    EXPECT_EQ(l["screen"], (nlohmann::json{{"x", 0}, {"y", 0}, {"cx", 1024}, {"cy", 768}})) << c.machine;
    EXPECT_EQ(l["panning_origin"], (nlohmann::json{{"x", 1024}, {"y", 768}})) << c.machine;
    EXPECT_EQ(l["stride"], f["surface"]["stride"]);
    EXPECT_EQ(f["display_buffers"]["max_buffers"], 2) << c.machine;
    EXPECT_TRUE(f["heap"]["used"].empty());
    const nlohmann::json& g = f["boards"][0]["glint"];
    EXPECT_EQ(g["chip_class_names"], nlohmann::json(c.chip_class_names)) << c.machine;
    EXPECT_EQ(g["ramdac"], c.ramdac);
    EXPECT_EQ(g["info"]["lb_width"], 32) << g.dump();
    // The count is the one the miniport reports when asked directly.
    EXPECT_EQ(g["dma_buffers"], DmaBuffersOfTheMiniport()) << c.machine;
    const std::string text = simdesktop::DesktopText(f);
    EXPECT_NE(text.find("screen layout: screen (0, 0) 1024 x 768, panning origin (1024, 768)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("display buffers: at most 2"), std::string::npos) << text;
  }
}

}  // namespace
