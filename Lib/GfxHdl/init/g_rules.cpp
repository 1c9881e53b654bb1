// GLINT and PERMEDIA family option rules. The table runs once per device
// (the device index is the caller's argument); conditions of one rule are
// ANDed and each set or clear consumes the conditions before it. The option
// bits belong to the board, so a board collects the options of all its
// devices.
#include <array>

#include "g_glint.h"

// The family's board codes in the order of its board table, and what
// tells them apart.
constexpr glint_board_class _i_glint_board_classes[] = {
    // board code                     kind                  traits                                RAMDAC
    {GFX_BOARD_VELARA_100,           GLINT_KIND_PURE,      0,                                    GLINT_DAC_NONE},
    {GFX_BOARD_VELARA_220,           GLINT_KIND_PERMEDIA,  0,                                    GLINT_DAC_NONE},
    {GFX_BOARD_VELARA_200,           GLINT_KIND_PURE,      GLINT_BT_CM10_12,                     GLINT_DAC_NONE},
    {GFX_BOARD_VELARA_200_PRO,       GLINT_KIND_PURE,      GLINT_BT_CM10_12,                     GLINT_DAC_NONE},
    {GFX_BOARD_VELARA_LITE,          GLINT_KIND_PURE,      GLINT_BT_DUAL,                        GLINT_DAC_RGB640},
    {GFX_BOARD_VELARA_LITE_2,        GLINT_KIND_PERMEDIA2, GLINT_BT_CM8,                         GLINT_DAC_P2},
    {GFX_BOARD_VELARA_LITE_2_AGP,    GLINT_KIND_PERMEDIA2, GLINT_BT_CM8,                         GLINT_DAC_P2},
    {GFX_BOARD_VELARA_LITE_8,        GLINT_KIND_PERMEDIA2, GLINT_BT_CM8 | GLINT_BT_NO_EEROM,     GLINT_DAC_P2},
    {GFX_BOARD_VELARA_LITE_2V,       GLINT_KIND_PERMEDIA2, 0,                                    GLINT_DAC_P2V},
    {GFX_BOARD_VELARA_LITE_2R,       GLINT_KIND_PERMEDIA2, GLINT_BT_CM8,                         GLINT_DAC_P2},
    {GFX_BOARD_VELARA_PRO,           GLINT_KIND_PURE,      GLINT_BT_CM10_12,                     GLINT_DAC_NONE},
    {GFX_BOARD_VELARA_PRO_DUAL,      GLINT_KIND_PURE,      GLINT_BT_CM10_12 | GLINT_BT_WIDE_LB,  GLINT_DAC_RGB640},
    {GFX_BOARD_VELARA_PRO_GEOMETRY,  GLINT_KIND_PURE,      GLINT_BT_CM10_12 | GLINT_BT_WIDE_LB,  GLINT_DAC_RGB640},
    {GFX_BOARD_VELARA_PRO_2V,        GLINT_KIND_PERMEDIA2, 0,                                    GLINT_DAC_P2V},
    {GFX_BOARD_VELARA_PRO_2R,        GLINT_KIND_PERMEDIA2, GLINT_BT_CM8,                         GLINT_DAC_P2},
    {GFX_BOARD_VELARA_DUO,           GLINT_KIND_PERMEDIA,  0,                                    GLINT_DAC_NONE},
    // Not in the board table: the GLINT half of the combination boards.
    {GFX_BOARD_COMBI_980,            GLINT_KIND_COMBI,     0,                                    GLINT_DAC_NONE},
    {GFX_BOARD_COMBI_981,            GLINT_KIND_COMBI,     0,                                    GLINT_DAC_NONE},
    {GFX_BOARD_COMBI_982,            GLINT_KIND_COMBI,     0,                                    GLINT_DAC_NONE},
};

