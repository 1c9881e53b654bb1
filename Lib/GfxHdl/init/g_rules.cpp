// GLINT and PERMEDIA family option rules. The table runs once per device
// (the device index is the caller's argument); conditions of one rule are
// ANDed and each set or clear consumes the conditions before it. The option
// bits belong to the board, so a board collects the options of all its
// devices.
#include "g_glint.h"

namespace {

enum : u16 { END = 0, CLR = 1, SET = 2, BOARD = 3, CHIP = 4, REV = 5, DAC = 6, ARG = 7 };

}  // namespace

#define IF_BOARD(b, action, o) {BOARD, b}, {action, o}
#define IF_CHIP(c, action, o) {CHIP, c}, {action, o}
#define IF_DAC(c, action, o) {DAC, c}, {action, o}
// A set for each board of the family's table.
#define ALL_BOARDS(o)                                                                                        \
  IF_BOARD(0xA10, SET, o), IF_BOARD(0xA14, SET, o), IF_BOARD(0xA20, SET, o), IF_BOARD(0xA21, SET, o),      \
      IF_BOARD(0xA30, SET, o), IF_BOARD(0xA31, SET, o), IF_BOARD(0xA32, SET, o), IF_BOARD(0xA33, SET, o),  \
      IF_BOARD(0xA34, SET, o), IF_BOARD(0xA35, SET, o), IF_BOARD(0xA40, SET, o), IF_BOARD(0xA41, SET, o),  \
      IF_BOARD(0xA42, SET, o), IF_BOARD(0xA43, SET, o), IF_BOARD(0xA44, SET, o), IF_BOARD(0xA80, SET, o)
// A set for each board but the dual board 0xA30.
#define ALL_BUT_DUAL(o)                                                                                      \
  IF_BOARD(0xA10, SET, o), IF_BOARD(0xA14, SET, o), IF_BOARD(0xA20, SET, o), IF_BOARD(0xA21, SET, o),      \
      IF_BOARD(0xA31, SET, o), IF_BOARD(0xA32, SET, o), IF_BOARD(0xA33, SET, o), IF_BOARD(0xA34, SET, o),  \
      IF_BOARD(0xA35, SET, o), IF_BOARD(0xA40, SET, o), IF_BOARD(0xA41, SET, o), IF_BOARD(0xA42, SET, o),  \
      IF_BOARD(0xA43, SET, o), IF_BOARD(0xA44, SET, o), IF_BOARD(0xA80, SET, o)
// Boards without a VGA core of their own.
#define NO_VGA_BOARDS(o)                                                                                     \
  IF_BOARD(0xA10, SET, o), IF_BOARD(0xA20, SET, o), IF_BOARD(0xA21, SET, o), IF_BOARD(0xA30, SET, o),      \
      IF_BOARD(0xA40, SET, o), IF_BOARD(0xA41, SET, o), IF_BOARD(0xA42, SET, o)
#define LOOP_BOARD(b) {ARG, 0}, {BOARD, b}, {SET, GFX_OPT_VGA_LOOP}

