// Text lookups: board names by board code, chip / DAC / clock-chip names by
// id, colour-mode names and status texts. Also compiled into the display
// driver: nothing here may call outside the accessor modules.
#include <cstring>

#include "gfxint.h"

namespace {

struct board_name_row {
  u16 code;
  const char* name;
};

// Board codes 0x910..0x9FF are S3 boards, 0xA10..0xAFF and 0xB10 GLINT-family
// boards. The row with code 0xFFFF ends the table and names every code that
// is not listed.
constexpr board_name_row _boardnames[] = {
    {0x910, "Korven 10"},
    {0x911, "Korven 10 VL"},
    {0x912, "Korven 12"},
    {0x913, "Korven 12 Pro"},
    {0x920, "Korven 20"},
    {0x921, "Korven 24"},
    {0x922, "Korven 24 Pro"},
    {0x930, "Korven 30"},
    {0x931, "Korven 32"},
    {0x932, "Korven 32 Plus"},
    {0x933, "Korven 34"},
    {0x93B, "Korven Note Panel"},
    {0x940, "Korven 40"},
    {0x941, "Korven 44"},
    {0x942, "Korven 44 Pro"},
    {0x950, "Korven V3"},
    {0x951, "Korven V3 Plus"},
    {0x952, "Korven V3 Plus Pro"},
    {0x953, "Korven V3 Lite"},
    {0x960, "Korven Studio V"},
    {0x962, "Korven Studio V/2"},
    {0x970, "Korven Duo Panel"},
    {0xA10, "Velara 100"},
    {0xA11, "Velara 100 Dual"},
    {0xA12, "Velara 150"},
    {0xA13, "Velara 150 VR"},
    {0xA20, "Velara 200"},
    {0xA21, "Velara 200 Pro"},
    {0xA22, "Velara 210"},
    {0xA23, "Velara 210 Dual"},
    {0xA24, "Velara 220"},
    {0xA25, "Velara 220/2"},
    {0xA30, "Velara Lite"},
    {0xA31, "Velara Lite 2"},
    {0xA32, "Velara Lite 2 AGP"},
    {0xA33, "Velara Lite 8"},
    {0xA34, "Velara Lite 2V"},
    {0xA35, "Velara Lite 2R"},
    {0xA36, "Velara Lite Dual"},
    {0xA37, "Velara Lite Video"},
    {0xA40, "Velara Pro"},
    {0xA41, "Velara Pro Dual"},
    {0xA42, "Velara Pro Geometry"},
    {0xA43, "Velara Pro 2V"},
    {0xA44, "Velara Pro 2R"},
    {0xA45, "Velara Pro Studio"},
    {0xA46, "Velara Pro Plus"},
    {0xA50, "Velara Studio 1"},
    {0xA51, "Velara Studio 2"},
    {0xA52, "Velara Studio 2 AGP"},
    {0xA60, "Velara Media"},
    {0xA61, "Velara Media TV"},
    {0xA70, "Velara Field"},
    {0xA71, "Velara Field Dual"},
    {0xA80, "Velara Duo"},
    {0xA81, "Velara Duo Pro"},
    {0xA90, "Velara Base"},
    {0xB10, "Velara Pro 2000"},
    {0xFFFF, "unknown"},
};
static_assert(sizeof(_boardnames) / sizeof(_boardnames[0]) == 59);

// Every name fits 19 characters, every code lies in its family's range, and
// only the last row carries 0xFFFF.
constexpr bool board_names_ok() {
  constexpr size_t rows = sizeof(_boardnames) / sizeof(_boardnames[0]);
  for (size_t i = 0; i < rows; i++) {
    const board_name_row& r = _boardnames[i];
    size_t n = 0;
    while (r.name[n]) n++;
    if (n == 0 || n > 19) return false;
    bool last = i + 1 == rows;
    if (last != (r.code == 0xFFFF)) return false;
    if (!last && !((r.code >= 0x910 && r.code <= 0x9FF) || (r.code >= 0xA10 && r.code <= 0xAFF) || r.code == 0xB10))
      return false;
    for (size_t j = 0; j < i; j++)
      if (_boardnames[j].code == r.code) return false;
  }
  return true;
}
static_assert(board_names_ok());

// Chip codes are PCI device ids; DAC, clock-chip and video-chip codes are
// part numbers read as decimal numbers. Searched in order, the first match
// wins; the row with a NULL text ends the table.
const gfx_id_row _id_lookup[] = {
    {0xA0, "S3 805"},
    {0xA8, "S3 805i"},
    {0x90, "S3 928"},
    {0xB0, "S3 928P"},
    {0xC0, "S3 Vision864"},
    {0xD0, "S3 Vision964"},
    {0x8810, "S3 Trio32"},
    {0x8811, "S3 Trio64"},
    {0x7711, "S3 Trio64V+"},
    {0x8901, "S3 Trio64V2/DX"},
    {0x7901, "S3 Trio64V2/GX"},
    {0x5631, "S3 ViRGE"},
    {0x8A01, "S3 ViRGE/DX"},
    {0x7A01, "S3 ViRGE/GX"},
    {0x8A10, "S3 ViRGE/GX2"},
    {0x883D, "S3 ViRGE/VX"},
    {0x8C01, "S3 DUO M5"},
    {0x8880, "S3 Vision866"},
    {0x8890, "S3 Vision868"},
    {0x88B0, "S3 Vision968"},
    {0x4, "PERMEDIA"},
    {0x3D04, "PERMEDIA"},
    {0x9, "PERMEDIA 2"},
    {0x4D07, "PERMEDIA 2"},
    {0x3D07, "PERMEDIA 2"},
    {0x1, "GLINT 300SX"},
    {0x2, "GLINT 500TX"},
    {0x6, "GLINT MX"},
    {0x3, "GLINT Delta"},
    {0x8, "GLINT Gamma"},
    {0x300, "E&S Jupiter"},
    {0x301, "E&S GE/minus"},
    {0x18, "nVIDIA RIVA128"},
    {0x8018, "nVIDIA RIVA128ZX"},
    {0x19, "nVIDIA RIVA128TNT"},
    {0x3208, "ET6000"},
    {0x6266, "Frame Buffer"},
    {0x1C3, "BT451"},
    {0x1C6, "BT454"},
    {0x1CA, "BT458"},
    {0x1D7, "BT471"},
    {0x1E1, "BT481"},
    {0x1E5, "BT485"},
    {0x3AB1, "SC15025"},
    {0x851B, "TMS34075"},
    {0x851C, "TMS34076"},
    {0xBCC, "TI3020"},
    {0xBD2, "TI3026"},
    {0xBD6, "TI3030"},
    {0x58, "OTI088"},
    {0x5012, "ATT20C498"},
    {0x4FB9, "ATT20C409"},
    {0xAD, "IMS173"},
    {0x6A4, "STG1700"},
    {0x3, "SDAC"},
    {0x291E, "RGB526DB"},
    {0x2980, "RGB624DB"},
    {0x210, "RGB528"},
    {0x280, "RGB640"},
    {0x20, "TRIO32"},
    {0x40, "TRIO64"},
    {0x14DE, "ICS5342"},
    {0x2C92, "SC11410"},
    {0x80D, "ICD2061"},
    {0x80E, "ICD2062"},
    {0x9BE, "ICS2494"},
    {0x9BC, "AV2492"},
    {0x1770, "ET6000"},
    {0x41, "VIRGE"},
    {0x42, "VIRGE/VX"},
    {0x16, "PERM2"},
    {0x17, "PERM2-V"},
    {0x43, "DUO/M5"},
    {0x80, "RIVA128"},
    {0x81, "RIVA128ZX"},
    {0x82, "RIVA128TNT"},
    {0x7111, "SAA7111"},
    {0x7125, "SAA7125"},
    {0x3225, "VPX3225"},
    {0x18, "RIVA128"},
    {0x19, "RIVA128ZX"},
    {0x0, "NULL"},
    {0x0, nullptr},
};
static_assert(sizeof(_id_lookup) / sizeof(_id_lookup[0]) == 82 + 1);

const gfx_id_row _colormode_lookup[] = {
    {1, "4bpp 6bpg"},
    {2, "4bpp 8bpg"},
    {3, "8bpp 6bpg"},
    {4, "8bpp 8bpg"},
    {5, "16bpp 4:4:4"},
    {6, "16bpp 5:5:5"},
    {7, "16bpp 5:6:5"},
    {8, "24bpp 8:8:8"},
    {9, "32bpp 8:8:8"},
    {10, "32bpp 5:5:5 DB"},
    {12, "32bpp 8:8:8+OL"},
    {11, "32bpp WID/4"},
    {0, "NULL"},
    {0, nullptr},
};

// Status texts: whole codes first, then the kind (bits 16-23) and the object
// (bits 8-15) of a composed text. Detail values have no text.
const gfx_id_row _errcode_lookup[] = {
    {0x00000000, "no error"},
    {0x06060B00, "initcode buffer overflow"},
    {0x06000001, "mode specification modified"},
    {0, nullptr},
};

const gfx_id_row _errkind_lookup[] = {
    {0x00, "no error"},
    {0x01, "memory operations"},
    {0x02, "heap"},
    {0x03, "invalid pointer"},
    {0x04, "invalid"},
    {0x05, "out of range"},
    {0x06, "buffer"},
    {0x07, "hardware error"},
    {0x08, "no board to work with"},
    {0x09, "not supported"},
    {0x0A, "version"},
    {0x0B, "file operation"},
    {0x0C, "vararg processing"},
    {0x0D, "crc check"},
    {0x0E, "no font"},
    {0x0F, "graphics mode"},
    {0x10, "time out"},
    {0x11, "try to call an init twice"},
    {0x12, "not initialized"},
    {0x13, "data structure corrupted"},
    {0x14, "inconsistent"},
    {0, nullptr},
};

const gfx_id_row _errobj_lookup[] = {
    {0x01, ": boardcode"},
    {0x02, ": timings"},
    {0x03, ": opcodes"},
    {0x04, ": IO port"},
    {0x05, ": Mem address"},
    {0x06, ": malloc callbacks"},
    {0x07, ": color mode or bpp"},
    {0x08, ": lib context"},
    {0x09, ": dispatcher"},
    {0x0A, ": handle"},
    {0x0B, ": initcode buffer"},
    {0x0C, ": x/y frame"},
    {0x0D, ": invalid VESA mode number"},
    {0x0E, ": invalid Mode"},
    {0x0F, ": address mapping"},
    {0x10, ": not found"},
    {0x11, ": mode specification"},
    {0x12, ": linear addressing"},
    {0x13, ": initcode file header"},
    {0x14, ": palette"},
    {0x15, ": clock chip"},
    {0x16, ": EEROM"},
    {0x17, ": display control"},
    {0x18, ": DPMS"},
    {0x19, ": DDC"},
    {0x1A, ": board number"},
    {0x1B, ": extension"},
    {0x1C, ": display device"},
    {0x1D, ": video control"},
    {0x1E, ": video in"},
    {0x1F, ": video out"},
    {0x20, ": Boardcode / Chip ID"},
    {0x21, ": Chip Family"},
    {0, nullptr},
};

const char kUnknown[] = "?";

// Composed status text; every composing call overwrites the previous one.
char _error_msg[80];

// Row of a table, or NULL at its end row.
const gfx_id_row* find_row(const gfx_id_row* table, u32 id) {
  for (const gfx_id_row* r = table; r->text; r++)
    if (r->id == id) return r;
  return nullptr;
}

void append(const char* text) {
  size_t used = std::strlen(_error_msg);
  size_t room = sizeof(_error_msg) - 1 - used;
  std::strncat(_error_msg, text, room);
}

}  // namespace

