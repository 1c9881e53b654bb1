#include "hw/shortcuts.h"

#include <cstdlib>
#include <cstring>

#include "hw/decode.h"

namespace hw {

namespace {
bool FromEnvironment() {
  const char* v = std::getenv("TROVA_SIM_PLAIN");
  return !(v && *v && std::strcmp(v, "0") != 0);
}
}  // namespace

bool detail::shortcuts_on = FromEnvironment();

bool SetShortcuts(bool on) {
  const bool was = detail::shortcuts_on;
  detail::shortcuts_on = on;
  // The routes remembered while they were on are not the plain way's.
  if (on != was) ++detail::route_epoch;
  return was;
}

}  // namespace hw
