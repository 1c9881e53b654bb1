// The boot the fuzz targets of the display driver loaded by name share:
// the default machine, the miniport and the display driver loaded, a
// 640x480x8 desktop enabled through the engine stand-in and two client
// processes. A step that fails ends the target with a message naming it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engsim.h"
#include "hw/machine.h"
#include "ntsim.h"

namespace fuzz {

struct DesktopWorld {
  HANDLE device = nullptr;
  eng::Driver* driver = nullptr;
  eng::Desktop* desk = nullptr;
  nt::Process* clients[2] = {};
};

inline void BootDesktop(const char* target, DesktopWorld* world) {
  std::string error;
  if (!hw::LoadMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/default.json", &error) ||
      nt::LoadMiniport(TROVAM_PATH) != STATUS_SUCCESS ||
      nt::OpenVideoDevice(nt::VideoDevices()[0].number, &world->device) != STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: cannot boot: %s %s\n", target, error.c_str(), nt::LastLoadError().c_str());
    std::abort();
  }
  world->driver = eng::LoadDisplayDriver(TROVAD_PATH);
  if (!world->driver) {
    std::fprintf(stderr, "%s: %s\n", target, eng::LastDriverError().c_str());
    std::abort();
  }
  world->desk = new eng::Desktop(world->driver, world->device);
  if (!world->desk->Enable(eng::MakeDevMode(640, 480, 8, 60))) std::abort();
  world->clients[0] = nt::CreateUserProcess("fuzz a");
  world->clients[1] = nt::CreateUserProcess("fuzz b");
}

}  // namespace fuzz
