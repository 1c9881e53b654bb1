// GLINT and PERMEDIA family: the 64-word parameter EEPROM. The words live in
// a Microwire part behind the board control register, an I2C part on the
// Delta/Gamma or PERMEDIA 2 I/O pins, or a block of the flash video BIOS.
// They are read into a cache on first use; a changed flash block is written
// back when the handle goes. All registers are device 0's.
#include "g_glint.h"
#include "gfxos.h"

namespace {

// The cache allocation, the index checks and the 128-byte flash block all follow from this count.
constexpr u16 kWords = 64;
// The poll limits count loop passes, not time, so the real timeout depends on how long a register
// or ROM read takes.
constexpr u32 kUwireReadyPolls = 1000000;
constexpr u32 kAckPolls = 1000;
constexpr u32 kVerifyTries = 100;
// Tries for one flash sector or page before the error of the last try is returned.
constexpr u32 kAttempts = 1000;
constexpr u32 kAmdPolls = 10000000;
constexpr u32 kPagePolls = 1000000;

// _i_glint_eerom_read, _i_glint_eerom_write and _i_glint_eerom_flush test the result for null; the
// lower-level helpers use it directly and need a handle with a record.
hdw_record* rec0(HDL* h) { return h ? h->rec[0] : nullptr; }

bool opt(HDL* h, u16 option) { return GfxOptionQuery(h, option) != 0; }

// ---- Microwire on the board control register --------------------------------

void uw_out(HDL* h, u32 v) {
  // v holds the three Microwire outputs: 0x08 chip select, 0x10 data and 0x20 clock. All three are
  // replaced at once, and the other bits of the shared board control register are kept.
  u32 x = _i_glint_rd(h, 0, GLINT_BOARD_CONTROL);
  _i_glint_wr(h, 0, GLINT_BOARD_CONTROL, (x & ~0x38u) | v);
}

u32 uw_in(HDL* h) { return (_i_glint_rd(h, 0, GLINT_BOARD_CONTROL) >> 4) & 1; }

// Takes the CPU for the whole transfer, so each call must be paired with _i_glint_exit_romrdwr,
// which gives it back.
void _i_glint_init_romrdwr(HDL* h) {
  rec0(h)->eerom_size = kWords;
  _i_os_grab_CPU(h);
  uw_out(h, 0);
  // Sends 64 clock pulses with chip select low, so the part starts from an idle state before the
  // first command.
  for (int i = 0; i < 64; i++) {
    uw_out(h, 0x20);
    uw_out(h, 0);
  }
}

void _i_glint_exit_romrdwr(HDL* h) {
  uw_out(h, 0);
  _i_os_ungrab_CPU(h);
}

// Sends nine bits, highest first: a start bit, a two-bit opcode and a six-bit address. Reading
// word 5 sends 0x18 << 4 | 5 = 0x185, which is 1, 10, 000101.
void _i_glint_send_cmd(HDL* h, u32 cmd, u32 address) {
  uw_out(h, 8);
  u32 word = cmd << 4 | (address & 0x3F);
  for (int bit = 8; bit >= 0; bit--) {
    u32 b = (word >> bit) & 1;
    // Data is set up with the clock low and then held while the clock rises, the edge on which the
    // part takes it. The last pass leaves the clock high, so the caller has to lower it.
    uw_out(h, b * 0x10 | 8);
    uw_out(h, b * 0x10 | 0x28);
  }
}

// ---- I2C lines ----------------------------------------------------------------

enum i2c_pins { PINS_NONE, PINS_DELTA, PINS_P2 };

// With PINS_NONE the line writes touch no register and sda_in reads 0.
i2c_pins pins(HDL* h) {
  u16 chip = rec0(h)->chip_code;
  if (glint_is_delta(chip)) return PINS_DELTA;
  if (glint_is_p2(chip)) return PINS_P2;
  return PINS_NONE;
}

void line(HDL* h, u32 delta_bit, u32 p2_bit, u32 value) {
  switch (pins(h)) {
    case PINS_DELTA: {
      u8 v = _i_glint_rdb(h, 0, GLINT_PERMEDIA_SERIAL);
      _i_glint_wrb(h, 0, GLINT_PERMEDIA_SERIAL, (u8)((v & ~delta_bit) | (value ? delta_bit : 0)));
      break;
    }
    case PINS_P2: {
      u32 v = _i_glint_rd(h, 0, GLINT_VS_SERIAL_BUS);
      _i_glint_wr(h, 0, GLINT_VS_SERIAL_BUS, (v & ~p2_bit) | (value ? p2_bit : 0));
      break;
    }
    case PINS_NONE:
      break;
  }
  // Every line change pays this delay, and it is what sets the pace of the I2C clock.
  _i_io_delay(h, 1);
}

void sda(HDL* h, u32 v) { line(h, 0x01, 0x04, v); }
void scl(HDL* h, u32 v) { line(h, 0x02, 0x08, v); }

// The input bit differs from the output bit: data is driven on bit 0 and read on bit 2 on Delta,
// and the other way round on PERMEDIA 2.
u32 sda_in(HDL* h) {
  switch (pins(h)) {
    case PINS_DELTA: return (_i_glint_rdb(h, 0, GLINT_PERMEDIA_SERIAL) >> 2) & 1;
    case PINS_P2: return _i_glint_rd(h, 0, GLINT_VS_SERIAL_BUS) & 1;
    case PINS_NONE: break;
  }
  return 0;
}

void _i_glint_i2c_eerom_prepare(HDL* h) {
  if (pins(h) == PINS_DELTA) {
    u8 v = _i_glint_rdb(h, 0, GLINT_PERMEDIA_SERIAL);
    // The mask clears bits 0, 1 and 7, so the XOR then sets them whatever they were: 0x15 becomes
    // 0x97. Finish uses the same mask but leaves bit 7 clear, giving 0x17.
    _i_glint_wrb(h, 0, GLINT_PERMEDIA_SERIAL, (u8)((v & 0x7C) ^ 0x83));
    _i_io_delay(h, 1);
  } else {
    sda(h, 1);
    scl(h, 1);
  }
}

void _i_glint_i2c_eerom_finish(HDL* h) {
  if (pins(h) == PINS_DELTA) {
    u8 v = _i_glint_rdb(h, 0, GLINT_PERMEDIA_SERIAL);
    _i_glint_wrb(h, 0, GLINT_PERMEDIA_SERIAL, (u8)((v & 0x7C) ^ 0x03));
    _i_io_delay(h, 1);
  } else {
    sda(h, 1);
    scl(h, 1);
  }
}

// Data falling while the clock is high is the I2C start condition. Both lines are raised first, so
// the same sequence also works as a repeated start in the middle of a transfer.
void _i_glint_i2c_eerom_start(HDL* h) {
  _i_glint_i2c_eerom_prepare(h);
  sda(h, 1);
  scl(h, 1);
  sda(h, 0);
  scl(h, 0);
}

void _i_glint_i2c_eerom_stop(HDL* h) {
  // Data is lowered while the clock is still low from the last bit, so that its later rise with
  // the clock high is seen as the stop condition.
  sda(h, 0);
  scl(h, 1);
  sda(h, 1);
  _i_glint_i2c_eerom_finish(h);
}

// Expects the clock low and leaves it low, so data never changes while the clock is high; such a
// change would read as a start or stop.
void bit_out(HDL* h, u32 b) {
  sda(h, b);
  scl(h, 1);
  scl(h, 0);
}

u32 bit_in(HDL* h) {
  // Raising the data line releases it, so that the part can drive it while the clock is high.
  sda(h, 1);
  scl(h, 0);
  scl(h, 1);
  u32 b = sda_in(h);
  scl(h, 0);
  return b;
}

GFX_ERR _i_glint_i2c_eerom_send_byte(HDL* h, u8 value) {
  for (int bit = 7; bit >= 0; bit--) bit_out(h, (value >> bit) & 1);
  // The part acknowledges by pulling data low. Each poll is a full clock pulse, and the first 0
  // ends the wait.
  for (u32 i = 0; i < kAckPolls; i++)
    if (bit_in(h) == 0) return GFX_OK;
  return GLINT_ERR_I2C_ACK;
}

void _i_glint_i2c_eerom_receive_byte(HDL* h, u32 last, u8* value) {
  u8 v = 0;
  for (int bit = 7; bit >= 0; bit--) v = (u8)(v << 1 | bit_in(h));
  // The ninth bit is the master's answer: 0 acknowledges and asks for another byte, 1 ends the
  // read.
  bit_out(h, last);
  *value = v;
}

// ---- Flash video BIOS ---------------------------------------------------------

const MEMBASES_ENTRY* rom_window(HDL* h) {
  MEMBASES* mb = h->membases;
  u16 la = rec0(h)->la_index;
  // The ROM is reached through the linear aperture, so that entry must exist, be of the linear
  // kind and be mapped.
  if (!mb || la >= mb->count || mb->entry[la].kind != GFX_AP_LINEAR || !mb->entry[la].mapped) return nullptr;
  return &mb->entry[la];
}

// Without a window, or beyond its end, the result is 0xFF, the value of erased flash, so the
// signature test in _i_glint_eerom_get_offset fails instead of reading outside the mapping.
u8 rom_rd(HDL* h, u32 off) {
  const MEMBASES_ENTRY* e = rom_window(h);
  if (!e || off >= e->length) return 0xFF;
  return _i_loadb(h, e->mapped + off);
}

void rom_wr(HDL* h, u32 off, u8 v) {
  const MEMBASES_ENTRY* e = rom_window(h);
  if (!e || off >= e->length) return;
  _i_storeb(h, e->mapped + off, v);
}

// rom_rd and rom_wr are used between this call and rom_off; both functions that open the window
// close it again before they return.
void rom_on(HDL* h) {
  _i_glint_wr(h, 0, GLINT_VS_CONFIGURATION, _i_glint_rd(h, 0, GLINT_VS_CONFIGURATION) | 0x1F0);
  _i_glint_wr(h, 0, GLINT_APERTURE_ONE, 0x200);
}

void rom_off(HDL* h) { _i_glint_wr(h, 0, GLINT_APERTURE_ONE, 0); }

// The offset is stored low byte first, so bytes 0x00 and 0x7C give 0x7C00, and it cannot exceed
// 0xFFFF.
u32 rom_block_offset(HDL* h) { return rom_rd(h, 10) | (u32)rom_rd(h, 11) << 8; }

// The part accepts a command only after the two unlock writes in exactly this order and at these
// addresses.
void jedec(HDL* h, u8 cmd) {
  rom_wr(h, 0x5555, 0xAA);
  rom_wr(h, 0x2AAA, 0x55);
  rom_wr(h, 0x5555, cmd);
}

// A known part that is marked as not programmable gives null just like an unknown one, so callers
// need a single test.
const flash_dev* _i_glint_eerom_flash_check_device_support(u8 maker, u8 device) {
  const flash_dev* t = maker == 0x01 ? amd_dev : maker == 0x1F ? atmel_dev : maker == 0xBF ? sst_dev : nullptr;
  if (!t) return nullptr;
  for (; t->id; t++)
    if (t->id == device) return t->programmable ? t : nullptr;
  return nullptr;
}

GFX_ERR _i_glint_eerom_flash_identify(HDL* h, u8* maker, const flash_dev** part) {
  jedec(h, 0x90);
  _i_io_delay(h, 5000);
  *maker = rom_rd(h, 0);
  // In identification mode offset 0 returns the maker and offset 1 the device, so both must be
  // read before the mode is left.
  u8 device = rom_rd(h, 1);
  *part = _i_glint_eerom_flash_check_device_support(*maker, device);
  // Identification mode is left in every case, so the BIOS reads as code
  // again even for a part that is refused.
  jedec(h, 0xF0);
  _i_io_delay(h, 5000);
  return *part ? GFX_OK : GFX_ERR_UNSUPPORTED_EEROM;
}

// Completion: the byte at offset 0 reads the same 7 times in a row (the
// toggle bit stops toggling).
bool finish(HDL* h, u32 polls) {
  u8 last = rom_rd(h, 0);
  u32 same = 1;
  for (u32 i = 1; i < polls; i++) {
    u8 v = rom_rd(h, 0);
    if (v == last) {
      // The first read already counts as one, so six more equal reads complete the run. A single
      // differing byte starts the count again.
      if (++same >= 7) return true;
    } else {
      last = v;
      same = 1;
    }
  }
  return false;
}

bool _i_glint_eerom_flash_amd_finish_page(HDL* h) { return finish(h, kAmdPolls); }
bool _i_glint_eerom_flash_atmel_finish_page(HDL* h) { return finish(h, kPagePolls); }

// Needed before each byte on the AMD part, while the page-write parts take one unlock for a whole
// page.
void _i_glint_eerom_flash_amd_unlock_byte(HDL* h) { jedec(h, 0xA0); }
void _i_glint_eerom_flash_atmel_unlock_page(HDL* h) { jedec(h, 0xA0); }

// Sector erase takes six writes: the 0x80 command, a second unlock pair and then 0x30 at an
// address inside the sector. first is a byte offset, not a sector number.
bool _i_glint_eerom_flash_amd_erase_page(HDL* h, u32 first) {
  jedec(h, 0x80);
  rom_wr(h, 0x5555, 0xAA);
  rom_wr(h, 0x2AAA, 0x55);
  rom_wr(h, first, 0x30);
  return _i_glint_eerom_flash_amd_finish_page(h);
}

// The parameter block: 64 words and a balance byte at the offset that ROM
// bytes 10-11 give.
GFX_ERR _i_glint_eerom_get_offset(HDL* h, u32* offset) {
  // The ROM window must be open. Word 1 must hold the signature 0x4433 and word 2 one of the
  // listed board codes; the offset is stored only when both match.
  u32 off = rom_block_offset(h);
  u16 w1 = (u16)(rom_rd(h, off + 2) | rom_rd(h, off + 3) << 8);
  u16 w2 = (u16)(rom_rd(h, off + 4) | rom_rd(h, off + 5) << 8);
  bool p2_board = w2 == GFX_BOARD_VELARA_LITE_2 || w2 == GFX_BOARD_VELARA_LITE_2_AGP ||
                  w2 == GFX_BOARD_VELARA_LITE_2V || w2 == GFX_BOARD_VELARA_LITE_2R || w2 == GFX_BOARD_VELARA_PRO_2V ||
                  w2 == GFX_BOARD_VELARA_PRO_2R;
  if (w1 != 0x4433 || !p2_board) return GFX_ERR_UNSUPPORTED_EEROM;
  *offset = off;
  return GFX_OK;
}

// buf is indexed by ROM offset and spans the whole programmed size, but prepare_job fills only the
// units from first to last. The job owns it until free_job.
struct flash_job {
  u8* buf;
  u32 size;     // buffer and programmed size
  u32 unit;     // sector or page size
  u32 first;    // first and last unit to rewrite
  u32 last;
};

u8 unit_sum(const u8* p, u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; i++) s += p[i];
  return (u8)s;
}

