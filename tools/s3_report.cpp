/*
 * Turns the state of an S3 board into JSON and prints that JSON as indented text. BoardFacts joins
 * what the driver recorded in its handle with what the simulated board model holds, while
 * ModeState reads the model alone, after registers have been written. Both return null JSON when
 * there is no S3 board to describe, and Print and PrintModeState answer null with no output, so
 * results can be passed on unchecked. The printers rely on the keys and number types the builders
 * store.
 */
#include "s3_report.h"

#include <cstdio>

#include "hw/icd2061.h"
#include "hw/machine.h"
#include "hw/s3board.h"
#include "hw/s3ramdac.h"
#include "s_s3.h"

namespace s3report {

using nlohmann::json;

namespace {

hw::Board* BoardAt(u16 pci) {
  // The bus is in the high byte and the device in bits 7:3, so 0x0028 gives bus 0, device 5; the
  // function bits are dropped.
  return hw::M().BoardAt(pci >> 8, (pci >> 3) & 31);
}

// Zero padding and upper case make equal-width keys sort in numeric order inside a JSON object,
// whose keys are kept sorted. Digits is a minimum: a wider value is printed whole.
std::string Hex(u32 v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", digits, v);
  return b;
}

}  // namespace

json BoardFacts(HDL* h) {
  if (!h || !h->rec[0] || h->rec[0]->family != GFX_FAMILY_S3) return nullptr;
  const hdw_record* r = h->rec[0];
  json j;
  j["chip_code"] = r->chip_code;
  j["revision"] = r->chip_rev;
  j["bus_type"] = r->bus_type;
  j["board_code"] = r->board_code;
  j["dac_code"] = r->dac_code;
  j["dac_revision"] = r->dac_rev;
  j["clock_code"] = r->clock_code;
  j["memory_kb"] = r->mem_size;
  j["mclk_hz"] = r->mclk;
  j["max_pixel_clock_hz"] = r->max_pixclk;
  json opts = json::array();
  for (u16 n = 0; n < GFX_OPT_COUNT; n++)
    if (GfxOptionQuery(h, n)) opts.push_back(n);
  j["options"] = opts;
  hw::Board* b = BoardAt(r->pci_address);
  const hw::S3Chip* chip = hw::S3ChipModel(b);
  json ee;
  // The kind comes from the board model, not from the driver's record, so the two can be compared.
  // I2C is tested first, and a microwire part without 8 address bits counts as a 93c46.
  ee["kind"] = !chip ? "none" : chip->i2c ? "i2c" : chip->microwire ? (chip->microwire->address_bits == 8 ? "93c56" : "93c46") : "none";
  // The signed cast shows a size with bit 15 set as negative: 0xFFFF becomes -1.
  ee["size_words"] = (i16)r->eerom_size;
  ee["present"] = GfxOptionQuery(h, GFX_OPT_EEROM) != 0;
  // Without a shadow copy the key is left out, and Print tests for it.
  if (r->eerom_shadow) ee["checksum"] = r->eerom_shadow[0];
  j["eeprom"] = ee;
  json bios;
  bios["source"] = GfxOptionQuery(h, GFX_OPT_EEROM) ? "eeprom" : "bios";
  // Size and signature are added together or not at all, so Print checks just for the size.
  if (b) {
    bios["size"] = b->bios.size();
    // The length test must come first, or a short image would be read past its end.
    bios["signature_ok"] = b->bios.size() >= 2 && b->bios[0] == 0x55 && b->bios[1] == 0xAA;
  }
  j["bios"] = bios;
  return j;
}

void Print(const json& f) {
  if (f.is_null()) return;
  std::printf("           S3: chip 0x%X rev %u, bus type %u, board 0x%X, DAC %u rev %u, clock chip %u, %u KB, "
              "MCLK %u Hz, max pixel clock %u Hz\n",
              f["chip_code"].get<u32>(), f["revision"].get<u32>(), f["bus_type"].get<u32>(),
              f["board_code"].get<u32>(), f["dac_code"].get<u32>(), f["dac_revision"].get<u32>(),
              f["clock_code"].get<u32>(), f["memory_kb"].get<u32>(), f["mclk_hz"].get<u32>(),
              f["max_pixel_clock_hz"].get<u32>());
  std::string opts;
  for (const auto& o : f["options"]) opts += " " + std::to_string(o.get<u32>());
  std::printf("           option numbers:%s\n", opts.c_str());
  const json& e = f["eeprom"];
  // The temporary checksum string lives until the whole printf call ends, so its c_str() stays
  // valid here.
  std::printf("           EEPROM: %s, %d words%s%s\n", e["kind"].get<std::string>().c_str(), e["size_words"].get<int>(),
              e.contains("checksum") ? (", checksum " + Hex(e["checksum"].get<u32>(), 4)).c_str() : "",
              e["present"].get<bool>() ? "" : " (not used)");
  const json& b = f["bios"];
  std::printf("           board data from the %s", b["source"].get<std::string>().c_str());
  if (b.contains("size"))
    std::printf("; BIOS image %u bytes, signature %s", b["size"].get<u32>(), b["signature_ok"].get<bool>() ? "ok" : "missing");
  std::printf("\n");
}

}  // namespace s3report

