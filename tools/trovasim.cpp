// trovasim: boots a simulated machine and shows what the drivers make of it.
//
//   trovasim [detect] [--board N] [--machine FILE] [--json]
//   trovasim disasm PROGRAM [--json]
//   trovasim exec PROGRAM [--machine FILE] [--json]
//   trovasim modeset WxHxBPP[@HZ] [--board N] [--screenshot FILE.png] [--program FILE] [--machine FILE] [--json]
//   trovasim boot | reset | modes [--machine FILE] [--json]
//   trovasim setmode WxHxBPP[@HZ] [--screenshot FILE.png] [--program FILE] [--machine FILE] [--json]
//   trovasim desktop WxHxBPP[@HZ] [--screenshot FILE.png] [--driver mtrovad] [--machine FILE] [--json]
//   trovasim draw SCRIPT.json [--screenshot FILE.png] [--diff FILE.png] [--driver mtrovad] [--machine FILE] [--json]
//   trovasim gl SCRIPT.json [--screenshot FILE.png] [--screenshot-back FILE.png] [--dump FILE] [--driver mtrovad]
//               [--machine FILE] [--json]
//
// Options may come before or after the command word. Every command takes
// --trace FILE: a log of each register, port and PCI configuration access
// of the run, decoded (see hw/trace.h).
//
// detect (the default) lists the machine's PCI devices, opens a hardware
// library handle on every board the library detects and prints each board's
// entry, the status of the open and what the simulated boards hold in their
// parameter EEPROM. disasm prints an init-code program one instruction a
// line; exec runs one against board 0 of the machine and shows the result.
// modeset sets a mode at library level on board 0, or board N of the library
// with --board N (completed specification, generated program, the chips'
// state afterwards); detect --board N shows only that board of the library. boot loads the miniport
// through the video-port stand-in as the platform would and shows the boards
// it claimed, their capabilities, resources and the registry values it
// wrote; reset then runs its reset routine; modes lists the miniport's
// modes; setmode sets one through the mode request and shows the CRT
// record, the timing registers, the RAMDAC and the clocks. desktop loads
// the display driver through the graphics-engine stand-in on top of that,
// enables a desktop in the mode and shows what the engine got, what the
// driver asked of the miniport and what the teardown left behind. draw
// makes a script's drawing calls on that desktop and on the engine's
// software drawing of a copy of the screen, and shows per call its path
// (accelerated, cpu or punted), the words the chip received and the pixels
// that differ (sim_draw.h). gl plays an OpenGL client's script on that
// desktop: its escapes, pixel-format calls, command buffers and window
// changes, each with its status, reply and the words the chip received,
// and what the end of the client leaves behind (sim_gl.h).
//
// setmode and modeset write with --program FILE the init-code program the
// library generates for the mode on the board (setmode: on board 0 of a
// fresh copy of the machine, at library level), in the text form disasm and
// exec read. The commands are one table (kCommands); exit codes are 0 done,
// 1 failed, 2 wrong command line.
//
// A mode name is WxHxBPP or WxHxBPP@HZ in every command; without @HZ the
// refresh is the library's default, 75 Hz. A mode the board does not list
// is refused with the nearest ones it lists, and a machine whose boards the
// miniport leaves alone is refused with each board and the reason.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gfxlib.h"
#include "hal.h"
#include "hw/machine.h"
#include "hw/trace.h"
#include "initcode_disasm.h"
#include "libos.h"
#include "modeset_report.h"
#include "s3_report.h"
#include "sim_boot.h"
#include "sim_desktop.h"
#include "sim_multi.h"
#include "sim_dma.h"
#include "sim_draw.h"
#include "sim_gl.h"
#include "sim_gl_hosttex.h"
#include "sim_ddraw.h"
#include "sim_modes.h"

using nlohmann::json;

namespace {

struct Options {
  std::string command = "detect";
  std::vector<std::string> args;
  std::string machine = TROVA_SOURCE_DIR "/machines/default.json";
  bool json = false;
  std::string screenshot;
  std::string screenshot_back;  // gl: the display buffer not shown
  std::string trace;
  std::string diff;  // draw: the image of the differing pixels
  std::string program;  // setmode, modeset: where the generated init-code program goes
  std::string dump;     // gl: where the values read back go
  int board = -1;    // detect, modeset: the library's board number (-1: not given)
  std::string driver;  // desktop, draw: "mtrovad" for the multi-board driver (empty: trovad)
};

// A board number of the library: decimal, below GFX_MAX_BOARDS.
bool ParseBoard(const std::string& text, int* board) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int n = std::stoi(text);
  if (n >= GFX_MAX_BOARDS) return false;
  *board = n;
  return true;
}

