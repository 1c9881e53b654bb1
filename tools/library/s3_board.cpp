/*
 * Collects what an S3 board reports about itself as JSON, prints it as text, and saves its visible
 * picture as a PNG. BoardFacts reads the library's records and options through an open handle,
 * while ModeState reads the simulated chip models directly. ModeState layers its answers: the chip
 * or RAMDAC type gives first values, a programmed ICD2061A clock chip replaces the clocks, and
 * RamdacState then lets the RAMDAC model have the last word. Null JSON stands for a board that is
 * not S3, and both printers accept it silently. Their key names must stay in step with the two
 * builders.
 */
#include "library/s3_board.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "gfxhw.h"
#include "gfxlib.h"
#include "gfxs3ids.h"
#include "hw/glint.h"
#include "hw/icd2061.h"
#include "hw/machine.h"
#include "hw/s3board.h"
#include "hw/s3ramdac.h"
#include "modes/modes.h"

namespace s3report {

using nlohmann::json;

namespace {

// Splits a packed PCI address into bus and device and ignores the function bits: 0x0048 is bus 0,
// device 9.
hw::Board* BoardAt(u16 pci) {
  return hw::M().BoardAt(pci >> 8, (pci >> 3) & 31);
}

std::string Hex(u32 v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", digits, v);
  return b;
}

}  // namespace

// Uses device 0 for the S3 identity and device 1, when present, for the GLINT half of the same
// board.
json BoardFacts(HDL* h) {
  if (!h || !h->rec[0] || h->rec[0]->family != GFX_FAMILY_S3) return nullptr;
  const hdw_record* r = h->rec[0];
  json j;
  j["chip_code"] = r->chip_code;
  j["revision"] = r->chip_rev;
  j["bus_type"] = r->bus_type;
  j["board_code"] = r->board_code;
  j["dac_code"] = r->dac_code;
  // The names are looked up from the codes in the hdw[0] entry when there is one, and from the
  // record otherwise. The numeric codes in the report come from the record in both cases.
  j["dac_name"] = GfxLookupDacId(h, h->hdw[0] ? h->hdw[0]->dac_code : r->dac_code);
  j["clock_name"] = GfxLookupDacId(h, h->hdw[0] ? h->hdw[0]->clock_code : r->clock_code);
  j["dac_revision"] = r->dac_rev;
  j["clock_code"] = r->clock_code;
  j["memory_kb"] = r->mem_size;
  j["mclk_hz"] = r->mclk;
  j["max_pixel_clock_hz"] = r->max_pixclk;
  json opts = json::array();
  // Stores the numbers of the options that answer nonzero, not their values.
  for (u16 n = 0; n < GFX_OPT_COUNT; n++)
    if (GfxOptionQuery(h, n)) opts.push_back(n);
  j["options"] = opts;
  hw::Board* b = BoardAt(r->pci_address);
  const hw::S3Chip* chip = hw::S3ChipModel(b);
  json ee;
  // I2C is tested before microwire. For a microwire part 8 address bits mean 93c56, and other
  // widths are shown as 93c46.
  ee["kind"] = !chip ? "none" : chip->i2c ? "i2c" : chip->microwire ? (chip->microwire->address_bits == 8 ? "93c56" : "93c46") : "none";
  // Read as signed, so a stored 0xFFFF appears as -1; Print uses %d to match.
  ee["size_words"] = (i16)r->eerom_size;
  ee["present"] = GfxOptionQuery(h, GFX_OPT_EEROM) != 0;
  // The checksum is the first word of the shadow copy. The key is left out when there is no
  // shadow, and Print tests for it.
  if (r->eerom_shadow) ee["checksum"] = r->eerom_shadow[0];
  j["eeprom"] = ee;
  json bios;
  bios["source"] = GfxOptionQuery(h, GFX_OPT_EEROM) ? "eeprom" : "bios";
  if (b) {
    bios["size"] = b->bios.size();
    // The size test comes first, so an image shorter than two bytes is never indexed. 0x55 0xAA is
    // the standard marker at the start of an option ROM.
    bios["signature_ok"] = b->bios.size() >= 2 && b->bios[0] == 0x55 && b->bios[1] == 0xAA;
  }
  j["bios"] = bios;
  // The GLINT half of a combination board (device 1).
  if (chip && chip->glint_function && h->rec[1]) {
    const hdw_record* g = h->rec[1];
    j["glint"] = {{"chip_code", g->chip_code}, {"revision", g->chip_rev}, {"mclk_hz", g->mclk}, {"memory_kb", g->mem_size},
                  {"control_base", Hex(chip->glint_function->BarBase(0), 8)}};
  }
  return j;
}

// The "checksum", "size" and "glint" keys are optional and are tested before use; the rest are set
// by BoardFacts for every S3 board.
void Print(const json& f) {
  if (f.is_null()) return;
  std::printf("           S3: chip 0x%X rev %u, bus type %u, board 0x%X, DAC %s (%u) rev %u, clock chip %s (%u), %u KB, "
              "MCLK %u Hz, max pixel clock %u Hz\n",
              f["chip_code"].get<u32>(), f["revision"].get<u32>(), f["bus_type"].get<u32>(),
              f["board_code"].get<u32>(), f["dac_name"].get<std::string>().c_str(), f["dac_code"].get<u32>(),
              f["dac_revision"].get<u32>(), f["clock_name"].get<std::string>().c_str(), f["clock_code"].get<u32>(),
              f["memory_kb"].get<u32>(), f["mclk_hz"].get<u32>(), f["max_pixel_clock_hz"].get<u32>());
  std::string opts;
  for (const auto& o : f["options"]) opts += " " + std::to_string(o.get<u32>());
  std::printf("           option numbers:%s\n", opts.c_str());
  const json& e = f["eeprom"];
  std::printf("           EEPROM: %s, %d words%s%s\n", e["kind"].get<std::string>().c_str(), e["size_words"].get<int>(),
              e.contains("checksum") ? (", checksum " + Hex(e["checksum"].get<u32>(), 4)).c_str() : "",
              e["present"].get<bool>() ? "" : " (not used)");
  const json& b = f["bios"];
  std::printf("           board data from the %s", b["source"].get<std::string>().c_str());
  if (b.contains("size"))
    std::printf("; BIOS image %u bytes, signature %s", b["size"].get<u32>(), b["signature_ok"].get<bool>() ? "ok" : "missing");
  std::printf("\n");
  if (f.contains("glint")) {
    const json& g = f["glint"];
    std::printf("           GLINT half: chip 0x%X rev %u, control registers at %s, MCLK %u Hz, local buffer %u KB\n",
                g["chip_code"].get<u32>(), g["revision"].get<u32>(), g["control_base"].get<std::string>().c_str(),
                g["mclk_hz"].get<u32>(), g["memory_kb"].get<u32>());
  }
}

}  // namespace s3report

