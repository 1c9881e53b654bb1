// The driver-image loader shared by the video port and the engine stand-in.
#include <gtest/gtest.h>

#include <string>

#include "nt/image.h"

namespace {

// Loads driver images by path or bare name, looks up their exports and unloads them, with an Image
// carrying the handle between the calls. Each successful load needs its own unload: while one is
// open, another load of the same file reports it as resident.
TEST(ImageLoader, LoadsByPathFindsExportsAndTellsAResidentImage) {
  nt::image::Image first, second;
  std::string error;
  ASSERT_TRUE(nt::image::Load(NT_FAKE_MINIPORT, &first, &error)) << error;
  EXPECT_EQ(first.name, "nt_fake_miniport");
  EXPECT_NE(nt::image::Symbol(first, "DriverEntry"), nullptr);
  EXPECT_EQ(nt::image::Symbol(first, "NoSuchEntry"), nullptr);

  // Opened again while the first is open: the globals would not be fresh.
  bool resident = false;
  ASSERT_TRUE(nt::image::Load(NT_FAKE_MINIPORT, &second, &error, &resident));
  EXPECT_TRUE(resident);
  nt::image::Unload(&second);
  nt::image::Unload(&first);
  EXPECT_EQ(first.handle, nullptr);
  EXPECT_EQ(nt::image::Symbol(first, "DriverEntry"), nullptr);
  nt::image::Unload(&first);  // harmless

  // Both earlier loads are undone, so the image had left memory and this load gets fresh globals.
  ASSERT_TRUE(nt::image::Load(NT_FAKE_MINIPORT, &first, &error, &resident));
  EXPECT_FALSE(resident);
  nt::image::Unload(&first);
}

TEST(ImageLoader, BareNamesResolveBesideTheStandInsAndMissingImagesFail) {
  // A bare name gains a directory, while one that already contains a slash is returned unchanged.
  const std::string path = nt::image::ResolvePath("trovad.so");
  EXPECT_NE(path.find('/'), std::string::npos);
  EXPECT_EQ(path.substr(path.rfind('/')), "/trovad.so");
  EXPECT_EQ(nt::image::ResolvePath("./x/trovad.so"), "./x/trovad.so");

  nt::image::Image img;
  std::string error;
  EXPECT_FALSE(nt::image::Load("no_such_driver.so", &img, &error));
  // A failed load leaves no handle behind and says why in error.
  EXPECT_EQ(img.handle, nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