namespace {

enum : u16 { END = 0, CLR = 1, SET = 2, BOARD = 3, CHIP = 4, REV = 5, DAC = 6, ARG = 7 };

constexpr glint_board_class kUnknownBoard = {0, GLINT_KIND_UNKNOWN, 0, GLINT_DAC_NONE};

// Which boards a board-conditioned rule names.
constexpr bool in_table(const glint_board_class& c) {
  return c.kind != GLINT_KIND_UNKNOWN && c.kind != GLINT_KIND_COMBI;
}
constexpr bool pure(const glint_board_class& c) { return c.kind == GLINT_KIND_PURE; }
constexpr bool has(const glint_board_class& c, u8 trait) { return (c.traits & trait) != 0; }

// The rule table under construction.
struct rule_table {
  option_rule r[512]{};
  u32 n = 0;
  constexpr void add(u16 op, u16 value) { r[n++] = option_rule{op, value}; }
  constexpr void always(u16 action, u16 o) { add(action, o); }
  constexpr void if_chip(u16 chip, u16 action, u16 o) { add(CHIP, chip), add(action, o); }
  constexpr void if_dac(u16 dac, u16 action, u16 o) { add(DAC, dac), add(action, o); }
  // One rule for every board of the class table that `which` picks, in
  // the table's order.
  template <class Which>
  constexpr void boards(Which which, u16 action, u16 o, bool device0_only = false) {
    for (const glint_board_class& c : _i_glint_board_classes)
      if (which(c)) {
        if (device0_only) add(ARG, 0);
        add(BOARD, c.board), add(action, o);
      }
  }
};

constexpr rule_table build_rules() {
  rule_table t;
  auto all = [](const glint_board_class& c) { return in_table(c); };
  auto all_but_dual = [](const glint_board_class& c) { return in_table(c) && !has(c, GLINT_BT_DUAL); };
  auto dual = [](const glint_board_class& c) { return has(c, GLINT_BT_DUAL); };
  auto trait = [](u8 bit) { return [bit](const glint_board_class& c) { return has(c, bit); }; };
  // Devices present, chip and board kinds.
  t.always(SET, GFX_OPT_DEV1_PRESENT);
  t.if_chip(GLINT_CHIP_P2, CLR, GFX_OPT_DEV1_PRESENT);
  t.if_chip(GLINT_CHIP_P2A, CLR, GFX_OPT_DEV1_PRESENT);
  t.if_chip(GLINT_CHIP_P2V, CLR, GFX_OPT_DEV1_PRESENT);
  t.always(SET, GFX_OPT_GLINT_CHIP);
  t.always(SET, GFX_OPT_IRQ);
  t.always(SET, GFX_OPT_INITCODE);
  t.always(SET, GFX_OPT_DISPLAY_CRT);
  t.always(SET, GFX_OPT_EEROM);
  t.boards(trait(GLINT_BT_NO_EEROM), CLR, GFX_OPT_EEROM);
  t.if_chip(GLINT_CHIP_PERMEDIA, SET, GFX_OPT_PERMEDIA);
  t.if_chip(GLINT_CHIP_P2, SET, GFX_OPT_PERMEDIA2);
  t.if_chip(GLINT_CHIP_P2A, SET, GFX_OPT_PERMEDIA2);
  t.if_chip(GLINT_CHIP_P2V, SET, GFX_OPT_PERMEDIA2);
  t.if_chip(GLINT_CHIP_300SX, SET, GFX_OPT_300SX);
  t.if_chip(GLINT_CHIP_500TX, SET, GFX_OPT_500TX);
  t.if_chip(GLINT_CHIP_MX, SET, GFX_OPT_MX);
  t.if_chip(GLINT_CHIP_GAMMA, SET, GFX_OPT_GAMMA);
  t.if_chip(GLINT_CHIP_DELTA, SET, GFX_OPT_DELTA);
  t.if_chip(GLINT_CHIP_GAMMA, SET, GFX_OPT_DELTA);
  t.if_chip(GLINT_CHIP_P2, SET, GFX_OPT_DELTA);
  t.if_chip(GLINT_CHIP_P2A, SET, GFX_OPT_DELTA);
  t.if_chip(GLINT_CHIP_P2V, SET, GFX_OPT_DELTA);
  t.if_chip(GLINT_CHIP_PERMEDIA, SET, GFX_OPT_DOUBLE_SCAN);
  t.if_chip(GLINT_CHIP_P2, SET, GFX_OPT_DOUBLE_SCAN);
  t.if_chip(GLINT_CHIP_P2A, SET, GFX_OPT_DOUBLE_SCAN);
  t.if_chip(GLINT_CHIP_P2V, SET, GFX_OPT_DOUBLE_SCAN);
  t.boards(all, SET, GFX_OPT_GLINT_BOARD);
  t.boards(all, SET, GFX_OPT_DMA);
  t.boards(all, SET, GFX_OPT_DDC2);
  t.boards(dual, SET, GFX_OPT_DUAL_GLINT);
  t.boards(dual, SET, GFX_OPT_MAKE_DEV2);
  t.boards(dual, SET, GFX_OPT_CM11);
  // A second device record for every board behind a Delta or Gamma.
  t.boards([](const glint_board_class& c) { return pure(c) || c.kind == GLINT_KIND_PERMEDIA; }, SET,
           GFX_OPT_MAKE_DEV1);
  // Boards without a VGA core of their own loop the system VGA through.
  t.boards(pure, SET, GFX_OPT_NO_VGA);
  t.boards(pure, SET, GFX_OPT_VGA_LOOP, true);
  t.boards(trait(GLINT_BT_WIDE_LB), SET, GFX_OPT_WIDE_LB);
  // Colour modes by board.
  t.always(CLR, GFX_OPT_CM5);
  t.always(CLR, GFX_OPT_CM7);
  t.always(CLR, GFX_OPT_CM8);
  t.boards(all_but_dual, SET, GFX_OPT_CM4);
  t.boards(all_but_dual, SET, GFX_OPT_CM6);
  t.boards(all_but_dual, SET, GFX_OPT_CM9);
  t.boards(trait(GLINT_BT_CM8), SET, GFX_OPT_CM8);
  t.boards(trait(GLINT_BT_CM10_12), SET, GFX_OPT_CM10);
  t.boards(trait(GLINT_BT_CM10_12), SET, GFX_OPT_CM12);
  t.boards(trait(GLINT_BT_WIDE_LB), SET, GFX_OPT_CM7);
  t.boards(dual, SET, GFX_OPT_CM9);
  t.boards(dual, SET, GFX_OPT_CM12);
  // Colour modes and palette ramp by DAC.
  t.if_dac(GLINT_DAC_P2, SET, GFX_OPT_CM7);
  t.if_dac(GLINT_DAC_P2, SET, GFX_OPT_CM8);
  t.if_dac(GLINT_DAC_P2V, SET, GFX_OPT_CM7);
  t.if_dac(GLINT_DAC_P2V, CLR, GFX_OPT_CM8);
  t.if_dac(GLINT_DAC_RGB526DB, SET, GFX_OPT_DAC_RAMP);
  t.if_dac(GLINT_DAC_RGB624DB, SET, GFX_OPT_DAC_RAMP);
  t.if_dac(GLINT_DAC_RGB640, SET, GFX_OPT_DAC_RAMP);
  t.if_dac(GLINT_DAC_P2, SET, GFX_OPT_DAC_RAMP);
  t.if_dac(GLINT_DAC_P2V, SET, GFX_OPT_DAC_RAMP);
  t.add(END, 0);
  return t;
}

constexpr rule_table kBuilt = build_rules();
constexpr auto kRules = [] {
  std::array<option_rule, kBuilt.n> a{};
  for (u32 i = 0; i < kBuilt.n; ++i) a[i] = kBuilt.r[i];
  return a;
}();

}  // namespace

const glint_board_class& _i_glint_board_class(u16 board) {
  for (const glint_board_class& c : _i_glint_board_classes)
    if (c.board == board) return c;
  return kUnknownBoard;
}

const option_rule* const _i_glint_option_table = kRules.data();
const u32 _i_glint_option_table_size = kRules.size() - 1;

void _i_glint_set_options(HDL* h, u16 dev) {
  if (!h || dev >= GFX_MAX_DEVICES || !h->rec[dev]) return;
  _i_set_options(h, h->rec[dev], dev, _i_glint_option_table);
}
