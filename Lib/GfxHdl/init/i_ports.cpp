// Port translation table: every port access of the library goes through the
// address the OS layer gave for a (handle, port) pair on its first use.
#include "gfxemit.h"
#include "gfxint.h"
#include "gfxos.h"

namespace {

constexpr u32 kPortRows = 768;

struct port_row {
  HDL* handle;
  u16 port;      // 0 = free row
  u32 address;   // translated port address
};

port_row port_table[kPortRows];

}  // namespace

u32 _i_retrieve_port(HDL* h, u32 port) {
  for (u32 i = 0; i < kPortRows; i++)
    if (port_table[i].port == (u16)port && port_table[i].handle == h) return port_table[i].address;
  return 0;
}

u32 _i_enter_port(HDL* h, u32 port) {
  u32 address = _i_os_port_xlate(h, port);
  // A port the OS layer refuses is not entered: a row holding 0 would never
  // be found again and every retry would take another row.
  if (address == 0 || (u16)port == 0) return address;
  // With every row taken the address is still handed out, only not kept:
  // the next use asks the OS layer again.
  for (u32 i = 0; i < kPortRows; i++) {
    if (port_table[i].port == 0) {
      port_table[i] = {h, (u16)port, address};
      break;
    }
  }
  return address;
}

u32 _i_xlate_port(HDL* h, u32 port) {
  u32 address = _i_retrieve_port(h, port);
  return address ? address : _i_enter_port(h, port);
}

void _i_unmap_ports(HDL* h) {
  for (u32 i = 0; i < kPortRows; i++) {
    if (port_table[i].port != 0 && port_table[i].handle == h) {
      _i_os_port_unmap(h, port_table[i].port, port_table[i].address);
      port_table[i] = {};
    }
  }
}

void _i_unmap_all_ports(void) {
  for (u32 i = 0; i < kPortRows; i++) port_table[i] = {};
}
