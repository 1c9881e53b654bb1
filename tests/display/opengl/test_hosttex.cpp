// Host texturing (sub-command 140) on a GLINT 300SX: a textured quad's
// pixels, drawn by the chip with the texels the driver supplies, checked
// one by one against the test's own sampling of the same texture (nearest
// and linear, repeat and clamp, the level a mip-mapped filter takes); the
// rasteriser model's messages for the spans the edges give; and buffers a
// hostile client shapes, refused before the chip takes a word.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "glstate_fixture.h"
#include "hosttex.h"
#include "hw/machine.h"

namespace {

using glstate_test::GlFixture;
using glstate_test::Word;

constexpr ULONG kBufferWords = 8192;
constexpr LONG kQX = 8, kQY = 10;  // the quad's corner in window coordinates

ULONG Bits(float f) {
  ULONG v;
  std::memcpy(&v, &f, 4);
  return v;
}

// A square texture of `levels` levels from side `size`, texel (r, c) of
// level l given by `texel`.
struct Texture {
  TMap tm{};
  std::vector<std::vector<ULONG>> host;
  Texture(ULONG size, ULONG levels, ULONG (*texel)(ULONG l, ULONG r, ULONG c)) {
    tm.ulMagic = TMAP_MAGIC;
    tm.ulDimension = 2;
    tm.ulHighestLevel = levels - 1;
    tm.pfnExtract = __glGlintExtractTexel;
    host.resize(levels);
    for (ULONG l = 0; l < levels; ++l) {
      const ULONG n = size >> l;
      MipLevel& m = tm.aLevel[l];
      m.ulWidth = m.ulHeight = m.ulWidthNoBorder = m.ulHeightNoBorder = n;
      m.ulWidthLog2 = m.ulHeightLog2 = static_cast<ULONG>(std::log2(n));
      const float f = static_cast<float>(n);
      std::memcpy(&m.ulWidthFloat, &f, 4);
      std::memcpy(&m.ulHeightFloat, &f, 4);
      for (ULONG r = 0; r < n; ++r)
        for (ULONG c = 0; c < n; ++c) host[l].push_back(texel(l, r, c));
      m.pulHost = host[l].data();
      m.cHostWords = n * n;
    }
  }
  ULONG At(ULONG l, LONG r, LONG c) const {
    const LONG n = static_cast<LONG>(tm.aLevel[l].ulWidthNoBorder);
    return host[l][static_cast<size_t>(r * n + c)];
  }
};

ULONG Pattern(ULONG l, ULONG r, ULONG c) { return 0xFF000000u | (l * 40u) << 16 | (r * 29u & 0xFF) << 8 | (c * 31u & 0xFF); }
ULONG LevelColour(ULONG l, ULONG, ULONG) { return 0xFF000000u | (0x10u + 0x20u * l) << 16 | (0xF0u - 0x20u * l); }

// The chip's blend of two texels by a fraction in 1/256, per component.
ULONG Lerp(ULONG a, ULONG b, LONG f) {
  ULONG out = 0;
  for (int s = 0; s < 32; s += 8) {
    const LONG ca = (a >> s) & 0xFF, cb = (b >> s) & 0xFF;
    out |= static_cast<ULONG>((ca + (cb - ca) * f / 256) & 0xFF) << s;
  }
  return out;
}

// The test's own sampling of level 0 at pixel-centre coordinates.
ULONG Expected(const Texture& t, double s, double u, bool linear, bool repeat) {
  const LONG n = static_cast<LONG>(t.tm.aLevel[0].ulWidthNoBorder);
  auto wrap = [&](LONG i) { return repeat ? ((i % n) + n) % n : i; };
  auto texel = [&](LONG r, LONG c) { return r < 0 || c < 0 || r >= n || c >= n ? 0xFF00FF00u : t.At(0, r, c); };
  if (!linear) {
    auto idx = [&](double v) {
      LONG i = static_cast<LONG>(std::floor((repeat ? v - std::floor(v) : v) * n));
      return std::clamp<LONG>(i, 0, n - 1);
    };
    return texel(idx(u), idx(s));
  }
  auto axis = [&](double v, LONG* i0, LONG* i1, LONG* f) {
    double x = v * n;
    if (!repeat) x = std::clamp(x, 0.0, static_cast<double>(n));
    const double fl = std::floor(x - 0.5);
    *i0 = wrap(static_cast<LONG>(fl));
    *i1 = wrap(static_cast<LONG>(fl) + 1);
    *f = static_cast<LONG>((x - 0.5 - fl) * 256);
  };
  LONG c0, c1, fs, r0, r1, ft;
  axis(s, &c0, &c1, &fs);
  axis(u, &r0, &r1, &ft);
  return Lerp(Lerp(texel(r0, c0), texel(r0, c1), fs), Lerp(texel(r1, c0), texel(r1, c1), fs), ft);
}

class HostTex : public GlFixture {
 protected:
  void Prepare(const char* machine = "sx300.json") {
    Start(machine, 32);
    if (HasFatalFailure()) return;
    ext_->ulFBReadMode = pdev_->pGLInfo->aulDepth[2][0];
    ext_->l3DContext = GlintAllocateNewContext(pdev_, nullptr, 0, 0, 0);
    ASSERT_GE(ext_->l3DContext, 0);
    vGlintSwitchContext(pdev_, ext_->l3DContext);
    // What the driver owns of the window: no pixel offset, no scissor test
    // (a client's words may set neither).
    vGlintRegWriteWaited(pdev_, GLTAG_FB_PIXEL_OFFSET, 0);
    vGlintRegWriteWaited(pdev_, GLTAG_SCISSOR_MODE, 0);
    rc_.lGlintContext = ext_->l3DContext;
    buffer_.assign(kBufferWords, 0);
    rc_.pulCmdBuffer = buffer_.data();
    rc_.cBufferWords = kBufferWords;
    rc_.ulTransport = RC_TRANSPORT_DMA;
    rc_.pfnSendData = GCFifoSendData;
    rc_.ulDrawBuffer = RC_DRAW_FRONT;
    wnd_->ulDBMode = OGLDB_SINGLE;
  }
  void TearDown() override {
    if (pdev_ && ext_->l3DContext > 0) vGlintFreeContext(pdev_, ext_->l3DContext);
    GlFixture::TearDown();
  }
  void Bind(Texture& t, ULONG min, ULONG mag, ULONG wrap) {
    RcTexState* s = pRcTex(&rc_);
    TexTargetState& ts = s->aTarget[1];
    ts.pLevel0 = &t.tm.aLevel[0];
    ts.ulMinFilter = min;
    ts.ulMagFilter = mag;
    ts.ulWrapS = ts.ulWrapT = wrap;
    ts.ulBorderColor = 0xFF00FF00u;
    ts.ulRenderer = TEX_RENDERER_NONE;
    s->pCurrent = &ts;
    GLINT_SelectTMapFuncs(&rc_, &ts, TEX_TARGET_2D);
  }
  // The register data that makes the chip write the texel colour.
  static std::vector<ULONG> Setup(ULONG fbReadMode) {
    const ULONG pairs[][2] = {{GLTAG_FB_READ_MODE, fbReadMode},  {GLTAG_FB_HW_WRITE_MASK, ~0u},
                              {GLTAG_FB_SOFTWARE_WRITE_MASK, ~0u}, {GLTAG_DITHER_MODE, 0},
                              {GLTAG_TEXTURE_COLOR_MODE, 5},       {GLTAG_FB_WRITE_MODE, 1}};
    std::vector<ULONG> w;
    for (const auto& p : pairs) w.insert(w.end(), {p[0], p[1]});
    return w;
  }
  // A quad of side n with S and T from 0 to `reach` at pixel centres.
  static std::vector<ULONG> Quad(LONG n, float reach = 1.0f, float s0 = 0.0f) {
    const float d = reach / static_cast<float>(n);
    std::vector<ULONG> r(HOSTTEX_RECORD_WORDS, 0);
    r[0] = static_cast<ULONG>(kQX) << 16;
    r[2] = static_cast<ULONG>(kQX + n) << 16;
    r[4] = static_cast<ULONG>(kQY) << 16;
    r[5] = 0x10000;
    r[6] = static_cast<ULONG>(n);
    r[7] = 0x40;
    r[9] = Bits(s0 + 0.5f * d);
    r[10] = Bits(d);
    r[12] = Bits(s0 + 0.5f * d);
    r[14] = Bits(d);
    r[15] = Bits(1.0f);
    r[19] = Bits(d);
    return r;
  }
  // The command buffer: each (register data, record) a pair of lengths.
  void Buffer(const std::vector<std::pair<std::vector<ULONG>, std::vector<ULONG>>>& items, LONG countDelta = 0) {
    std::vector<ULONG> data, lengths;
    for (const auto& [regs, rec] : items) {
      data.insert(data.end(), regs.begin(), regs.end());
      data.insert(data.end(), rec.begin(), rec.end());
      lengths.push_back(static_cast<ULONG>(regs.size()));
      lengths.push_back(static_cast<ULONG>(rec.size()));
    }
    std::fill(buffer_.begin(), buffer_.end(), 0);
    const ULONG start = 11, table = start + static_cast<ULONG>(data.size());
    buffer_[1] = static_cast<ULONG>(lengths.size());
    buffer_[3] = table;
    buffer_[4] = static_cast<ULONG>(static_cast<LONG>(data.size()) + countDelta);
    buffer_[5] = start;
    std::copy(data.begin(), data.end(), buffer_.begin() + start);
    for (size_t i = 0; i < lengths.size(); ++i) buffer_[table + i / 2] |= lengths[i] << (16 * (i & 1));
  }
  LONG Send() {
    std::vector<ULONG> r = Request(GLINT_CMD_SEND_TEXTURE_DATA, {});
    return GlintSendTextureData(r.data(), pdev_);
  }
  ULONG Pixel(LONG x, LONG y) const {
    const RECTL& c = wo_.rclClient;
    const auto* fb = reinterpret_cast<const ULONG*>(hw::M().Glint()->frame_buffer->host());
    return fb[(c.top + y) * 1024 + c.left + x];
  }

