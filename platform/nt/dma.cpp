// DMA adapters of bus masters: map registers handed out through adapter
// channels, transfers mapped piece by piece over the pages of an MDL, and
// common buffers from simulated RAM. Logical (bus) addresses are physical
// addresses: there is no translation between the PCI bus and memory.
#include <algorithm>
#include <map>
#include <memory>

#include "hw/machine.h"
#include "nt/ntintio.h"

// HalGetAdapter creates the adapter, and the channel and common buffer calls then look it up by
// pointer before touching it. IoAllocateAdapterChannel books a run of register numbers and passes
// its base to the driver's routine; the same base and count must come back through
// IoFreeMapRegisters unless the routine returns DeallocateObject. The numbers are bookkeeping
// only: IoMapTransfer ignores adapter and base and works out the address from the page array of
// the MDL. Misuse by the driver is recorded as a driver fault, and a free that matches nothing
// changes no state.
struct _ADAPTER_OBJECT {
  nt::AdapterInfo info;
  // Map-register bases handed out: base -> count.
  std::map<uint32_t, uint32_t> held;
  // Starts at 1 so that the first base, which the driver receives as a pointer, is not null.
  uint32_t next_base = 1;
};

namespace {

namespace d = nt::detail;

constexpr uint32_t kDefaultMapRegisters = 1024;

// With a misalignment of 4, va is block + 4; the pages must be freed through block, while the
// driver only knows va.
struct CommonBuffer {
  PADAPTER_OBJECT adapter = nullptr;
  void* block = nullptr;  // the RAM block
  void* va = nullptr;     // what the driver got
  uint32_t length = 0;
  uint64_t logical = 0;
};

struct State : hw::StandInState {
  // Held by pointer, so the addresses given to drivers stay valid when the vector grows.
  std::vector<std::unique_ptr<_ADAPTER_OBJECT>> adapters;
  std::vector<CommonBuffer> common;
  uint32_t map_registers = kDefaultMapRegisters;
  uint32_t misalign = 0;
  void Reset() override;
};

// The lookup runs once and its result is kept, so the state object must stay at one address; Reset
// clears it in place.
State& S() {
  static State* s = &hw::StandIns().Get<State>(hw::StandIn::kNtDma);
  return *s;
}

void State::Reset() {
  State& s = *this;
  s.adapters.clear();
  s.common.clear();
  s.map_registers = kDefaultMapRegisters;
  s.misalign = 0;
}

// Compares addresses without reading through the pointer, so a null or stale one may be passed.
bool Live(PADAPTER_OBJECT a) {
  for (const auto& p : S().adapters)
    if (p.get() == a) return true;
  return false;
}

}  // namespace

namespace nt::detail {
hw::StandInState* MakeDmaState() { return new State; }
}  // namespace nt::detail

PLAT_API PADAPTER_OBJECT HalGetAdapter(PDEVICE_DESCRIPTION description, PULONG number_of_map_registers) {
  if (!description || !number_of_map_registers || description->Version > 1) return nullptr;
  // Only bus masters on a bus that exists.
  if (!description->Master || (description->InterfaceType == PCIBus && !hw::M().pci.BusExists(description->BusNumber)))
    return nullptr;
  auto a = std::make_unique<_ADAPTER_OBJECT>();
  a->info.description = *description;
  // Copied at creation: a later SetMapRegisterCount changes only adapters made after it.
  a->info.map_registers = S().map_registers;
  *number_of_map_registers = a->info.map_registers;
  S().adapters.push_back(std::move(a));
  return S().adapters.back().get();
}

// Runs the driver's routine before returning instead of queueing it. A wrong IRQL is counted and
// recorded, but the request still goes ahead.
PLAT_API NTSTATUS IoAllocateAdapterChannel(PADAPTER_OBJECT adapter, PDEVICE_OBJECT device,
                                           ULONG number_of_map_registers, PDRIVER_CONTROL execution_routine,
                                           PVOID context) {
  if (!Live(adapter) || !execution_routine) return STATUS_INVALID_PARAMETER;
  ++adapter->info.channel_calls;
  if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
    ++adapter->info.channel_irql_faults;
    d::RecordDriverFault("adapter channel requested below or above DISPATCH_LEVEL", KeGetCurrentIrql());
  }
  // The count is what one transfer may hold; a bus master's registers are
  // not taken from a shared store.
  if (number_of_map_registers > adapter->info.map_registers) return STATUS_INSUFFICIENT_RESOURCES;
  // A first request for 16 registers gets base 1 and the next one base 18. The extra 1 keeps bases
  // distinct even when the count is 0.
  const uint32_t base = adapter->next_base;
  adapter->next_base += number_of_map_registers + 1;
  // Entered before the routine runs, so a free made from inside it finds the base.
  adapter->held[base] = number_of_map_registers;
  adapter->info.in_use += number_of_map_registers;
  const IO_ALLOCATION_ACTION action =
      execution_routine(device, nullptr, reinterpret_cast<PVOID>(static_cast<uintptr_t>(base)), context);
  // After any other action the registers stay held until IoFreeMapRegisters.
  if (action == DeallocateObject) {
    adapter->held.erase(base);
    adapter->info.in_use -= number_of_map_registers;
  }
  return STATUS_SUCCESS;
}