// Builds the new contents of the units that hold the block. The block must
// lie wholly inside the programmed size: its offset comes from the BIOS.
GFX_ERR prepare_job(HDL* h, u32 unit, u32 size, flash_job* job) {
  u32 off = 0;
  GFX_ERR st = _i_glint_eerom_get_offset(h, &off);
  if (st != GFX_OK) return st;
  if (off + 0x81 > size) return GFX_ERR_UNSUPPORTED_EEROM;
  job->unit = unit;
  job->size = size;
  job->first = off / unit;
  // With off 0x7C00 and 128-byte units, first is 0xF8 and last is 0xF9, because the balance byte
  // lies at 0x7C80. A block that ends exactly on a unit boundary also names the next unit, and the
  // clamp below keeps that inside the part.
  job->last = (off + 0x81) / unit;
  if (job->last >= size / unit) job->last = size / unit - 1;
  CBFT* cb = h->cbft;
  job->buf = (cb && cb->alloc_list) ? static_cast<u8*>(cb->alloc_list(size)) : nullptr;
  if (!job->buf) return GLINT_ERR_FLASH_ALLOC;
  u32 begin = job->first * unit, end = (job->last + 1) * unit;
  // Flash is rewritten in whole units, so the BIOS bytes around the block must be read first and
  // programmed back unchanged.
  for (u32 a = begin; a < end; a++) job->buf[a] = rom_rd(h, a);
  u8 old_sum = unit_sum(job->buf + begin, end - begin);
  const u16* words = rec0(h)->eerom_shadow;
  for (u32 i = 0; i < kWords; i++) {
    job->buf[off + 2 * i] = (u8)words[i];
    job->buf[off + 2 * i + 1] = (u8)(words[i] >> 8);
  }
  job->buf[off + 0x80] = 0;
  u8 new_sum = unit_sum(job->buf + begin, end - begin);
  // Makes the byte sum of the rewritten units the same as before, so a checksum over the BIOS
  // still holds. With an old sum of 0x10 and a new sum of 0x35 the byte is 0xDB, as 0x35 + 0xDB
  // ends in 0x10. The balance byte has to be zeroed before new_sum is taken.
  job->buf[off + 0x80] = (u8)(old_sum - new_sum);
  return GFX_OK;
}

