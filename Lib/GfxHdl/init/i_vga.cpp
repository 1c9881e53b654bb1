// Init-code handlers that do more than one register access: palette loads
// and the PERMEDIA 2 palette check with its recovery, the S3 lock, engine
// set-up, screen clear and standard register set, and the return to VGA
// mode 3 or 12h with palette and font.
#include <initializer_list>

#include "g_glint.h"
#include "i_initcode.h"

namespace {

// Translates every port a handler uses before it touches any of them, so a
// refused port leaves the hardware as it was.
GFX_ERR ports(HDL* h, std::initializer_list<u32> numbers, u32* out) {
  // Addresses land in out in list order, so the caller's enum must follow the same order and its
  // array must be at least as long as the list.
  u32 i = 0;
  for (u32 port : numbers) {
    GFX_ERR s = _i_ic_port(h, port, &out[i++]);
    if (s != GFX_OK) return s;
  }
  return GFX_OK;
}

// The index goes out before the value. Both ports may be the same address, as with the attribute
// controller at 0x3C0, whose flip-flop then tells index from data.
void out_idx(HDL* h, u32 index_port, u32 data_port, u8 index, u8 value) {
  _i_outb(h, index_port, index);
  _i_outb(h, data_port, value);
}

u8 in_idx(HDL* h, u32 index_port, u32 data_port, u8 index) {
  _i_outb(h, index_port, index);
  return _i_inb(h, data_port);
}

bool is_p2_chip(HDL* h) {
  u16 chip = GfxHwQueryGlintChipCode(h);
  return chip == GLINT_CHIP_P2 || chip == GLINT_CHIP_P2A;
}

// A handle without a device 0 record answers false and so takes the VGA DAC ports.
bool glint_dac(HDL* h) { return h->rec[0] && h->rec[0]->family == GFX_FAMILY_3D; }

// The 64 KB VGA window at 0xA0000, mapped for the duration of one handler.
struct vga_window {
  // There is no destructor: a handler that maps the window must also call unmap on its way out,
  // and at() means something only between the two.
  MEMBASES_ENTRY entry{};
  SAVED_BAR bus{};
  GFX_ERR map(HDL* h) {
    entry.phys = 0xA0000;
    entry.size = 0x10000;
    entry.length = 0x10000;
    entry.kind = GFX_AP_VGA_WINDOW;
    bus.kind = 1;
    return _i_os_addr_xlate(h, &entry, &bus);
  }
  GFX_ERR unmap(HDL* h) { return _i_os_addr_unmap(h, &entry, &bus); }
  // The offset is not checked. Callers stay below the 0x10000 bytes that map() asks for.
  u32 at(u32 offset) const { return entry.mapped + offset; }
};

// GLINT RAMDAC direct registers in the control region, and the register
// read after every access to them.
constexpr u32 kDacWriteAddr = GLINT_DAC_REG(DAC_WRITE_ADDRESS);
constexpr u32 kDacData = GLINT_DAC_REG(DAC_PALETTE_DATA);
constexpr u32 kDacReadAddr = GLINT_DAC_REG(DAC_READ_ADDRESS);
constexpr u32 kDacIndexedData = GLINT_DAC_REG(DAC_P2_INDEXED_DATA);
constexpr u32 kSettle = GLINT_ERROR_FLAGS;

// The read that follows pushes the posted write out to the chip, since a PCI read may not overtake
// an earlier write to the same device.
void dac_store(HDL* h, u32 base, u32 reg, u32 value) {
  _i_stored(h, base + reg, value);
  _i_loadd(h, base + kSettle);
}

u32 dac_load(HDL* h, u32 base, u32 reg) {
  u32 v = _i_loadd(h, base + reg);
  _i_loadd(h, base + kSettle);
  return v;
}

}  // namespace

// ---- Data ----------------------------------------------------------------------

