/*
 * Routes physical and port accesses to the region that answers them under the current
 * configuration. DecodeChanged only marks the maps stale; the next lookup runs Rebuild, which
 * ranks the windows and claims of system memory, PCI functions and boards and turns them into two
 * sorted segment lists and a port table. The read and write functions try the access whole and
 * fall back to single bytes when it does not fit one segment or claim. The pointers that lookups
 * return lead into the decoder's own lists, so they hold only until the next rebuild.
 */
#include "hw/decode.h"

#include <algorithm>
#include <new>

#include "hw/board.h"
#include "hw/machine.h"
#include "hw/pci.h"
#include "hw/region.h"
#include "hw/shortcuts.h"
#include "hw/trace.h"

namespace hw {

namespace {

constexpr u64 kTop = u64(1) << 32;
constexpr u32 kVgaMemBase = 0xA0000, kVgaMemEnd = 0xC0000;

using Window = Decoder::Window;

// Flattens possibly overlapping windows into sorted, disjoint segments; each
// piece of address space goes to the covering window of highest priority,
// ties to the lowest order. out and cuts (scratch) keep their capacity from
// one rebuild to the next.
void Flatten(const std::vector<Window>& ws, std::vector<u64>& cuts, std::vector<MemSeg>& out) {
  cuts.clear();
  for (const Window& w : ws) {
    cuts.push_back(w.start);
    cuts.push_back(w.end);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  out.clear();
  const Window* prev = nullptr;
  // No window starts or ends between two neighbouring cuts, so a window covers such a piece wholly
  // or not at all. With [0, 100) at priority 2 and [40, 60) at priority 3 the cuts are 0, 40, 60
  // and 100, and the higher window splits the lower into [0, 40) and [60, 100).
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    u64 a = cuts[i], b = cuts[i + 1];
    const Window* best = nullptr;
    for (const Window& w : ws) {
      if (w.start > a || w.end < b) continue;
      if (!best || w.prio > best->prio || (w.prio == best->prio && w.order < best->order)) best = &w;
    }
    if (!best) {
      prev = nullptr;
      continue;
    }
    // Pieces join only when the same window won both; neighbours with another region_base must
    // stay apart.
    if (best == prev && !out.empty() && out.back().end == a) {
      out.back().end = b;
    } else {
      out.push_back(MemSeg{static_cast<u32>(a), b, best->region, best->region_base, best->enabled});
    }
    prev = best;
  }
}

// Size 4 is handled apart because shifting a 32-bit value by 32 is undefined; size 2 gives 0xFFFF.
u32 Ones(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1); }

}  // namespace

[[gnu::visibility("hidden")]] u32 detail::route_epoch = 0;
[[gnu::visibility("hidden")]] u32 detail::poll_epoch = 0;

void DecodeChanged() {
  if (Machine* m = CurrentMachineOrNull()) m->decode.Invalidate();
}

