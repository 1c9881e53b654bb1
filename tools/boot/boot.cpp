// trovasim boot and reset (see boot/boot.h).
#include "boot/boot.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "common/client.h"
#include "common/json_file.h"
#include "common/names.h"
#include "gfxhw.h"
#include "gfxlib.h"
#include "hw/machine.h"
#include "hw/shortcuts.h"
#include "libos.h"
#include "ntsim.h"
#include "tavoif.h"

using nlohmann::json;

namespace simboot {

namespace {

// Formats v as upper-case hex with at least `digits` digits: a wider value is not cut, and 1 means
// no padding. Hex(0x3C0, 8) gives 0x000003C0, Hex(0x3C0, 1) gives 0x3C0.
std::string Hex(uint64_t v, int digits) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

// Unpacks bus (bits 8-15), device (bits 3-7) and function (bits 0-2): 0x0160 becomes 01:0C.0. The
// text is also the key by which Refusals and EveryBoardClaimed match boards with the claimed ones,
// so its form must be the same wherever an address is built.
std::string PciName(uint32_t a) {
  char b[16];
  std::snprintf(b, sizeof b, "%02X:%02X.%X", (a >> 8) & 0xFF, (a >> 3) & 31, a & 7);
  return b;
}

const char* SpaceName(nt::ResourceSpace s) {
  switch (s) {
    case nt::ResourceSpace::Memory: return "memory";
    case nt::ResourceSpace::Port: return "port";
    case nt::ResourceSpace::Interrupt: return "interrupt";
    case nt::ResourceSpace::Dma: return "dma";
  }
  // Reached only by a value outside the four cases above.
  return "?";
}

struct CapName {
  uint32_t bit;
  const char* name;
};
// The order here is the order of the names in caps_bits. A capability bit without an entry still
// shows in the numeric caps.
const CapName kCapNames[] = {
    {GLINT_CAPS_GAMMA, "gamma"},       {GLINT_CAPS_GAMMA_TABLE, "gamma-table"},
    {GLINT_CAPS_AGP, "agp"},           {GLINT_CAPS_INTERRUPTS, "interrupts"},
    {GLINT_CAPS_DMA, "dma"},           {GLINT_CAPS_TI3026, "ti3026"},
    {GLINT_CAPS_RGB640, "rgb640"},     {GLINT_CAPS_DUAL_GLINT, "dual-glint"},
    {GLINT_CAPS_DISPLAY_BUFFER_REG, "display-buffer-register"},
    {GLINT_CAPS_DOUBLE_BUFFERED, "double-buffered"},
};

// Keeps the low byte of each UTF-16 unit and leaves out the last unit, the terminator: 41 00 42 00
// 00 00 gives AB. The high bytes are dropped unseen, so the caller must have checked that they are
// zero.
std::string TextOf(const std::vector<uint8_t>& d) {
  std::string s;
  for (size_t i = 0; i + 2 < d.size(); i += 2) s.push_back(static_cast<char>(d[i]));
  return s;
}

json RegValueJson(const nt::RegValue& v) {
  switch (v.type) {
    case REG_DWORD: return v.Dword();
    case REG_SZ:
    case REG_EXPAND_SZ: return v.String();
    case REG_MULTI_SZ: return v.Strings();
    default: {
      // The video port stores its parameters as binary: 4 bytes read as a
      // number, NUL-terminated UTF-16 text as a string, others as bytes.
      const auto& d = v.data;
      // The length test comes before the text test, so a one-character string with its terminator
      // (41 00 00 00) is reported as a number.
      if (d.size() == 4) return v.Dword();
      bool text = d.size() >= 4 && d.size() % 2 == 0 && d[d.size() - 1] == 0 && d[d.size() - 2] == 0;
      // Each unit before the terminator must be printable ASCII with a zero high byte. A NUL in
      // the middle or any other character makes the whole value a byte array.
      for (size_t i = 0; text && i + 2 < d.size(); i += 2) text = d[i + 1] == 0 && d[i] >= 0x20 && d[i] < 0x7F;
      if (text) return TextOf(d);
      // The bytes become a JSON array of numbers, which is empty for a value without data.
      return d;
    }
  }
}

json BoardJson(const nt::VideoDeviceInfo& dev, uint32_t index) {
  json b;
  b["device"] = dev.name;
  b["bus"] = dev.bus;
  b["initialized"] = dev.initialized;
  simclient::Board board(dev, index);
  simclient::Description description(board);
  HDL* h = description.handle();
  // Without a library handle the record ends here with only device, bus and initialized. BootText
  // reads the other scalar fields with defaults for this reason.
  if (!h) return b;
  b["board_number"] = board.index();
  const HDW* w0 = h->hdw[0];
  const u16 board_num = w0 ? w0->board_num : 0;
  // The board number indexes the library's board table, so both the table and the range are
  // checked first. When either check fails, address 0 is shown as 00:00.0.
  b["pci_address"] = PciName(h->mbs && board_num < GFX_MAX_BOARDS ? h->mbs->entry[board_num].address : 0);
  const uint32_t caps = simclient::Capabilities(board, h);
  b["caps"] = caps;
  json bits = json::array();
  for (const CapName& c : kCapNames)
    if (caps & c.bit) bits.push_back(c.name);
  b["caps_bits"] = std::move(bits);
  b["device_info"] = simclient::DeviceRecord(h);

  json devices = json::array();
  // Device 0's record stands for the board. Without it the code is 0 and the name and device list
  // are empty, but the keys are still written.
  if (w0) {
    b["board_code"] = GfxHwQueryBoardCode(h);
    const char* name = GfxHwQueryBoardName(h);
    b["name"] = name ? name : "";
    for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
      const HDW* w = h->hdw[d];
      // The slot must have a record and its present option must be set. Adding d to the first
      // option relies on the present options being numbered consecutively in device order.
      if (!w || !GfxOptionQuery(h, static_cast<u16>(GFX_OPT_DEV0_PRESENT + d))) continue;
      const char* chip = GfxLookupId(h, w->chip_code);
      json e = {{"index", d}, {"chip_code", w->chip_code}, {"chip", chip ? chip : ""},
                {"revision", w->chip_rev}, {"memory_kb", w->mem_size}};
      // The dac keys exist only for a device with a nonzero DAC code; BootText tests for the key
      // before it prints the DAC.
      if (w->dac_code) {
        const char* dac = GfxLookupDacId(h, w->dac_code);
        e["dac_code"] = w->dac_code;
        e["dac"] = dac ? dac : "";
      }
      devices.push_back(std::move(e));
    }
  } else {
    b["board_code"] = 0;
    b["name"] = "";
  }
  b["devices"] = std::move(devices);

