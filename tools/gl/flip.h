// trovasim gl: the steps and facts of double-buffered windows (swaps, window
// deletion, the shown display buffer, page flipping, double write, the
// windows' tracked and negative rectangles) and the screenshots of both
// display buffers. The session of gl/gl.cpp hands its state over.
#pragma once
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "winddi.h"

namespace eng {
class Desktop;
}
namespace client {
class GlClient;
}

namespace simgl {

struct FlipEnv {
  eng::Desktop* desk = nullptr;
  client::GlClient* gl = nullptr;
  const std::map<unsigned, HWND>* windows = nullptr;      // the script's windows
  std::function<bool(unsigned, unsigned*, ULONG*)> context;  // context id -> its window id and handle
  std::map<unsigned, LONG>* formats = nullptr;             // pixel format set per window id
  bool never_flips = false;                                // the driver does not page-flip
};

// The swap and delete_window steps (gl/gl.h has their script lines). A
// check is false with *what naming the field; a step's "reply" is there
// when it is made.
bool CheckSwapStep(const nlohmann::json& s, std::string* what);
bool CheckDeleteWindowStep(const nlohmann::json& s, std::string* what);
bool MakeSwapStep(FlipEnv& env, const nlohmann::json& s, nlohmann::json* js, std::string* error);
bool MakeDeleteWindowStep(FlipEnv& env, const nlohmann::json& s, nlohmann::json* js, std::string* error);
// The facts every step gets: front, pageflip (on, why), double_write, windows.
void AddFlipFacts(FlipEnv& env, nlohmann::json* js);
// The text line of a step's facts.
std::string FlipText(const nlohmann::json& step);
// Where display buffer n was read: "board" (where the board shows or
// showed it, or buffer 0), or "assumed_below_screen" where the board has not
// shown buffer 1 in this mode (hw::GlintDisplayBufferBase's known).
const char* BufferPlace(unsigned buffer, bool known);
// Writes the buffer shown (shot) and the other one (back), either empty.
bool WriteBufferShots(eng::Desktop& desk, const std::string& shot, const std::string& back, nlohmann::json* facts,
                      std::string* error);

}  // namespace simgl