void Decoder::Rebuild() {
  Machine& m = M();
  // The scratch lists are members: a machine rebuilds its maps at every
  // configuration change, and each list would be allocated anew.
  std::vector<Window>& ws = scratch_windows_;
  ws.clear();
  u32 order = 0;
  for (const SystemWindow& s : m.system_windows) {
    // The base is chosen so that phys - region_base is the region offset: start 0x100000 with
    // region_offset 0xC0000 gives base 0x40000, and address 0x100010 reaches offset 0xC0010.
    ws.push_back(Window{s.start, u64(s.start) + s.size, 4, order++, s.region, s.start - s.region_offset, true});
  }
  std::vector<Claim>& claims = scratch_claims_;
  claims.clear();
  std::vector<PciFunction*>& functions = scratch_functions_;
  // Hidden functions follow the listed ones, so they get higher order numbers and lose ties to
  // them.
  functions.assign(m.pci.Functions().begin(), m.pci.Functions().end());
  functions.insert(functions.end(), m.pci.Hidden().begin(), m.pci.Hidden().end());
  for (PciFunction* f : functions) {
    bool mem = f->MemDecode(), io = f->IoDecode();
    if (f->rom_size && f->RomBase() != 0) {
      u32 base = f->RomBase();
      // A window whose decode is off is still listed, with enabled false, because the layout map
      // needs it. Its end is cut at 2^32.
      ws.push_back(Window{base, std::min(kTop, u64(base) + f->rom_size), 3, order++, f->rom, base,
                          mem && f->RomEnabled()});
    }
    for (unsigned i = 0; i < f->BarCount(); ++i) {
      const PciBar& b = f->bars[i];
      u32 base = f->BarBase(i);
      if (b.size == 0 || base == 0) continue;
      if (b.io) {
        // Ports have no layout map, so a claim is made only while I/O decode is on.
        if (io && base < 0x10000)
          claims.push_back(Claim{PortSeg{b.region, base, base, std::min<u32>(0x10000, base + b.size)}, 2, order});
        ++order;
        continue;
      }
      ws.push_back(Window{base, std::min(kTop, u64(base) + b.size), 2, order++, b.region, base, mem});
    }
    if (f->IsVgaClass() && f->board) {
      Board* bd = f->board;
      if (bd->vga_memory) ws.push_back(Window{kVgaMemBase, kVgaMemEnd, 1, order++, bd->vga_memory, kVgaMemBase, mem && io});
      if (bd->vga_ports && io) {
        // Base 0 hands the region the port number itself. The two ranges do not overlap, so they
        // can share one order number.
        claims.push_back(Claim{PortSeg{bd->vga_ports, 0, 0x3B0, 0x3BC}, 1, order});
        claims.push_back(Claim{PortSeg{bd->vga_ports, 0, 0x3C0, 0x3E0}, 1, order});
      }
      ++order;
    }
  }
  for (const auto& bd : m.boards) {
    for (const PortClaim& c : bd->port_claims) {
      if (c.owner && !c.owner->IoDecode()) continue;
      u32 end = std::min<u32>(0x10000, c.first + c.count);
      if (c.first < end) claims.push_back(Claim{PortSeg{c.region, c.region_base, c.first, end}, 2, order});
      ++order;
    }
  }

  std::vector<Window>& enabled = scratch_enabled_;
  enabled.clear();
  for (const Window& w : ws)
    if (w.enabled) enabled.push_back(w);
  Flatten(enabled, scratch_cuts_, mem_);
  // The pointer leads into the old contents of mem_ and the remembered gap describes them, so both
  // must go.
  last_mem_ = nullptr;
  last_gap_size_ = 0;
  // Priorities run from 1 to 4, so adding 10 puts an enabled window above any disabled one (11
  // against 4 at the closest) and keeps the ranking within each group.
  for (Window& w : ws)
    if (w.enabled) w.prio += 10;
  Flatten(ws, scratch_cuts_, layout_);

  // Stable (among equal ranks the order as listed), by insertion: a few
  // claims, and no buffer to allocate.
  auto before = [](const Claim& a, const Claim& b) { return a.prio != b.prio ? a.prio < b.prio : a.order > b.order; };
  // The lowest rank goes first because the fill below lets later claims overwrite earlier ones:
  // the highest priority, and among equals the lowest order number, comes last and wins.
  for (size_t i = 1; i < claims.size(); ++i) {
    const Claim c = claims[i];
    size_t j = i;
    for (; j > 0 && before(c, claims[j - 1]); --j) claims[j] = claims[j - 1];
    claims[j] = c;
  }
  // The table keeps 0 outside the claims: only what the last claims filled
  // is cleared (a whole fill of 64 K entries at every rebuild cost more
  // than the rest of it).
  if (!port_owner_) {
    port_owner_.reset(static_cast<u16*>(std::calloc(0x10000, sizeof(u16))));
    if (!port_owner_) throw std::bad_alloc();
  } else {
    // Needs the old port_claims_, so it must run before they are cleared.
    for (const PortSeg& seg : port_claims_) std::fill(port_owner_.get() + seg.first, port_owner_.get() + seg.end, 0);
  }
  port_claims_.clear();
  for (const Claim& c : claims) {
    port_claims_.push_back(c.seg);
    const u16 idx = static_cast<u16>(port_claims_.size());
    std::fill(port_owner_.get() + c.seg.first, port_owner_.get() + c.seg.end, idx);
  }
  // Set last, so that a rebuild ended by bad_alloc is started again by the next lookup.
  built_ = gen_;
}