const char* _i_lookup_boardname(HDL*, u16 board_code) {
  const board_name_row* r = _boardnames;
  while (r->code != board_code && r->code != 0xFFFF) r++;
  return r->name;
}

const char* GfxHwQueryBoardName(HDL* h) {
  return _i_lookup_boardname(h, h && h->hdw[0] ? h->hdw[0]->board_code : (u16)0xFFFF);
}

const char* id_lookup(const gfx_id_row* table, u32 id) {
  const gfx_id_row* r = table ? find_row(table, id) : nullptr;
  return r ? r->text : kUnknown;
}

const char* GfxLookupId(HDL*, u16 id) { return id_lookup(_id_lookup, id); }

// The DAC rows of the id table follow its chip rows: a DAC code takes the
// last row of its id.
const char* GfxLookupDacId(HDL*, u16 dac) {
  const gfx_id_row* found = nullptr;
  for (const gfx_id_row* r = _id_lookup; r->text; r++)
    if (r->id == dac) found = r;
  return found ? found->text : kUnknown;
}

const char* GfxLookupColorMode(HDL*, u16 mode) { return id_lookup(_colormode_lookup, mode); }

const char* GfxErrorMsgGet(GFX_ERR code) {
  if (const gfx_id_row* r = find_row(_errcode_lookup, code)) return r->text;
  _error_msg[0] = '\0';
  append(id_lookup(_errkind_lookup, (code >> 16) & 0xFF));
  if (code & 0xFF00) append(id_lookup(_errobj_lookup, (code >> 8) & 0xFF));
  if (code & 0xFF) append(kUnknown);
  return _error_msg;
}
