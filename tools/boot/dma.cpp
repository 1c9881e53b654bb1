// trovasim boot, DMA part (see boot/dma.h).
#include "boot/dma.h"

#include <cstdio>

#include <cstddef>
#include <cstring>
#include <vector>

#include "common/client.h"
#include "gfxhw.h"
#include "gfxlib.h"
#include "hal.h"
#include "hw/glint.h"
#include "hw/glint_dma.h"
#include "hw/machine.h"
#include "ntsimio.h"
#include "tavoif.h"

using nlohmann::json;

namespace simdma {

namespace {

// Gamma registers: the page table's bus address and size in pages, and the
// command mode (bit 2: DMA addresses are logical, through the table).
constexpr u32 kGammaTableAddress = 0x0C00, kGammaTablePages = 0x0C08, kGammaCommandMode = 0x0C40;
constexpr u32 kCommandModeLogical = 0x4;
constexpr u32 kTableBytesPer8K = 12;
constexpr u32 kDmaAddress = 0x0028;  // the DMA engine's address register

std::string Hex(uint64_t v, int digits = 8) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

// The board's GLINT models, found by the board's PCI address.
const hw::Board* ModelBoard(HDL* h) {
  if (!h || !h->hdw[0] || !h->mbs || h->hdw[0]->board_num >= GFX_MAX_BOARDS) return nullptr;
  const u16 a = h->mbs->entry[h->hdw[0]->board_num].address;
  for (const auto& b : hw::M().boards)
    if (b->bus == (a >> 8) && b->device == ((a >> 3) & 31) && hw::GlintModel(b.get())) return b.get();
  return nullptr;
}

// Register of the Gamma front end (function 0), as the chip holds it.
u32 GammaRegister(const hw::Board* b, u32 offset) {
  const hw::GlintBoardModel* m = b ? hw::GlintModel(b) : nullptr;
  const hw::GlintChip* c = m ? m->ChipAt(0) : nullptr;
  return c && c->device_id == GLINT_CHIP_GAMMA ? c->Peek(offset, 4) : 0;
}

// The interrupt self-test is a two-word transfer of the words at
// InterruptCmdBuf.ulSelfTestWords (the block is page-aligned): one the DMA
// engine finished, or the last address programmed when it never finished.
// It worked when interrupts stayed on; without its interrupt DMA stays; a
// transfer that never ended leaves no DMA.
const char* SelfTest(const hw::Board* b, uint32_t caps) {
  const hw::GlintDmaModel* dma = b ? hw::GlintDma(b) : nullptr;
  constexpr u32 kAt = offsetof(InterruptCmdBuf, ulSelfTestWords);
  bool ran = dma && (dma->primary()->Peek(kDmaAddress, 4) & (PAGE_SIZE - 1)) == kAt;
  if (dma)
    for (const auto& t : dma->transfers)
      ran = ran || (!t.gamma && !t.to_host && t.words == 2 && (t.address & (PAGE_SIZE - 1)) == kAt);
  if (!ran) return "not run";
  if (caps & GLINT_CAPS_INTERRUPTS) return "working";
  return caps & GLINT_CAPS_DMA ? "no interrupt" : "dma timeout";
}

// The cache-coherency decision: the registry value when the miniport can
// read it; else the probe DMA, whose marker the chip holds in the probe
// register when the transfer saw the cached store.
constexpr u32 kProbeTag = 0xFD, kProbeMarker = 0x5A5A5A5A;
const char* Coherency(const simclient::Board& board, const hw::Board* b, uint32_t caps, bool* cached) {
  static const char16_t kName[] = u"GLintDMA.CachedBuffers";
  std::vector<uint8_t> req(TAVO_REG_REQUEST_HEADER + sizeof kName);
  auto* r = reinterpret_cast<RegValueRequest*>(req.data());
  r->ulTotalSize = static_cast<ULONG>(req.size());
  r->ulValueSize = sizeof(ULONG);
  r->ulDefault = 0x40000;
  r->ulKeySelector = TAVO_KEY_SERVICE;
  std::memcpy(r->wcName, kName, sizeof kName);
  if (board.Io(IOCTL_VIDEO_TAVO_REG_QUERY_ULONG, req.data(), r->ulTotalSize, req.data(), r->ulTotalSize) ==
      NO_ERROR) {
    *cached = r->ulValue != 0;
    return "registry";
  }
  *cached = false;
  if (!(caps & GLINT_CAPS_DMA)) return "test failed";
  const hw::GlintBoardModel* m = b ? hw::GlintModel(b) : nullptr;
  if (m)
    for (const hw::GlintChip* c : m->chips)
      if (c && c->Peek(0x8000 + 8 * kProbeTag, 4) == kProbeMarker) {
        *cached = true;
        return "coherent";
      }
  return "not coherent";
}

// Pool buffers mapped into the simulator's own process were mapped through
// the dispatcher's request; mappings of client processes are not seen.
// The nonzero 32-bit words of the n at p, 64 at a time past a block
// that is all zero (most of a Gamma table is).
u32 NonzeroWords(const u8* p, u32 n) {
  constexpr u32 kBlock = 64;
  u32 count = 0, i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    u32 w[kBlock];
    std::memcpy(w, p + 4 * i, sizeof w);
    u32 any = 0;
    for (const u32 e : w) any |= e;
    if (!any) continue;
    for (const u32 e : w) count += e != 0;
  }
  for (; i < n; i++) {
    u32 e;
    std::memcpy(&e, p + 4 * i, 4);
    count += e != 0;
  }
  return count;
}

const char* Owner(const simclient::DmaBuffer& buffer) {
  for (const nt::ProcessMapping& m : nt::ProcessMappings(nt::CurrentProcess()))
    if (m.section && m.physical == buffer.physical) return "dispatcher";
  return "free";
}

// adapter: the board's DMA adapter (adapters are made in board order by the
// boards that can do DMA), or null. *dma_board: whether it is such a board.
json BoardFacts(const nt::VideoDeviceInfo& dev, uint32_t index, const nt::AdapterInfo* adapter, bool* dma_board) {
  *dma_board = false;
  json b;
  simclient::Board board(dev, index);
  simclient::Description description(board);
  HDL* h = description.handle();
  if (!h) return b;
  *dma_board = GfxOptionQuery(h, GFX_OPT_GLINT_CHIP) && GfxOptionQuery(h, GFX_OPT_DMA);
  const hw::Board* model = ModelBoard(h);
  const uint32_t caps = simclient::Capabilities(board, h);
  b["device"] = dev.name;
  b["caps"] = Hex(caps);
  json bits = json::array();
  const std::pair<ULONG, const char*> names[] = {{GLINT_CAPS_GAMMA_TABLE, "gamma-table"},
                                                 {GLINT_CAPS_AGP, "agp"},
                                                 {GLINT_CAPS_INTERRUPTS, "interrupts"},
                                                 {GLINT_CAPS_DMA, "dma"}};
  for (const auto& [bit, name] : names)
    if (caps & bit) bits.push_back(name);
  b["caps_bits"] = std::move(bits);
  b["self_test"] = SelfTest(model, caps);
  bool cached = false;
  b["coherency"] = Coherency(board, model, caps, &cached);

  json irq = {{"connected", false}, {"line", 0}, {"vector", 0}, {"irql", 0}};
  for (const nt::InterruptConnection& c : nt::InterruptConnections())
    if (c.context == dev.extension) irq = {{"connected", true}, {"line", c.line}, {"vector", c.vector}, {"irql", c.irql}};
  b["interrupt"] = irq;

  LINE_BUFFER_INFO lb{};
  const bool line_buffer = board.Io(IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER, nullptr, 0, &lb, sizeof lb) == NO_ERROR &&
                           lb.pvKernelAddress;
  const std::vector<simclient::DmaBuffer> pool = simclient::DmaBuffers(board);
  if (!pool.empty()) {
    json buffers = json::array();
    for (size_t i = 0; i < pool.size(); i++)
      buffers.push_back({{"index", i},
                         {"size", pool[i].size},
                         {"physical", Hex(pool[i].physical)},
                         {"bus", Hex(pool[i].bus)},
                         {"owner", Owner(pool[i])}});
    b["pool"] = {{"count", pool.size()},
                 {"agp", simclient::PoolIsWriteCombined(pool)},
                 {"cached", line_buffer ? lb.ulCached != 0 : cached},
                 {"gamma_addresses", (GammaRegister(model, kGammaCommandMode) & kCommandModeLogical) != 0},
                 {"buffers", std::move(buffers)}};
  } else {
    b["pool"] = nullptr;
  }
  b["line_buffer"] = line_buffer ? json{{"bus", Hex(lb.ulBusAddressLow)}, {"size", lb.ulSize}, {"cached", lb.ulCached != 0}}
                                 : json(nullptr);

  // The Gamma table as the chip has it: its bus address and size, and the
  // entries in use in it. The miniport sizes the table at 12 bytes per 8 KB
  // it covers, so its size gives the pages covered.
  const u32 table = GammaRegister(model, kGammaTableAddress);
  const u32 table_pages = GammaRegister(model, kGammaTablePages);
  if (table && table_pages) {
    const u32 entries = table_pages * PAGE_SIZE / 4;
    const u32 covered = table_pages * PAGE_SIZE / kTableBytesPer8K * 2;
    const u8* p = hw::PhysToHost(table, table_pages * PAGE_SIZE);
    const u32 in_use = p ? NonzeroWords(p, entries) : 0;
    const u32 registers = adapter ? adapter->map_registers : 0;
    b["gamma_table"] = {{"table_bus", Hex(table)},
                        {"pages", covered < entries ? covered : entries},
                        {"pages_in_use", in_use},
                        {"free_map_registers", registers > in_use ? registers - in_use : 0}};
  } else {
    b["gamma_table"] = nullptr;
  }

  ULONG address = 0;
  if (board.Io(IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF, nullptr, 0, &address, sizeof address) == NO_ERROR && address) {
    const auto* icb = reinterpret_cast<const InterruptCmdBuf*>(static_cast<uintptr_t>(address));
    b["interrupt_block"] = {{"physical", Hex(nt::VirtualToPhysical(nullptr, icb))},
                            {"bus", Hex(icb->ulSelfTestAddress - offsetof(InterruptCmdBuf, ulSelfTestWords))},
                            {"queue_length", icb->ulQueueLength},
                            {"queue_capacity", icb->ulQueueCapacity},
                            {"head", icb->ulHead},
                            {"tail", icb->ulTail}};
  } else {
    b["interrupt_block"] = nullptr;
  }
  std::string link;
  for (const char16_t* c = TAVO_GLINTDMA_LINK_NAME; *c; c++) link.push_back(static_cast<char>(*c));
  b["glintdma_device"] = index == 0 && nt::ResolveDeviceName(link) != nullptr;
  return b;
}

}  // namespace

