// trovasim gl: enables the desktop in a script's mode (as trovasim desktop
// does), makes the script's windows on it and plays the user-mode OpenGL
// client (platform/client/glclient.h) step by step as it reaches the
// display driver: OPENGL_GETINFO and OPENGL_CMD escapes, the engine's
// pixel-format calls, command buffers in each layout, window changes and
// the end of the client process. Per step it shows the call, the status,
// the reply's fields by name and the first words the chip received; at the
// end what is left behind.
//
// The script (JSON): {"mode": "1024x768x32@75", "windows": [...], "steps":
// [...]}. Any number may be a JSON number or a string in C notation
// ("0x3000"); a register may be given by its name (as the chip model names
// it, in any case) or its tag number. Rectangles are [left, top, right,
// bottom], right and bottom exclusive, in screen coordinates.
//   windows   each {"id", "client": rect, "visible": [rect, ...]} (visible
//             absent: the whole client rectangle); owned by the client
//             process, so its end takes them
//   steps     each an object whose "step" names its kind:
//     getinfo           selector (0), cjIn (4), cjOut (532)
//     describe_formats  index (absent: the count, then every format),
//                       cjpfd (40; below 40 describes nothing)
//     set_format        window, index                 (DrvSetPixelFormat)
//     create_context    window, id (default: 0, 1, ... in creation order),
//                       layer (given: GLINT_CMD_CREATE_CONTEXT_EX with it),
//                       sub_buffers (given: GLINT_CMD_CREATE_CONTEXT_DMA)
//     make_current      context                       (GLINT_CMD_SET_CONTEXT)
//     submit            context, layout (0 to 3), transport ("fifo" or
//                       "dma": the context's own, a different one fails
//                       the step), first_marker (888), words: each
//                       [register, value] (a pair), a number (a raw FIFO
//                       word), {"hold": register, "values": [...]},
//                       {"indexed": [[register, value], ...]} or
//                       {"end_block": true} (ends a block of a multi-clip
//                       buffer). The first submit of a context sets up its
//                       buffer: a section mapped with GLINT_CMD_MAP_MEMORY
//                       (FIFO), or its pool buffer with
//                       GLINT_CMD_MAP_DMA_MEMORY (DMA).
//     query_config      context; the reply's 36 words by name: ulVendorId,
//                       ulChipCode, ulBoardRevision, ulStateWord3/4,
//                       ulVendorIdAgain, ulDriverVersion, ulReserved7,
//                       ulLBWords, ulStateFlagBit1, ulLBWidthBits,
//                       ulBitsPerPixel, ulBoardWidth/Height,
//                       ulScreenWidth/Height, flFeatures (and "features"
//                       by name), ulDelta, ulSecondBroadcastMask,
//                       ulMaxTextureLog2, ulGamma, ulTextureHeapWords,
//                       ulTransientPoolWords, aulReserved (words 23 to 35)
//     the state escapes, context and their fields:
//                       control_scissor (enable), define_scissor (x0, y0,
//                       x1, y1), control_fbuffer (buffer), user_writemask
//                       (mask), alpha_blend_mode (mode), set_layer_palette
//                       (first, count, entries), get_layer_palette (first,
//                       count), realize_layer_palette (layer), tag_data
//                       (pairs: [[register, value], ...]), get_pixel
//                       (buffer (0), x, y), sync, nop, set_context_gid;
//                       any other sub-command by its name in lower case
//                       without the GLINT_CMD_ prefix, with words (the
//                       payload from offset 20) and cjOut
//     lock              context, size, writable (true): client memory
//                       locked with GLINT_CMD_GAMMA_LOCK_MEMORY (the
//                       client has at most 1 MiB of it; a larger size is
//                       asked for as given)
//     unlock            context, logical (default: that of the last lock)
//     clock             context, mode       (GLINT_CMD_GAMMA_SET_CLOCK_SPEED)
//     move_window, resize_window   window, client, visible (optional)
//     clip_window       window, visible
//     free_context      context               (GLINT_CMD_DELETE_CONTEXT)
//     exit_process
//     raw               subcommand (number or name), cjIn (default: the
//                       bytes), cjOut (0: NULL), handle (the word at 16) or
//                       context, words (the payload from 20), window
// An escape that names a context goes on the DC of the context's window
// unless the step names a window. cjIn, cjOut and cjpfd are at most 1 MiB.
// Before the first step the engine has the driver describe a format once:
// the list of formats the driver then keeps lasts as long as the desktop
// and is not counted as left behind.
//
// Facts (--json): "machine", "mode", "steps": [{ "step", "call" (the escape
// or DDI call), "subcommand": {"number", "name"} (escapes), "status",
// "reply" (the reply's fields by name), "chip_words": [{ "tag", "name",
// "value" }] (the first kStepWords words the first rendering chip received
// during the step), "chip_word_count" }], "contexts": [{ "id", "handle",
// "window", "transport" }] (those a query of the driver still answers),
// "teardown": { "pool_bytes" (pool bytes above those live before the first
// step), "pool_by_tag", "mappings", "locked_pages", "driver_objects",
// "windows" }, "screenshot" (when written), and on a step the tool could
// not make "failed": index.
#pragma once
#include <array>
#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace simgl {

struct Window {
  unsigned id = 0;
  long client[4] = {0, 0, 0, 0};
  std::vector<std::array<long, 4>> visible;
};

struct Script {
  std::string mode;
  std::vector<Window> windows;
  nlohmann::json steps = nlohmann::json::array();  // checked, numbers as given
};

// False with *error naming the step and field for anything malformed.
bool ParseScript(const nlohmann::json& j, Script* script, std::string* error);
bool ReadScriptFile(const std::string& path, Script* script, std::string* error);

// Boots the machine, runs the script and fills the facts; false with *error
// when the machine, mode or driver cannot be had or a step cannot be made
// (the facts then hold the steps made).
bool Run(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
         nlohmann::json* facts, std::string* error);
bool RunScript(const std::string& machine_path, const nlohmann::json& script, const std::string& screenshot_path,
               nlohmann::json* facts, std::string* error);

std::string GlText(const nlohmann::json& facts);

// The reply of query_config (144 bytes) by the names of its words (words
// 23 to 35 as "aulReserved"), with the feature flags also by name.
nlohmann::json QueryConfigFacts(const std::vector<uint8_t>& out);

constexpr size_t kStepWords = 64;   // chip words kept per step
constexpr size_t kTextWords = 8;    // of them shown in the text

}  // namespace simgl
