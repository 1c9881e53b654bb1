/*
 * Loads init-code programs from files, lists or runs them, and writes them back as text. Disasm
 * and Exec gather their results into a JSON object, and DisasmText and ExecText turn that object
 * into lines, so the same facts can serve programs and people. Both start with the loader and use
 * the same framing check, but Disasm still delivers a listing when the check fails, while Exec
 * refuses to run. Exec works on the global simulated machine and a global wait limit, so the order
 * of machine, context, handle, run, collection and teardown matters.
 */
#include "library/initcode.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "gfxlib.h"
#include "hw/glint.h"
#include "hw/icd2061.h"
#include "hw/machine.h"
#include "hw/vga.h"
#include "libos.h"

namespace initcode {

using nlohmann::json;

namespace {

// Programs come from outside: a wait that never holds gives up.
constexpr u32 kWaitLimit = 10000000;
// Far beyond any program the library writes (a mode set is a few KB).
constexpr std::uintmax_t kMaxProgramFile = 1u << 20;

// A single byte that is neither printable nor blank makes the whole file binary; the name plays no
// part. No bytes at all count as text, which yields an empty program and no load error.
bool IsText(const std::string& bytes) {
  for (unsigned char c : bytes)
    if (!(std::isprint(c) || std::isspace(c))) return false;
  return true;
}

}  // namespace

// Scans once, treating blanks and commas alike as separators, so repeated or trailing commas add
// no words. On a bad token the words before it stay in the vector and the message gives its
// position.
bool ParseProgramText(const std::string& text, std::vector<u32>* words, std::string* error) {
  words->clear();
  size_t i = 0, line = 1, line_start = 0;
  while (i < text.size()) {
    char c = text[i];
    // line_start is the index of the line's first character, from which the column is counted. In
    // "12, zz" the bad token starts at index 4, so it is reported at column 5; a tab counts as one
    // column.
    if (c == '\n') line++, line_start = i + 1;
    if (std::isspace((unsigned char)c) || c == ',') {
      i++;
      continue;
    }
    // The skip stops on the newline without consuming it, so the main loop still counts the line.
    if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      while (i < text.size() && text[i] != '\n') i++;
      continue;
    }
    size_t start = i;
    while (i < text.size() && !std::isspace((unsigned char)text[i]) && text[i] != ',' && text[i] != '#') i++;
    std::string token = text.substr(start, i - start);
    const char* p = token.c_str();
    // A bare "0x" keeps its prefix because of the size test; strtoul then reads the 0 and stops at
    // the x, so the token is refused.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) p += 2;
    char* end = nullptr;
    errno = 0;
    // Hexadecimal digits only: strtoul would take a sign and negate.
    unsigned long v = std::isxdigit(static_cast<unsigned char>(*p)) ? std::strtoul(p, &end, 16) : 0;
    // The order of these tests matters: when the first character is no hex digit, strtoul was not
    // called and end is still null, so the digit test must short-circuit before *end is read. The
    // range test is needed where unsigned long is wider than 32 bits, as 1FFFFFFFF sets no errno
    // there.
    if (!std::isxdigit(static_cast<unsigned char>(*p)) || *end != 0 || errno || v > 0xFFFFFFFFul) {
      if (error)
        *error = "line " + std::to_string(line) + ", column " + std::to_string(start - line_start + 1) +
                 ": not a word: " + token;
      return false;
    }
    words->push_back((u32)v);
  }
  return true;
}

// Size and file type are checked before the buffer is allocated, and the error_code overloads
// report file system failures without throwing. A text file and a binary file end up as the same
// vector of words, so callers need not know which form was read.
bool LoadProgramFile(const std::string& path, std::vector<u32>* words, std::string* error) {
  // Only a regular file of bounded size is read (a device would never end).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (error) *error = path + ": not a readable regular file";
    return false;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxProgramFile) {
    if (error) *error = path + (ec ? ": cannot read the file" : ": a program file is at most 1 MB");
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A read can deliver less than the size taken earlier; trimming keeps the unread zero bytes from
  // being taken for program words.
  bytes.resize(static_cast<size_t>(f.gcount()));
  if (IsText(bytes)) {
    if (ParseProgramText(bytes, words, error)) return true;
    // The parser knows just the line and column, so the path is put in front here.
    if (error) *error = path + ": " + *error;
    return false;
  }
  if (bytes.size() % 4) {
    if (error) *error = path + ": a binary program is whole 32-bit words";
    return false;
  }
  words->resize(bytes.size() / 4);
  for (size_t k = 0; k < words->size(); k++) {
    // The lowest byte comes first whatever the host's order: 01 02 00 00 becomes 0x00000201.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * k;
    (*words)[k] = b[0] | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
  }
  return true;
}

