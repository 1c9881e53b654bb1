// The request dispatcher on a booted default machine: buffer-length rules
// with their information values, unsupported codes, board selection, the
// private records and the memory-mapping requests.
#include "hw/glint_modes.h"
#include "linked_boot.h"

namespace {

using mpb::LinkedBoot;

// Boots the default machine anew for each test and drives the request dispatcher over it in two
// ways. Io sends a request through the opened device 0, while Packet calls the start-I/O routine
// directly, with one buffer serving as both input and output. The tests then compare the status
// and the information value, and look into the linked driver's own records (context, handle,
// request log) or the chip model for the effect. The base class closes the device and resets the
// machine afterwards.
class Dispatch : public LinkedBoot {
 protected:
  // If an assertion inside Boot fails, GoogleTest skips the test body, so the tests use the device
  // and the extension without checking them again.
  void SetUp() override { Boot(); }
};

// ---- Buffer-length rules ---------------------------------------------------------------

struct LengthCase {
  // Also becomes the test's name, so two rows must still differ once punctuation and spaces are
  // turned into underscores.
  const char* what;
  ULONG code;
  // Byte counts claimed in the packet; the buffer behind them is at least one byte larger.
  ULONG in, out;
  ULONG status;
  ULONG info;   // kAny: not checked
};
// No row expects this number as a real information value, so 0 stays usable as an expectation of
// its own.
constexpr ULONG kAny = 0xFFFFFFFF;

// Status 122 is ERROR_INSUFFICIENT_BUFFER. Many rows sit one byte under the limit, such as 7 bytes
// for an 8-byte answer. The two set-mode rows lie on either side of 80, so a longer input is
// refused as well. Where the information value is checked it is often the size needed: mapping
// video memory reports its 16 output bytes even when the input is what falls short. The version
// and client-name requests report 0 instead.
const LengthCase kLengths[] = {
    {"num modes, short output", IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, 0, 7, 122, 8},
    {"current mode, short output", IOCTL_VIDEO_QUERY_CURRENT_MODE, 0, 79, 122, 80},
    {"set mode, 81 input bytes", IOCTL_VIDEO_SET_CURRENT_MODE, 81, 0, 122, kAny},
    {"set mode, 79 input bytes", IOCTL_VIDEO_SET_CURRENT_MODE, 79, 0, 122, kAny},
    {"map video memory, short output", IOCTL_VIDEO_MAP_VIDEO_MEMORY, 4, 15, 122, 16},
    {"map video memory, short input", IOCTL_VIDEO_MAP_VIDEO_MEMORY, 3, 16, 122, 16},
    {"unmap video memory, short input", IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, 3, 0, 122, kAny},
    {"public ranges, short output", IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, 0, 23, 122, 24},
    {"free public ranges, short input", IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, 23, 0, 122, kAny},
    {"share, short output", IOCTL_VIDEO_SHARE_VIDEO_MEMORY, 16, 11, 122, kAny},
    // The handler reads the whole 16-byte share record.
    {"share, 4 input bytes", IOCTL_VIDEO_SHARE_VIDEO_MEMORY, 4, 12, 122, kAny},
    {"unshare, short input", IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, 15, 0, 122, kAny},
    {"avail boards, always", IOCTL_VIDEO_TAVO_QUERY_AVAIL_BOARDS, 64, 64, 122, kAny},
    {"num boards, short output", IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS, 0, 3, 122, 4},
    {"current board, short output", IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD, 0, 3, 122, 4},
    {"set board, short input", IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, 3, 0, 122, kAny},
    {"map memory, short output", IOCTL_VIDEO_TAVO_MAP_MEMORY, 4, 3, 122, 4},
    {"map memory, short input", IOCTL_VIDEO_TAVO_MAP_MEMORY, 3, 4, 122, 4},
    {"unmap memory, short input", IOCTL_VIDEO_TAVO_UNMAP_MEMORY, 3, 0, 122, kAny},
    {"registry query, short input", IOCTL_VIDEO_TAVO_REG_QUERY_ULONG, 3, 64, 122, kAny},
    {"registry query, short output", IOCTL_VIDEO_TAVO_REG_QUERY_ULONG, 64, 3, 122, kAny},
    {"registry set, short input", IOCTL_VIDEO_TAVO_REG_SET_ULONG, 3, 0, 122, kAny},
    {"admin block, short output", IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK, 0, 143, 122, 144},
    {"admin block set, short input", IOCTL_VIDEO_TAVO_SET_VOXARLIB_ADMIN_BLOCK, 143, 0, 122, kAny},
    {"version, 367 output bytes", IOCTL_VIDEO_TAVO_QUERY_TT_VERSION_INFO, 0, 367, 122, 0},
    {"client name, short output", IOCTL_VIDEO_TAVO_QUERY_TT_OPENGLICD_NAME, 0, 259, 122, 0},
    {"clock select, short input", IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT, 3, 0, 122, 4},
    {"stereo, short input", IOCTL_VIDEO_TAVO_SET_STEREO_MODES, 3, 0, 122, 4},
};

// Joins the booted fixture with the table row, so each row runs on a machine of its own.
class DispatchLengths : public Dispatch, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DispatchLengths, ShortBuffersAreRefusedBeforeUse) {
  const LengthCase& c = GetParam();
  // The extra byte keeps the vector from being empty, since Packet passes null pointers for an
  // empty one. The refusal must therefore come from the claimed lengths.
  std::vector<u8> buffer(std::max(c.in, c.out) + 1, 0);
  // Packet presets the information field to 0xDEADBEEF, so a row expecting 0 passes only if the
  // driver wrote that 0.
  auto [st, info] = Packet(c.code, buffer, c.in, c.out);
  EXPECT_EQ(st, c.status);
  if (c.info != kAny) {
    EXPECT_EQ(info, c.info);
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, DispatchLengths, ::testing::ValuesIn(kLengths),
                         [](const auto& i) {
                           std::string s = i.param.what;
                           // GoogleTest takes only letters, digits and underscores in a parameter
                           // name: "num modes, short output" becomes "num_modes__short_output".
                           // The cast matters because isalnum is undefined for negative char
                           // values.
                           for (char& ch : s)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

TEST_F(Dispatch, ModeListTellsTheSizeItNeeds) {
  // The count and the record length come first, because the size of the mode list follows from
  // them.
  VIDEO_NUM_MODES n{};
  ASSERT_EQ(Io(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n), NO_ERROR);
  ASSERT_GT(n.NumModes, 0u);
  EXPECT_EQ(n.ModeInformationLength, 80u);
  // One byte less than the whole list: ten modes would give 799 bytes.
  std::vector<u8> buffer(n.NumModes * 80 - 1);
  auto [st, info] = Packet(IOCTL_VIDEO_QUERY_AVAIL_MODES, buffer, 0, static_cast<ULONG>(buffer.size()));
  EXPECT_EQ(st, 122u);
  // The refusal names the full size, so a caller can allocate from the failed call and ask again.
  EXPECT_EQ(info, n.NumModes * 80);
}

// ---- Codes without a handler ----------------------------------------------------------------

class DispatchUnsupported : public Dispatch, public ::testing::WithParamInterface<ULONG> {};

// The buffer is present and 64 bytes long both ways, so the answer depends on the code. The
// information field starts as 0xDEADBEEF in Packet and has to be cleared by the driver.
TEST_P(DispatchUnsupported, AnsweredAsInvalidFunction) {
  std::vector<u8> buffer(64, 0);
  auto [st, info] = Packet(GetParam(), buffer, 64, 64);
  EXPECT_EQ(st, ERROR_INVALID_FUNCTION);
  EXPECT_EQ(info, 0u);
}

// Request codes go up in steps of four, so the ones offset by 1, 2 or 3 fall between two codes and
// must not be taken for a neighbour. IOCTL_VIDEO_TAVO_LAST + 4 is the first step past the end of
// the range.
INSTANTIATE_TEST_SUITE_P(Codes, DispatchUnsupported,
                         ::testing::Values(IOCTL_VIDEO_TAVO_QUERY_GLINT_INFO, IOCTL_VIDEO_TAVO_UNMAP_FILE_HANDLE,
                                           IOCTL_VIDEO_TAVO_ESCAPE_PASSTHROUGH_1, IOCTL_VIDEO_TAVO_ESCAPE_PASSTHROUGH_2,
                                           IOCTL_VIDEO_TAVO_FIRST + 1, IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDL + 2,
                                           IOCTL_VIDEO_TAVO_QUERY_CURRENT_MEMBASES + 3,
                                           IOCTL_VIDEO_TAVO_QUERY_CURRENT_LAD + 1, IOCTL_VIDEO_TAVO_LAST + 4,
                                           TAVO_CTL_CODE(0x3FF), 0x230000, 0x230414, 0x230418, 0x230470, 0x23047C,
                                           0x220400,
                                           // The interrupt-block view is the GlintDMA device's, not the dispatcher's.
                                           IOCTL_VIDEO_TAVO_MAP_USER_INTERRUPT_CMD_BUF));

// The log is a ring of 512 words in which a request takes two: its code, then the mark 0x5555.
TEST_F(Dispatch, EveryRequestIsLoggedWithItsEndMark) {
  ULONG n = 0;
  // Read before the request, which moves the position on; booting may already have left entries.
  const ULONG at = giControlCode;
  ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS, nullptr, 0, &n, 4), NO_ERROR);
  EXPECT_EQ(gaIOControlCode[at], IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS);
  // Both checks wrap: with the code in slot 511, the mark is in slot 0 and the next position is 1.
  EXPECT_EQ(gaIOControlCode[(at + 1) % 512], 0x5555u);
  EXPECT_EQ(giControlCode, (at + 2) % 512);
}

// ---- Boards ---------------------------------------------------------------------------------

TEST_F(Dispatch, BoardSelection) {
  ULONG n = 0, info = 0;
  ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS, nullptr, 0, &n, 4, &info), NO_ERROR);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(info, 4u);
  struct {
    // With one board, index 0 is the valid choice and 1 is the first past the count. 0xFFFFFFFF
    // would pass a signed comparison as -1.
    ULONG index, status;
  } const kSelect[] = {{0, NO_ERROR}, {8, ERROR_INVALID_PARAMETER}, {3, ERROR_INVALID_PARAMETER},
                       {1, ERROR_INVALID_PARAMETER}, {0xFFFFFFFF, ERROR_INVALID_PARAMETER}};
  for (const auto& s : kSelect) {
    SCOPED_TRACE(s.index);
    EXPECT_EQ(Io(IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &s.index, 4, nullptr, 0), s.status);
    // A value no answer should give, so an output left unwritten shows up.
    ULONG cur = 99;
    ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD, nullptr, 0, &cur, 4), NO_ERROR);
    // A refused selection must leave the earlier board current.
    EXPECT_EQ(cur, 0u);
  }
}