namespace s3report {

namespace {

// The programmable RAMDACs' own account of their registers, pixel format
// and clocks, over what the generic decoding above found.
void RamdacState(const hw::S3Chip* chip, const hw::Icd2061a* icd, json* dac, std::string* model, std::string* mode,
                 u32* pixel, u32* memory) {
  const hw::S3Ramdac* r = chip->ramdac;
  // Without a separate RAMDAC model the values ModeState has already found stay as they are.
  if (!r) return;
  *model = r->name();
  if (const auto* t = dynamic_cast<const hw::Tvp3020Model*>(r)) {
    for (unsigned i = 0; i < 0x40; i++) (*dac)[Hex(i, 2)] = t->regs[i];
  } else if (const auto* d = dynamic_cast<const hw::HiddenDacModel*>(r); d && d->kind == hw::HiddenDacModel::kAtt409) {
    // Zero registers are left out here, so a missing index means the register holds 0, not that it
    // could not be read.
    for (unsigned i = 0; i < 0x100; i++)
      if (d->regs[i]) (*dac)[Hex(i, 2)] = d->regs[i];
  }
  // An empty answer keeps the mode name chosen earlier, such as "indexed".
  std::string m = r->PixelMode();
  if (!m.empty()) *mode = m;
  hw::S3Ramdac::ClockInputs in;
  // Outputs 2 and 3 of the clock chip feed the RAMDAC as external pixel and memory clocks, with 0
  // standing for no clock chip.
  in.ext_pixel_hz = icd ? icd->Frequency(2) : 0;
  in.ext_memory_hz = icd ? icd->Frequency(3) : 0;
  // The select field is bits 2 and 3 of the misc output: 0xEF gives (0xEF >> 2) & 3 = 3.
  in.clock_select = (u8)((chip->core.misc >> 2) & 3);
  r->Clocks(in, pixel, memory);
}

}  // namespace

// The steps must stay in this order, because each later source of clocks, model or mode name
// overwrites what an earlier one left.
json ModeState(const hw::Board* board) {
  const hw::S3Chip* chip = hw::S3ChipModel(board);
  if (!chip) return nullptr;
  const hw::VgaCore& c = chip->core;
  json crtc = json::object(), seq = json::object(), dac = json::object();
  for (unsigned i = 0; i < 256; i++) {
    // Only registers that have been written are listed. The two-digit keys also make the sorted
    // order of a json object the numeric order, so the printout runs from 00 to FF.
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
  std::string model = "internal", mode = chip->PixelMode();
  // The casts give null for a null ramdac, so a chip with no separate RAMDAC falls through to the
  // last branch, as does a model of a type not tested here.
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
  } else if (const auto* b = dynamic_cast<const hw::Bt485Model*>(chip->ramdac)) {
    model = b->name();
    for (unsigned i = 0; i < 4; i++) dac["cr" + std::to_string(i)] = b->cr[i];
  } else {
    dac[Hex(0x67, 2)] = c.crtc[0x67];
    pixel = chip->PixelClockHz();
    // The panel type is the high nibble of CR37, so 0x25 gives 2. Either of bits 3 and 4 of SR30
    // makes "on" true, and the clock stays 0 until SR0F has been written.
    if (chip->ChipId() == S3_DUO_M5) {
      // The flat panel: its type, the display selection and its clock.
      j["panel"] = {{"type", c.crtc[0x37] >> 4},
                    {"on", (c.seq[0x30] & 0x18) != 0},
                    {"sr30", c.seq[0x30]},
                    {"sr31", c.seq[0x31]},
                    {"clock_hz", chip->sr_written[0x0F] ? chip->PanelClockHz() : 0}};
    }
    memory = chip->MemoryClockHz();
  }
  if (const hw::Icd2061a* icd = hw::Icd2061aModel(board)) {
    // Clock selects 2 and 3 share entry 2 of the programmed flags, since entry 3 belongs to the
    // memory clock. A pixel clock whose entry was never programmed does not replace the value
    // found above.
    if (icd->programmed[c.ClockSelect() == 3 ? 2 : c.ClockSelect()]) pixel = icd->Frequency(2);
    if (icd->programmed[3]) memory = icd->Frequency(3);
  }
  // Runs last with pointers to the results so far, so that a programmable RAMDAC can replace them
  // with its own account.
  RamdacState(chip, hw::Icd2061aModel(board), &dac, &model, &mode, &pixel, &memory);
  if (chip->glint_board) {
    json g;
    // Only the first GLINT chip is read. With no chip the three register keys are missing, and
    // PrintModeState prints empty strings for them.
    if (const hw::GlintBoardModel* gm = hw::GlintModel(chip->glint_board.get()); gm && !gm->chips.empty()) {
      const hw::GlintChip* gc = gm->chips[0];
      g["fb_memctl"] = Hex(gc->Peek(0x1800, 4), 8);
      g["fb_modesel"] = Hex(gc->Peek(0x1808, 4), 8);
      g["lb_memctl"] = Hex(gc->Peek(0x1000, 4), 8);
    }
    const hw::Icd2061a* icd = hw::Icd2061aModel(chip->glint_board.get());
    g["memory_hz"] = icd && icd->programmed[3] ? icd->Frequency(3) : 0;
    j["glint"] = g;
  }
  j["ramdac"] = dac;
  j["ramdac_model"] = model;
  j["pixel_mode"] = mode;
  j["clocks"] = {{"pixel_hz", pixel}, {"memory_hz", memory}};
  return j;
}

// Takes the JSON of ModeState, or null, for which it prints nothing.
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
  // Each value under "ramdac" must be a number, because get<u32> throws on a string; a new entry
  // in ModeState has to respect that.
  for (auto it = s["ramdac"].begin(); it != s["ramdac"].end(); ++it) line += " " + it.key() + "=" + Hex(it.value().get<u32>(), 2);
  std::fprintf(out, "    RAMDAC %s, %s:%s\n", s["ramdac_model"].get<std::string>().c_str(),
               s["pixel_mode"].get<std::string>().c_str(), line.c_str());
  std::fprintf(out, "    clocks: pixel %u Hz, memory %u Hz\n", s["clocks"]["pixel_hz"].get<u32>(),
               s["clocks"]["memory_hz"].get<u32>());
  if (s.contains("glint")) {
    const json& g = s["glint"];
    std::fprintf(out, "    GLINT half: memory clock %u Hz, FB memory control %s, mode select %s, LB memory control %s\n",
                 g["memory_hz"].get<u32>(), g.value("fb_memctl", "").c_str(), g.value("fb_modesel", "").c_str(),
                 g.value("lb_memctl", "").c_str());
  }
  if (s.contains("panel")) {
    const json& p = s["panel"];
    std::fprintf(out, "    flat panel: type %u, %s (SR30 0x%02X, SR31 0x%02X), panel clock %u Hz\n", p["type"].get<u32>(),
                 p["on"].get<bool>() ? "on" : "off", p["sr30"].get<u32>(), p["sr31"].get<u32>(),
                 p["clock_hz"].get<u32>());
  }
}