std::string Hex(u32 v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", digits, v);
  return b;
}

std::string PciName(u32 bus, u32 dev, u32 fn) {
  char b[16];
  std::snprintf(b, sizeof b, "%02X:%02X.%X", bus, dev, fn);
  return b;
}

std::string FamilyName(u16 f) {
  switch (f) {
    case GFX_FAMILY_3D: return "3D";
    case GFX_FAMILY_S3: return "S3";
    case GFX_FAMILY_UNUSABLE: return "unusable";
    case GFX_FAMILY_NONE: return "none";
  }
  return Hex(f, 4);
}

u32 ConfigDword(u32 bus, u32 slot, u32 offset, bool* present) {
  u32 v = 0xFFFFFFFF;
  *present = HalGetBusDataByOffset(PCIConfiguration, bus, slot, &v, offset, 4) == 4;
  return v;
}

// Every PCI function, read through the HAL as a driver would see it.
json PciDevices() {
  json out = json::array();
  for (u32 bus = 0; bus < 256; bus++) {
    u32 probe = 0;
    if (HalGetBusData(PCIConfiguration, bus, 0, &probe, 4) == 0) continue;
    for (u32 dev = 0; dev < 32; dev++) {
      for (u32 fn = 0; fn < 8; fn++) {
        bool present = false;
        u32 slot = PCI_SLOT(dev, fn);
        u32 id = ConfigDword(bus, slot, 0, &present);
        if (!present || (id & 0xFFFF) == 0xFFFF) {
          if (fn == 0) break;
          continue;
        }
        u32 cls = ConfigDword(bus, slot, 8, &present);
        u32 hdr = ConfigDword(bus, slot, 0x0C, &present) >> 16 & 0xFF;
        u32 cmd = ConfigDword(bus, slot, 4, &present) & 0xFFFF;
        json f = {{"address", PciName(bus, dev, fn)},
                  {"vendor", id & 0xFFFF},
                  {"device", id >> 16},
                  {"class", cls >> 8},
                  {"revision", cls & 0xFF},
                  {"header_type", hdr},
                  {"command", cmd}};
        json bars = json::array();
        u32 nbars = (hdr & 0x7F) == 1 ? 2 : ((hdr & 0x7F) == 0 ? 6 : 0);
        for (u32 i = 0; i < nbars; i++) {
          u32 v = ConfigDword(bus, slot, 0x10 + 4 * i, &present);
          if (v != 0) bars.push_back({{"index", i}, {"value", v}});
        }
        f["bars"] = bars;
        out.push_back(f);
        if (fn == 0 && !(hdr & 0x80)) break;
      }
    }
  }
  return out;
}

std::vector<std::string> OptionNames(HDL* h) {
  static const struct {
    u16 n;
    const char* name;
  } kNames[] = {
      {GFX_OPT_EEROM, "EEROM"},         {GFX_OPT_CM1, "CM1"},           {GFX_OPT_CM2, "CM2"},
      {GFX_OPT_CM3, "CM3"},             {GFX_OPT_CM4, "CM4"},           {GFX_OPT_CM5, "CM5"},
      {GFX_OPT_CM6, "CM6"},             {GFX_OPT_CM7, "CM7"},           {GFX_OPT_CM8, "CM8"},
      {GFX_OPT_CM9, "CM9"},             {GFX_OPT_DAC_RAMP, "DAC_RAMP"}, {GFX_OPT_INITCODE, "INITCODE"},
      {GFX_OPT_DEV0_PRESENT, "DEV0_PRESENT"}, {GFX_OPT_DEV1_PRESENT, "DEV1_PRESENT"},
      {GFX_OPT_DEV2_PRESENT, "DEV2_PRESENT"}, {GFX_OPT_GLINT_CHIP, "GLINT_CHIP"},
      {GFX_OPT_DDC1, "DDC1"},           {GFX_OPT_DDC2, "DDC2"},         {GFX_OPT_DMA, "DMA"},
      {GFX_OPT_IRQ, "IRQ"},             {GFX_OPT_GLINT_BOARD, "GLINT_BOARD"}, {GFX_OPT_CM10, "CM10"},
      {GFX_OPT_CM11, "CM11"},           {GFX_OPT_300SX, "300SX"},       {GFX_OPT_500TX, "500TX"},
      {GFX_OPT_DUAL_GLINT, "DUAL_GLINT"}, {GFX_OPT_DELTA, "DELTA"},     {GFX_OPT_VGA_LOOP, "VGA_LOOP"},
      {GFX_OPT_NO_VGA, "NO_VGA"},       {GFX_OPT_CM12, "CM12"},         {GFX_OPT_MAKE_DEV1, "MAKE_DEV1"},
      {GFX_OPT_MAKE_DEV2, "MAKE_DEV2"}, {GFX_OPT_DOUBLE_BUFFER, "DOUBLE_BUFFER"},
      {GFX_OPT_I2C_EEROM, "I2C_EEROM"}, {GFX_OPT_PERMEDIA, "PERMEDIA"}, {GFX_OPT_PERMEDIA2, "PERMEDIA2"},
      {GFX_OPT_MX, "MX"},               {GFX_OPT_DOUBLE_SCAN, "DOUBLE_SCAN"},
      {GFX_OPT_FLASH_EEROM, "FLASH_EEROM"}, {GFX_OPT_FLASH_DIRTY, "FLASH_DIRTY"},
      {GFX_OPT_RAMP_555, "RAMP_555"},   {GFX_OPT_WIDE_LB, "WIDE_LB"},   {GFX_OPT_DISPLAY_CRT, "DISPLAY_CRT"},
      {GFX_OPT_DISPLAY_1, "DISPLAY_1"}, {GFX_OPT_DISPLAY_2, "DISPLAY_2"}, {GFX_OPT_AGP, "AGP"},
      {GFX_OPT_PCI_PM, "PCI_PM"},       {GFX_OPT_GAMMA, "GAMMA"},
  };
  std::vector<std::string> out;
  for (u16 n = 0; n < GFX_OPT_COUNT; n++) {
    if (!GfxOptionQuery(h, n)) continue;
    std::string name = "OPT" + std::to_string(n);
    for (const auto& k : kNames)
      if (k.n == n) name = k.name;
    out.push_back(name);
  }
  return out;
}

