// trovasim: boots a simulated machine and shows what the drivers make of it.
//
//   trovasim [detect] [--board N] [--machine FILE] [--json]
//   trovasim disasm PROGRAM [--json]
//   trovasim exec PROGRAM [--machine FILE] [--json]
//   trovasim modeset WxHxBPP[@HZ] [--board N] [--screenshot FILE.png] [--program FILE] [--machine FILE] [--json]
//   trovasim boot | reset [--machine FILE] [--json]
//   trovasim modes [--board N] [--machine FILE] [--json]
//   trovasim setmode WxHxBPP[@HZ] [--screenshot FILE.png] [--program FILE] [--machine FILE] [--json]
//   trovasim desktop WxHxBPP[@HZ] [--screenshot FILE.png] [--driver mtrovad] [--machine FILE] [--json]
//   trovasim draw SCRIPT.json [--screenshot FILE.png] [--diff FILE.png] [--driver mtrovad] [--machine FILE] [--json]
//   trovasim gl SCRIPT.json [--screenshot FILE.png] [--screenshot-back FILE.png] [--dump FILE] [--driver mtrovad]
//               [--machine FILE] [--json]
//
//   trovasim help [COMMAND] | COMMAND --help | --version
//
// Options may come before or after the command word; --name=value is
// --name value. Every command takes --trace FILE (- for stdout): a log of
// each register, port and PCI configuration access of the run, decoded
// (see hw/trace.h), narrowed by --trace-filter LIST.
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
// that differ (draw/draw.h). gl plays an OpenGL client's script on that
// desktop: its escapes, pixel-format calls, command buffers and window
// changes, each with its status, reply and the words the chip received,
// and what the end of the client leaves behind (gl/gl.h).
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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boot/boot.h"
#include "boot/dma.h"
#include "common/json_file.h"
#include "common/names.h"
#include "ddraw/ddraw.h"
#include "desktop/desktop.h"
#include "draw/draw.h"
#include "gfxlib.h"
#include "gl/gl.h"
#include "gl/pixels.h"
#include "hal.h"
#include "hw/machine.h"
#include "hw/trace.h"
#include "libos.h"
#include "library/initcode.h"
#include "library/modeset.h"
#include "library/s3_board.h"
#include "modes/modes.h"
#include "multi/multi.h"
#include "trovasim/help.h"

using nlohmann::json;

namespace {

struct Options {
  std::string command = "detect";
  bool command_given = false;
  std::vector<std::string> args;
  std::string machine = TROVA_SOURCE_DIR "/machines/default.json";
  bool json = false;
  std::string screenshot;
  std::string screenshot_back;  // gl: the display buffer not shown
  std::string trace;            // "-": standard output
  std::string trace_filter;     // which accesses the trace keeps (hw/trace.h)
  std::string diff;  // draw: the image of the differing pixels
  std::string program;  // setmode, modeset: where the generated init-code program goes
  std::string dump;     // gl: where the values read back go
  std::string board_text;
  int board = -1;    // detect, modes, modeset: the board number (-1: not given)
  std::string driver;  // desktop, draw, gl: "mtrovad" for the multi-board driver (empty: trovad)
  unsigned given = 0;  // the options on the command line (kOpt*)
  bool help = false;
  bool version = false;
};

// A board number: decimal digits. Numbers past the largest int are taken
// as the largest int: no machine has that many boards either.
bool ParseBoard(const std::string& text, int* board) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long n = text.size() > 10 ? ~0ull : std::stoull(text);
  *board = n > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int>(n);
  return true;
}