void free_job(HDL* h, flash_job* job) {
  if (job->buf && h->cbft && h->cbft->free_list) h->cbft->free_list(job->buf);
  job->buf = nullptr;
}

bool unit_matches(HDL* h, const flash_job* job, u32 u) {
  for (u32 a = u * job->unit; a < (u + 1) * job->unit; a++)
    if (rom_rd(h, a) != job->buf[a]) return false;
  return true;
}

GFX_ERR _i_glint_eerom_flash_amd_program(HDL* h, const flash_dev* part, u32 size) {
  // Only the 29F010 with its 16 KB sectors is programmed; the other listed
  // parts are identified but refused here.
  if (part->id != 0x20) return GFX_ERR_UNSUPPORTED_EEROM;
  flash_job job{};
  GFX_ERR st = prepare_job(h, 0x4000, size, &job);
  // prepare_job fails either before its allocation or because of it, so there is no buffer to free
  // here.
  if (st != GFX_OK) return st;
  for (u32 u = job.first; u <= job.last && st == GFX_OK; u++) {
    for (u32 attempt = 0; attempt < kAttempts; attempt++) {
      // Each attempt erases again, because programming can only turn 1 bits into 0 and a failed
      // byte cannot be corrected in place.
      if (!_i_glint_eerom_flash_amd_erase_page(h, u * job.unit)) {
        st = GLINT_ERR_FLASH_TIMEOUT;
        continue;
      }
      for (u32 a = u * job.unit; a < (u + 1) * job.unit; a++) {
        _i_glint_eerom_flash_amd_unlock_byte(h);
        rom_wr(h, a, job.buf[a]);
        _i_glint_eerom_flash_amd_finish_page(h);
      }
      // The read-back comparison decides success. After a mismatch the sector is tried again, and
      // a unit that uses up its attempts stops the outer loop too.
      st = unit_matches(h, &job, u) ? GFX_OK : GFX_ERR_CRC_EEROM;
      if (st == GFX_OK) break;
    }
  }
  free_job(h, &job);
  return st;
}

