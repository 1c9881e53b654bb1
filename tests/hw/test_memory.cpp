// Views of physical memory and register apertures as the drivers see them:
// MmMapIoSpace, the register access functions, aliases, unmapping, the map
// log, contiguous memory and its fault injection.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hal.h"
#include "hw/machine.h"
#include "hw/region.h"
#include "videoport.h"

namespace {

using hw::u32;

// Chosen so that nothing overlaps: the frame buffer aperture ends at 0xC2000000, the control
// region takes 128 KB from 0xC4000000, and the ROM starts 256 KB above that base.
constexpr u32 kCtrl0 = 0xC4000000, kFb = 0xC0000000, kRom = 0xC4040000;
// The aperture is sixteen times the installed memory, which gives the tests a large stretch that
// decodes but has nothing behind it.
constexpr u32 kFbInstalled = 2u << 20, kFbAperture = 32u << 20;

// The field is signed, so Phys(-1) yields a negative address; the test of allocation limits relies
// on that.
PHYSICAL_ADDRESS Phys(hw::u64 p) {
  PHYSICAL_ADDRESS a;
  a.QuadPart = static_cast<LONGLONG>(p);
  return a;
}

// Access rights of the host page holding p, as "rw-p", or "" when unmapped.
std::string Protection(const void* p) {
  // Reads the kernel's own list of mappings, so the answer doesn't depend on the bookkeeping under
  // test. The fourth letter tells shared (s) from private (p): board memory shows as "rw-s", a
  // register aperture as "---p".
  std::ifstream maps("/proc/self/maps");
  std::string line;
  u32 a = hw::HostAddr(p);
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    // The upper bound of a range is exclusive. perms has five bytes because %4s stores four
    // letters and a terminating zero.
    if (sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && a >= lo && a < hi) return perms;
  }
  return "";
}

// Builds a small machine with one generic board before each test. The raw pointers belong to that
// machine: after another BuildMachine or a reset they dangle, and after ReplaceRegion control no
// longer names the region that the aperture reaches.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::MachineDesc& d = desc;
    d.ram_bytes = 1u << 20;  // 256 pages
    // Laid out like a GLINT board; generic, so no chip model is attached.
    auto& g = d.AddDevice(hw::BoardKind::kGeneric, "board", 0, 5);
    g.framebuffer_bytes = kFbInstalled;
    auto& f = g.AddFunction(0, 0x3D3D, 8, 0x038000);
    // Memory decode only; the board answers no I/O ports.
    f.command = hw::pci::kCmdMemory;
    f.AddBar(0, 0x20000, kCtrl0, "control");
    f.AddBar(2, kFbAperture, kFb, "framebuffer", true);
    f.rom_size = 0x10000;
    f.rom_value = kRom;
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(d, &err)) << err;
    board = hw::M().BoardAt(0, 5);
    ASSERT_NE(board, nullptr);
    // The cast is unchecked, so "control0" has to be a plain RegisterFile. The name is the one the
    // board gives to the control region of function 0.
    control = static_cast<hw::RegisterFile*>(board->FindRegion("control0"));
  }
  // Kept as a member so that a test can build the same machine again from an identical
  // description.
  hw::MachineDesc desc;
  hw::Board* board = nullptr;
  hw::RegisterFile* control = nullptr;
};

// The memories of a machine torn down are kept for the next one of the same
// sizes: every byte the old machine wrote, on any page, reads 0 in the new.
TEST_F(MemoryTest, NextMachineOfTheSameSizesStartsWithZeroedMemory) {
  const u32 ram_bytes = desc.ram_bytes;
  // Offsets at the start, at page edges, in the middle and at the very end. The last two, 1 MB and
  // just under 2 MB, lie past the RAM size and are used for the frame buffer only.
  const u32 places[] = {0, 4, 0x1000 - 4, 0x5000, 0x7FFFC, kFbInstalled / 2, kFbInstalled - 4};
  // Round 0 checks the machine that SetUp built; each later round checks memory which the round
  // before filled.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (u32 at : places) {
      if (at < ram_bytes) {
        EXPECT_EQ(hw::PhysRead(at, 4), 0u) << "RAM " << at;
        hw::PhysWrite(at, 4, 0xA5A5A5A5u);
      }
      EXPECT_EQ(hw::PhysRead(kFb + at, 4), 0u) << "frame buffer " << at;
      // Adding the offset gives each place its own value, so two places that landed on the same
      // byte would be caught.
      hw::PhysWrite(kFb + at, 4, 0x5A5A5A5Au + at);
      // Proves that the store arrived. Otherwise a zero in the next round could just mean that
      // nothing was ever written.
      EXPECT_EQ(hw::PhysRead(kFb + at, 4), 0x5A5A5A5Au + at);
    }
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(desc, &err)) << err;
  }
}

