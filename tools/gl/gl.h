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
//     swap              window or context (its window), hint ([x, y, width,
//                       height] in window coordinates from the bottom
//                       left: a swap hint first, GLINT_CMD_ADD_SWAP_HINT_RECT)
//                       (DrvSwapBuffers)
//     delete_window     window (the engine destroys it: WOC_DELETE)
//     clear             context, color and block_color (GLINT_CMD_FAST_CLEAR
//                       with the colour and the block colour, default the
//                       colour), depth and stencil (GLINT_CMD_LB_CLEAR with
//                       the local-buffer word: the depth, the stencil bit
//                       above a 15-bit depth), write_mask (all ones), start
//                       (the command buffer's start index; default the
//                       header's end); the reply lists each clear's status
//     region_new        context, type (front, back, depth, stencil or the
//                       number), format (0), id (the script's name for the
//                       region; default 0, 1, ... in order)
//     region_save       context, id or handle (as given: forged ones too),
//                       x, y, width, height        (READ_BUFFER_REGION)
//     region_restore    context, id or handle, x, y, width, height, src_x,
//                       src_y                      (DRAW_BUFFER_REGION)
//     region_delete     context, id or handle      (DELETE_BUFFER_REGION)
//     depth_buffer      window, context (default: the first made for the
//                       window), depth (0x5A3C): the window's depth cleared
//                       to it (GLINT_CMD_LB_CLEAR); facts "depth_buffer"
//                       (gl/depth_buffer.h): the memory that took it,
//                       the bytes changed, the frame-buffer lines
//     gdi               one call of a draw script inline (tools/draw/draw.h:
//                       call, rect and its fields), made on the desktop
//                       while the windows are on screen; flipping (a
//                       window id): the other display buffer is compared
//                       too, with the call outside that window's client
//                       area (a copy from the buffer shown). Facts: differing_front (the buffer shown
//                       against the engine's drawing of the call),
//                       differing_back, differing_pixels (their sum)
//     texture           context, op: create (id), delete, read, params
//                       (target "1d"/"2d", name wrap_s / wrap_t / min_filter
//                       / mag_filter / border_color or a number, value),
//                       level (level, width, height, format, dimension (2),
//                       highest (the level), border (0); texels: a list of
//                       words, fill: a word repeated, or checker: {cell,
//                       colours: [a, b]} squares of cell texels, a at the
//                       top left; from "client":
//                       the texels in the client's memory (144); from
//                       "host": the host copy alone, a word a texel, as
//                       host texturing samples it (132); else inline
//                       (141)), bind (134: the current texture of its
//                       target), subimage (level, x, y, width,
//                       height, texels or fill; always client memory),
//                       resident (all_levels, reload: 142 makes the texture
//                       resident), share (with: another context, 306),
//                       palette and priority (137 and 145, which the driver
//                       does not serve: first, count, entries / value);
//                       the texture by "texture": the id of its create, or
//                       a literal "handle"; cjIn (shorter or longer input)
//     read_pixels       context, x, y, width, height (window coordinates),
//                       kind (colour (front), back, depth, stencil or the
//                       number), format (4), read_format (the LBReadFormat
//                       word, 0), engine ("read": GLINT_CMD_READ_PIXELS,
//                       "fast16": GLINT_CMD_READ_PIXELS_FAST16); the reply
//                       shows the values' count, checksum (32-bit FNV-1a of
//                       their bytes) and first 16, and --dump FILE gets
//                       every read's values in step order
//     copy_pixels       context, x, y, width, height, dest_x, dest_y,
//                       selector (1; 0 with from/to: front, back or a
//                       screen-buffer code)          (GLINT_CMD_COPY_FBUFFER)
//     textured          context, primitives: each {"quad": [x0, y0, x1, y1]
//                       (window coordinates), "s": [s0, s1], "t": [t0, t1],
//                       "q"} or the record's fields by name (x_dom, dx_dom,
//                       x_sub, dx_sub, y, dy in pixels or "0x" 16.16, count,
//                       render, s, ds_dx, ..., dq_dy, continue: {x_sub,
//                       dx_sub, count}), with "words" ([register, value]
//                       sent before it; a quad adds the texture address
//                       unit's S, T, Q starts and steps, 0x071-0x079); reload {texture, word, all_levels}
//                       makes it GLINT_CMD_SEND_TEXTURE_DATA_RELOAD_TRANSIENT;
//                       data_count overrides the header's count; the reply
//                       shows the pixels the chip drew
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
// not make "failed": index. Every step also gets, once the next frame start
// has passed: "front" (the display buffer the chip shows, 0 or 1),
// "pageflip" {"on", "why" (flipping, no_window, single_visible,
// two_visible, refused: the driver swaps the window by blit,
// one_display_buffer: the driver published one display buffer for the
// mode, multi_board: the multi-board driver), "window", "query" (the
// driver's answer to its page-flip query: 1 flips, 2 blits, 3 not served
// in this mode)}, "double_write" {"register" (the
// double-write register's bits 0-1), "on"} and "windows": [{"id",
// "client", "double_buffered", "visible": [rect...], "negative": [rect...]
// (the client rectangle less the visible region, for a double-buffered
// window)}]. --screenshot writes the buffer shown, --screenshot-back FILE
// ("screenshot_back") the other one, read where the board shows or showed
// it in this mode ("screenshot_back_place" "board"), else right below the
// screen ("assumed_below_screen": the driver's buffer may start lower).
// A gdi step's "back_place" says the same of its back comparison.
// not make "failed": index. With texture steps: "textures": [{ "id",
// "handle", "levels": [{ "level", "heap" (primary, transient, alternate or
// none), "offset", "size", "resident" }] }] as the driver's read of each
// texture answers, and "texture_memory": { "heap_words",
// "transient_words", "used": [{ "heap", "offset", "size" }] (the blocks
// the textures hold, by offset), "free_words" }.
#pragma once
#include <array>
#include <cstdint>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace eng {
class Desktop;
}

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