GFX_ERR _i_glint_eerom_flash_atmel_sst_program(HDL* h, const flash_dev* part, u32 size) {
  u32 page;
  // The page size follows from the device id alone. An id without a case is refused before a
  // buffer is allocated.
  switch (part->id) {
    case 0x07: case 0x08: case 0x35: case 0x3D: case 0x5D: case 0xD5: page = 128; break;
    case 0x10: case 0x12: case 0xBA: case 0xDA: page = 256; break;
    case 0xBC: case 0xDC: page = 64; break;
    default: return GFX_ERR_UNSUPPORTED_EEROM;
  }
  flash_job job{};
  GFX_ERR st = prepare_job(h, page, size, &job);
  if (st != GFX_OK) return st;
  for (u32 u = job.first; u <= job.last && st == GFX_OK; u++) {
    for (u32 attempt = 0; attempt < kAttempts; attempt++) {
      _i_glint_eerom_flash_atmel_unlock_page(h);
      // There is no separate erase: the part loads a complete page and programs it once bytes stop
      // arriving, so nothing slow may be put between these writes.
      for (u32 a = u * page; a < (u + 1) * page; a++) rom_wr(h, a, job.buf[a]);
      if (!_i_glint_eerom_flash_atmel_finish_page(h)) {
        st = GLINT_ERR_FLASH_TIMEOUT;
        continue;
      }
      st = unit_matches(h, &job, u) ? GFX_OK : GFX_ERR_CRC_EEROM;
      if (st == GFX_OK) break;
    }
  }
  free_job(h, &job);
  return st;
}

