#include "hw/region.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "hw/physmem.h"
#include "hw/run.h"

namespace hw {

namespace {
u32 Ones(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1); }
}  // namespace

u32 Region::Read(u32, unsigned size) { return Ones(size); }
void Region::Write(u32, unsigned, u32) {}
u64 Region::StableUntil(u32, unsigned) { return 0; }
u32 Region::WriteRun(u32 offset, u32 step, const RunWord* words, u32 n) {
  return RunWords(offset, step, words, n, [this](u32 at, u32 value) { Write(at, 4, value); });
}

RegisterFile::Bytes::Bytes(u32 size, u8 fill) : p_(static_cast<u8*>(std::calloc(size ? size : 1, 1))), size_(size) {
  if (!p_) throw std::bad_alloc();
  if (fill) std::memset(p_, fill, size);
}

RegisterFile::Bytes::~Bytes() { std::free(p_); }

RegisterFile::RegisterFile(std::string name, u32 size, u8 fill)
    : Region(kRegisters, std::move(name)), bytes_(size, fill) {}

u32 RegisterFile::PeekEdge(u32 offset, unsigned size) const {
  u32 v = 0;
  for (unsigned i = 0; i < size; ++i) {
    u64 at = u64(offset) + i;
    u32 b = at < bytes_.size() ? bytes_[at] : 0xFF;
    v |= b << (8 * i);
  }
  return v;
}

void RegisterFile::PokeEdge(u32 offset, unsigned size, u32 value) {
  for (unsigned i = 0; i < size; ++i) {
    u64 at = u64(offset) + i;
    if (at < bytes_.size()) bytes_[at] = static_cast<u8>(value >> (8 * i));
  }
}

u32 RegisterFile::Read(u32 offset, unsigned size) { return Peek(offset, size); }
void RegisterFile::Write(u32 offset, unsigned size, u32 value) { Poke(offset, size, value); }

namespace {

// The pages of memories whose machine was torn down, kept for the next
// memory of the same size: a new memfd's pages are allocated and zeroed by
// the kernel at their first touch, one fault per page, which was a good
// part of each short-lived machine's time (a fuzz input builds one and
// clears its frame buffer). A kept memory is zeroed in place, only where
// it holds anything.
struct SpareMemory {
  int fd;
  u8* host;
  u32 bytes;
};
// A machine has five memories (RAM, the low megabyte, the VGA's frame
// buffer, the GLINT board's frame and local buffers), and the fuzz targets
// switch between machines of two or three buffer sizes.
constexpr size_t kSpareLimit = 8;

std::vector<SpareMemory>& Spares() {
  static auto* spares = new std::vector<SpareMemory>;
  return *spares;
}

// Zeroes what a kept memory holds: its pages go back to the file as holes
// (they read 0, and the next machine touches only what it uses: a screen
// clear of holes is no work), or, where that fails, the file's data ranges
// are cleared in place.
void ZeroData(int fd, u8* host, u32 bytes) {
  if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) return;
  ZeroFileMemory(fd, host, 0, bytes);
}

}  // namespace

MemoryRegion::MemoryRegion(std::string name, u32 installed) : Region(kMemory, std::move(name)) {
  if (installed % kPageSize != 0) throw std::invalid_argument("memory size must be a multiple of 4 KB: " + name_);
  if (installed == 0) return;
  std::vector<SpareMemory>& spares = Spares();
  for (size_t i = 0; i < spares.size(); ++i) {
    if (spares[i].bytes != installed) continue;
    fd_ = spares[i].fd;
    host_ = spares[i].host;
    plain_bytes_ = installed;
    spares.erase(spares.begin() + static_cast<std::ptrdiff_t>(i));
    ZeroData(fd_, host_, installed);
    return;
  }
  int fd = memfd_create(name_.c_str(), MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed for " + name_);
  if (ftruncate(fd, installed) != 0) {
    close(fd);
    throw std::runtime_error("cannot size memory " + name_);
  }
  void* p = mmap(nullptr, installed, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    throw std::runtime_error("cannot map memory " + name_);
  }
  fd_ = fd;
  host_ = static_cast<u8*>(p);
  plain_bytes_ = installed;
}

MemoryRegion::~MemoryRegion() {
  if (host_ && fd_ >= 0 && Spares().size() < kSpareLimit) {
    Spares().push_back({fd_, host_, plain_bytes_});
    return;
  }
  if (host_) munmap(host_, plain_bytes_);
  if (fd_ >= 0) close(fd_);
}

u32 MemoryRegion::Read(u32 offset, unsigned size) {
  if (u64(offset) + size > plain_bytes_) return Ones(size);
  u32 v = 0;
  std::memcpy(&v, host_ + offset, size);
  return v;
}

void MemoryRegion::Write(u32 offset, unsigned size, u32 value) {
  if (u64(offset) + size > plain_bytes_) return;
  std::memcpy(host_ + offset, &value, size);
}

u32 RomRegion::Read(u32 offset, unsigned size) {
  u32 v = 0;
  for (unsigned i = 0; i < size; ++i) {
    u64 at = u64(offset) + i;
    u32 b = at < image_.size() ? image_[at] : 0xFF;
    v |= b << (8 * i);
  }
  return v;
}

}  // namespace hw