  json res = json::array();
  bool conflict = false;
  for (const nt::ResourceReport& r : nt::ResourceReports()) {
    if (r.owner != dev.name) continue;
    res = json::array();  // the last report of the device is in force
    conflict = r.conflict;
    for (const nt::ReportedResource& x : r.resources) {
      json e = {{"type", x.type == CmResourceTypeInterrupt ? "interrupt"
                         : x.type == CmResourceTypeMemory  ? "memory"
                         : x.type == CmResourceTypePort    ? "port"
                                                           : "other"},
                {"share", x.share == CmResourceShareShared ? "shared" : "exclusive"}};
      // Interrupts carry level and vector as numbers, while other resources carry start and length
      // as hex text. BootText picks its format by the same type string.
      if (x.type == CmResourceTypeInterrupt) {
        e["level"] = x.level;
        e["vector"] = x.vector;
      } else {
        e["start"] = Hex(x.start, 8);
        e["length"] = Hex(x.length, 1);
      }
      res.push_back(std::move(e));
    }
  }
  b["resources"] = std::move(res);
  b["resource_conflict"] = conflict;
  return b;
}

// The boards the miniport claims (its platform check on device 0's code).
bool Claimable(uint32_t code) { return code == GFX_BOARD_VELARA_PRO || code == GFX_BOARD_VELARA_PRO_2000; }

// Shortcut: whether the miniport claimed a board at the slot of every device
// of the booted machine that the hardware library may number (a GLINT or S3
// board, or a device with a function of their vendors). Then the library,
// opening each board it numbers on a fresh copy of the machine as the
// miniport did, finds every one of them openable and claimed: no board is
// refused, and the fresh copy and the pass that opens every board on it (an
// EEPROM read each) can be left out.
bool EveryBoardClaimed(const std::set<std::string>& claimed) {
  // With nothing claimed, Refusals must make its full pass, since its records then explain why no
  // board was claimed.
  if (claimed.empty()) return false;
  for (const auto& b : hw::M().boards) {
    bool numbered = b->kind == hw::BoardKind::kGlint || b->kind == hw::BoardKind::kS3;
    for (const hw::PciFunction* f : b->functions)
      numbered = numbered || f->Vendor() == GLINT_VENDOR || f->Vendor() == S3_VENDOR;
    // Builds the address with function 0, as the claimed set is compared by full text: bus 0,
    // device 4 gives 0x20, which reads 00:04.0.
    if (numbered && !claimed.count(PciName(uint32_t(b->bus) << 8 | uint32_t(b->device) << 3))) return false;
  }
  return true;
}

std::string FamilyText(u16 family) {
  return family == GFX_FAMILY_3D ? "GLINT/PERMEDIA" : family == GFX_FAMILY_S3 ? "S3" : "unknown";
}

}  // namespace