json OpenedBoard(HDL* h) {
  json b;
  b["board_code"] = GfxHwQueryBoardCode(h);
  b["board_name"] = GfxHwQueryBoardName(h);
  b["chip"] = GfxLookupId(h, GfxHwQueryGlintChipCode(h));
  b["memory_kb"] = GfxHwQueryMemSize(h);
  char serial[16] = {};
  if (GfxHwQuerySerialNumber(h, serial) == GFX_OK) b["serial"] = serial;
  b["options"] = OptionNames(h);
  b["front_end"] = GfxOptionQuery(h, GFX_OPT_GAMMA) ? "GLINT Gamma" : GfxOptionQuery(h, GFX_OPT_DELTA) ? "GLINT Delta" : "none";
  json devs = json::array();
  for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
    if (!GfxOptionQuery(h, GFX_OPT_DEV0_PRESENT + d) || !h->hdw[d]) continue;
    const HDW* w = h->hdw[d];
    devs.push_back({{"device", d},
                    {"chip_code", w->chip_code},
                    {"chip", GfxLookupId(h, w->chip_code)},
                    {"chip_rev", w->chip_rev},
                    {"dac_code", w->dac_code},
                    {"dac", GfxLookupDacId(h, w->dac_code)},
                    {"dac_rev", w->dac_rev},
                    {"clock_code", w->clock_code},
                    {"clock_chip", GfxLookupDacId(h, w->clock_code)},
                    {"mclk_hz", w->mclk},
                    {"max_pixclk_hz", w->max_pixclk},
                    {"memory_kb", w->mem_size}});
  }
  b["devices"] = devs;
  json aps = json::array();
  if (h->membases)
    for (i16 i = 0; i < h->membases->count && i < GFX_MAX_APERTURES; i++) {
      const MEMBASES_ENTRY& e = h->membases->entry[i];
      aps.push_back({{"kind", e.kind},
                     {"phys", e.phys},
                     {"size", e.size},
                     {"length", e.length},
                     {"mapped", e.mapped != 0}});
    }
  b["apertures"] = aps;
  return b;
}

// Opens a library handle on every board the library detects; only board
// `only` is listed when it is not -1.
json LibraryBoards(int only) {
  json out = json::array();
  libos::Reset();
  lib_context* ctx = nullptr;
  GFX_ERR err = GfxContextCreate(libos::Callbacks(), &ctx);
  if (err != GFX_OK) return json::array({{{"error", Hex(err, 8)}}});
  std::vector<HDL*> open;
  for (u16 n = 0; n < GFX_MAX_BOARDS; n++) {
    HDL* h = nullptr;
    if ((err = GfxHandleAllocate(&h)) != GFX_OK) break;
    err = GfxHandleInit(n, &h);
    GFX_BOARD_STATUS e{};
    GfxContextBoardQuery(ctx, n, &e);
    if (e.family == GFX_FAMILY_NONE && err != GFX_OK && e.board_count <= n) break;  // no board n
    json b = {{"board", n},
              {"family", FamilyName(e.family)},
              {"bus_kind", e.bus_kind},
              {"pci", PciName(e.address >> 8, (e.address >> 3) & 31, e.address & 7)},
              {"select_state", e.select_state},
              {"name", e.name ? e.name : ""},
              {"detection", Hex(e.detection, 8)},
              {"status", Hex(err, 8)},
              {"status_text", GfxErrorMsgGet(err)}};
    if (err == GFX_OK && h) {
      if (only < 0 || only == n) {
        b["handle"] = OpenedBoard(h);
        if (e.family == GFX_FAMILY_S3) b.update(s3report::BoardFacts(h));
      }
      open.push_back(h);
    }
    if (only < 0 || only == n) out.push_back(b);
  }
  for (HDL* h : open) GfxHandleDestroy(h);
  GfxContextDestroy(ctx);
  return out;
}

