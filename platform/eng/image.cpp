// Kernel images for display drivers: EngLoadImage, EngFindImageProcAddress
// and EngUnloadImage over fake images registered by name and image files in
// the stand-in directory, and the loader shared with the display drivers.
#include <algorithm>
#include <cctype>

#include "eng/engint.h"
#include "standins/registry.h"

namespace eng {
namespace {

// Hands out image handles by name, backed either by a registered list of exports or by a file the
// loader opens. A load looks first among the loaded records, then among the registered fakes, and
// only then opens a file. The handle is the record's address, which symbol lookup and unload
// search for in the loaded list. Records are reference counted, and the tables and the error text
// are changed under the engine's lock.
struct Image {
  std::string name;
  uint32_t references = 0;
  nt::image::Image file;           // a file image
  bool fake = false;
  std::vector<ImageExport> exports;  // of a fake image
};

struct Images {
  std::map<std::string, std::vector<ImageExport>> fakes;  // by folded name
  std::vector<std::unique_ptr<Image>> loaded;
  std::string error;
};

// Takes the lock here because ResetImages does not lock for itself.
struct ImageState : hw::StandInState, Images {
  void Reset() override {
    std::lock_guard g(detail::Lock());
    detail::ResetImages();
  }
};

Images& I() {
  static Images* i = &hw::StandIns().Get<ImageState>(hw::StandIn::kEngImages);
  return *i;
}

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
std::string Fold(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares addresses without dereferencing the handle, so null or an unloaded handle simply finds
// nothing.
Image* FindLoaded(HANDLE h) {
  for (auto& i : I().loaded)
    if (i.get() == h) return i.get();
  return nullptr;
}

}  // namespace

// Replaces an earlier registration of the same folded name; images already loaded keep their own
// copy of the exports.
void RegisterImage(const std::string& name, std::vector<ImageExport> exports) {
  std::lock_guard g(detail::Lock());
  I().fakes[Fold(name)] = std::move(exports);
}

void UnregisterImage(const std::string& name) {
  std::lock_guard g(detail::Lock());
  I().fakes.erase(Fold(name));
}

std::vector<LoadedImage> LoadedImages() {
  std::lock_guard g(detail::Lock());
  std::vector<LoadedImage> out;
  for (const auto& i : I().loaded) out.push_back(LoadedImage{i->name, i->references, i->fake});
  return out;
}

const std::string& LastImageError() { return I().error; }

namespace detail {

bool OpenImage(const std::string& name_or_path, nt::image::Image* out, std::string* error) {
  bool resident = false;
  if (!nt::image::Load(name_or_path, out, error, &resident)) return false;
  if (resident) {
    *error = out->path + " is still resident from an earlier load";
    // The load itself succeeded, so it has to be undone before refusing; the message above reads
    // the path first.
    nt::image::Unload(out);
    return false;
  }
  return true;
}

hw::StandInState* MakeImageState() { return new ImageState; }

void ResetImages() {
  Images& i = I();
  for (auto& img : i.loaded) nt::image::Unload(&img->file);
  i.loaded.clear();
  i.fakes.clear();
  i.error.clear();
}

}  // namespace detail
}  // namespace eng

PLAT_API HANDLE EngLoadImage(LPWSTR pwszDriver) {
  std::lock_guard g(eng::detail::Lock());
  eng::Images& im = eng::I();
  if (!pwszDriver) return nullptr;
  std::string name;
  for (size_t n = 0; pwszDriver[n] && n < 260; ++n) {
    const WCHAR c = pwszDriver[n];
    if (c >= 0x80) {
      im.error = "image names are ASCII";
      return nullptr;
    }
    name.push_back(static_cast<char>(c));
  }
  // Images come from the image directory only.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
      name == "..") {
    im.error = "not an image name: " + name;
    return nullptr;
  }
  // "Foo.dll" and "FOO.DLL" share one record, which keeps the spelling of the first load.
  const std::string key = eng::Fold(name);
  for (auto& i : im.loaded)
    if (eng::Fold(i->name) == key) {
      ++i->references;
      return i.get();
    }
  auto img = std::make_unique<eng::Image>();
  img->name = name;
  img->references = 1;
  // A fake hides a file of the same name.
  if (auto it = im.fakes.find(key); it != im.fakes.end()) {
    img->fake = true;
    img->exports = it->second;
  } else {
    if (!eng::detail::OpenImage(name, &img->file, &im.error)) return nullptr;
  }
  im.loaded.push_back(std::move(img));
  return im.loaded.back().get();
}

PLAT_API PVOID EngFindImageProcAddress(HANDLE hModule, LPSTR lpProcName) {
  std::lock_guard g(eng::detail::Lock());
  eng::Image* img = eng::FindLoaded(hModule);
  if (!img || !lpProcName) return nullptr;
  if (img->fake) {
    // Export names match by exact case, unlike image names.
    for (const eng::ImageExport& e : img->exports)
      if (e.name == lpProcName) return e.address;
    return nullptr;
  }
  return nt::image::Symbol(img->file, lpProcName);
}

PLAT_API VOID EngUnloadImage(HANDLE hModule) {
  std::lock_guard g(eng::detail::Lock());
  eng::Image* img = eng::FindLoaded(hModule);
  // With two references the first call leaves one and returns; the second reaches zero and goes on
  // to unload.
  if (!img || --img->references) return;
  // Must precede the erase, which destroys the record that holds the file.
  nt::image::Unload(&img->file);
  std::erase_if(eng::I().loaded, [&](const auto& p) { return p.get() == img; });
}
