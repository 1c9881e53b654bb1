// Public interface of the hardware library: the Gfx calls and the records a
// caller needs. The miniport and the display drivers include this header
// (the display drivers run the option and query accessors on their copy of
// the records); the library's internal functions are declared in
// internal/gfxint.h, which only the library and its unit tests see.
#pragma once
#include "gfxrec.h"

struct mode_spec;   // the mode specification record: gfxspec.h

// ---- Context and handles ------------------------------------------------
// The context of the driver and the library's copy of its callback table.
extern lib_context* master_handle;
extern CBFT* master_cbft;

GFX_ERR GfxContextCreate(const u32* callbacks, lib_context** out);
GFX_ERR GfxContextConnect(lib_context* ctx, const u32* callbacks);
GFX_ERR GfxContextDestroy(lib_context* ctx);
// One row of the context's board table, as its detection left it.
struct GFX_BOARD_STATUS {
  u16 family;        // GFX_FAMILY_*
  u16 bus_kind;
  u16 address;       // PCI: bus<<8 | device<<3 | function
  u16 select_state;  // 0 off, 1 on, 2 never switched
  const char* name;  // the library's name of the board, or NULL
  GFX_ERR detection; // the detection's result for the board
  u16 board_count;   // the boards the detection numbered
  u16 pad14;
};
static_assert(sizeof(GFX_BOARD_STATUS) == 20);
static_assert(offsetof(GFX_BOARD_STATUS, name) == 8 && offsetof(GFX_BOARD_STATUS, detection) == 12 &&
              offsetof(GFX_BOARD_STATUS, board_count) == 16);
// Row `board` (below GFX_MAX_BOARDS) of the board table of `ctx`, the
// context GfxContextCreate made; GFX_ERR_BAD_CONTEXT or GFX_ERR_BAD_BOARDNUM
// (or GFX_ERR_NULL without `out`) leave *out untouched.
GFX_ERR GfxContextBoardQuery(lib_context* ctx, u16 board, GFX_BOARD_STATUS* out);
GFX_ERR GfxHandleAllocate(HDL** out);
GFX_ERR GfxHandleInit(u16 board, HDL** handle);
GFX_ERR GfxHandleCreate(u16 board, HDL** out);
GFX_ERR GfxHandleInitOS(u16 bus, u16 device, u16 function, const u8* config, HDL** handle);
GFX_ERR GfxHandleCreateOS(u16 bus, u16 device, u16 function, const u8* config, HDL** out);
GFX_ERR GfxHandleDestroy(HDL* h);

// ---- Board selection, clocks and address ranges ----------------------------
void GfxBoardSelect(HDL* h);
void GfxBoardSelectVGA(HDL* h);
void GfxPCIslotControl(HDL* h, u16 board, u16 bits);
GFX_ERR GfxHwMCLKGet(HDL* h, u16 dev, u32* hz);
GFX_ERR GfxHwMCLKSet(HDL* h, u16 dev, u32 hz);
GFX_ERR GfxExcludeAddressRange(HDL* h, MEMBASES_ENTRY* request);

