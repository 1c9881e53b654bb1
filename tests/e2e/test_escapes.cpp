// Escapes of the display driver from a client process, on an enabled
// desktop of the default machine: the support query, the tools escape, the
// punt-flags escape, direct register access through the escape's own
// buffers, and the client graphics library loader with its registration
// in the miniport's admin block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engsim.h"
#include "hw/cpu.h"
#include "hw/machine.h"
#include "ntsim.h"
#include "tavoif.h"
#include "driver_stack.h"
#include "trovadif.h"

namespace {

constexpr ULONG kFailed = 0xFFFFFFFF;
constexpr ULONG kPuntGuard = PUNT_GUARD_DEFAULT;

// What the fake client library saw.
struct LibraryLog {
  std::vector<ULONG> codes;
  std::vector<ULONG> lengths;
  std::vector<ULONG> setups;
} g_log;

ULONG CriticalErrorHandler(SURFOBJ* pso, ULONG code, CLIPOBJ*, RECTL*, ULONG cj, PVOID) {
  if (!pso || !pso->dhpdev) return 0xBAD;
  g_log.codes.push_back(code);
  g_log.lengths.push_back(cj);
  return 0;
}
ULONG SetupCriticalErrorHandler(PVOID record, PVOID pdev, ULONG boards, PVOID) {
  ULONG size = 0;
  if (record) std::memcpy(&size, record, 4);
  g_log.setups.push_back(size);
  return pdev && boards == 1 ? 0 : 0xBAD;
}

class Escapes : public DriverStackTest<> {
 protected:
  void SetUp() override {
    g_log = {};
    std::string error;
    ASSERT_TRUE(hw::LoadMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/default.json", &error)) << error;
    EnableDesktop(1024, 768, 8, 60);
    client_ = nt::CreateUserProcess("tool");
  }
  void TearDown() override {
    desk_.reset();
    if (client_) nt::DestroyProcess(client_);
    UnloadDrivers();
    hw::ResetMachine();
  }
  ULONG Esc(ULONG code, std::vector<uint8_t> in, std::vector<uint8_t>* out = nullptr, ULONG cj_out = 0) {
    if (out) out->assign(cj_out, 0xCC);
    eng::ClearLastError();
    return desk_->Escape(client_, code, in.data(), static_cast<ULONG>(in.size()), out ? out->data() : nullptr, cj_out);
  }
  ULONG Draw(ULONG code, std::vector<uint8_t> in, eng::Desktop* d = nullptr) {
    eng::ClearLastError();
    return (d ? d : desk_.get())->DrawEscape(client_, code, nullptr, in.data(), static_cast<ULONG>(in.size()));
  }
  static std::vector<uint8_t> Words(std::initializer_list<ULONG> w) {
    std::vector<uint8_t> b(w.size() * 4);
    size_t i = 0;
    for (ULONG v : w) std::memcpy(&b[4 * i++], &v, 4);
    return b;
  }
  static std::vector<uint8_t> Text(const std::string& s, size_t skip = 0) {
    std::vector<uint8_t> b(skip, 0);
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return b;
  }
  static ULONG Word(const std::vector<uint8_t>& b, size_t at) {
    ULONG v;
    std::memcpy(&v, &b[at], 4);
    return v;
  }
  // A direct-access input: the header, then the request record.
  static std::vector<uint8_t> Direct(std::initializer_list<ULONG> request, ULONG magic = DIRECT_MAGIC) {
    auto b = Words({magic, 0, 0, DIRECT_TAG, 0});
    auto r = Words(request);
    b.insert(b.end(), r.begin(), r.end());
    return b;
  }
  VoxarlibAdminBlock Admin() {
    VoxarlibAdminBlock ab{};
    DWORD got = 0;
    EXPECT_EQ(EngDeviceIoControl(h_, IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK, nullptr, 0, &ab, sizeof ab, &got), 0u);
    return ab;
  }
  void RegisterLibrary(bool with_critical = true, bool with_setup = true) {
    std::vector<eng::ImageExport> exports;
    if (with_critical) exports.push_back({"CriticalErrorHandler", reinterpret_cast<void*>(&CriticalErrorHandler)});
    if (with_setup)
      exports.push_back({"SetupCriticalErrorHandler", reinterpret_cast<void*>(&SetupCriticalErrorHandler)});
    eng::RegisterImage("vxrlib.sys", exports);
  }

  nt::Process* client_ = nullptr;
};

// (The default board has 3-D capability and the OpenGL slot, so the OpenGL
// command escape is announced.)
TEST_F(Escapes, SupportQueryNeedsItsCodeAndAnswersPerEntry) {
  EXPECT_EQ(Esc(QUERYESCSUPPORT, {1, 2, 3}), kFailed);
  EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Draw(QUERYESCSUPPORT, {}), kFailed);
  struct Case {
    bool draw;
    ULONG asked;
    ULONG answer;
  };
  for (const Case& c : {Case{false, QUERYESCSUPPORT, 1}, Case{false, ESC_TOOLS, 1}, Case{false, ESC_PUNT_FLAGS, 1},
                        Case{false, ESC_CPU_CONTROL, 1},
                        Case{false, 0x1100, 1}, Case{false, ESC_VXRLIB_CALL, 0}, Case{false, 0x12345, 0},
                        Case{true, ESC_VXRLIB_LOAD, 1}, Case{true, ESC_VXRLIB_RELEASE, 1},
                        Case{true, ESC_VXRLIB_CALL, 0}, Case{true, 0x1100, 0},
                        // The direct-access escape is served but announced on neither path.
                        Case{false, ESC_DIRECT_ACCESS, 0}, Case{true, ESC_DIRECT_ACCESS, 0}})
    EXPECT_EQ(c.draw ? Draw(QUERYESCSUPPORT, Words({c.asked})) : Esc(QUERYESCSUPPORT, Words({c.asked})), c.answer)
        << std::hex << c.asked << (c.draw ? " (draw)" : "");
  EXPECT_EQ(Esc(0x777, {}), 0u);
  EXPECT_EQ(Draw(0x777, {}), kFailed);
  EXPECT_EQ(Draw(19, {}), 0u);
}

TEST_F(Escapes, ToolsEscapeChecksBothLengths) {
  std::vector<uint8_t> out;
  EXPECT_EQ(Esc(ESC_TOOLS, std::vector<uint8_t>(15, 0), &out, 368), kFailed);
  EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Esc(ESC_TOOLS, Words({0, 0, 0, 0}), &out, 367), kFailed);
  ASSERT_EQ(Esc(ESC_TOOLS, Words({0, 0, 0, 0}), &out, 368), 1u);
  EXPECT_EQ(Word(out, 0), 368u);
  EXPECT_EQ(Word(out, 12), static_cast<ULONG>(TT_VERSION_MAJOR));
  EXPECT_EQ(Esc(ESC_TOOLS, Words({0, 0x20000000, 0, 0}), &out, 523), kFailed);
  EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(Esc(ESC_TOOLS, Words({0, 0x20000000, 0, 0}), &out, 524), 1u);
  EXPECT_EQ(Word(out, 0), 524u);
  const std::string key(reinterpret_cast<const char*>(&out[4]));
  EXPECT_EQ(key.substr(key.size() - 18), "TAVO TROVAM driver");
  EXPECT_STREQ(reinterpret_cast<const char*>(&out[264]), "TROVIC");
  EXPECT_EQ(Esc(ESC_TOOLS, Words({0, 7, 0, 0}), &out, 524), 0u);
}

