// trovasim desktop and draw with --driver mtrovad: the multi-board display
// driver loaded through the engine stand-in over the multi-board miniport
// stand-in (mtrovam.h), one desktop over every board the miniport claimed.
//
// Desktop facts: "machine", "mode" (asked), "driver": { "name",
// "version", "functions": [DDI names] }, "surface": { "cx", "cy" } (the
// desktop), "modes": [{ "dmSize", "dmDeviceName", "dmPelsWidth",
// "dmPelsHeight", "dmBitsPerPel", "dmDisplayFrequency" }] (DrvGetModes as
// the engine asks it), "boards": [{ "rect": [left, top, right, bottom] (the
// board's screen in the desktop, as the driver wrote ScreenOriginX/Y and
// ScreenSizeCX/CY for the board), "mode" ("1024x768x8@60", the board's
// current mode as its miniport reports it), "slots": ["00:05.0", ...] (the
// board's PCI functions) }], "selects" { "requests", "failed" } (what the
// multi-board miniport was asked), "teardown" as for one board, and
// "screenshot" (the whole desktop, every board at its rectangle).
//
// Draw facts: those of the desktop but "modes", and "calls": [{ "call",
// "entry", "differing_pixels" (the desktop against the engine's drawing of
// the call on the desktop as it was before it, on the mode's colour bits),
// "differing_in_unused_bits" (when not 0: pixels unlike only in the bits no
// colour uses), "boards": [{ "board", "changed_pixels", "words" (input
// words its chips received) }] }], "differing_pixels" (the total),
// "call_count", boards[i]["calls"] (the calls whose pixels or words reached
// board i), "failed" as for one board.
#pragma once
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "winddi.h"

namespace eng {
struct Driver;
class Desktop;
}

namespace simdraw {
class DrawStore;
struct Script;
}

namespace simmulti {

bool Desktop(const std::string& machine_path, const std::string& mode, const std::string& screenshot_path,
             nlohmann::json* facts, std::string* error);
bool Draw(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
          nlohmann::json* facts, std::string* error);
bool DrawScript(const std::string& machine_path, const nlohmann::json& script, const std::string& screenshot_path,
                nlohmann::json* facts, std::string* error);

// The same on a machine already booted, over its open video device and the
// loaded mtrovad.so, both left as they are (the draw fuzz target keeps its
// machine and the driver's image for every input). front, when given, gets
// the multi-board device made for the script and returns the device the
// desktop is enabled on (a device in front of it that answers some requests
// itself; the draw fuzz target's kept mode lists). store, when given, holds
// the memory of the desktop's pictures across calls (simdraw::DrawStore).
bool DrawOnDriver(HANDLE video, eng::Driver* driver, const nlohmann::json& script, nlohmann::json* facts,
                  std::string* error, const std::function<HANDLE(HANDLE multi)>& front = {},
                  simdraw::DrawStore* store = nullptr);
// The same with the script already parsed (its "changes" and "words" as
// it says).
bool DrawOnDriver(HANDLE video, eng::Driver* driver, const simdraw::Script& script, nlohmann::json* facts,
                  std::string* error, const std::function<HANDLE(HANDLE multi)>& front = {},
                  simdraw::DrawStore* store = nullptr);

// A multi-board desktop for another command (trovasim gl): the machine
// booted, mtrovad.so over the multi-board miniport stand-in and the desktop
// enabled in the mode. Open adds "machine", "mode", "driver" and "surface"
// to *facts; BoardFacts gives "boards" as the desktop command shows them
// (with "words": the input words each board's chips received since Open);
// Close tears everything down and adds "selects" and "teardown".
class MultiDesktop {
 public:
  MultiDesktop();
  ~MultiDesktop();
  MultiDesktop(const MultiDesktop&) = delete;
  MultiDesktop& operator=(const MultiDesktop&) = delete;
  bool Open(const std::string& machine_path, const std::string& mode, nlohmann::json* facts, std::string* error);
  eng::Desktop* desktop() const;
  nlohmann::json BoardFacts() const;
  // Per board: the selections of it made so far, the input words its chips
  // received so far.
  std::vector<uint32_t> Selections() const;
  std::vector<uint64_t> Words() const;
  bool Screenshot(const std::string& path, nlohmann::json* facts, std::string* error) const;
  void Close(nlohmann::json* facts);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string DesktopText(const nlohmann::json& facts);
std::string DrawText(const nlohmann::json& facts);

}  // namespace simmulti
