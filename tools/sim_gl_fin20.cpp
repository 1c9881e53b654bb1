// trovasim gl: the reply of GLINT_CMD_QUERY_CONFIG by the names of its
// 36 words.
#include <cstdint>
#include <cstring>

#include "sim_gl.h"

namespace simgl {

using nlohmann::json;

namespace {

// Words 0 to 22 by name; 23 to 35 are reserved (zero).
const char* const kConfigWords[] = {
    "ulVendorId",        "ulChipCode",         "ulBoardRevision",      "ulStateWord3",          "ulStateWord4",
    "ulVendorIdAgain",   "ulDriverVersion",    "ulReserved7",          "ulLBWords",             "ulStateFlagBit1",
    "ulLBWidthBits",     "ulBitsPerPixel",     "ulBoardWidth",         "ulBoardHeight",         "ulScreenWidth",
    "ulScreenHeight",    "flFeatures",         "ulDelta",              "ulSecondBroadcastMask", "ulMaxTextureLog2",
    "ulGamma",           "ulTextureHeapWords", "ulTransientPoolWords",
};
// Follows the table, now 23 names, so a name added there also moves the start of the reserved
// words.
constexpr size_t kNamedWords = sizeof kConfigWords / sizeof kConfigWords[0];
constexpr size_t kConfigWordCount = 36;

struct Feature {
  uint32_t bit;
  const char* name;
};
constexpr Feature kFeatures[] = {
    {0x1, "no_2d_context"},   {0x4, "always"},          {0x8, "delta"},
    {0x10, "both_rasterisers"}, {0x20, "gamma"},        {0x40, "gid_clipping"},
    {0x80, "lb_patched"},     {0x100, "dual_interleaved"}, {0x200, "agp"},
};

}  // namespace

json QueryConfigFacts(const std::vector<uint8_t>& out) {
  json r = json::object();
  // Copies a word in host byte order, by memcpy because the bytes need not be aligned. A word not
  // wholly inside the reply reads as 0: with 66 bytes, word 15 ends at 64 and is read, while word
  // 16 would need 68.
  auto word = [&](size_t i) {
    uint32_t v = 0;
    if (4 * i + 4 <= out.size()) std::memcpy(&v, &out[4 * i], 4);
    return v;
  };
  for (size_t i = 0; i < kNamedWords; ++i) r[kConfigWords[i]] = word(i);
  json reserved = json::array();
  for (size_t i = kNamedWords; i < kConfigWordCount; ++i) reserved.push_back(word(i));
  r["aulReserved"] = reserved;
  json features = json::array();
  // Word 16 is flFeatures in kConfigWords, so moving that name means changing this index. A value
  // of 0x44 lists "always" and "gid_clipping", in table order; a bit without a table entry shows
  // only in the number.
  for (const Feature& f : kFeatures)
    if (word(16) & f.bit) features.push_back(f.name);
  r["features"] = features;
  return r;
}

}  // namespace simgl