// "board N: this machine has M boards (0..M-1)".
std::string NoSuchBoard(int board, unsigned count) {
  std::string s = "board " + std::to_string(board) + ": this machine has " + std::to_string(count) +
                  (count == 1 ? " board" : " boards");
  if (count == 1) s += " (0)";
  if (count > 1) s += " (0.." + std::to_string(count - 1) + ")";
  return s;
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
json LibraryBoards(int only, unsigned* count) {
  *count = 0;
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
    *count = n + 1u;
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

// " (name)" beside a number, or nothing where the number has no name.
std::string Named(const std::string& name) { return name.empty() ? "" : " (" + name + ")"; }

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
    std::printf("  board %u: family %s  PCI %s  bus kind %u%s  select state %u%s  \"%s\"  detection %s\n",
                b["board"].get<u32>(), b["family"].get<std::string>().c_str(),
                b["pci"].get<std::string>().c_str(), b["bus_kind"].get<u32>(),
                Named(simnames::BusKind(b["bus_kind"].get<u32>())).c_str(), b["select_state"].get<u32>(),
                Named(simnames::SelectState(b["select_state"].get<u32>())).c_str(),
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
      std::printf("           aperture kind %u%s: phys 0x%08X size 0x%X length 0x%X%s\n", a["kind"].get<u32>(),
                  Named(simnames::ApertureKind(a["kind"].get<u32>())).c_str(),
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
// Every command takes these.
constexpr unsigned kOptMachine = 1u << 7;
constexpr unsigned kOptJson = 1u << 8;
constexpr unsigned kOptTrace = 1u << 9;
constexpr unsigned kOptTraceFilter = 1u << 10;
constexpr unsigned kOptCommon = kOptMachine | kOptJson | kOptTrace | kOptTraceFilter;

// The options: name, bit, the value's name (null: a flag), the field it fills, what it does.
struct OptionSpec {
  const char* name;
  unsigned bit;
  const char* value;
  std::string Options::*field;
  const char* help;
};

const OptionSpec kOptionSpecs[] = {
    {"--machine", kOptMachine, "FILE", &Options::machine,
     "the machine description (default: machines/default.json; the format: docs/machine-files.md)"},
    {"--json", kOptJson, nullptr, nullptr, "print the facts as one JSON object"},
    {"--trace", kOptTrace, "FILE", &Options::trace,
     "log every register, port and PCI configuration access of the run to FILE (- : standard output)"},
    {"--trace-filter", kOptTraceFilter, "LIST", &Options::trace_filter,
     "keep only the accesses LIST names, apart by commas: a device (board/region), a register name, or a "
     "space (mem, port, cfg); a leading ! drops what the word names instead"},
    {"--board", kOptBoard, "N", &Options::board_text, "the board, numbered from 0 (default 0)"},
    {"--screenshot", kOptScreenshot, "FILE.png", &Options::screenshot, "write the visible picture as a PNG"},
    {"--screenshot-back", kOptScreenshotBack, "FILE.png", &Options::screenshot_back,
     "write the display buffer not shown as a PNG"},
    {"--diff", kOptDiff, "FILE.png", &Options::diff, "write the pixels that differ from the engine's drawing"},
    {"--program", kOptProgram, "FILE", &Options::program, "write the init-code program generated for the mode"},
    {"--dump", kOptDump, "FILE", &Options::dump, "write the values read back"},
    {"--driver", kOptDriver, "mtrovad", &Options::driver,
     "load the multi-board display driver (one desktop over every board)"},
};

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
  const char* arg;   // the argument's name in the usage (empty: none)
  const char* what;  // the argument said in words ("a mode")
  bool mode_arg;     // the argument is a mode name
  bool file_arg;     // the argument is a file to read
  unsigned options;  // the options the command takes beyond the common ones
  const char* summary;
  const char* help;  // the text that describes the command's facts and its script (trovasim/help.h)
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

// Why a booted machine has no display to show: the miniport's entry failed
// or it claimed no board (empty when it claimed one).
std::string BootFailure(const json& facts, const json& refused) {
  const std::string entry = facts.value("driver_entry", "");
  const uint32_t status = static_cast<uint32_t>(std::strtoul(entry.c_str(), nullptr, 16));
  if (status != 0) {
    std::string s = "DriverEntry failed with " + simnames::NtStatusText(status);
    if (!facts.value("load_error", "").empty()) s += ": " + facts.value("load_error", "");
    if (simjson::Member(facts, "boards").empty()) s += "; " + simboot::NoBoardClaimed(refused);
    return s;
  }
  if (simjson::Member(facts, "boards").empty()) return simboot::NoBoardClaimed(refused);
  return "";
}

Outcome RunBoot(const Options& opt) {
  json facts;
  std::string error;
  bool ok = simboot::Boot(opt.machine, &facts, &error);
  const bool booted = ok;
  if (ok) {
    facts["dma"] = simdma::CollectDmaFacts();
    // Last: the refusals are learnt on a fresh copy of the machine.
    facts["refused"] = simboot::Refusals(opt.machine, facts);
    error = BootFailure(facts, facts["refused"]);
    ok = error.empty();
  }
  return Reported(ok, std::move(facts), error, booted);
}

void PrintBoot(const json& facts) {
  std::fputs((simboot::BootText(facts) + simdma::DmaText(facts["dma"])).c_str(), stdout);
}

Outcome RunReset(const Options& opt) {
  json facts;
  std::string error;
  bool ok = simboot::Reset(opt.machine, &facts, &error);
  const bool booted = ok;
  if (ok) {
    // The refusals of a machine without a claimed board, on a fresh copy of it.
    const json refused = simjson::Member(facts, "boards").empty() ? simboot::Refusals(opt.machine, facts)
                                                                       : json::array();
    error = BootFailure(facts, refused);
    if (!error.empty()) error = "reset: " + error;
    ok = error.empty();
  }
  return Reported(ok, std::move(facts), error, booted);
}

Outcome RunModes(const Options& opt) {
  json facts;
  std::string error;
  const bool ok = simmodes::Modes(opt.machine, &facts, &error, "trovam.so", opt.board < 0 ? 0u : unsigned(opt.board));
  return Reported(ok, std::move(facts), error, ok);
}

// Generates, at library level on a fresh copy of the machine, the init-code
// program of `mode` on board 0 and writes it to `path`.
bool WriteLibraryProgram(const Options& opt, const std::string& mode, const std::string& path, std::string* error);

Outcome RunSetmode(const Options& opt) {
  json facts;
  std::string error;
  bool ok = simmodes::SetMode(opt.machine, opt.args[0], opt.screenshot, &facts, &error);
  if (ok && !opt.program.empty()) ok = WriteLibraryProgram(opt, opt.args[0], opt.program, &error);
  return Reported(ok, std::move(facts), error, ok);
}

Outcome RunDesktop(const Options& opt) {
  json facts;
  std::string error;
  const bool ok = opt.driver == "mtrovad"
                      ? simmulti::Desktop(opt.machine, opt.args[0], opt.screenshot, &facts, &error)
                      : simdesktop::Desktop(opt.machine, opt.args[0], opt.screenshot, &facts, &error);
  const bool shown = !facts.is_null();  // read before the facts move
  return Reported(ok, std::move(facts), error, shown);
}

Outcome RunDraw(const Options& opt) {
  json facts;
  std::string error;
  if (opt.driver == "mtrovad") {
    const bool ok = simmulti::Draw(opt.machine, opt.args[0], opt.screenshot, &facts, &error);
    const bool shown = !facts.is_null();
    return Reported(ok, std::move(facts), error, shown);
  }
  const bool ok = simdraw::Draw(opt.machine, opt.args[0], opt.screenshot, opt.diff, &facts, &error);
  const bool shown = !facts.is_null();
  return Reported(ok, std::move(facts), error, shown);
}

Outcome RunDdraw(const Options& opt) {
  json facts;
  std::string error;
  const bool ok = simddraw::Run(opt.machine, opt.args[0], opt.screenshot, &facts, &error);
  const bool shown = !facts.is_null();
  return Reported(ok, std::move(facts), error, shown);
}

Outcome RunGl(const Options& opt) {
  json facts;
  std::string error;
  simgl::SetScreenshotBack(opt.screenshot_back);
  simgl::SetReadPixelsDump(opt.dump);
  const bool ok = opt.driver == "mtrovad" ? simgl::RunMulti(opt.machine, opt.args[0], opt.screenshot, &facts, &error)
                                          : simgl::Run(opt.machine, opt.args[0], opt.screenshot, &facts, &error);
  simgl::SetScreenshotBack("");
  const bool shown = !facts.is_null();
  return Reported(ok, std::move(facts), error, shown);
}

// Opens the library's board `board` of the loaded machine, the boards before
// it first, as the detection opens them; *before receives those. A board
// the detection did not number leaves *out null and *count the boards it did.
GFX_ERR OpenLibraryBoard(int board, lib_context** ctx, std::vector<HDL*>* before, HDL** out, unsigned* count) {
  libos::Reset();
  *ctx = nullptr;
  *out = nullptr;
  *count = 0;
  HDL* h = nullptr;
  GFX_ERR err = GfxContextCreate(libos::Callbacks(), ctx);
  for (u16 n = 0; err == GFX_OK && n < GFX_MAX_BOARDS; n++) {
    h = nullptr;
    err = GfxHandleAllocate(&h);
    if (err == GFX_OK) err = GfxHandleInit(n, &h);
    GFX_BOARD_STATUS e{};
    GfxContextBoardQuery(*ctx, n, &e);
    if (e.family == GFX_FAMILY_NONE && err != GFX_OK && e.board_count <= n) {
      return GFX_OK;  // no board n: *out stays null
    }
    *count = n + 1u;
    if (n == board) {
      *out = h;
      return err;
    }
    if (err == GFX_OK) before->push_back(h);
    err = GFX_OK;
  }
  return err;
}

void CloseLibrary(lib_context* ctx, const std::vector<HDL*>& before) {
  for (HDL* b : before) GfxHandleDestroy(b);
  if (ctx) GfxContextDestroy(ctx);
}

std::string BoardError(int board, GFX_ERR err) {
  char b[160];
  std::snprintf(b, sizeof b, "board %d: %s (0x%08X)", board, GfxErrorMsgGet(err), err);
  return b;
}

// Library-level mode set on board 0 (or --board N) over the library-level OS layer.
Outcome RunModeset(const Options& opt) {
  modeset::ModeRequest mode;
  std::string error;
  modeset::ParseMode(opt.args[0], &mode, &error);  // the table checked the name
  if (!hw::LoadMachineFile(opt.machine, &error)) return Failed(opt.machine + ": " + error);
  const int board = opt.board < 0 ? 0 : opt.board;
  lib_context* ctx = nullptr;
  std::vector<HDL*> before;
  HDL* h = nullptr;
  unsigned count = 0;
  const GFX_ERR err = OpenLibraryBoard(board, &ctx, &before, &h, &count);
  if (err != GFX_OK || !h) {
    CloseLibrary(ctx, before);
    return Failed(err != GFX_OK ? BoardError(board, err) : NoSuchBoard(board, count));
  }
  std::vector<u32> program;
  Outcome o;
  o.facts = modeset::ModesetReport(h, mode, opt.screenshot, &program);
  o.ok = o.facts.contains("status") && o.facts["status"].value("ok", false);
  o.error = modeset::FailureText(o.facts);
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
  unsigned count = 0;
  const GFX_ERR err = OpenLibraryBoard(0, &ctx, &before, &h, &count);
  if (err != GFX_OK || !h) {
    CloseLibrary(ctx, before);
    *error = err != GFX_OK ? BoardError(0, err) : NoSuchBoard(0, count);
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
  // A listing of a program that is not framed is shown beside the error.
  o.show_json = o.show_text = !o.facts.is_null();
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
  unsigned count = 0;
  j["boards"] = LibraryBoards(opt.board, &count);
  if (opt.board >= 0 && static_cast<unsigned>(opt.board) >= count) return Failed(NoSuchBoard(opt.board, count));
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
    {"detect", "", "", false, false, kOptBoard,
     "list the PCI devices and the boards the hardware library detects (the default command)", "", RunDetect,
     PrintDetect},
    {"boot", "", "", false, false, 0, "load the miniport through the video-port stand-in and show what it claimed",
     "boot/boot.h", RunBoot, PrintBoot},
    {"reset", "", "", false, false, 0, "boot, then run the miniport's reset to VGA text mode", "boot/boot.h",
     RunReset, PrintReset},
    {"modes", "", "", false, false, kOptBoard, "the miniport's mode list of a board", "modes/modes.h", RunModes,
     PrintModes},
    {"setmode", "WxHxBPP[@HZ]", "a mode", true, false, kOptScreenshot | kOptProgram,
     "set a mode through the miniport's mode request", "modes/modes.h", RunSetmode, PrintSetMode},
    {"desktop", "WxHxBPP[@HZ]", "a mode", true, false, kOptScreenshot | kOptDriver,
     "enable the display driver's desktop in a mode through the graphics-engine stand-in", "desktop/desktop.h",
     RunDesktop, PrintDesktop},
    {"draw", "SCRIPT.json", "a script", false, true, kOptScreenshot | kOptDiff | kOptDriver,
     "make a script's drawing calls on the desktop and compare them with the engine's own drawing", "draw/draw.h",
     RunDraw, PrintDraw},
    {"gl", "SCRIPT.json", "a script", false, true, kOptScreenshot | kOptScreenshotBack | kOptDump | kOptDriver,
     "play an OpenGL client's script on the desktop", "gl/gl.h", RunGl, PrintGl},
    {"ddraw", "SCRIPT.json", "a script", false, true, kOptScreenshot, "play a DirectDraw client's script on the desktop",
     "ddraw/ddraw.h", RunDdraw, PrintDdraw},
    {"modeset", "WxHxBPP[@HZ]", "a mode", true, false, kOptBoard | kOptScreenshot | kOptProgram,
     "set a mode at library level and show the chips' state", "library/modeset.h", RunModeset, PrintModeset},
    {"disasm", "PROGRAM", "a program file", false, true, 0, "disassemble an init-code program file",
     "library/initcode.h", RunDisasm, PrintDisasm},
    {"exec", "PROGRAM", "a program file", false, true, 0, "run an init-code program file against board 0",
     "library/initcode.h", RunExec, PrintExec},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& o : kOptionSpecs)
    if (name == o.name) return &o;
  return nullptr;
}

// The edit distance of two short words, for "did you mean".
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// " (did you mean X?)" for the nearest of `names` within two edits, else "".
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  size_t best_d = 3;
  for (const std::string& n : names) {
    const size_t d = Distance(word, n);
    if (d < best_d) best_d = d, best = n;
  }
  return best.empty() ? "" : " (did you mean " + best + "?)";
}

std::string OptionUsage(unsigned options) {
  std::string s;
  for (const OptionSpec& o : kOptionSpecs)
    if ((options & o.bit) && !(kOptCommon & o.bit)) s += std::string(" [") + o.name + (o.value ? " " : "") +
                                                         (o.value ? o.value : "") + "]";
  return s;
}

std::string CommandUsage(const Command& c) {
  return std::string("trovasim ") + (std::strcmp(c.name, "detect") == 0 ? "[detect]" : c.name) + (*c.arg ? " " : "") +
         c.arg + OptionUsage(c.options) + " [common options]";
}

std::string GeneralUsage() {
  std::string s = "usage:";
  for (const Command& c : kCommands) s += (s.size() > 6 ? "       " : " ") + CommandUsage(c) + "\n";
  s += "       trovasim help [COMMAND] | --help | --version\n"
       "common options (every command): --machine FILE, --json, --trace FILE|-, --trace-filter LIST\n"
       "options may stand before or after the command word; --name=value is --name value\n"
       "exit status: 0 done, 1 failed, 2 wrong command line\n";
  return s;
}

// trovasim help: every command with what it does.
std::string GeneralHelp() {
  std::string s = "trovasim " TROVASIM_VERSION
                  ": boots a simulated machine and shows what the drivers make of it.\n\ncommands:\n";
  for (const Command& c : kCommands) {
    char b[256];
    std::snprintf(b, sizeof b, "  %-8s %s\n", c.name, c.summary);
    s += b;
  }
  s += "\n" + GeneralUsage() + "\ntrovasim help COMMAND (or trovasim COMMAND --help) describes a command.\n";
  return s;
}

std::string OptionLines(unsigned options) {
  std::string s;
  for (const OptionSpec& o : kOptionSpecs) {
    if (!(options & o.bit)) continue;
    const std::string left = std::string(o.name) + (o.value ? " " : "") + (o.value ? o.value : "");
    char b[512];
    std::snprintf(b, sizeof b, "  %-27s %s\n", left.c_str(), o.help);
    s += b;
  }
  return s;
}

std::string CommandHelp(const Command& c) {
  std::string s = "usage: " + CommandUsage(c) + "\n\n" + c.summary + ".\n";
  if (c.mode_arg)
    s += "A mode is WxHxBPP or WxHxBPP@HZ (without @HZ: 75 Hz); a mode the board does not list is refused\n"
         "with the nearest ones it lists.\n";
  if (c.options & ~kOptCommon) s += "\noptions:\n" + OptionLines(c.options & ~kOptCommon);
  s += "\ncommon options:\n" + OptionLines(kOptCommon);
  if (*c.help) s += std::string("\nfrom tools/") + c.help + ":\n\n" + trovasim_help::HeaderText(c.help);
  return s;
}

// A wrong command line: the reason, then the usage of the command (or all).
int UsageError(const std::string& reason, const Command* c) {
  std::fprintf(stderr, "trovasim: %s\n%s", reason.c_str(),
               c ? ("usage: " + CommandUsage(*c) + "\n(trovasim help " + c->name + " describes it)\n").c_str()
                 : GeneralUsage().c_str());
  return 2;
}

// Set once stdout could not take all that was printed (said once).
bool g_stdout_failed = false;

// Writes what the run printed; false when stdout could not take it all.
bool FlushStdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  g_stdout_failed = true;
  return false;
}

// True when `path` names a regular file this process can read.
bool ReadableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// Checks the command line against the command's row, runs it and prints.
int Run(const Command& cmd, const Options& opt) {
  if (cmd.file_arg && !ReadableFile(opt.args[0])) {
    std::fprintf(stderr, "trovasim: %s: not a readable regular file\n", opt.args[0].c_str());
    return 1;
  }
  const Outcome o = cmd.run(opt);
  const bool json_error = opt.json && o.show_json && o.error_in_json && !o.ok;
  if (opt.json && o.show_json) {
    json out = o.facts;
    if (json_error) out["error"] = o.error;
    // A file name given on the command line need not be UTF-8: its bytes
    // that are not are shown as U+FFFD rather than refused.
    std::printf("%s\n", out.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  } else if (!opt.json && o.show_text) {
    cmd.print(o.facts);
  }
  // The error goes to stderr in every form; with --json it is in the facts too.
  if (!o.error.empty()) std::fprintf(stderr, "trovasim: %s\n", o.error.c_str());
  if (!FlushStdout()) {
    std::fprintf(stderr, "trovasim: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return o.ok ? 0 : 1;
}

// Reads the command line into *opt; on a mistake returns 2 after saying why.
int Parse(int argc, char** argv, Options* opt) {
  std::vector<std::string> option_names;
  for (const OptionSpec& o : kOptionSpecs) option_names.push_back(o.name);
  option_names.push_back("--help");
  option_names.push_back("--version");
  std::vector<std::string> words;  // the command and its arguments, to check once the command is known
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      opt->help = true;
      continue;
    }
    if (a == "--version") {
      opt->version = true;
      continue;
    }
    if (a.size() < 2 || a[0] != '-') {
      if (!opt->command_given) {
        opt->command = a;
        opt->command_given = true;
      } else {
        opt->args.push_back(a);
      }
      continue;
    }
    std::string value;
    bool has_value = false;
    if (const size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    const OptionSpec* spec = FindOption(a);
    if (!spec)
      return UsageError("unknown option \"" + a + "\"" + DidYouMean(a, option_names),
                        opt->command_given ? FindCommand(opt->command) : nullptr);
    if (opt->given & spec->bit) return UsageError(a + " is given twice", nullptr);
    opt->given |= spec->bit;
    if (!spec->value) {
      if (has_value) return UsageError(a + " takes no value", nullptr);
      opt->json = true;
      continue;
    }
    if (!has_value) {
      // An option word after it is taken as the value missing, not as a file named so.
      if (i + 1 >= argc || FindOption(argv[i + 1]))
        return UsageError(a + " needs " + spec->value, nullptr);
      value = argv[++i];
    }
    opt->*(spec->field) = value;
  }
  return 0;
}

// Checks the parsed line against the command; 2 after saying why when wrong.
int Check(const Command& c, Options* opt) {
  if (const unsigned extra = opt->given & ~(c.options | kOptCommon))
    for (const OptionSpec& o : kOptionSpecs)
      if (extra & o.bit) return UsageError(std::string(c.name) + " takes no " + o.name, &c);
  const size_t want = *c.arg ? 1 : 0;
  if (opt->args.size() < want) return UsageError(std::string(c.name) + " needs " + c.what + " (" + c.arg + ")", &c);
  if (opt->args.size() > want)
    return UsageError(want == 0 ? std::string(c.name) + " takes no argument, not \"" + opt->args[0] + "\""
                                : std::string(c.name) + " takes one " + c.arg + "; \"" + opt->args[1] +
                                      "\" is one too many",
                      &c);
  if ((opt->given & kOptDriver) && opt->driver != "mtrovad")
    return UsageError("--driver takes only mtrovad (without it the display driver is trovad), not \"" + opt->driver +
                          "\"",
                      &c);
  if ((opt->given & kOptBoard) && !ParseBoard(opt->board_text, &opt->board))
    return UsageError("--board takes a board number (0, 1, ...), not \"" + opt->board_text + "\"", &c);
  if (c.mode_arg && !simmodes::ParseModeName(opt->args[0], nullptr))
    return UsageError("a mode is WIDTHxHEIGHTxBPP[@HZ], not \"" + opt->args[0] + "\"", &c);
  if (!opt->trace_filter.empty()) {
    std::string error;
    if (!hw::trace::ParseFilter(opt->trace_filter, nullptr, &error)) return UsageError("--trace-filter: " + error, &c);
    if (opt->trace.empty()) return UsageError("--trace-filter needs --trace", &c);
  }
  // The multi-board desktop is compared whole; it writes no diff image.
  if (opt->driver == "mtrovad" && (opt->given & kOptDiff))
    return UsageError("--diff is not written for --driver mtrovad: the desktop is compared whole (the facts count "
                      "the differing pixels per call; --screenshot writes the desktop)",
                      &c);
  return 0;
}

int Main(int argc, char** argv);

}  // namespace

// A fault no check above foresaw ends the run with its reason, not an abort.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trovasim: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "trovasim: the run ended on an unexpected fault\n");
    return 1;
  }
}

namespace {

int Main(int argc, char** argv) {
  Options opt;
  if (const int rc = Parse(argc, argv, &opt)) return rc;
  if (opt.version) {
    std::printf("trovasim %s\n", TROVASIM_VERSION);
    return FlushStdout() ? 0 : 1;
  }
  if (opt.command == "help") {
    if (opt.args.size() > 1) return UsageError("help takes one command, not \"" + opt.args[1] + "\"", nullptr);
    std::string text = GeneralHelp();
    if (!opt.args.empty()) {
      const Command* c = FindCommand(opt.args[0]);
      if (!c) {
        std::vector<std::string> names;
        for (const Command& k : kCommands) names.push_back(k.name);
        return UsageError("unknown command \"" + opt.args[0] + "\"" + DidYouMean(opt.args[0], names), nullptr);
      }
      text = CommandHelp(*c);
    }
    std::fputs(text.c_str(), stdout);
    return FlushStdout() ? 0 : 1;
  }
  const Command* cmd = FindCommand(opt.command);
  if (!cmd) {
    std::vector<std::string> names = {"help"};
    for (const Command& k : kCommands) names.push_back(k.name);
    return UsageError("unknown command \"" + opt.command + "\"" + DidYouMean(opt.command, names), nullptr);
  }
  if (opt.help) {
    std::fputs((opt.command_given ? CommandHelp(*cmd) : GeneralHelp()).c_str(), stdout);
    return FlushStdout() ? 0 : 1;
  }
  if (const int rc = Check(*cmd, &opt)) return rc;
  if (opt.trace.empty()) return Run(*cmd, opt);
  std::string error;
  if (!hw::trace::Start(opt.trace, &error, opt.trace_filter)) {
    std::fprintf(stderr, "trovasim: %s\n", error.c_str());
    return 1;
  }
  int rc = Run(*cmd, opt);
  const uint64_t lines = hw::trace::Stop(&error);
  // A trace on stdout shares its failure, which is said already.
  if (!error.empty() && opt.trace == "-" && g_stdout_failed) {
    rc = 1;
  } else if (!error.empty()) {
    std::fprintf(stderr, "trovasim: %s\n", error.c_str());
    rc = 1;
  } else if (opt.trace != "-") {
    std::fprintf(stderr, "trovasim: trace written to %s (%llu accesses)\n", opt.trace.c_str(),
                 static_cast<unsigned long long>(lines));
  }
  return rc;
}

}  // namespace