// ---- Options and queries (also built alone for the display drivers) ---------
u16 GfxOptionQuery(HDL* h, u16 option);
GFX_ERR GfxOptionSet(HDL* h, u16 option);
GFX_ERR GfxOptionClear(HDL* h, u16 option);
u16 GfxHwQueryBoardCode(HDL* h);
u16 GfxHwQueryBoardNum(HDL* h);
u16 GfxHwQueryBusType(HDL* h);
u32 GfxHwQueryMemSize(HDL* h);
u16 GfxHwQueryGlintChipCode(HDL* h);
u16 GfxHwQueryGlintChipRev(HDL* h);
u16 GfxHwQueryBoardCount(HDL* h);
i16 GfxQueryActiveBoard(HDL* h);
u16 GfxHwQuerySharedScreen(HDL* h);
u16 GfxNeedRevertVGA(HDL* h);
u16 GfxHwQueryDisplayCapabilities(HDL* h);
u16 GfxHwQueryPanelScreenWidth(HDL* h);
u16 GfxHwQueryPanelScreenHeight(HDL* h);
u32 GfxHwQueryPanelPixelclock(HDL* h);
u16 GfxQueryBitsPerPixel(HDL* h);
u16 GfxQueryColorMode(HDL* h);
u32 GfxQueryColorCount(HDL* h);
u16 GfxQueryFrameWidth(HDL* h);
u16 GfxQueryFrameHeight(HDL* h);
u16 GfxQueryPageCount(HDL* h);
u16 GfxQueryPitch(HDL* h);
u16 GfxQueryPltGunDepth(HDL* h);
u16 GfxQueryScreenWidth(HDL* h);
u16 GfxQueryScreenHeight(HDL* h);
u16 GfxQueryScreenWidthMM(HDL* h);
u16 GfxQueryScreenHeightMM(HDL* h);
u16 GfxQueryScreenRefresh(HDL* h);
u16 GfxQueryScreenMode(HDL* h);
GFX_ERR GfxLABaseGet(HDL* h, u32* base);
GFX_ERR GfxLAPageBaseGet(HDL* h, u32* base);
GFX_ERR GfxLAPagePtrGet(HDL* h, i16 page, u32* address);
GFX_ERR GfxHwQueryBusInfo(HDL* h, GFX_BUS_INFO* info);

// Serial number (miniport only: it reads the EEPROM), board name and texts.
GFX_ERR GfxHwQuerySerialNumber(HDL* h, char* buffer);
// The text of a serial number as the EEPROM holds it ("A-0000.000.000"):
// buffer takes at least 15 bytes.
void GfxSerialNumberText(u32 serial, char* buffer);
const char* GfxHwQueryBoardName(HDL* h);
const char* GfxLookupId(HDL* h, u16 id);
// The name of a DAC or clock-chip code: the id table also holds chip codes,
// and code 3 names the GLINT Delta as a chip but the S3 SDAC as a DAC.
const char* GfxLookupDacId(HDL* h, u16 dac);
const char* GfxLookupColorMode(HDL* h, u16 mode);
const char* GfxErrorMsgGet(GFX_ERR code);

// ---- Modes and init code ----------------------------------------------------
// The mode_spec record and the tags of the argument list are in gfxspec.h.
// GfxModeCreate(handle, spec, tag, value, ..., 0). Values are u32 words;
// GFX_SPEC_EEROM_TIMING and GFX_SPEC_TIMING take an address as a u32.
// Returns 0 at once without GFX_OPT_INITCODE; else 0, the warning
// GFX_WARN_SPEC_MODIFIED, or an error.
GFX_ERR GfxModeCreate(HDL* h, mode_spec* spec, ...);
// The same with the list as an array of {tag, value} words ended by tag 0.
GFX_ERR GfxModeCreateList(HDL* h, mode_spec* spec, const u32* list);
// Parses {tag, value} pairs ended by tag 0 into the mode spec.
GFX_ERR GfxSpecParseArgs(HDL* h, mode_spec* spec, const u32* list);
// The init-code program of a mode. size: in, the buffer's bytes; out, the
// bytes the program needs. buffer may be null to measure. 0,
// GFX_ERR_INITCODE_OVERFLOW, GFX_ERR_UNSUPPORTED_BOARD (no GFX_OPT_INITCODE;
// size untouched) or the first error of a generator.
GFX_ERR GfxInitcodeGenerate(HDL* h, mode_spec* spec, u32* buffer, u32* size);
// Runs a program against the handle's board; 0 or the first failing status.
GFX_ERR GfxInitcodeExecute(HDL* h, const u32* program);
// Switches the memory clock of a GLINT MX board: mode 1 runs it at 66 MHz
// with the fast memory timing, any other mode at device 1's MCLK with the
// normal timing. The program is built and run at once. Boards without an MX
// behind an ICD2061A are left alone (GFX_ERR_UNSUPPORTED_BOARD); otherwise
// the status of the run.
GFX_ERR GfxMxMCLKAdapt(HDL* h, u32 mode);

// ---- Display control (DPMS and DDC) -------------------------------------------
GFX_ERR GfxDisplayControlInit(HDL* h);
GFX_ERR GfxDisplayControlExit(HDL* h);