const MemSeg* Decoder::Find(const std::vector<MemSeg>& v, u32 phys) {
  auto it = std::upper_bound(v.begin(), v.end(), phys, [](u32 p, const MemSeg& s) { return p < s.start; });
  if (it == v.begin()) return nullptr;
  --it;
  return phys < it->end ? &*it : nullptr;
}

const MemSeg* Decoder::FindMemSlow(u32 phys) {
  if (built_ != gen_) Rebuild();
  auto it = std::upper_bound(mem_.begin(), mem_.end(), phys, [](u32 p, const MemSeg& s) { return p < s.start; });
  if (it != mem_.begin() && phys < std::prev(it)->end) return last_mem_ = &*std::prev(it);
  // A miss: the stretch up to the next segment (segments are disjoint and
  // sorted, and one ends at 2^32 at most).
  const u64 start = it == mem_.begin() ? 0 : std::prev(it)->end;
  // Between segments [0, 0xA0000) and [0x100000, ...) a miss at 0xB0000 keeps start 0xA0000 and
  // size 0x60000, and FindMem answers later misses there without a search.
  const u64 end = it == mem_.end() ? kTop : it->start;
  last_gap_start_ = static_cast<u32>(start);
  last_gap_size_ = static_cast<u32>(std::min<u64>(end - start, kTop - 1));
  return nullptr;
}

const MemSeg* Decoder::FindLayout(u32 phys) {
  if (built_ != gen_) Rebuild();
  return Find(layout_, phys);
}

const PortSeg* Decoder::FindPort(u32 port) {
  if (built_ != gen_) Rebuild();
  if (port >= 0x10000) return nullptr;
  const u16 idx = port_owner_[port];
  return idx ? &port_claims_[idx - 1] : nullptr;
}

u32 PhysRead(u32 phys, unsigned size) {
  const MemSeg* s = M().decode.FindMem(phys);
  if (!s) {
    // Ends the recursion; a wider miss is split instead, as some of its later bytes may be
    // decoded.
    if (size == 1) return 0xFF;
  } else if (u64(phys) + size <= s->end && (phys - s->region_base) % size == 0) {
    return s->region ? s->region->Read(phys - s->region_base, size) : Ones(size);
  }
  u32 v = 0;
  // A byte found in a segment passes the fit and alignment tests, so the split goes just one level
  // deep. A dword at region offset 2 becomes reads of offsets 2, 3, 4 and 5, the first giving the
  // low byte.
  for (unsigned i = 0; i < size; ++i) v |= PhysRead(phys + i, 1) << (8 * i);
  return v;
}

void PhysWrite(u32 phys, unsigned size, u32 value) {
  const MemSeg* s = M().decode.FindMem(phys);
  if (!s) {
    if (size == 1) return;
  } else if (u64(phys) + size <= s->end && (phys - s->region_base) % size == 0) {
    if (s->region) s->region->Write(phys - s->region_base, size, value);
    return;
  }
  for (unsigned i = 0; i < size; ++i) PhysWrite(phys + i, 1, (value >> (8 * i)) & 0xFF);
}

u32 PortRead(u32 port, unsigned size) {
  const PortSeg* s = M().decode.FindPort(port);
  if (!s) {
    if (size == 1) return 0xFF;
  } else if (port + size <= s->end && ((port - s->region_base) & (size - 1)) == 0) {  // size: 1, 2 or 4
    return s->region ? s->region->Read(port - s->region_base, size) : Ones(size);
  }
  u32 v = 0;
  for (unsigned i = 0; i < size; ++i) v |= PortRead(port + i, 1) << (8 * i);
  return v;
}

// The default epoch ~0 differs from the initial route_epoch of 0, so the null region is not
// followed before a read has filled the route.
[[gnu::visibility("hidden")]] detail::PortRoute detail::port_route;

// A read of a claim's region is remembered while the shortcuts are on (an
// access that is split, or that no region takes, keeps none).
u32 PortReadRouting(u32 port, unsigned size) {
  if (Shortcuts()) {
    const PortSeg* s = M().decode.FindPort(port);
    if (s && s->region && port + size <= s->end && ((port - s->region_base) & (size - 1)) == 0) {
      // Kept before the read: if the read itself moves a decode window, route_epoch advances and
      // this route no longer matches. Storing it afterwards would stamp an old claim with the new
      // epoch.
      detail::port_route = {s->first, s->end - s->first, s->region_base, s->region, detail::route_epoch};
      return s->region->Read(port - s->region_base, size);
    }
  }
  return PortRead(port, size);
}

