// Loading of driver images for the stand-ins: the video port loads a
// miniport, the graphics engine a display driver (DrvEnableDriver) and
// EngLoadImage the client graphics library, all through this one loader.
//
// An image is a shared object opened with RTLD_NOW | RTLD_LOCAL, so the
// same-named symbols of two loaded drivers stay apart. A bare name is looked
// up in the directory of the stand-in library; a name with a '/' is a path.
#pragma once
#include <string>

namespace nt::image {

struct Image {
  void* handle = nullptr;
  std::string path;      // as opened
  std::string name;      // file name without directory and extension ("trovam")
};

// The path a name resolves to.
std::string ResolvePath(const std::string& name_or_path);

// Opens the image. False (with *error from the dynamic loader) when it
// cannot be loaded. *was_resident (optional) says whether the image was
// still in memory from an earlier load, so its globals are not fresh.
bool Load(const std::string& name_or_path, Image* out, std::string* error, bool* was_resident = nullptr);

// The address of an exported symbol, or nullptr.
void* Symbol(const Image& image, const char* symbol);

// Closes the image (nothing for an image that was never opened).
void Unload(Image* image);

}  // namespace nt::image