TEST_F(Dispatch, CurrentBoardBeyondTheCountIsResetAtTheNextRequest) {
  // Written straight into the context, because the set request refuses such an index.
  Ctx()->ulCurrentBoard = 5;
  ULONG cur = 99;
  ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD, nullptr, 0, &cur, 4), NO_ERROR);
  EXPECT_EQ(cur, 0u);
  // The stored index itself is corrected, not just the answer.
  EXPECT_EQ(Ctx()->ulCurrentBoard, 0u);
}

// ---- Records ----------------------------------------------------------------------------------

TEST_F(Dispatch, VersionInfo) {
  // The 0xAA fill makes sure that the zero fields and the string ends were really written.
  std::vector<u8> out(368, 0xAA);
  ULONG info = 0;
  ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_QUERY_TT_VERSION_INFO, nullptr, 0, out.data(), 368, &info), NO_ERROR);
  EXPECT_EQ(info, 368u);
  ULONG w[7];
  std::memcpy(w, out.data(), sizeof w);
  // The record opens with its own size in bytes.
  EXPECT_EQ(w[0], 368u);
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(w[3], 5u);
  EXPECT_EQ(w[4], 35u);
  EXPECT_EQ(w[5], 0u);
  EXPECT_EQ(w[6], 354u);
  // The text at byte 44 repeats words 3 to 6 (5, 35, 0, 354), with the third padded to two digits.
  EXPECT_STREQ(reinterpret_cast<const char*>(&out[44]), "5.35.00.354");
  // The service path starts at byte 108 and has the remaining 260 bytes of the record.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[108])), nt::ServiceKeyPath("trovam"));
}