// Opens every board the library numbers on a freshly loaded machine and returns a record for each
// one that boot_facts does not list as claimed. The load replaces the booted machine, so collect
// all facts about the boot before calling this. The array is also empty when the machine file or
// the library context cannot be set up.
json Refusals(const std::string& machine_path, const json& boot_facts) {
  std::set<std::string> claimed;
  uint32_t first_code = 0;
  for (const json& b : simjson::Member(boot_facts, "boards")) {
    claimed.insert(b.value("pci_address", ""));
    // Keeps the first nonzero code in board order; it decides the reason given below for a board
    // of another code.
    if (!first_code) first_code = b.value("board_code", 0u);
  }
  json out = json::array();
  std::string err;
  if (hw::Shortcuts() && EveryBoardClaimed(claimed)) return out;  // what the pass below finds
  if (!hw::LoadMachineFile(machine_path, &err)) return out;
  libos::Reset();
  lib_context* ctx = nullptr;
  if (GfxContextCreate(libos::Callbacks(), &ctx) != GFX_OK || !ctx) return out;
  std::vector<HDL*> open;
  for (u16 n = 0; n < GFX_MAX_BOARDS; n++) {
    HDL* h = nullptr;
    if (GfxHandleAllocate(&h) != GFX_OK) break;
    const GFX_ERR status = GfxHandleInit(n, &h);
    // Zeroed first, so a query that fills in nothing leaves board_count at 0 and a failed open
    // then ends the loop.
    GFX_BOARD_STATUS e{};
    GfxContextBoardQuery(ctx, n, &e);
    // A failed open has two meanings. With board_count 2, a failure at n = 1 is a real board that
    // cannot be opened and gets a record, while a failure at n = 2 is the end of the boards.
    if (status != GFX_OK && n >= e.board_count) break;  // the library numbers no board n
    json r = {{"board", n}, {"pci", PciName(e.address)}, {"family", FamilyText(e.family)}};
    if (status != GFX_OK || !h) {
      r["reason"] = std::string("the hardware library cannot open it: ") + GfxErrorMsgGet(status) + " (" +
                    Hex(status, 8) + ")";
      out.push_back(r);
      continue;
    }
    // Stored before the claimed test, so that handles of claimed boards are destroyed after the
    // loop too.
    open.push_back(h);
    if (claimed.count(r["pci"].get<std::string>())) continue;
    // The reasons are tried from general to specific: a code the miniport does not take at all,
    // then a code it takes but unlike the first claimed one (0xB10 after 0xA40), then a matching
    // code that was still left out.
    const uint32_t code = GfxHwQueryBoardCode(h);
    const char* name = GfxHwQueryBoardName(h);
    r["board_code"] = code;
    r["name"] = name ? name : "";
    if (!Claimable(code))
      r["reason"] = "the miniport claims only boards 0xA40 and 0xB10";
    else if (first_code && code != first_code)
      r["reason"] = "the miniport claims only boards of the code of the board claimed first, " + Hex(first_code, 3);
    else
      r["reason"] = "not claimed";
    out.push_back(r);
  }
  // The handles go before the context, and the final reset leaves no libos state of this pass to
  // the caller.
  for (HDL* h : open) GfxHandleDestroy(h);
  GfxContextDestroy(ctx);
  libos::Reset();
  return out;
}