// Zeroing a range of a memory clears exactly that range, in every view of
// it, whole pages and the partial pages at its ends alike.
TEST(ZeroFileMemory, ClearsTheRangeInEveryView) {
  constexpr u32 kBytes = 4 * 0x1000;
  // Sizes are relative to 4 KB pages. 100+5000 ends at 5099, inside the second page; 4000+200
  // crosses a boundary without covering a whole page; 0x1000+0x2001 is two whole pages and one
  // byte of a third; 7+0 must change nothing.
  const struct {
    u32 offset, bytes;
  } kCases[] = {{0, kBytes}, {100, 5000}, {0x1000, 0x1000}, {4000, 200}, {0x1FFF, 1}, {0x1000, 0x2001}, {7, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.bytes));
    hw::MemoryRegion memory("zeroed", kBytes);
    // A second shared mapping of the same file stands for another view. Zeroing that merely gave
    // the first view fresh pages would leave 0xAB here.
    void* other = mmap(nullptr, kBytes, PROT_READ, MAP_SHARED, memory.fd(), 0);
    ASSERT_NE(other, MAP_FAILED);
    std::memset(memory.host(), 0xAB, kBytes);
    hw::ZeroFileMemory(memory.fd(), memory.host(), c.offset, c.bytes);
    for (u32 i = 0; i < kBytes; ++i) {
      // Both sides of the range are checked, so clearing a byte too many fails just like clearing
      // one too few.
      const hw::u8 want = i >= c.offset && i < c.offset + c.bytes ? 0 : 0xAB;
      // ASSERT and not EXPECT, so that a broken range reports its first wrong byte and not
      // thousands.
      ASSERT_EQ(memory.host()[i], want) << i;
      ASSERT_EQ(static_cast<const hw::u8*>(other)[i], want) << i;
    }
    munmap(other, kBytes);
  }
}

TEST_F(MemoryTest, RegisterApertureReachesTheModelAndFaultsOnDirectUse) {
  auto* regs = static_cast<hw::u8*>(MmMapIoSpace(Phys(kCtrl0), 0x20000, MmNonCached));
  ASSERT_NE(regs, nullptr);
  // The pages grant no access at all, so a plain load or store faults. Only the access functions,
  // which translate the address themselves, can reach the model.
  EXPECT_EQ(Protection(regs), "---p");
  EXPECT_EQ(Protection(regs + 0x1FFFF), "---p");

  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x18), 0xDEADBEEF);
  auto* rf = control;
  EXPECT_EQ(rf->Peek(0x18, 4), 0xDEADBEEFu);
  rf->Poke(0x40, 4, 0x44332211);
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x40)), 0x44332211u);
  // Registers are little-endian: of 0x44332211 at 0x40, the bytes at 0x42 and 0x43 are 0x33 and
  // 0x44, which read as the word 0x4433.
  EXPECT_EQ(VideoPortReadRegisterUshort(reinterpret_cast<PUSHORT>(regs + 0x42)), 0x4433u);
  EXPECT_EQ(VideoPortReadRegisterUchar(regs + 0x43), 0x44u);
  EXPECT_EQ(hw::HostToPhys(regs + 0x18), kCtrl0 + 0x18);
}

TEST_F(MemoryTest, UnalignedRegisterAccessesAreSplitLowByteFirst) {
  auto* regs = static_cast<hw::u8*>(MmMapIoSpace(Phys(kCtrl0), 0x20000, MmNonCached));
  ASSERT_NE(regs, nullptr);
  auto* rf = control;
  // The offsets cover odd addresses for both sizes and one dword, at 0x402, that is aligned for a
  // word but not for its own size. They lie far enough apart that no case touches another's
  // neighbours.
  struct {
    u32 offset;
    unsigned size;
    u32 value;
  } cases[] = {{0x101, 2, 0xBEEF}, {0x203, 2, 0x1234}, {0x301, 4, 0xA1B2C3D4}, {0x402, 4, 0x0BADF00D},
               {0x503, 4, 0x89ABCDEF}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.offset);
    if (c.size == 2)
      WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(regs + c.offset), static_cast<USHORT>(c.value));
    else
      WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + c.offset), c.value);
    // For 0xA1B2C3D4 at 0x301 this expects D4 at 0x301, C3 at 0x302, B2 at 0x303 and A1 at 0x304.
    for (unsigned i = 0; i < c.size; ++i) EXPECT_EQ(rf->Peek(c.offset + i, 1), (c.value >> (8 * i)) & 0xFF);
    EXPECT_EQ(rf->Peek(c.offset - 1, 1), 0u);  // neighbours untouched
    EXPECT_EQ(rf->Peek(c.offset + c.size, 1), 0u);
    u32 back = c.size == 2 ? READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(regs + c.offset))
                           : READ_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + c.offset));
    EXPECT_EQ(back, c.value);
  }
}