TEST_F(Dispatch, VersionInfoCutsALongServicePath) {
  UNICODE_STRING& path = Ctx()->RegistryPathCopy;
  // Overwrites the driver's own copy in place, which relies on its buffer having room for 401
  // characters.
  for (ULONG i = 0; i < 400; ++i) path.Buffer[i] = 'k';
  path.Buffer[400] = 0;
  // UNICODE_STRING lengths count bytes: 400 characters of two bytes each.
  path.Length = 800;
  std::vector<u8> out(368, 0xAA);
  ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_QUERY_TT_VERSION_INFO, nullptr, 0, out.data(), 368), NO_ERROR);
  const char* p = reinterpret_cast<const char*>(&out[108]);
  // 259 characters and a NUL fill the 260-byte field exactly. Without the NUL, strnlen would
  // return 260.
  EXPECT_EQ(strnlen(p, 260), 259u);
}

TEST_F(Dispatch, OpenGlClientName) {
  struct {
    std::string value;
    std::string expected;
  } const kNames[] = {{"TROVIC", "TROVIC"}, {std::string(300, 'n'), std::string(259, 'n')}};
  for (const auto& c : kNames) {
    // Rewritten while the driver is running, so the request has to read the registry at the time
    // of the call.
    nt::RegistrySet(nt::ServiceKeyPath("trovam") + "\\ICDInterface.ICDDLLName", nt::RegValue::FromString(c.value));
    std::vector<char> out(260, 'x');
    ULONG info = 0;
    ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_QUERY_TT_OPENGLICD_NAME, nullptr, 0, out.data(), 260, &info), NO_ERROR);
    // The whole field is reported, however short the name is.
    EXPECT_EQ(info, 260u);
    EXPECT_EQ(std::string(out.data()), c.expected);
  }
  // Longer than the 520 characters read: the registry's status.
  std::vector<char> out(260, 'x');
  nt::RegistrySet(nt::ServiceKeyPath("trovam") + "\\ICDInterface.ICDDLLName",
                  nt::RegValue::FromString(std::string(600, 'n')));
  // Tested only for failure, since the status is passed on from the registry read.
  EXPECT_NE(Io(IOCTL_VIDEO_TAVO_QUERY_TT_OPENGLICD_NAME, nullptr, 0, out.data(), 260), NO_ERROR);
  // Missing: an empty name.
  nt::RegistryDelete(nt::ServiceKeyPath("trovam") + "\\ICDInterface.ICDDLLName");
  EXPECT_EQ(Io(IOCTL_VIDEO_TAVO_QUERY_TT_OPENGLICD_NAME, nullptr, 0, out.data(), 260), NO_ERROR);
  EXPECT_EQ(out[0], 0);
}

