// Header operations shared by every record of the library: write a header,
// take and release a counted reference through a record slot.
#include <cstring>

#include "gfxint.h"

void _i_ver_struct(void* record, u16 size) {
  if (!record) return;
  struct_header* hdr = static_cast<struct_header*>(record);
  hdr->magic = GFX_MAGIC;
  hdr->version = GFX_VERSION;
  hdr->size = size;
  hdr->refcount = 0;
}

void _i_unref_struct(void* slot) {
  struct_header** s = static_cast<struct_header**>(slot);
  if (!s || !*s) return;
  struct_header* hdr = *s;
  // A count already at 0 stays there instead of wrapping round.
  if (hdr->refcount) hdr->refcount--;
  // The last release keeps the header so that the record can be referenced
  // again, and drops the body.
  if (hdr->refcount == 0 && hdr->size > sizeof(struct_header))
    std::memset(reinterpret_cast<u8*>(hdr) + sizeof(struct_header), 0, hdr->size - sizeof(struct_header));
  *s = nullptr;
}

void _i_ref_struct(void* slot, void* record) {
  struct_header** s = static_cast<struct_header**>(slot);
  if (!s || !record) return;
  // The slot already holds this record: releasing it first could drop the
  // last reference and zero the body the slot is about to keep.
  if (*s == record) return;
  _i_unref_struct(s);
  *s = static_cast<struct_header*>(record);
  (*s)->refcount++;
}
