/*
 * Turns a mode request into a completed specification, a generated program and, once that program
 * has run, a JSON report of what the library and the simulated board then hold. GenerateProgram
 * and ModesetReport build the same tagged argument list and both retry generation with a larger
 * buffer, but only ModesetReport executes the result. The report grows stage by stage and is
 * returned early when a stage fails, so later sections can be absent and the readers have to test
 * for them. S3 state and pictures come from s3report, while GLINT ones are put together here. The
 * library's global wait limit is changed around execution and then put back.
 */
#include "library/modeset.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfxemit.h"
#include "gfxhw.h"
#include "gfxlib.h"
#include "gfxspec.h"
#include "hw/glint.h"
#include "hw/glint_modes.h"
#include "hw/machine.h"
#include "library/s3_board.h"
#include "modes/modes.h"

namespace modeset {

using nlohmann::json;

namespace {

// In bytes, while the program vectors hold u32 words: 4096 bytes make 1024 words.
constexpr u32 kFirstBuffer = 4096;
// Bounds the polls of a wait instruction, so a condition the simulated board never meets ends the
// run instead of hanging it.
constexpr u32 kWaitPolls = 1000000;

// digits is a minimum width filled with zeros: Hex(0x2A, 4) gives "0x002A", and the default 0 adds
// no padding. A larger value is never cut.
std::string Hex(u32 v, int digits = 0) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", digits, v);
  return b;
}

// GFX_WARN_SPEC_MODIFIED counts as success, because the completed specification is still usable
// when the library adjusted it.
bool IsError(GFX_ERR st) { return st != GFX_OK && st != GFX_WARN_SPEC_MODIFIED; }

json SpecJson(const mode_spec& s) {
  const CRT& c = s.timing;
  // strnlen stops at the size of the field, so a name that fills it without a terminating zero is
  // not read past its end.
  return {{"name", std::string(s.name, strnlen(s.name, sizeof s.name))},
          {"xres", s.xres},
          {"yres", s.yres},
          {"colormode", s.colormode},
          {"bpp", s.bpp},
          {"gun_layout", Hex(s.gun_layout)},
          {"flags", Hex(s.flags, 8)},
          {"frame_width", s.frame_width},
          {"frame_height", s.frame_height},
          {"pitch", (u32)s.frame_width * s.bpp / 8},
          {"pages", s.pages},
          {"pixel_clock_hz", c.pixel_clock},
          {"hfreq_hz", s.hfreq},
          {"refresh_mhz", s.refresh},
          {"sync_flags", Hex(c.sync_flags, 2)},
          {"hsync", c.sync_flags & GFX_SYNC_HPOS ? "+" : "-"},
          {"vsync", c.sync_flags & GFX_SYNC_VPOS ? "+" : "-"},
          {"interlaced", (c.sync_flags & GFX_SYNC_INTERLACED) != 0},
          {"double_scan", (s.scan & 1) != 0},
          {"timing",
           {{"htotal", c.htotal},
            {"hfp", c.hfp},
            {"hsync", c.hsync},
            {"hbp", c.hbp},
            {"vtotal", c.vtotal},
            {"vfp", c.vfp},
            {"vsync", c.vsync},
            {"vbp", c.vbp}}}};
}

// count must not exceed words.size(), since the disassembler gets only the bare pointer and this
// count; ModesetReport clamps it beforehand.
json ProgramJson(const std::vector<u32>& words, u32 count) {
  json lines = json::array();
  char text[256];
  for (u32 pos = 0; pos < count;) {
    // The return value is the length of the instruction in words and moves pos to the next one.
    // The text is stored before the zero test, so the line for a word that gives no length still
    // ends the listing, and the break prevents an endless loop.
    u32 n = _i_initcode_disasm(words.data(), count, pos, text, sizeof text);
    lines.push_back(text);
    if (n == 0) break;
    pos += n;
  }
  return {{"words", count}, {"bytes", count * 4}, {"listing", lines}};
}

json PllJson(const hw::PllState& p) {
  return {{"on", p.on}, {"m", p.m}, {"n", p.n}, {"p", p.p}, {"hz", p.hz}};
}

// A board without a GLINT display chip yields an object with just an "error" key, so the caller
// can store the result under "state" either way.
json BoardStateJson(const hw::Board* board) {
  const hw::GlintModeState s = hw::DescribeGlintMode(board);
  if (!s.valid) return {{"error", "no GLINT display chip on this board"}};
  const hw::GlintTimingState& t = s.timing;
  json regs = json::array();
  for (u32 v : t.regs) regs.push_back(Hex(v, 4));
  const hw::RamdacMode& d = s.ramdac;
  json icd = json::array();
  for (u32 hz : s.icd_hz) icd.push_back(hz);
  return {{"chip", s.chip},
          {"chip_id", Hex(s.chip_id, 4)},
          {"timing",
           {{"layout", t.permedia ? "PERMEDIA" : "GLINT"},
            {"registers_3000", regs},
            {"htotal", t.htotal},
            {"hsync_start", t.hsync_start},
            {"hsync_end", t.hsync_end},
            {"hblank_end", t.hblank_end},
            {"vtotal", t.vtotal},
            {"vsync_start", t.vsync_start},
            {"vsync_end", t.vsync_end},
            {"vblank_end", t.vblank_end},
            {"pitch_words", t.pitch_words},
            {"polarity", Hex(t.polarity, 8)},
            {"r3078", Hex(t.r3078, 8)},
            {"r3080", Hex(t.r3080, 8)}}},
          {"memory",
           {{"lb_memctl", Hex(t.lb_memctl, 8)},
            {"fb_memctl", Hex(t.fb_memctl, 8)},
            {"fb_modesel", Hex(t.fb_modesel, 8)},
            {"fb_read_mode", Hex(t.fb_read_mode, 8)},
            {"screen_size", Hex(t.screen_size, 8)}}},
          {"ramdac",
           {{"part", d.part},
            {"format", d.format},
            {"bpp", d.bpp},
            {"pixel_mask", Hex(d.pixel_mask, 2)},
            {"reference_hz", d.reference_hz},
            {"pixel_pll", PllJson(d.pixel)},
            {"memory_pll", PllJson(d.memory)},
            {"cursor_off", d.cursor_off}}},
          {"icd2061a", s.has_icd ? json{{"registers_hz", icd}, {"words", s.icd_words}} : json(nullptr)},
          {"clocks", {{"pixel_hz", d.pixel_clock_hz}, {"memory_hz", d.memory_clock_hz}}}};
}

// Finds the simulated board behind a library handle through the PCI address in the record of
// device 0. The high byte is the bus and bits 3 to 7 are the device, with the function bits
// dropped: 0x0168 gives bus 1, device 13. A null handle or an empty first record gives null.
const hw::Board* BoardOf(HDL* h) {
  const hdw_record* r = h && h->rec[0] ? h->rec[0] : nullptr;
  if (!r) return nullptr;
  return hw::M().BoardAt(r->pci_address >> 8, (r->pci_address >> 3) & 31);
}

// Dereferences h without a test, so the caller must have ruled out a null handle.
json LibraryJson(HDL* h) {
  json mclk = json::array();
  // Empty device slots become null instead of being skipped, which keeps each array index equal to
  // the device number.
  for (u16 d = 0; d < GFX_MAX_DEVICES; d++) mclk.push_back(h->rec[d] ? json(h->rec[d]->mclk) : json(nullptr));
  json out = {{"mclk_hz", mclk}};
  // The "ghw" and "crt" keys appear only when the handle carries these records.
  if (h->ghw)
    out["ghw"] = {{"screen_width", h->ghw->screen_width}, {"screen_height", h->ghw->screen_height},
                  {"frame_width", h->ghw->frame_width},   {"frame_height", h->ghw->frame_height},
                  {"pitch", h->ghw->pitch},               {"pages", h->ghw->page_count},
                  {"bpp", h->ghw->bpp}};
  if (h->crt) out["crt"] = {{"pixel_clock_hz", h->crt->pixel_clock}, {"hfreq_hz", h->crt->hfreq}, {"refresh", h->crt->refresh}};
  return out;
}

}  // namespace

