/*
 * Models PCI configuration space as 256 register bytes per function, with a write mask beside
 * them, and keeps the functions in per-bus slot tables. PciConfigRead and PciConfigWrite find the
 * addressed function and call its Read or Write, which go to an installed hook or else to the raw
 * and masked accessors. Changes to registers that affect address decoding end in DecodeChanged.
 */
#include "hw/pci.h"

#include <algorithm>
#include <cstring>

#include "hw/decode.h"
#include "hw/machine.h"
#include "hw/trace.h"
#include "hw/vtime.h"

namespace hw {

// The defaults call the raw accessors because f.Read and f.Write would dispatch straight back to
// the hook and recurse.
void ConfigHooks::ConfigRead(PciFunction& f, u32 offset, u32 length, u8* out) { f.RawRead(offset, length, out); }
void ConfigHooks::ConfigWrite(PciFunction& f, u32 offset, u32 length, const u8* in) {
  f.MaskedWrite(offset, length, in);
}

void PciFunction::Read(u32 offset, u32 length, u8* out) {
  if (hooks)
    hooks->ConfigRead(*this, offset, length, out);
  else
    RawRead(offset, length, out);
}

PciFunction::DecodeKey PciFunction::Decoding() const {
  DecodeKey k{};
  // Other command bits are dropped, so toggling bus mastering alone does not count as a decode
  // change.
  k[0] = Command() & (pci::kCmdIo | pci::kCmdMemory);
  k[1] = ClassCode();
  for (unsigned i = 0; i < 6; ++i) k[2 + i] = Peek(BarOffset(i), 4);
  k[8] = Peek(RomOffset(), 4);
  k[9] = HeaderType();
  return k;
}

void PciFunction::Write(u32 offset, u32 length, const u8* in) {
  // Comparing whole snapshots also catches a hook that alters registers outside the written range.
  const DecodeKey before = Decoding();
  if (hooks)
    hooks->ConfigWrite(*this, offset, length, in);
  else
    MaskedWrite(offset, length, in);
  if (Decoding() != before) DecodeChanged();
}

void PciFunction::RawRead(u32 offset, u32 length, u8* out) const {
  for (u32 i = 0; i < length; ++i) out[i] = offset + i < 256 ? cfg[offset + i] : 0xFF;
}

void PciFunction::MaskedWrite(u32 offset, u32 length, const u8* in) {
  for (u32 i = 0; i < length && offset + i < 256; ++i) {
    u32 o = offset + i;
    // Set mask bits take the new value and clear ones keep the old: 0x12 written with 0xAB under
    // mask 0xF0 becomes 0xA2.
    cfg[o] = static_cast<u8>((cfg[o] & ~wmask[o]) | (in[i] & wmask[o]));
  }
}

// Assembles little-endian, so bytes 34 12 give 0x1234; size must not exceed 4.
u32 PciFunction::Peek(u32 offset, unsigned size) const {
  u32 v = 0;
  for (unsigned i = 0; i < size; ++i) v |= u32(offset + i < 256 ? cfg[offset + i] : 0xFF) << (8 * i);
  return v;
}

// Bypasses both hooks and write mask, so it can set read-only registers.
void PciFunction::Poke(u32 offset, unsigned size, u32 value) {
  for (unsigned i = 0; i < size && offset + i < 256; ++i) cfg[offset + i] = static_cast<u8>(value >> (8 * i));
  DecodeChanged();
}

void PciFunction::SetWriteMask(u32 offset, unsigned size, u32 mask) {
  for (unsigned i = 0; i < size && offset + i < 256; ++i) wmask[offset + i] = static_cast<u8>(mask >> (8 * i));
}

bool PciFunction::IsVgaClass() const {
  // 0x0001 is the VGA code from before class codes were defined.
  u32 cls = ClassCode() >> 8;  // base class and subclass
  return cls == 0x0300 || cls == 0x0001;
}

u32 PciFunction::BarBase(unsigned i) const {
  if (i >= 6 || bars[i].size == 0) return 0;
  u32 v = Peek(BarOffset(i), 4);
  return bars[i].io ? (v & ~3u) : (v & ~15u);
}

void PciFunction::SetupBar(unsigned i, u32 size, bool io, bool prefetchable, u32 value, Region* region) {
  PciBar& b = bars[i];
  b.size = size;
  b.io = io;
  b.prefetchable = io ? false : prefetchable;
  b.region = region;
  u32 type = io ? 1u : (b.prefetchable ? 8u : 0u);
  // Size must be a power of two. A 0x1000 memory BAR gets mask 0xFFFFF000, so writing all ones
  // reads back the size plus the fixed type bits.
  u32 mask = size ? ~(size - 1) & (io ? ~3u : ~15u) : 0;
  SetWriteMask(BarOffset(i), 4, mask);
  u32 v = size ? ((value & mask) | type) : 0;
  // Stored directly because the mask would discard the type bits.
  for (unsigned k = 0; k < 4; ++k) cfg[BarOffset(i) + k] = static_cast<u8>(v >> (8 * k));
  DecodeChanged();
}

void PciFunction::SetupRom(u32 size, u32 value, Region* region) {
  rom_size = size;
  rom = region;
  // Bit 0, the ROM enable, stays writable: size 0x8000 gives 0xFFFF8001.
  u32 mask = size ? ((~(size - 1) & 0xFFFFF800u) | 1u) : 0;
  SetWriteMask(RomOffset(), 4, mask);
  u32 v = value & mask;
  for (unsigned k = 0; k < 4; ++k) cfg[RomOffset() + k] = static_cast<u8>(v >> (8 * k));
  DecodeChanged();
}

Pci::Pci() = default;
Pci::~Pci() = default;

void Pci::AddBus(u8 bus) {
  if (!buses_[bus]) buses_[bus] = std::make_unique<Bus>();
}

PciFunction* Pci::Add(u8 bus, u8 device, u8 function) {
  if (device >= 32 || function >= 8) return nullptr;
  AddBus(bus);
  auto& place = buses_[bus]->slots[device][function];
  if (place) return nullptr;
  place = std::make_unique<PciFunction>(bus, device, function);
  PciFunction* f = place.get();
  // Orders by bus, device, then function: 1, 2, 3 gives 0x113.
  auto key = [](const PciFunction* p) { return (u32(p->bus) << 8) | (u32(p->device) << 3) | p->function; };
  all_.insert(std::upper_bound(all_.begin(), all_.end(), f,
                               [&](const PciFunction* a, const PciFunction* b) { return key(a) < key(b); }),
              f);
  DecodeChanged();
  return f;
}

// Never enters the slot table, so Find cannot return it and duplicates are not rejected.
PciFunction* Pci::AddHidden(u8 bus, u8 device, u8 function) {
  hidden_.push_back(std::make_unique<PciFunction>(bus, device, function));
  hidden_all_.push_back(hidden_.back().get());
  DecodeChanged();
  return hidden_all_.back();
}

PciFunction* Pci::Find(u32 bus, u32 device, u32 function) const {
  if (bus >= 256 || device >= 32 || function >= 8 || !buses_[bus]) return nullptr;
  return buses_[bus]->slots[device][function].get();
}

u32 Pci::BusCount() const {
  return static_cast<u32>(std::count_if(buses_.begin(), buses_.end(), [](const auto& b) { return b != nullptr; }));
}

u32 PciConfigRead(u32 bus, u32 slot, u32 offset, void* buffer, u32 length) {
  Advance(kConfigAccessNs);
  Pci& pci = M().pci;
  if (!pci.BusExists(bus)) return 0;
  // Slot holds the device in its low five bits and the function above: 0x23 is device 3, function
  // 1.
  PciFunction* f = pci.Find(bus, slot & 31, (slot >> 5) & 7);
  u8* out = static_cast<u8*>(buffer);
  if (!f) {
    // An empty slot on an existing bus yields up to two 0xFF bytes, the invalid vendor ID, whereas
    // a missing bus returns 0.
    u32 n = std::min<u32>(2, length);
    std::memset(out, 0xFF, n);
    if (trace::On()) trace::detail::Config(bus, slot, offset, out, n, false, false);
    return n;
  }
  if (offset >= 256 || length == 0) return 0;
  u32 n = std::min<u32>(length, 256 - offset);
  f->Read(offset, n, out);
  if (trace::On()) trace::detail::Config(bus, slot, offset, out, n, true, false);
  return n;
}

u32 PciConfigWrite(u32 bus, u32 slot, u32 offset, const void* buffer, u32 length) {
  Advance(kConfigAccessNs);
  // Advances even when the write is then rejected.
  ++detail::poll_epoch;
  Pci& pci = M().pci;
  if (!pci.BusExists(bus)) return 0;
  PciFunction* f = pci.Find(bus, slot & 31, (slot >> 5) & 7);
  if (!f || offset >= 256 || length == 0) return 0;
  // Clamps to the end of the space: offset 0xFE with length 4 writes 2 bytes.
  u32 n = std::min<u32>(length, 256 - offset);
  if (trace::On()) trace::detail::Config(bus, slot, offset, static_cast<const u8*>(buffer), n, true, true);
  f->Write(offset, n, static_cast<const u8*>(buffer));
  return n;
}

}  // namespace hw
