// The DirectDraw video requests of the direct-access escape, sent by a
// client process as an application would: the answers per board class,
// the option bits, the statistics, and requests of wrong, short and lying
// sizes, which are refused before any payload word is touched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_stack.h"
#include "engsim.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "trovadif.h"

namespace {

constexpr ULONG kDirectAccess = ESC_DIRECT_ACCESS;
constexpr ULONG kMagic = DIRECT_MAGIC, kTag = DIRECT_TAG, kHeader = DIRECT_HEADER_BYTES;
constexpr ULONG NOP = DDVIDEO_NOP, GET_OVERLAY_CAPS = DDVIDEO_GET_OVERLAY_CAPS, GET_OPTIONS = DDVIDEO_GET_OPTIONS,
                SET_OPTIONS = DDVIDEO_SET_OPTIONS, GET_SURFACE_COUNTS = DDVIDEO_GET_SURFACE_COUNTS,
                GET_COLOR_ADJUST = DDVIDEO_GET_COLOR_ADJUST, SET_COLOR_ADJUST = DDVIDEO_SET_COLOR_ADJUST,
                GET_STATISTICS = DDVIDEO_GET_STATISTICS, TEST_FLAGS = DDVIDEO_TEST_FLAGS,
                RESERVED_16 = DDVIDEO_RESERVED_16;
constexpr ULONG kBad = 0xFFFFFFFF;

struct Answer {
  ULONG result;
  ULONG error;
  std::vector<ULONG> words;  // the request as it came back: size, type, payload
};

class VideoEscape : public DriverStackTest<> {
 protected:
  void Start(const char* machine, ULONG bpp = 8) {
    ASSERT_TRUE(support::Build(support::MachineDesc(machine)));
    EnableDesktop(640, 480, bpp, 60);
    client_ = nt::CreateUserProcess("video");
  }
  void TearDown() override {
    desk_.reset();
    if (client_) nt::DestroyProcess(client_);
    UnloadDrivers();
    hw::ResetMachine();
  }
  // The request of `size` bytes (its size word says `said`) in an input of
  // the header and `carried` bytes of it.
  static constexpr ULONG kAsSize = 0xFFFFFFFF;
  Answer Send(ULONG type, ULONG size, std::vector<ULONG> payload = {}, ULONG said = kAsSize, ULONG carried = 0) {
    if (said == kAsSize) said = size;
    if (!carried) carried = size;
    std::vector<ULONG> words = {kMagic, 0, 0, kTag, 0, said, type};
    words.insert(words.end(), payload.begin(), payload.end());
    words.resize((kHeader + size) / 4, 0xA5A5A5A5);
    std::vector<uint8_t> in(kHeader + carried);
    std::memcpy(in.data(), words.data(), std::min(in.size(), words.size() * 4));
    std::vector<uint8_t> out(64, 0xEE);
    eng::ClearLastError();
    Answer a;
    a.result = desk_->Escape(client_, kDirectAccess, in.data(), static_cast<ULONG>(in.size()), out.data(),
                             static_cast<ULONG>(out.size()));
    a.error = eng::LastError();
    a.words.resize(size / 4);
    std::memcpy(a.words.data(), out.data(), size & ~3u);
    return a;
  }
  ULONG Options() { return Send(GET_OPTIONS, 16).words[2]; }

  nt::Process* client_ = nullptr;
};

struct BoardCase {
  const char* machine;
  ULONG overlay;     // the overlay report
  ULONG reserved16;  // the error code of the reserved request
};

class VideoEscapeBoards : public VideoEscape, public ::testing::WithParamInterface<BoardCase> {};

// Each board class answers with its own overlay report; no board has
// colour adjustment or an active overlay.
TEST_P(VideoEscapeBoards, ReportsOfTheBoardClass) {
  Start(GetParam().machine);
  const Answer caps = Send(GET_OVERLAY_CAPS, 16);
  EXPECT_EQ(caps.result, 1u);
  EXPECT_EQ(caps.error, 0u);
  EXPECT_EQ(caps.words[2], GetParam().overlay);
  EXPECT_EQ(caps.words[3], 0u);

  const Answer reserved = Send(RESERVED_16, 32);
  EXPECT_EQ(reserved.result, 0u);
  EXPECT_EQ(reserved.error, GetParam().reserved16);

  // Colour adjustment: reported as not done, without an error.
  for (const Answer& a : {Send(SET_COLOR_ADJUST, 24, {1, 2, 3, 4}), Send(GET_COLOR_ADJUST, 28)}) {
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.error, 0u);
  }

  const Answer stats = Send(GET_STATISTICS, 32);
  EXPECT_EQ(stats.result, 1u);
  EXPECT_EQ(stats.words[2], 0u);  // overlay not active
  const Answer again = Send(GET_STATISTICS, 32);
  for (ULONG i = 2; i < 8; ++i) EXPECT_EQ(again.words[i], 0u) << "word " << i;
}

INSTANTIATE_TEST_SUITE_P(Boards, VideoEscapeBoards,
                         ::testing::Values(BoardCase{"default.json", 0, 0}, BoardCase{"delta_500tx.json", 0, 0}),
                         [](const auto& info) {
                           std::string n = info.param.machine;
                           return n.substr(0, n.find('.'));
                         });

