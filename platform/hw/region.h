// Regions: what sits behind a decoded address window or port range. A device
// model is a Region subclass whose Read/Write see offsets relative to the
// region and accesses of 1, 2 or 4 bytes that are naturally aligned to that
// offset (the dispatcher splits every other access into byte accesses, lowest
// address first). Memory regions also carry memfd-backed pages: their first
// plain_bytes bytes are real memory that views can map directly.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

// A word of a run of stores, as the caller's buffer holds it (any 32-bit
// unsigned type).
using RunWord [[gnu::may_alias]] = u32;

class Region {
 public:
  enum Kind : u8 { kRegisters, kMemory };

  Region(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  virtual ~Region() = default;

  // Default behaviour: nothing answers (all ones, writes dropped).
  virtual u32 Read(u32 offset, unsigned size);
  virtual void Write(u32 offset, unsigned size, u32 value);
  // The virtual time up to which a read of offset keeps giving what it gave
  // last, unless something is written or a clock event runs: a status that
  // follows the clock on its own says when it changes next. 0 (the
  // default): no promise.
  virtual u64 StableUntil(u32 offset, unsigned size);
  // A run of n aligned 4-byte stores of words at offset, offset + step, ...
  // (step 0: all at offset), each as a register write makes it: the clock
  // moves kRegisterAccessNs, then the word is stored. The caller has made
  // sure that the n advances reach no clock event and that no interrupt is
  // raised as the run starts; the run stops after a word that raises one
  // or changes what host addresses decode to. Returns the words stored (at
  // least 1 when n is). The default stores each through Write (hw/run.h).
  virtual u32 WriteRun(u32 offset, u32 step, const RunWord* words, u32 n);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }

  // Plain memory part [0, plain_bytes()) backed by memfd fd() from offset 0;
  // host() is the model's own view of it. Zero/-1/null for register regions.
  u32 plain_bytes() const { return plain_bytes_; }
  int fd() const { return fd_; }
  u8* host() const { return host_; }

 protected:
  Kind kind_;
  std::string name_;
  u32 plain_bytes_ = 0;
  int fd_ = -1;
  u8* host_ = nullptr;
};

// Registers that read back what was last written (little-endian byte file).
// Offsets beyond its size read all ones and drop writes. Chip models derive
// from it and override Read/Write for registers with behaviour.
class RegisterFile : public Region {
 public:
  RegisterFile(std::string name, u32 size, u8 fill = 0);
  u32 Read(u32 offset, unsigned size) override;
  void Write(u32 offset, unsigned size, u32 value) override;
  u32 size() const { return static_cast<u32>(bytes_.size()); }
  // Direct access for models and tests, bypassing Read/Write hooks (inline
  // always: under the sanitizers the compiler keeps it out of line).
  [[gnu::always_inline]] u32 Peek(u32 offset, unsigned size) const {
    if (u64(offset) + size > bytes_.size()) return PeekEdge(offset, size);
    const u8* p = bytes_.data() + offset;
    if (size == 4) {
      u32 v;
      std::memcpy(&v, p, 4);
      return v;
    }
    if (size == 2) {
      u16 v;
      std::memcpy(&v, p, 2);
      return v;
    }
    return size == 1 ? p[0] : PeekEdge(offset, size);
  }
  [[gnu::always_inline]] void Poke(u32 offset, unsigned size, u32 value) {
    if (u64(offset) + size > bytes_.size()) return PokeEdge(offset, size, value);
    u8* p = bytes_.data() + offset;
    if (size == 4) {
      std::memcpy(p, &value, 4);
    } else if (size == 2) {
      const u16 v = static_cast<u16>(value);
      std::memcpy(p, &v, 2);
    } else if (size == 1) {
      p[0] = static_cast<u8>(value);
    } else {
      PokeEdge(offset, size, value);
    }
  }

 protected:
  // Accesses of other sizes or reaching past the end: byte by byte.
  u32 PeekEdge(u32 offset, unsigned size) const;
  void PokeEdge(u32 offset, unsigned size, u32 value);
  // The file's bytes, from calloc: the allocator may hand a large file out
  // as pages the kernel zeroes only when first touched (most of a chip's
  // 128 KB are never touched, and a machine is built for every fuzz input).
  class Bytes {
   public:
    Bytes(u32 size, u8 fill);
    ~Bytes();
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    size_t size() const { return size_; }
    u8* data() { return p_; }
    const u8* data() const { return p_; }
    u8& operator[](size_t i) { return p_[i]; }
    u8 operator[](size_t i) const { return p_[i]; }

   private:
    u8* p_;
    size_t size_;
  };
  Bytes bytes_;
};

// Board or system memory: installed bytes of memfd-backed, zero-filled pages.
// A window over it may be larger; beyond the installed part reads return all
// ones and writes are dropped.
class MemoryRegion : public Region {
 public:
  // installed must be a multiple of the page size (4 KB).
  MemoryRegion(std::string name, u32 installed);
  ~MemoryRegion() override;
  u32 Read(u32 offset, unsigned size) override;
  void Write(u32 offset, unsigned size, u32 value) override;
  u32 installed() const { return plain_bytes_; }
  bool ok() const { return host_ != nullptr; }
};

// Read-only bytes (an expansion ROM); beyond the image the ROM reads 0xFF.
class RomRegion : public Region {
 public:
  RomRegion(std::string name, std::vector<u8> image) : Region(kRegisters, std::move(name)), image_(std::move(image)) {}
  u32 Read(u32 offset, unsigned size) override;
  const std::vector<u8>& image() const { return image_; }

 private:
  std::vector<u8> image_;
};

constexpr u32 kPageSize = 4096;

}  // namespace hw
