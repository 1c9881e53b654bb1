// Registry helpers, the registry value request check, the registry callback,
// the version values, the published hardware information and the string
// toolbox.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "trovam.h"

namespace {

// Widens byte by byte, which is enough for the ASCII names used here. The vector's size includes
// the NUL, so a caller that needs the text length has to subtract one.
std::vector<WCHAR> Wide(const std::string& s) {
  std::vector<WCHAR> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

// The reverse of Wide: a null pointer gives an empty string, and only the low byte of each
// character is kept.
std::string Narrow(PCWSTR w) {
  std::string s;
  while (w && *w) s.push_back(static_cast<char>(*w++));
  return s;
}

// Reads registry data as little-endian 16-bit characters and keeps the low byte of each. It stops
// at a zero pair or at the end of the data, so a value stored without its NUL is read correctly,
// and the i + 1 test keeps an odd last byte from being read as half a character.
std::string Text(const nt::RegValue& v) {
  std::string s;
  for (size_t i = 0; i + 1 < v.data.size() && (v.data[i] || v.data[i + 1]); i += 2) s.push_back(static_cast<char>(v.data[i]));
  return s;
}

const std::string kService = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\trovam";
const std::string kVersionKey = "\\Registry\\Machine\\Software\\Tavo\\DisplayDriver";

// A driver context and an extension with the service key, without a board.
class RegistryTest : public ::testing::Test {
 protected:
  // Rebuilds the smallest state the registry helpers need. The machine is reset first and the
  // service key created after it, so values from an earlier test do not remain. Zeroing the
  // context leaves ulCurrentBoard at 0.
  void SetUp() override {
    hw::ResetMachine();
    nt::RegistryCreateKey(kService);
    ctx_ = std::make_unique<HW_CONTEXT>();
    ext_ = std::make_unique<HW_DEVICE_EXTENSION>();
    std::memset(ctx_.get(), 0, sizeof(HW_CONTEXT));
    std::memset(ext_.get(), 0, sizeof(HW_DEVICE_EXTENSION));
    std::vector<WCHAR> path = Wide(kService);
    std::memcpy(ctx_->RegistryPathBuffer, path.data(), path.size() * 2);
    // Both lengths of a UNICODE_STRING are in bytes. Length leaves out the NUL, hence size - 1,
    // although the copy above did include it.
    ctx_->RegistryPathCopy = {static_cast<USHORT>((path.size() - 1) * 2), TAVO_REGPATH_BYTES, ctx_->RegistryPathBuffer};
    ctx_->pRegistryPath = &ctx_->RegistryPathCopy;
    // The helpers are given only the extension and reach the service path through this pointer.
    ext_->pContext = ctx_.get();
  }
  void TearDown() override { hw::ResetMachine(); }

  PHW_DEVICE_EXTENSION ext() { return ext_.get(); }
  std::unique_ptr<HW_CONTEXT> ctx_;
  std::unique_ptr<HW_DEVICE_EXTENSION> ext_;
};

TEST_F(RegistryTest, DwordGetterGivesValueOrDefault) {
  nt::RegistrySet(kService + "\\GLintIRQ.Enable", nt::RegValue::FromDword(5));
  nt::RegistrySet(kService + "\\Device2\\Map.FrameBuffer", nt::RegValue::FromDword(0xD0000000));
  ULONG v = 1;
  EXPECT_EQ(Reg_GetValue_REG_DWORD(ext(), TavoW(u"GLintIRQ.Enable"), &v, 9, TAVO_KEY_SERVICE), STATUS_SUCCESS);
  EXPECT_EQ(v, 5u);
  // A missing value is not an error: the call succeeds and stores the default, 9.
  EXPECT_EQ(Reg_GetValue_REG_DWORD(ext(), TavoW(u"Missing"), &v, 9, TAVO_KEY_SERVICE), STATUS_SUCCESS);
  EXPECT_EQ(v, 9u);
  EXPECT_TRUE(Reg_GetValueULong(ext(), TavoW(u"GLintIRQ.Enable"), &v, 0));
  EXPECT_EQ(v, 5u);
  // Selector 7 reads the current board's subkey.
  ctx_->ulCurrentBoard = 2;
  EXPECT_EQ(Reg_GetValue_REG_DWORD(ext(), TavoW(u"Map.FrameBuffer"), &v, 0, TAVO_KEY_BOARD), STATUS_SUCCESS);
  EXPECT_EQ(v, 0xD0000000u);
  // Board 0 has no such value, so getting the default 7 shows that the getter followed
  // ulCurrentBoard and did not keep reading board 2.
  ctx_->ulCurrentBoard = 0;
  EXPECT_EQ(Reg_GetValue_REG_DWORD(ext(), TavoW(u"Map.FrameBuffer"), &v, 7, TAVO_KEY_BOARD), STATUS_SUCCESS);
  EXPECT_EQ(v, 7u);
  // Without a service path nothing is read.
  EXPECT_FALSE(NT_SUCCESS(Reg_GetValue_REG_DWORD(nullptr, TavoW(u"GLintIRQ.Enable"), &v, 0, TAVO_KEY_SERVICE)));
}

TEST_F(RegistryTest, DwordGetterSurvivesValuesOfOtherTypes) {
  nt::RegistrySet(kService + "\\Text", nt::RegValue::FromString("a string value that is long"));
  nt::RegistrySet(kService + "\\Wide", nt::RegValue::FromBinary({1, 2, 3, 4, 5, 6, 7, 8}));
  nt::RegistrySet(kService + "\\Short", nt::RegValue::FromBinary({0x34, 0x12}));
  ULONG v = 0xAAAA;
  Reg_GetValue_REG_DWORD(ext(), TavoW(u"Text"), &v, 0, TAVO_KEY_SERVICE);  // must not write past v
  v = 0xAAAA;
  // Eight bytes do not fit a ULONG, so the read fails; the marker 0xAAAA shows whether the output
  // was touched.
  EXPECT_FALSE(NT_SUCCESS(Reg_GetValue_REG_DWORD(ext(), TavoW(u"Wide"), &v, 0, TAVO_KEY_SERVICE)));
  EXPECT_EQ(v, 0xAAAAu);  // left alone on failure
  EXPECT_EQ(Reg_GetValue_REG_DWORD(ext(), TavoW(u"Short"), &v, 0, TAVO_KEY_SERVICE), STATUS_SUCCESS);
  // The bytes 34 12 are little endian and give 0x1234. Only the low half is compared, because the
  // value supplies just two bytes.
  EXPECT_EQ(v & 0xFFFF, 0x1234u);
}

TEST_F(RegistryTest, SettersWriteWhereTheSelectorSays) {
  // With board 3 current, the same setter must write B below Device3 while A and C go to the
  // service key.
  ctx_->ulCurrentBoard = 3;
  EXPECT_EQ(Reg_SetValue_REG_DWORD(ext(), TavoW(u"A"), 11, TAVO_KEY_SERVICE), STATUS_SUCCESS);
  EXPECT_EQ(Reg_SetValue_REG_DWORD(ext(), TavoW(u"B"), 12, TAVO_KEY_BOARD), STATUS_SUCCESS);
  EXPECT_EQ(Reg_SetValue_REG_DWORD(ext(), TavoW(u"C"), 13, 0), STATUS_SUCCESS);  // 0 is the service key too
  EXPECT_EQ(nt::RegistryGet(kService + "\\A")->Dword(), 11u);
  EXPECT_EQ(nt::RegistryGet(kService + "\\Device3\\B")->Dword(), 12u);
  EXPECT_EQ(nt::RegistryGet(kService + "\\C")->Dword(), 13u);

  // Board indexes beyond the subkeys write below "\Device0".
  ctx_->ulCurrentBoard = 16;
  // A length of 0 lets the setter measure the string itself and store the NUL too: six characters
  // and the NUL make 7 * 2 = 14 bytes.
  EXPECT_EQ(Reg_SetValue_REG_SZ(ext(), TavoW(u"BoardName"), TavoW(u"Velara"), 0, TAVO_KEY_BOARD), STATUS_SUCCESS);
  auto name = nt::RegistryGet(kService + "\\Device0\\BoardName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->type, static_cast<uint32_t>(REG_SZ));
  EXPECT_EQ(name->data.size(), 14u);  // with its NUL
  // An explicit length is taken in bytes, so 6 stores the three characters "Vel" without a NUL.
  EXPECT_EQ(Reg_SetValue_REG_SZ(ext(), TavoW(u"Cut"), TavoW(u"Velara"), 6, TAVO_KEY_SERVICE), STATUS_SUCCESS);
  EXPECT_EQ(nt::RegistryGet(kService + "\\Cut")->data.size(), 6u);
  EXPECT_EQ(Reg_SetValue_REG_SZ(ext(), TavoW(u"None"), nullptr, 0, TAVO_KEY_SERVICE), STATUS_INVALID_PARAMETER);
  // A handle-relative code is refused by the registry, not taken as a path.
  EXPECT_FALSE(NT_SUCCESS(Reg_SetValue_REG_DWORD(ext(), TavoW(u"D"), 1, RTL_REGISTRY_HANDLE)));
}

TEST_F(RegistryTest, StringGetterIsBoundedAndTyped) {
  nt::RegistrySet(kService + "\\ICDInterface.ICDDLLName", nt::RegValue::FromString("TROVIC"));
  nt::RegistrySet(kService + "\\Number", nt::RegValue::FromDword(0x00410041));
  WCHAR buf[16];
  EXPECT_EQ(Reg_GetValue_REG_SZ(ext(), TavoW(u"ICDInterface.ICDDLLName"), buf, sizeof buf, TAVO_KEY_SERVICE),
            STATUS_SUCCESS);
  EXPECT_EQ(Narrow(buf), "TROVIC");
  // Eight bytes cannot hold the 14 of "TROVIC" with its NUL. The fill of 0x55 makes it visible
  // that the getter empties the buffer when it fails.
  WCHAR small[4] = {0x55, 0x55, 0x55, 0x55};
  EXPECT_FALSE(NT_SUCCESS(Reg_GetValue_REG_SZ(ext(), TavoW(u"ICDInterface.ICDDLLName"), small, sizeof small,
                                              TAVO_KEY_SERVICE)));
  EXPECT_EQ(small[0], 0);
  // Read as text, the bytes of 0x00410041 would be "AA", so only a check of the value type can
  // turn this one down.
  EXPECT_FALSE(NT_SUCCESS(Reg_GetValue_REG_SZ(ext(), TavoW(u"Number"), buf, sizeof buf, TAVO_KEY_SERVICE)));
  EXPECT_EQ(buf[0], 0);
  // As with the DWORD getter, a missing value is a success, here with an empty string as the
  // result.
  EXPECT_EQ(Reg_GetValue_REG_SZ(ext(), TavoW(u"Missing"), buf, sizeof buf, TAVO_KEY_SERVICE), STATUS_SUCCESS);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(Reg_GetValue_REG_SZ(ext(), TavoW(u"Missing"), nullptr, 8, TAVO_KEY_SERVICE), STATUS_INVALID_PARAMETER);
}

// ---- Registry value requests ----------------------------------------------------

struct RequestCase {
  // The name becomes the suffix of the test name, so it has to be unique and made of letters and
  // digits.
  const char* name;
  std::string value_name;
  int total_delta;   // added to 20 + name bytes with NUL
  ULONG selector;
  ULONG buffer_delta;  // buffer bytes beyond the total
  bool nul = true;
  bool valid;
};

// GoogleTest picks this up to print a failing case by name instead of dumping the bytes of the
// structure.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RegRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RegRequestTest, Check) {
  const RequestCase& c = GetParam();
  // ULONG elements give the request its alignment, and 600 of them hold the longest name tried,
  // 513 characters, with room for the header and both terminators.
  std::vector<ULONG> storage(600);
  auto* r = reinterpret_cast<RegValueRequest*>(storage.data());
  for (size_t i = 0; i < c.value_name.size(); i++) r->wcName[i] = static_cast<WCHAR>(c.value_name[i]);
  // Without nul an 'x' takes the terminator's place and the line below puts a NUL one character
  // later, outside the stated total. A scan that ran on past the total would find it and wrongly
  // accept the name.
  r->wcName[c.value_name.size()] = c.nul ? 0 : 'x';
  r->wcName[c.value_name.size() + 1] = 0;
  // For "Anything" this is 20 + 9 * 2 = 38. A delta of -2 gives 36, which leaves the NUL just
  // outside the total although the buffer still contains it.
  const int total = 20 + static_cast<int>(c.value_name.size() + 1) * 2 + c.total_delta;
  r->ulTotalSize = static_cast<ULONG>(total);
  r->ulValueSize = 4;
  r->ulKeySelector = c.selector;
  // The buffer length is passed apart from the total the request claims. In TotalBeyondBuffer the
  // delta is -2 as a ULONG, so the sum wraps to 38 - 2 = 36, less than the claimed 38.
  EXPECT_EQ(bRegValueRequestIsValid(r, static_cast<ULONG>(total) + c.buffer_delta) != FALSE, c.valid);
}

// Only selectors 6 and 7 pass; 0 is refused here although the DWORD setter takes it for the
// service key. In the last two cases total and terminator are consistent, so the name limit alone
// decides: 512 characters pass, 513 do not.
INSTANTIATE_TEST_SUITE_P(
    Requests, RegRequestTest,
    ::testing::Values(RequestCase{"ServiceKey", "GLintIRQ.Enable", 0, 6, 0, true, true},
                      RequestCase{"BoardKey", "Anything", 0, 7, 4, true, true},
                      RequestCase{"AbsoluteSelector", "Anything", 0, 0, 0, true, false},
                      RequestCase{"HandleSelector", "Anything", 0, RTL_REGISTRY_HANDLE, 0, true, false},
                      RequestCase{"NoNulInsideTotal", "Anything", -2, 6, 2, true, false},
                      RequestCase{"NameNotTerminated", "Anything", 0, 6, 0, false, false},
                      RequestCase{"TotalBeyondBuffer", "Anything", 0, 6, static_cast<ULONG>(-2), true, false},
                      RequestCase{"EmptyName", "", 0, 6, 0, true, false},
                      RequestCase{"LongestName", std::string(512, 'n'), 0, 6, 0, true, true},
                      RequestCase{"NameTooLong", std::string(513, 'n'), 0, 6, 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegRequest, TooShortForAHeader) {
  RegValueRequest r{};
  EXPECT_FALSE(bRegValueRequestIsValid(nullptr, 64));
  // Twenty bytes hold just the fixed part, with no room for a name.
  EXPECT_FALSE(bRegValueRequestIsValid(&r, 20));
  r.ulTotalSize = 10;
  r.ulKeySelector = 6;
  // Here the buffer is large enough, but the request claims a total smaller than its own header.
  EXPECT_FALSE(bRegValueRequestIsValid(&r, sizeof r));
}

// ---- Callback and version values ----------------------------------------------------

TEST(RegistryCallback, CopiesAtMostTheValue) {
  // Starting from all ones shows that a short value is zero extended: one byte must give 0x7F, not
  // 0xFFFFFF7F.
  ULONG out = 0xFFFFFFFF;
  const uint8_t one[1] = {0x7F};
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ULONG zero = 0, five = 5;
  EXPECT_EQ(GlintRegistryCallback(nullptr, &out, nullptr, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GlintRegistryCallback(nullptr, &out, nullptr, &five, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GlintRegistryCallback(nullptr, &out, nullptr, const_cast<uint8_t*>(one), 1), NO_ERROR);
  EXPECT_EQ(out, 0x7Fu);
  EXPECT_EQ(GlintRegistryCallback(nullptr, &out, nullptr, const_cast<uint8_t*>(eight), 8), NO_ERROR);
  // Of eight bytes only the first four are used, in little-endian order.
  EXPECT_EQ(out, 0x04030201u);
  // Without a destination the callback tests the value instead of copying it: zero is accepted and
  // five is refused.
  EXPECT_EQ(GlintRegistryCallback(nullptr, nullptr, nullptr, &zero, 4), NO_ERROR);
  EXPECT_EQ(GlintRegistryCallback(nullptr, nullptr, nullptr, &five, 4), ERROR_INVALID_PARAMETER);
}

// One function does both jobs: with an extension it writes the four values, with null it deletes
// them and reports whether every deletion worked.
TEST_F(RegistryTest, VersionValuesAreWrittenAndDeleted) {
  EXPECT_FALSE(T_VoxarLibVersionWrite(nullptr));  // nothing to delete yet
  ASSERT_TRUE(T_VoxarLibVersionWrite(ext()));
  auto os = nt::RegistryGet(kVersionKey + "\\OS");
  auto driver = nt::RegistryGet(kVersionKey + "\\Driver");
  auto version = nt::RegistryGet(kVersionKey + "\\Version");
  auto lib = nt::RegistryGet(kVersionKey + "\\VersionGfxlib");
  ASSERT_TRUE(os && driver && version && lib);
  EXPECT_EQ(os->String(), "NT");
  // Two characters and the NUL, 3 * 2 = 6 bytes. Driver is stored the same way with 14 bytes, but
  // Version has 11 characters in 22 bytes, so it is kept without a NUL.
  EXPECT_EQ(os->data.size(), 6u);
  EXPECT_EQ(driver->String(), "TROVAM");
  EXPECT_EQ(driver->data.size(), 14u);
  EXPECT_EQ(version->String(), "5.35.00.354");
  EXPECT_EQ(version->data.size(), 22u);
  EXPECT_EQ(lib->type, static_cast<uint32_t>(REG_DWORD));
  EXPECT_EQ(lib->Dword(), GFX_VERSION);
  EXPECT_TRUE(T_VoxarLibVersionWrite(nullptr));
  EXPECT_FALSE(nt::RegistryGet(kVersionKey + "\\OS"));
  EXPECT_FALSE(nt::RegistryGet(kVersionKey + "\\VersionGfxlib"));
  // Some missing: all deletions are still tried, the result is FALSE.
  ASSERT_TRUE(T_VoxarLibVersionWrite(ext()));
  nt::RegistryDelete(kVersionKey + "\\Version");
  EXPECT_FALSE(T_VoxarLibVersionWrite(nullptr));
  EXPECT_FALSE(nt::RegistryGet(kVersionKey + "\\Driver"));
}

// ---- Hardware information on a booted board ------------------------------------------

class HardwareInfoTest : public ::testing::Test {
 protected:
  // Boots the driver on the default machine. The board has to be loaded before DriverEntry looks
  // for it, and the slot table is cleared first because it is a global that outlives each test. A
  // non-null handle at the end means that a board was really taken.
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(hw::LoadMachineFile(support::MachinePath("default.json"), &err)) << err;
    std::memset(_i_pci_slot_void, 0, sizeof _i_pci_slot_void);
    PDRIVER_OBJECT drv = nt::CreateDriverObject("trovam");
    ASSERT_EQ(DriverEntry(drv, nt::DriverRegistryPath(drv)), STATUS_SUCCESS);
    ASSERT_EQ(nt::VideoDevices().size(), 1u);
    ext_ = static_cast<PHW_DEVICE_EXTENSION>(nt::VideoDevices()[0].extension);
    ASSERT_NE(ext_->pHandle, nullptr);
  }
  void TearDown() override { hw::ResetMachine(); }
  // A marker for an absent value keeps it distinct from one that is present but empty. The only
  // board is published below Device0.
  std::string Value(const std::string& name) {
    auto v = nt::RegistryGet(kService + "\\Device0\\" + name);
    return v ? Text(*v) : "<missing>";
  }
  PHW_DEVICE_EXTENSION ext_ = nullptr;
};

TEST_F(HardwareInfoTest, AdapterStringAddsEightMegabytesOnBoardA42) {
  HDL* h = ext_->pHandle;
  ASSERT_NE(h->hdw[1], nullptr);
  // The tests in this fixture change the live board records, so each saves the old values and puts
  // them back before TearDown.
  const u16 saved_code = h->hdw[0]->board_code;
  const u32 saved_mem[2] = {h->hdw[0]->mem_size, h->hdw[1]->mem_size};
  h->hdw[0]->board_code = 0xA42;
  // The sizes are in kilobytes, 8 and 16 MB. The string must then show 8 / 24, where 24 is 16 plus
  // the extra 8 that goes with this board code.
  h->hdw[0]->mem_size = 8 * 1024;
  h->hdw[1]->mem_size = 16 * 1024;
  EXPECT_TRUE(bRegistrySetHardwareInformation(ext_));
  const std::string s = Value("HardwareInformation.AdapterString");
  EXPECT_NE(s.find(" 8 / 24"), std::string::npos) << s;
  h->hdw[0]->board_code = saved_code;
  h->hdw[0]->mem_size = saved_mem[0];
  h->hdw[1]->mem_size = saved_mem[1];
}

TEST_F(HardwareInfoTest, DacCodeThreeIsCalledSdac) {
  HDL* h = ext_->pHandle;
  const u16 saved = h->hdw[0]->dac_code;
  h->hdw[0]->dac_code = 3;
  bRegistrySetHardwareInformation(ext_);
  EXPECT_EQ(Value("HardwareInformation.DacType"), "SDAC");
  h->hdw[0]->dac_code = saved;
}

TEST_F(HardwareInfoTest, BoardInformationNeedsAHandle) {
  HDL* h = ext_->pHandle;
  // With the handle hidden, both publishing functions have to fail instead of reading through it;
  // it is put back at the end of the test.
  ext_->pHandle = nullptr;
  EXPECT_FALSE(bRegistrySetTavoInformation(ext_));
  EXPECT_FALSE(bRegistrySetHardwareInformation(ext_));
  EXPECT_FALSE(bRegistrySetTavoInformation(nullptr));
  ext_->pHandle = h;
}

// ---- String toolbox ------------------------------------------------------------------

TEST(StringToolbox, Lengths) {
  // T_StrLen counts the bytes with the terminator, and T_StrTrueLen one terminator more: "ab"
  // gives 3 and 4. The wide versions do the same at two bytes a character, 6 and 8. A null string
  // gives 0, not the size of a terminator.
  EXPECT_EQ(T_StrLen(nullptr), 0u);
  EXPECT_EQ(T_StrLen("ab"), 3u);
  EXPECT_EQ(T_StrTrueLen("ab"), 4u);
  EXPECT_EQ(T_StrTrueLen(nullptr), 0u);
  EXPECT_EQ(T_WStrLen(nullptr), 0u);
  EXPECT_EQ(T_WStrLen(TavoW(u"ab")), 6u);
  EXPECT_EQ(T_WStrTrueLen(TavoW(u"ab")), 8u);
  WCHAR b[4] = {'a', 'b', 0, 0};
  // For a counted string the plain length is the Length field, 4, without a NUL, and the true
  // length adds one, 6. With no text both are 0.
  UNICODE_STRING u{4, 8, b};
  EXPECT_EQ(T_UStrLen(&u), 4u);
  EXPECT_EQ(T_UStrTrueLen(&u), 6u);
  UNICODE_STRING empty{0, 0, nullptr};
  EXPECT_EQ(T_UStrLen(&empty), 0u);
  EXPECT_EQ(T_UStrTrueLen(&empty), 0u);
  EXPECT_EQ(T_UStrLen(nullptr), 0u);
}

TEST(StringToolbox, BuildAndAppend) {
  hw::ResetMachine();
  UNICODE_STRING s;
  // The minimum is in characters: 4 need 8 bytes, but the text needs 12, and the larger wins. The
  // NUL is not part of MaximumLength, so the string is already full.
  ASSERT_NE(T_UStrInitMulti(&s, 4, nullptr, "Velara"), nullptr);
  EXPECT_EQ(s.MaximumLength, 12u);  // the source is longer than the minimum
  EXPECT_EQ(s.Length, 12u);
  EXPECT_EQ(T_UStrCatStr(&s, "x"), STATUS_BUFFER_TOO_SMALL);  // nothing appended
  EXPECT_EQ(Narrow(s.Buffer), "Velara");
  T_UStrFree(&s);
  EXPECT_EQ(s.Buffer, nullptr);

  ASSERT_NE(T_UStrInitMulti(&s, 100, TavoW(u"GLINT"), nullptr), nullptr);
  // This time the minimum of 100 characters decides, leaving room for the appends below.
  EXPECT_EQ(s.MaximumLength, 200u);
  EXPECT_EQ(T_UStrCatStr(&s, " R"), STATUS_SUCCESS);
  // The last argument is the number base: 17 in base 10 appends "17", and 0x2A in base 16 appends
  // "2A" without a prefix.
  EXPECT_EQ(T_UStrCatUlong(&s, 17, 10), STATUS_SUCCESS);
  EXPECT_EQ(T_UStrCatWStr(&s, TavoW(u" / ")), STATUS_SUCCESS);
  EXPECT_EQ(T_UStrCatUlong(&s, 0x2A, 16), STATUS_SUCCESS);
  EXPECT_EQ(Narrow(s.Buffer), "GLINT R17 / 2A");
  char ansi[8];
  T_StrCpyUStr(ansi, sizeof ansi, &s);
  EXPECT_STREQ(ansi, "GLINT R");  // cut to the destination
  T_UStrFree(&s);
  EXPECT_EQ(T_UStrInitMulti(&s, 0, nullptr, nullptr), nullptr);  // nothing to allocate

  char copy[8];
  EXPECT_STREQ(T_StrCpy(copy, "abc"), "abc");
  // A null source yields an empty string, so the destination is terminated in either case.
  EXPECT_STREQ(T_StrCpy(copy, nullptr), "");
}

TEST_F(RegistryTest, BoardSubkeyPaths) {
  UNICODE_STRING s;
  // Index 15 is the last with a subkey of its own; 16 falls back to Device0. The caller owns the
  // built path and has to free it.
  ASSERT_TRUE(T_UnicodeDeviceExtInit(ext(), &s, 15));
  EXPECT_EQ(Narrow(s.Buffer), kService + "\\Device15");
  T_UStrFree(&s);
  ASSERT_TRUE(T_UnicodeDeviceExtInit(ext(), &s, 16));
  EXPECT_EQ(Narrow(s.Buffer), kService + "\\Device0");
  T_UStrFree(&s);
  EXPECT_FALSE(T_UnicodeDeviceExtInit(nullptr, &s, 0));
  // Makes the next pool allocation fail, the one the path builder needs for its buffer. The fault
  // is set again before the setter call below, which needs its own.
  hw::M().faults.FailPoolAt(1);
  EXPECT_FALSE(T_UnicodeDeviceExtInit(ext(), &s, 1));
  // A board path that cannot be built leaves the setter's initial status.
  hw::M().faults.FailPoolAt(1);
  EXPECT_EQ(Reg_SetValue_REG_DWORD(ext(), TavoW(u"X"), 1, TAVO_KEY_BOARD), STATUS_INVALID_PARAMETER);
  // The failed setter must not fall back to another key and write there.
  EXPECT_FALSE(nt::RegistryGet(kService + "\\Device0\\X"));
}

TEST_F(RegistryTest, BinaryValuesAndDeletion) {
  UCHAR data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(Reg_SetValue_REG_BINARY(ext(), TavoW(u"Blob"), data, sizeof data, TAVO_KEY_SERVICE), STATUS_SUCCESS);
  auto v = nt::RegistryGet(kService + "\\Blob");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, ULONG(REG_BINARY));
  EXPECT_EQ(v->data, std::vector<uint8_t>(data, data + 6));

  UCHAR back[8] = {};
  ULONG length = 0;
  EXPECT_EQ(Reg_GetValue_REG_BINARY(ext(), TavoW(u"Blob"), back, sizeof back, &length, TAVO_KEY_SERVICE),
            STATUS_SUCCESS);
  // On success the length reported is that of the stored value, 6, not the size of the buffer.
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::memcmp(back, data, 6), 0);
  // Too small: refused whole, the size reported, nothing copied.
  UCHAR small[4] = {};
  EXPECT_FALSE(NT_SUCCESS(Reg_GetValue_REG_BINARY(ext(), TavoW(u"Blob"), small, sizeof small, &length,
                                                  TAVO_KEY_SERVICE)));
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(small[0], 0);
  // A value of another type is not read as binary; a missing one fails.
  nt::RegistrySet(kService + "\\Number", nt::RegValue::FromDword(7));
  EXPECT_FALSE(NT_SUCCESS(Reg_GetValue_REG_BINARY(ext(), TavoW(u"Number"), back, sizeof back, &length,
                                                  TAVO_KEY_SERVICE)));
  EXPECT_FALSE(NT_SUCCESS(Reg_GetValue_REG_BINARY(ext(), TavoW(u"Missing"), back, sizeof back, &length,
                                                  TAVO_KEY_SERVICE)));

  // Deletion under the board subkey and the service key.
  ctx_->ulCurrentBoard = 1;
  nt::RegistrySet(kService + "\\Device1\\Blob", nt::RegValue::FromDword(1));
  // The same name exists below Device1 and the service key. Deleting through the board selector
  // may remove only the first, and the next two checks confirm it.
  EXPECT_EQ(vsRegDeleteValue(ext(), TavoW(u"Blob"), TAVO_KEY_BOARD), STATUS_SUCCESS);
  EXPECT_FALSE(nt::RegistryGet(kService + "\\Device1\\Blob"));
  EXPECT_TRUE(nt::RegistryGet(kService + "\\Blob"));
  EXPECT_EQ(vsRegDeleteValue(ext(), TavoW(u"Blob"), TAVO_KEY_SERVICE), STATUS_SUCCESS);
  EXPECT_FALSE(nt::RegistryGet(kService + "\\Blob"));
  // Deleting a value that is already gone is reported as a failure.
  EXPECT_FALSE(NT_SUCCESS(vsRegDeleteValue(ext(), TavoW(u"Blob"), TAVO_KEY_SERVICE)));
}

TEST_F(RegistryTest, S3AndKorvenCallbacksTakeTheirValues) {
  ULONG four = 0x12345678, one = 1;
  TAVO_S3_REGISTRY_VALUES values{};
  EXPECT_EQ(S3RegistryCallback(ext(), &values, TavoWMutable(u"UseAlternateRegisterSet"), &four, 4), NO_ERROR);
  // The value name is compared without regard to case, and a single byte is widened to a ULONG.
  EXPECT_EQ(S3RegistryCallback(ext(), &values, TavoWMutable(u"velaravga"), &one, 1), NO_ERROR);
  EXPECT_EQ(values.UseAlternateRegisterSet, 0x12345678u);
  EXPECT_EQ(values.VelaraVGA, 1u);
  // A name that matches no field is refused even though its data is well formed; the next call has
  // a known name but no data.
  EXPECT_EQ(S3RegistryCallback(ext(), &values, TavoWMutable(u"Other"), &one, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(S3RegistryCallback(ext(), &values, TavoWMutable(u"VelaraVGA"), &one, 0), ERROR_INVALID_PARAMETER);
  ULONG korven = 0;
  // A length above four is accepted, and the result is still just the first four bytes.
  EXPECT_EQ(T_RegistryCallbackKorven(ext(), &korven, nullptr, &four, 8), NO_ERROR);
  EXPECT_EQ(korven, 0x12345678u);
  EXPECT_EQ(T_RegistryCallbackKorven(ext(), nullptr, nullptr, &four, 4), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, CopiesStayInsideTheirDestinations) {
  char ansi[4];
  // Destination sizes are in bytes and include the terminator: four bytes hold "wid" and a NUL.
  EXPECT_STREQ(T_StrCpyWStr(ansi, sizeof ansi, TavoW(u"wide text")), "wid");
  EXPECT_STREQ(T_StrCpyWStr(ansi, sizeof ansi, nullptr), "");
  WCHAR wide[4];
  // Eight bytes are four wide characters, so three are copied and the fourth is the NUL.
  EXPECT_EQ(Narrow(T_WStrCpy(wide, sizeof wide, TavoW(u"abcdef"))), "abc");
  EXPECT_EQ(Narrow(T_WStrCpyStr(wide, sizeof wide, "xy")), "xy");
  EXPECT_EQ(Narrow(T_WStrCpyStr(wide, sizeof wide, "longer")), "lon");

  // T_UStrCatUStr copies: the destination's text is replaced, cut to its room.
  UNICODE_STRING d, src;
  // The minimum of 4 characters is more than "old" needs, so the destination has room for 8 bytes.
  // Copying "new text" into it keeps "new " and still returns success, whereas T_UStrCatStr
  // refuses text that does not fit.
  ASSERT_TRUE(T_UStrInitMulti(&d, 4, TavoW(u"old"), nullptr));
  ASSERT_TRUE(T_UStrInitMulti(&src, 0, TavoW(u"new text"), nullptr));
  EXPECT_EQ(T_UStrCatUStr(&d, &src), STATUS_SUCCESS);
  EXPECT_EQ(Narrow(d.Buffer), "new ");
  EXPECT_EQ(T_UStrCatUStr(&d, nullptr), STATUS_INVALID_PARAMETER);
  T_UStrFree(&d);
  T_UStrFree(&src);
}

}  // namespace