TEST_F(Escapes, PuntFlagsNeedTheGuardAndExactlyEightBytes) {
  EXPECT_EQ(Esc(ESC_PUNT_FLAGS, Words({kPuntGuard + 1, 0xFF})), 0u);
  EXPECT_EQ(Esc(ESC_PUNT_FLAGS, Words({kPuntGuard, 0xFF, 0})), 0u);
  EXPECT_EQ(Esc(ESC_PUNT_FLAGS, Words({kPuntGuard})), 0u);
  EXPECT_EQ(Esc(ESC_PUNT_FLAGS, Words({kPuntGuard, 0xFF})), 1u);
}

// The processor-control escape sets up the performance counters of the
// calling processor, and only them: any other CR4 bit or event-select bit
// a request names is ignored.
TEST_F(Escapes, CpuControlChangesOnlyTheCounterSetUpOfTheCallingProcessor) {
  constexpr ULONG kPce = 0x100, kAll = 0xFFFFFFFF;
  constexpr ULONG kUsr = 1u << 16, kOs = 1u << 17, kPin = 1u << 19, kInt = 1u << 20, kBit21 = 1u << 21,
                  kEnable = 1u << 22;
  hw::CpuModel& cpu = hw::Cpu();
  cpu.processors.resize(2);
  cpu.current = 1;
  // What the event selects held before: an overflow interrupt, bit 21 and
  // a high dword that the escape must keep.
  const uint64_t kKept = 0x0000000500000000ull | kInt | kBit21;
  cpu.processors[1].evtsel[0] = kKept | 0x12;
  cpu.processors[1].evtsel[1] = kKept | 0x34;
  const hw::CpuModel::Processor before = cpu.processors[1];

  const ULONG sel0 = 0x79 | 0x0F00 | kUsr | kOs | kEnable | 0x01000000, sel1 = 0xC0 | kUsr;
  ASSERT_EQ(Esc(ESC_CPU_CONTROL, Words({sel0, sel1, kPce, kAll, 0xDEAD})), 1u);  // longer input is fine
  EXPECT_EQ(cpu.processors[1].cr4, hw::CpuModel::kCr4Boot | kPce);
  EXPECT_EQ(cpu.processors[1].evtsel[0], kKept | (sel0 & ~kOs));  // never kernel-mode counting
  EXPECT_EQ(cpu.processors[1].evtsel[1], kKept | sel1);
  EXPECT_EQ(cpu.processors[0].cr4, hw::CpuModel::kCr4Boot);
  EXPECT_EQ(cpu.processors[0].msr_writes, 0u);
  // Turning the counters off again clears the bit and the event fields.
  ASSERT_EQ(Esc(ESC_CPU_CONTROL, Words({0, 0, 0, ~kPce})), 1u);
  EXPECT_EQ(cpu.processors[1].cr4, before.cr4);
  EXPECT_EQ(cpu.processors[1].evtsel[0], kKept);

  const hw::CpuModel::Processor settled = cpu.processors[1];
  for (const std::vector<uint8_t>& shortreq : {Words({sel0, sel1, kPce}), std::vector<uint8_t>{}}) {
    EXPECT_EQ(Esc(ESC_CPU_CONTROL, shortreq), 0u);
    EXPECT_EQ(cpu.processors[1].cr4_writes, settled.cr4_writes);
    EXPECT_EQ(cpu.processors[1].msr_writes, settled.msr_writes);
  }
  // Other CR4 bits set or cleared, the interrupt, pin control and the
  // reserved bit 21: ignored, the counter set-up still applies.
  const ULONG kOther = kInt | kPin | kBit21;
  ASSERT_EQ(Esc(ESC_CPU_CONTROL, Words({sel0 | kOther, sel1 | kOther, kPce | 0x80, ~0x10u})), 1u);
  EXPECT_EQ(cpu.processors[1].cr4, hw::CpuModel::kCr4Boot | kPce);
  EXPECT_EQ(cpu.processors[1].evtsel[0], kKept | (sel0 & ~kOs));
  EXPECT_EQ(cpu.processors[1].evtsel[1], kKept | sel1);
  ASSERT_EQ(Esc(ESC_CPU_CONTROL, Words({0, 0, 0, ~kPce})), 1u);
  // A processor without these event selects: refused, CR4 untouched.
  cpu.family = 5;
  EXPECT_EQ(Esc(ESC_CPU_CONTROL, Words({sel0, sel1, kPce, kAll})), 0u);
  EXPECT_EQ(cpu.processors[1].cr4_writes, settled.cr4_writes + 2);
}