// What the simulated boards hold in their parameter EEPROM.
json EepromFacts() {
  json out = json::array();
  for (const auto& b : hw::M().boards) {
    if (!b->has_eeprom) continue;
    char serial[16] = {};
    GfxSerialNumberText(b->SerialNumber(), serial);
    out.push_back({{"board", b->name},
                   {"pci", PciName(b->bus, b->device, 0)},
                   {"board_code", b->BoardCode()},
                   {"serial", serial},
                   {"checksum_ok", b->EepromChecksumOk()},
                   {"flags", b->eeprom[6]},
                   {"max_pixclk_hz", b->eeprom[7] * 4000u},
                   {"mclk_hz", b->eeprom[8] * 4000u},
                   {"screen_mm", {b->eeprom[11], b->eeprom[12]}}});
  }
  return out;
}

void PrintDetect(const json& j) {
  std::printf("machine: %s\n\nPCI devices:\n", j["machine"].get<std::string>().c_str());
  for (const auto& f : j["pci"]) {
    std::printf("  %s  %04X:%04X  class %06X  rev %02X  header %02X  command %04X",
                f["address"].get<std::string>().c_str(), f["vendor"].get<u32>(), f["device"].get<u32>(),
                f["class"].get<u32>(), f["revision"].get<u32>(), f["header_type"].get<u32>(),
                f["command"].get<u32>());
    for (const auto& bar : f["bars"])
      std::printf("  BAR%u %08X", bar["index"].get<u32>(), bar["value"].get<u32>());
    std::printf("\n");
  }
  std::printf("\nBoards detected by the hardware library:\n");
  for (const auto& b : j["boards"]) {
    if (b.contains("error")) {
      std::printf("  context: %s\n", b["error"].get<std::string>().c_str());
      continue;
    }
    std::printf("  board %u: family %s  PCI %s  bus kind %u  select state %u  \"%s\"  detection %s\n",
                b["board"].get<u32>(), b["family"].get<std::string>().c_str(),
                b["pci"].get<std::string>().c_str(), b["bus_kind"].get<u32>(), b["select_state"].get<u32>(),
                b["name"].get<std::string>().c_str(), b["detection"].get<std::string>().c_str());
    std::printf("           open: %s (%s)\n", b["status"].get<std::string>().c_str(),
                b["status_text"].get<std::string>().c_str());
    if (!b.contains("handle")) continue;
    if (b.contains("chip_code")) s3report::Print(b);
    const json& h = b["handle"];
    std::printf("           board code 0x%X \"%s\", chip %s, %u KB\n", h["board_code"].get<u32>(),
                h["board_name"].get<std::string>().c_str(), h["chip"].get<std::string>().c_str(),
                h["memory_kb"].get<u32>());
    if (h.contains("serial")) std::printf("           serial %s\n", h["serial"].get<std::string>().c_str());
    std::string opts;
    for (const auto& o : h["options"]) opts += " " + o.get<std::string>();
    std::printf("           front end: %s\n           options:%s\n", h["front_end"].get<std::string>().c_str(),
                opts.c_str());
    for (const auto& d : h["devices"])
      std::printf("           device %u: %s rev %u, DAC %s (0x%X rev %u), clock %s (0x%X), MCLK %u Hz, "
                  "max pixel clock %u Hz, %u KB\n",
                  d["device"].get<u32>(), d["chip"].get<std::string>().c_str(), d["chip_rev"].get<u32>(),
                  d["dac"].get<std::string>().c_str(), d["dac_code"].get<u32>(), d["dac_rev"].get<u32>(),
                  d["clock_chip"].get<std::string>().c_str(), d["clock_code"].get<u32>(),
                  d["mclk_hz"].get<u32>(), d["max_pixclk_hz"].get<u32>(), d["memory_kb"].get<u32>());
    for (const auto& a : h["apertures"])
      std::printf("           aperture kind %u: phys 0x%08X size 0x%X length 0x%X%s\n", a["kind"].get<u32>(),
                  a["phys"].get<u32>(), a["size"].get<u32>(), a["length"].get<u32>(),
                  a["mapped"].get<bool>() ? " mapped" : "");
  }
  std::printf("\nParameter EEPROM of the simulated boards:\n");
  for (const auto& e : j["eeprom"]) {
    std::printf("  %s (%s): board code 0x%X, serial %s, checksum %s, flags 0x%04X, max pixel clock %u Hz, "
                "MCLK %u Hz, screen %u x %u mm\n",
                e["board"].get<std::string>().c_str(), e["pci"].get<std::string>().c_str(),
                e["board_code"].get<u32>(), e["serial"].get<std::string>().c_str(),
                e["checksum_ok"].get<bool>() ? "ok" : "BAD", e["flags"].get<u32>(),
                e["max_pixclk_hz"].get<u32>(), e["mclk_hz"].get<u32>(), e["screen_mm"][0].get<u32>(),
                e["screen_mm"][1].get<u32>());
  }
}

