// The switch over the models' speed shortcuts. Each shortcut (a DMA unit's
// page-at-once copy, the early answer of a plain register read, the
// rasteriser's narrow-fragment loops, ...) lives in a section marked
// "Shortcut:" beside the plain path it stands for, which stays the
// reference: tests run both and compare.
//
// TROVA_SIM_PLAIN=1 in the environment turns every shortcut off at once, so
// that a fault hunt can start from the plain model; tests flip the switch
// with SetShortcuts. Models that copy the switch into a knob of their own
// (the rasteriser's closed-form walks and kept set-up) read it when they
// are built.
#pragma once

namespace hw {

namespace detail {
extern bool shortcuts_on;
}

// Whether the shortcuts are on (the default, unless TROVA_SIM_PLAIN is set).
inline bool Shortcuts() { return detail::shortcuts_on; }
// Turns them on or off from now on (the routes remembered to device
// regions are made again); returns what they were.
bool SetShortcuts(bool on);

}  // namespace hw