// *out is written only after a successful parse, so a caller's earlier request survives a bad
// string. error may be null.
bool ParseMode(const std::string& text, ModeRequest* out, std::string* error) {
  simmodes::ModeName m;
  if (!simmodes::ParseModeName(text, &m)) {
    if (error) *error = "expected WxHxBPP[@HZ], got \"" + text + "\"";
    return false;
  }
  // Without @HZ the library takes its own default rate.
  *out = ModeRequest{m.width, m.height, m.bpp, m.refresh_given ? m.refresh : 0};
  return true;
}

namespace {

// The tagged argument list of a mode request; a mode of the panel's size goes to the panel.
std::vector<u32> SpecList(HDL* h, const ModeRequest& mode) {
  // The list is a run of tag and value pairs closed by GFX_SPEC_END. 1024x768x16@75 becomes XRES
  // 1024, YRES 768, BPP 16, REFRESH 75, END.
  std::vector<u32> list = {GFX_SPEC_XRES, mode.width, GFX_SPEC_YRES, mode.height, GFX_SPEC_BPP, mode.bpp};
  // A refresh of 0 means no rate was asked for, so the tag is left out and the library picks one;
  // passing the 0 on would make it an explicit request.
  if (mode.refresh) list.insert(list.end(), {GFX_SPEC_REFRESH, mode.refresh});
  // Both dimensions have to match, so a mode that shares just its width with the panel does not
  // get the flag.
  const bool panel = GfxHwQueryPanelScreenWidth(h) == mode.width && GfxHwQueryPanelScreenHeight(h) == mode.height;
  if (panel) list.insert(list.end(), {GFX_SPEC_FLAGS, GFX_MODE_FLAT_PANEL});
  list.push_back(GFX_SPEC_END);
  return list;
}

}  // namespace

