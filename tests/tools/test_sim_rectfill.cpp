// The GLINT rectangle fills through the driver's entry points, pixel for
// pixel against the engine's own drawing: every fill ROP (the 16 that use
// only the pattern and the destination) with solid brushes, the paint
// mixes, under no clip, one clip rectangle and several, at 8, 15 and 32 bpp
// on the default board and on the 500TX behind a Delta.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draw/draw.h"
#include "hw/machine.h"
#include "machines.h"

namespace {

using nlohmann::json;

constexpr int kWidth = 640, kHeight = 480;

struct Board {
  const char* machine;
  const char* mode;
  ULONG bpp;
  ULONG color;  // a pixel value of the mode
  ULONG white;  // the OR of the mode's colour masks
  ULONG all;    // every bit of the pixel
};

const Board kBoards[] = {
    {"default.json", "640x480x8@60", 8, 0x12, 0xFF, 0xFF},
    {"default.json", "640x480x15@60", 16, 0x1234, 0x7FFF, 0xFFFF},
    {"default.json", "640x480x32@60", 32, 0x123456, 0xFFFFFF, 0xFFFFFFFF},
    {"delta_500tx.json", "640x480x8@60", 8, 0x5A, 0xFF, 0xFF},
    {"delta_500tx.json", "640x480x32@60", 32, 0xA5C3E1, 0xFFFFFF, 0xFFFFFFFF},
};

struct ClipCase {
  const char* name;
  json clip;  // null: no clipping
};

const ClipCase& Clips(int i) {
  static const ClipCase kClips[] = {
      {"none", nullptr},
      {"one", json::parse("[[20, 15, 600, 470]]")},
      {"several", json::parse("[[0, 0, 300, 120], [320, 0, 640, 120], [0, 120, 640, 128], [40, 128, 130, 300],"
                              " [170, 128, 640, 300], [0, 300, 610, 480]]")},
  };
  return kClips[i];
}

// The rectangles of the table: one per ROP in a grid over the screen.
json RectOf(int i) {
  const int x = (i % 8) * 80, y = (i / 8) * 120;
  return json::array({x + 3, y + 5, x + 77, y + 117});
}

// The visible area of a rectangle under a clip.
long VisibleArea(const json& r, const json& clip) {
  auto area = [](long l, long t, long rr, long b) { return rr > l && b > t ? (rr - l) * (b - t) : 0L; };
  const long l = r[0], t = r[1], rr = r[2], b = r[3];
  if (clip.is_null()) return area(l, t, rr, b);
  long n = 0;
  for (const json& c : clip)
    n += area(std::max(l, c[0].get<long>()), std::max(t, c[1].get<long>()), std::min(rr, c[2].get<long>()),
              std::min(b, c[3].get<long>()));
  return n;
}

class SimRectFill : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }

  // Runs a script whose first call covers the screen with random pixels.
  json Run(const Board& b, const ClipCase& clip, const json& calls) {
    json all = json::array();
    all.push_back({{"call", "image"}, {"rect", {0, 0, kWidth, kHeight}}, {"bpp", b.bpp}, {"seed", 11}, {"rop", 0xCCCC}});
    for (const json& c : calls) all.push_back(c);
    json script{{"mode", b.mode}, {"calls", all}};
    if (!clip.clip.is_null()) script["clip"] = clip.clip;
    json f;
    std::string error;
    EXPECT_TRUE(simdraw::DrawScript(support::MachinePath(b.machine), script, "", "", &f, &error)) << error;
    return f;
  }
};