// ---- The command table ----------------------------------------------------
//
// Exit codes, alike for every command: 0 the command did what it was asked,
// 1 it ran and failed (a machine that cannot be loaded, a board or mode the
// machine lacks, a program that fails, a file that cannot be written), 2 the
// command line is wrong (an unknown command or option, a missing or extra
// argument, an option the command does not take, a malformed mode name or
// board number).

// The options a command may take beyond --machine, --json and --trace.
constexpr unsigned kOptScreenshot = 1u << 0;
constexpr unsigned kOptDiff = 1u << 1;
constexpr unsigned kOptBoard = 1u << 2;
constexpr unsigned kOptProgram = 1u << 3;
constexpr unsigned kOptScreenshotBack = 1u << 4;
constexpr unsigned kOptDump = 1u << 5;
constexpr unsigned kOptDriver = 1u << 6;

// What a run gives its printers.
struct Outcome {
  bool ok = false;
  nlohmann::json facts;
  std::string error;       // to stderr in text form; into the facts with --json when error_in_json
  bool show_json = false;  // --json prints the facts
  bool show_text = false;  // text form prints the facts
  bool error_in_json = false;
};

struct Command {
  const char* name;
  const char* args;  // the usage of the arguments
  int arg_count;
  bool mode_arg;     // the argument is a mode name
  unsigned options;  // the options the command takes beyond --machine, --json, --trace
  Outcome (*run)(const Options& opt);
  void (*print)(const json& facts);  // the text form, to stdout (the JSON form is the facts)
};

// Miniport commands: the facts with --json (and the error among them), the
// text form as `text_when` allows, the error on stderr.
Outcome Reported(bool ok, json facts, const std::string& error, bool text_when) {
  Outcome o;
  o.ok = ok;
  o.facts = std::move(facts);
  o.error = error;
  o.show_json = true;
  o.error_in_json = true;
  o.show_text = text_when;
  return o;
}

Outcome Failed(const std::string& error) {
  Outcome o;
  o.error = error;
  return o;
}

Outcome RunBoot(const Options& opt) {
  json facts;
  std::string error;
  const bool ok = simboot::Boot(opt.machine, &facts, &error);
  if (ok) {
    facts["dma"] = simdma::CollectDmaFacts();
    // Last: the refusals are learnt on a fresh copy of the machine.
    facts["refused"] = simboot::Refusals(opt.machine, facts);
  }
  return Reported(ok, facts, error, ok);
}

void PrintBoot(const json& facts) {
  std::fputs((simboot::BootText(facts) + simdma::DmaText(facts["dma"])).c_str(), stdout);
}

Outcome RunReset(const Options& opt) {
  json facts;
  std::string error;
  const bool ok = simboot::Reset(opt.machine, &facts, &error);
  return Reported(ok, facts, error, ok);
}

Outcome RunModes(const Options& opt) {
  json facts;
  std::string error;
  const bool ok = simmodes::Modes(opt.machine, &facts, &error);
  return Reported(ok, facts, error, ok);
}

// Generates, at library level on a fresh copy of the machine, the init-code
// program of `mode` on board 0 and writes it to `path`.
bool WriteLibraryProgram(const Options& opt, const std::string& mode, const std::string& path, std::string* error);

Outcome RunSetmode(const Options& opt) {
  json facts;
  std::string error;
  bool ok = simmodes::SetMode(opt.machine, opt.args[0], opt.screenshot, &facts, &error);
  if (ok && !opt.program.empty()) ok = WriteLibraryProgram(opt, opt.args[0], opt.program, &error);
  return Reported(ok, facts, error, ok);
}