GFX_ERR GenerateProgram(HDL* h, const ModeRequest& mode, std::vector<u32>* program) {
  // Clearing first and moving the words in only at the end leaves *program empty on each failure
  // path.
  program->clear();
  if (!h) return GFX_ERR_NULL;
  mode_spec spec{};
  std::vector<u32> list = SpecList(h, mode);
  const GFX_ERR created = GfxModeCreateList(h, &spec, list.data());
  if (IsError(created)) return created;
  std::vector<u32> words(kFirstBuffer / 4);
  u32 size = kFirstBuffer;
  GFX_ERR generated = GfxInitcodeGenerate(h, &spec, words.data(), &size);
  // On overflow the generator has put the byte count it needs into size. The buffer is rounded up
  // to whole words, so 4098 bytes give 1025 words, and the second call gets that same size as its
  // limit.
  if (generated == GFX_ERR_INITCODE_OVERFLOW) {
    words.assign((size + 3) / 4, 0);
    generated = GfxInitcodeGenerate(h, &spec, words.data(), &size);
  }
  if (generated != GFX_OK) return generated;
  // size now holds the bytes produced. The vector is cut down to them, and the minimum keeps
  // resize from appending zero words the generator never wrote.
  words.resize(std::min<u32>(size / 4, (u32)words.size()));
  *program = std::move(words);
  return GFX_OK;
}

namespace {

// The GLINT board's visible frame buffer after a library-level mode set:
// the picture starts at the frame buffer's base, palette modes through the
// RAMDAC's palette.
bool GlintScreenshot(const hw::Board* board, const mode_spec& spec, const std::string& path, std::string* error) {
  const hw::GlintBoardModel* model = hw::GlintModel(board);
  if (!model || !board->frame_buffer) {
    if (error) *error = "the board has no frame buffer to show";
    return false;
  }
  const u32 w = spec.xres, h = spec.yres, bytes = (spec.bpp + 7) / 8, pitch = spec.frame_width * bytes;
  // The last line needs only its visible pixels, not a whole pitch. For 1024x768 at 2 bytes with a
  // frame width of 1024 this is 2048 * 767 + 2048 = 1572864 bytes. The 64-bit arithmetic keeps a
  // large product from wrapping and passing the size test.
  const uint64_t needed = uint64_t(pitch) * (h ? h - 1 : 0) + uint64_t(w) * bytes;
  // Limiting bytes to 4 also protects the memcpy below, whose target is one u32.
  if (!w || !h || !bytes || bytes > 4 || needed > board->frame_buffer->installed()) {
    if (error) *error = "the mode does not fit the frame buffer";
    return false;
  }
  const u8* fb = board->frame_buffer->host();
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++) {
      u32 v = 0;
      // Copies just the bytes of this pixel into a zeroed u32, so the unused high bytes are zero
      // and no unaligned read takes place. The first byte in memory becomes the lowest, which
      // relies on a little-endian host.
      std::memcpy(&v, fb + size_t(y) * pitch + size_t(x) * bytes, bytes);
      uint8_t* out = &rgb[(size_t(y) * w + x) * 3];
      if (bytes == 1) {
        // Without a RAMDAC model a palette pixel comes out black.
        const auto& e = model->ramdac ? model->ramdac->palette[v & 0xFF] : std::array<hw::u8, 3>{};
        for (int i = 0; i < 3; i++) out[i] = e[i];
      } else {
        s3report::DirectColorRgb(v, bytes, spec.colormode, out);
      }
    }
  return simmodes::WritePng(path, w, h, rgb, error);
}

}  // namespace

