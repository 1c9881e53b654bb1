// The graphics-engine stand-in: pool bookkeeping and faults, surfaces and
// their bits, the software copy, palettes, clip enumeration, images by name,
// device requests (responder and the video port), and a display driver
// driven in the engine's order with the engine's buffers.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "engsim.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"

namespace {

// The tests below assert absolute totals, such as two live blocks or two logged requests, and set
// faults by call number. They rely on this reset to start with empty books and fresh call counts.
class Eng : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
};

// ---- Pool ----

TEST_F(Eng, PoolCountsBlocksZeroesOnRequestAndCatchesForeignFrees) {
  auto* z = static_cast<uint8_t*>(EngAllocMem(FL_ZERO_MEMORY, 64, 0x6E697744));
  auto* f = static_cast<uint8_t*>(EngAllocMem(0, 16, 0x41414141));
  ASSERT_TRUE(z && f);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0);
  EXPECT_NE(f[0], 0);  // not zeroed unless asked
  // Two blocks of 64 and 16 bytes are live at this point, which gives the 80 bytes expected below.
  auto stats = eng::PoolStatistics();
  EXPECT_EQ(stats.live_blocks, 2u);
  EXPECT_EQ(stats.live_bytes, 80u);
  bool tagged = false;
  for (const auto& b : eng::LivePoolBlocks()) tagged |= b.address == z && b.tag == 0x6E697744 && b.bytes == 64;
  EXPECT_TRUE(tagged);
  int local = 0;
  // Neither the address of a local nor a pointer one byte into a live block is a valid free. Each
  // adds one to bad_frees and must leave the real block alone, so that the correct free of z after
  // them still works. The null free at the end is not counted, hence 2 and not 3.
  EngFreeMem(&local);
  EngFreeMem(z + 1);
  EngFreeMem(z);
  EngFreeMem(f);
  EngFreeMem(nullptr);
  stats = eng::PoolStatistics();
  EXPECT_EQ(stats.bad_frees, 2u);
  EXPECT_EQ(stats.live_blocks, 0u);
  EXPECT_EQ(stats.live_bytes, 0u);
}

TEST_F(Eng, PoolFailsByCallNumberAndBySize) {
  // Call numbers count from 1, so the first and third allocations succeed and only the second
  // returns null.
  eng::Fault(eng::EngFault::Pool).fail_at = {2};
  void* a = EngAllocMem(0, 8, 1);
  void* b = EngAllocMem(0, 8, 1);
  void* c = EngAllocMem(0, 8, 1);
  EXPECT_TRUE(a && !b && c);
  // The size limit is inclusive: 4096 bytes fail and 4095 pass. With the earlier failure by call
  // number, that makes the two failures counted below.
  eng::Fault(eng::EngFault::Pool).fail_min_size = 4096;
  EXPECT_EQ(EngAllocMem(0, 4096, 1), nullptr);
  void* d = EngAllocMem(0, 4095, 1);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(eng::PoolStatistics().failures, 2u);
  for (void* p : {a, c, d}) EngFreeMem(p);
}

TEST_F(Eng, LastErrorAndSemaphores) {
  EngSetLastError(87);
  EXPECT_EQ(eng::LastError(), 87u);
  EXPECT_EQ(EngGetLastError(), 87u);
  HSEMAPHORE s = EngCreateSemaphore();
  EngAcquireSemaphore(s);
  EngAcquireSemaphore(s);  // the owner may take it again
  EngReleaseSemaphore(s);
  EngReleaseSemaphore(s);
  EXPECT_EQ(eng::LiveSemaphores(), 1u);
  EngDeleteSemaphore(s);
  // Deleting the same handle again must do nothing; the live count stays at 0 and does not wrap
  // below it.
  EngDeleteSemaphore(s);
  EXPECT_EQ(eng::LiveSemaphores(), 0u);
}

// ---- Surfaces ----