json CollectDmaFacts() {
  json boards = json::array();
  const std::vector<nt::VideoDeviceInfo> devices = nt::VideoDevices();
  const std::vector<nt::AdapterInfo> adapters = nt::Adapters();
  size_t next_adapter = 0;
  for (uint32_t i = 0; i < devices.size(); i++) {
    bool dma_board = false;
    json b = BoardFacts(devices[i], i, next_adapter < adapters.size() ? &adapters[next_adapter] : nullptr, &dma_board);
    if (dma_board) next_adapter++;
    if (!b.empty()) boards.push_back(std::move(b));
  }
  return boards;
}

std::string DmaText(const json& facts) {
  std::string out;
  for (const json& b : facts) {
    std::string bits;
    for (const auto& n : b["caps_bits"]) bits += (bits.empty() ? "" : " ") + n.get<std::string>();
    out += b["device"].get<std::string>() + ": DMA caps " + b["caps"].get<std::string>() + " (" +
           (bits.empty() ? "none" : bits) + ")\n";
    out += "  interrupt self-test: " + b["self_test"].get<std::string>();
    if (b["interrupt"]["connected"].get<bool>())
      out += ", line " + std::to_string(b["interrupt"]["line"].get<uint32_t>()) + " at IRQL " +
             std::to_string(b["interrupt"]["irql"].get<uint32_t>());
    out += "\n  cache coherency: " + b["coherency"].get<std::string>() + "\n";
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