// Whatever the request and whatever the event selects held, the escape
// leaves kernel-mode counting off in both; user-mode counting is kept.
TEST_F(Escapes, CpuControlNeverSelectsKernelModeCounting) {
  constexpr ULONG kUsr = 1u << 16, kOs = 1u << 17, kEnable = 1u << 22;
  struct Case {
    uint64_t before;
    ULONG request;
  };
  for (const Case& c : {Case{0, 0x79 | kOs | kEnable}, Case{0, 0x79 | kUsr | kOs | kEnable},
                        Case{0x79 | kOs | kEnable, 0x79 | kUsr | kEnable}, Case{kOs, 0}, Case{kOs | kUsr, 0xFFFFFFFF}}) {
    hw::CpuModel& cpu = hw::Cpu();
    cpu.processors[cpu.current].evtsel[0] = c.before;
    cpu.processors[cpu.current].evtsel[1] = c.before;
    ASSERT_EQ(Esc(ESC_CPU_CONTROL, Words({c.request, c.request, 0, 0xFFFFFFFF})), 1u);
    for (int i = 0; i < 2; i++) {
      const uint64_t sel = cpu.processors[cpu.current].evtsel[i];
      EXPECT_EQ(sel & kOs, 0u) << std::hex << c.before << " " << c.request;
      EXPECT_EQ(sel & kUsr, c.request & kUsr) << std::hex << c.before << " " << c.request;
    }
  }
}

