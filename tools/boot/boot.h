// trovasim boot and reset: boot a machine through the kernel and video-port
// stand-ins exactly as the platform would (the miniport image is loaded by
// name, its find-adapter callback runs per PCI bus, every video device is
// opened once, which runs the initialize callback) and report what a person
// debugging a board wants to see.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace simboot {

// Loads the machine description, then the miniport, and opens every video
// device. The facts:
//   "machine", "driver_entry" (NTSTATUS), "load_error",
//   "boards": [{ "device", "board_number", "pci_address", "bus", "board_code",
//                "name", "caps", "caps_bits", "initialized",
//                "devices": [{ "index", "chip_code", "chip", "revision",
//                               "dac_code", "dac", "memory_kb" }],
//                "device_info": [11 words],
//                "resources": [{ "type", "share", "start", "length", "level",
//                                "vector" }], "resource_conflict" }],
//   "claims": [{ "owner", "space", "start", "length", "shared" }],
//   "registry": { value path: number | string | [bytes] },
//   "faults": [text]
// Returns false (with *error) when the machine cannot be loaded.
bool Boot(const std::string& machine_path, nlohmann::json* facts, std::string* error,
          const std::string& miniport = "trovam.so");

// Boots the machine built now (hw::BuildMachine or hw::LoadMachine*) as
// Boot does after loading its file; for tests that edit a description.
nlohmann::json BootBuiltMachine(const std::string& miniport = "trovam.so");

// Boots as above, then runs the reset routines (the system's reset to text
// mode). Adds "reset": { "int10": [{ "device", "eax" }], "registry_deleted":
// [value paths], "vga": [{ "address", "command" }] }.
bool Reset(const std::string& machine_path, nlohmann::json* facts, std::string* error,
           const std::string& miniport = "trovam.so");

// The boards of the machine file that the boot left unclaimed and why the
// miniport refused each, learnt as a person would: the hardware library's
// own detection (every board it numbers, opened through its public calls)
// on a fresh copy of the machine, against the boards the boot claimed
// (the "boards" of its facts) and the miniport's documented rule (it
// claims only boards 0xA40 and 0xB10, all of the first claimed board's
// code). Each entry: { "board", "pci", "family", "board_code", "name",
// "reason" } (board code and name only for a board the library opened).
// The fresh copy replaces the machine booted now: call it last.
nlohmann::json Refusals(const std::string& machine_path, const nlohmann::json& boot_facts);

// "the miniport claimed no board", with the refusals one a line.
std::string NoBoardClaimed(const nlohmann::json& refusals);

// The boot facts as text.
std::string BootText(const nlohmann::json& facts);
std::string ResetText(const nlohmann::json& facts);

// The facts of the machine booted now (after nt::LoadMiniport), without
// loading anything; used by Boot and by tests.
nlohmann::json CollectBootFacts();

}  // namespace simboot