// The performance counter counts the machine's virtual clock at 10 MHz,
// and a read lets time pass, so that a loop watching it ends.
TEST_F(Eng, PerformanceCounterRunsOnTheVirtualClock) {
  LONGLONG hz = 0, a = 0, b = 0;
  EngQueryPerformanceFrequency(&hz);
  // At 10 MHz one tick is 100 ns, which is why the nanosecond clock is divided by 100 below.
  EXPECT_EQ(hz, 10000000);
  EngQueryPerformanceCounter(&a);
  // The read returns its value first and then moves the clock on by 5 ticks, so the clock is
  // already 5 ahead of a.
  EXPECT_EQ(a, static_cast<LONGLONG>(hw::Now() / 100) - 5);  // the read took its time
  // One million nanoseconds are 10000 ticks. The second read also sees the 5 ticks that the first
  // one cost.
  hw::Advance(1000000);
  EngQueryPerformanceCounter(&b);
  EXPECT_EQ(b - a, 10000 + 5);
  int reads = 0;
  // Each read moves the counter on by 5 ticks, so a wait of 1000 ticks ends after 200 reads. If
  // reads took no time, this loop would never end.
  for (LONGLONG c = b; c < b + 1000; EngQueryPerformanceCounter(&c)) ++reads;
  EXPECT_LE(reads, 200);
}

TEST_F(Eng, BitmapStrideAndOrientation) {
  struct Case {
    ULONG format;
    LONG cx;
    LONG stride;
  };
  // Rows are padded to a multiple of 4 bytes. For example, 33 pixels at 1 bit need 5 bytes and
  // take 8, 5 pixels at 24 bits need 15 and take 16, and 3 pixels at 32 bits fill exactly 12.
  for (const Case& c : {Case{BMF_1BPP, 33, 8}, Case{BMF_4BPP, 9, 8}, Case{BMF_8BPP, 5, 8}, Case{BMF_16BPP, 3, 8},
                        Case{BMF_24BPP, 5, 16}, Case{BMF_32BPP, 3, 12}}) {
    HBITMAP top = EngCreateBitmap(SIZEL{c.cx, 4}, 0, c.format, BMF_TOPDOWN, nullptr);
    // Without BMF_TOPDOWN the top row is stored last. pvScan0 then points 3 strides past pvBits
    // for these 4 rows, and lDelta is negative so that adding it still moves down the picture.
    HBITMAP bottom = EngCreateBitmap(SIZEL{c.cx, 4}, 0, c.format, 0, nullptr);
    ASSERT_TRUE(top && bottom) << c.format;
    SURFOBJ* t = EngLockSurface(top);
    SURFOBJ* b = EngLockSurface(bottom);
    EXPECT_EQ(t->lDelta, c.stride) << c.format;
    EXPECT_EQ(t->pvScan0, t->pvBits);
    EXPECT_EQ(t->cjBits, static_cast<ULONG>(4 * c.stride));
    EXPECT_EQ(b->lDelta, -c.stride);
    EXPECT_EQ(static_cast<uint8_t*>(b->pvScan0), static_cast<uint8_t*>(b->pvBits) + 3 * c.stride);
    EXPECT_EQ(t->iType, STYPE_BITMAP);
    EngUnlockSurface(t);
    EngUnlockSurface(b);
    EXPECT_TRUE(EngDeleteSurface(top));
    EXPECT_TRUE(EngDeleteSurface(bottom));
  }
  // A refused creation, here for a zero width, an unknown format or a short stride, must return
  // null and leave no surface behind; the empty list at the end checks that.
  EXPECT_EQ(EngCreateBitmap(SIZEL{0, 4}, 0, BMF_8BPP, 0, nullptr), nullptr);
  EXPECT_EQ(EngCreateBitmap(SIZEL{4, 4}, 0, 9, 0, nullptr), nullptr);
  EXPECT_EQ(EngCreateBitmap(SIZEL{8, 4}, 4, BMF_8BPP, 0, nullptr), nullptr);  // stride below a line
  EXPECT_TRUE(eng::Surfaces().empty());
}

