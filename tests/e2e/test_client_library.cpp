// The client graphics library end to end: a client process loads the
// stand-in image vxrlib.sys through the display driver's escapes on an
// enabled desktop of the default machine, the image checks the records it
// is handed and calls their callbacks, the client calls and unloads it;
// bad names and lengths are refused before anything is loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/client.h"
#include "engsim.h"
#include "hw/machine.h"
#include "ntsim.h"
#include "tavoif.h"
#include "driver_stack.h"
#include "trovadif.h"

namespace {

using client::Word;
using client::Words;

constexpr ULONG kFailed = 0xFFFFFFFF;

class ClientLibrary : public DriverStackTest<> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hw::LoadMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/default.json", &error)) << error;
    EnableDesktop(1024, 768, 8, 60);
    app_ = std::make_unique<client::Process>(desk_.get(), "app");
    client::ResetLibrary();
    started_ = client::Library().images_started;
  }
  void TearDown() override {
    app_.reset();
    UnloadDrivers();
    hw::ResetMachine();
  }
  VoxarlibAdminBlock Admin() {
    VoxarlibAdminBlock ab{};
    DWORD got = 0;
    EXPECT_EQ(EngDeviceIoControl(h_, IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK, nullptr, 0, &ab, sizeof ab, &got), 0u);
    return ab;
  }
  bool ImageLoaded() const {
    const client::LibraryRecords& r = client::Library();
    return r.images_started > r.images_stopped;
  }
  // The physical address of the board's frame-buffer BAR.
  static ULONG FrameBufferBar() {
    hw::GlintBoard* b = hw::M().Glint();
    for (hw::PciFunction* f : b->functions)
      for (unsigned i = 0; i < f->BarCount(); ++i)
        if (f->bars[i].region == b->frame_buffer) return f->BarBase(i);
    return 0;
  }
  // The physical address of the control region of the board's first function.
  static ULONG ControlBar() {
    hw::GlintBoard* b = hw::M().Glint();
    hw::PciFunction* f = b->functions[0];
    for (unsigned i = 0; i < f->BarCount(); ++i)
      if (f->bars[i].region == b->Control(0)) return f->BarBase(i);
    return 0;
  }
  // XGhw as the library reads it at 1024x768x8 on the default machine.
  static void ExpectXGhw() {
    const client::LibraryRecords& r = client::Library();
    EXPECT_TRUE(r.xghw_faults.empty()) << r.xghw_faults.front();
    const auto u16 = [&](size_t at) { return static_cast<ULONG>(r.xghw[at] | r.xghw[at + 1] << 8); };
    EXPECT_EQ(u16(2), 0xA40u);   // board code
    EXPECT_EQ(u16(14), 1024u);   // stride
    EXPECT_EQ(u16(24), 1024u);   // screen
    EXPECT_EQ(u16(26), 768u);
    EXPECT_EQ(u16(32), 256u);    // colours
    EXPECT_EQ(u16(36), 8u);      // bits per pixel
  }

  std::unique_ptr<client::Process> app_;
  uint32_t started_ = 0;
};

TEST_F(ClientLibrary, LoadCallAndUnloadTheImageFromAClientProcess) {
  EXPECT_EQ(app_->Supports(client::kEscLibraryCall, true), 0u);
  EXPECT_EQ(app_->Supports(client::kEscLibraryCall, false), 0u);
  client::LibraryBehaviour().call = 0x55;
  ASSERT_EQ(app_->LoadLibrary(client::kLibraryName), 0x100u);
  const client::LibraryRecords& r = client::Library();
  ASSERT_TRUE(ImageLoaded());
  EXPECT_EQ(r.images_started, started_ + 1);
  // The admin block names the image and its own two exports.
  VoxarlibAdminBlock ab = Admin();
  EXPECT_NE(ab.ulImageHandle, 0u);
  EXPECT_EQ(ab.ulUserCount, 1u);
  EXPECT_STREQ(ab.szLibraryName, client::kLibraryName);
  EXPECT_EQ(ab.ulErrorHandler, r.critical_entry);
  EXPECT_EQ(ab.ulSetErrorHandler, r.setup_entry);
  // The load record reached the library on the device surface; every
  // record it points to has its layout and every callback answered.
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].code, client::kEscLibraryLoad);
  EXPECT_EQ(r.calls[0].cj, 32u);
  EXPECT_TRUE(r.calls[0].device_surface);
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  ASSERT_TRUE(r.have_memory);
  std::vector<uint8_t> mem(r.memory.begin(), r.memory.end());
  EXPECT_EQ(Word(mem, 4), FrameBufferBar());
  EXPECT_EQ(Word(mem, 12), hw::M().Glint()->frame_buffer->installed());
  EXPECT_TRUE(r.have_xghw);
  ExpectXGhw();
  EXPECT_EQ(r.flush_result, 0u);

  EXPECT_EQ(app_->Supports(client::kEscLibraryCall, true), 1u);
  EXPECT_EQ(app_->Supports(client::kEscLibraryCall, false), 1u);
  // Calls through both entries carry the client's input and its answer.
  EXPECT_EQ(app_->CallLibrary(Words({1, 2, 3})), 0x55u);
  EXPECT_EQ(r.calls.back().code, client::kEscLibraryCall);
  EXPECT_EQ(r.calls.back().in, Words({1, 2, 3}));
  EXPECT_EQ(app_->CallLibrary(Words({7}), false), 0x55u);
  EXPECT_EQ(r.calls.back().in, Words({7}));
  EXPECT_EQ(r.calls.size(), 3u);

  EXPECT_EQ(app_->UnloadLibrary(), 0x105u);
  EXPECT_FALSE(ImageLoaded());
  EXPECT_EQ(Admin().ulImageHandle, 0u);
  EXPECT_TRUE(eng::LoadedImages().empty());
  EXPECT_EQ(app_->CallLibrary({}), 0u);
  EXPECT_EQ(r.calls.size(), 3u);
}