Outcome RunDesktop(const Options& opt) {
  json facts;
  std::string error;
  const bool ok = opt.driver == "mtrovad"
                      ? simmulti::Desktop(opt.machine, opt.args[0], opt.screenshot, &facts, &error)
                      : simdesktop::Desktop(opt.machine, opt.args[0], opt.screenshot, &facts, &error);
  return Reported(ok, facts, error, !facts.is_null());
}

Outcome RunDraw(const Options& opt) {
  json facts;
  std::string error;
  if (opt.driver == "mtrovad") {
    // The multi-board desktop is compared whole; it writes no diff image.
    if (!opt.diff.empty()) return Failed("--diff is not written for --driver mtrovad");
    const bool ok = simmulti::Draw(opt.machine, opt.args[0], opt.screenshot, &facts, &error);
    return Reported(ok, facts, error, !facts.is_null());
  }
  const bool ok = simdraw::Draw(opt.machine, opt.args[0], opt.screenshot, opt.diff, &facts, &error);
  return Reported(ok, facts, error, !facts.is_null());
}

Outcome RunDdraw(const Options& opt) {
  json facts;
  std::string error;
  const bool ok = simddraw::Run(opt.machine, opt.args[0], opt.screenshot, &facts, &error);
  return Reported(ok, facts, error, !facts.is_null());
}

Outcome RunGl(const Options& opt) {
  json facts;
  std::string error;
  simgl::SetScreenshotBack(opt.screenshot_back);
  simgl::SetReadPixelsDump(opt.dump);
  const bool ok = opt.driver == "mtrovad" ? simgl::RunMulti(opt.machine, opt.args[0], opt.screenshot, &facts, &error)
                                          : simgl::Run(opt.machine, opt.args[0], opt.screenshot, &facts, &error);
  simgl::SetScreenshotBack("");
  return Reported(ok, facts, error, !facts.is_null());
}

// Opens the library's board `board` of the loaded machine, the boards before
// it first, as the detection opens them; *before receives those.
GFX_ERR OpenLibraryBoard(u16 board, lib_context** ctx, std::vector<HDL*>* before, HDL** out) {
  libos::Reset();
  *ctx = nullptr;
  HDL* h = nullptr;
  GFX_ERR err = GfxContextCreate(libos::Callbacks(), ctx);
  for (u16 n = 0; err == GFX_OK && n <= board; n++) {
    h = nullptr;
    err = GfxHandleAllocate(&h);
    if (err == GFX_OK) err = GfxHandleInit(n, &h);
    if (n == board) break;
    if (err == GFX_OK) before->push_back(h);
    err = GFX_OK;
  }
  *out = h;
  return err;
}

void CloseLibrary(lib_context* ctx, const std::vector<HDL*>& before) {
  for (HDL* b : before) GfxHandleDestroy(b);
  if (ctx) GfxContextDestroy(ctx);
}

std::string BoardError(u16 board, GFX_ERR err) {
  char b[160];
  std::snprintf(b, sizeof b, "board %u: %s (0x%08X)", board, GfxErrorMsgGet(err), err);
  return b;
}

// Library-level mode set on board 0 (or --board N) over the library-level OS layer.
Outcome RunModeset(const Options& opt) {
  modeset::ModeRequest mode;
  std::string error;
  modeset::ParseMode(opt.args[0], &mode, &error);  // the table checked the name
  if (!hw::LoadMachineFile(opt.machine, &error)) return Failed(opt.machine + ": " + error);
  const u16 board = static_cast<u16>(opt.board < 0 ? 0 : opt.board);
  lib_context* ctx = nullptr;
  std::vector<HDL*> before;
  HDL* h = nullptr;
  const GFX_ERR err = OpenLibraryBoard(board, &ctx, &before, &h);
  if (err != GFX_OK) {
    CloseLibrary(ctx, before);
    return Failed(BoardError(board, err));
  }
  std::vector<u32> program;
  Outcome o;
  o.facts = modeset::ModesetReport(h, mode, opt.screenshot, &program);
  o.ok = o.facts.contains("status") && o.facts["status"].value("ok", false);
  o.show_json = o.show_text = true;
  GfxHandleDestroy(h);
  CloseLibrary(ctx, before);
  if (!opt.program.empty() && o.facts.contains("program")) {
    const std::string title = "init-code program of mode " + opt.args[0] + " on board " + std::to_string(board) +
                              " of machine " + (hw::M().name.empty() ? opt.machine : hw::M().name);
    if (!initcode::WriteProgramText(opt.program, program, title, &o.error)) o.ok = false;
  }
  return o;
}

void PrintModeset(const json& facts) { modeset::PrintModesetReport(facts, stdout); }