TEST_F(Eng, DeviceSurfacesAssociateOnlyWithALiveDesktopAndKnownHooks) {
  int dev = 0;
  HSURF h = EngCreateDeviceSurface(&dev, SIZEL{640, 480}, BMF_8BPP);
  HBITMAP hb = EngCreateDeviceBitmap(&dev, SIZEL{16, 16}, BMF_16BPP);
  ASSERT_TRUE(h && hb);
  EXPECT_EQ(eng::PeekSurface(hb)->iType, STYPE_DEVBITMAP);
  // The handle value belongs to no desktop, so the association is refused although the surface and
  // the hook flag are valid.
  EXPECT_FALSE(EngAssociateSurface(h, reinterpret_cast<HDEV>(0x1234), HOOK_BITBLT));
  {
    // A desktop with neither driver nor device is enough to supply a valid HDEV. The hooks set in
    // this scope are checked after it closes, so the surface's record has to outlast the desktop.
    eng::Desktop desk(nullptr, nullptr);
    EXPECT_FALSE(EngAssociateSurface(h, desk.hdev(), 0x80000000));
    EXPECT_TRUE(EngAssociateSurface(h, desk.hdev(), HOOK_BITBLT | HOOK_SYNCHRONIZEACCESS));
    hw::FaultPoint& f = eng::Fault(eng::EngFault::Associate);
    // The fault is set relative to the calls counted so far, so it hits the next association
    // however many attempts came before.
    f.fail_at = {f.calls + 1};
    EXPECT_FALSE(EngAssociateSurface(hb, desk.hdev(), HOOK_BITBLT));
  }
  SURFOBJ* so = EngLockSurface(h);
  EXPECT_EQ(so->dhsurf, &dev);
  EXPECT_EQ(so->iType, STYPE_DEVICE);
  EXPECT_EQ(so->pvScan0, nullptr);
  // What the driver writes into the surface object stays.
  so->pvScan0 = &dev;
  so->lDelta = 1280;
  EngUnlockSurface(so);
  // The list is read after the unlock, so it shows that the driver's lDelta was kept in the
  // engine's object and that the lock count went back to 0.
  auto all = eng::Surfaces();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].hooks, static_cast<FLONG>(HOOK_BITBLT | HOOK_SYNCHRONIZEACCESS));
  EXPECT_EQ(all[0].so.lDelta, 1280);
  EXPECT_EQ(all[0].locks, 0u);
  EXPECT_TRUE(EngDeleteSurface(h));
  EXPECT_TRUE(EngDeleteSurface(hb));
  // A deleted handle stays dead: a second delete reports failure and a lock gives null.
  EXPECT_FALSE(EngDeleteSurface(h));
  EXPECT_EQ(EngLockSurface(h), nullptr);
}

// A top-down bitmap that stays locked for the lifetime of the object, so tests can reach its
// pixels through so at any time.
struct Dib {
  HBITMAP h;
  SURFOBJ* so;
  Dib(LONG cx, LONG cy, ULONG format) {
    h = EngCreateBitmap(SIZEL{cx, cy}, 0, format, BMF_TOPDOWN, nullptr);
    so = EngLockSurface(h);
  }
  ~Dib() {
    // The lock is released before the surface it refers to is deleted.
    EngUnlockSurface(so);
    EngDeleteSurface(h);
  }
  uint8_t* Row(LONG y) { return static_cast<uint8_t*>(so->pvScan0) + y * so->lDelta; }
  // The bytes are copied out with memcpy, which avoids reading a byte buffer through a uint32_t
  // pointer.
  uint32_t Px32(LONG x, LONG y) {
    uint32_t v;
    std::memcpy(&v, Row(y) + 4 * x, 4);
    return v;
  }
};