// Records the accesses a model sees.
class Recorder : public hw::RegisterFile {
 public:
  // Same name and size as the region it replaces, so the BAR and the views fit it unchanged.
  Recorder() : RegisterFile("control0", 0x20000) {}
  // Notes the access before passing it on, so the list has the order in which reads arrive and the
  // values stay those of a plain register file.
  u32 Read(u32 offset, unsigned size) override {
    seen.push_back({offset, size});
    return RegisterFile::Read(offset, size);
  }
  std::vector<std::pair<u32, unsigned>> seen;
};

TEST_F(MemoryTest, ModelsSeeOnlyNaturallyAlignedAccesses) {
  // The board owns the recorder from here on; rec only observes it.
  auto* rec = static_cast<Recorder*>(board->ReplaceRegion("control0", std::make_unique<Recorder>()));
  ASSERT_NE(rec, nullptr);
  auto* regs = static_cast<hw::u8*>(MmMapIoSpace(Phys(kCtrl0), 0x1000, MmNonCached));
  READ_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x10));
  READ_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x21));
  READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(regs + 0x32));
  // The dword at 0x21 arrives as four single bytes in rising order, not as a byte, a word and a
  // byte. The word at 0x32 is aligned for its size and stays whole.
  std::vector<std::pair<u32, unsigned>> want = {{0x10, 4}, {0x21, 1}, {0x22, 1}, {0x23, 1}, {0x24, 1}, {0x32, 2}};
  EXPECT_EQ(rec->seen, want);
}