// Compressed palettes: four levels, then one byte per colour whose bit pairs
// 0-1, 2-3, 4-5 pick the red, green and blue level.
const u8 _i_plt_tavo[20] = {0,    80,   160,  255,  0x00, 0x20, 0x08, 0x28, 0x02, 0x22,
                            0x0A, 0x2A, 0x00, 0x30, 0x0C, 0x3C, 0x03, 0x33, 0x0F, 0x3F};

const u8 _i_plt_vga[68] = {
    0,    21,   42,   63,   0x00, 0x20, 0x08, 0x28, 0x02, 0x22, 0x0A, 0x2A, 0x00, 0x30, 0x08, 0x38, 0x02,
    0x32, 0x0A, 0x3A, 0x00, 0x20, 0x0C, 0x2C, 0x02, 0x22, 0x0E, 0x2E, 0x00, 0x30, 0x0C, 0x3C, 0x02, 0x32,
    0x0E, 0x3E, 0x00, 0x20, 0x08, 0x28, 0x03, 0x23, 0x0B, 0x2B, 0x00, 0x30, 0x08, 0x38, 0x03, 0x33, 0x0B,
    0x3B, 0x00, 0x20, 0x0C, 0x2C, 0x03, 0x23, 0x0F, 0x2F, 0x00, 0x30, 0x0C, 0x3C, 0x03, 0x33, 0x0F, 0x3F};