TEST_F(Eng, CopyBitsHonoursClipAndSourceBoundsAndOverlap) {
  Dib src(8, 8, BMF_8BPP), dst(8, 8, BMF_8BPP);
  // Each source pixel holds its own position, y * 8 + x, so a copied value tells where it came
  // from.
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 8; ++x) src.Row(y)[x] = static_cast<uint8_t>(y * 8 + x);
  RECTL r{0, 0, 8, 8};
  // This is the source pixel that lands on the rectangle's top left corner, so destination (x, y)
  // reads source (x + 2, y + 1). Destination (4, 3) reads (6, 4), which holds 38.
  POINTL p{2, 1};  // the source runs out at x 6 and y 7
  // Column 5 lies in neither rectangle. Column 6 of row 0 lies in the second one, so only the
  // source's right edge can keep it at 0.
  eng::Clip clip({RECTL{0, 0, 5, 8}, RECTL{6, 0, 8, 2}});
  ASSERT_TRUE(EngCopyBits(dst.so, src.so, clip.get(), nullptr, &r, &p));
  EXPECT_EQ(dst.Row(0)[0], 1 * 8 + 2);
  EXPECT_EQ(dst.Row(3)[4], 4 * 8 + 6);
  EXPECT_EQ(dst.Row(3)[5], 0);  // clipped
  EXPECT_EQ(dst.Row(0)[6], 0);  // source x 8 is outside the source
  EXPECT_EQ(dst.Row(7)[0], 0);  // source y 8 is outside the source
  // Overlapping copy within one surface reads the old pixels.
  RECTL down{0, 1, 8, 8};
  POINTL from{0, 0};
  // Each row moves down by one. A plain top-to-bottom copy in place would spread row 0 over the
  // whole surface and leave 3 in row 7, where the old row 6 gives 51.
  ASSERT_TRUE(EngCopyBits(src.so, src.so, nullptr, nullptr, &down, &from));
  EXPECT_EQ(src.Row(7)[3], 6 * 8 + 3);
  EXPECT_EQ(src.Row(1)[3], 3);
}

TEST_F(Eng, CopyBitsTranslatesThroughATableAndClampsItsIndex) {
  Dib src(4, 1, BMF_8BPP), dst(4, 1, BMF_32BPP);
  // Index 200 lies far beyond the three-entry table below; its pixel must come out as 0 and not as
  // whatever follows the table in memory.
  const uint8_t px[4] = {0, 1, 2, 200};
  std::memcpy(src.Row(0), px, 4);
  eng::Xlate xlate({0x000000, 0xFF0000, 0x00FF00});  // a short table
  RECTL r{0, 0, 4, 1};
  POINTL p{0, 0};
  ASSERT_TRUE(EngCopyBits(dst.so, src.so, nullptr, xlate.get(), &r, &p));
  EXPECT_EQ(dst.Px32(1, 0), 0xFF0000u);
  EXPECT_EQ(dst.Px32(2, 0), 0x00FF00u);
  EXPECT_EQ(dst.Px32(3, 0), 0u);
  // Different formats need a table; device surfaces without bits are refused.
  EXPECT_FALSE(EngCopyBits(dst.so, src.so, nullptr, nullptr, &r, &p));
  int dev = 0;
  HSURF h = EngCreateDeviceSurface(&dev, SIZEL{4, 1}, BMF_8BPP);
  // Both surfaces are 8 bits per pixel, so the absent table is not the reason for this refusal;
  // the device surface has no bits to write to.
  EXPECT_FALSE(EngCopyBits(eng::PeekSurface(h), src.so, nullptr, nullptr, &r, &p));
  EngDeleteSurface(h);
}

// ---- Palettes and clip objects ----

TEST_F(Eng, PaletteColorsAreReadInRangeAndShortReadsCanBeInjected) {
  std::vector<ULONG> colors(256);
  for (ULONG i = 0; i < 256; ++i) colors[i] = i * 0x010101;
  HPALETTE h = EngCreatePalette(PAL_INDEXED, 256, colors.data(), 0, 0, 0);
  ASSERT_NE(h, nullptr);
  // The palette handle doubles as the address of its PALOBJ, and the reads below depend on that.
  auto* palo = reinterpret_cast<PALOBJ*>(h);
  ULONG out[300] = {};
  // Starting at entry 250, only 6 entries remain up to 255, so a request for 20 returns 6 and
  // out[5] is the last colour. A start at 256 is past the end and returns 0.
  EXPECT_EQ(PALOBJ_cGetColors(palo, 250, 20, out), 6u);
  EXPECT_EQ(out[5], 255u * 0x010101);
  EXPECT_EQ(PALOBJ_cGetColors(palo, 256, 1, out), 0u);
  // The limit caps a read that would otherwise succeed in full: 256 colours are asked for and 3
  // are returned.
  eng::SetPaletteReadLimit(3);
  EXPECT_EQ(PALOBJ_cGetColors(palo, 0, 256, out), 3u);
  EXPECT_EQ(PALOBJ_cGetColors(reinterpret_cast<PALOBJ*>(out), 0, 1, out), 0u);  // not a palette
  HPALETTE bf = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xF800, 0x07E0, 0x001F);
  ASSERT_NE(bf, nullptr);
  EXPECT_EQ(eng::Palettes().size(), 2u);
  // An indexed palette needs at least one colour, and an unknown mode is refused even with a
  // count.
  EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(EngCreatePalette(0x40, 1, nullptr, 0, 0, 0), nullptr);
  EXPECT_TRUE(EngDeletePalette(h));
  EXPECT_TRUE(EngDeletePalette(bf));
  EXPECT_FALSE(EngDeletePalette(bf));
  EXPECT_TRUE(eng::Palettes().empty());
}