// Kind of store, decided once on a board that offers both I2C and flash.
enum store_kind { STORE_SERIAL, STORE_I2C, STORE_FLASH };

store_kind kind(HDL* h) {
  if (opt(h, GFX_OPT_I2C_EEROM) && opt(h, GFX_OPT_FLASH_EEROM)) {
    // Word 1 read over I2C decides: 0x4433 there means that the I2C part holds the parameters.
    // Clearing the losing option makes the choice stick, so later calls skip this probe.
    if (_i_glint_eerom_rd_i2c(h, 1) == 0x4433)
      GfxOptionClear(h, GFX_OPT_FLASH_EEROM);
    else
      GfxOptionClear(h, GFX_OPT_I2C_EEROM);
  }
  if (opt(h, GFX_OPT_I2C_EEROM)) return STORE_I2C;
  if (opt(h, GFX_OPT_FLASH_EEROM)) return STORE_FLASH;
  return STORE_SERIAL;
}

}  // namespace

// ---- JEDEC parts ----------------------------------------------------------------

const flash_dev amd_dev[] = {
    {0x20, "29F010", 1, 128 * 1024}, {0xA1, "28F256", 0, 32 * 1024},  {0x2F, "28F256A", 1, 32 * 1024},
    {0x25, "28F512", 0, 64 * 1024},  {0xAE, "28F512A", 1, 64 * 1024}, {0xA7, "28F010", 0, 128 * 1024},
    {0xA2, "28F010A", 1, 128 * 1024}, {0x2A, "28F020", 0, 256 * 1024}, {0x29, "28F020A", 1, 256 * 1024},
    {0, nullptr, 0, 0},
};

