// S3 family: RAMDAC and clock-chip identification, the option rules and
// the capability words derived from them.
#include "s_s3.h"

using namespace ks3;

namespace {

// Works out which RAMDAC and clock chip an S3 board carries, and turns that into options and
// capability words. _i_ks3_get_hwcodes starts from the board code, which either names the DAC
// outright or selects one of the probes, and derives the clock chip from the DAC found. The option
// table then tests board, chip and DAC codes, and _i_ks3_hardware reads the resulting options, so
// the three steps belong in that order. They share the first record of the handle, whose board and
// chip codes must be filled in beforehand.
hdw_record* rec0(HDL* h) { return h ? h->rec[0] : nullptr; }
bool opt(HDL* h, u16 o) { return GfxOptionQuery(h, o) != 0; }

}  // namespace

// Rules {opcode, value}: 1 clear, 2 set, 3 board code, 4 chip code, 5 chip
// revision, 6 DAC code; 0 ends the table.
const option_rule _i_ks3_option_table[] = {
    {2, 23},
    {2, 70},
    {4, 0x8C01}, {2, 71},
    {4, 0x8C01}, {2, 72},
    {2, 2},
    {4, 0xA0}, {2, 1}, {4, 0xA8}, {2, 1}, {4, 0x90}, {2, 1}, {4, 0xB0}, {2, 1},
    {4, 0xC0}, {2, 17}, {4, 0xD0}, {2, 17}, {4, 0x8811}, {2, 17}, {4, 0x7711}, {2, 17}, {4, 0x8901}, {2, 17},
    {4, 0x8880}, {2, 17}, {4, 0x8890}, {2, 17}, {4, 0x88B0}, {2, 17},
    {2, 18},
    {4, 0xA0}, {5, 0}, {1, 18},
    {3, 0x930}, {2, 19}, {3, 0x936}, {2, 19}, {3, 0x937}, {2, 19}, {3, 0x932}, {2, 19}, {3, 0x933}, {2, 19},
    {3, 0x935}, {2, 19}, {3, 0x93A}, {2, 19}, {3, 0x934}, {2, 19}, {3, 0x938}, {2, 19}, {3, 0x939}, {2, 19},
    {3, 0x93B}, {2, 19}, {3, 0x93C}, {2, 19}, {3, 0x951}, {2, 19}, {3, 0x952}, {2, 19}, {3, 0x96C}, {2, 19},
    {3, 0x960}, {2, 19}, {3, 0x962}, {2, 19}, {3, 0x964}, {2, 19}, {3, 0x96A}, {2, 19},
    {3, 0x920}, {2, 20}, {3, 0x922}, {2, 20}, {3, 0x940}, {2, 20}, {3, 0x941}, {2, 20}, {3, 0x942}, {2, 20},
    {3, 0x948}, {2, 20}, {3, 0x94A}, {2, 20}, {3, 0x94B}, {2, 20}, {3, 0x943}, {2, 20}, {3, 0x980}, {2, 20},
    {3, 0x982}, {2, 20}, {3, 0x981}, {2, 20},
    {6, 0x3AB1}, {2, 3}, {6, 0x5012}, {2, 3}, {6, 0x4FB9}, {2, 3}, {6, 0x6A4}, {2, 3}, {6, 0x1E5}, {2, 3},
    {6, 3}, {2, 3}, {6, 0x14DE}, {2, 3}, {6, 0x20}, {2, 3}, {6, 0x40}, {2, 3},
    {6, 0x3AB1}, {2, 4}, {6, 0x5012}, {2, 4}, {6, 0x4FB9}, {2, 4}, {6, 0x6A4}, {2, 4}, {6, 0x1E5}, {2, 4},
    {2, 5},
    {2, 6},
    {6, 3}, {1, 6}, {6, 0x14DE}, {1, 6}, {6, 0x20}, {1, 6}, {6, 0x40}, {1, 6}, {6, 0x41}, {1, 6}, {6, 0x43},
    {1, 6},
    {6, 0xBCC}, {2, 7}, {6, 0xBD2}, {2, 7}, {6, 0xBD6}, {2, 7},
    {2, 8},
    {2, 9},
    {2, 11},
    {6, 0x20}, {1, 11}, {6, 0x41}, {1, 11}, {6, 0x42}, {1, 11},
    {3, 0x942}, {2, 10}, {3, 0x943}, {2, 10}, {3, 0x936}, {2, 10}, {3, 0x937}, {2, 10}, {3, 0x934}, {2, 10},
    {3, 0x938}, {2, 10}, {3, 0x939}, {2, 10}, {3, 0x93B}, {2, 10}, {3, 0x93C}, {2, 10}, {3, 0x951}, {2, 10},
    {3, 0x952}, {2, 10}, {3, 0x96C}, {2, 10}, {3, 0x960}, {2, 10}, {3, 0x962}, {2, 10}, {3, 0x964}, {2, 10},
    {3, 0x96A}, {2, 10},
    {6, 0xBCC}, {2, 12}, {6, 0xBD2}, {2, 12}, {6, 0xBD6}, {2, 12}, {6, 0x210}, {2, 12}, {6, 0x1E5}, {2, 12},
    {6, 0x42}, {2, 12},
    {2, 13},
    {4, 0x5631}, {1, 13}, {4, 0x883D}, {1, 13}, {4, 0x8A01}, {1, 13}, {4, 0x7A01}, {1, 13}, {4, 0x8A10},
    {1, 13}, {4, 0x8C01}, {1, 13},
    {4, 0x8880}, {2, 14}, {4, 0x8890}, {2, 14}, {4, 0x88B0}, {2, 14}, {4, 0x7711}, {2, 14}, {4, 0x8901},
    {2, 14},
    {4, 0x8880}, {2, 15}, {4, 0x8890}, {2, 15}, {4, 0x88B0}, {2, 15}, {4, 0x7711}, {2, 15}, {4, 0x8901},
    {2, 15},
    {4, 0x5631}, {2, 37}, {4, 0x883D}, {2, 37}, {4, 0x8A01}, {2, 37}, {4, 0x7A01}, {2, 37}, {4, 0x8A10},
    {2, 37}, {4, 0x8C01}, {2, 37},
    {4, 0xA0}, {2, 16}, {4, 0xA8}, {2, 16}, {4, 0x90}, {2, 16}, {4, 0xB0}, {2, 16},
    {4, 0x8880}, {2, 36}, {4, 0x8890}, {2, 36}, {4, 0x88B0}, {2, 36},
    {4, 0x7711}, {2, 34}, {4, 0x8901}, {2, 34}, {4, 0x5631}, {2, 34}, {4, 0x883D}, {2, 34}, {4, 0x8A01},
    {2, 34}, {4, 0x7A01}, {2, 34}, {4, 0x8A10}, {2, 34}, {4, 0x8C01}, {2, 34},
    {4, 0x8880}, {2, 38}, {4, 0x8890}, {2, 38}, {4, 0x88B0}, {2, 38}, {4, 0x7711}, {2, 38}, {4, 0x8901},
    {2, 38}, {4, 0x5631}, {2, 38}, {4, 0x883D}, {2, 38}, {4, 0x8A01}, {2, 38}, {4, 0x7A01}, {2, 38},
    {4, 0x8A10}, {2, 38}, {4, 0x8C01}, {2, 38},
    {4, 0x8811}, {2, 63}, {4, 0x7711}, {2, 63}, {4, 0x8901}, {2, 63}, {4, 0x5631}, {2, 63}, {4, 0x883D},
    {2, 63}, {4, 0x8A01}, {2, 63}, {4, 0x7A01}, {2, 63}, {4, 0x8A10}, {2, 63}, {4, 0x8C01}, {2, 63},
    {4, 0xC0}, {2, 40}, {4, 0x8880}, {2, 40}, {4, 0x8890}, {2, 40}, {4, 0xD0}, {2, 40}, {4, 0x88B0}, {2, 40},
    {4, 0x8811}, {2, 40}, {4, 0x7711}, {2, 40}, {4, 0x8901}, {2, 40}, {4, 0x5631}, {2, 40}, {4, 0x883D},
    {2, 40}, {4, 0x8A01}, {2, 40}, {4, 0x7A01}, {2, 40}, {4, 0x8A10}, {2, 40}, {4, 0x8C01}, {2, 40},
    {4, 0x7711}, {2, 35}, {4, 0x8901}, {2, 35}, {4, 0x5631}, {2, 35}, {4, 0x883D}, {2, 35}, {4, 0x8A01},
    {2, 35}, {4, 0x8C01}, {2, 35},
    {2, 21},
    {3, 0x9B0}, {1, 21}, {3, 0x9C4}, {1, 21}, {3, 0x9C0}, {1, 21}, {3, 0x9C2}, {1, 21}, {3, 0x9C6}, {1, 21},
    {3, 0x9C8}, {1, 21},
    {3, 0x9C4}, {2, 22}, {3, 0x9C0}, {2, 22}, {3, 0x9C2}, {2, 22}, {3, 0x9C6}, {2, 22}, {3, 0x9C8}, {2, 22},
    {3, 0x930}, {2, 27}, {3, 0x936}, {2, 27}, {3, 0x937}, {2, 27}, {3, 0x932}, {2, 27}, {3, 0x940}, {2, 27},
    {3, 0x941}, {2, 27}, {3, 0x948}, {2, 27}, {3, 0x94A}, {2, 27},
    {3, 0x943}, {2, 28}, {3, 0x980}, {2, 28}, {3, 0x982}, {2, 28}, {3, 0x981}, {2, 28}, {3, 0x94B}, {2, 28},
    {3, 0x933}, {2, 28}, {3, 0x935}, {2, 28}, {3, 0x93A}, {2, 28}, {3, 0x934}, {2, 28}, {3, 0x938}, {2, 28},
    {3, 0x939}, {2, 28}, {3, 0x93B}, {2, 28}, {3, 0x93C}, {2, 28}, {3, 0x951}, {2, 28}, {3, 0x952}, {2, 28},
    {3, 0x96C}, {2, 28}, {3, 0x960}, {2, 28}, {3, 0x962}, {2, 28}, {3, 0x964}, {2, 28}, {3, 0x96A}, {2, 28},
    {4, 0xD0}, {2, 30}, {4, 0x88B0}, {2, 30},
    {3, 0x910}, {2, 48}, {3, 0x912}, {2, 48}, {3, 0x91A}, {2, 48}, {3, 0x930}, {2, 48}, {3, 0x937}, {2, 48},
    {3, 0x920}, {2, 48}, {3, 0x922}, {2, 48}, {3, 0x940}, {2, 48}, {3, 0x941}, {2, 48}, {3, 0x942}, {2, 48},
    {3, 0x948}, {2, 48}, {3, 0x94A}, {2, 48}, {3, 0x94B}, {2, 48}, {3, 0x980}, {2, 48}, {3, 0x982}, {2, 48},
    {3, 0x981}, {2, 48},
    {3, 0x910}, {2, 52}, {3, 0x912}, {2, 52}, {3, 0x914}, {2, 52}, {3, 0x91A}, {2, 52}, {3, 0x936}, {2, 52},
    {3, 0x930}, {2, 52}, {3, 0x937}, {2, 52}, {3, 0x920}, {2, 52}, {3, 0x922}, {2, 52}, {3, 0x940}, {2, 52},
    {3, 0x941}, {2, 52}, {3, 0x942}, {2, 52}, {3, 0x948}, {2, 52}, {3, 0x94A}, {2, 52}, {3, 0x94B}, {2, 52},
    {3, 0x952}, {2, 52}, {3, 0x96C}, {2, 52}, {3, 0x960}, {2, 52}, {3, 0x962}, {2, 52}, {3, 0x964}, {2, 52},
    {3, 0x96A}, {2, 52}, {3, 0x9C0}, {2, 52}, {3, 0x9C4}, {2, 52}, {3, 0x9C2}, {2, 52}, {3, 0x9C6}, {2, 52},
    {3, 0x9C8}, {2, 52}, {3, 0x980}, {2, 52}, {3, 0x982}, {2, 52}, {3, 0x981}, {2, 52},
    {3, 0x980}, {2, 54}, {3, 0x982}, {2, 54}, {3, 0x981}, {2, 54},
    {0, 0}};