const option_rule _i_glint_option_table[] = {
    // Devices present, chip and board kinds.
    {SET, GFX_OPT_DEV1_PRESENT},
    IF_CHIP(GLINT_CHIP_P2, CLR, GFX_OPT_DEV1_PRESENT),
    IF_CHIP(GLINT_CHIP_P2A, CLR, GFX_OPT_DEV1_PRESENT),
    IF_CHIP(GLINT_CHIP_P2V, CLR, GFX_OPT_DEV1_PRESENT),
    {SET, GFX_OPT_GLINT_CHIP},
    {SET, GFX_OPT_IRQ},
    {SET, GFX_OPT_INITCODE},
    {SET, GFX_OPT_DISPLAY_CRT},
    {SET, GFX_OPT_EEROM},
    IF_BOARD(0xA33, CLR, GFX_OPT_EEROM),
    IF_CHIP(GLINT_CHIP_PERMEDIA, SET, GFX_OPT_PERMEDIA),
    IF_CHIP(GLINT_CHIP_P2, SET, GFX_OPT_PERMEDIA2),
    IF_CHIP(GLINT_CHIP_P2A, SET, GFX_OPT_PERMEDIA2),
    IF_CHIP(GLINT_CHIP_P2V, SET, GFX_OPT_PERMEDIA2),
    IF_CHIP(GLINT_CHIP_300SX, SET, GFX_OPT_300SX),
    IF_CHIP(GLINT_CHIP_500TX, SET, GFX_OPT_500TX),
    IF_CHIP(GLINT_CHIP_MX, SET, GFX_OPT_MX),
    IF_CHIP(GLINT_CHIP_GAMMA, SET, GFX_OPT_GAMMA),
    IF_CHIP(GLINT_CHIP_DELTA, SET, GFX_OPT_DELTA),
    IF_CHIP(GLINT_CHIP_GAMMA, SET, GFX_OPT_DELTA),
    IF_CHIP(GLINT_CHIP_P2, SET, GFX_OPT_DELTA),
    IF_CHIP(GLINT_CHIP_P2A, SET, GFX_OPT_DELTA),
    IF_CHIP(GLINT_CHIP_P2V, SET, GFX_OPT_DELTA),
    IF_CHIP(GLINT_CHIP_PERMEDIA, SET, GFX_OPT_DOUBLE_SCAN),
    IF_CHIP(GLINT_CHIP_P2, SET, GFX_OPT_DOUBLE_SCAN),
    IF_CHIP(GLINT_CHIP_P2A, SET, GFX_OPT_DOUBLE_SCAN),
    IF_CHIP(GLINT_CHIP_P2V, SET, GFX_OPT_DOUBLE_SCAN),
    ALL_BOARDS(GFX_OPT_GLINT_BOARD),
    ALL_BOARDS(GFX_OPT_DMA),
    ALL_BOARDS(GFX_OPT_DDC2),
    IF_BOARD(0xA30, SET, GFX_OPT_DUAL_GLINT),
    IF_BOARD(0xA30, SET, GFX_OPT_MAKE_DEV2),
    IF_BOARD(0xA30, SET, GFX_OPT_CM11),
    IF_BOARD(0xA10, SET, GFX_OPT_MAKE_DEV1),
    IF_BOARD(0xA14, SET, GFX_OPT_MAKE_DEV1),
    IF_BOARD(0xA20, SET, GFX_OPT_MAKE_DEV1),
    IF_BOARD(0xA21, SET, GFX_OPT_MAKE_DEV1),
    IF_BOARD(0xA30, SET, GFX_OPT_MAKE_DEV1),
    IF_BOARD(0xA40, SET, GFX_OPT_MAKE_DEV1),
    IF_BOARD(0xA41, SET, GFX_OPT_MAKE_DEV1),
    IF_BOARD(0xA42, SET, GFX_OPT_MAKE_DEV1),
    IF_BOARD(0xA80, SET, GFX_OPT_MAKE_DEV1),
    NO_VGA_BOARDS(GFX_OPT_NO_VGA),
    LOOP_BOARD(0xA10),
    LOOP_BOARD(0xA20),
    LOOP_BOARD(0xA21),
    LOOP_BOARD(0xA30),
    LOOP_BOARD(0xA40),
    LOOP_BOARD(0xA41),
    LOOP_BOARD(0xA42),
    IF_BOARD(0xA41, SET, GFX_OPT_WIDE_LB),
    IF_BOARD(0xA42, SET, GFX_OPT_WIDE_LB),
    // Colour modes by board.
    {CLR, GFX_OPT_CM5},
    {CLR, GFX_OPT_CM7},
    {CLR, GFX_OPT_CM8},
    ALL_BUT_DUAL(GFX_OPT_CM4),
    ALL_BUT_DUAL(GFX_OPT_CM6),
    ALL_BUT_DUAL(GFX_OPT_CM9),
    IF_BOARD(0xA31, SET, GFX_OPT_CM8),
    IF_BOARD(0xA32, SET, GFX_OPT_CM8),
    IF_BOARD(0xA33, SET, GFX_OPT_CM8),
    IF_BOARD(0xA35, SET, GFX_OPT_CM8),
    IF_BOARD(0xA44, SET, GFX_OPT_CM8),
    IF_BOARD(0xA20, SET, GFX_OPT_CM10),
    IF_BOARD(0xA21, SET, GFX_OPT_CM10),
    IF_BOARD(0xA40, SET, GFX_OPT_CM10),
    IF_BOARD(0xA41, SET, GFX_OPT_CM10),
    IF_BOARD(0xA42, SET, GFX_OPT_CM10),
    IF_BOARD(0xA20, SET, GFX_OPT_CM12),
    IF_BOARD(0xA21, SET, GFX_OPT_CM12),
    IF_BOARD(0xA40, SET, GFX_OPT_CM12),
    IF_BOARD(0xA41, SET, GFX_OPT_CM12),
    IF_BOARD(0xA42, SET, GFX_OPT_CM12),
    IF_BOARD(0xA41, SET, GFX_OPT_CM7),
    IF_BOARD(0xA42, SET, GFX_OPT_CM7),
    IF_BOARD(0xA30, SET, GFX_OPT_CM9),
    IF_BOARD(0xA30, SET, GFX_OPT_CM12),
    // Colour modes and palette ramp by DAC.
    IF_DAC(GLINT_DAC_P2, SET, GFX_OPT_CM7),
    IF_DAC(GLINT_DAC_P2, SET, GFX_OPT_CM8),
    IF_DAC(GLINT_DAC_P2V, SET, GFX_OPT_CM7),
    IF_DAC(GLINT_DAC_P2V, CLR, GFX_OPT_CM8),
    IF_DAC(GLINT_DAC_RGB526DB, SET, GFX_OPT_DAC_RAMP),
    IF_DAC(GLINT_DAC_RGB624DB, SET, GFX_OPT_DAC_RAMP),
    IF_DAC(GLINT_DAC_RGB640, SET, GFX_OPT_DAC_RAMP),
    IF_DAC(GLINT_DAC_P2, SET, GFX_OPT_DAC_RAMP),
    IF_DAC(GLINT_DAC_P2V, SET, GFX_OPT_DAC_RAMP),
    {END, 0},
};

const u32 _i_glint_option_table_size = sizeof _i_glint_option_table / sizeof _i_glint_option_table[0] - 1;

void _i_glint_set_options(HDL* h, u16 dev) {
  if (!h || dev >= GFX_MAX_DEVICES || !h->rec[dev]) return;
  _i_set_options(h, h->rec[dev], dev, _i_glint_option_table);
}