// Every fill ROP3 as a ROP4 with equal bytes, with a solid brush: the
// driver fills it (accelerated) and the pixels are the engine's. ROP 0xFF
// is the one difference the fill prescribes: it writes the mode's white
// pixel (the colour masks), where the engine sets every bit of the pixel,
// so the unused bits of 15 and 32-bpp pixels differ in every pixel it
// fills (counted apart from the differing pixels).
TEST_P(SimRectFill, EveryFillRopMatchesTheEngine) {
  const Board& b = kBoards[std::get<0>(GetParam())];
  const ClipCase& clip = Clips(std::get<1>(GetParam()));
  const int rops[] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F, 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
  json calls = json::array();
  for (int i = 0; i < 16; ++i)
    calls.push_back({{"call", "fill"}, {"rect", RectOf(i)}, {"color", b.color}, {"rop", rops[i] | rops[i] << 8}});
  const json f = Run(b, clip, calls);
  ASSERT_EQ(f["calls"].size(), 17u);
  for (int i = 0; i < 16; ++i) {
    const json& c = f["calls"][i + 1];
    EXPECT_EQ(c["path"], "accelerated") << b.mode << " rop " << rops[i] << " " << c.dump();
    const long expected = rops[i] == 0xFF && b.white != b.all ? VisibleArea(RectOf(i), clip.clip) : 0;
    // The white pixel's difference lies in bits no colour uses: reported
    // apart from the differing pixels.
    EXPECT_EQ(c["differing_pixels"], 0) << b.machine << " " << b.mode << " clip " << clip.name << " rop " << rops[i];
    EXPECT_EQ(c.value("differing_in_unused_bits", 0L), expected)
        << b.machine << " " << b.mode << " clip " << clip.name << " rop " << rops[i];
  }
}

// The paint mixes whose two bytes are equal (every mix but "not"
// destination, which the entry point turns into a screen copy), and
// rectangles that touch the screen's edges or hold one pixel.
TEST_P(SimRectFill, PaintMixesAndEdgeRectanglesMatchTheEngine) {
  const Board& b = kBoards[std::get<0>(GetParam())];
  const ClipCase& clip = Clips(std::get<1>(GetParam()));
  json calls = json::array();
  calls.push_back({{"call", "fill"}, {"rect", {0, 0, kWidth, 1}}, {"color", b.color}, {"rop", 0xF0F0}});
  calls.push_back({{"call", "fill"}, {"rect", {kWidth - 1, 0, kWidth, kHeight}}, {"color", b.color}, {"rop", 0x5A5A}});
  calls.push_back({{"call", "fill"}, {"rect", {301, 121, 302, 122}}, {"color", b.color}, {"rop", 0x5555}});
  calls.push_back({{"call", "fill"}, {"rect", {0, 0, kWidth, kHeight}}, {"color", b.color}, {"rop", 0xF0F0}});
  for (int mix = 1; mix <= 16; ++mix) {
    if (mix == 6) continue;
    calls.push_back({{"call", "paint"}, {"rect", RectOf(mix - 1)}, {"color", b.color ^ (mix * 0x1111)}, {"mix", mix | mix << 8}});
  }
  const json f = Run(b, clip, calls);
  ASSERT_EQ(f["calls"].size(), calls.size() + 1);
  for (size_t i = 1; i < f["calls"].size(); ++i) {
    const json& c = f["calls"][i];
    const json& call = calls[i - 1];
    // A rectangle the clip hides wholly may be handed to the engine, which
    // then draws nothing.
    if (VisibleArea(call["rect"], clip.clip)) {
      EXPECT_EQ(c["path"], "accelerated") << call.dump();
    }
    // Mix 16 is "white" (the last call): the fill's white pixel (see above);
    // the screen is compared after each call.
    const bool white = call.value("mix", 0) == 0x1010 && b.white != b.all;
    EXPECT_EQ(c["differing_pixels"], 0) << b.machine << " " << b.mode << " clip " << clip.name << " " << call.dump();
    EXPECT_EQ(c.value("differing_in_unused_bits", 0L), white ? VisibleArea(call["rect"], clip.clip) : 0)
        << b.machine << " " << b.mode << " clip " << clip.name << " " << call.dump();
  }
}