bool WriteLibraryProgram(const Options& opt, const std::string& mode_name, const std::string& path,
                         std::string* error) {
  modeset::ModeRequest mode;
  modeset::ParseMode(mode_name, &mode, error);
  if (!hw::LoadMachineFile(opt.machine, error)) {
    *error = opt.machine + ": " + *error;
    return false;
  }
  lib_context* ctx = nullptr;
  std::vector<HDL*> before;
  HDL* h = nullptr;
  const GFX_ERR err = OpenLibraryBoard(0, &ctx, &before, &h);
  if (err != GFX_OK) {
    CloseLibrary(ctx, before);
    *error = BoardError(0, err);
    return false;
  }
  std::vector<u32> program;
  modeset::GenerateProgram(h, mode, &program);
  GfxHandleDestroy(h);
  CloseLibrary(ctx, before);
  if (program.empty()) {
    *error = "the library generates no program for " + mode_name;
    return false;
  }
  const std::string title = "init-code program of mode " + mode_name + " on board 0 of machine " +
                            (hw::M().name.empty() ? opt.machine : hw::M().name);
  return initcode::WriteProgramText(path, program, title, error);
}

Outcome RunDisasm(const Options& opt) {
  Outcome o;
  o.ok = initcode::Disasm(opt.args[0], &o.facts, &o.error);
  o.show_json = o.show_text = o.error.empty();
  return o;
}

Outcome RunExec(const Options& opt) {
  Outcome o;
  o.ok = initcode::Exec(opt.args[0], opt.machine, &o.facts, &o.error);
  o.show_json = o.show_text = o.error.empty();
  return o;
}

Outcome RunDetect(const Options& opt) {
  std::string error;
  if (!hw::LoadMachineFile(opt.machine, &error)) return Failed(opt.machine + ": " + error);
  json j;
  j["machine"] = hw::M().name.empty() ? opt.machine : hw::M().name;
  j["pci"] = PciDevices();
  j["boards"] = LibraryBoards(opt.board);
  if (opt.board >= 0 && (j["boards"].empty() || !j["boards"][0].contains("board")))
    return Failed("no board " + std::to_string(opt.board));
  j["eeprom"] = EepromFacts();
  Outcome o;
  o.ok = o.show_json = o.show_text = true;
  o.facts = j;
  return o;
}

void PrintReset(const json& facts) { std::fputs(simboot::ResetText(facts).c_str(), stdout); }
void PrintModes(const json& facts) { std::fputs(simmodes::ModesText(facts).c_str(), stdout); }
void PrintSetMode(const json& facts) { std::fputs(simmodes::SetModeText(facts).c_str(), stdout); }
void PrintDraw(const json& facts) {
  // The multi-board facts carry the boards' calls.
  if (facts.contains("calls") && facts["calls"].is_array() && !facts["calls"].empty() &&
      facts["calls"][0].contains("boards"))
    std::fputs(simmulti::DrawText(facts).c_str(), stdout);
  else
    std::fputs(simdraw::DrawText(facts).c_str(), stdout);
}
void PrintDesktop(const json& facts) {
  if (facts.contains("driver") && facts["driver"].value("name", "") == "mtrovad.so")
    std::fputs(simmulti::DesktopText(facts).c_str(), stdout);
  else
    std::fputs(simdesktop::DesktopText(facts).c_str(), stdout);
}
void PrintGl(const json& facts) { std::fputs(simgl::GlText(facts).c_str(), stdout); }
void PrintDdraw(const json& facts) { std::fputs(simddraw::DdrawText(facts).c_str(), stdout); }
void PrintDisasm(const json& facts) { std::fputs(initcode::DisasmText(facts).c_str(), stdout); }
void PrintExec(const json& facts) { std::fputs(initcode::ExecText(facts).c_str(), stdout); }

const Command kCommands[] = {
    {"detect", "", 0, false, kOptBoard, RunDetect, PrintDetect},
    {"boot", "", 0, false, 0, RunBoot, PrintBoot},
    {"reset", "", 0, false, 0, RunReset, PrintReset},
    {"modes", "", 0, false, 0, RunModes, PrintModes},
    {"setmode", "WxHxBPP[@HZ] [--screenshot FILE.png] [--program FILE]", 1, true, kOptScreenshot | kOptProgram,
     RunSetmode, PrintSetMode},
    {"desktop", "WxHxBPP[@HZ] [--screenshot FILE.png] [--driver mtrovad]", 1, true, kOptScreenshot | kOptDriver,
     RunDesktop, PrintDesktop},
    {"draw", "SCRIPT.json [--screenshot FILE.png] [--diff FILE.png] [--driver mtrovad]", 1, false,
     kOptScreenshot | kOptDiff | kOptDriver, RunDraw,
     PrintDraw},
    {"gl", "SCRIPT.json [--screenshot FILE.png] [--screenshot-back FILE.png] [--dump FILE] [--driver mtrovad]", 1,
     false, kOptScreenshot | kOptScreenshotBack | kOptDump | kOptDriver, RunGl, PrintGl},
    {"ddraw", "SCRIPT.json [--screenshot FILE.png]", 1, false, kOptScreenshot, RunDdraw, PrintDdraw},
    {"modeset", "WxHxBPP[@HZ] [--board N] [--screenshot FILE.png] [--program FILE]", 1, true,
     kOptBoard | kOptScreenshot | kOptProgram, RunModeset, PrintModeset},
    {"disasm", "PROGRAM", 1, false, 0, RunDisasm, PrintDisasm},
    {"exec", "PROGRAM", 1, false, 0, RunExec, PrintExec},
};

