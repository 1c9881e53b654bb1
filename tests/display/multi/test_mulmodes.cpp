// The spanning mode list of the multi-board desktop over a table of board
// mode sets, answered by a responder device that plays the miniport: the
// number of boards, one current board, each board's own mode list and the
// screen order in the registry.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "board_set_fixture.h"

namespace {

// Equality compares size, depth and rate but leaves the attributes out, so an expected mode
// written as four numbers matches one read back by Get, which doesn't carry the attributes over.
struct Mode {
  ULONG w, h, bpp, hz;
  ULONG attributes = VIDEO_MODE_GRAPHICS | VIDEO_MODE_COLOR;
  bool operator==(const Mode& m) const { return w == m.w && h == m.h && bpp == m.bpp && hz == m.hz; }
  friend void PrintTo(const Mode& m, std::ostream* os) { *os << m.w << "x" << m.h << "x" << m.bpp << "@" << m.hz; }
};

// Plays the miniport for the mode queries from the tables below and passes other requests to the
// base fixture. The answer to a mode query depends on current_ at that moment, so the code under
// test has to select a board before it asks for that board's modes.
class MulModes : public multitest::BoardSetTest {
 protected:
  ULONG Respond(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* returned) override {
    *returned = 0;
    switch (code) {
      case IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS:
        if (out_len < 4) return ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(out, &boards_count_, 4);
        *returned = 4;
        return NO_ERROR;
      case IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES: {
        if (out_len < sizeof(VIDEO_NUM_MODES)) return ERROR_INSUFFICIENT_BUFFER;
        // The record size is announced here and used again as the stride of the mode query, so
        // both answers agree even when a test changes record_size_.
        const VIDEO_NUM_MODES n{static_cast<ULONG>(List().size()), record_size_};
        std::memcpy(out, &n, sizeof n);
        *returned = sizeof n;
        return NO_ERROR;
      }
      case IOCTL_VIDEO_QUERY_AVAIL_MODES: {
        const std::vector<Mode>& list = List();
        // The room needed is counted with the announced record size: two modes at sizeof + 4 need
        // 2 * (sizeof + 4) bytes.
        if (out_len < list.size() * record_size_) return ERROR_INSUFFICIENT_BUFFER;
        // Clearing the whole buffer leaves zeros in the gap after a record when the stride is
        // larger than the structure, and in any room past the last record.
        std::memset(out, 0, out_len);
        for (size_t i = 0; i < list.size(); ++i) {
          VIDEO_MODE_INFORMATION m{};
          m.Length = sizeof m;
          m.ModeIndex = static_cast<ULONG>(i);
          m.VisScreenWidth = list[i].w;
          m.VisScreenHeight = list[i].h;
          // Bytes per scan line: 1024 pixels at 16 bits give 2048.
          m.ScreenStride = list[i].w * list[i].bpp / 8;
          m.NumberOfPlanes = 1;
          m.BitsPerPlane = list[i].bpp;
          m.Frequency = list[i].hz;
          m.AttributeFlags = list[i].attributes;
          // Records lie record_size_ apart but sizeof m bytes are copied, so record_size_ must not
          // be below the structure's size, or the last copy would pass the length checked above.
          std::memcpy(static_cast<uint8_t*>(out) + i * record_size_, &m, sizeof m);
        }
        *returned = static_cast<ULONG>(list.size()) * record_size_;
        return NO_ERROR;
      }
      case IOCTL_VIDEO_TAVO_REG_QUERY_ULONG: {
        // The request must hold its header and at least one two-byte character, and the output
        // must take the whole request, since the reply is the request with its value filled in.
        if (!in || in_len < TAVO_REG_REQUEST_HEADER + 2 || !out || out_len < in_len) return ERROR_INSUFFICIENT_BUFFER;
        const auto* q = static_cast<const RegValueRequest*>(in);
        std::string name;
        // The length test comes before the character is read, so a name without a terminator ends
        // at the end of the input. Characters are narrowed to char, which suits the plain ASCII
        // keys of registry_.
        for (ULONG i = 0; TAVO_REG_REQUEST_HEADER + 2 * i + 2 <= in_len && q->wcName[i]; ++i)
          name += static_cast<char>(q->wcName[i]);
        auto it = registry_.find(name);
        // A name missing from the map fails the request; this is how a test presents a registry
        // value that is absent.
        if (it == registry_.end()) return ERROR_INVALID_PARAMETER;
        // The request is copied first and the value stored after it, as the copy would otherwise
        // overwrite the value.
        std::memcpy(out, in, in_len);
        static_cast<RegValueRequest*>(out)->ulValue = it->second;
        *returned = in_len;
        return NO_ERROR;
      }
      default:
        return BoardSetTest::Respond(code, in, in_len, out, out_len, returned);
    }
  }
  // A board index past the table gives a shared empty list, so a board without an entry reports
  // zero modes. The reference points into lists_ and holds only until that table is changed.
  const std::vector<Mode>& List() const {
    static const std::vector<Mode> none;
    return current_ < lists_.size() ? lists_[current_] : none;
  }