TEST_F(Eng, ClipObjectsEnumerateInChunksAndEngineClipsAreCounted) {
  std::vector<RECTL> rects;
  for (LONG i = 0; i < 5; ++i) rects.push_back(RECTL{i, 0, i + 1, 1});
  eng::Clip clip(rects);
  CLIPOBJ* pco = clip.get();
  EXPECT_EQ(pco->iDComplexity, DC_COMPLEX);
  EXPECT_EQ(pco->rclBounds.right, 5);
  EXPECT_EQ(CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0), 5u);
  // The buffer holds a count and two rectangles, so the five rectangles arrive in chunks of 2, 2
  // and 1.
  struct {
    ULONG c;
    RECTL r[2];
  } buf;
  std::vector<LONG> seen;
  bool more;
  do {
    // The return value says whether more rectangles remain, not whether this call delivered any.
    // The last chunk comes with false, so it must be read before the loop tests the flag.
    more = CLIPOBJ_bEnum(pco, sizeof buf, reinterpret_cast<ULONG*>(&buf));
    for (ULONG i = 0; i < buf.c; ++i) seen.push_back(buf.r[i].left);
  } while (more);
  EXPECT_EQ(seen, (std::vector<LONG>{0, 1, 2, 3, 4}));
  CLIPOBJ* mine = EngCreateClip();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->iDComplexity, DC_TRIVIAL);
  // Only clips made by EngCreateClip are counted; the test's own eng::Clip is alive here too and
  // does not show.
  EXPECT_EQ(eng::LiveClipObjects(), 1u);
  EngDeleteClip(pco);  // not the engine's to delete through this call
  EngDeleteClip(mine);
  EXPECT_EQ(eng::LiveClipObjects(), 0u);
}

// ---- Images ----

int FakeEntry() { return 42; }

