// What the script tests share: the names of the JSON scripts in a folder
// and the RGB pixels of a screenshot trovasim wrote.
#pragma once
#include <png.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

inline std::set<std::string> JsonFilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".json") names.insert(e.path().filename().string());
  return names;
}

inline bool ReadPng(const std::string& path, std::vector<png_byte>* rgb, unsigned* width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(image));
  *width = image.width;
  return png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
}
