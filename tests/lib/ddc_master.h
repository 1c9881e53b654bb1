// A DDC2 master for the tests: drives the clock and data lines through a
// display-control record's DDC2 functions and reads the monitor's EDID.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "d_control.h"

class DdcMaster {
 public:
  DdcMaster(HDL* h, dc_ext* dc) : h_(h), dc_(dc) {}
  void Start() {
    Sda(1);
    Scl(1);
    Sda(0);
    Scl(0);
  }
  void Stop() {
    Sda(0);
    Scl(1);
    Sda(1);
  }
  bool Write(u8 b) {
    for (int i = 7; i >= 0; --i) {
      Sda((b >> i) & 1);
      Scl(1);
      Scl(0);
    }
    Sda(1);
    Scl(1);
    bool ack = !dc_->ddc2_get_data(h_);
    Scl(0);
    return ack;
  }
  u8 Read(bool ack) {
    Sda(1);
    u8 v = 0;
    for (int i = 0; i < 8; ++i) {
      Scl(1);
      EXPECT_EQ(dc_->ddc2_get_clock(h_), 1u);
      v = static_cast<u8>(v << 1 | dc_->ddc2_get_data(h_));
      Scl(0);
    }
    Sda(ack ? 0 : 1);
    Scl(1);
    Scl(0);
    Sda(1);
    return v;
  }
  // Reads n bytes from the offset; empty when the monitor does not answer.
  std::vector<u8> ReadEdid(u8 offset, size_t n) {
    std::vector<u8> out;
    dc_->ddc2_prepare(h_, 0);
    Start();
    if (Write(0xA0) && Write(offset)) {
      Start();
      if (Write(0xA1))
        for (size_t i = 0; i < n; ++i) out.push_back(Read(i + 1 < n));
    }
    Stop();
    dc_->ddc2_finish(h_, 0);
    return out;
  }

 private:
  void Sda(int v) { dc_->ddc2_set_data(h_, v); }
  void Scl(int v) { dc_->ddc2_set_clock(h_, v); }
  HDL* h_;
  dc_ext* dc_;
};

