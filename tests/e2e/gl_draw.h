// The fixture of the OpenGL drawing tests (fast clears and buffer
// regions): a context bound to a window the engine made, lines counted
// from the bottom of the window as OpenGL counts them (or from the top),
// its command buffer mapped into the client and its header naming the
// start index the clears write from; and the region requests.
#pragma once
#include "gl_stack.h"
#include "glintregs.h"

namespace gltest {

inline constexpr ULONG kStart = 16;  // the client's start index in its command buffer

class GlDrawTest : public GlStack {
 protected:
  // A context made and bound for a window of pixel format 1 at the client
  // rectangle; 0 on a failure. The client's own words put the window origin
  // at the bottom left when it counts lines from the bottom. Its command
  // buffer is mapped (MapBuffer).
  ULONG Ready(HWND* pw, const RECTL& client = kClient, ULONG bottom_up = 1, ULONG start = kStart) {
    *pw = Open(client, 1);
    std::vector<uint8_t> reply;
    const ULONG h = Create(*pw, nullptr, &reply, bottom_up);
    if (!h || Bind(h, *pw) != GLS_SUCCESS) return 0;
    if (bottom_up && Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_FB_READ_MODE, Reg(GLTAG_FB_READ_MODE) | 0x10000u},
                                 WndWord(*pw))) != GLS_SUCCESS)
      return 0;
    return MapBuffer(h, reply, start) ? h : 0;
  }
  // The context's DMA buffer (as its creation reply names it) mapped into
  // the client (cmd_, cmd_words_), its header naming one block sent once
  // from the start index; false when the context has no DMA buffer or the
  // mapping is refused.
  bool MapBuffer(ULONG h, const std::vector<uint8_t>& reply, ULONG start) {
    if (Word(reply, 2) != RC_TRANSPORT_DMA) return false;
    std::vector<uint8_t> out;
    if (Cmd(Request(GLINT_CMD_MAP_DMA_MEMORY, h, {Word(reply, 4), 0}), &out, 8) != GLS_SUCCESS) return false;
    cmd_ = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(Word(out, 0)));
    cmd_words_ = Word(reply, 3) / 4;
    if (!cmd_ || cmd_words_ < ICB_HEADER_WORDS_013) return false;
    std::memset(cmd_, 0, 4 * ICB_HEADER_WORDS_013);
    cmd_[ICB_RANGE_FIRST_013 + ICB_RANGE_MARKER] = ICB_MARKER_ONCE;
    SetStart(start);
    return true;
  }
  void SetStart(ULONG start) { cmd_[ICB_RANGE_FIRST_013 + ICB_RANGE_START] = start; }
  LONG FastClear(ULONG h, HWND w, ULONG color, ULONG block) {
    return Cmd(Request(GLINT_CMD_FAST_CLEAR, h, {0xFFFFFFFF, 0, color, block, 0}, WndWord(w)));
  }

  // Screen pixels as expected: {x, y, value} each.
  struct PixelCase {
    LONG x, y;
    ULONG value;
  };
  void ExpectPixels(std::initializer_list<PixelCase> cases) {
    for (const PixelCase& c : cases) EXPECT_EQ(Pixel(c.x, c.y), c.value) << c.x << ", " << c.y;
  }

  static ULONG Pattern(LONG x, LONG y) { return static_cast<ULONG>((x * 7 + y * 131) & 0xFFFFFF); }
  ULONG New(ULONG h, HWND w, ULONG type, LONG* status = nullptr) {
    std::vector<uint8_t> out;
    const LONG r = Cmd(Request(GLINT_CMD_NEW_BUFFER_REGION, h, {type, 0}, WndWord(w)), &out, 4);
    if (status) *status = r;
    return r == 1 ? Word(out, 0) : 0;
  }
  LONG Read(ULONG h, HWND w, ULONG region, LONG x, LONG y, LONG cx, LONG cy) {
    return Cmd(
        Request(GLINT_CMD_READ_BUFFER_REGION, h,
                {region, static_cast<ULONG>(x), static_cast<ULONG>(y), static_cast<ULONG>(cx), static_cast<ULONG>(cy)},
                WndWord(w)));
  }
  LONG Draw(ULONG h, HWND w, ULONG region, LONG x, LONG y, LONG cx, LONG cy, LONG sx, LONG sy) {
    return Cmd(Request(GLINT_CMD_DRAW_BUFFER_REGION, h,
                       {region, static_cast<ULONG>(x), static_cast<ULONG>(y), static_cast<ULONG>(cx),
                        static_cast<ULONG>(cy), static_cast<ULONG>(sx), static_cast<ULONG>(sy)},
                       WndWord(w)));
  }
  LONG Remove(ULONG h, HWND w, ULONG region) {
    return Cmd(Request(GLINT_CMD_DELETE_BUFFER_REGION, h, {region}, WndWord(w)));
  }

  uint32_t* cmd_ = nullptr;  // the client's view of the context's command buffer
  ULONG cmd_words_ = 0;
};

// The boards of the region tests.
struct RegionBoard {
  const char* file;
  bool host;  // the board keeps regions in host memory (else in device bitmaps)
};
inline std::string RegionBoardName(const ::testing::TestParamInfo<RegionBoard>& i) {
  return std::string(i.param.file).substr(0, std::string(i.param.file).find('.'));
}

}  // namespace gltest