// Builds one message from the records of Refusals, with a line for each board. An empty array is
// worded as the library detecting no board.
std::string NoBoardClaimed(const json& refusals) {
  std::string s = "the miniport claimed no board";
  if (refusals.empty()) return s + "; the hardware library detects no board on this machine";
  for (const json& r : refusals) {
    s += "\n  board " + std::to_string(r.value("board", 0u)) + " at " + r.value("pci", "") + " (" +
         r.value("family", "");
    // Only a board the library could open has a code and a name; for the others the family stands
    // alone in the brackets.
    if (r.contains("board_code")) s += ", " + r.value("name", "") + ", board code " + Hex(r.value("board_code", 0u), 3);
    s += "): " + r.value("reason", "");
  }
  return s;
}

// Reads the current state of the simulated system and changes none of the facts, so it can be
// called again later: Reset does so to get the registry after the reset.
json CollectBootFacts() {
  json facts;
  json boards = json::array();
  std::set<std::string> owners;
  const std::vector<nt::VideoDeviceInfo> devices = nt::VideoDevices();
  for (uint32_t i = 0; i < devices.size(); i++) {
    boards.push_back(BoardJson(devices[i], i));
    owners.insert(devices[i].name);
  }
  facts["boards"] = std::move(boards);

  json claims = json::array();
  for (const nt::Claim& c : nt::Claims()) {
    // Memory starts are padded to 8 digits and the others are not, so a port start reads 0x3C0.
    claims.push_back({{"owner", c.owner},
                      {"space", SpaceName(c.space)},
                      {"start", Hex(c.start, c.space == nt::ResourceSpace::Memory ? 8 : 1)},
                      {"length", Hex(c.length, 1)},
                      {"shared", c.shared}});
  }
  facts["claims"] = std::move(claims);

  // The values the miniport wrote that are still there, in write order.
  json reg = json::object();
  // The log only tells which paths to look at; the value comes from the registry as it is now. A
  // path written twice therefore shows its last value, and one deleted and then written again
  // comes back.
  for (const nt::RegistryWrite& w : nt::RegistryWriteLog()) {
    if (w.deleted) {
      reg.erase(w.path);
      continue;
    }
    if (auto v = nt::RegistryGet(w.path)) reg[w.path] = RegValueJson(*v);
  }
  facts["registry"] = std::move(reg);

  json faults = json::array();
  for (const nt::DriverFault& f : nt::DriverFaults()) faults.push_back(f.what);
  facts["faults"] = std::move(faults);
  return facts;
}

// False means only that the machine file did not load, with the text in *error. A miniport that
// fails to load still returns true, and the failure shows in driver_entry and load_error. Both
// pointers may be null.
bool Boot(const std::string& machine_path, json* facts, std::string* error, const std::string& miniport) {
  std::string err;
  if (!hw::LoadMachineFile(machine_path, &err)) {
    if (error) *error = err;
    return false;
  }
  json f = BootBuiltMachine(miniport);
  if (facts) *facts = std::move(f);
  return true;
}