// The columns are device id, name, programmable flag and size in bytes; the entry with id 0 ends
// the search.
const flash_dev atmel_dev[] = {
    {0xDC, "29C257", 1, 32 * 1024},   {0x5D, "29C512", 1, 64 * 1024},   {0xD5, "29C010A", 1, 128 * 1024},
    {0xDA, "29C020", 1, 256 * 1024},  {0x5B, "29C040", 0, 512 * 1024},  {0xA4, "29C040A", 0, 512 * 1024},
    {0xBC, "29LV257", 1, 32 * 1024},  {0x3D, "29LV512", 1, 64 * 1024},  {0x35, "29LV010", 1, 128 * 1024},
    {0xBA, "29LV020", 1, 256 * 1024}, {0x3B, "29LV040", 0, 512 * 1024}, {0xCA, "29LV040A", 0, 512 * 1024},
    {0, nullptr, 0, 0},
};

// Ids are unique only within a maker: 0x3D is programmable in the Atmel table but not here, so the
// maker has to select the table first.
const flash_dev sst_dev[] = {
    {0x3D, "29LE512", 0, 64 * 1024}, {0x08, "29LE010", 0, 128 * 1024}, {0x12, "29LE020", 0, 256 * 1024},
    {0x5D, "29EE512", 1, 64 * 1024}, {0x07, "29EE010", 1, 128 * 1024}, {0x10, "29EE020", 1, 256 * 1024},
    {0, nullptr, 0, 0},
};

// ---- Word transfers ---------------------------------------------------------------

u16 _i_glint_eerom_rd_serial(HDL* h, u16 index) {
  if (index >= kWords) return 0;
  _i_glint_init_romrdwr(h);
  _i_glint_send_cmd(h, 0x18, index);
  // Lowers the clock left high by the command and keeps the part selected for the 16 data bits,
  // which arrive highest first.
  uw_out(h, 8);
  u16 v = 0;
  for (int i = 0; i < 16; i++) {
    uw_out(h, 0x28);
    uw_out(h, 8);
    v = (u16)(v << 1 | uw_in(h));
  }
  _i_glint_exit_romrdwr(h);
  return v;
}

