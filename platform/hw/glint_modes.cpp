/*
 * Decodes the registers of a board's RAMDAC, clock chip and display chip into plain mode
 * descriptions. DescribeGlintMode picks the display chip, has DescribeRamdac choose a decoder by
 * the DAC's name, then copies the timing and memory registers through Peek. The RGB decoders take
 * their reference from the ICD2061A, which AttachGlintMemoryClock puts on boards with such a DAC,
 * so without one their frequencies are 0; the PERMEDIA decoders use a fixed reference. Register
 * values that match no known format leave bpp at 0.
 */
#include "hw/glint_modes.h"

#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/icd2061.h"
#include "hw/machine.h"

namespace hw {

namespace {

constexpr u32 kP2RefHz = 14318180;

// The index is 16 bits wide because the RGB640 and PERMEDIA 2V decoders read past 0xFF, up to
// 0x210.
u8 Idx(const Ramdac& d, u16 i) { return d.indexed[i]; }

bool ExternalDac(const std::string& name) {
  return name == "RGB526DB" || name == "RGB624DB" || name == "RGB640";
}

// The rendering chip that drives the display: the first one behind a front
// end, or the only chip.
GlintChip* DisplayChip(const GlintBoardModel* m) {
  for (GlintChip* c : m->chips)
    if (!c->IsFrontEnd()) return c;
  // Reached when every chip is a front end: the first one is then described. A board without chips
  // gives null, which DescribeGlintMode reports as valid = false.
  return m->chips.empty() ? nullptr : m->chips.front();
}

u32 IcdHz(const Board* board, unsigned r) {
  const Icd2061a* icd = Icd2061aModel(board);
  return icd ? icd->Frequency(r) : 0;
}

// Takes the raw register values and adds the ones itself. Since n is at least 1 and a zero divider
// becomes 1, the division cannot fail. The product needs 64 bits: 25 MHz x 256 already exceeds a
// u32. Example: ref 25000000, m1 63, n1 4, divider 4 gives 25000000 x 64 / (4 x 5) = 80000000 Hz.
PllState RgbPll(u32 ref, u8 m1, u8 n1, u32 divider) {
  PllState p;
  p.m = m1 + 1u;
  p.n = n1 + 1u;
  p.p = divider ? divider : 1;
  p.on = m1 != 0;
  p.hz = p.on ? static_cast<u32>(u64(ref) * p.m / (u64(p.p) * p.n)) : 0;
  return p;
}

// Dividing before multiplying keeps the result within 32 bits even for m = 255, n = 1, but the
// truncation is multiplied too. With m 56, n 4, code 1: 14318180 / 8 = 1789772, times 56 =
// 100227232 Hz. A zero m or n counts as off, which also guards the division.
PllState P2Pll(u8 m, u8 n, u8 code, bool on) {
  PllState p;
  p.m = m;
  p.n = n;
  p.p = 1u << (code & 7);
  p.on = on && m && n;
  p.hz = p.on ? kP2RefHz / (p.p * p.n) * p.m : 0;
  return p;
}

void Rgb52x(const Board* board, const Ramdac& d, RamdacMode* out) {
  switch (Idx(d, 0x0A)) {
    case 3: out->bpp = 8, out->format = "CI8"; break;
    case 4:
      if (Idx(d, 0x72) & 1) out->bpp = 32, out->format = "RGB555x2";
      else out->bpp = 16, out->format = Idx(d, 0x0C) & 2 ? "RGB565" : "RGB555";
      break;
    case 5: out->bpp = 24, out->format = "RGB888"; break;
    case 6: out->bpp = 32, out->format = Idx(d, 0x0E) & 3 ? "XRGB8888+overlay" : "XRGB8888"; break;
    default: break;
  }
  out->reference_hz = IcdHz(board, 2);
  auto divider = [](u8 code) { return code ? 2u * code : 1u; };
  out->pixel = RgbPll(out->reference_hz, Idx(d, 0x28), Idx(d, 0x29), divider(Idx(d, 0x2A)));
  out->memory = RgbPll(out->reference_hz, Idx(d, 0x16), Idx(d, 0x15), divider(Idx(d, 0x17)));
  // Clearing the decoded PLL makes the next line fall back to the ICD2061A's register 3.
  if (Idx(d, 0x08) != 5) out->memory = PllState{};
  out->memory_clock_hz = out->memory.on ? out->memory.hz : IcdHz(board, 3);
  out->cursor_off = (Idx(d, 0x30) & 3) == 0;
}

void Rgb640(const Board* board, const Ramdac& d, RamdacMode* out) {
  switch (Idx(d, 0x02)) {
    case 0x00:
      // With both indices zero no format is reported, so a DAC whose registers all read 0 is not
      // taken for CI8.
      if (Idx(d, 0x0A)) out->bpp = 8, out->format = "CI8";
      break;
    case 0x10: out->bpp = 16, out->format = Idx(d, 0x100) == 0x04 ? "RGB565" : "RGB555"; break;
    case 0x30:
      out->bpp = 32;
      switch (Idx(d, 0x0A)) {
        case 0xC5: out->format = "RGB555x2"; break;
        case 0xC0: out->format = "XRGB8888+overlay"; break;
        default: out->format = Idx(d, 0x201) == 0x05 ? "XRGB8888+wid" : "XRGB8888"; break;
      }
      break;
    default: break;
  }
  out->reference_hz = IcdHz(board, 2);
  const u8 code = Idx(d, 0x12);
  // The code is passed undoubled, unlike in Rgb52x: code 3 divides by 3 here and by 6 there.
  out->pixel = RgbPll(out->reference_hz, Idx(d, 0x11), Idx(d, 0x10), code ? code : 1);
  out->memory_clock_hz = IcdHz(board, 3);
  out->cursor_off = Idx(d, 0x4B) == 0;
}

void Permedia2(const Ramdac& d, RamdacMode* out) {
  switch (Idx(d, 0x18)) {
    case 0x30: out->bpp = 8, out->format = "CI8"; break;
    case 0xB4: out->bpp = 16, out->format = "RGB555"; break;
    case 0xB6: out->bpp = 16, out->format = "RGB565"; break;
    case 0xB9: out->bpp = 24, out->format = "RGB888"; break;
    case 0xB8: out->bpp = 32, out->format = "XRGB8888"; break;
    default: break;
  }
  out->reference_hz = kP2RefHz;
  // One register holds both the post divider code and the enable bit: 0x09 means P = 2 and on.
  out->pixel = P2Pll(Idx(d, 0x26), Idx(d, 0x27), Idx(d, 0x28), Idx(d, 0x28) & 8);
  out->memory = P2Pll(Idx(d, 0x30), Idx(d, 0x31), Idx(d, 0x32), Idx(d, 0x32) & 8);
  out->memory_clock_hz = out->memory.hz;
  out->cursor_off = Idx(d, 0x06) == 0;
  const u8 misc = Idx(d, 0x1E);
  // A set bit means active low, hence the inversion. Both fields end up 0 or 1 here, never the -1
  // that the RGB decoders leave.
  out->hsync_high = misc & 4 ? 0 : 1;
  out->vsync_high = misc & 8 ? 0 : 1;
}

void Permedia2v(const Ramdac& d, RamdacMode* out) {
  const u8 format = Idx(d, 3), depth = Idx(d, 4);
  // Format and depth must match as a pair; any other combination leaves bpp 0 and the format
  // empty.
  if (format == 0 && depth == 0x0E) out->bpp = 8, out->format = "CI8";
  else if (format == 1 && depth == 0x21) out->bpp = 16, out->format = "RGB555";
  else if (format == 1 && depth == 0x30) out->bpp = 16, out->format = "RGB565";
  else if (format == 2 && depth == 0x20) out->bpp = 32, out->format = "XRGB8888";
  out->reference_hz = kP2RefHz;
  out->pixel = P2Pll(Idx(d, 0x208), Idx(d, 0x207), Idx(d, 0x209), Idx(d, 0x200) & 1);
  out->memory = P2Pll(Idx(d, 0x20F), Idx(d, 0x20E), Idx(d, 0x210), Idx(d, 0x20D) & 1);
  out->memory_clock_hz = out->memory.hz;
  out->cursor_off = true;
  const u8 sync = Idx(d, 1);
  // Each sync has a three-bit field in which only the value 1 counts as high: 0x09 reports both
  // high, 0x01 just the horizontal one.
  out->hsync_high = (sync & 7) == 1;
  out->vsync_high = ((sync >> 3) & 7) == 1;
}

u32 Reg(const GlintChip* c, u32 offset) { return c->Peek(offset, 4); }

}  // namespace

void AttachGlintMemoryClock(Board& board) {
  if (board.kind == BoardKind::kGlint && ExternalDac(board.ramdac)) AttachIcd2061a(board);
}

RamdacMode DescribeRamdac(const Board* board) {
  RamdacMode out;
  const GlintBoardModel* m = GlintModel(board);
  if (!m || !m->ramdac) return out;
  const Ramdac& d = *m->ramdac;
  out.part = d.name();
  out.pixel_mask = d.pixel_mask();
  // Names are compared exactly, and any name not listed falls through to the RGB52x decoder, so a
  // new DAC with another register layout needs its own branch here.
  if (out.part == "RGB640") Rgb640(board, d, &out);
  else if (out.part == "PERMEDIA 2") Permedia2(d, &out);
  else if (out.part == "PERMEDIA 2V") Permedia2v(d, &out);
  else Rgb52x(board, d, &out);
  out.pixel_clock_hz = out.pixel.on ? out.pixel.hz : 0;
  return out;
}

GlintModeState DescribeGlintMode(const Board* board) {
  GlintModeState s;
  const GlintBoardModel* m = GlintModel(board);
  const GlintChip* c = m ? DisplayChip(m) : nullptr;
  if (!c) return s;
  s.valid = true;
  s.chip = c->name();
  s.chip_id = c->device_id;
  s.ramdac = DescribeRamdac(board);

  GlintTimingState& t = s.timing;
  t.permedia = c->IsPermediaClass();
  // Registers lie 8 bytes apart, and only the low 16 bits of each are kept.
  for (u32 i = 0; i < 12; i++) t.regs[i] = Reg(c, gtag::kScreenBase + 8 * i) & 0xFFFF;
  t.r3068 = Reg(c, gtag::kDDCData);
  t.r3078 = Reg(c, gtag::kVTGSerialClk);
  t.r3080 = Reg(c, gtag::kVTGModeCtl);
  if (t.permedia) {
    // Read again in full, because the copy in regs[11] has lost its upper half.
    t.polarity = Reg(c, gtag::kVideoControl);
    t.pitch_words = t.regs[1];
    // In this layout the totals are stored as the last count, so one is added to make them
    // comparable with the other layout: 99 becomes 100. The remaining fields are copied as they
    // stand.
    t.htotal = t.regs[2] + 1;
    t.hblank_end = t.regs[3];
    t.hsync_start = t.regs[5];
    t.hsync_end = t.regs[6];
    t.vtotal = t.regs[7] + 1;
    t.vblank_end = t.regs[8];
    t.vsync_start = t.regs[9];
    t.vsync_end = t.regs[10];
  } else {
    t.polarity = Reg(c, gtag::kVTGPolarity);
    t.htotal = t.regs[0];
    t.hsync_start = t.regs[1];
    t.hsync_end = t.regs[2];
    t.hblank_end = t.regs[3];
    t.vtotal = t.regs[4];
    t.vsync_start = t.regs[5];
    t.vsync_end = t.regs[6];
    t.vblank_end = t.regs[7];
  }
  t.lb_memctl = Reg(c, gtag::kLBMemoryCtl);
  t.fb_memctl = Reg(c, gtag::kFBMemoryCtl);
  t.fb_modesel = Reg(c, gtag::kFBModeSelect);
  // From here the registers are named by core tag, which CoreOffset turns into the byte offset
  // Peek wants; the ones above are already offsets.
  t.fb_read_mode = Reg(c, gtag::CoreOffset(gtag::kFBReadMode));
  t.lb_read_mode = Reg(c, gtag::CoreOffset(gtag::kLBReadMode));
  t.screen_size = Reg(c, gtag::CoreOffset(gtag::kScreenSize));

  if (const Icd2061a* icd = Icd2061aModel(board)) {
    s.has_icd = true;
    for (unsigned r = 0; r < 4; r++) s.icd_hz[r] = icd->Frequency(r);
    s.icd_words = static_cast<u32>(icd->words.size());
  }
  return s;
}

}  // namespace hw
