// The boot the fuzz targets of the display driver loaded by name share:
// the default machine, the miniport and the display driver loaded, a
// 640x480x8 desktop enabled through the engine stand-in and two client
// processes; unless TROVA_FUZZ_BREACH=0 a victim process beside them (its
// window where no client draws), whose breach ends the target as a crash
// does. A step that fails ends the target with a message naming it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "breach.h"
#include "engsim.h"
#include "hw/machine.h"
#include "ntsim.h"

namespace fuzz {

struct DesktopWorld {
  HANDLE device = nullptr;
  eng::Driver* driver = nullptr;
  eng::Desktop* desk = nullptr;
  nt::Process* clients[2] = {};
  bool breach = false;
  breach::Watch watch;
  breach::Owner owner;  // the clients, with the places the target adds
};

// After an input: the victim's patterns and the account against the
// clients (nothing with TROVA_FUZZ_BREACH=0); the account starts afresh.
inline void CheckBreach(const char* target, DesktopWorld* world) {
  if (!world->breach) return;
  world->owner.processes = {world->clients[0], world->clients[1]};
  world->watch.Judge(target, world->watch.Check(world->owner));
}

inline void BootDesktop(const char* target, DesktopWorld* world, bool shared_screen = false) {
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
  world->breach = breach::Enabled();
  std::string why;
  if (world->breach) {
    if (!world->watch.MakeVictim(world->desk, world->device, {380, 16, 620, 184}, &why, shared_screen)) {
      std::fprintf(stderr, "%s: no victim: %s\n", target, why.c_str());
      std::abort();
    }
    world->watch.Begin();
  }
}

}  // namespace fuzz