  std::vector<ULONG> buffer_;
};

struct SampleCase {
  ULONG filter, wrap;
  float reach, s0;  // S and T from s0 to s0 + reach over the quad
  ULONG min = 0;    // another minification filter: the float walk (the quad magnifies)
};
class HostTexSampling : public HostTex, public ::testing::WithParamInterface<SampleCase> {};

// Every pixel of a 64 x 64 quad over an 8 x 8 texture is the texel, or the
// blend of texels, the test's own sampling gives.
TEST_P(HostTexSampling, EveryPixelIsTheTestsOwnSample) {
  const SampleCase& k = GetParam();
  Prepare();
  ASSERT_FALSE(HasFatalFailure());
  Texture t(8, 1, Pattern);
  Bind(t, k.min ? k.min : k.filter, k.filter, k.wrap);
  Buffer({{Setup(ext_->ulFBReadMode), Quad(64, k.reach, k.s0)}});
  ClearLogs();
  ASSERT_EQ(Send(), GLS_SUCCESS);
  const bool linear = k.filter == TEX_FILTER_LINEAR, repeat = k.wrap == TEX_WRAP_REPEAT;
  for (LONG j = 0; j < 64; ++j)
    for (LONG i = 0; i < 64; ++i) {
      const double s = k.s0 + (i + 0.5) * k.reach / 64, u = k.s0 + (j + 0.5) * k.reach / 64;
      // The GLINT 300SX's own nearest clamp gives the border colour
      // outside the level (its float path would take the edge texel).
      const bool outside = s < 0 || s >= 1 || u < 0 || u >= 1;
      const bool fast = !k.min;
      const ULONG want = fast && !linear && !repeat && outside ? 0xFF00FF00u : Expected(t, s, u, linear, repeat);
      ASSERT_EQ(Pixel(kQX + i, kQY + j), want) << "pixel " << i << ", " << j;
    }
  // Nothing outside the quad.
  EXPECT_EQ(Pixel(kQX - 1, kQY), 0u);
  EXPECT_EQ(Pixel(kQX + 64, kQY), 0u);
  EXPECT_EQ(Pixel(kQX, kQY + 64), 0u);
  EXPECT_EQ(RenderChip()->host_texture->drawn, 64u * 64u);
  // The filter was written once for the whole quad.
  EXPECT_EQ(Log({GLTAG_TEXTURE_FILTER}).size(), 1u);
  EXPECT_EQ(Log({GLTAG_TEXTURE_FILTER})[0].value, linear ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Filters, HostTexSampling,
                         ::testing::Values(SampleCase{TEX_FILTER_NEAREST, TEX_WRAP_REPEAT, 1.0f, 0.0f},
                                           SampleCase{TEX_FILTER_LINEAR, TEX_WRAP_REPEAT, 1.0f, 0.0f},
                                           SampleCase{TEX_FILTER_NEAREST, TEX_WRAP_REPEAT, 2.0f, -0.5f},
                                           SampleCase{TEX_FILTER_LINEAR, TEX_WRAP_REPEAT, 2.0f, -0.5f},
                                           SampleCase{TEX_FILTER_NEAREST, TEX_WRAP_CLAMP, 1.0f, 0.0f},
                                           SampleCase{TEX_FILTER_NEAREST, TEX_WRAP_CLAMP, 2.0f, -0.5f},
                                           SampleCase{TEX_FILTER_LINEAR, TEX_WRAP_REPEAT, 2.0f, -0.5f, TEX_FILTER_NEAREST},
                                           SampleCase{TEX_FILTER_LINEAR, TEX_WRAP_CLAMP, 2.0f, -0.5f, TEX_FILTER_NEAREST},
                                           SampleCase{TEX_FILTER_NEAREST, TEX_WRAP_CLAMP, 2.0f, -0.5f, TEX_FILTER_LINEAR},
                                           SampleCase{TEX_FILTER_NEAREST, TEX_WRAP_REPEAT, 2.0f, -0.5f, TEX_FILTER_LINEAR}),
                         [](const ::testing::TestParamInfo<SampleCase>& i) {
                           return std::string(i.param.filter == TEX_FILTER_LINEAR ? "linear" : "nearest") +
                                  (i.param.wrap == TEX_WRAP_REPEAT ? "_repeat" : "_clamp") +
                                  (i.param.reach > 1 ? "_twice" : "_once") + (i.param.min ? "_float" : "");
                         });

// A mip-mapped texture whose levels are each one colour: a quad a quarter
// of the texture's size takes level 2, one of its size level 0.
TEST_F(HostTex, MipmappedFilterTakesTheLevelOfTheScale) {
  Prepare();
  ASSERT_FALSE(HasFatalFailure());
  Texture t(64, 7, LevelColour);
  Bind(t, TEX_FILTER_LINEAR_MIPMAP_NEAREST, TEX_FILTER_LINEAR, TEX_WRAP_REPEAT);
  struct Case {
    LONG side;
    ULONG level;
  };
  for (const Case& c : {Case{16, 2}, Case{64, 0}, Case{8, 3}}) {
    SCOPED_TRACE(c.side);
    Buffer({{Setup(ext_->ulFBReadMode), Quad(c.side)}});
    ASSERT_EQ(Send(), GLS_SUCCESS);
    for (LONG j = 0; j < c.side; ++j)
      for (LONG i = 0; i < c.side; ++i)
        ASSERT_EQ(Pixel(kQX + i, kQY + j), LevelColour(c.level, 0, 0)) << "pixel " << i << ", " << j;
  }
}

// The model's messages: the spans of a left-to-right and a right-to-left
// trapezoid (drawn pixels, the pass-over at the span's end, the
// direction's own order), an empty span, a line, points on and off the
// window, and an antialiased row whose fully covered pixels sum to 256.
TEST_F(HostTex, PrimitivesSendTheChipsOwnMessages) {
  Prepare();
  ASSERT_FALSE(HasFatalFailure());
  Texture t(8, 1, Pattern);
  Bind(t, TEX_FILTER_NEAREST, TEX_FILTER_NEAREST, TEX_WRAP_REPEAT);
  // Edges as the walk sees them: the start plus one half less one.
  auto record = [](ULONG render, LONG xdom, LONG dxdom, LONG xsub, LONG y, LONG dy, ULONG count) {
    std::vector<ULONG> r(HOSTTEX_RECORD_WORDS, 0);
    r[0] = static_cast<ULONG>(xdom - 0x7FFF);
    r[1] = static_cast<ULONG>(dxdom);
    r[2] = static_cast<ULONG>(xsub - 0x7FFF);
    r[4] = static_cast<ULONG>(y - 0x7FFF);
    r[5] = static_cast<ULONG>(dy);
    r[6] = count;
    r[7] = render;
    r[15] = Bits(1.0f);
    return r;
  };
  auto at = [](ULONG x, ULONG y) { return y << 16 | x; };
  struct Case {
    const char* what;
    std::vector<ULONG> rec;
    std::vector<Word> msgs;
  };
  const Case cases[] = {
      {"left to right", record(0x40, 3 << 16, 0, 7 << 16, 5 << 16, 0x10000, 1),
       {{0x22, at(3, 5)}, {0x22, at(4, 5)}, {0x22, at(5, 5)}, {0x22, at(6, 5)}, {0x25, at(7, 5)}}},
      {"right to left", record(0x40, 7 << 16, 0, 3 << 16, 5 << 16, 0x10000, 1),
       {{0x23, at(7, 5)}, {0x22, at(6, 5)}, {0x22, at(5, 5)}, {0x22, at(4, 5)}, {0x24, at(3, 5)}}},
      {"empty span", record(0x40, 4 << 16, 0, 4 << 16, 5 << 16, 0x10000, 1), {{0x25, at(4, 5)}}},
      {"line", record(0x00, 2 << 16, 0x10000, 0, 7 << 16, 0, 3), {{0x24, at(2, 7)}, {0x24, at(3, 7)}, {0x24, at(4, 7)}}},
      {"point", record(0x80, 9 << 16, 0, 0, 4 << 16, 0, 1), {{0x22, at(9, 4)}}},
      {"point off the window", record(0x80, -2 << 16, 0, 0, 4 << 16, 0, 1), {{0x23, at(0xFFFE, 4)}}},
      {"antialiased row", record(0x140, 0x30001, 0, 0x50001, 0x50001, 0x4000, 5),
       {{0x20, 0x100}, {0x22, at(3, 5)}, {0x20, 0x100}, {0x22, at(4, 5)}, {0x25, at(5, 5)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer({{{}, c.rec}});
    ClearLogs();
    ASSERT_EQ(Send(), GLS_SUCCESS);
    EXPECT_EQ(Log({0x020, 0x022, 0x023, 0x024, 0x025}), c.msgs);
    EXPECT_EQ(Log({0x021}), (std::vector<Word>{{0x21, c.rec[7]}}));
    // Texels are sampled for the visible pixels of trapezoids only.
    const size_t drawn = std::count_if(c.msgs.begin(), c.msgs.end(), [](const Word& w) { return w.tag == 0x22 || w.tag == 0x24; });
    const bool sampled = (c.rec[7] & 0x1C0) == 0x40;
    EXPECT_EQ(Log({GLTAG_TEXEL0}).size(), sampled ? drawn : 0u);
  }
}

// On the MX the chip fetches the texels: per pixel the driver loads the
// two levels a linear-mipmap-linear filter blends (base addresses times
// 32, the level fraction, the read mode with its blend bits), or the
// highest level alone once the scale passes it.
TEST_F(HostTex, MXLoadsTheLevelsOfTheScale) {
  Prepare("default.json");
  ASSERT_FALSE(HasFatalFailure());
  Texture t(64, 7, LevelColour);
  for (ULONG l = 0; l < 7; ++l) {
    t.tm.aLevel[l].ulAddress = 0x1000 * (l + 1);
    t.tm.aLevel[l].ulReadMode = 0x100 + l;
  }
  Bind(t, TEX_FILTER_LINEAR_MIPMAP_LINEAR, TEX_FILTER_LINEAR, TEX_WRAP_REPEAT);
  pRcTex(&rc_)->aTarget[1].ulReadModeWrap = 0x6;
  struct Case {
    LONG side;
    ULONG first;          // the lower level
    bool between;         // two levels, else the highest alone
  };
  for (const Case& c : {Case{16, 2, true}, Case{2, 5, true}, Case{1, 6, false}}) {
    SCOPED_TRACE(c.side);
    Buffer({{{}, Quad(c.side)}});
    ClearLogs();
    ASSERT_EQ(Send(), GLS_SUCCESS);
    const size_t pixels = static_cast<size_t>(c.side * c.side);
    const std::vector<Word> base = Log({GLTAG_TEX_BASE_ADDRESS0}), base1 = Log({GLTAG_TEX_BASE_ADDRESS0 + 1});
    const std::vector<Word> mode = Log({GLTAG_TEXTURE_READ_MODE});
    ASSERT_EQ(base.size(), pixels);
    ASSERT_EQ(mode.size(), pixels);
    for (size_t i = 0; i < pixels; ++i) {
      EXPECT_EQ(base[i].value, 0x1000 * (c.first + 1) * 32);
      EXPECT_EQ(mode[i].value, (0x100 + c.first) | 0x6 | (c.between ? 0x28000u : 0x8000u));
    }
    EXPECT_EQ(base1.size(), c.between ? pixels : 0u);
    if (c.between) {
      EXPECT_EQ(base1[0].value, 0x1000 * (c.first + 2) * 32);
    }
    // No texels from the host.
    EXPECT_TRUE(Log({GLTAG_TEXEL0}).empty());
  }
}

// On the MX a one-level filter (the same for minification and
// magnification) loads the same level before every drawn pixel: its base
// address times 32, then its read mode with the wrap and filter bits, then
// the pixel's message, in that order; a pass-over loads nothing.
TEST_F(HostTex, MXOneLevelFiltersLoadTheLevelBeforeEachDrawnPixel) {
  Prepare("default.json");
  ASSERT_FALSE(HasFatalFailure());
  Texture t(8, 1, Pattern);
  t.tm.aLevel[0].ulAddress = 0x2000;
  t.tm.aLevel[0].ulReadMode = 0x100;
  for (const ULONG filter : {TEX_FILTER_NEAREST, TEX_FILTER_LINEAR}) {
    SCOPED_TRACE(filter);
    Bind(t, filter, filter, TEX_WRAP_REPEAT);
    pRcTex(&rc_)->aTarget[1].ulReadModeWrap = 0x140000;
    const ULONG mode = 0x100 | 0x140000 | (filter == TEX_FILTER_LINEAR ? 0x8000u : 0u);
    Buffer({{{}, Quad(6)}});
    ClearLogs();
    ASSERT_EQ(Send(), GLS_SUCCESS);
    std::vector<Word> expected;
    for (const Word& w : Log({0x022, 0x023, 0x024, 0x025})) {
      if (w.tag == 0x022 || w.tag == 0x024)
        expected.insert(expected.end(), {{GLTAG_TEX_BASE_ADDRESS0, 0x2000 * 32}, {GLTAG_TEXTURE_READ_MODE, mode}});
      expected.push_back(w);
    }
    EXPECT_EQ(Log({0x022}).size(), 36u);
    EXPECT_EQ(Log({GLTAG_TEX_BASE_ADDRESS0, GLTAG_TEXTURE_READ_MODE, 0x022, 0x023, 0x024, 0x025}), expected);
  }
}

// On the MX behind its front end the walk's messages reach the FIFO
// window as one tag and one value each, in the order the chip takes them,
// though the driver writes them in runs: over many runs and wraps of the
// window, its words are each logged word's tag and value, and no store
// lands past the window's usable end.
TEST_F(HostTex, MXWindowTakesTheWalksMessagesAsPairsInOrder) {
  const hw::KeepWindowRecord keep;
  Prepare("default.json");
  ASSERT_FALSE(HasFatalFailure());
  Texture t(64, 7, LevelColour);
  for (ULONG l = 0; l < 7; ++l) t.tm.aLevel[l].ulAddress = 0x1000 * (l + 1);
  Bind(t, TEX_FILTER_LINEAR_MIPMAP_LINEAR, TEX_FILTER_LINEAR, TEX_WRAP_REPEAT);
  hw::GlintChip* front = Model()->chips[0];
  ASSERT_TRUE(front->IsFrontEnd());
  ASSERT_TRUE(front->keep_window_words);
  Buffer({{{}, Quad(16)}});
  ClearLogs();
  front->window_words.clear();
  const hw::u64 overruns = front->fifo_window_overruns;
  ASSERT_EQ(Send(), GLS_SUCCESS);
  std::vector<ULONG> pairs;
  for (const auto& e : front->tag_log.Entries())
    if (e.window) pairs.insert(pairs.end(), {e.tag, e.value});
  EXPECT_EQ(Log({0x022}).size(), 256u);
  EXPECT_GT(pairs.size(), 2000u);  // twice the window's 1008 words and more
  EXPECT_TRUE(front->window_words == pairs);
  EXPECT_EQ(front->fifo_window_overruns, overruns);
}

// On the MX the chip reads the texels itself: with the level in texture
// memory and the quad's S and T in its texture address unit, each pixel is
// the texel (or blend) the test's own sampling of level 0 gives, nearest
// or linear, repeating or clamped to the level's edge.
TEST_F(HostTex, MXReadsTheTexelsOfTheLevelFromTextureMemory) {
  Prepare("default.json");
  ASSERT_FALSE(HasFatalFailure());
  Texture t(8, 1, Pattern);
  constexpr ULONG kAddress = 0x2000;
  MipLevel& l0 = t.tm.aLevel[0];
  l0.ulAddress = kAddress;
  l0.ulReadMode = 1 | 3 << 1 | 3 << 5 | 5 << 9;
  for (ULONG i = 0; i < 64; ++i) RenderChip()->fragment3d->SetLocalWord(kAddress + i, t.host[0][i]);
  struct Case {
    ULONG filter, wrap;
    float reach, s0;
  };
  for (const Case& c : {Case{TEX_FILTER_NEAREST, TEX_WRAP_REPEAT, 2.0f, -0.5f}, Case{TEX_FILTER_NEAREST, TEX_WRAP_CLAMP, 2.0f, -0.5f},
                        Case{TEX_FILTER_LINEAR, TEX_WRAP_REPEAT, 2.0f, -0.5f}}) {
    SCOPED_TRACE(testing::Message() << c.filter << " " << c.wrap);
    Bind(t, c.filter, c.filter, c.wrap);
    const bool linear = c.filter == TEX_FILTER_LINEAR, repeat = c.wrap == TEX_WRAP_REPEAT;
    pRcTex(&rc_)->aTarget[1].ulReadModeWrap = repeat ? 0x140000u : 0;
    const std::vector<ULONG> rec = Quad(64, c.reach, c.s0);
    std::vector<ULONG> words = Setup(ext_->ulFBReadMode);
    for (ULONG i = 0; i < 9; ++i) words.insert(words.end(), {0x071 + i, rec[9 + i]});
    Buffer({{words, rec}});
    ASSERT_EQ(Send(), GLS_SUCCESS);
    for (LONG j = 0; j < 64; ++j)
      for (LONG i = 0; i < 64; ++i) {
        const double s = c.s0 + (i + 0.5) * c.reach / 64, u = c.s0 + (j + 0.5) * c.reach / 64;
        ASSERT_EQ(Pixel(kQX + i, kQY + j), Expected(t, s, u, linear, repeat)) << "pixel " << i << ", " << j;
      }
    EXPECT_TRUE(Log({GLTAG_TEXEL0}).empty());
  }
}

// A target with no image to sample (no map bound, or a map whose base
// level was never given one): each pixel is still stepped and drawn, but
// no texel, fraction or level word goes out, on the fixed and float walks
// of the GLINT 300SX and on the MX.
struct NoImageCase {
  const char* machine;
  ULONG min;   // the minification filter (nearest alone walks in fixed point on the 300SX)
  bool bound;  // a map bound whose base level has no image, else none
};
class HostTexNoImage : public HostTex, public ::testing::WithParamInterface<NoImageCase> {};

TEST_P(HostTexNoImage, PixelsAreSteppedWithoutSamplingWords) {
  const NoImageCase& c = GetParam();
  Prepare(c.machine);
  ASSERT_FALSE(HasFatalFailure());
  Texture t(8, 1, Pattern);
  t.tm.aLevel[0].ulWidth = 0;
  Bind(t, c.min, TEX_FILTER_NEAREST, TEX_WRAP_REPEAT);
  if (!c.bound) pRcTex(&rc_)->aTarget[1].pLevel0 = nullptr;
  Buffer({{Setup(ext_->ulFBReadMode), Quad(8)}});
  ClearLogs();
  ASSERT_EQ(Send(), GLS_SUCCESS);
  EXPECT_EQ(RenderChip()->host_texture->drawn, 64u);
  EXPECT_EQ(Log({0x022}).size(), 64u);  // left to right: each row's pass-over 0x025 ends it
  EXPECT_EQ(Log({0x025}).size(), 8u);
  EXPECT_TRUE(Log({GLTAG_TEXEL0, GLTAG_TEXEL0 + 1, GLTAG_INTERP0, GLTAG_INTERP0 + 1, GLTAG_INTERP0 + 4,
                   GLTAG_TEX_BASE_ADDRESS0, GLTAG_TEXTURE_READ_MODE})
                  .empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, HostTexNoImage,
                         ::testing::Values(NoImageCase{"sx300.json", TEX_FILTER_NEAREST, true},
                                           NoImageCase{"sx300.json", TEX_FILTER_LINEAR_MIPMAP_LINEAR, true},
                                           NoImageCase{"sx300.json", TEX_FILTER_LINEAR_MIPMAP_LINEAR, false},
                                           NoImageCase{"default.json", TEX_FILTER_LINEAR_MIPMAP_LINEAR, true},
                                           NoImageCase{"default.json", TEX_FILTER_NEAREST, false}),
                         [](const ::testing::TestParamInfo<NoImageCase>& i) {
                           return std::string(i.param.machine[0] == 's' ? "sx300" : "mx") +
                                  (i.param.min == TEX_FILTER_NEAREST ? "_nearest" : "_mipmap") +
                                  (i.param.bound ? "_bound" : "_unbound");
                         });

// Buffers a hostile client shapes: refused (-1, or the sum with its top
// byte set) before the chip takes a word.
TEST_F(HostTex, BadBuffersAreRefusedUntouched) {
  Prepare();
  ASSERT_FALSE(HasFatalFailure());
  Texture t(8, 1, Pattern);
  Bind(t, TEX_FILTER_NEAREST, TEX_FILTER_NEAREST, TEX_WRAP_REPEAT);
  auto with = [](ULONG word, ULONG value) {
    std::vector<ULONG> r = Quad(16);
    r[word] = value;
    return r;
  };
  const ULONG nan = 0x7FC00000u, inf = 0x7F800000u;
  struct Case {
    const char* what;
    std::vector<ULONG> record;
    LONG delta;
    LONG want;
  };
  const Case cases[] = {
      {"S is NaN", with(9, nan), 0, GLS_FAILED},
      {"dT/dx is infinite", with(13, inf), 0, GLS_FAILED},
      {"Q is huge", with(15, Bits(1e30f)), 0, GLS_FAILED},
      {"the count is huge", with(6, 0x40000000u), 0, GLS_FAILED},
      {"the span is miles wide", with(2, 0x7FFF0000u), 0, GLS_FAILED},
      {"the edge runs away", with(1, 0x7FFF0000u), 0, GLS_FAILED},
      {"the continuation is huge", [&] { auto r = with(21, 1); r[24] = 0x10000000u; return r; }(), 0, GLS_FAILED},
      {"the lengths do not add up", Quad(16), -1, static_cast<LONG>(0xFF000000u | 25u)},
      {"the record runs past the data", Quad(16), 0, GLS_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ULONG> rec = c.record;
    if (std::string(c.what) == "the record runs past the data") rec.resize(20);
    Buffer({{{}, rec}}, c.delta);
    ClearLogs();
    EXPECT_EQ(Send(), c.want);
    EXPECT_TRUE(Log().empty());
  }
  // A table or a data range outside the buffer, a layout above 3.
  Buffer({{{}, Quad(16)}});
  buffer_[3] = kBufferWords;
  EXPECT_EQ(Send(), GLS_FAILED);
  Buffer({{{}, Quad(16)}});
  buffer_[5] = kBufferWords - 10;
  EXPECT_EQ(Send(), GLS_FAILED);
  Buffer({{{}, Quad(16)}});
  buffer_[0] = 4;
  EXPECT_EQ(Send(), GLS_FAILED);
  // Register data a client may not send.
  Buffer({{{GLTAG_FB_WINDOW_BASE, 0}, Quad(16)}});
  ClearLogs();
  EXPECT_EQ(Send(), GLS_FAILED);
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(RenderChip()->host_texture->drawn, 0u);
}

// A complex clip: only the pixels inside its rectangles are sampled and
// drawn; the others are passed over.
TEST_F(HostTex, AComplexClipDrawsOnlyInsideItsRectangles) {
  Prepare();
  ASSERT_FALSE(HasFatalFailure());
  Texture t(8, 1, Pattern);
  Bind(t, TEX_FILTER_NEAREST, TEX_FILTER_NEAREST, TEX_WRAP_REPEAT);
  wo_.coClient.iDComplexity = DC_COMPLEX;
  // The clip array as the cache holds it: y up from the client bottom.
  rc_.aulClipSerial[0] = wo_.coClient.iUniq;
  RECTL client = wo_.rclClient;
  ASSERT_EQ(UpdateWindowRegisters(pdev_, &rc_, &client, 1), 1);
  const LONG ch = wo_.rclClient.bottom - wo_.rclClient.top;
  rc_.cClip = 1;
  rc_.pClip[0] = CLIPPAIR{static_cast<ULONG>(kQX) | 0u << 16, static_cast<ULONG>(kQX + 10) | static_cast<ULONG>(ch) << 16};
  Buffer({{Setup(ext_->ulFBReadMode), Quad(16)}});
  ASSERT_EQ(Send(), GLS_SUCCESS);
  EXPECT_EQ(RenderChip()->host_texture->drawn, 10u * 16u);
  EXPECT_NE(Pixel(kQX + 9, kQY), 0u);
  EXPECT_EQ(Pixel(kQX + 10, kQY), 0u);
}

}  // namespace

namespace {

// The fast extractor reads (row << log2 width) + column without the level
// check, but never outside the host copy.
TEST(RasterModelTables, FastExtractorStaysInsideTheHostCopy) {
  ULONG host[16];
  for (ULONG i = 0; i < 16; ++i) host[i] = 0x100u + i;
  MipLevel l{};
  l.ulWidth = l.ulHeight = l.ulWidthNoBorder = l.ulHeightNoBorder = 4;
  l.ulWidthLog2 = l.ulHeightLog2 = 2;
  l.pulHost = host;
  l.cHostWords = 16;
  struct {
    LONG r, c;
    ULONG v;
  } const cases[] = {{0, 0, 0x100}, {1, 2, 0x106}, {0, 5, 0x105}, {3, 3, 0x10F}, {3, 4, 0}, {-1, 0, 0}, {0, -1, 0}};
  for (const auto& c : cases) EXPECT_EQ(__glGlintExtractTexelFast(&l, c.r, c.c), c.v) << c.r << "," << c.c;
  EXPECT_EQ(__glGlintExtractTexelFast(nullptr, 0, 0), 0u);
}

}  // namespace
