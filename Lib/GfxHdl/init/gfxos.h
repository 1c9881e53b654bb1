// The OS layer: the functions the hardware library calls by name. The
// miniport supplies them; the library's own tests supply a test layer over
// the simulated machine. Every function takes the library handle first.
#pragma once
#include "gfxrec.h"

// Every function below binds inside the image that links it: calls to
// them need no procedure linkage table (and no GOT register set up for it).
#pragma GCC visibility push(hidden)

void _i_io_delay(HDL* h, u32 n);                 // n x 10 microseconds
u8 _i_inb(HDL* h, u32 port);
u16 _i_inw(HDL* h, u32 port);
u32 _i_ind(HDL* h, u32 port);
void _i_outb(HDL* h, u32 port, u8 value);
void _i_outw(HDL* h, u32 port, u16 value);
void _i_outd(HDL* h, u32 port, u32 value);
u8 _i_loadb(HDL* h, u32 address);
u16 _i_loadw(HDL* h, u32 address);
u32 _i_loadd(HDL* h, u32 address);
void _i_storeb(HDL* h, u32 address, u8 value);
void _i_storew(HDL* h, u32 address, u16 value);
void _i_stored(HDL* h, u32 address, u32 value);
// Map / release an aperture entry; the bus descriptor is the saved-BAR entry
// beside it (bus kind 1 plain system address, 4 a PCI device). 0 or GFX_ERR_OS.
GFX_ERR _i_os_addr_xlate(HDL* h, MEMBASES_ENTRY* entry, SAVED_BAR* bus);
GFX_ERR _i_os_addr_unmap(HDL* h, MEMBASES_ENTRY* entry, SAVED_BAR* bus);
u32 _i_os_port_xlate(HDL* h, u32 port);          // accessible port address, or 0
void _i_os_port_unmap(HDL* h, u32 port, u32 address);
struct gfx_port_row {
  u32 first;
  u32 count;
  u32 unused;
};
static_assert(sizeof(gfx_port_row) == 12);
GFX_ERR _i_register_port(HDL* h, u32 n, const gfx_port_row* rows);
u32 _i_os_detect_board(HDL* h, u16 family, u16 board);  // 1 found, 0 not
u32 _i_os_check_free_range(HDL* h, MEMBASES_ENTRY* range, GFX_BUS_INFO* bus);
GFX_ERR _i_os_vesa_mode(HDL* h, u16 mode);
GFX_ERR _i_os_pre_init(HDL* h);
GFX_ERR _i_os_post_init(HDL* h);
GFX_ERR _i_gfxlib_pre_init(HDL* h);
GFX_ERR _i_gfxlib_post_init(HDL* h);
GFX_ERR _i_os_grab_CPU(HDL* h);
GFX_ERR _i_os_ungrab_CPU(HDL* h);
u32 _i_get_realmode_addr(void);
i32 _i_pci_present(HDL* h);                      // bus count, or -555 without PCI
i32 _i_pci_nbusses(HDL* h);
u16 _i_pci_read_word(HDL* h, u16 address, u16 offset);
u32 _i_pci_read_long(HDL* h, u16 address, u16 offset);
u32 _i_pci_write_word(HDL* h, u16 address, u16 offset, u16 value);   // TRUE when written
u32 _i_pci_write_long(HDL* h, u16 address, u16 offset, u32 value);

// ---- Library functions the OS layer uses ------------------------------------
// Select callback of a PCI board entry: switches its I/O decoding.
void _i_select_pci(HDL* h, board_entry* e, u16 on);
// Wakes the VGA of a board behind a set-up port or a board-select register.
void _i_vga_wakeup(HDL* h, u16 kind, u16 setup_port, u16 enable_port);
// Slots found empty (bit d of word b = device d of bus b, buses 0..15); kept
// for the driver's lifetime. Tests that replace the machine clear it.
extern u32 _i_pci_slot_void[16];

#pragma GCC visibility pop