// Loads belong to the process that made them: another process can neither
// call nor unload the library, and the loader's end undoes its loads.
TEST_F(Escapes, ClientLibraryLoadsBelongToTheLoadingProcess) {
  RegisterLibrary();
  nt::Process* other = nt::CreateUserProcess("other tool");
  auto draw_in = [&](nt::Process* p, ULONG code, std::vector<uint8_t> in) {
    return desk_->DrawEscape(p, code, nullptr, in.data(), static_cast<ULONG>(in.size()));
  };
  ASSERT_EQ(Draw(ESC_VXRLIB_LOAD, Text("vxrlib.sys")), 0x100u);
  ASSERT_EQ(Draw(ESC_VXRLIB_LOAD, Text("vxrlib.sys")), 0x103u);
  g_log = {};
  EXPECT_EQ(draw_in(other, ESC_VXRLIB_CALL, Words({1})), 0u);
  const std::vector<uint8_t> one = Words({1});
  EXPECT_EQ(desk_->Escape(other, ESC_VXRLIB_CALL, one.data(), 4, nullptr, 0), 0u);
  EXPECT_TRUE(g_log.codes.empty());
  EXPECT_EQ(draw_in(other, ESC_VXRLIB_UNLOAD, {}), 0x108u);
  EXPECT_EQ(draw_in(other, ESC_VXRLIB_RELEASE, {}), 0xF0070000u);
  EXPECT_EQ(Admin().ulUserCount, 2u);
  EXPECT_EQ(Draw(ESC_VXRLIB_CALL, Words({1})), 0u);
  EXPECT_EQ(g_log.codes, std::vector<ULONG>{ESC_VXRLIB_CALL});
  // The loader ends without unloading: both its loads are undone.
  nt::DestroyProcess(client_);
  client_ = nullptr;
  EXPECT_EQ(Admin().ulImageHandle, 0u);
  EXPECT_EQ(Admin().ulUserCount, 0u);
  EXPECT_TRUE(eng::LoadedImages().empty());
  EXPECT_EQ(eng::DriverObjectCount(), 0u);
  // The other process now loads and unloads it as its own.
  EXPECT_EQ(draw_in(other, ESC_VXRLIB_LOAD, Text("vxrlib.sys")), 0x100u);
  EXPECT_EQ(eng::DriverObjectCount(), 1u);
  EXPECT_EQ(draw_in(other, ESC_VXRLIB_UNLOAD, {}), 0x105u);
  EXPECT_EQ(eng::DriverObjectCount(), 0u);
  nt::DestroyProcess(other);
}