GFX_ERR _i_glint_eerom_wr(HDL* h, u16 index, u16 value) {
  if (index >= kWords) return GFX_OK;
  GFX_ERR st = GFX_OK;
  _i_glint_init_romrdwr(h);
  // The part refuses writes until this enable command is sent; dropping chip select afterwards
  // ends the command.
  _i_glint_send_cmd(h, 0x13, 0);
  uw_out(h, 0);
  uw_out(h, 0);
  _i_glint_send_cmd(h, 0x14, index);
  for (int bit = 15; bit >= 0; bit--) {
    u32 b = (value >> bit) & 1;
    uw_out(h, b * 0x10 | 8);
    uw_out(h, b * 0x10 | 0x28);
  }
  uw_out(h, 0);
  // Chip select going low starts the internal write. Once the part is selected again, its data
  // line reads 0 while busy and 1 when ready.
  uw_out(h, 8);
  u32 i = 0;
  while (i < kUwireReadyPolls && !uw_in(h)) i++;
  if (i == kUwireReadyPolls) st = GLINT_ERR_UWIRE_READY;
  uw_out(h, 0);
  // Write protection is put back after a timeout as well, so a failed write does not leave the
  // part enabled.
  _i_glint_send_cmd(h, 0x10, 0);
  uw_out(h, 0);
  _i_glint_exit_romrdwr(h);
  return st;
}

u16 _i_glint_eerom_rd_i2c(HDL* h, u16 index) {
  rec0(h)->eerom_size = kWords;
  if (index >= kWords) return 0xFFFF;
  u8 lo = 0, hi = 0;
  _i_glint_i2c_eerom_start(h);
  GFX_ERR st = _i_glint_i2c_eerom_send_byte(h, 0xA2);
  if (st == GFX_OK) st = _i_glint_i2c_eerom_send_byte(h, (u8)(2 * index));
  if (st == GFX_OK) {
    // The first two bytes only set the byte address, 10 for word 5; the repeated start then turns
    // the bus round with the read form of the device address.
    _i_glint_i2c_eerom_start(h);
    st = _i_glint_i2c_eerom_send_byte(h, 0xA3);
  }
  if (st == GFX_OK) {
    _i_glint_i2c_eerom_receive_byte(h, 0, &lo);
    _i_glint_i2c_eerom_receive_byte(h, 1, &hi);
  }
  // The stop is sent after a failed step too, so that the bus is released. A failure shows up as
  // 0xFFFF, which a stored word could also hold.
  _i_glint_i2c_eerom_stop(h);
  return st == GFX_OK ? (u16)(hi << 8 | lo) : 0xFFFF;
}

GFX_ERR _i_glint_eerom_wr_i2c(HDL* h, u16 index, u16 value) {
  if (index >= kWords) return GFX_OK;
  _i_glint_i2c_eerom_start(h);
  GFX_ERR st = _i_glint_i2c_eerom_send_byte(h, 0xA2);
  if (st == GFX_OK) st = _i_glint_i2c_eerom_send_byte(h, (u8)(2 * index));
  if (st == GFX_OK) st = _i_glint_i2c_eerom_send_byte(h, (u8)value);
  if (st == GFX_OK) st = _i_glint_i2c_eerom_send_byte(h, (u8)(value >> 8));
  _i_glint_i2c_eerom_stop(h);
  // The part writes its cells after the stop condition, so the word is read back until it matches.
  // A match returns the status of the transfer, so an acknowledge error is still reported.
  for (u32 i = 0; i < kVerifyTries; i++) {
    _i_io_delay(h, 100);
    if (_i_glint_eerom_rd_i2c(h, index) == value) return st;
  }
  return GLINT_ERR_I2C_VERIFY;
}

u16 _i_glint_eerom_rd_flash(HDL* h, u16 index) {
  rec0(h)->eerom_size = kWords;
  if (index >= kWords) return 0;
  rom_on(h);
  u32 off = rom_block_offset(h);
  u16 v = (u16)(rom_rd(h, off + 2 * index) | rom_rd(h, off + 2 * index + 1) << 8);
  rom_off(h);
  return v;
}

u16 _i_glint_eerom_rd(HDL* h, u16 index) {
  switch (kind(h)) {
    case STORE_I2C: return _i_glint_eerom_rd_i2c(h, index);
    case STORE_FLASH: return _i_glint_eerom_rd_flash(h, index);
    case STORE_SERIAL: break;
  }
  return _i_glint_eerom_rd_serial(h, index);
}

// ---- Slots ------------------------------------------------------------------------

