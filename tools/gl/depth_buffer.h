// trovasim gl: the depth_buffer step. Where the board keeps a window's
// depth values: its own local-buffer memory (GLINT boards), or off-screen
// frame-buffer lines that the driver carved out at surface enable
// (PERMEDIA-class boards, which have no local buffer). The step clears the
// window's depth through one of its contexts (GLINT_CMD_LB_CLEAR, as the
// clear step sends it) and reads the board memory the clear changed.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "gl/mirror.h"

namespace simgl {

// False with *error naming the field for a malformed step.
bool CheckDepthBufferStep(const nlohmann::json& s, std::string* error);
// m is a context of the step's window; pitch the frame buffer's line in
// bytes and screen_lines the desktop's height. Facts: "depth_buffer" {
// "memory" ("local_buffer" or "frame_buffer"), "changed_bytes", for the
// local buffer "frame_buffer_changed" (frame-buffer bytes the clear changed
// too), and for the frame buffer "lines" [first, end) (frame-buffer lines
// holding the changed words), "below_screen" (every one below the desktop),
// "screen_changed" (a byte of the desktop changed) }.
bool MakeDepthBufferStep(const nlohmann::json& s, MirrorContext& m, long pitch, long screen_lines, nlohmann::json* js,
                         std::string* error);

// The text line of a depth_buffer step's facts.
std::string DepthBufferText(const nlohmann::json& step);

}  // namespace simgl