  // The list as the layer gives it, freed.
  std::vector<Mode> Get(BOOL* ok) {
    // Both start empty, so a call that fails without setting them yields an empty vector and
    // nothing to free. A list that does come back belongs to the caller and is released with
    // EngFreeMem once its modes are copied.
    VIDEO_MODE_INFORMATION* list = nullptr;
    ULONG count = 0;
    *ok = TAVO_GetAvailMultiBoardVideoModes(dev_, &list, &count, nullptr, 0);
    std::vector<Mode> out;
    for (ULONG i = 0; i < count; ++i) {
      EXPECT_EQ(list[i].Length, sizeof(VIDEO_MODE_INFORMATION));
      out.push_back({list[i].VisScreenWidth, list[i].VisScreenHeight, list[i].BitsPerPlane, list[i].Frequency});
    }
    if (list) EngFreeMem(list);
    return out;
  }

  // Reported separately from lists_, so a test has to set both to describe a consistent set of
  // boards.
  ULONG boards_count_ = 0;
  ULONG record_size_ = sizeof(VIDEO_MODE_INFORMATION);
  std::vector<std::vector<Mode>> lists_;
  std::map<std::string, ULONG> registry_;
};

struct ModesCase {
  const char* what;
  std::vector<std::vector<Mode>> boards;
  // Zero leaves the value out of the registry altogether; it isn't stored as 0.
  ULONG vertical;          // VerticalScreenOrder (0: absent)
  std::vector<Mode> want;  // in board 0's order; empty: no list
};
void PrintTo(const ModesCase& c, std::ostream* os) { *os << c.what; }

class MulModeList : public MulModes, public ::testing::WithParamInterface<ModesCase> {};

// An empty expected list also means that the call must return FALSE, and a filled one TRUE. The
// selected board is compared on failing cases too, so the selection has to be restored on those
// paths as well.
TEST_P(MulModeList, TheBoardsCommonModesSpanTheDesktop) {
  const ModesCase& c = GetParam();
  lists_ = c.boards;
  boards_count_ = static_cast<ULONG>(c.boards.size());
  if (c.vertical) registry_["VerticalScreenOrder"] = c.vertical;
  // The board selected before is selected again after: one the list does
  // not ask for last (with three boards or more, not first either).
  const ULONG before = boards_count_ >= 3 ? 1 : 0;
  current_ = before;
  BOOL ok = FALSE;
  EXPECT_EQ(Get(&ok), c.want);
  EXPECT_EQ(ok, !c.want.empty());
  EXPECT_EQ(current_, before);
}

const Mode k640{640, 480, 8, 60}, k1024{1024, 768, 8, 60}, k1280{1280, 1024, 8, 60};

std::vector<std::vector<Mode>> Boards(size_t n, const std::vector<Mode>& list) {
  return std::vector<std::vector<Mode>>(n, list);
}

// Side by side the widths add up, stacked the heights do: two boards at 1024x768 give 2048x768 or
// 1024x1536. A mode counts only if all boards share its size, depth and rate, except that board
// 0's rate of 1 matches 75 and stays 1 in the result. The limit is a signed 16-bit coordinate: 16
// * 2047 = 32752 fits, 16 * 2048 = 32768 doesn't. Sixteen boards still give a list, seventeen give
// none.
INSTANTIATE_TEST_SUITE_P(
    Sets, MulModeList,
    ::testing::Values(
        ModesCase{"two equal boards side by side",
                  Boards(2, {k640, k1024, k1280}),
                  0,
                  {{1280, 480, 8, 60}, {2048, 768, 8, 60}, {2560, 1024, 8, 60}}},
        ModesCase{"two equal boards stacked", Boards(2, {k640, k1024}), 1, {{640, 960, 8, 60}, {1024, 1536, 8, 60}}},
        ModesCase{"board 1 lists its modes in another order",
                  {{k640, k1024, k1280}, {k1280, k640, k1024}},
                  0,
                  {{1280, 480, 8, 60}, {2048, 768, 8, 60}, {2560, 1024, 8, 60}}},
        ModesCase{"a mode board 1 lacks",
                  {{k640, k1024, k1280}, {k640, k1280}},
                  0,
                  {{1280, 480, 8, 60}, {2560, 1024, 8, 60}}},
        ModesCase{"a mode board 0 lacks", {{k1024}, {k640, k1024}}, 0, {{2048, 768, 8, 60}}},
        ModesCase{"board 2 of three at another depth and rate",
                  {{k1024, {1024, 768, 16, 60}, {1024, 768, 8, 75}},
                   {k1024, {1024, 768, 16, 60}, {1024, 768, 8, 75}},
                   {k1024, {1024, 768, 32, 60}, {1024, 768, 8, 70}}},
                  0,
                  {{3072, 768, 8, 60}}},
        ModesCase{"board 0's default rate matches any of board 1",
                  {{{1024, 768, 8, 1}}, {{1024, 768, 8, 75}}},
                  0,
                  {{2048, 768, 8, 1}}},
        ModesCase{"a text mode of board 0 is no desktop mode",
                  {{{1024, 768, 8, 60, VIDEO_MODE_COLOR}, k1280}, {k1024, k1280}},
                  0,
                  {{2560, 1024, 8, 60}}},
        ModesCase{"sixteen boards: the desktop's side fits a coordinate",
                  Boards(16, {{2047, 100, 8, 60}, {2048, 100, 8, 60}}),
                  0,
                  {{32752, 100, 8, 60}}},
        ModesCase{"sixteen boards stacked: the desktop's side fits a coordinate",
                  Boards(16, {{100, 2048, 8, 60}, {100, 2047, 8, 60}}),
                  1,
                  {{100, 32752, 8, 60}}},
        ModesCase{"one board alone", Boards(1, {k640, k1024}), 0, {k640, k1024}},
        ModesCase{"no mode in common", {{k640}, {k1024}}, 0, {}},
        ModesCase{"a board without modes", {{k640, k1024}, {}}, 0, {}},
        ModesCase{"board 0 without modes", {{}, {k640}}, 0, {}}, ModesCase{"no board", {}, 0, {}},
        ModesCase{"seventeen boards", Boards(17, {k1024}), 0, {}}));

// A board whose records are not of the size the layer reads gives no list.
TEST_F(MulModes, RecordsOfAnotherSizeGiveNoList) {
  lists_ = Boards(2, {k1024});
  boards_count_ = 2;
  record_size_ = sizeof(VIDEO_MODE_INFORMATION) + 4;
  // Starts as TRUE so that the FALSE expected below must come from the call itself.
  BOOL ok = TRUE;
  EXPECT_TRUE(Get(&ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(current_, 0u);
}

// The engine's list: the spanning modes as DEVMODEs, whole records only;
// nothing for one board; the pointer's pause ends on every path.
TEST_F(MulModes, TheEnginesListHoldsTheSpanningModesInWholeRecords) {
  lists_ = Boards(2, {k640, k1024, k1280});
  boards_count_ = 2;
  // With no buffer the call returns the bytes needed for the full list, here three records.
  EXPECT_EQ(MulGetModes(dev_, 0, nullptr), 3 * sizeof(DEVMODEW));
  EXPECT_FALSE(bGlobalGetModesIsRunning);
  // The vector's records start zeroed, so the zero width expected of dm[2] further down shows that
  // the half record was left untouched.
  std::vector<DEVMODEW> dm(3);
  // Room for two and a half records: two are written.
  EXPECT_EQ(MulGetModes(dev_, static_cast<ULONG>(2 * sizeof(DEVMODEW) + sizeof(DEVMODEW) / 2), dm.data()),
            2 * sizeof(DEVMODEW));
  EXPECT_EQ(dm[0].dmPelsWidth, 1280u);
  EXPECT_EQ(dm[1].dmPelsWidth, 2048u);
  EXPECT_EQ(dm[1].dmPelsHeight, 768u);
  EXPECT_EQ(dm[1].dmBitsPerPel, 8u);
  EXPECT_EQ(dm[1].dmDisplayFrequency, 60u);
  EXPECT_EQ(dm[2].dmPelsWidth, 0u);
  EXPECT_FALSE(bGlobalGetModesIsRunning);

  // The buffer still has room for three records, so the 0 expected here comes from the single
  // board and not from a lack of space.
  lists_ = Boards(1, {k1024});
  boards_count_ = 1;
  EXPECT_EQ(MulGetModes(dev_, static_cast<ULONG>(dm.size() * sizeof(DEVMODEW)), dm.data()), 0u);
  EXPECT_FALSE(bGlobalGetModesIsRunning);
}

// ---- The reset check ----

// A mode change asks every board of the old desktop before any gives up
// its windows: one refusal (or a board that cannot be selected) leaves
// every board as it was.
struct ResetCase {
  const char* what;
  ULONG old_boards, new_boards;
  ULONG refusing;  // the board that refuses (~0: none)
  ULONG unselectable;
  // Board numbers in call order. A board that refuses is still in asked, while one that can't be
  // selected isn't, because its hook is not reached.
  std::vector<ULONG> asked, released;
  bool ok;
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.what; }

// Records which boards the reset hooks are called for. The hooks are plain function pointers and
// can't capture the fixture, so they reach it through the static self_, which is set for the
// length of one test.
class MulReset : public multitest::BoardSetTest, public ::testing::WithParamInterface<ResetCase> {
 protected:
  void SetUp() override {
    BoardSetTest::SetUp();
    saved_ = gMulReplay;
    // The global table is emptied before two hooks are put in, so no other entry from outside the
    // test stays active; TearDown puts the saved table back.
    gMulReplay = MULREPLAY{};
    gMulReplay.pfnResetAllowed = [](PDEV* p) -> BOOL {
      self_->asked_.push_back(p->ulBoard);
      return p->ulBoard != self_->refusing_;
    };
    gMulReplay.pfnResetRelease = [](PDEV* p) { self_->released_.push_back(p->ulBoard); };
    self_ = this;
  }
  void TearDown() override {
    // The hooks are taken out before self_ is cleared, since they dereference it.
    gMulReplay = saved_;
    self_ = nullptr;
    BoardSetTest::TearDown();
  }
  MULREPLAY saved_{};
  ULONG refusing_ = ~0u;
  std::vector<ULONG> asked_, released_;
  static MulReset* self_;
};
MulReset* MulReset::self_ = nullptr;

TEST_P(MulReset, EveryBoardIsAskedBeforeAnyGivesUpItsWindows) {
  const ResetCase& c = GetParam();
  std::vector<RECTL> rects;
  // Boards are 16x8 and stand side by side: board 2 covers x from 32 up to 48.
  for (ULONG i = 0; i < c.old_boards; ++i)
    rects.push_back(RECTL{16 * static_cast<LONG>(i), 0, 16 * static_cast<LONG>(i) + 16, 8});
  Build(rects);
  // A nonzero start tells the outcomes apart: success must give the new set 5 + 1 = 6, while a
  // refusal must leave its zero as it was.
  pbs_->ulDisplayUniqueness = 5;
  BOARDSET fresh{};
  fresh.ulBoardCount = c.new_boards;
  PDEV next{};
  next.pbs = &fresh;
  // The refusing board acts through the allow hook set in SetUp; the unselectable one goes to the
  // base fixture's refused_ instead.
  refusing_ = c.refusing;
  refused_ = c.unselectable;
  current_ = 0;
  EXPECT_EQ(MulResetPDEV(Pdev(0), &next), c.ok);
  EXPECT_EQ(asked_, c.asked);
  EXPECT_EQ(released_, c.released);
  EXPECT_EQ(fresh.ulDisplayUniqueness, c.ok ? 6u : 0u);
  EXPECT_EQ(current_, 0u);
}

// Asking stops at the first failure: when board 1 can't be selected only board 0 has been asked,
// and nothing is released. When the board counts differ, as with 3 and 2, board 0 alone is asked
// and released.
INSTANTIATE_TEST_SUITE_P(
    Boards, MulReset,
    ::testing::Values(ResetCase{"three boards, all agree", 3, 3, ~0u, ~0u, {0, 1, 2}, {0, 1, 2}, true},
                      ResetCase{"the last board refuses", 3, 3, 2, ~0u, {0, 1, 2}, {}, false},
                      ResetCase{"board 0 refuses", 3, 3, 0, ~0u, {0}, {}, false},
                      ResetCase{"board 1 cannot be selected", 3, 3, ~0u, 1, {0}, {}, false},
                      ResetCase{"another board count: board 0 alone", 3, 2, ~0u, ~0u, {0}, {0}, true},
                      ResetCase{"another board count, board 0 refuses", 2, 3, 0, ~0u, {0}, {}, false}));

}  // namespace