// Widens byte by byte, which is enough for the ASCII names used here, and adds the terminator that
// the engine call needs to find the end.
std::vector<WCHAR> Wide(const std::string& s) {
  std::vector<WCHAR> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

TEST_F(Eng, ImagesLoadByNameWithReferencesAndOnlyFromTheImageDirectory) {
  eng::RegisterImage("client.dll", {{"Entry", reinterpret_cast<void*>(&FakeEntry)}});
  // The image was registered in lower case, so this load also shows that names match regardless of
  // case.
  auto name = Wide("CLIENT.DLL");
  HANDLE a = EngLoadImage(name.data());
  HANDLE b = EngLoadImage(name.data());
  ASSERT_NE(a, nullptr);
  // A second load returns the same handle and adds a reference, so the image goes away only after
  // two unloads.
  EXPECT_EQ(a, b);
  auto fn = reinterpret_cast<int (*)()>(EngFindImageProcAddress(a, const_cast<char*>("Entry")));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  EXPECT_EQ(EngFindImageProcAddress(a, const_cast<char*>("Other")), nullptr);
  ASSERT_EQ(eng::LoadedImages().size(), 1u);
  EXPECT_EQ(eng::LoadedImages()[0].references, 2u);
  EngUnloadImage(a);
  EngUnloadImage(b);
  EXPECT_TRUE(eng::LoadedImages().empty());
  EXPECT_EQ(EngFindImageProcAddress(a, const_cast<char*>("Entry")), nullptr);
  // Names with a slash, a backslash or a parent directory are refused, as are an empty name and
  // one that was never registered.
  for (const char* bad : {"../client.dll", "dir/client.dll", "a\\b", "", "missing.dll"}) {
    auto w = Wide(bad);
    EXPECT_EQ(EngLoadImage(w.data()), nullptr) << bad;
  }
  EXPECT_EQ(EngLoadImage(nullptr), nullptr);
}

// ---- Device requests ----

TEST_F(Eng, RequestsGoToTheResponderAndAreLogged) {
  std::vector<ULONG> codes;
  // The callback holds codes by reference, so the vector has to outlive the device. Its return
  // value becomes the status of the request.
  HANDLE dev = eng::CreateResponderDevice([&](ULONG code, const void*, ULONG, void* out, ULONG out_len, ULONG* ret) {
    codes.push_back(code);
    if (out_len < 4) return static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER);
    const ULONG v = 7;
    std::memcpy(out, &v, 4);
    *ret = 64;  // more than asked: the engine reports no more than out_len
    return 0ul;
  });
  ULONG word = 0;
  DWORD got = 0;
  EXPECT_EQ(EngDeviceIoControl(dev, VIDEO_CTL_CODE(0x801), nullptr, 0, &word, 4, &got), 0u);
  EXPECT_EQ(word, 7u);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(EngDeviceIoControl(dev, VIDEO_CTL_CODE(0x802), nullptr, 0, &word, 2, &got),
            static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
  // Failed requests are logged as well, with the length asked for and the status returned.
  ASSERT_EQ(eng::RequestLog().size(), 2u);
  EXPECT_EQ(eng::RequestLog()[1].code, VIDEO_CTL_CODE(0x802));
  EXPECT_EQ(eng::RequestLog()[1].out_len, 2u);
  EXPECT_EQ(eng::RequestLog()[1].status, static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
  eng::DeleteResponderDevice(dev);
  // A handle that is neither a responder nor an open video device.
  EXPECT_EQ(EngDeviceIoControl(dev, VIDEO_CTL_CODE(0x801), nullptr, 0, &word, 4, &got),
            static_cast<ULONG>(ERROR_INVALID_HANDLE));
}

TEST_F(Eng, RequestsReachTheMiniportThroughTheVideoPort) {
  std::string error;
  // The machine description has to be in place before the miniport loads, and the miniport before
  // a video device can be opened. The resulting handle goes to EngDeviceIoControl just as a
  // responder's does.
  ASSERT_TRUE(hw::LoadMachineFile(support::MachinePath("default.json"), &error)) << error;
  ASSERT_EQ(nt::LoadMiniport(TROVAM_PATH), STATUS_SUCCESS) << nt::LastLoadError();
  HANDLE h = nullptr;
  ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &h), STATUS_SUCCESS);
  VIDEO_NUM_MODES n{};
  DWORD got = 0;
  ASSERT_EQ(EngDeviceIoControl(h, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n, &got), 0u);
  EXPECT_EQ(got, sizeof n);
  EXPECT_GT(n.NumModes, 0u);
  EXPECT_EQ(n.ModeInformationLength, sizeof(VIDEO_MODE_INFORMATION));
  ASSERT_FALSE(eng::RequestLog().empty());
  EXPECT_EQ(eng::RequestLog().back().code, static_cast<ULONG>(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES));
  nt::CloseVideoDevice(h);
}

// ---- Display drivers ----