// The access functions remember the route from a view to the region they
// last reached; it ends with the region. Each access first reaches the
// region inside (so that the route is there), then: of each size at the
// region's last bytes it reaches the model at its offset, past the end it
// reaches nothing (all ones), across the end it is split and only its
// bytes inside reach the model.
TEST_F(MemoryTest, RememberedRouteEndsWithTheRegion) {
  auto* rec = static_cast<Recorder*>(board->ReplaceRegion("control0", std::make_unique<Recorder>()));
  ASSERT_NE(rec, nullptr);
  rec->Poke(0x1FFFC, 4, 0x44332211);
  // Maps the last page of the control region and one page beyond it, so view offset 0x1000 is the
  // first byte past the region.
  auto* view = static_cast<hw::u8*>(MmMapIoSpace(Phys(kCtrl0 + 0x1F000), 0x2000, MmNonCached));
  ASSERT_NE(view, nullptr);
  using Seen = std::vector<std::pair<u32, unsigned>>;
  // In the last case the read starts two bytes before the end: 0x33 and 0x44 come from the model
  // and the upper two bytes are ones, giving 0xFFFF4433.
  const struct {
    u32 at;
    unsigned size;
    u32 value;
    Seen seen;
  } cases[] = {
      {0xFFC, 4, 0x44332211, {{0x1FFFC, 4}}},       {0xFFE, 2, 0x4433, {{0x1FFFE, 2}}},
      {0xFFF, 1, 0x44, {{0x1FFFF, 1}}},              {0x1000, 4, 0xFFFFFFFF, {}},
      {0x1000, 2, 0xFFFF, {}},                        {0x1000, 1, 0xFF, {}},
      {0xFFE, 4, 0xFFFF4433, {{0x1FFFE, 1}, {0x1FFFF, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at << "/" << c.size);
    // This read sets up the remembered route; the list is cleared after it so that only the access
    // under test is compared.
    READ_REGISTER_ULONG(reinterpret_cast<PULONG>(view + 0x800));
    rec->seen.clear();
    u32 v = c.size == 4   ? READ_REGISTER_ULONG(reinterpret_cast<PULONG>(view + c.at))
            : c.size == 2 ? READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(view + c.at))
                          : READ_REGISTER_UCHAR(view + c.at);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(rec->seen, c.seen);
  }
}

// Records the stores a model sees, with the virtual time of each.
class StoreRecorder : public hw::RegisterFile {
 public:
  StoreRecorder() : RegisterFile("control0", 0x20000) {}
  // The clock is sampled when the store arrives, so the record shows whether time had already been
  // charged for it.
  void Write(u32 offset, unsigned size, u32 value) override {
    seen.push_back({offset, value, hw::Now()});
    RegisterFile::Write(offset, size, value);
  }
  struct Store {
    u32 offset, value;
    hw::u64 at;
    // Lets whole lists of stores be compared with one EXPECT_EQ.
    bool operator==(const Store&) const = default;
  };
  std::vector<Store> seen;
};

// A run of stores is the stores one by one: to successive registers or all
// to one, each after its access time, a clock event falling due inside the
// run runs between the words it falls between, and the words past the end
// of the region reach nothing.
TEST_F(MemoryTest, RunsOfStoresAreTheStoresOneByOne) {
  auto* rec = static_cast<StoreRecorder*>(board->ReplaceRegion("control0", std::make_unique<StoreRecorder>()));
  ASSERT_NE(rec, nullptr);
  auto* view = static_cast<hw::u8*>(MmMapIoSpace(Phys(kCtrl0 + 0x1F000), 0x2000, MmNonCached));
  ASSERT_NE(view, nullptr);
  ULONG words[6] = {11, 22, 33, 44, 55, 66};
  using Store = StoreRecorder::Store;
  constexpr hw::u64 ns = hw::kRegisterAccessNs;
  // For "past the region", view offset 0xFF8 is region offset 0x1FFF8, so two of the six words fit
  // and four fall off the end.
  const struct {
    const char* name;
    u32 at;  // in the view
    bool stream;
    std::vector<u32> offsets;  // the words that reach the region
  } cases[] = {
      {"successive", 0x800, false, {0x1F800, 0x1F804, 0x1F808, 0x1F80C, 0x1F810, 0x1F814}},
      {"one register", 0x800, true, {0x1F800, 0x1F800, 0x1F800, 0x1F800, 0x1F800, 0x1F800}},
      {"past the region", 0xFF8, false, {0x1FFF8, 0x1FFFC}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    READ_REGISTER_ULONG(reinterpret_cast<PULONG>(view + 0x800));  // the route is there
    rec->seen.clear();
    // Taken after the read that sets up the route, since that read costs time as well.
    const hw::u64 t0 = hw::Now();
    hw::u64 event_at = 0;
    size_t stores_before_event = 0;
    // Two and a half access times in, so the event falls between the second store and the third.
    // It holds references to locals of this iteration, which is sound because the run of six
    // accesses carries the clock past it.
    hw::Schedule(t0 + 2 * ns + ns / 2, [&] {
      event_at = hw::Now();
      stores_before_event = rec->seen.size();
    });
    auto* reg = reinterpret_cast<PULONG>(view + c.at);
    if (c.stream)
      WRITE_REGISTER_STREAM_ULONG(reg, words, 6);
    else
      WRITE_REGISTER_BUFFER_ULONG(reg, words, 6);
    std::vector<Store> want;
    // Word i arrives after i + 1 access times: the cost of a store is charged before the model
    // sees it.
    for (size_t i = 0; i < c.offsets.size(); ++i) want.push_back({c.offsets[i], words[i], t0 + (i + 1) * ns});
    EXPECT_EQ(rec->seen, want);
    // Words that reach nothing cost as much as the others, so the total is six accesses in each
    // case.
    EXPECT_EQ(hw::Now() - t0, 6 * ns);
    EXPECT_EQ(event_at, t0 + 2 * ns + ns / 2);
    EXPECT_EQ(stores_before_event, 2u);
  }
  // Ordinary memory: the words land in place.
  ULONG plain[6] = {};
  // plain isn't in any view, so the function has to store straight through the pointer.
  WRITE_REGISTER_BUFFER_ULONG(plain, words, 6);
  EXPECT_EQ(std::memcmp(plain, words, sizeof plain), 0);
}

TEST_F(MemoryTest, DirectDereferenceOfApertureDies) {
  // In this style gtest starts the test program again for the dying statement and runs this test
  // from its beginning, so the mapping is made anew in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // volatile keeps the compiler from dropping a read whose result is thrown away; without it
  // nothing might fault.
  auto* regs = static_cast<volatile ULONG*>(MmMapIoSpace(Phys(kCtrl0), 0x20000, MmNonCached));
  ASSERT_NE(regs, nullptr);
  EXPECT_DEATH({ (void)regs[6]; }, "");
}

TEST_F(MemoryTest, FrameBufferInstalledPartIsPlainMemoryBeyondIsNot) {
  auto* fb = static_cast<hw::u8*>(MmMapIoSpace(Phys(kFb), kFbAperture, MmWriteCombined));
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(Protection(fb), "rw-s");
  // The last installed byte and the first one beyond pin the boundary to the exact page.
  EXPECT_EQ(Protection(fb + kFbInstalled - 1), "rw-s");
  EXPECT_EQ(Protection(fb + kFbInstalled), "---p");
  EXPECT_EQ(Protection(fb + kFbAperture - 1), "---p");

  // Plain memory: a direct store is seen by the board and by the functions.
  reinterpret_cast<volatile u32*>(fb)[0x100] = 0x01020304;
  EXPECT_EQ(board->frame_buffer->Read(0x400, 4), 0x01020304u);
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(fb + 0x400)), 0x01020304u);
  WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(fb + 0x401), 0xAAAA);
  // The unaligned word replaces the middle two bytes of 0x01020304 and leaves 01 and 04 in place.
  EXPECT_EQ(reinterpret_cast<volatile u32*>(fb)[0x100], 0x01AAAA04u);

  // Beyond the installed memory: all ones, writes dropped (a sizing probe).
  PULONG past = reinterpret_cast<PULONG>(fb + kFbInstalled);
  WRITE_REGISTER_ULONG(past, 0x55AA5AA5);
  EXPECT_EQ(READ_REGISTER_ULONG(past), 0xFFFFFFFFu);
  EXPECT_EQ(READ_REGISTER_UCHAR(fb + kFbAperture - 1), 0xFFu);
  // A dword across the end of the installed memory: 2 real bytes, 2 ones.
  reinterpret_cast<volatile hw::u16*>(fb + kFbInstalled - 2)[0] = 0x1234;
  // The low half comes from memory and the high half from the empty part of the aperture, so the
  // access must be split at the boundary and not be treated as wholly one or the other.
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(fb + kFbInstalled - 2)), 0xFFFF1234u);
  EXPECT_EQ(hw::HostToPhys(fb + kFbInstalled + 8), kFb + kFbInstalled + 8);
}

