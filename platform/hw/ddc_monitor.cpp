#include "hw/ddc_monitor.h"

#include <cstring>

namespace hw {

bool DdcMonitor::OnAddress(u8 address) {
  if ((address & 0xFE) != kDeviceAddress) return false;
  ++acked;
  return true;
}

// The first byte written sets the offset; later ones are acknowledged and
// dropped.
void DdcMonitor::OnByteWritten(u8 value, unsigned index) {
  if (index == 0) offset_ = value;
}

u8 DdcMonitor::ByteToRead() {
  ++reads;
  return offset_ < edid.size() ? edid[offset_] : 0xFF;
}

void DdcMonitor::OnReadAcknowledge(bool /*ack*/) { offset_ = static_cast<u8>(offset_ + 1); }

void DdcMonitor::Vsync(bool level) {
  bool rise = level && !vsync_;
  vsync_ = level;
  if (!rise) return;
  unsigned bit = vsync_edges++;
  size_t n = edid.empty() ? 1 : edid.size();
  unsigned pos = bit % 9;
  size_t byte = (bit / 9) % n;
  ddc1_data_ = pos == 8 || edid.empty() ? true : ((edid[byte] >> (7 - pos)) & 1) != 0;
}

std::vector<u8> MakeEdid(const std::string& monitor_name) {
  std::vector<u8> e(128, 0);
  static const u8 kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(e.data(), kHeader, 8);
  // Manufacturer "TRV" (three 5-bit letters), product 0x0001, serial 1.
  u16 mfg = static_cast<u16>(('T' - '@') << 10 | ('R' - '@') << 5 | ('V' - '@'));
  e[8] = static_cast<u8>(mfg >> 8);
  e[9] = static_cast<u8>(mfg);
  e[10] = 0x01;
  e[12] = 0x01;
  e[16] = 1;     // week
  e[17] = 8;     // year - 1990
  e[18] = 1;     // version 1.3
  e[19] = 3;
  e[20] = 0x0E;  // analog input
  e[21] = 32;    // 32 x 24 cm
  e[22] = 24;
  e[23] = 0x78;  // gamma 2.2
  e[24] = 0xEA;  // DPMS standby, suspend, off; RGB colour
  e[35] = 0x21;  // established timings: 640x480@60, 800x600@60, 1024x768@75
  e[36] = 0x09;
  for (int i = 38; i < 54; i += 2) e[i] = e[i + 1] = 0x01;  // no standard timings
  // Detailed timing: 1024x768, 78.75 MHz, htotal 1312, vtotal 800.
  static const u8 kDtd[18] = {0xC3, 0x1E, 0x00, 0x20, 0x41, 0x00, 0x20, 0x30, 0x10, 0x60,
                              0x13, 0x00, 0x40, 0xF0, 0x10, 0x00, 0x00, 0x1E};
  std::memcpy(&e[54], kDtd, 18);
  // Monitor name descriptor.
  u8* d = &e[72];
  d[3] = 0xFC;
  size_t n = 0;
  for (; n < monitor_name.size() && n < 13; ++n) d[5 + n] = static_cast<u8>(monitor_name[n]);
  if (n < 13) d[5 + n++] = 0x0A;
  for (; n < 13; ++n) d[5 + n] = 0x20;
  // Two empty descriptors.
  e[93] = 0x10;
  e[111] = 0x10;
  u8 sum = 0;
  for (int i = 0; i < 127; ++i) sum = static_cast<u8>(sum + e[i]);
  e[127] = static_cast<u8>(-sum);
  return e;
}

bool EdidValid(const std::vector<u8>& edid) {
  if (edid.size() < 128) return false;
  static const u8 kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (std::memcmp(edid.data(), kHeader, 8) != 0) return false;
  u8 sum = 0;
  for (int i = 0; i < 128; ++i) sum = static_cast<u8>(sum + edid[i]);
  return sum == 0;
}

}  // namespace hw