class EngDriver : public Eng {
 protected:
  // The base reset comes first, since it would otherwise undo the setup that follows. The
  // responder answers one code, with a 4-byte value of 1, and counts each request, including those
  // it refuses.
  void SetUp() override {
    Eng::SetUp();
    device_ = eng::CreateResponderDevice([this](ULONG code, const void*, ULONG, void* out, ULONG len, ULONG* ret) {
      ++requests_;
      if (code != VIDEO_CTL_CODE(0x801) || len != 4) return static_cast<ULONG>(ERROR_INVALID_PARAMETER);
      const ULONG one = 1;
      std::memcpy(out, &one, 4);
      *ret = 4;
      return 0ul;
    });
    driver_ = eng::LoadDisplayDriver(ENG_FAKE_DISPLAY);
    ASSERT_NE(driver_, nullptr) << eng::LastDriverError();
    // The image's own record of its calls; the engine's reference keeps it
    // loaded.
    void* self = dlopen(ENG_FAKE_DISPLAY, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD never loads anything, so null here means that the engine did not load the driver
    // from this path.
    ASSERT_NE(self, nullptr);
    calls_ = reinterpret_cast<const char* (*)()>(dlsym(self, "FakeDisplayCalls"));
    // The lookup took a reference of its own. Dropping it leaves the engine's as the one that
    // keeps calls_ valid, until TearDown unloads the driver.
    dlclose(self);
    ASSERT_NE(calls_, nullptr);
  }
  void TearDown() override {
    eng::UnloadDisplayDriver(driver_);
    Eng::TearDown();
  }
  // The text belongs to the driver image, so it is copied into a string the test owns.
  std::string Calls() { return calls_(); }

  HANDLE device_ = nullptr;
  eng::Driver* driver_ = nullptr;
  int requests_ = 0;
  const char* (*calls_)() = nullptr;
};

TEST_F(EngDriver, TableIsCheckedAndKept) {
  EXPECT_EQ(eng::DriverEnableData(driver_).iDriverVersion, static_cast<ULONG>(DDI_DRIVER_VERSION));
  EXPECT_EQ(eng::DriverTable(driver_).size(), 10u);
  EXPECT_NE(eng::DriverFunction(driver_, INDEX_DrvEscape), nullptr);
  // An index the driver did not fill in and an index beyond any table both give null.
  EXPECT_EQ(eng::DriverFunction(driver_, INDEX_DrvBitBlt), nullptr);
  EXPECT_EQ(eng::DriverFunction(driver_, 1000), nullptr);
  // The same image twice would share its globals: refused.
  EXPECT_EQ(eng::LoadDisplayDriver(ENG_FAKE_DISPLAY), nullptr);
  EXPECT_EQ(eng::LoadDisplayDriver("no_such_driver.so"), nullptr);
  EXPECT_FALSE(eng::LastDriverError().empty());
}

TEST_F(EngDriver, LifecycleInTheEnginesOrderLeavesNothingBehind) {
  {
    // The inner scope makes the desktop's destructor run before the call record is compared, so
    // the final DisableSurface and DisablePDEV are part of it.
    eng::Desktop desk(driver_, device_);
    ASSERT_TRUE(desk.Enable(eng::MakeDevMode(320, 200, 8, 60)));
    EXPECT_EQ(requests_, 1);
    EXPECT_EQ(desk.gdiinfo().ulHorzRes, 320u);
    ASSERT_NE(desk.primary(), nullptr);
    EXPECT_EQ(desk.primary()->dhpdev, desk.dhpdev());
    EXPECT_EQ(desk.primary()->hdev, desk.hdev());
    EXPECT_TRUE(desk.AssertMode(false));
    EXPECT_TRUE(desk.AssertMode(true));
    auto modes = desk.GetModes();
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[1].dmBitsPerPel, 16u);
    // The new PDEV is enabled and completed before the old one goes. The driver then sees the mode
    // switched off, ResetPDEV with both alive, the old surface and PDEV disabled, and last the new
    // surface enabled.
    ASSERT_TRUE(desk.ResetPDEV(eng::MakeDevMode(640, 480, 16, 60)));
    EXPECT_EQ(desk.gdiinfo().ulHorzRes, 640u);
    EXPECT_EQ(eng::PoolStatistics().live_blocks, 1u);  // the new PDEV only
  }
  // The one GetModes call above reaches the driver twice, once for the size and once for the data.
  // Both show here, since the record must match call for call.
  EXPECT_EQ(Calls(),
            "EnablePDEV CompletePDEV EnableSurface AssertMode(0) AssertMode(1) GetModes GetModes "
            "EnablePDEV CompletePDEV AssertMode(0) ResetPDEV DisableSurface DisablePDEV EnableSurface "
            "DisableSurface DisablePDEV ");
  EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
  EXPECT_TRUE(eng::Surfaces().empty());
}

TEST_F(EngDriver, EnableFailsCleanlyWhenTheDriverCannot) {
  eng::Fault(eng::EngFault::Pool).fail_at = {1};
  eng::Desktop desk(driver_, device_);
  EXPECT_FALSE(desk.Enable(eng::MakeDevMode(320, 200, 8, 60)));
  EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_NOT_ENOUGH_MEMORY));
  // The earlier pool fault is spent, because its call number has passed. This attempt gets further
  // and fails on a surface, so the empty pool and surface list below prove that the half-built
  // state was taken down.
  eng::Fault(eng::EngFault::Surface).fail_at = {2};
  EXPECT_FALSE(desk.Enable(eng::MakeDevMode(320, 200, 8, 60)));
  EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
  EXPECT_TRUE(eng::Surfaces().empty());
}

