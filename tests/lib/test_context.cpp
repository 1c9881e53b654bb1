// Record headers, the library context and the handle lifecycle. These
// tests need no simulated machine: handles are opened from a configuration
// image through the fake "3D" backend, or wired by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_family.h"
#include "gfxint.h"

namespace {

using fake::LibTest;

// Fills a record with one known byte, so that later checks can tell cleared bytes from untouched
// ones. The tests below prepare raw records, or a context built through a counting allocator, run
// library calls on them and compare headers, reference counts and live allocations. Fill goes
// before _i_ver_struct, because it overwrites the header too; ExpectHeader then checks the header
// and BodyIsZero the bytes behind it. Tests with a context share the globals master_handle and
// master_cbft, so a context made in a loop has to be destroyed before the next round.
template <typename T>
void Fill(T& record, u8 byte) {
  std::memset(&record, byte, sizeof(T));
}

// Starts behind struct_header, so a record that kept its header still counts as zero. With a size
// no larger than the header it returns true without reading a byte.
bool BodyIsZero(const void* record, u32 size) {
  const u8* p = static_cast<const u8*>(record);
  for (u32 i = sizeof(struct_header); i < size; i++)
    if (p[i]) return false;
  return true;
}

// The size is that of the whole record, header included. A count of 0 is the state right after
// _i_ver_struct and again after the last release.
void ExpectHeader(const void* record, u16 size, u16 refcount = 0) {
  const struct_header* hdr = static_cast<const struct_header*>(record);
  EXPECT_EQ(hdr->magic, GFX_MAGIC);
  EXPECT_EQ(hdr->version, GFX_VERSION);
  EXPECT_EQ(hdr->size, size);
  EXPECT_EQ(hdr->refcount, refcount);
}

// ---- Header operations -------------------------------------------------------

TEST(HandleHeader, VerStructWritesMagicVersionSizeAndZeroCountOnly) {
  u8 buffer[40];
  // With 0xEE everywhere, a byte the call leaves alone stays recognisable. Offset 12 is still
  // inside the 16-byte header but must keep its filling, and so must offset 16, the first byte of
  // the body.
  std::memset(buffer, 0xEE, sizeof(buffer));
  _i_ver_struct(buffer, 40);
  ExpectHeader(buffer, 40);
  u32 reserved;
  std::memcpy(&reserved, buffer + 12, 4);
  EXPECT_EQ(reserved, 0xEEEEEEEEu);
  EXPECT_EQ(buffer[16], 0xEE);
}

TEST(HandleHeader, CountedReferencesKeepTheBodyUntilTheLastRelease) {
  GHW rec;
  Fill(rec, 0x11);
  _i_ver_struct(&rec, sizeof(GHW));
  GHW* a = nullptr;
  GHW* b = nullptr;
  // Each slot takes one count, so two slots give 2. The first release clears its own slot and
  // takes one count; pitch still reads 0x1111, two of the fill bytes. Only the release that
  // reaches 0 zeroes the body.
  _i_ref_struct(&a, &rec);
  _i_ref_struct(&b, &rec);
  EXPECT_EQ(a, &rec);
  EXPECT_EQ(rec.hdr.refcount, 2);

  _i_unref_struct(&a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(rec.hdr.refcount, 1);
  EXPECT_EQ(rec.pitch, 0x1111);

  _i_unref_struct(&b);
  EXPECT_EQ(b, nullptr);
  ExpectHeader(&rec, sizeof(GHW));
  EXPECT_TRUE(BodyIsZero(&rec, sizeof(GHW)));

  // The header stays, so the record can be referenced again.
  _i_ref_struct(&a, &rec);
  EXPECT_EQ(rec.hdr.refcount, 1);
}

TEST(HandleHeader, ReferencingTheHeldRecordAgainChangesNothing) {
  OPT rec;
  Fill(rec, 0x22);
  _i_ver_struct(&rec, sizeof(OPT));
  OPT* slot = nullptr;
  _i_ref_struct(&slot, &rec);
  // The slot already holds this record. If the call counted again, a single later release would
  // leave the count at 1 and the body would never be cleared.
  _i_ref_struct(&slot, &rec);
  EXPECT_EQ(slot, &rec);
  EXPECT_EQ(rec.hdr.refcount, 1);
  EXPECT_EQ(rec.bits[0], 0x22222222u);
}

TEST(HandleHeader, ReferencingAnotherRecordReleasesTheHeldOne) {
  OFF first, second;
  Fill(first, 0x33);
  Fill(second, 0x44);
  _i_ver_struct(&first, sizeof(OFF));
  _i_ver_struct(&second, sizeof(OFF));
  OFF* slot = nullptr;
  _i_ref_struct(&slot, &first);
  // Taking the second record moves the slot's count: second goes from 0 to 1 and first from 1 to
  // 0. As that was the last reference to first, its body is cleared as in a plain release.
  _i_ref_struct(&slot, &second);
  EXPECT_EQ(slot, &second);
  EXPECT_EQ(second.hdr.refcount, 1);
  EXPECT_EQ(first.hdr.refcount, 0);
  EXPECT_TRUE(BodyIsZero(&first, sizeof(OFF)));
  EXPECT_EQ(second.w[0], 0x44444444u);
}

TEST(HandleHeader, EmptySlotsNullRecordsAndHeaderOnlyRecords) {
  void* empty = nullptr;
  // Two forms of having nothing to release: a slot that holds null, and no slot at all.
  _i_unref_struct(&empty);
  _i_unref_struct(nullptr);
  EXPECT_EQ(empty, nullptr);

  OFF rec;
  _i_ver_struct(&rec, sizeof(OFF));
  // The slot is set by hand, so it holds rec without having counted it. A null record must leave
  // the slot as it is and not act as a release.
  OFF* slot = &rec;
  _i_ref_struct(&slot, nullptr);
  EXPECT_EQ(slot, &rec);

  // A header-only record: nothing behind the header is touched.
  u8 buffer[24];
  std::memset(buffer, 0x55, sizeof(buffer));
  // The size word says 16, so when the count goes from 1 back to 0 there is no body to clear. Byte
  // 16 belongs to the rest of the buffer and must keep 0x55.
  _i_ver_struct(buffer, 16);
  void* p = nullptr;
  _i_ref_struct(&p, buffer);
  _i_unref_struct(&p);
  EXPECT_EQ(buffer[16], 0x55);

  // A count that is already 0 does not wrap round.
  _i_ver_struct(&rec, sizeof(OFF));
  slot = &rec;
  _i_unref_struct(&slot);
  EXPECT_EQ(rec.hdr.refcount, 0);
}

// ---- Context -------------------------------------------------------------------

using Context = LibTest;

TEST_F(Context, CreateHeadsEveryRecordAndInitialisesTheBoardEntries) {
  lib_context* ctx = Create();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(master_handle, ctx);
  // The callback copy is allocated first and the context second. The tests that make a chosen call
  // fail depend on this order and on the count of two.
  ASSERT_EQ(alloc.Calls(), 2u);
  EXPECT_EQ(alloc.Log()[0].slot, 6u);  // the callback copy: lists
  EXPECT_EQ(alloc.Log()[0].size, 40u);
  EXPECT_EQ(alloc.Log()[1].slot, 4u);  // the context: records
  EXPECT_EQ(alloc.Log()[1].size, 4044u);

  // The expected sizes are literals, so a layout change that alters a stored size fails here. The
  // embedded records need headers of their own, because handles later reference them one by one
  // through _i_ref_struct.
  ExpectHeader(ctx, 4044);
  ExpectHeader(&ctx->mbs, 560);
  for (int b = 0; b < GFX_MAX_BOARDS; b++) {
    SCOPED_TRACE(b);
    ExpectHeader(&ctx->ghw[b], 48);
    ExpectHeader(&ctx->opt[b], 28);
    ExpectHeader(&ctx->off[b], 28);
    ExpectHeader(&ctx->spare[b], 56);
    ExpectHeader(&ctx->crt[b], 52);
    ExpectHeader(&ctx->membases[b], 340);
    ExpectHeader(&ctx->mbs.io[b], 56);
    EXPECT_TRUE(BodyIsZero(&ctx->ghw[b], 48));
    // An entry without a board still has a selector and a name: select points at _i_select_none
    // instead of being null, and the separate result array says that no board was found.
    const board_entry& e = ctx->mbs.entry[b];
    EXPECT_EQ(e.bus_kind, GFX_BUS_NONE);
    EXPECT_EQ(e.select, _i_select_none);
    EXPECT_STREQ(e.name, "NONE");
    EXPECT_EQ(ctx->mbs.result[b], GFX_ERR_NO_BOARD);
    for (int d = 0; d < GFX_MAX_DEVICES; d++) EXPECT_EQ(ctx->rec[b][d], nullptr);
  }
  EXPECT_EQ(ctx->mbs.vga_entry.select, _i_select_none);
  EXPECT_STREQ(ctx->mbs.vga_entry.name, "No system VGA");
  EXPECT_EQ(ctx->mbs.scan_order, 0u);
  EXPECT_EQ(ctx->mbs.board_count, 0);
  EXPECT_EQ(ctx->mbs.system_vga, 0);
  EXPECT_EQ(ctx->handles, nullptr);
  EXPECT_EQ(ctx->resources, nullptr);

  // The callback copy: header over slots 0-2, the caller's slots 3-9.
  ASSERT_NE(master_cbft, nullptr);
  ExpectHeader(master_cbft, 40);
  // The copy is read as ten 32-bit slots, 40 bytes. The header writes only its first 12 bytes and
  // skips the reserved word, which is why slot 3 still comes from the caller although it lies
  // inside the header.
  const u32* copy = reinterpret_cast<const u32*>(master_cbft);
  for (int i = 3; i < 10; i++) EXPECT_EQ(copy[i], alloc.Table()[i]) << i;
}

TEST_F(Context, CreateFailureReleasesTheOtherHalf) {
  // Call 1 is the callback copy and call 2 the context, so the two rounds fail each half in turn.
  // Whichever fails, no allocation may remain, both globals are null and the caller's pointer
  // keeps its marker 0x1234.
  for (u32 failing : {1u, 2u}) {
    SCOPED_TRACE(failing);
    fake::Allocator local;
    local.FailAt(failing);
    lib_context* out = reinterpret_cast<lib_context*>(0x1234);
    EXPECT_EQ(GfxContextCreate(local.Table(), &out), GFX_ERR_ALLOC_CONTEXT);
    EXPECT_EQ(local.Live(), 0u);
    EXPECT_EQ(master_handle, nullptr);
    EXPECT_EQ(master_cbft, nullptr);
    EXPECT_EQ(out, reinterpret_cast<lib_context*>(0x1234));
  }
  EXPECT_EQ(GfxContextCreate(nullptr, nullptr), GFX_ERR_ALLOC_CONTEXT);
}

TEST_F(Context, DestroyRefusesAForeignContext) {
  lib_context* ctx = Create();
  // A context that master_handle does not point at is refused just like null. The two live
  // allocations, context and callback copy, show that the refusal freed nothing.
  lib_context other;
  EXPECT_EQ(GfxContextDestroy(nullptr), GFX_ERR_BAD_CONTEXT);
  EXPECT_EQ(GfxContextDestroy(&other), GFX_ERR_BAD_CONTEXT);
  EXPECT_EQ(master_handle, ctx);
  EXPECT_EQ(alloc.Live(), 2u);
}

// The public view of the board table: every row below GFX_MAX_BOARDS as
// the table holds it; a foreign context, a row past the table or no
// output is refused and leaves the output alone.
TEST_F(Context, BoardQueryReadsTheTableWithinItsBounds) {
  lib_context* ctx = Create();
  // Row 2 is filled by hand, so the query is tested without running detection. The last row,
  // GFX_MAX_BOARDS - 1, still holds what Create put there and shows that the upper bound is
  // inclusive of it.
  ctx->mbs.entry[2].family = GFX_FAMILY_3D;
  ctx->mbs.entry[2].address = 0x0108;
  ctx->mbs.result[2] = GFX_OK;
  ctx->mbs.board_count = 3;
  GFX_BOARD_STATUS row{};
  ASSERT_EQ(GfxContextBoardQuery(ctx, 2, &row), GFX_OK);
  EXPECT_EQ(row.family, GFX_FAMILY_3D);
  EXPECT_EQ(row.address, 0x0108);
  EXPECT_EQ(row.detection, GFX_OK);
  EXPECT_EQ(row.board_count, 3);
  ASSERT_EQ(GfxContextBoardQuery(ctx, GFX_MAX_BOARDS - 1, &row), GFX_OK);
  EXPECT_EQ(row.detection, GFX_ERR_NO_BOARD);
  EXPECT_STREQ(row.name, "NONE");

  lib_context other;
  struct Case {
    lib_context* ctx;
    u16 board;
    bool out;
    GFX_ERR status;
  };
  for (const Case& c : {Case{nullptr, 0, true, GFX_ERR_BAD_CONTEXT}, Case{&other, 0, true, GFX_ERR_BAD_CONTEXT},
                        Case{ctx, GFX_MAX_BOARDS, true, GFX_ERR_BAD_BOARDNUM}, Case{ctx, 0xFFFF, true, GFX_ERR_BAD_BOARDNUM},
                        Case{ctx, 0, false, GFX_ERR_NULL}}) {
    // family gets the marker 0x5A5A before each refused call, so a write that came ahead of the
    // argument checks would show.
    GFX_BOARD_STATUS untouched{};
    untouched.family = 0x5A5A;
    EXPECT_EQ(GfxContextBoardQuery(c.ctx, c.board, c.out ? &untouched : nullptr), c.status) << c.board;
    EXPECT_EQ(untouched.family, 0x5A5A);
  }
}

TEST_F(Context, DestroyFreesTheContextTheCopyAndTheDeviceRecords) {
  fake::Family3D family;
  Create();
  HDL* h = BareWithDevice(GFX_FAMILY_3D, 2);
  // The device records belong to the context and not to the handle, so destroying the handle
  // leaves the pair allocated. They go when the context is destroyed.
  GfxHandleDestroy(h);
  EXPECT_EQ(alloc.Live(), 4u);  // context, copy, hdw_record, HDW
  EXPECT_EQ(GfxContextDestroy(master_handle), GFX_OK);
  EXPECT_EQ(alloc.Live(), 0u);
  EXPECT_EQ(master_handle, nullptr);
  EXPECT_EQ(master_cbft, nullptr);
}

TEST_F(Context, DestroyAfterAFailingHandleStillDestroysTheOthers) {
  fake::Family3D family;
  lib_context* ctx = Create();
  HDL* handles[3];
  for (u16 b = 0; b < 3; b++) {
    handles[b] = BareWithDevice(GFX_FAMILY_3D, b);
    // Each handle is pushed at the head, so the list runs 2, 1, 0 and the handle of board 2 is
    // destroyed first.
    handles[b]->next = ctx->handles;
    ctx->handles = handles[b];
  }
  // Every destroy call of the backend now fails. destroy_calls must still reach 3 and all memory
  // must go back: a failure is remembered for the status but does not stop the loop over the
  // handles.
  family.destroy_result = 0x06071700;
  // The head of the list fails first; the status stays that failure.
  EXPECT_EQ(GfxContextDestroy(ctx), 0x06071700u);
  EXPECT_EQ(family.destroy_calls, 3u);
  EXPECT_EQ(alloc.Live(), 0u);
  EXPECT_EQ(master_handle, nullptr);
}

TEST_F(Context, ConnectChecksTheContextBeforeAllocating) {
  lib_context* ctx = Create();
  u32 calls = alloc.Calls();

  lib_context fake_ctx;
  // The first refusal sees a zeroed header, the second the right magic with a version whose top
  // byte is 5 instead of 4. Neither may reach the allocator, which is why the call count is
  // compared afterwards.
  std::memset(&fake_ctx, 0, sizeof(fake_ctx));
  EXPECT_EQ(GfxContextConnect(&fake_ctx, alloc.Table()), GFX_ERR_BAD_CONTEXT);
  fake_ctx.hdr.magic = GFX_MAGIC;
  fake_ctx.hdr.version = 0x05002600;
  EXPECT_EQ(GfxContextConnect(&fake_ctx, alloc.Table()), GFX_ERR_BAD_CONTEXT);
  EXPECT_EQ(GfxContextConnect(nullptr, alloc.Table()), GFX_ERR_BAD_CONTEXT);
  EXPECT_EQ(alloc.Calls(), calls);
  EXPECT_EQ(master_handle, ctx);

  // The next allocation is the new callback copy. When it fails, Live() stays at 2, so the context
  // and the copy it already had are both kept.
  alloc.FailAt(calls + 1);
  EXPECT_EQ(GfxContextConnect(ctx, alloc.Table()), GFX_ERR_ALLOC_CONTEXT);
  EXPECT_EQ(alloc.Live(), 2u);

  // Any version 0x04xxxxxx is accepted; the copy gets no header.
  fake_ctx.hdr.version = 0x04123456;
  EXPECT_EQ(GfxContextConnect(&fake_ctx, alloc.Table()), GFX_OK);
  EXPECT_EQ(master_handle, &fake_ctx);
  const u32* copy = reinterpret_cast<const u32*>(master_cbft);
  // Slot 0 would hold the magic if this copy were given a header, as the one made by
  // GfxContextCreate is. Here it is still the caller's word.
  EXPECT_EQ(copy[0], alloc.Table()[0]);
  EXPECT_EQ(copy[4], alloc.Table()[4]);
  master_handle = ctx;  // let the fixture destroy the real one
}

// ---- Handles -------------------------------------------------------------------

using Handle = LibTest;

TEST_F(Handle, AllocateNeedsAContextAndReportsAllocationFailure) {
  // The marker 0x1234 shows that a failing call sets the pointer to null. GfxContextCreate behaves
  // differently: it leaves its output alone on failure.
  HDL* h = reinterpret_cast<HDL*>(0x1234);
  EXPECT_EQ(GfxHandleAllocate(&h), GFX_ERR_ALLOC_HANDLE);
  EXPECT_EQ(h, nullptr);
  Create();
  // Create has used calls 1 and 2, so the third is the handle's own allocation.
  alloc.FailAt(3);
  h = reinterpret_cast<HDL*>(0x1234);
  EXPECT_EQ(GfxHandleAllocate(&h), GFX_ERR_ALLOC_HANDLE);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(alloc.Live(), 2u);

  ASSERT_EQ(GfxHandleAllocate(&h), GFX_OK);
  ExpectHeader(h, 156);
  EXPECT_TRUE(BodyIsZero(h, 156));
  // A handle that was allocated but never initialised can be destroyed: its body is all zero, so
  // there is nothing to release besides the handle itself.
  EXPECT_EQ(GfxHandleDestroy(h), GFX_OK);
  EXPECT_EQ(alloc.Live(), 2u);
}

TEST_F(Handle, InitRejectsNullAndBoardSix) {
  Create();
  EXPECT_EQ(GfxHandleInit(0, nullptr), GFX_ERR_NULL_HANDLE);
  HDL* h = nullptr;
  // A pointer to a null handle is refused like a missing pointer, because initialisation works on
  // a handle that GfxHandleAllocate made before.
  EXPECT_EQ(GfxHandleInit(0, &h), GFX_ERR_NULL_HANDLE);
  EXPECT_EQ(GfxHandleInitOS(0, 0, 0, nullptr, &h), GFX_ERR_NULL_HANDLE);

  // Board 6 fails before detection and selects board 0 on the way out.
  MBS& mbs = master_handle->mbs;
  // Board 2 is made to look selected so that the switch on the way out is visible: its
  // select_state drops from 1 to 0 while that of board 0 rises to 1.
  mbs.selected = 2;
  mbs.entry[2].select_state = 1;
  ASSERT_EQ(GfxHandleAllocate(&h), GFX_OK);
  EXPECT_EQ(GfxHandleInit(6, &h), GFX_ERR_BAD_BOARDNUM);
  // A failed initialisation destroys the handle it was given and nulls the caller's pointer, so
  // the caller must not destroy it again.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(mbs.selected, 0);
  EXPECT_EQ(mbs.entry[2].select_state, 0);
  EXPECT_EQ(mbs.entry[0].select_state, 1);
  EXPECT_EQ(alloc.Live(), 2u);
  EXPECT_EQ(mbs.board_count, 0);
}

TEST_F(Handle, DestroyOfAnUnlistedHandleLeavesTheListAlone) {
  lib_context* ctx = Create();
  // Only this handle is entered in the list. Searching for loose therefore passes over a real
  // entry, which must stay linked.
  HDL* listed = Bare();
  ctx->handles = listed;
  HDL* loose = Bare();
  EXPECT_EQ(GfxHandleDestroy(loose), GFX_OK);
  EXPECT_EQ(ctx->handles, listed);
  EXPECT_EQ(listed->next, nullptr);
  EXPECT_EQ(GfxHandleDestroy(nullptr), GFX_ERR_NULL_HANDLE);
}

// Configuration image of a device: vendor, device id, revision.
struct ConfigImage {
  u8 bytes[256] = {};
  ConfigImage(u16 vendor, u16 device, u8 rev) {
    // Both ids are stored low byte first, as in PCI configuration space: 0x5333 becomes 0x33,
    // 0x53. The bytes that are not set here stay zero.
    bytes[0] = (u8)vendor;
    bytes[1] = (u8)(vendor >> 8);
    bytes[2] = (u8)device;
    bytes[3] = (u8)(device >> 8);
    bytes[8] = rev;
  }
};

TEST_F(Handle, InitFromConfigRefusesOtherVendors) {
  struct Case {
    u16 vendor;
    u16 family;
  };
  // The device id is the same in both rounds, so the vendor alone decides. 0x5333 is recognised
  // and its family recorded, 0x1234 gives no family, yet both are refused with the same status.
  for (Case c : {Case{0x5333, GFX_FAMILY_S3}, Case{0x1234, GFX_FAMILY_NONE}}) {
    SCOPED_TRACE(c.vendor);
    Create();
    ConfigImage image(c.vendor, 0x8811, 0);
    HDL* h = nullptr;
    // Device 33 is masked to 33 & 31 = 1 and function 9 to 9 & 7 = 1, so together with bus 1 the
    // stored address is 0x109.
    EXPECT_EQ(GfxHandleCreateOS(1, 33, 9, image.bytes, &h), GFX_ERR_UNSUPPORTED_FAMILY);
    EXPECT_EQ(h, nullptr);
    const MBS& mbs = master_handle->mbs;
    EXPECT_EQ(mbs.result[0], GFX_ERR_UNSUPPORTED_FAMILY);
    EXPECT_EQ(mbs.entry[0].address, (1 << 8) | (1 << 3) | 1);  // device and function masked
    EXPECT_EQ(mbs.entry[0].bus_kind, GFX_BUS_PCI);
    EXPECT_EQ(mbs.entry[0].select, _i_select_pci);
    EXPECT_STREQ(mbs.entry[0].name, "GLINT candidate");
    EXPECT_EQ(mbs.entry[0].family, c.family);
    EXPECT_EQ(alloc.Live(), 2u);
    // A count left behind by the refused handle would keep the record from being cleared by later
    // releases.
    for (int b = 0; b < GFX_MAX_BOARDS; b++) EXPECT_EQ(master_handle->opt[b].hdr.refcount, 0);
    EXPECT_EQ(GfxContextDestroy(master_handle), GFX_OK);
    EXPECT_EQ(alloc.Live(), 0u);
  }
  Create();
  HDL* h = nullptr;
  ASSERT_EQ(GfxHandleAllocate(&h), GFX_OK);
  // Here the handle is valid and the configuration image is missing, so the status is GFX_ERR_NULL
  // and not GFX_ERR_NULL_HANDLE. The handle is destroyed all the same.
  EXPECT_EQ(GfxHandleInitOS(0, 0, 0, nullptr, &h), GFX_ERR_NULL);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(alloc.Live(), 2u);
}

// Opens handles from a configuration image, with the fake family supplying what a device would
// report. A test creates the context and sets up family first, then calls Open. Each Open
// overwrites h without destroying the handle it held, so a test that opens twice has to save the
// first pointer.
class HandleFromConfig : public LibTest {
 protected:
  GFX_ERR Open(u16 chip, u16 board_code) {
    family.fill_chip = chip;
    // Word 2 of the fake EEPROM holds the board code. When it already matches, nothing is written,
    // so an EEPROM prepared by the test, for instance with a broken checksum, reaches the library
    // as it was left.
    if (family.eeprom[2] != board_code) family.SetBoardCode(board_code);
    ConfigImage image(0x3D3D, chip, 1);
    return GfxHandleCreateOS(0, 5, 0, image.bytes, &h);
  }
  fake::Family3D family;
  HDL* h = nullptr;
};

TEST_F(HandleFromConfig, BuildsTheHandleRecordsAndReleasesThemAgain) {
  lib_context* ctx = Create();
  // The words must be set before Open, because the screen size is taken over while the handle is
  // initialised.
  family.SetWord(11, 320);
  family.SetWord(12, 240);
  ASSERT_EQ(Open(8, 0xA42), GFX_OK);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(family.fill_calls, 1u);

  EXPECT_EQ(h->hdr.refcount, 1);
  EXPECT_EQ(h->self, h);
  EXPECT_EQ(h->ctx, ctx);
  EXPECT_EQ(h->cbft, master_cbft);
  EXPECT_EQ(h->mbs, &ctx->mbs);
  // The slots point into the context's arrays at the board number instead of at memory of the
  // handle's own. This is how several handles of one board come to share their state.
  EXPECT_EQ(h->ghw, &ctx->ghw[0]);
  EXPECT_EQ(h->opt, &ctx->opt[0]);
  EXPECT_EQ(h->io, &ctx->mbs.io[0]);
  EXPECT_EQ(h->off, &ctx->off[0]);
  EXPECT_EQ(h->crt, &ctx->crt[0]);
  EXPECT_EQ(h->membases, &ctx->membases[0]);
  EXPECT_EQ(h->membases->w16, 2);
  EXPECT_EQ(h->membases->count, 0);
  for (const void* counted : {(const void*)h->ghw, (const void*)h->opt, (const void*)h->io, (const void*)h->off})
    EXPECT_EQ(static_cast<const struct_header*>(counted)->refcount, 1);
  // Slots the library never fills, and the absent devices.
  EXPECT_EQ(h->lad, nullptr);
  EXPECT_EQ(h->mio, nullptr);
  EXPECT_EQ(h->buf, nullptr);
  for (int i = 1; i < 8; i++) EXPECT_EQ(h->ext[i], nullptr) << i;
  EXPECT_EQ(h->hdw[1], nullptr);
  EXPECT_EQ(h->hdw[2], nullptr);
  EXPECT_EQ(h->rec[1], nullptr);
  EXPECT_EQ(h->rec[2], nullptr);
  // Not entered in the handle list.
  EXPECT_EQ(ctx->handles, nullptr);

  ASSERT_NE(h->gdc, nullptr);
  ExpectHeader(h->gdc, 120);
  EXPECT_EQ(h->gdc->screen_mode, 1u);
  const call_ptr_ext* ext = static_cast<const call_ptr_ext*>(h->ext[0]);
  ASSERT_NE(ext, nullptr);
  ExpectHeader(ext, 408);
  EXPECT_EQ(ext->board_select, GfxBoardSelect);
  EXPECT_EQ(ext->option_query, GfxOptionQuery);
  EXPECT_EQ(ext->option_set, GfxOptionSet);
  EXPECT_EQ(ext->option_clear, GfxOptionClear);

  // Device 0 exported; screen size from EEPROM items 11 and 12.
  ASSERT_NE(h->hdw[0], nullptr);
  EXPECT_EQ(h->hdw[0]->board_code, 0xA42);
  EXPECT_EQ(h->hdw[0]->chip_code, 8);
  EXPECT_EQ(h->hdw[0]->chip_rev, 1);
  EXPECT_EQ(h->hdw[0]->family, GFX_FAMILY_3D);
  EXPECT_EQ(h->hdw[0]->bus_type, 4);
  ExpectHeader(h->hdw[0], 272);
  ExpectHeader(h->rec[0], 312);
  EXPECT_EQ(h->ghw->screen_width_mm, 320);
  EXPECT_EQ(h->ghw->screen_height_mm, 240);
  ASSERT_NE(h->rec[0]->board_name, nullptr);
  // Pointers are compared, not text: both records use one string. It goes with the handle, and the
  // device record that stays in the context then has a null name.
  EXPECT_EQ(h->hdw[0]->board_name, h->rec[0]->board_name);

  // Saved now because h cannot be read once it is destroyed. The records themselves lie in the
  // context and stay readable.
  GHW* ghw = h->ghw;
  OPT* opt = h->opt;
  EXPECT_EQ(GfxHandleDestroy(h), GFX_OK);
  // Left with the context: the device records; the counted ones keep only
  // their header.
  EXPECT_EQ(alloc.Live(), 4u);
  ExpectHeader(ghw, 48);
  EXPECT_TRUE(BodyIsZero(ghw, 48));
  ExpectHeader(opt, 28);
  EXPECT_TRUE(BodyIsZero(opt, 28));
  EXPECT_EQ(ctx->rec[0][0]->board_name, nullptr);
}

TEST_F(HandleFromConfig, TwoHandlesOfOneBoardShareTheCountedRecords) {
  Create();
  ASSERT_EQ(Open(8, 0xA42), GFX_OK);
  HDL* first = h;
  first->ghw->pitch = 1024;  // as a mode set would leave it
  // Opening the board again must not reset the shared records: the pitch of 1024 has to survive
  // both this call and the end of the first handle.
  ASSERT_EQ(Open(8, 0xA42), GFX_OK);
  HDL* second = h;
  ASSERT_NE(first, second);
  EXPECT_EQ(first->ghw, second->ghw);
  EXPECT_EQ(first->opt, second->opt);
  EXPECT_EQ(first->io, second->io);
  EXPECT_EQ(first->off, second->off);
  for (const void* counted : {(const void*)second->ghw, (const void*)second->opt, (const void*)second->io,
                              (const void*)second->off})
    EXPECT_EQ(static_cast<const struct_header*>(counted)->refcount, 2);
  // The device record was made anew for the second handle; the first
  // handle's board-name copy went with it instead of leaking.
  EXPECT_EQ(alloc.Live(), 2u + 2u + 3u + 3u + 1u);  // context and copy, device pair, two handles, one name

  GHW* ghw = second->ghw;
  EXPECT_EQ(GfxHandleDestroy(first), GFX_OK);
  EXPECT_EQ(ghw->hdr.refcount, 1);
  EXPECT_EQ(ghw->pitch, 1024);
  // The option bits are shared as well, so they still have to answer for the second handle after
  // the first one is gone.
  EXPECT_EQ(GfxOptionQuery(second, GFX_OPT_DEV0_PRESENT), 1);
  EXPECT_EQ(GfxHandleDestroy(second), GFX_OK);
  EXPECT_EQ(ghw->hdr.refcount, 0);
  EXPECT_EQ(ghw->pitch, 0);
  ExpectHeader(ghw, 48);
  EXPECT_EQ(alloc.Live(), 4u);
}

TEST_F(HandleFromConfig, ScreenSizeIsZeroWithoutAUsableEeprom) {
  struct Case {
    bool usable;
    bool broken_checksum;
  };
  // The two rounds are a backend without a usable EEPROM and a usable one whose checksum is wrong.
  // The words 320 and 240 are present in both, so the zero sizes come from the EEPROM being
  // refused and not from empty words. Opening still succeeds.
  for (Case c : {Case{false, false}, Case{true, true}}) {
    Create();
    family.eeprom_usable = c.usable;
    family.SetWord(11, 320);
    family.SetWord(12, 240);
    family.SetBoardCode(0xA42);
    if (c.broken_checksum) family.BreakChecksum();
    ASSERT_EQ(Open(8, 0xA42), GFX_OK);
    EXPECT_EQ(h->ghw->screen_width_mm, 0);
    EXPECT_EQ(h->ghw->screen_height_mm, 0);
    EXPECT_EQ(GfxHandleDestroy(h), GFX_OK);
    EXPECT_EQ(GfxContextDestroy(master_handle), GFX_OK);
    EXPECT_EQ(alloc.Live(), 0u);
  }
}

TEST_F(HandleFromConfig, ConsistencyChecksDestroyTheHandle) {
  struct Case {
    u16 chip;
    u16 board_code;
    GFX_ERR family_result;
    GFX_ERR expected;
  };
  // Code 0xA42 passes with chip 8 and fails with 2; 0xA31 passes with 0x3D07 and fails with
  // 0x4D07. Code 0xA40 accepts 0x1234, so in the row after it the refusal is due to chip 0xA0. The
  // last row repeats the passing first pair, so its failure can come only from the backend.
  const Case cases[] = {
      {8, 0xA42, GFX_OK, GFX_OK},                          // Gamma board with a Gamma
      {2, 0xA42, GFX_OK, GFX_ERR_BOARD_VS_CHIP},           // Gamma board code, another chip
      {0x3D07, 0xA31, GFX_OK, GFX_OK},
      {0x4D07, 0xA31, GFX_OK, GFX_ERR_BOARD_VS_CHIP},
      {9, 0xA43, GFX_OK, GFX_OK},
      {0x1234, 0xA40, GFX_OK, GFX_OK},                     // unlisted code: any chip
      {0xA0, 0xA40, GFX_OK, GFX_ERR_UNSUPPORTED_BOARD},    // S3 805
      {8, 0xA42, 0x06071600, 0x06071600},                  // family failure passes through
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " " << c.board_code);
    Create();
    family.boardinfo_result = c.family_result;
    EXPECT_EQ(Open(c.chip, c.board_code), c.expected);
    if (c.expected == GFX_OK) {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(GfxHandleDestroy(h), GFX_OK);
    } else {
      EXPECT_EQ(h, nullptr);
    }
    // GfxHandleDestroy takes the pointer by value and leaves h pointing at freed memory, so it is
    // reset before the next round.
    h = nullptr;
    EXPECT_EQ(master_handle->ghw[0].hdr.refcount, 0);
    EXPECT_EQ(master_handle->opt[0].hdr.refcount, 0);
    EXPECT_EQ(GfxContextDestroy(master_handle), GFX_OK);
    EXPECT_EQ(alloc.Live(), 0u);
  }
}

TEST_F(HandleFromConfig, EveryAllocationFailureIsReportedWithoutLeaks) {
  // Calls 1 and 2 create the context, 3 the handle; the rest are the
  // initialisation's own.
  Create();
  ASSERT_EQ(Open(8, 0xA42), GFX_OK);
  // A complete run without failures counts the allocations, so the loop can fail each of them
  // without a fixed number written here.
  u32 total = alloc.Calls();
  GfxHandleDestroy(h);
  GfxContextDestroy(master_handle);
  ASSERT_GT(total, 4u);

  for (u32 n = 3; n <= total; n++) {
    SCOPED_TRACE(n);
    // A fresh allocator starts counting again, so call n is the same one as in the counting run.
    // The loop begins at 3 because the context has to exist before Open can be tested.
    fake::Allocator local;
    ASSERT_EQ(GfxContextCreate(local.Table(), nullptr), GFX_OK);
    local.FailAt(n);
    h = nullptr;
    GFX_ERR status = Open(8, 0xA42);
    if (status == GFX_OK) {
      // Only the board-name copy may be missing.
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->rec[0]->board_name, nullptr);
      GfxHandleDestroy(h);
    } else {
      EXPECT_EQ(status, GFX_ERR_ALLOC_HANDLE);
      EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(GfxContextDestroy(master_handle), GFX_OK);
    EXPECT_EQ(local.Live(), 0u);
  }
}

TEST_F(Handle, VerifyBoardCodeAgainstChip) {
  fake::Family3D family;
  Create();
  HDL* h = BareWithDevice(GFX_FAMILY_3D);
  struct Case {
    u16 board_code;
    u16 chip;
    GFX_ERR expected;
  };
  // The codes are written straight into hdw[0], so each pair is checked without opening a board.
  // Chip 0x18 fits 0xC12 but not 0xC13. Chip 0xA0 passes with 0xB10, although opening refuses it
  // with 0xA40.
  const Case cases[] = {
      {0x951, 0x883D, GFX_OK}, {0x962, 0x5631, GFX_ERR_BOARD_VS_CHIP}, {0xA32, 0x3D07, GFX_OK},
      {0xA35, 0x4D07, GFX_OK}, {0xA44, 0x3D07, GFX_ERR_BOARD_VS_CHIP}, {0xA34, 9, GFX_OK},
      {0xA42, 8, GFX_OK},      {0xA42, 3, GFX_ERR_BOARD_VS_CHIP},       {0xC12, 0x18, GFX_OK},
      {0xC13, 0x18, GFX_ERR_BOARD_VS_CHIP}, {0xC14, 0x8018, GFX_OK},     {0xB10, 0xA0, GFX_OK},
  };
  for (const Case& c : cases) {
    h->hdw[0]->board_code = c.board_code;
    h->hdw[0]->chip_code = c.chip;
    EXPECT_EQ(_i_verify_handle(h), c.expected) << std::hex << c.board_code << " " << c.chip;
  }
  // Only device 0 has records on this handle. Asking for device 1 gives a bad handle status
  // instead of reading through a null pointer.
  EXPECT_EQ(_i_verify_boardcode_vs_chip_id(h, 1), GFX_ERR_BAD_HANDLE);
  GfxHandleDestroy(h);
}

}  // namespace