u32 _i_glint_eerom_read(HDL* h, u16 index) {
  hdw_record* r = rec0(h);
  if (!r) return 0;
  // The first call loads all 64 words, even if its own index is out of range. If no cache can be
  // allocated, each call reads its one word from the store.
  if (!r->eerom_shadow && h->cbft && h->cbft->alloc) {
    u16* cache = static_cast<u16*>(h->cbft->alloc(kWords * 2));
    if (cache) {
      r->eerom_shadow = cache;
      for (u16 i = 0; i < kWords; i++) cache[i] = _i_glint_eerom_rd(h, i);
    }
  }
  if (index >= kWords) return 0;
  return r->eerom_shadow ? r->eerom_shadow[index] : _i_glint_eerom_rd(h, index);
}

GFX_ERR _i_glint_eerom_write(HDL* h, u16 index, u16 value) {
  hdw_record* r = rec0(h);
  // A write needs the cache that _i_glint_eerom_read loads; without it the call does nothing and
  // returns GFX_OK.
  if (!r || index >= kWords || !r->eerom_shadow) return GFX_OK;
  r->eerom_shadow[index] = value;
  // Has to run before the store is written, because word 0 is taken from the cache and goes out
  // together with the changed word.
  _i_eerom_crc_gen(h);
  switch (kind(h)) {
    case STORE_I2C:
      // The bitwise or runs both writes even if one of them fails; with two different failures the
      // result is their codes merged.
      return _i_glint_eerom_wr_i2c(h, 0, r->eerom_shadow[0]) | _i_glint_eerom_wr_i2c(h, index, value);
    case STORE_FLASH:
      // Flash is only marked here, so a series of word writes costs one rewrite of the block, done
      // in _i_glint_eerom_flush.
      GfxOptionSet(h, GFX_OPT_FLASH_DIRTY);
      return GFX_OK;
    case STORE_SERIAL:
      break;
  }
  return _i_glint_eerom_wr(h, 0, r->eerom_shadow[0]) | _i_glint_eerom_wr(h, index, value);
}

void _i_glint_eerom_flush(HDL* h) {
  hdw_record* r = rec0(h);
  if (!r || !r->eerom_shadow) return;
  // Programming takes its words from the cache, so it must come before the cache is freed.
  if (opt(h, GFX_OPT_FLASH_EEROM) && opt(h, GFX_OPT_FLASH_DIRTY) && r->board_code != GFX_BOARD_VELARA_LITE_8)
    _i_glint_program_flash_rom(h);
  if (h->cbft && h->cbft->free) h->cbft->free(r->eerom_shadow);
  r->eerom_shadow = nullptr;
  // The timing table points into the cache.
  r->timing_records = nullptr;
  r->timing_count = 0;
}

void _i_glint_get_eerom_timing(HDL* h) {
  hdw_record* r = rec0(h);
  if (!r) return;
  // The four records start at word 26 inside the cache, so the cache must be loaded first, and the
  // pointer is valid only until _i_glint_eerom_flush.
  r->timing_count = r->eerom_shadow ? 4 : 0;
  r->timing_records = r->eerom_shadow ? r->eerom_shadow + 26 : nullptr;
}

GFX_ERR _i_glint_program_flash_rom(HDL* h) {
  hdw_record* r = rec0(h);
  if (!r || !h->mbs || !r->eerom_shadow) return GFX_ERR_NULL_HANDLE;
  i16 previous = h->mbs->selected;
  i16 self = (i16)r->board_num;
  // The ROM accesses must reach this handle's own board, so it is selected for the duration and
  // the previous one is restored at the end.
  if (previous != self) _i_selectboard(h, self);
  rom_on(h);
  u8 maker = 0;
  const flash_dev* part = nullptr;
  GFX_ERR st = _i_glint_eerom_flash_identify(h, &maker, &part);
  if (st == GFX_OK) {
    // At most the first 64 KB are handled: a 128 KB part is treated as 0x10000 bytes, a 32 KB part
    // as 0x8000.
    u32 size = part->size < 0x10000 ? part->size : 0x10000;
    if (maker == 0x01)
      st = _i_glint_eerom_flash_amd_program(h, part, size);
    else if (maker == 0x1F || maker == 0xBF)
      st = _i_glint_eerom_flash_atmel_sst_program(h, part, size);
    else
      st = GFX_ERR_UNSUPPORTED_EEROM;
  }
  rom_off(h);
  if (previous != self) _i_selectboard(h, previous);
  return st;
}
