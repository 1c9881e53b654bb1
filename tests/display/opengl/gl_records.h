// The fixture of the OpenGL record tests: the end-to-end fixture's whole
// stack (tests/e2e/gl_stack.h), with the display driver's objects linked
// into the test and handed to the engine as its driver, so that a test can
// read (and set, where it stands in for what a board would choose) the
// PDEV, its OpenGL extension record and the window and context records
// behind the engine's windows, which no client sees.
#pragma once
#include "ddi.h"
#include "gl_stack.h"
#include "glext.h"

namespace gltest {

template <class Base>
class Linked : public Base {
 protected:
  eng::Driver* LoadDisplay() override { return eng::LoadLinkedDisplayDriver("trovad", DrvEnableDriver); }

  PDEV* Pdev() { return this->desk_ ? static_cast<PDEV*>(this->desk_->dhpdev()) : nullptr; }
  GlintExtInfo* Ext() { return Pdev() ? Pdev()->pGlintExt : nullptr; }
  // The driver's record of an engine window (nullptr: none).
  static OglWindow* Record(HWND h) {
    WNDOBJ* pwo = h ? eng::WindowObject(h) : nullptr;
    return pwo ? static_cast<OglWindow*>(pwo->pvConsumer) : nullptr;
  }
  // The newest render context of the PDEV.
  RenderContext* Newest() { return Ext() ? Ext()->prcList : nullptr; }
  // Render contexts in the PDEV's list.
  size_t Listed() {
    size_t n = 0;
    for (RenderContext* prc = Newest(); prc; prc = prc->prcNext) ++n;
    return n;
  }
};

using GlRecords = Linked<GlStack>;

}  // namespace gltest