// Works on the machine already in hw::M(), which the caller must have built. The write log is
// cleared first so that the registry facts cover this load alone.
json BootBuiltMachine(const std::string& miniport) {
  nt::ClearRegistryWriteLog();
  NTSTATUS s = nt::LoadMiniport(miniport);
  // Each device is opened and closed once before the facts are collected, so they show the state
  // after an open. A device that fails to open is passed over and still gets its record.
  for (const nt::VideoDeviceInfo& dev : nt::VideoDevices()) {
    HANDLE h = nullptr;
    if (NT_SUCCESS(nt::OpenVideoDevice(dev.number, &h))) nt::CloseVideoDevice(h);
  }
  json f = CollectBootFacts();
  f["machine"] = hw::M().name;
  f["driver_entry"] = Hex(s, 8);
  f["load_error"] = nt::LastLoadError();
  return f;
}

bool Reset(const std::string& machine_path, json* facts, std::string* error, const std::string& miniport) {
  json f;
  if (!Boot(machine_path, &f, error, miniport)) return false;
  // Both logs already hold the entries of the boot. Their lengths are taken before ResetDisplay,
  // so that only what the reset adds is reported.
  const size_t log_start = nt::RegistryWriteLog().size();
  const size_t int10_start = nt::Int10Log().size();
  const bool returned = nt::ResetDisplay();

  json reset;
  reset["returned"] = returned;
  json int10 = json::array();
  for (size_t i = int10_start; i < nt::Int10Log().size(); i++) {
    const nt::Int10Call& c = nt::Int10Log()[i];
    int10.push_back({{"device", c.device}, {"eax", Hex(c.regs.Eax, 4)}});
  }
  reset["int10"] = int10;
  json deleted = json::array();
  const auto& log = nt::RegistryWriteLog();
  for (size_t i = log_start; i < log.size(); i++)
    if (log[i].deleted) deleted.push_back(log[i].path);
  reset["registry_deleted"] = deleted;
  json vga = json::array();
  for (hw::PciFunction* fn : hw::M().pci.Functions()) {
    uint32_t cls = 0;
    // Reads the dword at config offset 8, with the revision in the low byte and the class code
    // above it: 0x03000001 gives base 3, sub 0. The zero start value matches no VGA class, so a
    // read that delivers nothing skips the function.
    HalGetBusDataByOffset(PCIConfiguration, fn->bus, PCI_SLOT(fn->device, fn->function), &cls, 8, 4);
    const uint32_t base = cls >> 24, sub = (cls >> 16) & 0xFF;
    // Accepts the old VGA class (0/1) as well as VGA (3/0) and XGA (3/1) display controllers.
    if (!((base == 0 && sub == 1) || (base == 3 && (sub == 0 || sub == 1)))) continue;
    USHORT cmd = 0;
    // The command register, read after the reset, shows whether I/O and memory decoding were left
    // on.
    HalGetBusDataByOffset(PCIConfiguration, fn->bus, PCI_SLOT(fn->device, fn->function), &cmd, 4, 2);
    vga.push_back({{"address", PciName(fn->bus << 8 | fn->device << 3 | fn->function)}, {"command", Hex(cmd, 4)}});
  }
  reset["vga"] = vga;
  f["reset"] = reset;
  // Read again because the reset may have deleted values. Boards, claims and faults stay as they
  // were collected at boot.
  f["registry"] = CollectBootFacts()["registry"];
  if (facts) *facts = f;
  return true;
}

