// trovasim draw: the text report of the facts.
#include <cstdio>
#include <string>

#include "draw/draw.h"

using nlohmann::json;

namespace simdraw {

namespace {

// "      words 42 (2 render): FBReadMode=0x00000000 FBPixelOffset=... ..."
std::string WordSummary(const json& c) {
  const uint64_t n = c.value("word_count", uint64_t{0});
  // Without words the result is empty, not a heading with zeros, so DrawText can append it for
  // each call untested.
  if (!n) return "";
  std::string out;
  char b[96];
  std::snprintf(b, sizeof b, "      words %llu (%llu render):", static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(c.value("render_words", uint64_t{0})));
  out += b;
  // The two arms differ in kind, so this makes a temporary copy, which the const reference keeps
  // alive through the loop. A call with a count but no list prints only the heading and the dots.
  const json& words = c.contains("words") ? c["words"] : json::array();
  size_t shown = 0;
  for (const json& wd : words) {
    if (shown == kSummaryWords) break;
    const std::string name = wd.value("name", "");
    // A word without a name falls back to its tag in at least three hex digits: tag 0x2A prints as
    // "tag02A=0x...".
    if (name.empty())
      std::snprintf(b, sizeof b, " tag%03X=0x%08X", wd.value("tag", 0u), wd.value("value", 0u));
    else
      std::snprintf(b, sizeof b, " %s=0x%08X", name.c_str(), wd.value("value", 0u));
    out += b;
    ++shown;
  }
  // n is the call's own count, not the length of the list, so the dots also appear when the list
  // was already shorter than the count.
  if (n > shown) out += " ...";
  return out + "\n";
}

}  // namespace

std::string DrawText(const json& f) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "machine %s, desktop %s\n", f.value("machine", "").c_str(), f.value("mode", "").c_str());
  out += line;
  // Without a call list the report is the heading alone; no total or file names follow.
  if (!f.contains("calls")) return out;
  for (size_t i = 0; i < f["calls"].size(); ++i) {
    const json& c = f["calls"][i];
    std::snprintf(line, sizeof line, "%3zu %-8s %-14s %-11s %8llu differing pixels  (%s)\n", i,
                  c.value("call", "").c_str(), c.value("entry", "").c_str(), c.value("path", "").c_str(),
                  static_cast<unsigned long long>(c.value("differing_pixels", uint64_t{0})),
                  c.value("note", "").c_str());
    out += line;
    // An absent count reads as zero and prints nothing. A nonzero one proves that the key exists,
    // which the plain [] on a const object below requires. The next two counts work alike.
    if (c.value("pixels_outside_clip", uint64_t{0})) {
      std::snprintf(line, sizeof line, "      %llu pixels changed outside the clip\n",
                    static_cast<unsigned long long>(c["pixels_outside_clip"].get<uint64_t>()));
      out += line;
    }
    if (c.value("differing_in_unused_bits", uint64_t{0})) {
      std::snprintf(line, sizeof line, "      %llu pixels differ only in bits no colour uses\n",
                    static_cast<unsigned long long>(c["differing_in_unused_bits"].get<uint64_t>()));
      out += line;
    }
    if (c.value("fifo_window_overruns", uint64_t{0})) {
      std::snprintf(line, sizeof line, "      %llu words stored past the usable FIFO window\n",
                    static_cast<unsigned long long>(c["fifo_window_overruns"].get<uint64_t>()));
      out += line;
    }
    out += WordSummary(c);
  }
  const uint64_t count = f.value("call_count", uint64_t{0});
  // The list may hold fewer calls than were counted: a count of 500 with 200 listed gives "... 300
  // calls more". The comparison also keeps the unsigned subtraction from wrapping.
  if (count > f["calls"].size()) {
    std::snprintf(line, sizeof line, "... %llu calls more, counted in the totals\n",
                  static_cast<unsigned long long>(count - f["calls"].size()));
    out += line;
  }
  std::snprintf(line, sizeof line, "total: %llu differing pixels\n",
                static_cast<unsigned long long>(f.value("differing_pixels", uint64_t{0})));
  out += line;
  if (f.contains("screenshot")) out += "screenshot " + f["screenshot"].get<std::string>() + "\n";
  if (f.contains("diff")) out += "diff " + f["diff"].get<std::string>() + "\n";
  return out;
}

}  // namespace simdraw
