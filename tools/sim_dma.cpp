// trovasim boot, DMA part (see sim_dma.h).
#include "sim_dma.h"

#include <cstdio>

#include "../miniport/tavodma.h"
#include "ntsimio.h"

using nlohmann::json;

namespace simdma {

namespace {

// digits is a minimum width: 0x1000 prints as 0x00001000, while a longer value such as 0x123456789
// keeps its nine digits. The buffer has room for the prefix, sixteen digits and the terminator.
std::string Hex(uint64_t v, int digits = 8) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

// A value that is none of the three results reads as "not run", so a new self-test result needs
// its own case here or it is reported as a test that did not happen.
const char* SelfTestName(ULONG v) {
  switch (v) {
    case TAVO_SELF_TEST_WORKING: return "working";
    case TAVO_SELF_TEST_NO_INTERRUPT: return "no interrupt";
    case TAVO_SELF_TEST_DMA_TIMEOUT: return "dma timeout";
    default: return "not run";
  }
}

// Values other than 1 to 3 fall to "registry", zero among them.
const char* CoherencyName(ULONG v) {
  switch (v) {
    case 1: return "coherent";
    case 2: return "not coherent";
    case 3: return "test failed";
    default: return "registry";
  }
}

// Builds the facts of one board from the miniport's device extension, which it casts without a
// check; CollectDmaFacts tests the size first. Optional parts that are absent are stored as null,
// not left out, because DmaText looks their keys up before it tests for null.
json BoardFacts(const nt::VideoDeviceInfo& dev) {
  auto hwde = static_cast<PHW_DEVICE_EXTENSION>(dev.extension);
  PTAVO_DMA_STATE st = TavoDma(hwde);
  const ULONG caps = hwde->ulCapabilities;
  json b;
  b["device"] = dev.name;
  b["caps"] = Hex(caps);
  json bits = json::array();
  const std::pair<ULONG, const char*> names[] = {{GLINT_CAPS_GAMMA_TABLE, "gamma-table"},
                                                 {GLINT_CAPS_AGP, "agp"},
                                                 {GLINT_CAPS_INTERRUPTS, "interrupts"},
                                                 {GLINT_CAPS_DMA, "dma"}};
  // A set bit without an entry in the table shows up only in the hexadecimal caps; with no listed
  // bit set DmaText prints "none".
  for (const auto& [bit, name] : names)
    if (caps & bit) bits.push_back(name);
  b["caps_bits"] = bits;
  b["self_test"] = SelfTestName(st->ulSelfTest);
  b["coherency"] = CoherencyName(st->ulCoherency);
  b["interrupt"] = {{"connected", st->pInterrupt != nullptr},
                    {"line", nt::VectorLine(st->ulVector)},
                    {"vector", st->ulVector},
                    {"irql", st->Irql}};

  if (PDMA_BUFFER_POOL pool = pTavoPool(hwde)) {
    json buffers = json::array();
    for (ULONG i = 0; i < pool->ulCount; i++) {
      const DMA_BUFFER_ENTRY& e = pool->Entry[i];
      // The owner word decides first: an entry with ulOwner zero is free whatever ulReserved36
      // holds. With an owner, a 2 there gives "client" and another value "dispatcher".
      const char* owner = !e.ulOwner ? "free" : e.ulReserved36 == 2 ? "client" : "dispatcher";
      buffers.push_back({{"index", i},
                         {"size", e.ulSize},
                         {"physical", Hex(static_cast<uint64_t>(e.Physical.QuadPart))},
                         {"bus", Hex(static_cast<uint64_t>(e.Dma.QuadPart))},
                         {"owner", owner}});
    }
    b["pool"] = {{"count", pool->ulCount},
                 {"agp", st->bAgpPool != 0},
                 {"cached", pool->ulCached != 0},
                 {"gamma_addresses", st->ulPoolGamma != 0},
                 {"buffers", buffers}};
  } else {
    b["pool"] = nullptr;
  }
  const LINE_BUFFER_INFO& lb = hwde->LineBuffer;
  // The kernel address is the sign that the line buffer exists. Both arms are made json so that
  // the conditional has one type.
  b["line_buffer"] = lb.pvKernelAddress ? json{{"bus", Hex(lb.ulBusAddressLow)}, {"size", lb.ulSize}, {"cached", lb.ulCached != 0}}
                                        : json(nullptr);
  b["gamma_table"] = st->bGammaTable ? json{{"table_bus", Hex(static_cast<uint64_t>(st->TableBus.QuadPart))},
                                            {"pages", st->ulPagesCovered},
                                            {"pages_in_use", st->ulPagesInUse},
                                            {"free_map_registers", st->ulFreeMapRegisters}}
                                     : json(nullptr);
  if (PInterruptCmdBuf icb = pTavoInterruptBlock(hwde)) {
    const DMA_BUFFER_DESC& d = hwde->InterruptCmdBufDesc;
    b["interrupt_block"] = {{"physical", Hex(d.ulBusAddressLow)}, {"bus", Hex(d.ulFlags)},
                            {"queue_length", icb->ulQueueLength}, {"queue_capacity", icb->ulQueueCapacity},
                            {"head", icb->ulHead},                {"tail", icb->ulTail}};
  } else {
    b["interrupt_block"] = nullptr;
  }
  b["glintdma_device"] = st->pGlintDmaDevice != nullptr;
  return b;
}

}  // namespace

json CollectDmaFacts() {
  json boards = json::array();
  // A device without an extension has nothing to read, and one of another size has another layout.
  // The cast in BoardFacts relies on both tests.
  for (const nt::VideoDeviceInfo& d : nt::VideoDevices())
    if (d.extension && d.extension_size == sizeof(HW_DEVICE_EXTENSION)) boards.push_back(BoardFacts(d));
  return boards;
}

// Turns the array from CollectDmaFacts into text. Keys and value types must match what BoardFacts
// stores: get throws on a value of the wrong kind, and a const object must not be indexed with a
// key it lacks.
std::string DmaText(const json& facts) {
  std::string out;
  for (const json& b : facts) {
    std::string bits;
    // The space goes before a name once bits has text, so "agp" and "dma" give "agp dma" without a
    // trailing space.
    for (const auto& n : b["caps_bits"]) bits += (bits.empty() ? "" : " ") + n.get<std::string>();
    out += b["device"].get<std::string>() + ": DMA caps " + b["caps"].get<std::string>() + " (" +
           (bits.empty() ? "none" : bits) + ")\n";
    out += "  interrupt self-test: " + b["self_test"].get<std::string>();
    // The newline comes with the coherency text below, so the interrupt details can be added to
    // this line or left out.
    if (b["interrupt"]["connected"].get<bool>())
      out += ", line " + std::to_string(b["interrupt"]["line"].get<uint32_t>()) + " at IRQL " +
             std::to_string(b["interrupt"]["irql"].get<uint32_t>());
    out += "\n  cache coherency: " + b["coherency"].get<std::string>() + "\n";
    // The pool, line buffer, Gamma table and interrupt block can be null, so each is tested before
    // its fields are read.
    if (b["pool"].is_null()) {
      out += "  DMA pool: none\n";
    } else {
      const json& p = b["pool"];
      out += "  DMA pool: " + std::to_string(p["count"].get<uint32_t>()) + " buffers, " +
             (p["agp"].get<bool>() ? "AGP write-combined" : "contiguous") +
             (p["cached"].get<bool>() ? ", cached" : ", uncached") +
             (p["gamma_addresses"].get<bool>() ? ", Gamma logical addresses" : ", bus addresses") + "\n";
      for (const json& e : p["buffers"])
        out += "    " + std::to_string(e["index"].get<uint32_t>()) + ": " + std::to_string(e["size"].get<uint32_t>()) +
               " bytes at " + e["physical"].get<std::string>() + ", bus " + e["bus"].get<std::string>() + ", " +
               e["owner"].get<std::string>() + "\n";
    }
    if (!b["line_buffer"].is_null())
      out += "  line buffer: bus " + b["line_buffer"]["bus"].get<std::string>() + "\n";
    if (!b["gamma_table"].is_null())
      out += "  Gamma table: " + std::to_string(b["gamma_table"]["pages"].get<uint32_t>()) + " pages at " +
             b["gamma_table"]["table_bus"].get<std::string>() + ", " +
             std::to_string(b["gamma_table"]["pages_in_use"].get<uint32_t>()) + " in use\n";
    if (!b["interrupt_block"].is_null())
      out += "  interrupt block at " + b["interrupt_block"]["physical"].get<std::string>() + ", queue length " +
             std::to_string(b["interrupt_block"]["queue_length"].get<uint32_t>()) + "\n";
    out += std::string("  GlintDMA device: ") + (b["glintdma_device"].get<bool>() ? "yes" : "no") + "\n";
  }
  return out;
}

}  // namespace simdma