TEST_F(MemoryTest, FrameBufferMappedWhileDecodeIsOffGetsRealPages) {
  // Drivers may map first and switch decoding on later.
  board->Function(0)->Poke(hw::pci::kCommand, 2, 0);
  EXPECT_EQ(hw::PhysRead(kFb, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hw::PhysToHost(kFb, 4), nullptr);
  auto* fb = static_cast<volatile u32*>(MmMapIoSpace(Phys(kFb), 0x2000, MmNonCached));
  ASSERT_NE(fb, nullptr);
  // The view gets the real memory already at this point. Had it been made an empty aperture, it
  // would stay one after decode is switched on, and direct stores would fault.
  EXPECT_EQ(Protection(const_cast<u32*>(fb)), "rw-s");
  fb[1] = 0x5EED;
  board->Function(0)->Poke(hw::pci::kCommand, 2, hw::pci::kCmdMemory);
  EXPECT_EQ(hw::PhysRead(kFb + 4, 4), 0x5EEDu);
  // PhysToHost hands out the region's own host address, not that of the driver's view, and only
  // when the whole range is backed by memory.
  EXPECT_EQ(hw::PhysToHost(kFb + 4, 4), board->frame_buffer->host() + 4);
  EXPECT_EQ(hw::PhysToHost(kFb + kFbInstalled - 2, 4), nullptr) << "runs past the installed memory";
  EXPECT_EQ(hw::PhysToHost(kCtrl0, 4), nullptr) << "registers have no host memory";
}

TEST_F(MemoryTest, ViewsAliasTheSamePages) {
  auto* a = static_cast<volatile u32*>(MmMapIoSpace(Phys(kFb), 0x10000, MmNonCached));
  auto* b = static_cast<volatile u32*>(MmMapIoSpace(Phys(kFb + 0x8000), 0x1000, MmNonCached));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The two views must be separate mappings; otherwise the checks below would only compare an
  // address with itself.
  EXPECT_NE(hw::HostAddr(const_cast<u32*>(a)) + 0x8000, hw::HostAddr(const_cast<u32*>(b)));
  a[0x8000 / 4 + 3] = 0x600DF00D;
  EXPECT_EQ(b[3], 0x600DF00Du);
  b[4] = 7;
  EXPECT_EQ(a[0x8000 / 4 + 4], 7u);
  // RAM mapped through MmMapIoSpace aliases the contiguous allocation.
  PHYSICAL_ADDRESS high = Phys(0xFFFFFFFF);
  auto* buf = static_cast<volatile u32*>(MmAllocateContiguousMemory(0x2000, high));
  ASSERT_NE(buf, nullptr);
  PHYSICAL_ADDRESS pa = MmGetPhysicalAddress(const_cast<u32*>(buf));
  auto* view = static_cast<volatile u32*>(MmMapIoSpace(pa, 0x2000, MmCached));
  ASSERT_NE(view, nullptr);
  // 0x7FF is the last dword of the 0x2000 bytes, at byte offset 0x1FFC, so the second page is
  // shown to be shared too.
  buf[0x7FF] = 0xFEEDFACE;
  EXPECT_EQ(view[0x7FF], 0xFEEDFACEu);
  EXPECT_EQ(hw::PhysToHost(static_cast<u32>(pa.QuadPart) + 0x1FFC), reinterpret_cast<hw::u8*>(const_cast<u32*>(&buf[0x7FF])));
}

TEST_F(MemoryTest, UnmappedViewsFaultAndAreNotReused) {
  auto* fb = static_cast<hw::u8*>(MmMapIoSpace(Phys(kFb), 0x4000, MmNonCached));
  ASSERT_NE(fb, nullptr);
  MmUnmapIoSpace(fb, 0x4000);
  // The address range stays reserved without access, so a stale pointer faults and can't quietly
  // reach a newer mapping.
  EXPECT_EQ(Protection(fb), "---p");
  auto* again = static_cast<hw::u8*>(MmMapIoSpace(Phys(kFb), 0x4000, MmNonCached));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, fb);
  bool ok = true;
  hw::HostToPhys(fb, &ok);
  EXPECT_FALSE(ok);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ (void)*reinterpret_cast<volatile u32*>(fb); }, "");
  // The access functions must not fall back to answering all ones here: use after unmapping ends
  // the process just as a direct load does.
  EXPECT_DEATH({ (void)READ_REGISTER_ULONG(reinterpret_cast<PULONG>(fb)); }, "");
}

