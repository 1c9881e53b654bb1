// trovasim gl: the reply of GLINT_CMD_QUERY_CONFIG by the names of its
// 36 words.
#include <cstdint>
#include <cstring>

#include "gl/gl.h"
#include "trovadif.h"

namespace simgl {

using nlohmann::json;

// Turns a configuration reply into JSON: named words by their table names, the remaining ones as a
// list, and the names of the feature bits that are set.
json QueryConfigFacts(const std::vector<uint8_t>& out) {
  json r = json::object();
  auto word = [&](size_t i) {
    uint32_t v = 0;
    // A word past the end of a short reply reads as 0 rather than failing.
    if (4 * i + 4 <= out.size()) std::memcpy(&v, &out[4 * i], 4);
    return v;
  };
  for (size_t i = 0; i < cGlQueryConfigNamedWords; ++i) r[kGlQueryConfigWordNames[i]] = word(i);
  json reserved = json::array();
  for (size_t i = cGlQueryConfigNamedWords; i < GL_QUERY_CONFIG_WORDS; ++i) reserved.push_back(word(i));
  r["aulReserved"] = reserved;
  json features = json::array();
  for (const GLQC_FEATURE_NAME& f : kGlQueryConfigFeatureNames)
    if (word(GLQC_FEATURES) & f.fl) features.push_back(f.pszName);
  r["features"] = features;
  return r;
}

}  // namespace simgl
