// trovasim gl: the depth_buffer step (gl/depth_buffer.h).
#include "gl/depth_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/json_words.h"
#include "hw/glint.h"
#include "hw/machine.h"

namespace simgl {

namespace {

using nlohmann::json;

// The depth the step clears to when the script names none: a value the
// desktop's pixels are unlikely to hold in both halves of a word.
constexpr uint32_t kDefaultDepth = 0x5A3C;

bool Num(const json& j, uint32_t* v) { return simtools::SignedNumber(j, v); }

// Copies a memory region byte for byte, reading it in 32-bit words, so the installed size has to
// be a multiple of 4. A null or unusable region gives an empty vector, in which the later
// comparison finds no changes.
std::vector<uint8_t> Snapshot(hw::MemoryRegion* r) {
  std::vector<uint8_t> out;
  if (!r || !r->ok()) return out;
  const uint32_t n = r->installed();
  out.resize(n);
  for (uint32_t at = 0; at < n; at += 4) {
    const uint32_t v = r->Read(at, 4);
    std::memcpy(&out[at], &v, 4);
  }
  return out;
}

}  // namespace

// Checks the form before the step runs. The number read into v is thrown away; MakeDepthBufferStep
// reads it again and relies on this check, as it does not test the result.
bool CheckDepthBufferStep(const json& s, std::string* error) {
  uint32_t v = 0;
  if (!s.contains("window")) {
    *error = "depth_buffer needs \"window\"";
    return false;
  }
  if (s.contains("depth") && !Num(s["depth"], &v)) {
    *error = "depth is not a number";
    return false;
  }
  return true;
}

// Finds out where a depth clear lands by comparing copies of both memories from before and after
// it. Bytes that already held the cleared value do not count as changed.
bool MakeDepthBufferStep(const json& s, MirrorContext& m, long pitch, long screen_lines, json* js,
                         std::string* error) {
  auto* board = hw::M().Glint();
  if (!board || !board->frame_buffer) {
    *error = "the machine has no GLINT-family board";
    return false;
  }
  hw::MemoryRegion* lb = board->local_buffer;
  // Without a usable local buffer its copies stay empty and its count stays 0, so the result falls
  // to the frame buffer.
  const bool own = lb && lb->ok() && lb->installed() > 0;
  const std::vector<uint8_t> fb_before = Snapshot(board->frame_buffer);
  const std::vector<uint8_t> lb_before = own ? Snapshot(lb) : std::vector<uint8_t>();
  uint32_t depth = kDefaultDepth;
  if (s.contains("depth")) Num(s["depth"], &depth);
  json clear = {{"step", "clear"}, {"context", s.contains("context") ? s["context"] : json(0)}, {"depth", depth}};
  if (!MakeClearStep(clear, m, js, error)) return false;
  (*js)["call"] = "OPENGL_CMD";
  const std::vector<uint8_t> fb_after = Snapshot(board->frame_buffer);
  const std::vector<uint8_t> lb_after = own ? Snapshot(lb) : std::vector<uint8_t>();
  uint64_t fb_changed = 0, lb_changed = 0;
  int64_t first = -1, last = -1;
  bool screen = false;
  for (size_t i = 0; i < std::min(fb_before.size(), fb_after.size()); ++i) {
    if (fb_before[i] == fb_after[i]) continue;
    ++fb_changed;
    // Without a positive pitch the byte is counted but has no line, which also avoids a division
    // by zero; first then stays at -1.
    if (pitch <= 0) continue;
    const int64_t line = static_cast<int64_t>(i) / pitch;
    if (first < 0) first = line;
    last = line;
    if (line < screen_lines) screen = true;
  }
  for (size_t i = 0; i < std::min(lb_before.size(), lb_after.size()); ++i) lb_changed += lb_before[i] != lb_after[i];
  // Where the depth went: the board's own local buffer when the clear
  // reached it, else the frame buffer.
  json f = {{"memory", lb_changed ? "local_buffer" : "frame_buffer"},
            {"changed_bytes", lb_changed ? lb_changed : fb_changed}};
  if (lb_changed) {
    f["frame_buffer_changed"] = fb_changed;
  } else {
    f["lines"] = first < 0 ? json::array() : json::array({first, last + 1});
    // first is the lowest changed line, so this is true only if no change touched the screen's own
    // lines.
    f["below_screen"] = first >= screen_lines;
    f["screen_changed"] = screen;
  }
  (*js)["depth_buffer"] = f;
  return true;
}

std::string DepthBufferText(const json& step) {
  const json& d = step["depth_buffer"];
  std::string out = "      depth in the " + d["memory"].get<std::string>() + ": " + d["changed_bytes"].dump() + " bytes";
  // "lines" is absent when the depth went to the local buffer and empty when no line was found.
  // Requiring two entries covers both before the two flags are read.
  if (d.contains("lines") && d["lines"].size() == 2)
    out += ", frame-buffer lines " + d["lines"][0].dump() + " to " + d["lines"][1].dump() +
           (d["below_screen"].get<bool>() ? " (below the screen)" : "") +
           (d["screen_changed"].get<bool>() ? ", the screen changed" : "");
  return out + "\n";
}

}  // namespace simgl