// The script's session on a desktop already enabled: "steps", "contexts",
// the textures' facts and "teardown" added to *facts ("failed" when a
// step could not be made).
// watch (when given) runs just before each step's calls and adds to the
// step's facts just after them (before the facts the tool gathers itself).
struct StepWatch {
  std::function<void()> before;
  std::function<void(nlohmann::json* step)> after;
  // The driver does not page-flip (the multi-board driver): a window flips
  // in the facts only where the driver's page-flip query says so.
  bool never_flips = false;
};
bool RunOnDesktop(eng::Desktop& desk, const Script& script, nlohmann::json* facts, std::string* error,
                  const StepWatch* watch = nullptr);

// ---- With the multi-board driver (gl/multi_board.cpp) ----
// trovasim gl --driver mtrovad: mtrovad.so over the multi-board miniport
// stand-in on the machine's boards, the same script played on the desktop
// over every board. The facts add "driver" and "boards" as for draw
// (boards[i]: "rect", "mode", "slots", and "words": the input words its
// chips received during the script), "selects", per step "boards": [{
// "board", "selected" (the board was selected during the step), "words"
// (input words its chips received) }], "desktop_teardown" (what the
// desktop's teardown left, as for desktop), and --screenshot writes the
// whole desktop (every board at its rectangle).
bool RunMulti(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
              nlohmann::json* facts, std::string* error);
bool RunMultiScript(const std::string& machine_path, const nlohmann::json& script, const std::string& screenshot_path,
                    nlohmann::json* facts, std::string* error);

std::string GlText(const nlohmann::json& facts);
// The file --screenshot-back names for the runs that follow (empty: none).
void SetScreenshotBack(const std::string& path);
const std::string& ScreenshotBackPath();

// ---- Texture steps (gl/textures.cpp) ----
// How a texture step reaches the driver: an OPENGL_CMD with the step's
// context, and client memory holding bytes (its address).
struct TexCall {
  std::function<long(uint32_t sub, const std::vector<uint32_t>& payload, std::optional<uint32_t> cj_in,
                     uint32_t cj_out, std::vector<uint8_t>* out)>
      command;
  std::function<uint32_t(const std::vector<uint8_t>& bytes)> client_memory;
  std::function<bool(uint32_t context_id, uint32_t* handle)> context_handle;
};
struct TextureTable {
  std::vector<std::pair<uint32_t, uint32_t>> ids;  // script id, handle
};
bool CheckTextureStep(const nlohmann::json& s, std::string* error);
bool TextureStep(const nlohmann::json& s, const TexCall& call, TextureTable* table, nlohmann::json* js,
                 std::string* error);
// The textures' placement as the driver's read answers, and the texture
// memory they hold (heap and transient totals from the configuration query).
void TextureFacts(const TexCall& call, const TextureTable& table, uint32_t heap_words, uint32_t transient_words,
                  nlohmann::json* facts);

// The reply of query_config (144 bytes) by the names of its words (words
// 23 to 35 as "aulReserved"), with the feature flags also by name.
nlohmann::json QueryConfigFacts(const std::vector<uint8_t>& out);

constexpr size_t kStepWords = 64;   // chip words kept per step
constexpr size_t kTextWords = 8;    // of them shown in the text

}  // namespace simgl