TEST_F(MemoryTest, MapLogRecordsEveryMapAndUnmapInOrder) {
  hw::ClearMapLog();
  void* ctrl = MmMapIoSpace(Phys(kCtrl0 + 0x10), 0x100, MmNonCached);  // not page aligned
  void* fb = MmMapIoSpace(Phys(kFb), 0x1000, MmWriteCombined);
  // 0xFFFFF000 plus 0x2000 runs 0x1000 bytes past 4 GB.
  EXPECT_EQ(MmMapIoSpace(Phys(0xFFFFF000), 0x2000, MmNonCached), nullptr);  // past 4 GB
  EXPECT_EQ(MmMapIoSpace(Phys(kFb), 0, MmNonCached), nullptr);
  MmUnmapIoSpace(fb, 0x1000);
  MmUnmapIoSpace(ctrl, 0x80);                     // wrong size: unmapped, flagged
  MmUnmapIoSpace(reinterpret_cast<PVOID>(0x1000), 0x1000);  // never mapped
  const auto& log = hw::MapLog();
  // Failed calls are logged as well: four maps and three unmaps.
  ASSERT_EQ(log.size(), 7u);
  // The pointer keeps the offset within the page that the physical address had.
  EXPECT_EQ(hw::HostAddr(ctrl) & 0xFFF, 0x10u);
  struct {
    bool unmap;
    hw::u64 phys;
    u32 bytes;
    u32 host;
    bool ok;
  } want[] = {{false, kCtrl0 + 0x10, 0x100, hw::HostAddr(ctrl), true},
              {false, kFb, 0x1000, hw::HostAddr(fb), true},
              {false, 0xFFFFF000, 0x2000, 0, false},
              {false, kFb, 0, 0, false},
              {true, kFb, 0x1000, hw::HostAddr(fb), true},
              {true, kCtrl0 + 0x10, 0x80, hw::HostAddr(ctrl), false},
              {true, 0, 0x1000, 0x1000, false}};
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].seq, i);
    EXPECT_EQ(log[i].unmap, want[i].unmap);
    EXPECT_EQ(log[i].phys, want[i].phys);
    EXPECT_EQ(log[i].bytes, want[i].bytes);
    EXPECT_EQ(log[i].host, want[i].host);
    EXPECT_EQ(log[i].ok, want[i].ok);
  }
  EXPECT_EQ(log[1].cache, MmWriteCombined);
  // The unmap with the wrong size was flagged but still took the view down.
  EXPECT_EQ(hw::M().mem.MappingCount(), 0u);
}

// A long run keeps only the newest calls, still numbered from the last clear.
TEST_F(MemoryTest, MapLogStaysBoundedOverALongRun) {
  hw::ClearMapLog();
  // Each round logs two calls, so six times kMapLogKeep entries are made, well over the bound of
  // twice that number.
  const u32 rounds = 3 * hw::kMapLogKeep;
  for (u32 i = 0; i < rounds; ++i) {
    void* p = MmMapIoSpace(Phys(kFb), 0x1000, MmNonCached);
    ASSERT_NE(p, nullptr);
    MmUnmapIoSpace(p, 0x1000);
  }
  const auto& log = hw::MapLog();
  // The range between the two bounds leaves room for dropping old entries in batches and not one
  // at a time.
  EXPECT_LE(log.size(), 2 * hw::kMapLogKeep);
  EXPECT_GE(log.size(), hw::kMapLogKeep);
  EXPECT_EQ(log.back().seq, 2 * rounds - 1);
  EXPECT_TRUE(log.back().unmap);
  EXPECT_TRUE(log.back().ok);
  // Only the oldest entries may go; a gap in the numbers would mean that one was lost from the
  // middle.
  for (size_t i = 1; i < log.size(); ++i) ASSERT_EQ(log[i].seq, log[i - 1].seq + 1);
  hw::ClearMapLog();
  MmUnmapIoSpace(MmMapIoSpace(Phys(kFb), 0x1000, MmNonCached), 0x1000);
  // log is still the reference taken before the clear, so the log has to be emptied in place.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].seq, 0u);
}