TEST_F(EngDriver, EscapesSeeExactKernelCopiesOfTheCallersBuffers) {
  eng::Desktop desk(driver_, device_);
  ASSERT_TRUE(desk.Enable(eng::MakeDevMode(320, 200, 8, 60)));
  nt::Process* client = nt::CreateUserProcess("client");
  // The length of 6 passed below includes the terminator, so the echoed text is a complete string.
  const char in[6] = "hello";
  char out[8] = "xxxxxxx";
  EXPECT_EQ(desk.Escape(client, 1, in, 6, out, 8), 6u);
  EXPECT_STREQ(out, "hello");
  // The 99s are markers: the driver may write into its kernel copy, but with a result of 0 they
  // must still be here afterwards.
  ULONG lens[2] = {99, 99};
  EXPECT_EQ(desk.Escape(client, 2, in, 3, lens, 8), 0u);
  EXPECT_EQ(lens[0], 99u);  // nothing copied back for a result that is not positive
  // A null input with a length of 4 cannot be copied and gives -1, while a zero length with no
  // output buffer is a valid call that returns 0.
  EXPECT_EQ(desk.Escape(client, 1, nullptr, 4, out, 8), static_cast<ULONG>(-1));
  EXPECT_EQ(desk.Escape(client, 1, in, 0, nullptr, 0), 0u);
  nt::DestroyProcess(client);
}

TEST_F(EngDriver, BrushesAreRealizedByTheTargetsDriverAndStylesUseItsSteps) {
  eng::Desktop desk(driver_, device_);
  ASSERT_TRUE(desk.Enable(eng::MakeDevMode(64, 48, 8, 60)));
  // The 64 entries make an 8 by 8 pattern, whose width comes back as r[1] below.
  eng::Brush brush(BMF_8BPP, std::vector<ULONG>(64, 3));
  // The target has to be set before the brush is realized, since it decides which driver does the
  // work.
  brush.SetTarget(desk.primary());
  auto* r = static_cast<const ULONG*>(BRUSHOBJ_pvGetRbrush(brush.get()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0], static_cast<ULONG>(BMF_8BPP));
  EXPECT_EQ(r[1], 8u);
  // A second request returns the same pointer from the first realization. The call record confirms
  // it: the first and last mention of RealizeBrush are at the same place.
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(brush.get()), r);
  EXPECT_NE(Calls().find("RealizeBrush"), std::string::npos);
  EXPECT_EQ(Calls().find("RealizeBrush"), Calls().rfind("RealizeBrush"));  // once
  // A style unit is the desktop's denStyleStep (2) pixels on its surfaces.
  Dib bits(64, 48, BMF_8BPP);
  SURFOBJ* so = desk.primary();
  // The primary surface borrows the bitmap's memory so that the engine has pixels to draw on. The
  // loan is taken back at the end, because bits is destroyed before desk.
  so->pvScan0 = bits.so->pvScan0;
  so->lDelta = bits.so->lDelta;
  FLOAT_LONG style[2] = {1, 1};
  LINEATTRS la{};
  la.cstyle = 2;
  la.pstyle = style;
  eng::Path path;
  path.MoveTo(eng::Path::Px(0, 0));
  path.LineTo(eng::Path::Px(8, 0));
  eng::Brush pen(1);
  ASSERT_TRUE(EngStrokePath(so, path.get(), nullptr, nullptr, pen.get(), nullptr, &la, 0x0D0D));
  // One unit on and one off, at 2 pixels a unit, gives two pixels set and two clear. Pixel 8 would
  // start another set pair, so its 0 shows that the line leaves out its end point.
  const uint8_t want[9] = {1, 1, 0, 0, 1, 1, 0, 0, 0};
  for (LONG x = 0; x < 9; ++x) EXPECT_EQ(bits.Row(0)[x], want[x]) << x;
  so->pvScan0 = nullptr;
}

}  // namespace
