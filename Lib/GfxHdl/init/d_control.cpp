// Display control: creation of the per-handle display-control record and the
// family dispatch of its set-up.
#include "d_control.h"

#include <cstring>

namespace {

// The family's set-up, by the family word of device 0's description.
dc_setup_fn dc_family_setup(HDL* h) {
  const HDW* w = h->hdw[0];
  if (!w) return nullptr;
  if (w->family == GFX_FAMILY_S3) return _i_ks3_dc_init;
  if (w->family == GFX_FAMILY_3D) return _i_glint_dc_init;
  return nullptr;
}

}  // namespace

GFX_ERR GfxDisplayControlInit(HDL* h) {
  if (!h) return GFX_ERR_NULL_HANDLE;
  if (!h->cbft || !h->cbft->alloc) return GFX_ERR_ALLOC_DC_EXT;
  void* block = h->cbft->alloc(DC_EXT_SIZE);
  if (!block) return GFX_ERR_ALLOC_DC_EXT;
  std::memset(block, 0, DC_EXT_SIZE);
  // A record already in the slot is not released: another handle may still
  // hold it through the copy hooks.
  h->ext[2] = block;
  GFX_ERR status = _i_dc_init_ext(h);
  static_cast<dc_ext*>(block)->mark = DC_EXT_MARK;
  return status;
}

GFX_ERR _i_dc_init_ext(HDL* h) {
  dc_ext* dc = _i_dc_ext(h);
  if (!dc) return GFX_ERR_NULL;
  dc->copy_create = _i_dc_ext_copy_create;
  dc->copy_destroy = _i_dc_ext_copy_destroy;
  dc->setup = dc_family_setup(h);
  // A handle of another family never gets this far through the miniport;
  // refuse it rather than leave an empty set-up to be called.
  if (!dc->setup) return GFX_ERR_UNSUPPORTED_FAMILY;
  return dc->setup(h);
}

GFX_ERR GfxDisplayControlExit(HDL* h) {
  dc_ext* dc = _i_dc_ext(h);
  if (!dc) return GFX_OK;
  std::memset(dc, 0, DC_EXT_SIZE);
  if (h->cbft && h->cbft->free) h->cbft->free(dc);
  h->ext[2] = nullptr;
  return GFX_OK;
}

GFX_ERR _i_dc_ext_copy_create(HDL* source, HDL* target) {
  if (!source || !target) return GFX_OK;
  _i_ref_struct(&target->ext[2], source->ext[2]);
  return GFX_OK;
}

GFX_ERR _i_dc_ext_copy_destroy(HDL* h) {
  // The size word is 0, so the last release never zeroes the record.
  if (h) _i_unref_struct(&h->ext[2]);
  return GFX_OK;
}

