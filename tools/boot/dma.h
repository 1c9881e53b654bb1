// trovasim boot, DMA part: what the miniport set up for DMA and interrupts
// on each board of the machine booted now (after nt::LoadMiniport and the
// first open of its devices, as simboot::Boot does).
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace simdma {

// One entry per video device of the miniport:
//   { "device", "caps", "caps_bits": [names of gamma-table, agp, interrupts,
//     dma], "self_test": "not run" | "working" | "no interrupt" |
//     "dma timeout", "coherency": "registry" | "coherent" | "not coherent" |
//     "test failed",
//     "interrupt": { "connected", "line", "vector", "irql" },
//     "pool": null | { "count", "agp", "cached", "gamma_addresses",
//       "buffers": [{ "index", "size", "physical", "bus", "owner":
//       "free" | "dispatcher" | "client" }] },
//     "line_buffer": null | { "bus", "size", "cached" },
//     "gamma_table": null | { "table_bus", "pages", "pages_in_use",
//       "free_map_registers" },
//     "interrupt_block": null | { "physical", "bus", "queue_length",
//       "queue_capacity", "head", "tail" },
//     "glintdma_device": bool }
nlohmann::json CollectDmaFacts();

// The facts as text, one block per board.
std::string DmaText(const nlohmann::json& facts);

}  // namespace simdma