TEST_F(MemoryTest, ApertureFollowsBarMovedAfterMapping) {
  auto* regs = static_cast<hw::u8*>(MmMapIoSpace(Phys(kCtrl0), 0x1000, MmNonCached));
  // Written straight into the region, so the read through the view on the next line must find it
  // by way of the BAR.
  control->Write(0x20, 4, 0x13572468);
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x20)), 0x13572468u);
  board->Function(0)->Poke(0x10, 4, 0xC8000000);  // the BAR moves away
  // The view is bound to the physical address, not to the region. A remembered route has to be
  // dropped when the BAR moves, or this would still read the register.
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x20)), 0xFFFFFFFFu);
  // Goes nowhere while the BAR is elsewhere; the old value read after the move back proves it.
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x20), 0);
  board->Function(0)->Poke(0x10, 4, kCtrl0);      // and back
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x20)), 0x13572468u);
}

TEST_F(MemoryTest, AccessFunctionsOnOrdinaryMemoryDereference) {
  u32 word = 0x11111111;
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(&word), 0x22222222);
  EXPECT_EQ(word, 0x22222222u);
  EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(&word)), 0x2222u);
}

// Each kind of access has a fixed price on the virtual clock. The sums are cumulative from t0 and
// compared exactly, so an access charged twice or not at all fails at the line where it happens.
// The stall is given in microseconds: 3 add 3000 ns.
TEST_F(MemoryTest, AccessesCostVirtualTime) {
  auto* regs = static_cast<hw::u8*>(MmMapIoSpace(Phys(kCtrl0), 0x1000, MmNonCached));
  hw::u64 t0 = hw::Now();
  READ_REGISTER_ULONG(reinterpret_cast<PULONG>(regs));
  EXPECT_EQ(hw::Now() - t0, hw::kRegisterAccessNs);
  READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x80));
  EXPECT_EQ(hw::Now() - t0, hw::kRegisterAccessNs + hw::kPortAccessNs);
  hw::u8 b[4];
  HalGetBusData(PCIConfiguration, 0, 0, b, 4);
  EXPECT_EQ(hw::Now() - t0, hw::kRegisterAccessNs + hw::kPortAccessNs + hw::kConfigAccessNs);
  VideoPortStallExecution(3);
  EXPECT_EQ(hw::Now() - t0, hw::kRegisterAccessNs + hw::kPortAccessNs + hw::kConfigAccessNs + 3000);
}

TEST_F(MemoryTest, ContiguousMemoryIsPageGranularZeroedAndReused) {
  PHYSICAL_ADDRESS any = Phys(0xFFFFFFFF);
  auto* a = static_cast<hw::u8*>(MmAllocateContiguousMemory(100, any));
  auto* b = static_cast<hw::u8*>(MmAllocateContiguousMemory(0x1001, any));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  hw::u64 pa = MmGetPhysicalAddress(a).QuadPart, pb = MmGetPhysicalAddress(b).QuadPart;
  EXPECT_EQ(pa, 0x00100000u);
  EXPECT_EQ(pb, pa + 0x1000);
  EXPECT_EQ(MmGetPhysicalAddress(b + 0x1234).QuadPart, static_cast<LONGLONG>(pb + 0x1234));
  // 100 bytes take one page and 0x1001 bytes take two, three pages in all.
  EXPECT_EQ(hw::M().mem.ContiguousBytesInUse(), 0x3000u);

  // Dirties the whole page, so that leftovers would show once the block is handed out again.
  std::memset(a, 0xCC, 0x1000);
  // Another view of the same pages sees the reused block zeroed as well.
  auto* alias = static_cast<hw::u8*>(hw::MapPhysical(pa, 0x1000, false, 0));
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias[0x123], 0xCC);
  MmFreeContiguousMemory(a);
  auto* c = static_cast<hw::u8*>(MmAllocateContiguousMemory(0x800, any));
  EXPECT_EQ(c, a) << "first fit takes the freed block";
  // Only 0x800 bytes were asked for, yet the full page has to be clean, since the block is made of
  // whole pages.
  for (int i = 0; i < 0x1000; ++i) ASSERT_EQ(c[i], 0) << i;
  // Checked through the alias too, because zeroing by swapping in new pages would leave the old
  // contents visible there.
  for (int i = 0; i < 0x1000; ++i) ASSERT_EQ(alias[i], 0) << i;
  c[0x10] = 0x5A;
  EXPECT_EQ(alias[0x10], 0x5A) << "one memory behind both views";
  EXPECT_TRUE(hw::UnmapPhysical(alias, 0x1000));
  auto* d = static_cast<hw::u8*>(MmAllocateContiguousMemory(0x2000, any));
  // b covers two pages, so d starts 0x2000 above it.
  EXPECT_EQ(MmGetPhysicalAddress(d).QuadPart, static_cast<LONGLONG>(pb + 0x2000)) << "too big for the hole";

  // Bad frees change nothing.
  MmFreeContiguousMemory(b + 8);
  MmFreeContiguousMemory(nullptr);
  int stack;
  MmFreeContiguousMemory(&stack);
  // One page for c and two each for b and d; the bad frees released nothing.
  EXPECT_EQ(hw::M().mem.ContiguousBytesInUse(), 0x5000u);
  // The address inside b and the one on the stack are counted; freeing null is ignored.
  EXPECT_EQ(hw::M().mem.bad_frees, 2u);
}