TEST_F(Escapes, DirectAccessStaysInsideTheMappedControlRegion) {
  std::vector<uint8_t> out;
  // Option query: option 41 is set on GLINT boards.
  ASSERT_EQ(Esc(ESC_DIRECT_ACCESS, Direct({12, DA_OPTION, 41}), &out, 12), 1u);
  EXPECT_EQ(Word(out, 8), 1u);
  // A register read inside the region returns its value in the output.
  constexpr ULONG kWriteMaskTag = 0x8000 + 0x158 * 8;
  ASSERT_EQ(Esc(ESC_DIRECT_ACCESS, Direct({20, DA_WRITE, kWriteMaskTag, 0x12345678, 1})), 1u);
  ASSERT_EQ(Esc(ESC_DIRECT_ACCESS, Direct({20, DA_READ, kWriteMaskTag, 0, 1}), &out, 20), 1u);
  EXPECT_EQ(Word(out, 12), 0x12345678u);
  // Masked write: mask 0x0F00 with value 5 puts 0x500 there.
  ASSERT_EQ(Esc(ESC_DIRECT_ACCESS, Direct({24, DA_MASKED_WRITE, kWriteMaskTag, 5, 1, 0x0F00})), 1u);
  ASSERT_EQ(Esc(ESC_DIRECT_ACCESS, Direct({20, DA_READ, kWriteMaskTag, 0, 1}), &out, 20), 1u);
  EXPECT_EQ(Word(out, 12), 0x12345578u);
  // Refusals: beyond the region (the GLINT control region is 128 KB), a
  // port, no width, a wrong size; a bad magic is not handled; a missing
  // tag word is -1.
  struct Bad {
    std::vector<uint8_t> in;
    ULONG result;
  };
  for (const Bad& b : {Bad{Direct({20, DA_READ, 0x20000, 0, 1}), kFailed},
                       Bad{Direct({20, DA_READ, 0x1FFFE, 0, 1}), kFailed},
                       Bad{Direct({20, DA_READ, 0xFFFFFFFC, 0, 1}), kFailed},
                       Bad{Direct({20, DA_READ, 0x3D4, 0, DA_8 | DA_PORT}), kFailed},
                       Bad{Direct({20, DA_READ, 0, 0, 0}), kFailed},
                       Bad{Direct({16, DA_READ, 0, 0, 1}), kFailed},
                       Bad{Direct({24, DA_READ, 0, 0, 1}), kFailed},
                       Bad{Direct({64, DA_READ, 0, 0, 1}), kFailed},
                       Bad{Direct({20, DA_READ, 0, 0, 1}, 0x1234), 0},
                       Bad{Words({DIRECT_MAGIC, 0, 0, 0}), kFailed},
                       // A DirectDraw video request of the wrong size (its type's is 12).
                       Bad{Direct({20, DDVIDEO_TEST_FLAGS, 0, 0, 1}), kFailed}}) {
    EXPECT_EQ(Esc(ESC_DIRECT_ACCESS, b.in, &out, 24), b.result);
    EXPECT_EQ(Draw(ESC_DIRECT_ACCESS, b.in), b.result);
  }
}

TEST_F(Escapes, DisplayStartStaysInVideoMemoryOnTheScanOutAlignment) {
  std::vector<uint8_t> out;
  const auto screen_base = [&] {
    EXPECT_EQ(Esc(ESC_DIRECT_ACCESS, Direct({20, DA_READ, 0x3068, 0, 1}), &out, 20), 1u);
    return Word(out, 12);
  };
  // The default machine's MX scans out from 16 KB boundaries, 16 lines of
  // 1024 bytes at 1024x768x8; its 8 MB hold 8192 lines, so the last start
  // that keeps the screen in memory is line 7424 (base 464). A move goes to
  // the next boundary in its direction; the line kept is the one asked.
  struct Move {
    LONG delta;
    ULONG base;
  };
  for (const Move& m : {Move{100, 7}, Move{1, 7}, Move{-1, 6}, Move{100000, 464}, Move{-1, 463}, Move{-200000, 0},
                        Move{7, 1}}) {
    EXPECT_EQ(Draw(ESC_DIRECT_ACCESS, Direct({12, DA_DISPLAY_START, static_cast<ULONG>(m.delta)})), 1u);
    EXPECT_EQ(screen_base(), m.base) << m.delta;
  }
  // At 800x600x8 (stride 800) only every 512th line starts on a boundary;
  // the last start inside memory is line 9885 of 10485, so a move there
  // takes the boundary before it, line 9728 (base 475), not the one past
  // the end of memory.
  desk_.reset();
  eng::Desktop narrow(driver_, h_);
  ASSERT_TRUE(narrow.Enable(eng::MakeDevMode(800, 600, 8, 60)));
  EXPECT_EQ(Draw(ESC_DIRECT_ACCESS, Direct({12, DA_DISPLAY_START, 100000}), &narrow), 1u);
  ASSERT_EQ(narrow.Escape(client_, ESC_DIRECT_ACCESS, Direct({20, DA_READ, 0x3068, 0, 1}).data(), 40, out.data(), 20), 1u);
  EXPECT_EQ(Word(out, 12), 475u);
  EXPECT_EQ(Draw(ESC_DIRECT_ACCESS, Direct({16, DA_DISPLAY_START, 1, 0}), &narrow), kFailed);
  EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}

