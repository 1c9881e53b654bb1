/*
 * Turns numeric codes into text by a linear search through small constant tables, one for each
 * kind of number. The public lookups hand their table to one shared template, and a number missing
 * from it comes back as an empty string. The status text builds on the same lookup and falls back
 * to the bare hexadecimal number.
 */
#include "common/names.h"

#include <cstdio>

#include "gfxlib.h"
#include "ntbase.h"
#include "ntio.h"
#include "ntkern.h"

namespace simnames {

namespace {

struct Name {
  uint32_t value;
  const char* name;
};

// N comes from the array itself, so a table can grow without a count to update. The first matching
// row wins if two rows hold the same value.
template <size_t N>
std::string Find(const Name (&table)[N], uint32_t value) {
  for (const Name& n : table)
    if (n.value == value) return n.name;
  return "";
}

// #x takes the argument before macro expansion, so the text is the constant's name while the
// number is its value. The cast avoids a narrowing error in the braces for status constants that
// are negative as signed numbers.
#define NAMED(x) {static_cast<uint32_t>(x), #x}

const Name kStatus[] = {
    NAMED(STATUS_SUCCESS),
    NAMED(STATUS_PENDING),
    NAMED(STATUS_DATATYPE_MISALIGNMENT),
    NAMED(STATUS_BUFFER_OVERFLOW),
    NAMED(STATUS_NO_MORE_ENTRIES),
    NAMED(STATUS_UNSUCCESSFUL),
    NAMED(STATUS_NOT_IMPLEMENTED),
    NAMED(STATUS_ACCESS_VIOLATION),
    NAMED(STATUS_INVALID_HANDLE),
    NAMED(STATUS_INVALID_PARAMETER),
    NAMED(STATUS_NO_SUCH_DEVICE),
    NAMED(STATUS_INVALID_DEVICE_REQUEST),
    NAMED(STATUS_NO_MEMORY),
    NAMED(STATUS_CONFLICTING_ADDRESSES),
    NAMED(STATUS_NOT_MAPPED_VIEW),
    NAMED(STATUS_INVALID_VIEW_SIZE),
    NAMED(STATUS_ACCESS_DENIED),
    NAMED(STATUS_BUFFER_TOO_SMALL),
    NAMED(STATUS_OBJECT_TYPE_MISMATCH),
    NAMED(STATUS_OBJECT_NAME_INVALID),
    NAMED(STATUS_OBJECT_NAME_NOT_FOUND),
    NAMED(STATUS_OBJECT_NAME_COLLISION),
    NAMED(STATUS_OBJECT_PATH_SYNTAX_BAD),
    NAMED(STATUS_REVISION_MISMATCH),
    NAMED(STATUS_INVALID_IMAGE_FORMAT),
    NAMED(STATUS_INSUFFICIENT_RESOURCES),
    NAMED(STATUS_DEVICE_DOES_NOT_EXIST),
};

const Name kBusKinds[] = {
    {GFX_BUS_NONE, "none"},
    {GFX_BUS_SETUP_PORT, "setup port"},
    {GFX_BUS_VL_SELECT, "VL select"},
    {GFX_BUS_ISA_SELECT, "ISA select"},
    {GFX_BUS_PCI, "PCI"},
};

const Name kSelectStates[] = {{0, "off"}, {1, "on"}, {2, "never switched"}};

const Name kApertureKinds[] = {
    {GFX_AP_VGA_WINDOW, "VGA window"},
    {GFX_AP_LINEAR, "linear frame buffer"},
    {GFX_AP_S3_MMIO, "S3 registers"},
    {GFX_AP_S3_MMIO_NEW, "S3 new MMIO registers"},
    {GFX_AP_LOCAL_BUFFER, "local buffer"},
    {GFX_AP_FIXED, "fixed range"},
    {GFX_AP_KEEP, "kept mapped"},
    {GFX_AP_GLINT_CTRL, "control registers"},
};

}  // namespace

std::string NtStatus(uint32_t status) { return Find(kStatus, status); }
std::string BusKind(uint32_t kind) { return Find(kBusKinds, kind); }
std::string SelectState(uint32_t state) { return Find(kSelectStates, state); }
std::string ApertureKind(uint32_t kind) { return Find(kApertureKinds, kind); }

std::string NtStatusText(uint32_t status) {
  char b[16];
  // Ten characters and the terminator fit in b: status 5 gives 0x00000005.
  std::snprintf(b, sizeof b, "0x%08X", status);
  const std::string name = NtStatus(status);
  return name.empty() ? b : std::string(b) + " (" + name + ")";
}

}  // namespace simnames