namespace {

// Register tables: first index, last index, one value per index.
const u8 vga_tbl_ar_3[] = {0x00, 0x14, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                           0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};
const u8 vga_tbl_sr_3[] = {0x00, 0x04, 0x03, 0x00, 0x03, 0x00, 0x03};
const u8 vga_tbl_gr_3[] = {0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
const u8 vga_tbl_cr_3[] = {0x00, 0x18, 0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                           0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28,
                           0x1F, 0x96, 0xB9, 0x23, 0xFF};
const u8 vga_tbl_ar_12[] = {0x00, 0x14, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                            0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00};
const u8 vga_tbl_sr_12[] = {0x00, 0x04, 0x03, 0x01, 0x0F, 0x00, 0x07};
const u8 vga_tbl_gr_12[] = {0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF};
const u8 vga_tbl_cr_12[] = {0x00, 0x18, 0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00,
                            0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28,
                            0x00, 0xE7, 0x04, 0x63, 0xFF};

const u8 reg_tbl_ar[] = {0x00, 0x14, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                         0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00};
const u8 reg_tbl_sr[] = {0x00, 0x04, 0x03, 0x21, 0x0F, 0x00, 0x0E};
const u8 reg_tbl_gr[] = {0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF};
const u8 reg_tbl_00[] = {0x00, 0x18, 0x14, 0x13, 0x14, 0x97, 0x14, 0x17, 0x0B, 0x3E, 0x00,
                         0x40, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xE9, 0x0B, 0xDF, 0x80,
                         0x60, 0xDF, 0x0B, 0x2B, 0xFF};
// The values for 0x38 and 0x39 are the same pair _i_exe_unlock writes, so loading this table
// leaves the extended registers open for the one loaded next.
const u8 reg_tbl_30[] = {0x31, 0x3C, 0x8D, 0x00, 0x20, 0x10, 0x00, 0xFF, 0x1B, 0x48, 0xA0, 0x95, 0x00, 0x00};
const u8 reg_tbl_40[] = {
    0x42, 0x6A,
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 42-4F
    0x00, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00, 0x40, 0x00, 0x0A, 0x00, 0x17, 0x00,  // 50-5D
    0x40, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x00, 0x00};       // 5E-6A
static_assert(sizeof(reg_tbl_40) == 2 + 0x6A - 0x42 + 1);

// CRTC indexes the register loader passes over (one bit per index).
const u16 reg_mask[7] = {0x0000, 0xFE00, 0xFFFF, 0xE0C1, 0x0002, 0x0E04, 0xB800};
// Differs from reg_mask in one bit, bit 5 of the last word, so CRTC index 0x65 is passed over as
// well.
const u16 reg_mask_trio64[7] = {0x0000, 0xFE00, 0xFFFF, 0xE0C1, 0x0002, 0x0E04, 0xB820};

// The mask test goes by the untranslated port number, so the mask matters for the CRTC alone.
// Index 0x36 looks at word 3, bit 6; 0xE0C1 has that bit set, so 0x36 is skipped although the
// table holds a value for it. The test against 0x70 comes first and keeps the lookup inside the
// seven mask words.
GFX_ERR load_table(HDL* h, u32 index_port, u32 data_port, const u8* table, const u16* mask) {
  u32 a[2];
  GFX_ERR s = ports(h, {index_port, data_port}, a);
  if (s != GFX_OK) return s;
  bool crtc = index_port == 0x3D4;
  for (u32 index = table[0]; index <= table[1]; index++) {
    if (crtc && (index >= 0x70 || (mask[index / 16] >> (index % 16)) & 1)) continue;
    out_idx(h, a[0], a[1], (u8)index, table[2 + index - table[0]]);
  }
  return GFX_OK;
}

}  // namespace

GFX_ERR _i_loadregtbl(HDL* h, u32 index_port, u32 data_port, const u8* table) {
  return load_table(h, index_port, data_port, table, reg_mask);
}

GFX_ERR _i_ks3_loadregtbl_trio64(HDL* h, u32 index_port, u32 data_port, const u8* table) {
  return load_table(h, index_port, data_port, table, reg_mask_trio64);
}

// ---- Palette ----------------------------------------------------------------------

namespace {

// Colour 0x38 is 11 10 00 in bit pairs from the top, so red takes level 0, green level 2 and blue
// level 3.
u8 level(const u8* table, u8 colour, u32 gun) { return table[(colour >> (2 * gun)) & 3]; }

}  // namespace

// The write address is set once; the DAC moves to the next entry after three data writes. length
// counts the four level bytes too, so length - 4 entries are written.
GFX_ERR _i_load_compressed_plt_glint(HDL* h, u32 start, const u8* table, u32 length) {
  u32 base;
  GFX_ERR s = _i_ic_control_base(h, &base);
  if (s != GFX_OK) return s;
  dac_store(h, base, kDacWriteAddr, start);
  for (u32 i = 4; i < length; i++)
    for (u32 gun = 0; gun < 3; gun++) dac_store(h, base, kDacData, level(table, table[i], gun));
  return GFX_OK;
}

// Same walk as the GLINT loader, but through the ports. The levels go out unscaled, so the table
// must already suit the width of the DAC.
GFX_ERR _i_load_compressed_plt_vga(HDL* h, u32 start, const u8* table, u32 length) {
  u32 a[2];
  GFX_ERR s = ports(h, {0x3C8, 0x3C9}, a);
  if (s != GFX_OK) return s;
  _i_outb(h, a[0], (u8)start);
  for (u32 i = 4; i < length; i++)
    for (u32 gun = 0; gun < 3; gun++) _i_outb(h, a[1], level(table, table[i], gun));
  return GFX_OK;
}

GFX_ERR _i_load_compressed_plt(HDL* h, u32 start, const u8* table, u32 length) {
  return glint_dac(h) ? _i_load_compressed_plt_glint(h, start, table, length)
                      : _i_load_compressed_plt_vga(h, start, table, length);
}

// The table holds 16 colours (20 bytes less 4 levels). Loading it at 0, 16, 32 and so on to 240
// fills the 256 entries with 16 copies, so the low four bits of a pixel alone decide its colour.
GFX_ERR _i_exe_load_plt(HDL* h, const u32*) {
  for (u32 start = 0; start < 256; start += 16) {
    GFX_ERR s = _i_load_compressed_plt(h, start, _i_plt_tavo, sizeof(_i_plt_tavo));
    if (s != GFX_OK) return s;
  }
  return GFX_OK;
}

GFX_ERR _i_exe_load_plt_vga(HDL* h, const u32*) {
  return _i_load_compressed_plt(h, 0, _i_plt_vga, sizeof(_i_plt_vga));
}

GFX_ERR _i_exe_load_ramp(HDL* h, const u32*) {
  if (!glint_dac(h)) {
    u32 a[2];
    GFX_ERR s = ports(h, {0x3C8, 0x3C9}, a);
    if (s != GFX_OK) return s;
    for (u32 i = 0; i < 256; i++) {
      _i_outb(h, a[0], (u8)i);
      for (u32 gun = 0; gun < 3; gun++) _i_outb(h, a[1], (u8)i);
    }
    return GFX_OK;
  }
  u32 base;
  GFX_ERR s = _i_ic_control_base(h, &base);
  if (s != GFX_OK) return s;
  // Widths of 8 leave the ramp linear: the shift is 0 and v >> 8 is 0, so entry i gets the value
  // i.
  u32 width[3] = {8, 8, 8};
  if (GfxOptionQuery(h, GFX_OPT_RAMP_555)) {
    bool mode565 = h->ghw && h->ghw->color_mode == GFX_CM_16_565;
    width[0] = 5;
    width[1] = mode565 ? 6 : 5;
    width[2] = 5;
  }
  for (u32 i = 0; i < 256; i++) {
    dac_store(h, base, kDacWriteAddr, i);
    for (u32 gun = 0; gun < 3; gun++) {
      // A short gun value is moved to the top of the byte and its high bits fill the gap below.
      // With 5 bits, entry 31 gives 248 | 7 = 255 and entry 1 gives 8. With 6 bits, entry 63 gives
      // 252 | 3 = 255. The mask drops what larger entries push above bit 7.
      u32 w = width[gun], v = i << (8 - w);
      dac_store(h, base, kDacData, (v | v >> w) & 0xFF);
    }
  }
  return GFX_OK;
}

// Byte stores without the settling read of dac_store. The index goes through the palette write
// address register, so a palette load must set its start address again afterwards.
void ST_P2_DAC(HDL* h, u32 control_base, u32 index, u32 value) {
  _i_storeb(h, control_base + kDacWriteAddr, (u8)index);
  _i_storeb(h, control_base + kDacIndexedData, (u8)value);
}

namespace {

// Brings a PERMEDIA 2 whose palette reads back wrong into a known state:
// engine synchronised, chip reset, memory and clocks programmed again.
GFX_ERR p2_recover(HDL* h, u32 base) {
  _i_stored(h, base + 0x8C00, 0x400);  // FilterMode: let the Sync tag through
  _i_stored(h, base + 0x8C40, 0);      // Sync
  _i_stored(h, base + 0x8C00, 0);
  // Wait for the Sync tag in the output FIFO; an empty FIFO is never read,
  // and a FIFO that stays empty ends the wait after 500,000 polls.
  for (u32 n = 500000;;) {
    // The count falls on empty polls only. Other words found in the FIFO are read and dropped
    // until the tag turns up. Running out is no error here: the reset below follows either way.
    if (_i_loadd(h, base + 0x20) == 0) {
      if (--n == 0) break;
      continue;
    }
    if (_i_loadd(h, base + 0x2000) == 0x188) break;
  }
  _i_stored(h, base + 0x0000, 0);  // reset
  u32 polls = 0;
  // Bit 31 reads as set while the reset is under way, and the registers below are programmed only
  // after it clears. With a wait limit of 0 this polls without end.
  while (_i_loadd(h, base + 0x0000) & 0x80000000u)
    if (!_i_ic_poll(&polls)) return GFX_ERR_WAIT_LIMIT;
  _i_stored(h, base + 0x70, _i_loadd(h, base + 0x70) | 0x20);
  _i_stored(h, base + 0x68, 1);
  _i_stored(h, base + 0x40, 0x3FE);
  _i_io_delay(h, 1000);
  // The memory set-up comes from device 0's record, so the caller must have one in place.
  const glint_words* w = gw(h->rec[0]);
  _i_stored(h, base + 0x1040, 0);
  _i_stored(h, base + 0x1080, w->pm_memctl);
  _i_stored(h, base + 0x10C0, w->pm_memcfg);
  // Both groups of DAC writes run alike: the highest index first, then the two below it in falling
  // order, then the highest again with its final value, then a delay. Keep that order when
  // changing a value.
  ST_P2_DAC(h, base, 0x22, 0x06);
  ST_P2_DAC(h, base, 0x21, 0x02);
  ST_P2_DAC(h, base, 0x20, 0x1C);
  ST_P2_DAC(h, base, 0x22, 0x0B);
  _i_io_delay(h, 1000);
  ST_P2_DAC(h, base, 0x25, 0x06);
  ST_P2_DAC(h, base, 0x24, 0x0B);
  ST_P2_DAC(h, base, 0x23, 0xAE);
  ST_P2_DAC(h, base, 0x25, 0x0B);
  _i_io_delay(h, 1000);
  return GFX_OK;
}

}  // namespace

// Chips other than the two PERMEDIA 2 codes pass without any register access. On a mismatch the
// handler reports an error even when the recovery worked. The copy in kept serves the comparison
// and is not written back, so the palette has to be loaded again.
GFX_ERR _i_exe_check_plt(HDL* h, const u32*) {
  if (!is_p2_chip(h)) return GFX_OK;
  u32 base;
  GFX_ERR s = _i_ic_control_base(h, &base);
  if (s != GFX_OK) return s;
  u8 kept[256][3];
  for (u32 i = 0; i < 256; i++) {
    // This first pass sets the read address for each entry. The passes below set it once to 0 and
    // rely on the DAC stepping on through 768 reads.
    dac_store(h, base, kDacReadAddr, i);
    for (u32 gun = 0; gun < 3; gun++) kept[i][gun] = (u8)dac_load(h, base, kDacData);
  }
  // The palette is read again and again; only the data byte is compared,
  // whatever the chip leaves in the upper bits of the register.
  bool mismatch = false;
  // Up to 20 passes of 768 bytes each; the first differing byte ends all three loops.
  for (u32 pass = 0; pass < 20 && !mismatch; pass++) {
    dac_store(h, base, kDacReadAddr, 0);
    for (u32 i = 0; i < 256 && !mismatch; i++)
      for (u32 gun = 0; gun < 3 && !mismatch; gun++)
        mismatch = (u8)dac_load(h, base, kDacData) != kept[i][gun];
  }
  if (!mismatch) return GFX_OK;
  s = p2_recover(h, base);
  return s ? s : GFX_ERR_PALETTE_CHECK;
}

// ---- S3 --------------------------------------------------------------------------------

namespace {

// The S3 extended CRTC registers accept writes while 0x38 and 0x39 hold the right keys. Lock and
// unlock differ only in the values passed in.
GFX_ERR s3_keys(HDL* h, u8 key1, u8 key2) {
  u32 a[2];
  GFX_ERR s = ports(h, {0x3D4, 0x3D5}, a);
  if (s != GFX_OK) return s;
  out_idx(h, a[0], a[1], 0x38, key1);
  out_idx(h, a[0], a[1], 0x39, key2);
  return GFX_OK;
}

// Takes a translated address, not a port number. Bit 9 of the status word is set while the engine
// is busy, and each call starts its own poll count.
GFX_ERR engine_wait(HDL* h, u32 status_port) {
  u32 polls = 0;
  while (_i_inw(h, status_port) & 0x200)
    if (!_i_ic_poll(&polls)) return GFX_ERR_WAIT_LIMIT;
  return GFX_OK;
}

}  // namespace

GFX_ERR _i_exe_lock(HDL* h, const u32*) { return s3_keys(h, 0x00, 0x00); }
GFX_ERR _i_exe_unlock(HDL* h, const u32*) { return s3_keys(h, 0x48, 0xA0); }

GFX_ERR _i_exe_clear_screen(HDL* h, const u32*) {
  if (!h->ghw) return GFX_ERR_BAD_HANDLE;
  // The names index a[] and must keep the order of the port list below. STAT is the status when
  // read and the command register when written.
  enum { STAT, FRGD, CUR_Y, CUR_X, MAJ, MULTI };
  u32 a[6];
  GFX_ERR s = ports(h, {0x9AE8, 0xA6E8, 0x82E8, 0x86E8, 0x96E8, 0xBEE8}, a);
  if (s != GFX_OK) return s;
  u16 width = h->ghw->frame_width, height = h->ghw->frame_height;
  if ((s = engine_wait(h, a[STAT])) != GFX_OK) return s;
  _i_outw(h, a[FRGD], 0);
  _i_outw(h, a[FRGD], 0);
  _i_outw(h, a[CUR_Y], 0);
  _i_outw(h, a[CUR_X], 0);
  // The engine takes both sizes as count minus one: a 640 x 480 frame sends 639 and 479. MULTI
  // picks its register by the top four bits, so the height must leave them 0 to reach the minor
  // axis count.
  _i_outw(h, a[MAJ], (u16)(width - 1));
  _i_outw(h, a[MULTI], (u16)(height - 1));
  _i_outw(h, a[STAT], 0x40B3);  // rectangle fill in the foreground colour
  // Waiting for the fill to end lets the caller touch the frame buffer at once.
  return engine_wait(h, a[STAT]);
}

GFX_ERR _i_exe_init_8514(HDL* h, const u32*) {
  u32 crtc[2], a[16];
  GFX_ERR s = ports(h, {0x3D4, 0x3D5}, crtc);
  if (s == GFX_OK)
    s = ports(h, {0x42E8, 0x9AE8, 0x82E8, 0x86E8, 0x8AE8, 0x8EE8, 0x92E8, 0x96E8, 0xA2E8, 0xA6E8, 0xAAE8, 0xAEE8,
                  0xB2E8, 0xB6E8, 0xBAE8, 0xBEE8},
              a);
  if (s != GFX_OK) return s;
  enum { SUBSYS, STAT, CUR_Y, CUR_X, DESTY, DESTX, ERR, MAJ, BKGD, FRGD, WMASK, RMASK, CMP, BMIX, FMIX, MULTI };
  // Read, set bit 0 and write back, so the other bits of CRTC 0x40 survive. The handler sends no
  // keys itself; the extended registers must already be unlocked.
  out_idx(h, crtc[0], crtc[1], 0x40, (u8)(in_idx(h, crtc[0], crtc[1], 0x40) | 1));  // engine on
  _i_outw(h, a[SUBSYS], 0x800F);  // engine reset
  if ((s = engine_wait(h, a[STAT])) != GFX_OK) return s;
  _i_outw(h, a[SUBSYS], 0x400F);
  for (u32 r : {CUR_Y, CUR_X, DESTY, DESTX, ERR, MAJ}) _i_outw(h, a[r], 0);
  for (u32 k = 0; k < 2; k++) _i_outw(h, a[BKGD], 0);
  for (u32 k = 0; k < 2; k++) _i_outw(h, a[FRGD], 0x0F);
  for (u32 k = 0; k < 2; k++) _i_outw(h, a[WMASK], 0xFFFF);
  for (u32 k = 0; k < 2; k++) _i_outw(h, a[RMASK], 0xFFFF);
  for (u32 k = 0; k < 2; k++) _i_outw(h, a[CMP], 0);
  _i_outw(h, a[BMIX], 7);
  _i_outw(h, a[FMIX], 0x27);
  // The top four bits of each word select a register behind this one port and the low twelve carry
  // its value, so 0x3FFF puts 0xFFF into register 3.
  for (u16 v : {0x0000, 0x1000, 0x2000, 0x3FFF, 0x4FFF, 0xA000}) _i_outw(h, a[MULTI], v);
  return GFX_OK;
}

// Never reads its instruction: the S3 memory sizing calls it with none.
GFX_ERR _i_exe_init_chip(HDL* h, const u32*) {
  if (!h || !h->rec[0]) return GFX_ERR_BAD_HANDLE;
  u16 chip = h->rec[0]->chip_code;
  u32 a[6], loader[2];
  enum { ATTR, ISR1, SEQ, SEQ_D, CRTC, CRTC_D };
  GFX_ERR s = ports(h, {0x3C0, 0x3DA, 0x3C4, 0x3C5, 0x3D4, 0x3D5}, a);
  if (s == GFX_OK) s = ports(h, {0x3CE, 0x3CF}, loader);  // the table loader's, checked up front
  if (s != GFX_OK) return s;
  // The results of this call and of the table loads below are not looked at, because the ports
  // they use were accepted above.
  s3_keys(h, 0x48, 0xA0);
  _i_outb(h, a[ISR1], 0);
  _i_inb(h, a[ISR1]);  // attribute flip-flop to index
  _i_loadregtbl(h, 0x3C0, 0x3C0, reg_tbl_ar);
  // Loading the attribute registers with index bit 5 clear cuts the display off from the palette;
  // writing 0x20 connects it again. The load sends whole index and value pairs, so the flip-flop
  // is back at index here.
  _i_outb(h, a[ATTR], 0x20);
  _i_loadregtbl(h, 0x3C4, 0x3C5, reg_tbl_sr);
  _i_io_delay(h, 100);
  _i_loadregtbl(h, 0x3CE, 0x3CF, reg_tbl_gr);
  // CRTC 0 to 7 are write-protected while CR11 bit 7 is set (as a text mode
  // leaves it): lift the protection before loading them.
  out_idx(h, a[CRTC], a[CRTC_D], 0x11, 0x00);
  _i_loadregtbl(h, 0x3D4, 0x3D5, reg_tbl_00);
  _i_loadregtbl(h, 0x3D4, 0x3D5, reg_tbl_30);
  if (chip == 0x8811 || chip == 0x7711 || chip == 0x8901) _i_ks3_loadregtbl_trio64(h, 0x3D4, 0x3D5, reg_tbl_40);
  else _i_loadregtbl(h, 0x3D4, 0x3D5, reg_tbl_40);
  // Replaces the 0x21 that the sequencer table put into this register, clearing the VGA screen-off
  // bit on these two chips.
  if (chip == 0x7711 || chip == 0x8901) out_idx(h, a[SEQ], a[SEQ_D], 0x01, 0x01);
  return GFX_OK;
}

// ---- Return to VGA ----------------------------------------------------------------------

GFX_ERR _i_exe_init_vga(HDL* h, const u32* ip) {
  // The mode is the low byte of the instruction. 0 and 3 both give the text set-up, 0x12 the
  // graphics one, and anything else is refused before the hardware is touched.
  u32 mode = ip[0] & 0xFF;
  if (mode != 0 && mode != 3 && mode != 0x12) return GFX_ERR_BAD_VGA_MODE;
  bool text = mode != 0x12;
  u32 a[6], loader[4];
  enum { ATTR, ISR1, CRTC, CRTC_D, MISC, DAC_MASK };
  GFX_ERR s = ports(h, {0x3C0, 0x3DA, 0x3D4, 0x3D5, 0x3C2, 0x3C6}, a);
  if (s == GFX_OK) s = ports(h, {0x3C4, 0x3C5, 0x3CE, 0x3CF}, loader);  // the table loader's, checked up front
  if (s != GFX_OK) return s;
  out_idx(h, a[CRTC], a[CRTC_D], 0x11, 0x00);  // CRTC 0-7 writable
  _i_outb(h, a[ISR1], 0);
  _i_inb(h, a[ISR1]);
  _i_loadregtbl(h, 0x3C0, 0x3C0, text ? vga_tbl_ar_3 : vga_tbl_ar_12);
  _i_outb(h, a[ATTR], 0x20);
  _i_loadregtbl(h, 0x3C4, 0x3C5, text ? vga_tbl_sr_3 : vga_tbl_sr_12);
  _i_loadregtbl(h, 0x3CE, 0x3CF, text ? vga_tbl_gr_3 : vga_tbl_gr_12);
  // Both tables set bit 7 of CRTC 0x11 again. Indexes load in rising order, so 0 to 7 are already
  // written when the protection returns.
  _i_loadregtbl(h, 0x3D4, 0x3D5, text ? vga_tbl_cr_3 : vga_tbl_cr_12);
  // Bit 0 is set in both values and keeps the CRTC at the colour addresses 0x3D4 and 0x3D5.
  _i_outb(h, a[MISC], text ? 0x67 : 0xE3);
  _i_outb(h, a[ISR1], 0);
  _i_outb(h, a[DAC_MASK], 0xFF);
  // Text mode leaves video memory alone; _i_exe_load_font_vga fills the planes.
  if (text) return GFX_OK;
  vga_window win;
  if ((s = win.map(h)) != GFX_OK) return s;
  // The sequencer table for 12h enables four planes for writing, so one pass over the window
  // clears them together.
  for (u32 i = 0; i < 0x10000; i++) _i_storeb(h, win.at(i), 0);
  return win.unmap(h);
}

GFX_ERR _i_exe_load_font_vga(HDL* h, const u32*) {
  u32 a[2];
  enum { SEQ, GC };
  GFX_ERR s = ports(h, {0x3C4, 0x3CE}, a);
  if (s != GFX_OK) return s;
  // Mapping comes before the first register write, so a failed map leaves the text mode addressing
  // undisturbed.
  vga_window win;
  if ((s = win.map(h)) != GFX_OK) return s;
  // A word write to an index port sets index and data at once, low byte first: 0x0402 puts 4 into
  // register 2.
  _i_outw(h, a[SEQ], 0x0402);  // plane 2
  _i_outw(h, a[SEQ], 0x0704);  // sequential addressing
  _i_outw(h, a[GC], 0x0204);
  _i_outw(h, a[GC], 0x0005);
  _i_outw(h, a[GC], 0x0406);
  // Each character owns 32 bytes of plane 2, of which the 16 rows of the font fill the first half.
  // Character 65 starts at 2080.
  for (u32 c = 0; c < 256; c++)
    for (u32 r = 0; r < 16; r++) _i_storeb(h, win.at(c * 32 + r), font[c * 16 + r]);
  _i_outw(h, a[SEQ], 0x0102);  // plane 0: blanks
  // In text mode the cells lie on even plane addresses, hence the step of 2. This covers 2048
  // cells, enough for the 2000 of an 80 x 25 screen.
  for (u32 i = 0; i < 4096; i += 2) _i_storeb(h, win.at(i), 0x20);
  _i_outw(h, a[SEQ], 0x0202);  // plane 1: grey on black
  for (u32 i = 0; i < 4096; i += 2) _i_storeb(h, win.at(i), 0x07);
  // These five writes put back the values that vga_tbl_sr_3 and vga_tbl_gr_3 load, so a change to
  // those tables must be repeated here.
  _i_outw(h, a[SEQ], 0x0302);
  _i_outw(h, a[SEQ], 0x0304);
  _i_outw(h, a[GC], 0x0004);
  _i_outw(h, a[GC], 0x1005);
  _i_outw(h, a[GC], 0x0E06);
  return win.unmap(h);
}