TEST_F(Escapes, ClientLibraryLoadCallAndUnloadWithTheAdminBlock) {
  RegisterLibrary();
  EXPECT_EQ(Draw(ESC_VXRLIB_LOAD, Text("other.sys")), 0x101u);  // not a library this driver loads
  ASSERT_EQ(Draw(ESC_VXRLIB_LOAD, Text("VXRLIB.SYS")), 0x100u);
  ASSERT_EQ(g_log.codes.size(), 1u);
  EXPECT_EQ(g_log.codes[0], ESC_VXRLIB_LOAD);
  EXPECT_EQ(g_log.lengths[0], 32u);
  VoxarlibAdminBlock ab = Admin();
  EXPECT_NE(ab.ulImageHandle, 0u);
  EXPECT_EQ(ab.ulUserCount, 1u);
  EXPECT_STREQ(ab.szLibraryName, "VXRLIB.SYS");
  EXPECT_EQ(Draw(QUERYESCSUPPORT, Words({ESC_VXRLIB_CALL})), 1u);
  EXPECT_EQ(Draw(ESC_VXRLIB_LOAD, Text("vxrlib.sys")), 0x103u);
  EXPECT_EQ(Admin().ulUserCount, 2u);
  EXPECT_EQ(Draw(ESC_VXRLIB_LOAD, Text("other.sys")), 0x104u);
  EXPECT_EQ(Draw(ESC_VXRLIB_QUERY, {}), 0x203u);
  EXPECT_EQ(Draw(ESC_VXRLIB_CALL, Words({1, 2, 3})), 0u);
  EXPECT_EQ(g_log.codes.back(), ESC_VXRLIB_CALL);
  EXPECT_EQ(g_log.lengths.back(), 12u);
  EXPECT_EQ(Esc(ESC_VXRLIB_CALL, Words({1})), 0u);
  EXPECT_EQ(g_log.lengths.back(), 4u);
  EXPECT_EQ(Draw(ESC_VXRLIB_UNLOAD, {}), 0x106u);
  EXPECT_EQ(Draw(ESC_VXRLIB_UNLOAD, {}), 0x105u);
  EXPECT_EQ(Draw(ESC_VXRLIB_UNLOAD, {}), 0x108u);
  EXPECT_EQ(Admin().ulImageHandle, 0u);
  EXPECT_TRUE(eng::LoadedImages().empty());
  EXPECT_EQ(Draw(ESC_VXRLIB_CALL, {}), 0u);
}