// The option bits: switched together by payload bit 0x2, the PERMEDIA
// class's two extra bits only where its overlay capabilities allow them.
// The option bits: switched together by payload bit 0x2; the two extra
// bits are not the 500TX's to switch.
TEST_F(VideoEscape, OptionBitsSwitchTogether) {
  Start("delta_500tx.json");
  EXPECT_EQ(Send(SET_OPTIONS, 16, {0x3A}).result, 1u);
  EXPECT_EQ(Options(), 0x3Au);
  // Without bit 0x2 the four bits go, whatever the others say.
  EXPECT_EQ(Send(SET_OPTIONS, 16, {0x38}).result, 1u);
  EXPECT_EQ(Options(), 0u);
  Send(SET_OPTIONS, 16, {0x40B});
  EXPECT_EQ(Options(), 0xAu);
}

TEST_F(VideoEscape, TestFlagsAndTheNoOperation) {
  Start("default.json");
  const Answer nop = Send(NOP, 12);
  EXPECT_EQ(nop.result, 0u);
  EXPECT_EQ(nop.error, 0u);
  EXPECT_EQ(Send(TEST_FLAGS, 12, {0x2}).result, 1u);
  const Answer none = Send(TEST_FLAGS, 12, {0x4});
  EXPECT_EQ(none.result, kBad);
  EXPECT_EQ(none.error, static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  // Types inside the range that nothing serves, and outside it.
  for (ULONG type : {0xEDD00008u, 0xEDD0000Au, 0xEDD00017u, 0xEDD00000u}) {
    const Answer a = Send(type, 16);
    EXPECT_EQ(a.result, 0u) << std::hex << type;
    EXPECT_EQ(a.error, static_cast<ULONG>(ERROR_BAD_COMMAND)) << std::hex << type;
  }
}

// Requests of size and type only: the no-operation takes any size, types
// that are not served or lie outside the range are bad commands, and a type
// with a payload is a bad size.
TEST_F(VideoEscape, RequestsOfSizeAndTypeOnly) {
  Start("default.json");
  struct Case {
    ULONG type, result, error;
  };
  for (const Case c : {Case{NOP, 0, 0}, Case{0xEDD00008u, 0, ERROR_BAD_COMMAND},
                       Case{0xEDD0000Au, 0, ERROR_BAD_COMMAND}, Case{0xEDD00017u, 0, ERROR_BAD_COMMAND},
                       Case{0x12345678u, 0, ERROR_BAD_COMMAND}, Case{GET_OPTIONS, kBad, ERROR_INVALID_PARAMETER},
                       Case{TEST_FLAGS, kBad, ERROR_INVALID_PARAMETER}}) {
    const Answer a = Send(c.type, 8);
    EXPECT_EQ(a.result, c.result) << std::hex << c.type;
    EXPECT_EQ(a.error, c.error) << std::hex << c.type;
  }
  // The no-operation whose size word says less than its two words.
  for (ULONG said : {0u, 4u}) {
    const Answer a = Send(NOP, 8, {}, said);
    EXPECT_EQ(a.result, 0u) << said;
    EXPECT_EQ(a.error, 0u) << said;
  }
  // An input too short to carry the type is refused.
  const Answer cut = Send(NOP, 8, {}, 8, 4);
  EXPECT_EQ(cut.result, kBad);
  EXPECT_EQ(cut.error, static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}

TEST_F(VideoEscape, SurfaceCountsStartAtZero) {
  Start("default.json");
  const Answer a = Send(GET_SURFACE_COUNTS, 20);
  EXPECT_EQ(a.result, 1u);
  EXPECT_EQ(a.words[2], 0u);
  EXPECT_EQ(a.words[3], 0u);
  EXPECT_EQ(a.words[4], 0u);
}

// Every request whose size word is not its type's is refused with error
// 87 and nothing is changed; a size word that claims more than the input
// carries is refused before anything is read.
TEST_F(VideoEscape, WrongShortAndLyingSizesAreRefused) {
  Start("default.json");
  struct Sized {
    ULONG type, size;
  };
  for (const Sized s : {Sized{GET_OVERLAY_CAPS, 16}, Sized{GET_OPTIONS, 16}, Sized{SET_OPTIONS, 16},
                        Sized{GET_SURFACE_COUNTS, 20}, Sized{GET_COLOR_ADJUST, 28}, Sized{SET_COLOR_ADJUST, 24},
                        Sized{GET_STATISTICS, 32}, Sized{TEST_FLAGS, 12}, Sized{RESERVED_16, 32}}) {
    for (ULONG wrong : {s.size - 4, s.size + 4}) {
      if (wrong < 12 || wrong > 32) continue;
      const Answer a = Send(s.type, wrong, {0x3A, 0x3A, 0x3A});
      EXPECT_EQ(a.result, kBad) << std::hex << s.type << " size " << std::dec << wrong;
      EXPECT_EQ(a.error, static_cast<ULONG>(ERROR_INVALID_PARAMETER)) << std::hex << s.type;
    }
    // The size word says the right size, the input carries less of it.
    const Answer lying = Send(s.type, s.size, {0x3A}, s.size, s.size - 4);
    EXPECT_EQ(lying.result, kBad) << std::hex << s.type;
    EXPECT_EQ(lying.error, static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  }
  // A size word past the longest request is refused as well.
  EXPECT_EQ(Send(GET_STATISTICS, 36, {}, 36).result, kBad);
  EXPECT_EQ(Send(GET_OVERLAY_CAPS, 20).result, kBad);
  // None of the refused option switches took effect.
  EXPECT_EQ(Options(), 0u);
}

}  // namespace
