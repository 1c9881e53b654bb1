/*
 * Stands in for the library's allocator and for its "3D" hardware backend, so that tests can make
 * calls fail and count them. The callbacks are plain functions without an object argument, so each
 * reaches its instance through a static current pointer, set by the constructor. Allocations are
 * logged and kept in a live list until freed. The backend patches the family table's row, answers
 * from the instance's EEPROM image and result fields, and puts the row back when destroyed.
 */
#include "fake_family.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gfxos.h"

namespace fake {

// ---- Allocator ---------------------------------------------------------------

Allocator* Allocator::current_ = nullptr;

Allocator::Allocator() {
  std::memset(table_, 0, sizeof(table_));
  table_[3] = 0x33333333;  // kept by the library's copy
  table_[4] = reinterpret_cast<u32>(&AllocRecord);
  table_[5] = reinterpret_cast<u32>(&Free);
  table_[6] = reinterpret_cast<u32>(&AllocList);
  table_[7] = reinterpret_cast<u32>(&Free);
  table_[8] = 0x88888888;
  table_[9] = 0x99999999;
  // Links the allocators as a stack, so they must be destroyed in reverse order of construction.
  previous_ = current_;
  current_ = this;
}

Allocator::~Allocator() {
  for (void* p : live_) std::free(p);
  current_ = previous_;
}

bool Allocator::IsLive(const void* p) const { return std::find(live_.begin(), live_.end(), p) != live_.end(); }

void* Allocator::AllocRecord(u32 size) { return current_ ? current_->Alloc(4, size) : nullptr; }
void* Allocator::AllocList(u32 size) { return current_ ? current_->Alloc(6, size) : nullptr; }

void* Allocator::Alloc(u32 slot, u32 size) {
  u32 n = (u32)calls_.size() + 1;
  // Failed calls are logged too and so advance the number: FailFrom(3) lets calls 1 and 2 through
  // and fails 3, 4 and so on. A fail_from_ of 0 turns this off.
  bool fail = (fail_from_ && n >= fail_from_) || std::find(fail_at_.begin(), fail_at_.end(), n) != fail_at_.end();
  calls_.push_back({slot, size, fail});
  if (fail) return nullptr;
  // Filled with garbage: the library must zero what it uses.
  void* p = std::malloc(size);
  std::memset(p, 0xA5, size);
  live_.push_back(p);
  return p;
}

// Searches the newest allocator's list alone: freeing an outer allocator's block while a nested
// one lives ends in the abort.
void Allocator::Free(void* p) {
  Allocator* a = current_;
  if (!a || !p) return;
  auto it = std::find(a->live_.begin(), a->live_.end(), p);
  if (it == a->live_.end()) std::abort();  // not ours, or freed twice
  a->live_.erase(it);
  a->frees_++;
  std::free(p);
}

// ---- Fake "3D" backend ---------------------------------------------------------

Family3D* Family3D::current_ = nullptr;

Family3D::Family3D() {
  for (gfx_family_slots& row : gfx_family_table)
    if (row.family == GFX_FAMILY_3D) row_ = &row;
  // Copied before the hooks below overwrite the row; the destructor restores from it.
  saved_ = *row_;
  row_->board_found = BoardFound;
  row_->get_boardinfo = GetBoardinfo;
  row_->destroy_handle = DestroyHandle;
  row_->eerom_read = EeromRead;
  row_->eerom_write = EeromWrite;
  row_->fill_from_config = Fill;
  row_->export_family = nullptr;
  current_ = this;
  SetBoardCode(0xA40);
}

Family3D::~Family3D() {
  *row_ = saved_;
  current_ = nullptr;
}

// Word 0 holds the checksum of words 1 to 63, so a value set into word 0 through SetWord is
// overwritten at once.
void Family3D::Fix() { eeprom[0] = _i_crc_calc(eeprom + 1, 63); }

void Family3D::SetBoardCode(u16 code) { SetWord(2, code); }

void Family3D::SetWord(u16 index, u16 value) {
  eeprom[index] = value;
  Fix();
}

GFX_ERR Family3D::BoardFound(HDL* h, u16 board) {
  current_->board_found_calls++;
  // The family is rewritten even when the result returned is an error.
  if (current_->found_family) h->mbs->entry[board].family = current_->found_family;
  return current_->board_found_result;
}

namespace {

void describe_device(HDL* h, u16 dev, Family3D* f) {
  hdw_record* rec = h->rec[dev];
  GfxOptionSet(h, (u16)(GFX_OPT_DEV0_PRESENT + dev));
  rec->board_code = f->eeprom[2];
  rec->bus_type = 4;
  rec->mclk = 60000000;
  if (dev != 0) return;
  rec->eerom_size = 64;
  // The record points at the fixture's own array, so later edits to the EEPROM show through it.
  rec->eerom_shadow = f->eeprom;
  if (f->eeprom_usable) GfxOptionSet(h, GFX_OPT_EEROM);
  if (f->make_dev1) GfxOptionSet(h, GFX_OPT_MAKE_DEV1);
}

}  // namespace

GFX_ERR Family3D::GetBoardinfo(HDL* h, u16 dev) {
  Family3D* f = current_;
  f->boardinfo_calls++;
  hdw_record* rec = h->rec[dev];
  rec->pci_address = h->mbs->entry[rec->board_num].address;
  _i_pci_get_chipcode(h, dev, &rec->chip_code, &rec->chip_rev);
  describe_device(h, dev, f);
  if (dev != 0) return f->boardinfo_result;

  MEMBASES* mb = h->membases;
  for (const Aperture& ap : f->apertures) {
    u16 i = (u16)mb->count;
    MEMBASES_ENTRY* e = &mb->entry[i];
    SAVED_BAR* saved = &mb->saved[i];
    // BAR registers are four bytes apart from 0x10: BAR 2 gives 0x18.
    u16 reg = (u16)(0x10 + 4 * ap.bar);
    u32 old = _i_pci_read_long(h, rec->pci_address, reg);
    if (ap.move_to) {
      _i_pci_write_long(h, rec->pci_address, reg, ap.move_to);
      *saved = {4, rec->pci_address, reg, 0, old, 0};
    }
    // Read back after any move, with the flag bits masked off: 0xE0000008 becomes 0xE0000000.
    e->phys = _i_pci_read_long(h, rec->pci_address, reg) & ~0xFu;
    e->size = ap.length;
    e->length = ap.length;
    e->kind = ap.kind;
    if (_i_os_addr_xlate(h, e, saved) != GFX_OK) return GFX_ERR_OS;
    // Counted only once mapped, so a failed translation leaves its entry outside the count.
    mb->count++;
  }
  return f->boardinfo_result;
}

GFX_ERR Family3D::DestroyHandle(HDL*, u16) {
  current_->destroy_calls++;
  return current_->destroy_result;
}

u32 Family3D::EeromRead(HDL*, u16 index) { return index < 64 ? current_->eeprom[index] : 0xFFFF; }

// Leaves word 0 alone, unlike SetWord; an index past 63 is dropped but still reports success.
GFX_ERR Family3D::EeromWrite(HDL*, u16 index, u16 value) {
  if (index < 64) current_->eeprom[index] = value;
  return GFX_OK;
}

GFX_ERR Family3D::Fill(HDL* h, const u8* config) {
  Family3D* f = current_;
  f->fill_calls++;
  // Must come first, as the lines below fill the device 0 record. No apertures are mapped on this
  // path.
  GFX_ERR status = _i_init_hdw(h, 0, GFX_FAMILY_3D, 0);
  if (status != GFX_OK) return status;
  hdw_record* rec = h->rec[0];
  rec->pci_address = h->mbs->entry[0].address;
  rec->chip_code = f->fill_chip;
  rec->chip_rev = config[8];
  describe_device(h, 0, f);
  return f->boardinfo_result;
}

}  // namespace fake
