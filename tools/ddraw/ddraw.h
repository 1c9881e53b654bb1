// trovasim ddraw: enables the desktop in a script's mode (as trovasim
// desktop does), then plays the DirectDraw runtime (platform/sim/include/
// ddsim.h) for one client process: DrvGetDirectDrawInfo twice (first
// without the FOURCC buffer), DrvEnableDirectDraw, the script's steps
// through the callbacks the driver returned, and at the end the object's
// close (its surfaces destroyed, its mapping undone, DrvDisableDirectDraw).
//
// The script (JSON): {"mode": "1024x768x32@75", "steps": [...]}. Any number
// may be a JSON number or a string in C notation ("0x200"). Rectangles are
// [left, top, right, bottom], right and bottom exclusive. A surface is
// named by the "id" (a string or a number) given at its create; the back
// buffers of a flipping chain are "<id>.1", "<id>.2", ... Steps, each an
// object whose "step" names its kind:
//   create, can_create  id, caps (DDSCAPS bits), back_buffers (0), width and
//                       height (a primary: the display's), format (absent:
//                       the display's; else "pal8", "rgb332", "rgb555",
//                       "rgb565", "rgb4444", "bgr555", "bgr565", "rgb888x"
//                       (8:8:8:8, red high), "bgr888x" (red low), "rgb24",
//                       "yuy2", "y411", "y422", or an object {"fourcc": "ABCD"}
//                       or {"bits", "red", "green", "blue"})
//   lock                surface, rect (absent: the whole surface), flags
//                       (DDLOCK bits), write: pixels stored through the lock
//                       into the rectangle, one value (every pixel) or a
//                       list repeated row by row, each within the surface's
//                       pixel (a wider value is refused before the lock); a
//                       lock the driver answers DDERR_WASSTILLDRAWING stores
//                       nothing
//   unlock              surface
//   flip                surface (the chain's front), target (absent: the
//                       next buffer), flags
//   get_flip_status     surface, flags (DDGFS bits)
//   wait_vblank         flags (DDWAITVB bits)
//   get_scanline
//   map_memory          map (true: map again, false: undo the mapping)
//   destroy             surface
//   wait                frames (1, at most 1000): virtual time passes, as
//                       an application that does something else
//   blt, get_blt_status, set_color_key, video
//                       the blit file's steps (ddraw/blt.cpp)
//
// Facts (--json): "machine", "mode", "halinfo" (the DD_HALINFO fields by
// name, "vmiData" with "ddpfDisplay", "ddCaps" the DDCORECAPS fields by
// name), "fourcc" (codes as text), "callbacks" ({"dwFlags", "present":
// [names]} of each table), "steps": [{ "step", "callback" (the callback the
// step called, absent when the runtime refused first), "handled",
// "ddRVal": {"number", "name"}, the data block's output fields by name,
// "chip_words": [{tag, name, value}] (the first kStepWords words the first
// rendering chip received during the step), "chip_word_count",
// "differing_pixels" (steps that change pixels: against the same change
// made in software on a copy of the surface) }], "teardown": {"surfaces"
// (surfaces of the object left after its close), "heap_nodes" (driver
// records allocated during the run and still live: each holds a heap node),
// "video_memory_lost" (bytes of video memory the driver reports free before
// the run and not after it), "primaries" (primary surfaces left),
// "mappings" (the client's mappings left)}, "screenshot" (when written:
// the display buffer the board shows after the last step), and on a step
// the tool could not make "failed": index.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "ddsim.h"

namespace simddraw {

constexpr size_t kStepWords = 64;

// What a step runs on: the runtime's object and the surfaces by name.
struct Session {
  eng::DirectDraw* dd = nullptr;
  std::map<std::string, uint32_t> surfaces;  // script name -> runtime id
  std::map<std::string, std::string> not_made;  // script name -> why its create made nothing
};

// A number field (JSON number or C-notation string); false when malformed.
bool Number(const nlohmann::json& v, uint32_t* out);
bool Rect(const nlohmann::json& v, RECTL* out);
// The surface a step names in "field" (false with *error when unknown).
bool SurfaceOf(const Session& s, const nlohmann::json& step, const char* field, uint32_t* id, std::string* error);
// The ddRVal of a result as facts ({"number", "name"}).
nlohmann::json RValFacts(HRESULT hr);
// Fills a step's facts from a runtime result: callback name (when called),
// handled and ddRVal.
void ResultFacts(const eng::DdResult& r, const char* callback, nlohmann::json* facts);
// Differing pixels of a surface's rectangle filled with pixel values (one
// or a row-major list) against a copy made before the change; the copy is
// taken by SnapshotSurface.
std::vector<uint8_t> SnapshotSurface(const Session& s, uint32_t id);
uint64_t DifferingAfterFill(const Session& s, uint32_t id, const std::vector<uint8_t>& before, const RECTL& rect,
                            const std::vector<uint32_t>& values);

// The blit file's steps (ddraw/blt.cpp): blt, get_blt_status,
// set_color_key and video, each its check of a step's fields (false with
// *error naming the field) and the step itself.
bool CheckBltStep(const nlohmann::json& step, std::string* error);
bool CheckGetBltStatusStep(const nlohmann::json& step, std::string* error);
bool CheckSetColorKeyStep(const nlohmann::json& step, std::string* error);
bool CheckVideoStep(const nlohmann::json& step, std::string* error);
bool RunBltStep(Session& s, const nlohmann::json& step, nlohmann::json* facts, std::string* error);
bool RunGetBltStatusStep(Session& s, const nlohmann::json& step, nlohmann::json* facts, std::string* error);
bool RunSetColorKeyStep(Session& s, const nlohmann::json& step, nlohmann::json* facts, std::string* error);
bool RunVideoStep(Session& s, const nlohmann::json& step, nlohmann::json* facts, std::string* error);

bool Run(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
         nlohmann::json* facts, std::string* error);
bool RunScript(const std::string& machine_path, const nlohmann::json& script, const std::string& screenshot_path,
               nlohmann::json* facts, std::string* error);
std::string DdrawText(const nlohmann::json& facts);

}  // namespace simddraw
