// trovasim gl: the fast-clear, buffer-region and GDI steps (clear,
// region_new, region_save, region_restore, region_delete, gdi; their script
// lines are in gl/gl.h). The session hands a context's step the client,
// window, handle and command buffer, and the gdi step the desktop and the
// script's windows.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/glclient.h"

namespace eng {
class Desktop;
}

namespace simgl {

struct MirrorContext {
  client::GlClient* gl = nullptr;
  HWND window = nullptr;
  ULONG handle = 0;
  client::CommandBuffer* buffer = nullptr;
  // Sets the context's command buffer up when it has none yet.
  std::function<bool(nlohmann::json* js, std::string* error)> ensure_buffer;
  // The region handles the script's region ids name.
  std::map<uint32_t, ULONG>* regions = nullptr;
};

struct GdiContext {
  eng::Desktop* desk = nullptr;
  client::GlClient* gl = nullptr;
  std::map<unsigned, HWND> windows;  // the script's windows by id
  std::string mode;
};

// The checks: false with *error naming the field of a malformed step.
// clear, region_new, the other region steps (save, restore, delete: "id"
// or "handle"), gdi.
bool CheckClearStep(const nlohmann::json& s, std::string* error);
bool CheckRegionNewStep(const nlohmann::json& s, std::string* error);
bool CheckRegionStep(const nlohmann::json& s, std::string* error);
bool CheckGdiStep(const nlohmann::json& s, std::string* error);
// The steps, each with the context it names (gdi: the desktop and the
// script's windows); a step's "reply" is there when it is made.
bool MakeClearStep(const nlohmann::json& s, MirrorContext& c, nlohmann::json* js, std::string* error);
bool MakeRegionNewStep(const nlohmann::json& s, MirrorContext& c, nlohmann::json* js, std::string* error);
bool MakeRegionSaveStep(const nlohmann::json& s, MirrorContext& c, nlohmann::json* js, std::string* error);
bool MakeRegionRestoreStep(const nlohmann::json& s, MirrorContext& c, nlohmann::json* js, std::string* error);
bool MakeRegionDeleteStep(const nlohmann::json& s, MirrorContext& c, nlohmann::json* js, std::string* error);
bool MakeGdiStep(const nlohmann::json& s, GdiContext& c, nlohmann::json* js, std::string* error);

}  // namespace simgl