TEST_F(Dispatch, AdminBlockRoundTrip) {
  std::vector<u8> block(144);
  // Bytes 1 to 144 include no zero, so the zero expected in the last place can only come from the
  // driver.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<u8>(i + 1);
  ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_SET_VOXARLIB_ADMIN_BLOCK, block.data(), 144, nullptr, 0), NO_ERROR);
  std::vector<u8> back(144, 0);
  ULONG info = 0;
  ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK, nullptr, 0, back.data(), 144, &info), NO_ERROR);
  EXPECT_EQ(info, 144u);
  // The first 143 bytes come back unchanged; the last is left out because the driver replaces it.
  EXPECT_TRUE(std::equal(block.begin(), block.end() - 1, back.begin()));
  EXPECT_EQ(back[143], 0);  // the library name always ends inside the block
}

TEST_F(Dispatch, StereoFlagAndClockSelect) {
  const ULONG on = 1, off = 0, other = 0x30000;
  ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_SET_STEREO_MODES, &on, 4, nullptr, 0), NO_ERROR);
  // The flag is kept in the shared context, where the linked test can read it directly.
  EXPECT_TRUE(Ctx()->ulFlags & TAVO_FLAG_STEREO);
  ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_SET_STEREO_MODES, &off, 4, nullptr, 0), NO_ERROR);
  EXPECT_FALSE(Ctx()->ulFlags & TAVO_FLAG_STEREO);
  // The memory clock of the MX: another value changes nothing, 0x20000
  // switches to the first set (66 MHz).
  const auto before = hw::DescribeGlintMode(hw::M().Glint());
  // An unknown value is accepted with NO_ERROR, so the chip's clock words have to show that
  // nothing happened.
  EXPECT_EQ(Io(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT, &other, 4, nullptr, 0), NO_ERROR);
  EXPECT_EQ(hw::DescribeGlintMode(hw::M().Glint()).icd_words, before.icd_words);
  const ULONG first = 0x20000;
  EXPECT_EQ(Io(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT, &first, 4, nullptr, 0), NO_ERROR);
  // The tolerance is one percent, 660 kHz.
  EXPECT_NEAR(hw::DescribeGlintMode(hw::M().Glint()).ramdac.memory_clock_hz, 66e6, 66e4);
}