// The facts must hold boards and registry, since a const json may not be indexed by a missing key.
// The optional parts are read through Member or with defaults.
std::string BootText(const json& f) {
  std::string out;
  char line[256];
  const std::string entry = f.value("driver_entry", "");
  // driver_entry is hex text such as 0xC0000001; strtoul in base 16 accepts the 0x prefix. A
  // status without a known name prints as the number alone.
  const std::string entry_name = simnames::NtStatus(static_cast<uint32_t>(std::strtoul(entry.c_str(), nullptr, 16)));
  std::snprintf(line, sizeof line, "machine %s: DriverEntry %s%s%s%s%s\n", f.value("machine", "").c_str(),
                entry.c_str(), entry_name.empty() ? "" : " ", entry_name.c_str(),
                f.value("load_error", "").empty() ? "" : " - ",
                f.value("load_error", "").c_str());
  out += line;
  for (const json& b : f["boards"]) {
    std::snprintf(line, sizeof line, "%s board %u at %s (bus %u): %s, board code 0x%03X, caps 0x%08X",
                  b.value("device", "").c_str(), b.value("board_number", 0u), b.value("pci_address", "").c_str(),
                  b.value("bus", 0u), b.value("name", "").c_str(), b.value("board_code", 0u), b.value("caps", 0u));
    out += line;
    if (!simjson::Member(b, "caps_bits").empty()) {
      out += " (";
      bool first = true;
      for (const json& c : b["caps_bits"]) {
        out += (first ? "" : ", ") + c.get<std::string>();
        first = false;
      }
      out += ")";
    }
    // Ends the board line begun above, which has no newline of its own so that the capability
    // names can follow it.
    out += b.value("initialized", false) ? "\n" : ", not initialized\n";
    for (const json& d : simjson::Member(b, "devices")) {
      std::string dac = d.contains("dac") ? ", DAC " + d.value("dac", "") : "";
      std::snprintf(line, sizeof line, "  device %u: %s rev %u%s, %u KB\n", d.value("index", 0u),
                    d.value("chip", "").c_str(), d.value("revision", 0u), dac.c_str(), d.value("memory_kb", 0u));
      out += line;
    }
    for (const json& r : simjson::Member(b, "resources")) {
      if (r.value("type", "") == "interrupt")
        std::snprintf(line, sizeof line, "  resource interrupt %u (%s)\n", r.value("level", 0u),
                      r.value("share", "").c_str());
      else
        std::snprintf(line, sizeof line, "  resource %s %s length %s (%s)\n", r.value("type", "").c_str(),
                      r.value("start", "").c_str(), r.value("length", "").c_str(), r.value("share", "").c_str());
      out += line;
    }
    if (b.value("resource_conflict", false)) out += "  resource conflict reported\n";
  }
  if (f["boards"].empty()) out += "no board claimed\n";
  // Boot does not set this key. The lines appear only when the caller has stored the array from
  // Refusals under it.
  for (const json& r : simjson::Member(f, "refused")) {
    std::string board = r.contains("board_code") ? ", " + r.value("name", "") + ", board code " +
                                                       Hex(r.value("board_code", 0u), 3)
                                                 : "";
    out += "not claimed: board " + std::to_string(r.value("board", 0u)) + " at " + r.value("pci", "") + " (" +
           r.value("family", "") + board + "): " + r.value("reason", "") + "\n";
  }
  out += "registry values written:\n";
  // A json object iterates in key order, so the values print sorted by path. dump() keeps the
  // quotes on strings, which tells the text "8" from the number 8.
  for (auto it = f["registry"].begin(); it != f["registry"].end(); ++it) out += "  " + it.key() + " = " + it.value().dump() + "\n";
  for (const json& x : simjson::Member(f, "faults")) out += "driver fault: " + x.get<std::string>() + "\n";
  return out;
}

// Takes the facts of Reset, not of Boot, because the reset key must exist. The boot part therefore
// lists the registry as it stands after the reset.
std::string ResetText(const json& f) {
  std::string out = BootText(f);
  const json& r = f["reset"];
  // Having no board outranks the return value. With boards, "done" means that ResetDisplay
  // returned false.
  out += std::string("reset: ") +
         (f["boards"].empty() ? "no board claimed, nothing reset"
                              : r.value("returned", false) ? "a reset routine returned TRUE" : "done") +
         "\n";
  for (const json& c : r["int10"])
    out += "  INT 10h on " + std::to_string(c.value("device", 0u)) + ", AX " + c.value("eax", "") + "\n";
  for (const json& p : r["registry_deleted"]) out += "  deleted " + p.get<std::string>() + "\n";
  for (const json& v : r["vga"]) out += "  VGA " + v.value("address", "") + " command " + v.value("command", "") + "\n";
  return out;
}

}  // namespace simboot