void DirectColorRgb(u32 v, u32 bytes, u16 colormode, uint8_t out[3]) {
  // Widens a channel to 8 bits by repeating its top bits at the bottom, so that full scale reaches
  // 255: 5-bit 0x1F gives 0xF8 | 0x07 = 0xFF and 0x10 gives 0x84. The shifts need at least 4 bits.
  auto scale = [](u32 c, unsigned bits) { return static_cast<uint8_t>((c << (8 - bits)) | (c >> (2 * bits - 8))); };
  if (bytes == 2) {
    // In 5-6-5 the pixel 0xF800 is pure red, while in 5-5-5 that is 0x7C00 and the top bit is
    // ignored.
    const bool six = colormode == GFX_CM_16_565;
    out[0] = scale((v >> (six ? 11 : 10)) & 0x1F, 5);
    out[1] = six ? scale((v >> 5) & 0x3F, 6) : scale((v >> 5) & 0x1F, 5);
    out[2] = scale(v & 0x1F, 5);
    return;
  }
  // The casts keep the low 8 bits, so 0x00FF8040 becomes 255, 128, 64 and the top byte of a 4-byte
  // pixel has no effect.
  out[0] = static_cast<uint8_t>(v >> 16);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v);
}

bool Screenshot(const hw::Board* board, u32 width, u32 height, u32 pitch, u32 bpp, u16 colormode,
                const std::string& path, std::string* error) {
  const hw::S3Chip* chip = hw::S3ChipModel(board);
  if (!chip || !board->frame_buffer) {
    if (error) *error = "the board has no S3 frame buffer";
    return false;
  }
  const u32 bytes = (bpp + 7) / 8;
  // Counts whole pitches for all lines but the last, which needs only its visible pixels: 640x480
  // at 1 byte with a pitch of 1024 takes 1024 * 479 + 640 = 491136 bytes.
  const uint64_t needed = uint64_t(pitch) * (height ? height - 1 : 0) + uint64_t(width) * bytes;
  if (!width || !height || !bytes || bytes > 4 || needed > board->frame_buffer->installed()) {
    if (error) *error = "the mode does not fit the frame buffer";
    return false;
  }
  const hw::VgaCore& c = chip->core;
  const u8* fb = board->frame_buffer->host();
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  auto scale = [](u32 v, unsigned bits) { return static_cast<uint8_t>(bits >= 8 ? v : (v << (8 - bits)) | (v >> (2 * bits - 8))); };
  for (u32 y = 0; y < height; y++) {
    for (u32 x = 0; x < width; x++) {
      u32 v = 0;
      // The range test above covers the furthest byte read here, and bytes of at most 4 fits v.
      std::memcpy(&v, fb + size_t(y) * pitch + size_t(x) * bytes, bytes);
      uint8_t* out = &rgb[(size_t(y) * width + x) * 3];
      if (bpp <= 8) {
        const auto& e = c.dac[v & 0xFF];
        // Unless the DAC is in 8-bit mode its entries hold 6 significant bits, so 0x3F has to be
        // widened to 255 or the picture would come out at a quarter of its brightness.
        for (int i = 0; i < 3; i++) out[i] = c.dac_bits == 8 ? e[i] : scale(e[i] & 0x3F, 6);
      } else {
        DirectColorRgb(v, bytes, colormode, out);
      }
    }
  }
  return simmodes::WritePng(path, width, height, rgb, error);
}

}  // namespace s3report