// Tests the causes in the order of the stages, so the earliest one recorded is named. A report
// without a status, or whose status has no "ok", counts as not failed.
std::string FailureText(const json& report) {
  const json& st = report.value("status", json::object());
  if (st.value("ok", true)) return "";
  if (st.contains("error")) return st["error"].get<std::string>();
  if (st.contains("refused")) return st["refused"].get<std::string>();
  if (st.contains("create_text")) return "the library refuses the mode: " + st["create_text"].get<std::string>() +
                                         " (" + st.value("create", "") + ")";
  // The compared text is what Hex(0, 8) produces. Changing the digit count used for "generate" or
  // "execute" in ModesetReport would make these tests match on success too.
  if (st.contains("generate") && st.value("generate", "") != "0x00000000")
    return "the library generates no program for the mode (" + st.value("generate", "") + ")";
  if (st.contains("execute") && st.value("execute", "") != "0x00000000")
    return "the mode's program failed (" + st.value("execute", "") + ")";
  if (st.contains("screenshot_error")) return st["screenshot_error"].get<std::string>();
  return "the mode set failed";
}

json ModesetReport(HDL* h, const ModeRequest& mode, const std::string& screenshot, std::vector<u32>* program_out) {
  json report = {{"mode", {{"width", mode.width}, {"height", mode.height}, {"bpp", mode.bpp}, {"refresh", mode.refresh}}}};
  if (!h) {
    report["status"] = {{"ok", false}, {"error", "no board handle"}};
    return report;
  }
  mode_spec spec{};
  std::vector<u32> list = SpecList(h, mode);
  const GFX_ERR created = GfxModeCreateList(h, &spec, list.data());
  json status = {{"create", Hex(created, 8)}};
  if (created != GFX_OK && created != GFX_WARN_SPEC_MODIFIED) status["create_text"] = GfxErrorMsgGet(created);
  // Stored before the error test, so a refused request still shows how far the specification got.
  report["spec"] = SpecJson(spec);
  if (IsError(created)) {
    status["ok"] = false;
    report["status"] = status;
    return report;
  }
  // The miniport lists a GLINT board's 5-5-5 modes as 15 bits a pixel and
  // refuses them as 16: so does the library-level command.
  if (mode.bpp == 16 && spec.colormode == GFX_CM_16_555 && hw::GlintModel(BoardOf(h))) {
    char b[160];
    std::snprintf(b, sizeof b, "%ux%ux16 is 5-5-5 on this board, a mode of 15 bits a pixel: ask for %ux%ux15%s",
                  mode.width, mode.height, mode.width, mode.height,
                  mode.refresh ? ("@" + std::to_string(mode.refresh)).c_str() : "");
    status["ok"] = false;
    status["refused"] = b;
    report["status"] = status;
    return report;
  }

  std::vector<u32> program(kFirstBuffer / 4);
  u32 size = kFirstBuffer;
  GFX_ERR generated = GfxInitcodeGenerate(h, &spec, program.data(), &size);
  status["first_buffer_bytes"] = kFirstBuffer;
  // The needed size is recorded before the second call, because that call can overwrite size.
  if (generated == GFX_ERR_INITCODE_OVERFLOW) {
    status["needed_bytes"] = size;
    program.assign((size + 3) / 4, 0);
    generated = GfxInitcodeGenerate(h, &spec, program.data(), &size);
  }
  status["generate"] = Hex(generated, 8);
  // The generator was handed the specification by address, so this section is written again from
  // what it holds afterwards.
  report["spec"] = SpecJson(spec);
  // The clamp keeps the listing and the copy to *program_out inside the buffer even when a failed
  // call leaves a size larger than it.
  const u32 words = std::min<u32>(size / 4, (u32)program.size());
  // Listing and copy are made before the status is tested, so a failed generation still shows the
  // words counted by size.
  report["program"] = ProgramJson(program, words);
  if (program_out) program_out->assign(program.begin(), program.begin() + words);
  if (generated != GFX_OK) {
    status["ok"] = false;
    report["status"] = status;
    return report;
  }

  // The limit is a global of the library. The status is held in a variable so that the old limit
  // is restored before any result is acted on.
  const u32 saved_limit = _i_initcode_wait_limit;
  _i_initcode_wait_limit = kWaitPolls;
  const GFX_ERR executed = _i_initcode_execute(h, program.data(), words);
  _i_initcode_wait_limit = saved_limit;
  status["execute"] = Hex(executed, 8);
  status["ok"] = executed == GFX_OK;
  report["status"] = status;
  // ModeState gives null for a board that is not S3, and that selects the GLINT report below.
  json s3 = s3report::ModeState(BoardOf(h));
  if (!s3.is_null()) {
    // The S3 keys are merged into the top level and also stored under "state". PrintModesetReport
    // recognises an S3 report by the top-level "crtc" key, so dropping the merge would send it to
    // the raw JSON output.
    report.update(s3);
    report["state"] = s3;
  } else {
    report["state"] = BoardStateJson(BoardOf(h));
  }
  report["library"] = LibraryJson(h);
  if (!screenshot.empty()) {
    std::string error;
    const bool written =
        hw::GlintModel(BoardOf(h))
            ? GlintScreenshot(BoardOf(h), spec, screenshot, &error)
            : s3report::Screenshot(BoardOf(h), spec.xres, spec.yres, spec.frame_width * spec.bpp / 8, spec.bpp,
                                   spec.colormode, screenshot, &error);
    if (written) {
      report["screenshot"] = screenshot;
    } else {
      // status was already copied into the report, so the failure has to be written to the
      // report's copy. It turns ok false even though the mode set itself succeeded.
      report["status"]["ok"] = false;
      report["status"]["screenshot_error"] = error;
    }
  }
  return report;
}