// The count includes the closing {0, 0} and has to change with the number of rules. Where a
// default has exceptions, the unconditional rule comes first: {2, 6} sets option 6, then pairs
// such as {6, 3}, {1, 6} clear it for single DACs. A new exception belongs after its default.
static_assert(sizeof(_i_ks3_option_table) / sizeof(option_rule) == 533);

// Tells the TI DACs and the RGB528 apart by their ID registers. The low bits of CR55 choose which
// DAC registers the palette ports reach, so what a port access means depends on the last CR55
// write. The TVP3026 and TVP3030 are tried first, then the 3020, then the RGB528. With no match
// the result is S3_DAC_UNKNOWN and revision 0.
u16 _i_ks3_identify_plt_kvb(HDL* h) {
  u16 code = S3_DAC_UNKNOWN, rev = 0;
  wr_cr(h, 0x55, 0);
  out(h, S3_PORT_DAC_WINDEX, 0x3F);
  wr_cr(h, 0x55, 2);
  u8 id = in(h, S3_PORT_DAC_MASK);
  if (id == 0x26 || id == 0x30) {
    code = id == 0x26 ? S3_DAC_TI3026 : S3_DAC_TI3030;
    // The index is written with CR55 at 0 and the data read with CR55 at 2, so a new index needs
    // the switch back and forth.
    wr_cr(h, 0x55, 0);
    out(h, S3_PORT_DAC_WINDEX, 1);
    wr_cr(h, 0x55, 2);
    rev = in(h, S3_PORT_DAC_MASK);
  } else {
    wr_cr(h, 0x55, 1);
    out(h, S3_PORT_DAC_WINDEX, 0);
    out(h, S3_PORT_DAC_DATA, 0);
    // The 3020 takes its index on the mask port and returns data on the read-index port: 0x3F goes
    // out here and 0x20 is expected from the next read.
    out(h, S3_PORT_DAC_MASK, 0x3F);
    if (in(h, S3_PORT_DAC_RINDEX) == 0x20) {
      code = S3_DAC_TI3020;
    } else {
      out(h, S3_PORT_DAC_WINDEX, 1);
      if (in(h, S3_PORT_DAC_MASK) == 2) {
        code = S3_DAC_RGB528;
        out(h, S3_PORT_DAC_WINDEX, 0);
        rev = in(h, S3_PORT_DAC_MASK);
      }
    }
  }
  // Puts the ports back on the ordinary palette registers, whichever probe matched.
  wr_cr(h, 0x55, 0);
  if (rec0(h)) rec0(h)->dac_rev = rev;
  return code;
}