TEST_F(MemoryTest, ContiguousMemoryLimits) {
  PHYSICAL_ADDRESS any = Phys(0xFFFFFFFF);
  EXPECT_EQ(MmAllocateContiguousMemory(0, any), nullptr);
  EXPECT_EQ(MmAllocateContiguousMemory((1u << 20) + 1, any), nullptr);
  // The highest acceptable address bounds the block's last byte.
  EXPECT_EQ(MmAllocateContiguousMemory(0x1000, Phys(0x00100FFE)), nullptr);
  void* p = MmAllocateContiguousMemory(0x1000, Phys(0x00100FFF));
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(MmAllocateContiguousMemory(0x1000, Phys(0x00101FFF - 1)), nullptr);
  // The whole of RAM is there to take, and then nothing is left.
  EXPECT_NE(MmAllocateContiguousMemory((1u << 20) - 0x1000, any), nullptr);
  EXPECT_EQ(MmAllocateContiguousMemory(1, any), nullptr);
  MmFreeContiguousMemory(p);
  EXPECT_NE(MmAllocateContiguousMemory(1, Phys(-1)), nullptr) << "a negative limit is no limit";
}

TEST_F(MemoryTest, ContiguousFaultInjection) {
  PHYSICAL_ADDRESS any = Phys(0xFFFFFFFF);
  auto& faults = hw::Faults();
  EXPECT_NE(MmAllocateContiguousMemory(0x1000, any), nullptr);
  // The count starts at the moment of arming, so the allocation already made doesn't matter.
  faults.FailContiguousAt(2);  // the second call from now
  EXPECT_NE(MmAllocateContiguousMemory(0x1000, any), nullptr);
  EXPECT_EQ(MmAllocateContiguousMemory(0x1000, any), nullptr);
  EXPECT_NE(MmAllocateContiguousMemory(0x1000, any), nullptr);
  faults.FailContiguousFrom(3);
  EXPECT_NE(MmAllocateContiguousMemory(0x1000, any), nullptr);
  EXPECT_NE(MmAllocateContiguousMemory(0x1000, any), nullptr);
  // "From" keeps failing once it is reached, while "at" above failed a single call and then let
  // the next one through.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MmAllocateContiguousMemory(0x1000, any), nullptr);
  // The running total counts failed calls and isn't restarted by arming: 1 + 3 + 5. The failures
  // are one from the first setting and three from the second.
  EXPECT_EQ(faults.ContiguousCalls(), 9u);
  EXPECT_EQ(faults.Failures(hw::FaultSite::Contiguous), 4u);
  faults.Disarm(hw::FaultSite::Contiguous);
  EXPECT_NE(MmAllocateContiguousMemory(0x1000, any), nullptr);
  faults.FailSizeAtLeast(hw::FaultSite::Contiguous, 0x2000);
  // The threshold looks at the bytes asked for, not at the rounded size, since 0x1FFF bytes also
  // take two pages.
  EXPECT_NE(MmAllocateContiguousMemory(0x1FFF, any), nullptr);
  EXPECT_EQ(MmAllocateContiguousMemory(0x2000, any), nullptr);
  // Sites count independently, and a reset clears everything.
  EXPECT_FALSE(faults.ShouldFail(hw::FaultSite::Pool));
  faults.FailPoolAt(1);
  EXPECT_TRUE(faults.ShouldFail(hw::FaultSite::Pool));
  EXPECT_EQ(faults.PoolCalls(), 2u);
  hw::ResetMachine();
  EXPECT_EQ(hw::Faults().ContiguousCalls(), 0u);
  EXPECT_EQ(hw::Faults().PoolCalls(), 0u);
}

}  // namespace
