/*
 * Turns a file of init-code words into a printed listing or a run on a simulated machine, and
 * reports the outcome as an exit code. Both paths first load the file into a vector of u32 words,
 * as text or raw bytes depending on its content. The listing path passes the words to the
 * library's disassembler, then walks the instruction lengths itself to pick the exit code. The run
 * path loads a machine, creates a context and then a handle, executes under a temporary wait
 * limit, prints the resulting state and tears down in reverse order. Error messages go to stderr,
 * results to the given stream.
 */
#include "initcode_disasm.h"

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

namespace {

// Programs come from outside: a wait that never holds gives up.
constexpr u32 kWaitLimit = 10000000;
// Far beyond any program the library writes (a mode set is a few KB).
constexpr std::uintmax_t kMaxProgramFile = 1u << 20;

// Chooses between the two file forms by content alone: one byte that is neither printable nor
// blank makes the file binary. An empty file counts as text and loads as zero words. The loop
// variable is unsigned because isprint and isspace are undefined for negative values other than
// EOF.
bool IsText(const std::string& bytes) {
  for (unsigned char c : bytes)
    if (!(std::isprint(c) || std::isspace(c))) return false;
  return true;
}

}  // namespace

// The vector is cleared first and filled as tokens are accepted, so after a failure it holds the
// words before the bad token.
bool ParseProgramText(const std::string& text, std::vector<u32>* words, std::string* error) {
  words->clear();
  size_t i = 0, line = 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') line++;
    if (std::isspace((unsigned char)c) || c == ',') {
      i++;
      continue;
    }
    if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      while (i < text.size() && text[i] != '\n') i++;
      continue;
    }
    // The current character is no blank, comma or '#', so the token gets at least one character
    // and the loop advances. A '#' ends a token but "//" does not: 10#x is the word 0x10 and a
    // comment, while 10//x is a single token and is refused.
    size_t start = i;
    while (i < text.size() && !std::isspace((unsigned char)text[i]) && text[i] != ',' && text[i] != '#') i++;
    std::string token = text.substr(start, i - start);
    const char* p = token.c_str();
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) p += 2;
    char* end = nullptr;
    // strtoul leaves errno alone on success, so an old value must be cleared. 1FFFFFFFF is then
    // refused by ERANGE where unsigned long has 32 bits, and by the comparison below where it has
    // 64.
    errno = 0;
    unsigned long v = std::strtoul(p, &end, 16);
    if (*p == 0 || *end != 0 || errno || v > 0xFFFFFFFFul) {
      if (error) *error = "line " + std::to_string(line) + ": not a word: " + token;
      return false;
    }
    words->push_back((u32)v);
  }
  return true;
}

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
  // Keeps just the bytes actually read, so a file that shrank after its size was taken does not
  // gain zero padding.
  bytes.resize(static_cast<size_t>(f.gcount()));
  if (IsText(bytes)) return ParseProgramText(bytes, words, error);
  if (bytes.size() % 4) {
    if (error) *error = path + ": a binary program is whole 32-bit words";
    return false;
  }
  words->resize(bytes.size() / 4);
  for (size_t k = 0; k < words->size(); k++) {
    // Built byte by byte, independent of the host's byte order: 78 56 34 12 becomes 0x12345678.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * k;
    (*words)[k] = b[0] | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
  }
  return true;
}

// Each pass lists the instruction at pos and steps over its length. With 5 words and a one-word
// end at index 2, pos stops at 3 and the last line reads "(2 words after end)".
std::vector<std::string> DisassembleProgram(const std::vector<u32>& words) {
  std::vector<std::string> lines;
  u32 n = (u32)words.size(), pos = 0;
  bool ended = false;
  char text[512];
  while (pos < n && !ended) {
    u32 length = _i_initcode_disasm(words.data(), n, pos, text, sizeof text);
    lines.push_back(text);
    // Length 0 gives no next position, so the listing stops with the disassembler's own line for
    // this word and no closing remark.
    if (length == 0) return lines;
    ended = IC_OPCODE(words[pos]) == OPC_END;
    pos += length;
  }
  if (!ended) lines.push_back("(no end word)");
  else if (pos < n) lines.push_back("(" + std::to_string(n - pos) + " words after end)");
  return lines;
}