int Usage() {
  std::string s = "usage: trovasim [detect] [--board N]\n";
  for (const Command& c : kCommands)
    if (std::strcmp(c.name, "detect") != 0) s += std::string("       trovasim ") + c.name + (*c.args ? " " : "") + c.args + "\n";
  s += "       every command also takes --machine FILE, --json and --trace FILE\n"
       "exit status: 0 done, 1 failed, 2 wrong command line\n";
  std::fputs(s.c_str(), stderr);
  return 2;
}

// Checks the command line against the command's row, runs it and prints.
int Run(const Options& opt) {
  const Command* cmd = nullptr;
  for (const Command& c : kCommands)
    if (opt.command == c.name) cmd = &c;
  if (!cmd || static_cast<int>(opt.args.size()) != cmd->arg_count) return Usage();
  const unsigned given = (opt.screenshot.empty() ? 0 : kOptScreenshot) | (opt.diff.empty() ? 0 : kOptDiff) |
                         (opt.board < 0 ? 0 : kOptBoard) | (opt.program.empty() ? 0 : kOptProgram) |
                         (opt.screenshot_back.empty() ? 0 : kOptScreenshotBack) | (opt.dump.empty() ? 0 : kOptDump) |
                         (opt.driver.empty() ? 0 : kOptDriver);
  if (given & ~cmd->options) return Usage();
  if (cmd->mode_arg && !simmodes::ParseModeName(opt.args[0], nullptr)) {
    std::fprintf(stderr, "trovasim: a mode is WIDTHxHEIGHTxBPP[@HZ], not \"%s\"\n", opt.args[0].c_str());
    return 2;
  }
  const Outcome o = cmd->run(opt);
  const bool json_error = opt.json && o.show_json && o.error_in_json && !o.ok;
  if (opt.json && o.show_json) {
    json out = o.facts;
    if (json_error) out["error"] = o.error;
    std::printf("%s\n", out.dump(2).c_str());
  } else if (!opt.json && o.show_text) {
    cmd->print(o.facts);
  }
  if (!o.error.empty() && !json_error) std::fprintf(stderr, "trovasim: %s\n", o.error.c_str());
  return o.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  bool have_command = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--json") {
      opt.json = true;
    } else if (a == "--machine" && i + 1 < argc) {
      opt.machine = argv[++i];
    } else if (a == "--screenshot" && i + 1 < argc) {
      opt.screenshot = argv[++i];
    } else if (a == "--screenshot-back" && i + 1 < argc) {
      opt.screenshot_back = argv[++i];
    } else if (a == "--trace" && i + 1 < argc) {
      opt.trace = argv[++i];
    } else if (a == "--diff" && i + 1 < argc) {
      opt.diff = argv[++i];
    } else if (a == "--dump" && i + 1 < argc) {
      opt.dump = argv[++i];
    } else if (a == "--program" && i + 1 < argc) {
      opt.program = argv[++i];
    } else if (a == "--driver" && i + 1 < argc) {
      // Only the multi-board driver is named; without the option trovad.so is loaded.
      opt.driver = argv[++i];
      if (opt.driver != "mtrovad") return Usage();
    } else if (a == "--board" && i + 1 < argc) {
      if (!ParseBoard(argv[++i], &opt.board)) return Usage();
    } else if (a == "-h" || a == "--help") {
      return Usage();
    } else if (a.rfind("--", 0) != 0) {
      // The first word is the command, wherever the options stand.
      if (!have_command) {
        opt.command = a;
        have_command = true;
      } else {
        opt.args.push_back(a);
      }
    } else {
      return Usage();
    }
  }
  if (opt.trace.empty()) return Run(opt);
  std::string error;
  if (!hw::trace::Start(opt.trace, &error)) {
    std::fprintf(stderr, "trovasim: %s\n", error.c_str());
    return 1;
  }
  const int rc = Run(opt);
  hw::trace::Stop();
  return rc;
}
