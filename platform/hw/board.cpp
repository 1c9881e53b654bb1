/*
 * Builds the simulated boards and keeps their regions and chip models. A board owns its regions,
 * while BARs, port claims and the frame buffer fields only point at them, so swapping a region
 * means redirecting those pointers before the old one is freed. Adding or swapping a region also
 * calls DecodeChanged.
 */
#include "hw/board.h"

namespace hw {

const char* BoardKindName(BoardKind k) {
  switch (k) {
    case BoardKind::kGeneric: return "generic";
    case BoardKind::kVga: return "vga";
    case BoardKind::kGlint: return "glint";
    case BoardKind::kS3: return "s3";
  }
  return "?";
}

u16 EepromChecksum(const u16* words, size_t count) {
  u32 c = 0;
  for (size_t k = 0; k < count; ++k) {
    u32 w = words[k];
    for (unsigned i = 0; i < 16; ++i) {
      // The inverted feedback keeps zero data from giving a zero sum: with zero bits c runs 0, 1,
      // 3, 6.
      u32 bit = ((c >> 1) ^ (c >> 14) ^ (c >> 15) ^ (w >> i)) & 1;
      c = ((c << 1) | (bit ^ 1)) & 0xFFFF;
    }
  }
  return static_cast<u16>(c);
}

Board::~Board() = default;

PciFunction* Board::Function(u32 fn) const {
  for (PciFunction* f : functions)
    if (f->function == fn) return f;
  return nullptr;
}

Region* Board::AddRegion(std::unique_ptr<Region> r) {
  regions_.push_back(std::move(r));
  DecodeChanged();
  return regions_.back().get();
}

Region* Board::FindRegion(const std::string& region_name) const {
  for (const auto& r : regions_)
    if (r->name() == region_name) return r.get();
  return nullptr;
}

Region* Board::ReplaceRegion(const std::string& region_name, std::unique_ptr<Region> r) {
  for (auto& slot : regions_) {
    if (slot->name() != region_name) continue;
    Region* old = slot.get();
    Region* now = r.get();
    // Every pointer to the old region is moved over first, since the assignment to slot destroys
    // it.
    for (PciFunction* f : functions) {
      for (PciBar& b : f->bars)
        if (b.region == old) b.region = now;
      if (f->rom == old) f->rom = now;
    }
    if (vga_memory == old) vga_memory = now;
    if (vga_ports == old) vga_ports = now;
    for (PortClaim& c : port_claims)
      if (c.region == old) c.region = now;
    // Becomes null if the new region is not a MemoryRegion.
    if (frame_buffer == old) frame_buffer = dynamic_cast<MemoryRegion*>(now);
    if (local_buffer == old) local_buffer = dynamic_cast<MemoryRegion*>(now);
    slot = std::move(r);
    DecodeChanged();
    return now;
  }
  return nullptr;
}

Chip* Board::Attach(std::unique_ptr<Chip> c) {
  attached_.push_back(std::move(c));
  return attached_.back().get();
}

Region* GlintBoard::Control(u32 fn) const {
  return FindRegion("control" + std::to_string(fn));
}

std::unique_ptr<Board> NewBoard(BoardKind kind, const std::string& name) {
  switch (kind) {
    case BoardKind::kGlint: return std::make_unique<GlintBoard>(name);
    case BoardKind::kS3: return std::make_unique<S3Board>(name);
    case BoardKind::kVga: return std::make_unique<VgaDevice>(name);
    // Leaves the switch, so unlisted values also become a GenericDevice.
    case BoardKind::kGeneric: break;
  }
  return std::make_unique<GenericDevice>(name);
}

const std::vector<std::pair<u32, u32>>& S3DefaultPorts() {
  // Wake-up and set-up ports, and the drawing-engine ports xxE8.
  static const std::vector<std::pair<u32, u32>> ports = [] {
    std::vector<std::pair<u32, u32>> v = {{0x102, 1}, {0x46E8, 1}, {0x42E8, 2}, {0x4AE8, 2}};
    // Sixteen ports, 0x400 apart, two bytes each.
    for (u32 p = 0x82E8; p <= 0xBEE8; p += 0x400) v.push_back({p, 2});
    v.push_back({0xE2E8, 4});
    return v;
  }();
  return ports;
}

}  // namespace hw
