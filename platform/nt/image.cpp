// The driver-image loader of the stand-ins (see image.h).
#include "nt/image.h"

#include <dlfcn.h>

#include "video.h"

namespace nt::image {

namespace {

// The directory of the stand-in library: drivers are installed beside it.
std::string StandInDirectory() {
  // dladdr on a function of this library yields the path of the shared object that holds it.
  // Without a path or a '/', the current directory serves.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&VideoPortInitialize), &info) || !info.dli_fname) return ".";
  std::string p = info.dli_fname;
  size_t cut = p.rfind('/');
  return cut == std::string::npos ? "." : p.substr(0, cut);
}

}  // namespace

std::string ResolvePath(const std::string& name_or_path) {
  return name_or_path.find('/') == std::string::npos ? StandInDirectory() + "/" + name_or_path : name_or_path;
}

bool Load(const std::string& name_or_path, Image* out, std::string* error, bool* was_resident) {
  *out = Image{};
  out->path = ResolvePath(name_or_path);
  out->name = out->path.substr(out->path.rfind('/') + 1);
  // Cuts at the first dot, so "trovam.so.1" becomes "trovam".
  if (size_t dot = out->name.find('.'); dot != std::string::npos) out->name.resize(dot);
  if (was_resident) *was_resident = false;
  // RTLD_NOLOAD returns a handle only for an image already in memory. This must come before the
  // real dlopen, and the handle is closed again because it counts as a reference.
  if (void* old = dlopen(out->path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    if (was_resident) *was_resident = true;
    dlclose(old);
  }
  out->handle = dlopen(out->path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!out->handle) {
    const char* e = dlerror();
    if (error) *error = e ? e : "cannot load " + out->path;
    return false;
  }
  return true;
}

void* Symbol(const Image& image, const char* symbol) {
  return image.handle ? dlsym(image.handle, symbol) : nullptr;
}

void Unload(Image* image) {
  if (image->handle) dlclose(image->handle);
  // Cleared so that a second Unload does nothing and Symbol returns nullptr.
  image->handle = nullptr;
}

}  // namespace nt::image
