// Fixture of the DMA, Gamma-table and interrupt tests: boots a machine with
// the miniport objects linked in (mpb::LinkedBoot) with interrupts enabled by
// default, and gives the tests the pool, the interrupt block, the DMA state
// and the chip models.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/glint_dma.h"
#include "hw/irq.h"
#include "linked_boot.h"
#include "ntsimio.h"
#include "tavodma.h"

namespace dmat {

class DmaBoot : public mpb::LinkedBoot {
 protected:
  // The machine file with the interrupt enable, the knobs in the GLINT
  // board's chip list and extra registry seeds.
  static hw::MachineDesc Desc(const std::vector<std::string>& knobs = {}, bool irq = true,
                              const std::string& file = "default.json") {
    hw::MachineDesc d = support::MachineDesc(file);
    if (irq) d.registry.push_back(support::InterruptsOn());
    support::AddGlintKnobs(d, knobs);
    return d;
  }
  static void Service(hw::MachineDesc& d, const std::string& name, u32 v) {
    d.registry.push_back(mpb::Dword(mpb::ServiceKey(), name, v));
  }

  static PTAVO_DMA_STATE St(unsigned n = 0) { return TavoDma(Ext(n)); }
  static PDMA_BUFFER_POOL Pool() { return pTavoPool(Ext()); }
  static PInterruptCmdBuf Icb() { return pTavoInterruptBlock(Ext()); }
  static ULONG Caps(unsigned n = 0) { return Ext(n) ? Ext(n)->ulCapabilities : 0; }
  static hw::GlintDmaModel* Dma() { return hw::GlintDma(hw::M().Glint()); }
  static hw::GlintChip* Chip(unsigned fn) { return Model()->ChipAt(fn); }

  // One of the miniport's DMA requests over one buffer; status and information.
  std::pair<ULONG, ULONG> Req(ULONG code, std::vector<u8>& buffer, ULONG in_len, ULONG out_len) {
    STATUS_BLOCK sb{};
    VIDEO_REQUEST_PACKET rp{code, &sb, buffer.empty() ? nullptr : buffer.data(), in_len,
                            buffer.empty() ? nullptr : buffer.data(), out_len};
    TAVO_HANDLER handler = pfnTavoRequestHandler(code);
    sb.Status = handler ? handler(Ext(), &rp) : ERROR_INVALID_FUNCTION;
    return {static_cast<ULONG>(sb.Status), sb.Information};
  }
  static std::vector<u8> Words(std::initializer_list<u32> w, size_t bytes = 0) {
    std::vector<u8> b(std::max(bytes, w.size() * 4));
    size_t i = 0;
    for (u32 v : w) std::memcpy(b.data() + 4 * i++, &v, 4);
    return b;
  }
  static u32 Word(const std::vector<u8>& b, size_t i) {
    u32 v = 0;
    std::memcpy(&v, b.data() + 4 * i, 4);
    return v;
  }
  // Register access of the board's region 0 as the miniport makes it.
  static ULONG Reg(ULONG offset) { return TavoReg(Ext(), offset); }
  static void RegWrite(ULONG offset, ULONG v) { TavoRegWrite(Ext(), offset, v); }
  static void Delay(LONGLONG ms) {
    LARGE_INTEGER li;
    li.QuadPart = -ms * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &li);
  }
  static nt::InterruptConnection Connection() {
    for (const auto& c : nt::InterruptConnections())
      if (c.routine == GlintVideoInterrupt) return c;
    return {};
  }
};

}  // namespace dmat