// However many calls reach the image, its record stays bounded: the
// latest calls in full, oldest first, and the count of all of them.
TEST_F(ClientLibrary, TheImagesRecordOfCallsIsBounded) {
  ASSERT_EQ(app_->LoadLibrary(client::kLibraryName), 0x100u);
  const client::LibraryRecords& r = client::Library();
  const ULONG n = static_cast<ULONG>(client::kLibraryRecordsKept) + 100;
  for (ULONG i = 0; i < n; ++i) ASSERT_EQ(app_->CallLibrary(Words({i}), i & 1), 0u);
  EXPECT_EQ(r.call_count, n + 1u);  // and the load
  ASSERT_EQ(r.calls.size(), client::kLibraryRecordsKept);
  EXPECT_EQ(r.calls.front().in, Words({n - static_cast<ULONG>(client::kLibraryRecordsKept)}));
  EXPECT_EQ(r.calls.back().code, client::kEscLibraryCall);
  EXPECT_EQ(r.calls.back().in, Words({n - 1}));
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  EXPECT_EQ(app_->UnloadLibrary(), 0x105u);
}

TEST_F(ClientLibrary, SetUpShowsEveryBoardsGuiExtAndItsCallbacks) {
  ASSERT_EQ(app_->LoadLibraryWithSetup(client::kLibraryName), 0u);
  const client::LibraryRecords& r = client::Library();
  ASSERT_EQ(r.setups.size(), 1u);
  EXPECT_EQ(r.setups[0].record_size, 4u + sizeof client::kLibraryName);
  EXPECT_EQ(r.setups[0].boards, 1u);
  ASSERT_EQ(r.boards.size(), 1u);
  const client::LibraryBoard& b = r.boards[0];
  EXPECT_TRUE(b.handle);
  EXPECT_TRUE(b.owner_is_pdev);
  ASSERT_TRUE(b.have_guiext);
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  const ULONG want[5] = {0, 0, 0xF0000100, 0xF0000100, 0xF0000200};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.callbacks[i], want[i]) << i;
  // The handle query is bounded: the board count and -1 give nothing.
  EXPECT_TRUE(r.out_of_range_refused);
  // With 3-D capability the rendering device's HDW record (device 1 behind
  // the front end) holds the driver's own mapping of chip 0's control
  // registers in both words.
  EXPECT_EQ(b.hdw_words[1][0], b.hdw_words[1][1]);
  EXPECT_EQ(hw::HostToPhys(reinterpret_cast<const void*>(b.hdw_words[1][0])), ControlBar());
  std::vector<uint8_t> g(b.guiext.begin(), b.guiext.end());
  EXPECT_EQ(Word(g, 44) & 4, 0u);
  // The back buffer sits below the screen and the pattern strip, on the
  // scan-out's 16 KB boundary: (0, 784) to (1024, 1552) in 8192 lines of
  // memory; right and bottom are inclusive, then the two differences.
  EXPECT_EQ(Word(g, 52), 784u << 16);
  EXPECT_EQ(Word(g, 56), 1551u << 16 | 1023u);
  EXPECT_EQ(Word(g, 60), (8192u - 1552u) << 16);

  // A palette change marks the block; a second load of the same name sets
  // the library up again (a set-up answering 0 then reports 0xF0030000)
  // and sees the mark.
  std::vector<ULONG> grey(256, 0x00808080);
  ASSERT_TRUE(desk_->SetPalette(grey, 0, 256));
  ASSERT_EQ(app_->LoadLibraryWithSetup(client::kLibraryName), 0xF0030000u);
  ASSERT_EQ(r.setups.size(), 2u);
  std::vector<uint8_t> g2(r.boards[0].guiext.begin(), r.boards[0].guiext.end());
  EXPECT_EQ(Word(g2, 44) & 4, 4u);
  EXPECT_EQ(Admin().ulUserCount, 2u);

  // Another desktop that only joined the library with a second load of
  // the same name registers it again before each call, with its own set-up
  // record of 64 bytes. Its process calls only after a load of its own.
  {
    eng::Desktop other(driver_, h_);
    ASSERT_TRUE(other.Enable(eng::MakeDevMode(1024, 768, 8, 60)));
    client::Process tool(&other, "tool");
    size_t calls = r.calls.size();
    EXPECT_EQ(tool.CallLibrary(Words({9})), 0u);
    EXPECT_EQ(r.calls.size(), calls);
    ASSERT_EQ(tool.LoadLibrary(client::kLibraryName), 0x103u);
    calls = r.calls.size();
    EXPECT_EQ(tool.CallLibrary(Words({9})), 0u);
    ASSERT_EQ(r.calls.size(), calls + 2);
    EXPECT_EQ(r.calls[calls].code, client::kLibraryReRegister);
    EXPECT_EQ(r.calls[calls + 1].code, client::kEscLibraryCall);
    EXPECT_EQ(r.setups.back().record_size, 64u);
    EXPECT_TRUE(r.faults.empty()) << r.faults.front();
    // It undoes its own load, never this desktop's.
    EXPECT_EQ(tool.UnloadLibrary(true), 0xF0050000u);
    EXPECT_EQ(tool.UnloadLibrary(true), 0xF0070000u);
  }
  EXPECT_EQ(app_->UnloadLibrary(true), 0xF0050000u);
  EXPECT_EQ(app_->UnloadLibrary(true), 0u);
  EXPECT_FALSE(ImageLoaded());
  EXPECT_TRUE(eng::LoadedImages().empty());
}