u16 _i_ks3_identify_plt_kvc(HDL* h) {
  u8 reads[9];
  // Touching another DAC port restarts the count of consecutive mask reads, through which these
  // DACs expose bytes hidden behind the mask register. The positions in reads[] mean something
  // only if the run starts from zero.
  in(h, S3_PORT_DAC_DATA);
  for (u8& r : reads) r = in(h, S3_PORT_DAC_MASK);
  in(h, S3_PORT_DAC_DATA);
  // The sixth read is the maker code and the seventh the device code. This maker with an unlisted
  // device ends as unknown and does not reach the tests below.
  if (reads[5] == 0x84) {
    if (reads[6] == 0x98) return S3_DAC_ATT20C498;
    if (reads[6] == 0x09) {
      out(h, S3_PORT_DAC_WINDEX, 0);
      return S3_DAC_ATT20C409;
    }
    return S3_DAC_UNKNOWN;
  }
  // The low two bits are ignored, so 0x70 to 0x73 count as SDAC and 0xB0 to 0xB3 as ICS5342. What
  // is left is taken as an STG1700 by elimination.
  if ((reads[3] & 0xFC) == 0x70) return S3_DAC_SDAC;
  if ((reads[3] & 0xFC) == 0xB0) return S3_DAC_ICS5342;
  return S3_DAC_STG1700;
}