// Monochrome and colour pattern brushes under every fill ROP, over
// rectangles of every shape the pattern fill treats apart (one 8 by 8
// window, wide and short, narrow and tall, large), with brush origins of
// every phase. Two differences are the fill's own, beside white (above):
// a monochrome brush under "copy inverted" (0x0F) is drawn as a copy of
// both colours XORed with the white pixel, so the bits outside the colour
// masks differ from the engine's inversion.
TEST_P(SimRectFill, PatternBrushesUnderEveryRopMatchTheEngine) {
  const Board& b = kBoards[std::get<0>(GetParam())];
  const ClipCase& clip = Clips(std::get<1>(GetParam()));
  const int rops[] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F, 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
  const json shapes[] = {json::array({3, 5, 9, 12}),    json::array({0, 0, 77, 3}),   json::array({5, 0, 10, 30}),
                         json::array({0, 2, 20, 32}),   json::array({1, 1, 74, 110}),  json::array({7, 9, 16, 17}),
                         json::array({2, 3, 11, 111})};
  const ULONG mask = b.white;
  for (const bool mono : {true, false}) {
    json calls = json::array();
    std::vector<json> rects;
    for (int i = 0; i < 16; ++i) {
      const json& sh = shapes[i % std::size(shapes)];
      const int x = (i % 8) * 80, y = (i / 8) * 120;
      const json rect = json::array({x + sh[0].get<int>(), y + sh[1].get<int>(), x + sh[2].get<int>(), y + sh[3].get<int>()});
      rects.push_back(rect);
      json c{{"call", "pattern"}, {"rect", rect}, {"origin", {i * 3, i * 5}}, {"rop", rops[i] | rops[i] << 8}};
      if (mono) {
        c["pattern"] = {0x81, 0x42, 0x24, 0x18, 0x3C, 0x7E, 0x01, 0xF0};
        c["fg"] = (0x123456u * (i + 1)) & mask;
        c["bg"] = (0x654321u * (i + 3)) & mask;
      } else {
        json colors = json::array();
        for (ULONG k = 0; k < 64; ++k) colors.push_back((k * 0x10203u + i * 77u) & mask);
        c["colors"] = colors;
      }
      calls.push_back(c);
    }
    // A fill much larger than the FIFO window's words (tiled: a primitive
    // per 8 by 8 block).
    json big = calls[1];
    big["rect"] = {0, 240, 640, 480};
    big["origin"] = {3, 1};
    big["rop"] = 0x5A5A;
    calls.push_back(big);
    rects.push_back(big["rect"]);
    const json f = Run(b, clip, calls);
    ASSERT_EQ(f["calls"].size(), calls.size() + 1);
    for (size_t i = 0; i < calls.size(); ++i) {
      const json& c = f["calls"][i + 1];
      const int rop = calls[i]["rop"].get<int>() & 0xFF;
      SCOPED_TRACE(testing::Message() << b.machine << " " << b.mode << " clip " << clip.name << (mono ? " mono" : " colour")
                                      << " rop " << rop << " " << c.dump().substr(0, 300));
      const bool own = b.white != b.all && (rop == 0xFF || (mono && rop == 0x0F));
      EXPECT_EQ(c["differing_pixels"], 0);
      EXPECT_EQ(c.value("differing_in_unused_bits", 0L), own ? VisibleArea(rects[i], clip.clip) : 0);
      EXPECT_EQ(c["fifo_window_overruns"], 0);
      const bool brush = rop != 0x00 && rop != 0x55 && rop != 0xAA && rop != 0xFF;
      if (!brush || mono || !VisibleArea(rects[i], clip.clip)) {
        if (VisibleArea(rects[i], clip.clip)) {
          EXPECT_EQ(c["path"], "accelerated");
        }
        continue;
      }
      // A colour brush is realized through the engine's copy of its bits
      // into the screen's format; the fill itself is the chip's (its
      // first word, 0x017, is no other code's).
      bool own_words = false;
      for (const json& w : c["words"]) own_words |= w["tag"] == 0x017;
      EXPECT_TRUE(own_words);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, SimRectFill,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kBoards))),
                                            ::testing::Range(0, 3)));

}  // namespace