// Relies on the length returned by the disassembler, where FramingError reads the length from the
// word itself. The listing ends at the first end word, at a length of 0, or when the words run
// out.
std::vector<std::string> DisassembleProgram(const std::vector<u32>& words) {
  std::vector<std::string> lines;
  u32 n = (u32)words.size(), pos = 0;
  bool ended = false;
  char text[512];
  while (pos < n && !ended) {
    u32 length = _i_initcode_disasm(words.data(), n, pos, text, sizeof text);
    lines.push_back(text);
    if (length == 0) return lines;
    // Must be read before pos moves on, since it looks at the instruction just listed.
    ended = IC_OPCODE(words[pos]) == OPC_END;
    pos += length;
  }
  if (!ended) lines.push_back("(no end word)");
  else if (pos < n) lines.push_back("(" + std::to_string(n - pos) + " words after end)");
  return lines;
}

// Steps from instruction to instruction and reports the first fault. Words after the end word are
// not examined and are no error.
std::string FramingError(const std::vector<u32>& words) {
  if (words.empty()) return "the program is empty";
  for (u32 pos = 0; pos < words.size();) {
    const u32 len = IC_LENGTH(words[pos]);
    if (len == 0) return "the instruction at word " + std::to_string(pos) + " has length 0";
    // For 4 words with a 3-word instruction at index 2, the message says it is 3 words long but
    // the program ends 2 words on.
    if (len > words.size() - pos)
      return "the instruction at word " + std::to_string(pos) + " is " + std::to_string(len) +
             " words long, but the program ends " + std::to_string(words.size() - pos) + " words on";
    // Tested after the length checks, so an end instruction that is itself cut short still counts
    // as a fault.
    if (IC_OPCODE(words[pos]) == OPC_END) return "";
    pos += len;
  }
  return "the program ends without an end word";
}

// The facts are stored before the framing verdict is returned, so a false result can come with a
// usable listing; the "framed" fact tells the two apart. facts must not be null, while error may
// be.
bool Disasm(const std::string& path, json* facts, std::string* error) {
  std::vector<u32> words;
  if (!LoadProgramFile(path, &words, error)) return false;
  json f = {{"program", path}, {"words", words.size()}, {"listing", DisassembleProgram(words)}};
  // Framed up to an end word: the listing is shown either way, the fault on stderr.
  const std::string framing = FramingError(words);
  f["framed"] = framing.empty();
  *facts = f;
  if (!framing.empty() && error) *error = path + ": " + framing;
  return framing.empty();
}

// Facts without a listing give an empty string, through the default passed to value().
std::string DisasmText(const json& facts) {
  std::string s;
  for (const json& l : facts.value("listing", json::array())) s += l.get<std::string>() + "\n";
  return s;
}

// Goes on past an end word, so every word is written and can be loaded again in the same order.
// The title must stay on one line, because just its beginning gets the comment sign.
bool WriteProgramText(const std::string& path, const std::vector<u32>& words, const std::string& title,
                      std::string* error) {
  std::string text = "# " + title + "\n# one instruction a line: its words, then its disassembly\n";
  char line[512];
  for (u32 pos = 0, n = (u32)words.size(); pos < n;) {
    u32 len = IC_LENGTH(words[pos]);
    // Taking all remaining words also guarantees that the loop ends: with length 0 at index 5 of
    // 8, the last 3 words share one line.
    if (len == 0 || len > n - pos) len = n - pos;  // a tail that cannot be framed: as it is
    std::string ws;
    for (u32 k = 0; k < len; k++) {
      char w[16];
      std::snprintf(w, sizeof w, "%s0x%08X", k ? " " : "", words[pos + k]);
      ws += w;
    }
    _i_initcode_disasm(words.data(), n, pos, line, sizeof line);
    text += ws + "  # " + line + "\n";
    pos += len;
  }
  // stdio need not set errno on failure, so it is cleared here and EIO stands in if it is still 0
  // when the message is built.
  errno = 0;
  FILE* f = std::fopen(path.c_str(), "w");
  bool failed = !f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0;
  // fclose comes first in the expression so that the file is closed even after a failed write, and
  // its own failure counts too.
  if (f) failed = std::fclose(f) != 0 || failed;
  if (failed && error) *error = "cannot write " + path + ": " + std::strerror(errno ? errno : EIO);
  return !failed;
}