namespace s3report {

namespace {

constexpr u32 kRefHz = 14318180;

// S3 integer PLL: m = M - 2, n = (N - 2) | P code << 5.
u32 S3PllHz(u8 m, u8 n) {
  u32 mm = m + 2u, nn = (n & 0x1F) + 2u, p = 1u << ((n >> 5) & 3);
  return (u32)((uint64_t)mm * kRefHz / ((uint64_t)nn * p));
}

const char* TrioPixelMode(u8 cr67) {
  // Only the high nibble selects the mode, so 0x53 and 0x50 both read as 5:6:5.
  switch (cr67 & 0xF0) {
    case 0x00: return "8 bpp palette";
    case 0x10: return "8 bpp palette, 2 pixels a clock";
    case 0x30: return "16 bpp 5:5:5";
    case 0x50: return "16 bpp 5:6:5";
    case 0x70: return "24 bpp";
    case 0xD0: return "32 bpp";
    default: return "other";
  }
}

// The programmable RAMDACs' own account of their registers, pixel format
// and clocks, over what the generic decoding above found.
void RamdacState(const hw::S3Chip* chip, const hw::Icd2061a* icd, json* dac, std::string* model, std::string* mode,
                 u32* pixel, u32* memory) {
  const hw::S3Ramdac* r = chip->ramdac;
  // With no external RAMDAC the values ModeState has already decoded stand.
  if (!r) return;
  *model = r->name();
  if (const auto* t = dynamic_cast<const hw::Tvp3020Model*>(r)) {
    for (unsigned i = 0; i < 0x40; i++) (*dac)[Hex(i, 2)] = t->regs[i];
  } else if (const auto* d = dynamic_cast<const hw::HiddenDacModel*>(r); d && d->kind == hw::HiddenDacModel::kAtt409) {
    // Zero registers are left out here, unlike the TVP3020 dump above, so a missing key means
    // zero.
    for (unsigned i = 0; i < 0x100; i++)
      if (d->regs[i]) (*dac)[Hex(i, 2)] = d->regs[i];
  }
  // An empty answer keeps the mode text the caller found.
  std::string m = r->PixelMode();
  if (!m.empty()) *mode = m;
  hw::S3Ramdac::ClockInputs in;
  // A clock input of 0 tells the model that the board has no ICD2061A.
  in.ext_pixel_hz = icd ? icd->Frequency(2) : 0;
  in.ext_memory_hz = icd ? icd->Frequency(3) : 0;
  in.clock_select = (u8)((chip->core.misc >> 2) & 3);
  r->Clocks(in, pixel, memory);
}

}  // namespace

json ModeState(const hw::Board* board) {
  const hw::S3Chip* chip = hw::S3ChipModel(board);
  if (!chip) return nullptr;
  const hw::VgaCore& c = chip->core;
  json crtc = json::object(), seq = json::object(), dac = json::object();
  for (unsigned i = 0; i < 256; i++) {
    // Registers never written are omitted, which keeps them distinct from registers written with
    // zero.
    if (chip->cr_written[i]) crtc[Hex(i, 2)] = c.crtc[i];
    if (chip->sr_written[i]) seq[Hex(i, 2)] = c.seq[i];
  }
  json j;
  j["crtc"] = crtc;
  j["seq"] = seq;
  j["misc_output"] = c.misc;
  j["screen_on"] = !c.ScreenOff();
  j["syncs_on"] = c.SyncOn();
  u32 pixel = 0, memory = 0;
  std::string model = "internal", mode = TrioPixelMode(c.crtc[0x67]);
  // A dynamic_cast of a null pointer gives null, so a chip without an external RAMDAC falls
  // through to the last branch. So does a model not tested here, such as the TVP3020; RamdacState
  // then replaces its name.
  if (const auto* t = dynamic_cast<const hw::Tvp3026Model*>(chip->ramdac)) {
    model = t->name();
    for (unsigned i = 0; i < 0x40; i++) dac[Hex(i, 2)] = t->regs[i];
    pixel = t->PllHz(0);
    memory = t->PllHz(1);
    mode = "indexed";
  } else if (const auto* r = dynamic_cast<const hw::Rgb528Model*>(chip->ramdac)) {
    model = r->name();
    for (unsigned i = 0; i < 0x100; i++)
      if (r->regs[i]) dac[Hex(i, 2)] = r->regs[i];
    mode = "indexed";
  } else if (const auto* d = dynamic_cast<const hw::HiddenDacModel*>(chip->ramdac)) {
    model = d->name();
    dac["command"] = d->command;
    // Other kinds handled by this branch leave both clocks at 0 for the later steps to fill.
    if (d->kind == hw::HiddenDacModel::kSdac || d->kind == hw::HiddenDacModel::kIcs5342) {
      pixel = S3PllHz(d->pll[2][0], d->pll[2][1]);
      memory = S3PllHz(d->pll[10][0], d->pll[10][1]);
    }
  } else if (const auto* b = dynamic_cast<const hw::Bt485Model*>(chip->ramdac)) {
    model = b->name();
    for (unsigned i = 0; i < 4; i++) dac["cr" + std::to_string(i)] = b->cr[i];
  } else {
    dac[Hex(0x67, 2)] = c.crtc[0x67];
    pixel = S3PllHz(c.seq[0x13], c.seq[0x12]);
    // Here the post divider is two bits higher and N has six bits: SR13 = 40 and SR12 = 0x41 give
    // 42 * 14318180 / (3 << 1) = 100227260 Hz, where the formula above would give half that.
    if (chip->ChipId() == 0x8C01) {  // the DUO M5 keeps the pixel post divider in bits 7:6
      u8 n = c.seq[0x12];
      pixel = (u32)((c.seq[0x13] + 2ull) * kRefHz / (((n & 0x3Fu) + 2ull) << (n >> 6)));
    }
    memory = S3PllHz(c.seq[0x11], c.seq[0x10]);
  }
  if (const hw::Icd2061a* icd = hw::Icd2061aModel(board)) {
    // Select 3 is checked as slot 2, because slot 3 is the memory clock. A slot that was not
    // programmed leaves the clock decoded from the chip or RAMDAC.
    if (icd->programmed[c.ClockSelect() == 3 ? 2 : c.ClockSelect()]) pixel = icd->Frequency(2);
    if (icd->programmed[3]) memory = icd->Frequency(3);
  }
  // This runs last because the RAMDAC model may derive its clocks from the ICD2061A outputs and
  // has the final say over the generic decoding.
  RamdacState(chip, hw::Icd2061aModel(board), &dac, &model, &mode, &pixel, &memory);
  j["ramdac"] = dac;
  j["ramdac_model"] = model;
  j["pixel_mode"] = mode;
  j["clocks"] = {{"pixel_hz", pixel}, {"memory_hz", memory}};
  return j;
}

void PrintModeState(const json& s, FILE* out) {
  if (s.is_null()) return;
  std::string line;
  std::fprintf(out, "  S3 board state: misc output 0x%02X, screen %s, syncs %s\n", s["misc_output"].get<u32>(),
               s["screen_on"].get<bool>() ? "on" : "off", s["syncs_on"].get<bool>() ? "on" : "off");
  for (const char* file : {"crtc", "seq"}) {
    line.clear();
    for (auto it = s[file].begin(); it != s[file].end(); ++it) line += " " + it.key() + "=" + Hex(it.value().get<u32>(), 2);
    std::fprintf(out, "    %s:%s\n", file, line.c_str());
  }
  line.clear();
  // Each RAMDAC entry must be a number, named ones such as "command" included, because get<u32>
  // throws on a string.
  for (auto it = s["ramdac"].begin(); it != s["ramdac"].end(); ++it) line += " " + it.key() + "=" + Hex(it.value().get<u32>(), 2);
  std::fprintf(out, "    RAMDAC %s, %s:%s\n", s["ramdac_model"].get<std::string>().c_str(),
               s["pixel_mode"].get<std::string>().c_str(), line.c_str());
  std::fprintf(out, "    clocks: pixel %u Hz, memory %u Hz\n", s["clocks"]["pixel_hz"].get<u32>(),
               s["clocks"]["memory_hz"].get<u32>());
}

}  // namespace s3report
