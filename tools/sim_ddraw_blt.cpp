// The blit steps of trovasim ddraw (blt, get_blt_status, set_color_key,
// video), with their least behaviour until they are built: known by name,
// so that a script naming them is read, and refused when played.
#include "sim_ddraw.h"

using nlohmann::json;

namespace simddraw {

bool IsBltStep(const std::string& kind) {
  return kind == "blt" || kind == "get_blt_status" || kind == "set_color_key" || kind == "video";
}

bool CheckBltStep(const json&, std::string*) { return true; }

bool RunBltStep(Session&, const json& step, json*, std::string* error) {
  *error = "the step " + step["step"].get<std::string>() + " is not built yet";
  return false;
}

}  // namespace simddraw