namespace {

// Adds a section for a model just when the board has it, and ExecText tests for the same keys. A
// board with no matching model still gets an entry with its name.
json BoardsJson() {
  json out = json::array();
  for (const auto& b : hw::M().boards) {
    json j = {{"board", b->name}};
    if (const hw::VgaCore* v = hw::VgaModel(b.get())) {
      json dac = json::array();
      for (int i = 0; i < 4; i++) dac.push_back({v->dac[i][0], v->dac[i][1], v->dac[i][2]});
      j["vga"] = {{"misc", v->misc},        {"sr1", v->seq[1]},       {"screen_on", !v->ScreenOff()},
                  {"cr17", v->crtc[0x17]}, {"sync_on", v->SyncOn()}, {"cr11", v->crtc[0x11]},
                  {"gr6", v->gc[6]},       {"dac", dac}};
    }
    if (const hw::GlintBoardModel* g = hw::GlintModel(b.get()); g && g->ramdac) {
      json pal = json::array();
      for (int i = 0; i < 4; i++) pal.push_back({g->ramdac->palette[i][0], g->ramdac->palette[i][1], g->ramdac->palette[i][2]});
      j["ramdac"] = {{"name", g->ramdac->name()}, {"palette", pal}};
    }
    if (const hw::Icd2061a* c = hw::Icd2061aModel(b.get())) {
      json regs = json::array();
      // Registers that were not programmed are left out, so the array may be empty and its index
      // is not the register number; that is stored with each entry.
      for (unsigned r = 0; r < 4; r++)
        if (c->programmed[r]) regs.push_back({{"register", r}, {"word", c->regs[r]}, {"hz", c->Frequency(r)}});
      j["icd2061a"] = regs;
    }
    out.push_back(j);
  }
  return out;
}

// Formats the three-number entries BoardsJson makes for both the VGA DAC and the RAMDAC palette,
// each with a leading space so that it can follow a label.
std::string Dac(const json& entries) {
  std::string s;
  for (const json& e : entries)
    s += " (" + std::to_string(e[0].get<u32>()) + "," + std::to_string(e[1].get<u32>()) + "," +
         std::to_string(e[2].get<u32>()) + ")";
  return s;
}

}  // namespace

// Every return before the run leaves the facts untouched. Once the program has run, the facts are
// stored whatever its status, and a failing status shows in "ok" and the return value.
bool Exec(const std::string& path, const std::string& machine, json* facts, std::string* error) {
  std::vector<u32> words;
  if (!LoadProgramFile(path, &words, error)) return false;
  // The interpreter stops at a cut instruction as at an end: such a program is refused before it runs.
  if (const std::string framing = FramingError(words); !framing.empty()) {
    if (error) *error = path + ": " + framing;
    return false;
  }
  if (!hw::LoadMachineFile(machine, error)) {
    if (error) *error = machine + ": " + *error;
    return false;
  }
  libos::Reset();
  lib_context* ctx = nullptr;
  GFX_ERR status = GfxContextCreate(libos::Callbacks(), &ctx);
  char hex[16];
  if (status != GFX_OK) {
    std::snprintf(hex, sizeof hex, "0x%08X", status);
    if (error) *error = std::string("GfxContextCreate: ") + hex;
    return false;
  }
  HDL* h = nullptr;
  status = GfxHandleCreate(0, &h);
  if (status != GFX_OK) {
    std::snprintf(hex, sizeof hex, "0x%08X", status);
    if (error)
      *error = std::string("no board to run on: GfxHandleCreate(0) = ") + hex + " (" + GfxErrorMsgGet(status) + ")";
    // No handle exists on this path, so the context is all there is to release.
    GfxContextDestroy(ctx);
    return false;
  }
  json f = {{"program", path}, {"words", words.size()}, {"board", 0}, {"board_code", GfxHwQueryBoardCode(h)}};
  // This limit belongs to the library and outlives the call, so the old value is put back as soon
  // as the interpreter returns.
  u32 saved_limit = _i_initcode_wait_limit;
  _i_initcode_wait_limit = kWaitLimit;
  hw::u64 t0 = hw::Now();
  status = words.empty() ? GFX_ERR_BAD_OPCODE : _i_initcode_execute(h, words.data(), (u32)words.size());
  hw::u64 ns = hw::Now() - t0;
  _i_initcode_wait_limit = saved_limit;
  std::snprintf(hex, sizeof hex, "0x%08X", status);
  f["status"] = hex;
  f["status_text"] = GfxErrorMsgGet(status);
  f["ok"] = status == GFX_OK;
  f["virtual_time_ns"] = ns;
  // A null record or a zero width means there is no mode to report; the key is then absent, not
  // filled with zeros.
  if (const GHW* g = h->ghw; g && g->screen_width)
    f["mode"] = {{"width", g->screen_width}, {"height", g->screen_height}, {"color_mode", g->color_mode},
                 {"frame_width", g->frame_width}, {"frame_height", g->frame_height}, {"pitch", g->pitch},
                 {"bpp", g->bpp}, {"pages", g->page_count}, {"mode_name", g->mode_name}};
  if (const CRT* c = h->crt; c && (c->pixel_clock || c->htotal))
    f["timing"] = {{"pixel_clock_hz", c->pixel_clock}, {"hfreq_hz", c->hfreq}, {"refresh", c->refresh},
                   {"htotal", c->htotal}, {"hfp", c->hfp}, {"hsync", c->hsync}, {"hbp", c->hbp},
                   {"vtotal", c->vtotal}, {"vfp", c->vfp}, {"vsync", c->vsync}, {"vbp", c->vbp},
                   {"sync_flags", c->sync_flags}};
  // Board state is collected before the handle is destroyed, so it shows what the program left and
  // not any effect of the teardown.
  f["boards"] = BoardsJson();
  GfxHandleDestroy(h);
  GfxContextDestroy(ctx);
  *facts = f;
  return status == GFX_OK;
}