// ---- Registry values --------------------------------------------------------------------------

std::vector<u8> RegRequest(const std::u16string& name, ULONG selector, ULONG value = 0, ULONG def = 0) {
  // Layout of a registry request: five 32-bit words (total size, 4, value, default, key selector),
  // then the UTF-16 name with its NUL. "Name" gives 20 + 5 * 2 = 30 bytes.
  std::vector<u8> b(20 + (name.size() + 1) * 2, 0);
  ULONG head[5] = {static_cast<ULONG>(b.size()), 4, value, def, selector};
  std::memcpy(b.data(), head, sizeof head);
  std::memcpy(b.data() + 20, name.c_str(), (name.size() + 1) * 2);
  return b;
}
ULONG RegValueOf(const std::vector<u8>& b) {
  ULONG v;
  // The value is the third word, at byte 8; a query puts its answer there.
  std::memcpy(&v, b.data() + 8, 4);
  return v;
}

TEST_F(Dispatch, RegistryValuesOfBothKeys) {
  for (ULONG selector : {TAVO_KEY_SERVICE, TAVO_KEY_BOARD}) {
    SCOPED_TRACE(selector);
    // The selector is added so that the two keys hold different numbers, and a read from the wrong
    // key is noticed.
    std::vector<u8> set = RegRequest(u"Test.Value", selector, 0x1234 + selector);
    ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_REG_SET_ULONG, set.data(), static_cast<ULONG>(set.size()), nullptr, 0), NO_ERROR);
    // A fresh request with value 0, so the number read back cannot be left over from the set
    // request.
    std::vector<u8> q = RegRequest(u"Test.Value", selector);
    ULONG info = 0;
    ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_REG_QUERY_ULONG, q.data(), static_cast<ULONG>(q.size()), q.data(),
                 static_cast<ULONG>(q.size()), &info),
              NO_ERROR);
    EXPECT_EQ(info, q.size());
    EXPECT_EQ(RegValueOf(q), 0x1234 + selector);
  }
  // Looks past the driver to confirm that the board selector means the Device0 subkey.
  auto board = nt::RegistryGet(nt::ServiceKeyPath("trovam") + "\\Device0\\Test.Value");
  ASSERT_TRUE(board);
  EXPECT_EQ(board->Dword(), 0x1234u + TAVO_KEY_BOARD);
  // A missing value answers the default.
  std::vector<u8> q = RegRequest(u"Test.Missing", TAVO_KEY_SERVICE, 0, 77);
  ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_REG_QUERY_ULONG, q.data(), static_cast<ULONG>(q.size()), q.data(),
               static_cast<ULONG>(q.size())),
            NO_ERROR);
  // The default travels in the fourth word and is answered in the third.
  EXPECT_EQ(RegValueOf(q), 77u);
}