void PortWrite(u32 port, unsigned size, u32 value) {
  const PortSeg* s = M().decode.FindPort(port);
  if (!s) {
    if (size == 1) return;
  } else if (port + size <= s->end && (port - s->region_base) % size == 0) {
    if (s->region) s->region->Write(port - s->region_base, size, value);
    return;
  }
  for (unsigned i = 0; i < size; ++i) PortWrite(port + i, 1, (value >> (8 * i)) & 0xFF);
}

// The same accesses with every one (and every byte of a split one) logged.

u32 PhysReadLogged(u32 phys, unsigned size) {
  const MemSeg* s = M().decode.FindMem(phys);
  if (!s) {
    if (size == 1) {
      trace::detail::Access(false, phys, nullptr, 0, 1, 0xFF, false);
      return 0xFF;
    }
  } else if (u64(phys) + size <= s->end && (phys - s->region_base) % size == 0) {
    // Reads are logged after the region answers, as the value is known only then.
    const u32 v = s->region ? s->region->Read(phys - s->region_base, size) : Ones(size);
    trace::detail::Access(false, phys, s->region, phys - s->region_base, size, v, false);
    return v;
  }
  u32 v = 0;
  for (unsigned i = 0; i < size; ++i) v |= PhysReadLogged(phys + i, 1) << (8 * i);
  return v;
}

void PhysWriteLogged(u32 phys, unsigned size, u32 value) {
  const MemSeg* s = M().decode.FindMem(phys);
  if (!s) {
    if (size == 1) {
      trace::detail::Access(false, phys, nullptr, 0, 1, value, true);
      return;
    }
  } else if (u64(phys) + size <= s->end && (phys - s->region_base) % size == 0) {
    // Logged before the region acts, so the entry comes ahead of anything the write's own handling
    // logs.
    trace::detail::Access(false, phys, s->region, phys - s->region_base, size, value, true);
    if (s->region) s->region->Write(phys - s->region_base, size, value);
    return;
  }
  for (unsigned i = 0; i < size; ++i) PhysWriteLogged(phys + i, 1, (value >> (8 * i)) & 0xFF);
}

u32 PortReadLogged(u32 port, unsigned size) {
  const PortSeg* s = M().decode.FindPort(port);
  if (!s) {
    if (size == 1) {
      trace::detail::Access(true, port, nullptr, 0, 1, 0xFF, false);
      return 0xFF;
    }
  } else if (port + size <= s->end && (port - s->region_base) % size == 0) {
    const u32 v = s->region ? s->region->Read(port - s->region_base, size) : Ones(size);
    trace::detail::Access(true, port, s->region, port - s->region_base, size, v, false);
    return v;
  }
  u32 v = 0;
  // The wide access itself leaves no entry, just its bytes: a split dword shows as four.
  for (unsigned i = 0; i < size; ++i) v |= PortReadLogged(port + i, 1) << (8 * i);
  return v;
}

void PortWriteLogged(u32 port, unsigned size, u32 value) {
  const PortSeg* s = M().decode.FindPort(port);
  if (!s) {
    if (size == 1) {
      trace::detail::Access(true, port, nullptr, 0, 1, value, true);
      return;
    }
  } else if (port + size <= s->end && (port - s->region_base) % size == 0) {
    trace::detail::Access(true, port, s->region, port - s->region_base, size, value, true);
    if (s->region) s->region->Write(port - s->region_base, size, value);
    return;
  }
  for (unsigned i = 0; i < size; ++i) PortWriteLogged(port + i, 1, (value >> (8 * i)) & 0xFF);
}

u64 PhysStableUntil(u32 phys, unsigned size) {
  const MemSeg* s = M().decode.FindMem(phys);
  // An access reaching past the segment gets 0, since the region's answer covers only its own
  // bytes.
  if (!s || !s->region || u64(phys) + size > s->end) return 0;
  return s->region->StableUntil(phys - s->region_base, size);
}

u64 PortStableUntil(u32 port, unsigned size) {
  const PortSeg* s = M().decode.FindPort(port);
  if (!s || !s->region || port + size > s->end) return 0;
  return s->region->StableUntil(port - s->region_base, size);
}

}  // namespace hw