// Here the DAC is part of the graphics chip, so the chip code decides and nothing is probed. The
// revision from CR2F is stored before the chip is checked, hence also for an unknown one.
u16 _i_ks3_identify_plt_kvd(HDL* h) {
  u16 chip = rec0(h)->chip_code;
  rec0(h)->dac_rev = rd_cr(h, 0x2F);
  if (chip == S3_TRIO32) return S3_DAC_TRIO32;
  if (s3_in(chip, {S3_TRIO64VP, S3_TRIO64, S3_TRIO64V2DX})) return S3_DAC_TRIO64;
  return S3_DAC_UNKNOWN;
}

u16 _i_ks3_identify_plt(HDL* h) {
  hdw_record* r = rec0(h);
  u16 b = r->board_code;
  // Cleared first, so boards whose DAC follows from the board code alone end with revision 0; the
  // probes below overwrite it.
  r->dac_rev = 0;
  if (s3_in(b, {0x910, 0x912, 0x914, 0x9B0})) return S3_DAC_SC15025;
  if (s3_in(b, {0x920, 0x922, 0x9C0})) return S3_DAC_BT485;
  if (b == 0x9C2) return S3_DAC_TI3020;
  if (b == 0x9C4) return S3_DAC_BT481;
  if (s3_in(b, {0x934, 0x938, 0x939, 0x96C})) return S3_DAC_VIRGE;
  if (s3_in(b, {0x951, 0x952, 0x960, 0x962})) return S3_DAC_VIRGE_VX;
  if (s3_in(b, {0x93B, 0x93C})) return S3_DAC_DUO_M5;
  if (s3_in(b, {0x91A, 0x930, 0x936, 0x937, 0x9C6, 0x9C8})) return _i_ks3_identify_plt_kvc(h);
  if (s3_in(b, {0x931, 0x932, 0x933, 0x935, 0x93A})) return _i_ks3_identify_plt_kvd(h);
  if (s3_in(b, {0x940, 0x941, 0x942, 0x943, 0x948, 0x94A, 0x94B, 0x980, 0x981, 0x982}))
    return _i_ks3_identify_plt_kvb(h);
  return S3_DAC_UNKNOWN;
}