// "mode" and "status" are in every report ModesetReport returns. The other sections are tested
// with contains first, because indexing a const json object with a missing key is undefined.
void PrintModesetReport(const json& r, FILE* out) {
  const json& m = r["mode"];
  if (m["refresh"].get<u32>())
    std::fprintf(out, "mode set %ux%ux%u@%u\n", m["width"].get<u32>(), m["height"].get<u32>(), m["bpp"].get<u32>(),
                 m["refresh"].get<u32>());
  else
    std::fprintf(out, "mode set %ux%ux%u at the library's default refresh\n", m["width"].get<u32>(),
                 m["height"].get<u32>(), m["bpp"].get<u32>());
  std::fprintf(out, "  status: %s\n", r["status"].dump().c_str());
  if (r.contains("spec")) {
    const json& s = r["spec"];
    const json& t = s["timing"];
    std::fprintf(out, "  spec %s: %ux%u colour mode %u, %u bpp, frame %ux%u pitch %u, %u page(s), flags %s\n",
                 s["name"].get<std::string>().c_str(), s["xres"].get<u32>(), s["yres"].get<u32>(),
                 s["colormode"].get<u32>(), s["bpp"].get<u32>(), s["frame_width"].get<u32>(),
                 s["frame_height"].get<u32>(), s["pitch"].get<u32>(), s["pages"].get<u32>(),
                 s["flags"].get<std::string>().c_str());
    std::fprintf(out, "    pixel clock %u Hz, h %u Hz, v %u mHz, sync %s/%s\n", s["pixel_clock_hz"].get<u32>(),
                 s["hfreq_hz"].get<u32>(), s["refresh_mhz"].get<u32>(), s["hsync"].get<std::string>().c_str(),
                 s["vsync"].get<std::string>().c_str());
    std::fprintf(out, "    h %u %u %u %u  v %u %u %u %u\n", t["htotal"].get<u32>(), t["hfp"].get<u32>(),
                 t["hsync"].get<u32>(), t["hbp"].get<u32>(), t["vtotal"].get<u32>(), t["vfp"].get<u32>(),
                 t["vsync"].get<u32>(), t["vbp"].get<u32>());
  }
  if (r.contains("program")) {
    std::fprintf(out, "  program: %u words\n", r["program"]["words"].get<u32>());
    for (const json& line : r["program"]["listing"]) std::fprintf(out, "    %s\n", line.get<std::string>().c_str());
  }
  if (r.contains("crtc")) s3report::PrintModeState(r["state"], out);
  else if (r.contains("state")) std::fprintf(out, "  board state: %s\n", r["state"].dump(2).c_str());
  if (r.contains("library")) std::fprintf(out, "  library records: %s\n", r["library"].dump().c_str());
  if (r.contains("screenshot")) std::fprintf(out, "  screenshot %s\n", r["screenshot"].get<std::string>().c_str());
}

}  // namespace modeset