TEST_F(ClientLibrary, BadNamesAndLengthsAreRefusedBeforeAnyLoad) {
  const auto text = [](const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
  };
  struct Case {
    ULONG code;
    std::vector<uint8_t> in;
    ULONG result;
    ULONG error;
  };
  auto oversized_setup = text("....vxrlib.sys");
  const ULONG big = static_cast<ULONG>(oversized_setup.size() + 1);
  std::memcpy(oversized_setup.data(), &big, 4);
  const Case cases[] = {
      {client::kEscLibraryLoad, text(std::string(24, 'a')), kFailed, ERROR_INVALID_PARAMETER},
      {client::kEscLibraryLoad, {'v', 'x', 'r', 'l', 'i', 'b'}, kFailed, ERROR_INVALID_PARAMETER},  // no terminator
      {client::kEscLibraryLoad, text("sys\\vxrlib.sys"), kFailed, ERROR_INVALID_PARAMETER},
      {client::kEscLibraryLoad, text("../vxrlib.sys"), kFailed, ERROR_INVALID_PARAMETER},
      {client::kEscLibraryLoad, text(""), kFailed, ERROR_INVALID_PARAMETER},
      {client::kEscLibraryLoad, {}, kFailed, ERROR_INVALID_PARAMETER},
      {client::kEscLibraryLoad, text("trovad.so"), 0x101, 0},  // not a library this driver loads
      {client::kEscLibrarySetup, Words({4}), kFailed, ERROR_INVALID_PARAMETER},
      {client::kEscLibrarySetup, oversized_setup, kFailed, ERROR_INVALID_PARAMETER},
      {client::kEscLibraryUnload, {}, 0x108, 0},
      {client::kEscLibraryRelease, {}, 0xF0070000, 0},
      {client::kEscLibraryCall, Words({1}), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_->DrawEscape(c.code, c.in), c.result) << std::hex << c.code << " " << c.in.size();
    if (c.error) {
      EXPECT_EQ(app_->LastError(), c.error);
    }
  }
  EXPECT_EQ(client::Library().images_started, started_);
  EXPECT_TRUE(client::Library().calls.empty());
  EXPECT_EQ(Admin().ulImageHandle, 0u);
  EXPECT_TRUE(eng::LoadedImages().empty());
}

TEST_F(ClientLibrary, OtherEscapesFromTheClientProcess) {
  // The tools escape's version block comes back into the client's buffer;
  // a short output buffer is refused.
  std::vector<uint8_t> out;
  ASSERT_EQ(app_->Escape(ESC_TOOLS, Words({0, 0, 0, 0}), &out, sizeof(TT_VERSION_INFO)), 1u);
  EXPECT_EQ(Word(out, 0), sizeof(TT_VERSION_INFO));
  EXPECT_EQ(app_->Escape(ESC_TOOLS, Words({0, 0, 0, 0}), &out, sizeof(TT_VERSION_INFO) - 1), kFailed);
  EXPECT_EQ(app_->LastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(app_->Supports(client::kEscLibraryLoad, true), 1u);
  EXPECT_EQ(app_->Supports(client::kEscLibraryLoad, false), 0u);
  EXPECT_EQ(app_->Escape(QUERYESCSUPPORT, {1, 2}), kFailed);
  EXPECT_EQ(app_->Escape(0x4242, {}), 0u);
  EXPECT_EQ(app_->DrawEscape(0x4242, {}), kFailed);
  EXPECT_EQ(app_->DrawEscape(client::kEscLibraryQuery, {}), 0x203u);
}

}  // namespace