TEST_F(Dispatch, RegistryRequestsAreCheckedBeforeUse) {
  struct Case {
    const char* what;
    std::vector<u8> request;
    ULONG status;
  };
  std::vector<u8> no_nul = RegRequest(u"Name", TAVO_KEY_SERVICE);
  // Overwrites the low byte of the last UTF-16 unit, so the name runs to the end of the request
  // without a terminator.
  no_nul[no_nul.size() - 2] = 'x';
  std::vector<u8> too_big = RegRequest(u"Name", TAVO_KEY_SERVICE);
  ULONG big = 4096;
  // The size word claims 4096 bytes while the request itself has 30.
  std::memcpy(too_big.data(), &big, 4);
  std::vector<u8> long_name = RegRequest(std::u16string(513, u'a'), TAVO_KEY_SERVICE);
  const Case kCases[] = {
      {"selector 0", RegRequest(u"Name", 0), ERROR_INVALID_PARAMETER},
      {"selector handle", RegRequest(u"Name", RTL_REGISTRY_HANDLE), ERROR_INVALID_PARAMETER},
      {"name without its NUL", no_nul, ERROR_INVALID_PARAMETER},
      {"empty name", RegRequest(u"", TAVO_KEY_SERVICE), ERROR_INVALID_PARAMETER},
      {"name of 513 characters", long_name, ERROR_INVALID_PARAMETER},
      {"total size beyond the input", too_big, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each call gets a fresh copy, because a query uses the same memory for its input and its
    // output.
    std::vector<u8> q = c.request;
    EXPECT_EQ(Io(IOCTL_VIDEO_TAVO_REG_QUERY_ULONG, q.data(), static_cast<ULONG>(q.size()), q.data(),
                 static_cast<ULONG>(q.size())),
              c.status);
    q = c.request;
    EXPECT_EQ(Io(IOCTL_VIDEO_TAVO_REG_SET_ULONG, q.data(), static_cast<ULONG>(q.size()), nullptr, 0), c.status);
  }
  // The query's output must hold the whole request.
  std::vector<u8> q = RegRequest(u"Name", TAVO_KEY_SERVICE);
  ULONG info = 0;
  EXPECT_EQ(Io(IOCTL_VIDEO_TAVO_REG_QUERY_ULONG, q.data(), static_cast<ULONG>(q.size()), q.data(),
               static_cast<ULONG>(q.size()) - 2, &info),
            ERROR_INSUFFICIENT_BUFFER);
  // The refusal still reports the size needed, here two bytes more than was offered.
  EXPECT_EQ(info, q.size());
}

// The string query answers over the one buffer the video port gives it, so
// the text is written over the request that named it.
TEST_F(Dispatch, RegistryStringValues) {
  const std::string service = nt::ServiceKeyPath("trovam");
  // The same name holds a different text under each key, which tells the selectors apart.
  nt::RegistrySet(service + "\\Test.Text", nt::RegValue::FromString("one;two"));
  nt::RegistrySet(service + "\\Device0\\Test.Text", nt::RegValue::FromString("board"));
  // The limit is in bytes but this is that many characters, so as UTF-16 the text is at least
  // twice too long.
  nt::RegistrySet(service + "\\Test.Long", nt::RegValue::FromString(std::string(TAVO_REG_STRING_MAX_BYTES, 'x')));
  nt::RegistrySet(service + "\\Test.Number", nt::RegValue::FromDword(5));
  // Narrows the UTF-16 answer by keeping the low bytes, which is enough for these ASCII texts. It
  // stops at a NUL or at the reported length.
  auto text = [](const std::vector<u8>& b, ULONG bytes) {
    std::string t;
    for (ULONG i = 0; i + 2 <= bytes && (b[i] | b[i + 1]); i += 2) t += static_cast<char>(b[i]);
    return t;
  };
  struct Case {
    const char* what;
    std::u16string name;
    ULONG selector;
    ULONG out;  // 0: as long as the request
    ULONG status;
    ULONG info;
    std::string value;
  };
  // Information values count the NUL: "one;two" takes 8 * 2 = 16 bytes and "board" takes 12. An
  // output of 15 bytes is told the 16 it needs, whereas one byte cannot hold a single character
  // and is told 0, as is a text beyond the driver's own limit.
  const Case kCases[] = {
      {"service key", u"Test.Text", TAVO_KEY_SERVICE, 64, NO_ERROR, 16, "one;two"},
      {"board subkey", u"Test.Text", TAVO_KEY_BOARD, 64, NO_ERROR, 12, "board"},
      {"output one byte short", u"Test.Text", TAVO_KEY_SERVICE, 15, ERROR_MORE_DATA, 16, ""},
      {"output of one byte", u"Test.Text", TAVO_KEY_SERVICE, 1, ERROR_INSUFFICIENT_BUFFER, 0, ""},
      {"longer than any answer", u"Test.Long", TAVO_KEY_SERVICE, 4096, ERROR_MORE_DATA, 0, ""},
      {"missing", u"Test.Missing", TAVO_KEY_SERVICE, 64, static_cast<ULONG>(STATUS_OBJECT_NAME_NOT_FOUND), 0, ""},
      {"not a string", u"Test.Number", TAVO_KEY_SERVICE, 64, static_cast<ULONG>(STATUS_OBJECT_NAME_INVALID), 0, ""},
      {"bad selector", u"Test.Text", 0, 64, ERROR_INVALID_PARAMETER, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> b = RegRequest(c.name, c.selector);
    const ULONG in = static_cast<ULONG>(b.size());
    // The one buffer must hold the longer of request and answer. For "Test.Text" the request is 40
    // bytes and the output 64; the input length stays 40, and the 0xCC tail keeps the driver from
    // finding zeros by luck.
    b.resize(std::max<size_t>(b.size(), c.out), 0xCC);
    auto [st, info] = Packet(IOCTL_VIDEO_TAVO_REG_QUERY_STRING, b, in, c.out);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(info, c.info);
    // After a failure the buffer holds no answer to compare.
    if (st == NO_ERROR) {
      EXPECT_EQ(text(b, info), c.value);
    }
  }
  // A request whose size word runs past the input is refused.
  std::vector<u8> b = RegRequest(u"Test.Text", TAVO_KEY_SERVICE);
  const ULONG in = static_cast<ULONG>(b.size());
  b.resize(64);
  // Changes the low byte of the size word from 40 to 64. The buffer really has 64 bytes, but only
  // 40 count as input.
  b[0] = 64;
  EXPECT_EQ(Packet(IOCTL_VIDEO_TAVO_REG_QUERY_STRING, b, in, 64).first, static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
}

// ---- Mapping ------------------------------------------------------------------------------------

std::vector<nt::ProcessMapping> Mappings() { return nt::ProcessMappings(nt::SystemProcess()); }

TEST_F(Dispatch, MapMemoryBaseByIndex) {
  const MEMBASES* mb = Handle()->membases;
  ASSERT_GT(mb->count, 0);
  // The top bit of the index asks for a write-combined mapping; the other bits choose the entry.
  for (ULONG wc : {0u, 0x80000000u}) {
    const ULONG index = wc | 0;
    PVOID va = nullptr;
    ULONG info = 0;
    ASSERT_EQ(Io(IOCTL_VIDEO_TAVO_MAP_MEMORY, &index, 4, &va, 4, &info), NO_ERROR);
    EXPECT_EQ(info, 4u);
    ASSERT_TRUE(va);
    bool found = false;
    // Looks the mapping up by address, since the system process may hold others.
    for (const auto& m : Mappings())
      if (m.address == va) {
        found = true;
        EXPECT_EQ(m.physical, mb->entry[0].phys);
        EXPECT_EQ(m.length, mb->entry[0].length);
        EXPECT_EQ(m.write_combined, wc != 0);
      }
    // Without this check, a mapping that is absent from the list would skip the comparisons
    // unnoticed.
    EXPECT_TRUE(found);
    EXPECT_EQ(Io(IOCTL_VIDEO_TAVO_UNMAP_MEMORY, &va, 4, nullptr, 0), NO_ERROR);
    EXPECT_EQ(Io(IOCTL_VIDEO_TAVO_UNMAP_MEMORY, &va, 4, nullptr, 0), ERROR_INVALID_PARAMETER);  // already unmapped
  }
  // Entries the library did not fill are not mapped.
  for (ULONG index : {static_cast<ULONG>(mb->count), ULONG{7}, ULONG{8}, ULONG{0x7FFFFFFF}}) {
    // The tried indexes begin with the one just past the filled entries and end with the largest
    // that leaves the write-combining bit clear.
    PVOID va = nullptr;
    EXPECT_EQ(Io(IOCTL_VIDEO_TAVO_MAP_MEMORY, &index, 4, &va, 4), ERROR_INVALID_PARAMETER) << index;
  }
}

TEST_F(Dispatch, MapVideoMemoryByKind) {
  const size_t before = Mappings().size();
  ULONG kind = GFX_AP_LINEAR;
  VIDEO_MEMORY_INFORMATION info{};
  ULONG returned = 0;
  ASSERT_EQ(Io(IOCTL_VIDEO_MAP_VIDEO_MEMORY, &kind, 4, &info, sizeof info, &returned), NO_ERROR);
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(info.VideoRamBase, info.FrameBufferBase);
  EXPECT_EQ(info.VideoRamLength, 8u << 20);
  // Linear memory takes exactly one mapping, and a new one is appended at the end of the list.
  EXPECT_EQ(Mappings().size(), before + 1);
  EXPECT_EQ(Mappings().back().physical, ulLinAddrGetPhysAddr(Ext()));
  // Unmapping takes the returned base address, not the kind.
  EXPECT_EQ(Io(IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, &info.VideoRamBase, 4, nullptr, 0), NO_ERROR);
  kind = 9;
  EXPECT_EQ(Io(IOCTL_VIDEO_MAP_VIDEO_MEMORY, &kind, 4, &info, sizeof info), ERROR_INVALID_PARAMETER);
  // Covers two things: the first mapping is gone, and the refused kind left none behind.
  EXPECT_EQ(Mappings().size(), before);
}

TEST_F(Dispatch, PublicRangesWithoutARegisterWindowMapNothing) {
  const size_t before = Mappings().size();
  // Two ranges make up the 24 bytes the request demands, so the refusal is not about length.
  VIDEO_PUBLIC_ACCESS_RANGES r[2]{};
  EXPECT_EQ(Io(IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, nullptr, 0, r, sizeof r), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Mappings().size(), before);
}

TEST_F(Dispatch, ShareVideoMemory) {
  nt::Process* p = nt::CreateUserProcess("client");
  const ULONG memory = ulVideoMemoryGetSize(Ext());
  ASSERT_EQ(memory, 8u << 20);
  // Offset and size must stay within the 8 MB together. 0x100 + 0xFFFFFF00 wraps to 0 in 32 bits
  // and would pass a plain sum check; 0x1000 plus the full size ends 4 KB too far.
  struct {
    ULONG offset, size, status;
  } const kShares[] = {{0, memory, NO_ERROR},
                       {0x1000, 0x1000, NO_ERROR},
                       {memory + 1, 1, ERROR_INVALID_PARAMETER},
                       {0x100, 0xFFFFFF00, ERROR_INVALID_PARAMETER},  // would wrap
                       {0x1000, memory, ERROR_INVALID_PARAMETER}};
  for (const auto& s : kShares) {
    SCOPED_TRACE(s.offset);
    VIDEO_SHARE_MEMORY share{nt::ProcessHandle(p), s.offset, s.size, nullptr};
    VIDEO_SHARE_MEMORY_INFORMATION info{};
    ASSERT_EQ(Io(IOCTL_VIDEO_SHARE_VIDEO_MEMORY, &share, sizeof share, &info, sizeof info), s.status);
    if (s.status != NO_ERROR) continue;
    EXPECT_EQ(info.SharedViewOffset, s.offset);
    EXPECT_EQ(info.SharedViewSize, s.size);
    auto maps = nt::ProcessMappings(p);
    ASSERT_EQ(maps.size(), 1u);
    // Even with offset 0x1000 the mapping begins at the start of video memory; the offset is only
    // reported back.
    EXPECT_EQ(maps[0].physical, ulLinAddrGetPhysAddr(Ext()));
    // The unshare request takes the same record, now carrying the address of the view to remove.
    share.RequestedVirtualAddress = info.VirtualAddress;
    EXPECT_EQ(Io(IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, &share, sizeof share, nullptr, 0), NO_ERROR);
    // The view must be gone before the next case, which expects to find exactly one.
    EXPECT_TRUE(nt::ProcessMappings(p).empty());
  }
  nt::DestroyProcess(p);
}

}  // namespace

namespace {

// Walks the request codes after the display reset has taken the board's handle away. A handler
// that still used the handle would fault here, so the first loop ignores its results: getting
// through it is the check.
TEST_F(Dispatch, AfterResetNoRequestReachesTheGoneBoard) {
  nt::ResetDisplay();
  ASSERT_EQ(Handle(), nullptr);
  for (ULONG code = IOCTL_VIDEO_QUERY_AVAIL_MODES; code <= IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY; code += 4) {
    // 4096 bytes both ways satisfy the minimum lengths, so requests get past those checks and into
    // their handlers.
    std::vector<u8> buffer(4096, 0);
    Packet(code, buffer, 4096, 4096);
  }
  for (ULONG code = IOCTL_VIDEO_TAVO_QUERY_AVAIL_BOARDS; code <= IOCTL_VIDEO_TAVO_LAST + 4; code += 4) {
    std::vector<u8> buffer(4096, 0);
    auto [st, info] = Packet(code, buffer, 4096, 4096);
    // A request may still succeed without a board, but must not claim more bytes than the buffer
    // has.
    if (st == NO_ERROR) {
      EXPECT_LE(info, 4096u) << std::hex << code;
    }
  }
  // Starts at 1 so that the zero count must have been written by the driver.
  VIDEO_NUM_MODES n{1, 1};
  EXPECT_EQ(Io(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n), NO_ERROR);
  EXPECT_EQ(n.NumModes, 0u);
  VIDEO_MODE_INFORMATION m{};
  // With no modes left, asking for the list is an error, although asking for their number
  // succeeds.
  EXPECT_EQ(Io(IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, &m, sizeof m), ERROR_INVALID_PARAMETER);
}

}  // namespace