TEST_F(Escapes, ClientLibraryNamesAreBoundedInsideTheInput) {
  RegisterLibrary();
  for (const std::vector<uint8_t>& bad :
       {Text(std::string(24, 'a')), std::vector<uint8_t>{'v', 'x', 'r'}, Text("dir\\vxrlib.sys"), Text("../vxrlib.sys"),
        Text(""), std::vector<uint8_t>{}}) {
    EXPECT_EQ(Draw(ESC_VXRLIB_LOAD, bad), kFailed);
    EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(Admin().ulImageHandle, 0u);
  EXPECT_TRUE(eng::LoadedImages().empty());
  // A block rewritten through the miniport to name another image does not
  // make the driver load that image.
  eng::RegisterImage("planted.sys", {{"CriticalErrorHandler", reinterpret_cast<void*>(&CriticalErrorHandler)}});
  VoxarlibAdminBlock planted{};
  planted.ulImageHandle = 1;
  planted.ulUserCount = 1;
  std::strcpy(planted.szLibraryName, "planted.sys");
  ASSERT_EQ(EngDeviceIoControl(h_, IOCTL_VIDEO_TAVO_SET_VOXARLIB_ADMIN_BLOCK, &planted, sizeof planted, nullptr, 0,
                               nullptr),
            0u);
  EXPECT_EQ(Draw(ESC_VXRLIB_LOAD, Text("planted.sys")), 0x101u);
  EXPECT_EQ(Admin().ulUserCount, 1u);
  EXPECT_TRUE(eng::LoadedImages().empty());
}

TEST_F(Escapes, ALibraryWithoutItsEntryPointsIsUnloadedAtOnce) {
  RegisterLibrary(false, true);
  EXPECT_EQ(Draw(ESC_VXRLIB_LOAD, Text("vxrlib.sys")), 0x102u);
  EXPECT_EQ(Admin().ulImageHandle, 0u);
  EXPECT_TRUE(eng::LoadedImages().empty());
  RegisterLibrary(true, false);
  // The set-up variant needs both; its input starts with the record size.
  auto setup = Text("vxrlib.sys", 4);
  const ULONG size = static_cast<ULONG>(setup.size());
  std::memcpy(setup.data(), &size, 4);
  EXPECT_EQ(Draw(ESC_VXRLIB_SETUP, setup), 0xF0020000u);
  EXPECT_TRUE(eng::LoadedImages().empty());
  RegisterLibrary();
  EXPECT_EQ(Draw(ESC_VXRLIB_SETUP, setup), 0u);
  ASSERT_EQ(g_log.setups.size(), 1u);
  EXPECT_EQ(g_log.setups[0], size);
  EXPECT_EQ(Draw(ESC_VXRLIB_RELEASE, {}), 0u);
  EXPECT_EQ(Draw(ESC_VXRLIB_RELEASE, {}), 0xF0070000u);
  // A set-up record that claims more than the input is refused.
  const ULONG big = size + 1;
  std::memcpy(setup.data(), &big, 4);
  EXPECT_EQ(Draw(ESC_VXRLIB_SETUP, setup), kFailed);
}

// The libraries the loader takes are the ones the service key's
// ClientLibraryNames lists (names apart by ';', any case, spaces ignored);
// without that value, the standard name alone.
TEST_F(Escapes, TheLoaderTakesTheLibrariesTheRegistryLists) {
  const std::string value = nt::ServiceKeyPath("trovam") + "\\ClientLibraryNames";
  RegisterLibrary();
  eng::RegisterImage("other.sys", {{"CriticalErrorHandler", reinterpret_cast<void*>(&CriticalErrorHandler)}});
  struct Case {
    const char* list;  // nullptr: no value
    const char* name;
    ULONG answer;
  };
  for (const Case& c : {Case{nullptr, "vxrlib.sys", 0x100}, Case{nullptr, "other.sys", 0x101},
                        Case{" OTHER.SYS ; vxrlib.sys", "other.sys", 0x100},
                        Case{" OTHER.SYS ; vxrlib.sys", "VXRLIB.sys", 0x100}, Case{"other.sys", "vxrlib.sys", 0x101},
                        Case{"other.sys;", "other.sy", 0x101}, Case{"", "vxrlib.sys", 0x101},
                        Case{"other.sysx", "other.sys", 0x101}}) {
    SCOPED_TRACE(std::string(c.list ? c.list : "(none)") + " / " + c.name);
    if (c.list)
      nt::RegistrySet(value, nt::RegValue::FromString(c.list));
    else
      nt::RegistryDelete(value);
    EXPECT_EQ(Draw(ESC_VXRLIB_LOAD, Text(c.name)), c.answer);
    if (c.answer == 0x100u) {
      EXPECT_EQ(Draw(ESC_VXRLIB_UNLOAD, {}), 0x105u);
    }
    EXPECT_TRUE(eng::LoadedImages().empty());
  }
  // A value too long for the request's answer counts as no list.
  nt::RegistrySet(value, nt::RegValue::FromString(std::string(TAVO_REG_STRING_MAX_BYTES, ';') + "other.sys"));
  EXPECT_EQ(Draw(ESC_VXRLIB_LOAD, Text("other.sys")), 0x101u);
  EXPECT_EQ(Draw(ESC_VXRLIB_LOAD, Text("vxrlib.sys")), 0x100u);
  EXPECT_EQ(Draw(ESC_VXRLIB_UNLOAD, {}), 0x105u);
}

TEST_F(Escapes, AnotherDesktopCanNeitherUnloadNorSkipTheReRegistration) {
  RegisterLibrary();
  ASSERT_EQ(Draw(ESC_VXRLIB_LOAD, Text("vxrlib.sys")), 0x100u);
  {
    eng::Desktop other(driver_, h_);
    ASSERT_TRUE(other.Enable(eng::MakeDevMode(1024, 768, 8, 60)));
    EXPECT_EQ(Draw(ESC_VXRLIB_UNLOAD, {}, &other), 0x108u);
    EXPECT_EQ(Admin().ulUserCount, 1u);
    g_log = {};
    EXPECT_EQ(Draw(ESC_VXRLIB_CALL, Words({9}), &other), 0u);
    ASSERT_EQ(g_log.codes.size(), 2u);
    EXPECT_EQ(g_log.codes[0], 0x10006u);
    EXPECT_EQ(g_log.codes[1], ESC_VXRLIB_CALL);
    ASSERT_EQ(g_log.setups.size(), 1u);
    EXPECT_EQ(g_log.setups[0], 64u);
  }
  EXPECT_EQ(Draw(ESC_VXRLIB_UNLOAD, {}), 0x105u);
  EXPECT_TRUE(eng::LoadedImages().empty());
}

}  // namespace