GFX_ERR _i_ks3_get_hwcodes(HDL* h) {
  hdw_record* r = rec0(h);
  // A DAC code already in the record ends the call at once: no port is touched and clock_code
  // stays as it is.
  if (r->dac_code != 0) return GFX_OK;
  u16 dac = _i_ks3_identify_plt(h);
  r->dac_code = dac;
  // These DACs contain their own synthesizer, so the DAC code doubles as the clock code. The
  // others need a separate chip: a BT485 gets the AV2492 on board 0x9C0 but the ICD2061A on board
  // 0x920.
  if (s3_in(dac, {S3_DAC_SDAC, S3_DAC_TRIO32, S3_DAC_TRIO64, S3_DAC_VIRGE, S3_DAC_VIRGE_VX, S3_DAC_DUO_M5,
                  S3_DAC_RGB528, S3_DAC_TI3026, S3_DAC_TI3030, S3_DAC_ICS5342, S3_DAC_ATT20C409}))
    r->clock_code = dac;
  else if (dac == S3_DAC_IMS173 || dac == S3_DAC_BT481)
    r->clock_code = S3_CLK_ICS2494;
  else if (dac == S3_DAC_BT485 && r->board_code == 0x9C0)
    r->clock_code = S3_CLK_AV2492;
  else if (dac == S3_DAC_UNKNOWN)
    r->clock_code = 0;
  else
    r->clock_code = S3_CLK_ICD2061A;
  return dac == S3_DAC_UNKNOWN ? S3_ERR_PALETTE : GFX_OK;
}

// Some rules test the DAC code, so _i_ks3_get_hwcodes has to run before this.
void _i_ks3_set_options(HDL* h) { _i_set_options(h, rec0(h), 0, _i_ks3_option_table); }

GFX_ERR _i_ks3_hardware(HDL* h) {
  hdw_record* r = rec0(h);
  s3_words* w = s3w(r);
  // The table sets option 18 by default and clears it for chip 0xA0 at revision 0, which therefore
  // gets 512 and 0 where other chips get 1024 and 1024.
  bool o18 = opt(h, S3_OPT_18);
  w->opt18_a = o18 ? 1024 : 512;
  w->opt18_b = o18 ? 1024 : 0;
  r->fifo_depth = opt(h, GFX_OPT_S3_864_CLASS) ? 16 : 8;  // width word
  // Option 20 wins over option 19. By the table, board 0x940 gets 32, board 0x930 gets 16 and
  // board 0x910, with neither option, gets 8.
  r->h_gran = opt(h, S3_OPT_20) ? 32 : opt(h, S3_OPT_19) ? 16 : 8;
  if (r->board_code == 0x942) GfxOptionSet(h, (r->eerom_flags & 4) ? GFX_OPT_DDC2 : GFX_OPT_DDC1);
  // The table grants option 35 by chip code alone; it survives here only if bits 2 and 3 of CR36
  // are both 0. A value of 0x84 withdraws it, 0x80 keeps it.
  if (opt(h, S3_OPT_35) && (rd_cr(h, 0x36) & 0x0C)) GfxOptionClear(h, S3_OPT_35);
  // Option 48 was granted by board code, but it is kept only together with the EEROM option.
  if (!opt(h, GFX_OPT_EEROM)) GfxOptionClear(h, S3_OPT_48);
  if (r->board_code == 0x933 && (r->eerom_flags & 1)) GfxOptionSet(h, S3_OPT_53);
  return GFX_OK;
}