// Maps the longest physically contiguous run and returns its size in *length; the driver calls
// again for the rest. With 4 KB pages, frames 5, 6, 9, page offset 0xF00 and 0x2000 bytes wanted,
// the result is address 0x5F00 and length 0x1100.
PLAT_API PHYSICAL_ADDRESS IoMapTransfer(PADAPTER_OBJECT, PMDL mdl, PVOID, PVOID current_va, PULONG length,
                                        BOOLEAN) {
  PHYSICAL_ADDRESS pa;
  pa.QuadPart = 0;
  if (!mdl || !length) return pa;
  const uint32_t start = hw::HostAddr(MmGetMdlVirtualAddress(mdl));
  const uint32_t va = hw::HostAddr(current_va);
  // The first test keeps the unsigned difference from wrapping; the second leaves at least one
  // byte of room.
  if (va < start || va - start >= mdl->ByteCount) {
    d::RecordDriverFault("transfer mapped outside its MDL", 0);
    *length = 0;
    return pa;
  }
  const uint32_t room = std::min<uint32_t>(*length, mdl->ByteCount - (va - start));
  const PULONG pfn = MmGetMdlPfnArray(mdl);
  // Counted from StartVa, the page-aligned base, because the buffer itself may begin in mid-page.
  const uint32_t first = (va - hw::HostAddr(mdl->StartVa)) >> PAGE_SHIFT;
  const uint32_t phys = (pfn[first] << PAGE_SHIFT) | BYTE_OFFSET(current_va);
  // As far as the following pages continue physically.
  uint32_t n = std::min<uint32_t>(room, PAGE_SIZE - BYTE_OFFSET(current_va));
  // Testing n < room first keeps i inside the page array, since room never passes the end of the
  // MDL.
  for (uint32_t i = first + 1; n < room && pfn[i] == pfn[i - 1] + 1; ++i) n = std::min<uint32_t>(room, n + PAGE_SIZE);
  *length = n;
  pa.QuadPart = phys;
  return pa;
}

// Nothing to flush: transfers use the driver's own pages, with no intermediate copy.
PLAT_API BOOLEAN IoFlushAdapterBuffers(PADAPTER_OBJECT, PMDL, PVOID, PVOID, ULONG, BOOLEAN) { return TRUE; }

// Frees a whole allocation only; a part of one is refused.
PLAT_API VOID IoFreeMapRegisters(PADAPTER_OBJECT adapter, PVOID map_register_base, ULONG number_of_map_registers) {
  if (!Live(adapter)) return;
  auto it = adapter->held.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(map_register_base)));
  if (it == adapter->held.end() || it->second != number_of_map_registers) {
    d::RecordDriverFault("free of map registers that were not allocated so", number_of_map_registers);
    return;
  }
  adapter->info.in_use -= it->second;
  adapter->held.erase(it);
}

PLAT_API PVOID HalAllocateCommonBuffer(PADAPTER_OBJECT adapter, ULONG length, PPHYSICAL_ADDRESS logical_address,
                                       BOOLEAN) {
  if (!Live(adapter) || !logical_address || !length) return nullptr;
  if (hw::Faults().ShouldFail(hw::FaultSite::CommonBuffer, length)) return nullptr;
  State& s = S();
  // Its own fault site counts the call; the RAM pages do not count as a
  // contiguous-memory request of the driver.
  void* block = d::AllocRamPages(length + s.misalign);
  if (!block) return nullptr;
  CommonBuffer cb;
  cb.adapter = adapter;
  cb.block = block;
  cb.va = static_cast<uint8_t*>(block) + s.misalign;
  cb.length = length;
  // Taken from va, not block, so the bus address shows the same misalignment.
  cb.logical = MmGetPhysicalAddress(cb.va).QuadPart;
  s.common.push_back(cb);
  logical_address->QuadPart = static_cast<LONGLONG>(cb.logical);
  return cb.va;
}

// Adapter, length, logical address and va must all match the allocation, else the buffer stays
// allocated.
PLAT_API VOID HalFreeCommonBuffer(PADAPTER_OBJECT adapter, ULONG length, PHYSICAL_ADDRESS logical_address,
                                  PVOID virtual_address, BOOLEAN) {
  auto& v = S().common;
  auto it = std::find_if(v.begin(), v.end(), [&](const CommonBuffer& c) { return c.va == virtual_address; });
  if (it == v.end() || it->adapter != adapter || it->length != length ||
      it->logical != static_cast<uint64_t>(logical_address.QuadPart)) {
    d::RecordDriverFault("free of a common buffer that was not allocated so", length);
    return;
  }
  d::FreeRamPages(it->block);
  v.erase(it);
}

// ---- Simulator interface -----------------------------------------------------------

namespace nt {

std::vector<AdapterInfo> Adapters() {
  std::vector<AdapterInfo> out;
  for (const auto& a : S().adapters) out.push_back(a->info);
  return out;
}

void SetMapRegisterCount(uint32_t count) { S().map_registers = count; }
void SetCommonBufferMisalignment(uint32_t bytes) { S().misalign = bytes; }
uint32_t CommonBuffersInUse() { return static_cast<uint32_t>(S().common.size()); }

}  // namespace nt
