// Test helpers for the library core: a counting allocator for the callback
// table, and a fake "3D" family backend that takes the place of the real
// one in the family table while it lives.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "gfxint.h"

namespace fake {

// Callback table over malloc: logs every allocation (slot and size) and
// free, and can make a given allocation (by call number, 1-based, both
// allocate slots counted together) return NULL.
class Allocator {
 public:
  struct Call {
    u32 slot;  // 4 records, 6 lists
    u32 size;
    bool failed;
  };

  Allocator();
  ~Allocator();
  const u32* Table() const { return table_; }

  void FailAt(u32 call) { fail_at_.push_back(call); }
  void FailFrom(u32 call) { fail_from_ = call; }
  void Disarm() {
    fail_at_.clear();
    fail_from_ = 0;
  }
  u32 Calls() const { return (u32)calls_.size(); }
  const std::vector<Call>& Log() const { return calls_; }
  size_t Live() const { return live_.size(); }
  u32 Frees() const { return frees_; }
  bool IsLive(const void* p) const;

 private:
  static void* AllocRecord(u32 size);
  static void* AllocList(u32 size);
  static void Free(void* p);
  void* Alloc(u32 slot, u32 size);
  // The newest allocator serves the callback functions; a nested one hands
  // back to the outer one when it goes.
  static Allocator* current_;
  Allocator* previous_ = nullptr;

  u32 table_[10];
  u32 frees_ = 0;
  u32 fail_from_ = 0;
  std::vector<u32> fail_at_;
  std::vector<Call> calls_;
  std::vector<void*> live_;
};

// One aperture the fake backend maps for device 0.
struct Aperture {
  u16 bar;        // BAR index whose region is mapped
  u16 kind;       // aperture kind (7 stays mapped at destruction)
  u32 length;     // bytes to map
  u32 move_to;    // nonzero: the BAR is moved here first and its old value saved (kind 4)
};

// While alive, the "3D" row of the family table points to this backend.
class Family3D {
 public:
  Family3D();
  ~Family3D();
  static Family3D* Current() { return current_; }

  // Board code in EEPROM word 2; the checksum in word 0 is kept right.
  void SetBoardCode(u16 code);
  void SetWord(u16 index, u16 value);
  void BreakChecksum() { eeprom[0] ^= 0x5555; }

  u16 eeprom[64] = {};
  bool eeprom_usable = true;   // sets the EEPROM option
  bool make_dev1 = false;      // sets the option that creates device 1
  std::vector<Aperture> apertures;
  GFX_ERR board_found_result = GFX_OK;
  u16 found_family = 0;        // nonzero: the board-found hook rewrites the entry's family
  GFX_ERR boardinfo_result = GFX_OK;
  GFX_ERR destroy_result = GFX_OK;
  u16 fill_chip = 8;           // chip code the configuration-image fill reports

  u32 board_found_calls = 0;
  u32 boardinfo_calls = 0;
  u32 destroy_calls = 0;
  u32 fill_calls = 0;

 private:
  static GFX_ERR BoardFound(HDL* h, u16 board);
  static GFX_ERR GetBoardinfo(HDL* h, u16 dev);
  static GFX_ERR DestroyHandle(HDL* h, u16 dev);
  static u32 EeromRead(HDL* h, u16 index);
  static GFX_ERR EeromWrite(HDL* h, u16 index, u16 value);
  static GFX_ERR Fill(HDL* h, const u8* config);
  void Fix();

  static Family3D* current_;
  gfx_family_slots saved_{};
  gfx_family_slots* row_ = nullptr;
};

// Fixture of the core's tests: a context over the counting allocator,
// destroyed again after every test.
class LibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_handle = nullptr;
    master_cbft = nullptr;
  }
  void TearDown() override {
    if (master_handle) GfxContextDestroy(master_handle);
    master_handle = nullptr;
    master_cbft = nullptr;
  }
  lib_context* Create() {
    lib_context* ctx = nullptr;
    EXPECT_EQ(GfxContextCreate(alloc.Table(), &ctx), GFX_OK);
    return ctx;
  }
  // A handle wired to the context as initialisation wires it, without
  // detection; optionally with board b's options and a device-0 record.
  HDL* Bare() {
    HDL* h = nullptr;
    EXPECT_EQ(GfxHandleAllocate(&h), GFX_OK);
    h->cbft = master_cbft;
    h->ctx = master_handle;
    h->mbs = &master_handle->mbs;
    return h;
  }
  HDL* BareWithDevice(u16 family, u16 board = 0) {
    HDL* h = Bare();
    _i_ref_struct(&h->opt, &master_handle->opt[board]);
    EXPECT_EQ(_i_init_hdw(h, 0, family, board), family == GFX_FAMILY_S3 || family == GFX_FAMILY_3D
                                                     ? GFX_OK
                                                     : GFX_ERR_UNSUPPORTED_BOARD);
    GfxOptionSet(h, GFX_OPT_DEV0_PRESENT);
    return h;
  }

  Allocator alloc;
};

}  // namespace fake
