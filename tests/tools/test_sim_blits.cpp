// trovasim draw with copies and images on the desktop of the default board
// and of the Delta + 500TX board, at 8, 15 and 32 bpp, under no clip, one
// clip rectangle and several: every call as the engine draws it, on the
// chip (plain copies of images by the CPU) where the blit tables have an
// entry that takes it, punted where they have none or it declines; nothing
// outside the clip, nothing past the FIFO window.
#include <gtest/gtest.h>

#include <string>

#include "draw/draw.h"
#include "hw/machine.h"
#include "machines.h"

namespace {

using nlohmann::json;

struct Desk {
  const char* machine;
  const char* mode;
  int bpp;
};
void PrintTo(const Desk& d, std::ostream* os) { *os << d.machine << " " << d.mode; }

class SimBlits : public ::testing::TestWithParam<Desk> {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
};

// The image depths the tables take on a screen of this depth (the 16-bpp
// images of the script come with a translation through their colours,
// which the 5-5-5 expansion to 32 bpp declines).
bool ImageDrawn(int image_bpp, int screen_bpp) {
  if (image_bpp == 1 || image_bpp == screen_bpp || (screen_bpp == 15 && image_bpp == 16)) return true;
  if (screen_bpp > 8 && (image_bpp == 4 || image_bpp == 8)) return true;
  return false;
}

TEST_P(SimBlits, CopiesAndImagesMatchTheEngine) {
  const Desk& d = GetParam();
  json calls = json::array();
  std::vector<std::string> want;
  calls.push_back(json{{"call", "fill"}, {"rect", {0, 0, 640, 480}}, {"color", 3}, {"rop", 0xF0F0}});
  want.push_back("");
  // Copies in every direction, overlapping and not, with ROPs of source
  // and destination.
  const int from[][2] = {{41, 30}, {39, 30}, {40, 31}, {40, 29}, {52, 41}, {27, 19}, {55, 17}, {23, 44},
                         {20, 30}, {9, 30},  {8, 30},  {350, 250}};
  const unsigned rops[] = {0xCCCC, 0x6666, 0x3333, 0x8888, 0xEEEE};
  int k = 0;
  for (const auto& f : from) {
    const unsigned rop = rops[k++ % 5];
    const bool far = f[0] == 350;
    calls.push_back(json{{"call", "copy"},
                         {"from", {f[0], f[1]}},
                         {"rect", far ? json{40, 30, 240, 200} : json{40, 30, 330, 220}},
                         {"rop", rop}});
    want.push_back("accelerated");
  }
  // Images of every depth the screen can translate, with ROPs.
  int y = 240;
  for (int bpp : {1, 4, 8, 16, 24, 32}) {
    if (d.bpp == 8 && bpp > 8) continue;
    int x = 3;
    for (unsigned rop : {0xCCCCu, 0x6666u, 0x8888u, 0x3333u}) {
      calls.push_back(
          json{{"call", "image"}, {"rect", {x, y, x + 141, y + 37}}, {"bpp", bpp}, {"seed", x + y}, {"rop", rop}});
      // Plain copies of images the screen takes without a palette
      // translation on the chip go to the CPU.
      const bool cpu = rop == 0xCCCC && bpp > 1 && d.bpp > 8;
      want.push_back(!ImageDrawn(bpp, d.bpp) ? "punted" : cpu ? "cpu" : "accelerated");
      x += 157;
    }
    y += 39;
  }
  const json clips[] = {json(nullptr), json{{13, 9, 611, 455}},
                        json{{0, 0, 200, 120}, {250, 0, 640, 120}, {0, 120, 640, 130}, {43, 130, 121, 300},
                             {163, 130, 640, 300}, {0, 300, 600, 480}}};
  for (const json& clip : clips) {
    json script{{"mode", d.mode}, {"calls", calls}};
    if (!clip.is_null()) script["clip"] = clip;
    json f;
    std::string error;
    ASSERT_TRUE(simdraw::DrawScript(support::MachinePath(d.machine), script, "", "", &f, &error)) << error;
    ASSERT_EQ(f["calls"].size(), calls.size());
    for (size_t i = 1; i < calls.size(); ++i) {
      const json& c = f["calls"][i];
      EXPECT_EQ(c["path"], want[i]) << calls[i].dump() << " clip " << clip.dump();
      EXPECT_EQ(c["differing_pixels"], 0) << calls[i].dump() << " clip " << clip.dump();
      EXPECT_EQ(c["pixels_outside_clip"], 0) << calls[i].dump() << " clip " << clip.dump();
      EXPECT_EQ(c["fifo_window_overruns"], 0) << calls[i].dump();
    }
    EXPECT_EQ(f["differing_pixels"], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, SimBlits,
                         ::testing::Values(Desk{"default.json", "640x480x8@60", 8},
                                           Desk{"default.json", "640x480x15@60", 15},
                                           Desk{"default.json", "640x480x32@60", 32},
                                           Desk{"delta_500tx.json", "640x480x8@60", 8},
                                           Desk{"delta_500tx.json", "640x480x15@60", 15},
                                           Desk{"delta_500tx.json", "640x480x32@60", 32}));

}  // namespace
