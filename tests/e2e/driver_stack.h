// The drivers as the platform brings them up on a built machine: the
// miniport loaded through the video port with its first video device open,
// the display driver loaded through the graphics-engine stand-in, and (when
// asked) a desktop enabled on them. The fixture base of the end-to-end
// tests that drive the display driver.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "engsim.h"
#include "hw/machine.h"
#include "mtrovam.h"
#include "ntsim.h"

template <class Base = ::testing::Test>
class DriverStackTest : public Base {
 protected:
  // The display driver as the engine loads it: its image by default; a
  // unit test that links the driver's objects hands the engine its own
  // DrvEnableDriver instead.
  virtual eng::Driver* LoadDisplay() { return eng::LoadDisplayDriver(TROVAD_PATH); }
  // Loads both drivers on the machine already built.
  void LoadDrivers() {
    ASSERT_EQ(nt::LoadMiniport(TROVAM_PATH), STATUS_SUCCESS) << nt::LastLoadError();
    ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &h_), STATUS_SUCCESS);
    driver_ = LoadDisplay();
    ASSERT_NE(driver_, nullptr) << eng::LastDriverError();
  }
  // Loads both drivers and enables a desktop in the mode.
  void EnableDesktop(ULONG width, ULONG height, ULONG bpp, ULONG hz) {
    LoadDrivers();
    if (!driver_) return;
    desk_ = std::make_unique<eng::Desktop>(driver_, h_);
    ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(width, height, bpp, hz)));
  }
#ifdef MTROVAD_PATH
  // The multi-board desktop: the miniport, the multi-board miniport
  // stand-in over its first video device, the multi-board display driver
  // and a desktop enabled in the mode.
  void EnableMultiDesktop(ULONG width, ULONG height, ULONG bpp, ULONG hz) {
    ASSERT_EQ(nt::LoadMiniport(TROVAM_PATH), STATUS_SUCCESS) << nt::LastLoadError();
    ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &h_), STATUS_SUCCESS);
    multi_ = mtrovam::Create(h_);
    ASSERT_NE(multi_, nullptr);
    driver_ = eng::LoadDisplayDriver(MTROVAD_PATH);
    ASSERT_NE(driver_, nullptr) << eng::LastDriverError();
    desk_ = std::make_unique<eng::Desktop>(driver_, multi_);
    ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(width, height, bpp, hz)));
  }
#endif
  // Disables the desktop and unloads the drivers (a second call does
  // nothing); the machine stays for the test's own checks.
  void UnloadDrivers() {
    desk_.reset();
    if (driver_) eng::UnloadDisplayDriver(driver_);
    if (multi_) mtrovam::Delete(multi_);
    if (h_) nt::CloseVideoDevice(h_);
    driver_ = nullptr;
    multi_ = nullptr;
    h_ = nullptr;
  }

  HANDLE h_ = nullptr;
  HANDLE multi_ = nullptr;  // the multi-board stand-in, when enabled
  eng::Driver* driver_ = nullptr;
  std::unique_ptr<eng::Desktop> desk_;
};
