// trovasim gl: the read-back, frame-buffer copy and host-texturing steps
// (read_pixels, copy_pixels, textured; their script lines are in
// gl/gl.h). The session hands each step the context's client, window,
// handle and command buffer.
#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/glclient.h"

namespace simgl {

struct HostTexContext {
  client::GlClient* gl = nullptr;
  HWND window = nullptr;
  ULONG handle = 0;
  client::CommandBuffer* buffer = nullptr;
  // Sets the context's command buffer up when it has none yet (false with
  // *error when it cannot be had).
  std::function<bool(nlohmann::json* js, std::string* error)> ensure_buffer;
};

// The checks: false with *error naming the field of a malformed step.
bool CheckReadPixelsStep(const nlohmann::json& s, std::string* error);
bool CheckCopyPixelsStep(const nlohmann::json& s, std::string* error);
bool CheckTexturedStep(const nlohmann::json& s, std::string* error);
// The steps, each with the context it names.
bool MakeReadPixelsStep(const nlohmann::json& s, HostTexContext& c, nlohmann::json* js, std::string* error);
bool MakeCopyPixelsStep(const nlohmann::json& s, HostTexContext& c, nlohmann::json* js, std::string* error);
bool MakeTexturedStep(const nlohmann::json& s, HostTexContext& c, nlohmann::json* js, std::string* error);
// Where the values read back go (--dump): every read_pixels step's words,
// little-endian, in step order; empty: nowhere. Truncated at each run.
void SetReadPixelsDump(const std::string& path);

}  // namespace simgl
