#include "s3_report.h"

#include <cstdio>

#include "hw/machine.h"
#include "hw/s3board.h"
#include "s_s3.h"

namespace s3report {

using nlohmann::json;

namespace {

hw::Board* BoardAt(u16 pci) {
  return hw::M().BoardAt(pci >> 8, (pci >> 3) & 31);
}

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
  ee["kind"] = !chip ? "none" : chip->i2c ? "i2c" : chip->microwire ? (chip->microwire->address_bits == 8 ? "93c56" : "93c46") : "none";
  ee["size_words"] = (i16)r->eerom_size;
  ee["present"] = GfxOptionQuery(h, GFX_OPT_EEROM) != 0;
  if (r->eerom_shadow) ee["checksum"] = r->eerom_shadow[0];
  j["eeprom"] = ee;
  json bios;
  bios["source"] = GfxOptionQuery(h, GFX_OPT_EEROM) ? "eeprom" : "bios";
  if (b) {
    bios["size"] = b->bios.size();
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