int DisasmProgramFile(const std::string& path, FILE* out) {
  std::vector<u32> words;
  std::string error;
  if (!LoadProgramFile(path, &words, &error)) {
    std::fprintf(stderr, "trovasim: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> lines = DisassembleProgram(words);
  for (const std::string& l : lines) std::fprintf(out, "%s\n", l.c_str());
  // Framed to the last word, or up to an end word.
  u32 pos = 0;
  while (pos < words.size()) {
    u32 len = IC_LENGTH(words[pos]);
    // Comparing with the remaining count avoids a sum that could overflow; pos is below the size
    // here, so the subtraction cannot wrap.
    if (len == 0 || len > words.size() - pos) return 1;
    if (IC_OPCODE(words[pos]) == OPC_END) break;
    pos += len;
  }
  return 0;
}

namespace {

// One board can match several of these models, so each is tested on its own and a board matching
// none prints nothing.
void PrintBoards(FILE* out) {
  for (const auto& b : hw::M().boards) {
    if (const hw::VgaCore* v = hw::VgaModel(b.get())) {
      std::fprintf(out, "%s: misc 0x%02X, SR1 0x%02X (screen %s), CR17 0x%02X (sync %s), CR11 0x%02X, GR6 0x%02X\n",
                   b->name.c_str(), v->misc, v->seq[1], v->ScreenOff() ? "off" : "on", v->crtc[0x17],
                   v->SyncOn() ? "on" : "off", v->crtc[0x11], v->gc[6]);
      std::fprintf(out, "%s: DAC 0-3:", b->name.c_str());
      for (int i = 0; i < 4; i++) std::fprintf(out, " (%u,%u,%u)", v->dac[i][0], v->dac[i][1], v->dac[i][2]);
      std::fprintf(out, "\n");
    }
    if (const hw::GlintBoardModel* g = hw::GlintModel(b.get()); g && g->ramdac) {
      std::fprintf(out, "%s: RAMDAC %s palette 0-3:", b->name.c_str(), g->ramdac->name().c_str());
      for (int i = 0; i < 4; i++)
        std::fprintf(out, " (%u,%u,%u)", g->ramdac->palette[i][0], g->ramdac->palette[i][1],
                     g->ramdac->palette[i][2]);
      std::fprintf(out, "\n");
    }
    if (const hw::Icd2061a* c = hw::Icd2061aModel(b.get())) {
      for (unsigned r = 0; r < 4; r++)
        if (c->programmed[r])
          std::fprintf(out, "%s: ICD2061A register %u = 0x%06X (%u Hz)\n", b->name.c_str(), r, c->regs[r],
                       c->Frequency(r));
    }
  }
}

}  // namespace

int RunProgramFile(const std::string& path, const std::string& machine, FILE* out) {
  std::vector<u32> words;
  std::string error;
  if (!LoadProgramFile(path, &words, &error)) {
    std::fprintf(stderr, "trovasim: %s\n", error.c_str());
    return 1;
  }
  if (!hw::LoadMachineFile(machine, &error)) {
    std::fprintf(stderr, "trovasim: %s: %s\n", machine.c_str(), error.c_str());
    return 1;
  }
  libos::Reset();
  lib_context* ctx = nullptr;
  GFX_ERR status = GfxContextCreate(libos::Callbacks(), &ctx);
  if (status != GFX_OK) {
    std::fprintf(stderr, "trovasim: GfxContextCreate: 0x%08X\n", status);
    return 1;
  }
  HDL* h = nullptr;
  status = GfxHandleCreate(0, &h);
  if (status != GFX_OK) {
    std::fprintf(stderr, "trovasim: no board to run on: GfxHandleCreate(0) = 0x%08X (%s)\n", status,
                 GfxErrorMsgGet(status));
    GfxContextDestroy(ctx);
    return 1;
  }
  std::fprintf(out, "program %s: %zu words on board 0 (board code 0x%03X)\n", path.c_str(), words.size(),
               GfxHwQueryBoardCode(h));
  // The limit is a library global: it is saved here and restored right after the run so that later
  // callers keep their own.
  u32 saved_limit = _i_initcode_wait_limit;
  _i_initcode_wait_limit = kWaitLimit;
  hw::u64 t0 = hw::Now();
  // An empty program never reaches the interpreter and is reported as a bad opcode.
  status = words.empty() ? GFX_ERR_BAD_OPCODE : _i_initcode_execute(h, words.data(), (u32)words.size());
  hw::u64 ns = hw::Now() - t0;
  _i_initcode_wait_limit = saved_limit;
  // Integer arithmetic cuts to microseconds: 1234567 ns prints as 1.234 ms.
  std::fprintf(out, "status 0x%08X (%s), %llu.%03llu ms of virtual time\n", status, GfxErrorMsgGet(status),
               (unsigned long long)(ns / 1000000), (unsigned long long)(ns / 1000 % 1000));
  if (const GHW* g = h->ghw; g && g->screen_width)
    std::fprintf(out, "mode: %ux%u colour mode %u, frame %ux%u pitch %u, %u bpp, %u pages, mode name 0x%02X\n",
                 g->screen_width, g->screen_height, g->color_mode, g->frame_width, g->frame_height, g->pitch, g->bpp,
                 g->page_count, g->mode_name);
  if (const CRT* c = h->crt; c && (c->pixel_clock || c->htotal))
    std::fprintf(out, "timing: pixel clock %u Hz, hfreq %u Hz, %u Hz; h %u/%u/%u/%u v %u/%u/%u/%u flags 0x%X\n",
                 c->pixel_clock, c->hfreq, c->refresh, c->htotal, c->hfp, c->hsync, c->hbp, c->vtotal, c->vfp,
                 c->vsync, c->vbp, c->sync_flags);
  PrintBoards(out);
  // The mode and timing records are reached through the handle, so it is destroyed after they are
  // printed, and before its context.
  GfxHandleDestroy(h);
  GfxContextDestroy(ctx);
  return status == GFX_OK ? 0 : 1;
}

}  // namespace initcode