// Needs facts that Exec filled: the const operator[] of the JSON library has no defined result for
// a missing key. Just the mode, the timing and the model sections of a board are optional and are
// tested with contains.
std::string ExecText(const json& f) {
  std::string s;
  char b[512];
  std::snprintf(b, sizeof b, "program %s: %u words on board 0 (board code 0x%03X)\n",
                f["program"].get<std::string>().c_str(), f["words"].get<u32>(), f["board_code"].get<u32>());
  s += b;
  const unsigned long long ns = f["virtual_time_ns"].get<unsigned long long>();
  // The remainder is cut, not rounded: 2500750 ns gives 2.500 ms.
  std::snprintf(b, sizeof b, "status %s (%s), %llu.%03llu ms of virtual time\n", f["status"].get<std::string>().c_str(),
                f["status_text"].get<std::string>().c_str(), ns / 1000000, ns / 1000 % 1000);
  s += b;
  if (f.contains("mode")) {
    const json& g = f["mode"];
    std::snprintf(b, sizeof b, "mode: %ux%u colour mode %u, frame %ux%u pitch %u, %u bpp, %u pages, mode name 0x%02X\n",
                  g["width"].get<u32>(), g["height"].get<u32>(), g["color_mode"].get<u32>(),
                  g["frame_width"].get<u32>(), g["frame_height"].get<u32>(), g["pitch"].get<u32>(),
                  g["bpp"].get<u32>(), g["pages"].get<u32>(), g["mode_name"].get<u32>());
    s += b;
  }
  if (f.contains("timing")) {
    const json& c = f["timing"];
    std::snprintf(b, sizeof b, "timing: pixel clock %u Hz, hfreq %u Hz, %u Hz; h %u/%u/%u/%u v %u/%u/%u/%u flags 0x%X\n",
                  c["pixel_clock_hz"].get<u32>(), c["hfreq_hz"].get<u32>(), c["refresh"].get<u32>(),
                  c["htotal"].get<u32>(), c["hfp"].get<u32>(), c["hsync"].get<u32>(), c["hbp"].get<u32>(),
                  c["vtotal"].get<u32>(), c["vfp"].get<u32>(), c["vsync"].get<u32>(), c["vbp"].get<u32>(),
                  c["sync_flags"].get<u32>());
    s += b;
  }
  for (const json& bd : f["boards"]) {
    const std::string name = bd["board"].get<std::string>();
    if (bd.contains("vga")) {
      const json& v = bd["vga"];
      std::snprintf(b, sizeof b, "%s: misc 0x%02X, SR1 0x%02X (screen %s), CR17 0x%02X (sync %s), CR11 0x%02X, GR6 0x%02X\n",
                    name.c_str(), v["misc"].get<u32>(), v["sr1"].get<u32>(), v["screen_on"].get<bool>() ? "on" : "off",
                    v["cr17"].get<u32>(), v["sync_on"].get<bool>() ? "on" : "off", v["cr11"].get<u32>(),
                    v["gr6"].get<u32>());
      s += b;
      s += name + ": DAC 0-3:" + Dac(v["dac"]) + "\n";
    }
    if (bd.contains("ramdac"))
      s += name + ": RAMDAC " + bd["ramdac"]["name"].get<std::string>() + " palette 0-3:" + Dac(bd["ramdac"]["palette"]) + "\n";
    if (bd.contains("icd2061a"))
      for (const json& r : bd["icd2061a"]) {
        std::snprintf(b, sizeof b, "%s: ICD2061A register %u = 0x%06X (%u Hz)\n", name.c_str(), r["register"].get<u32>(),
                      r["word"].get<u32>(), r["hz"].get<u32>());
        s += b;
      }
  }
  return s;
}

}  // namespace initcode
