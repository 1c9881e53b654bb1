// The engine's windows and their WNDOBJs: the change reports in the
// engine's order with a fresh iUniq per region, what coClient enumerates
// during each report, the refusals of EngCreateWnd, and WOC_DELETE when a
// window, its process or its desktop goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engsim.h"
#include "engwnd.h"
#include "hw/machine.h"
#include "ntsim.h"

namespace {

// Puts windows on a simulated 320x200 desktop, moves, clips and destroys them, and checks what the
// driver's callback is told. Wnd registers Record as that callback; Record copies what it can see
// of the WNDOBJ into a Report and appends it to gReports, which the tests then compare with the
// expected order and contents. The copy is taken during the call because each region can only be
// enumerated while its own report is running. gReports is global, so SetUp empties it and tests
// clear it again between steps they judge separately.
struct Report {
  FLONG fl = 0;
  bool has_wndobj = false;
  ULONG iUniq = 0;
  BYTE iDComplexity = 0;
  RECTL client{};
  std::vector<RECTL> rects;  // what WNDOBJ_bEnum delivered
};
std::vector<Report> gReports;

bool Same(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Reads the region in batches of up to three rectangles. The count is used before the loop tests
// more, so the final batch, which comes with FALSE, is kept too.
std::vector<RECTL> Enumerate(WNDOBJ* pwo) {
  std::vector<RECTL> out;
  // The fixed direction gives the rectangles a known order, which lets tests compare them by
  // index.
  WNDOBJ_cEnumStart(pwo, CT_RECTANGLES, CD_RIGHTDOWN, 0);
  struct {
    ULONG c;
    RECTL arcl[3];
  } batch;
  BOOL more;
  do {
    more = WNDOBJ_bEnum(pwo, sizeof batch, &batch.c);
    for (ULONG i = 0; i < batch.c; ++i) out.push_back(batch.arcl[i]);
  } while (more);
  return out;
}

VOID Record(WNDOBJ* pwo, FLONG fl) {
  Report r;
  r.fl = fl;
  // WOC_CHANGED arrives with a null pointer, so nothing may be read through pwo before this test.
  r.has_wndobj = pwo != nullptr;
  if (pwo) {
    r.iUniq = pwo->coClient.iUniq;
    r.iDComplexity = pwo->coClient.iDComplexity;
    r.client = pwo->rclClient;
    if (fl != WOC_DELETE) r.rects = Enumerate(pwo);
  }
  gReports.push_back(r);
}

std::vector<FLONG> Messages() {
  std::vector<FLONG> m;
  for (const Report& r : gReports) m.push_back(r.fl);
  return m;
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    gReports.clear();
    // Answers a single request, with a 4-byte result, and refuses anything else. The cast and the
    // 0ul give both returns one type, which the lambda's deduced return type needs.
    device_ = eng::CreateResponderDevice([](ULONG code, const void*, ULONG, void* out, ULONG len, ULONG* ret) {
      if (code != VIDEO_CTL_CODE(0x801) || len != 4) return static_cast<ULONG>(ERROR_INVALID_PARAMETER);
      const ULONG one = 1;
      std::memcpy(out, &one, 4);
      *ret = 4;
      return 0ul;
    });
    driver_ = eng::LoadDisplayDriver(ENG_FAKE_DISPLAY);
    ASSERT_NE(driver_, nullptr) << eng::LastDriverError();
    desk_ = new eng::Desktop(driver_, device_);
    ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(320, 200, 8, 60)));
  }
  void TearDown() override {
    // The desktop was built on the driver, so it goes before the driver is unloaded.
    delete desk_;
    eng::UnloadDisplayDriver(driver_);
    hw::ResetMachine();
  }
  // With the default flags one change yields four reports: three regions, then WOC_CHANGED.
  WNDOBJ* Wnd(HWND hwnd, FLONG fl = WO_RGN_CLIENT_DELTA | WO_RGN_CLIENT | WO_RGN_SURFACE_DELTA) {
    return EngCreateWnd(desk_->primary(), hwnd, Record, fl, 1);
  }

  HANDLE device_ = nullptr;
  eng::Driver* driver_ = nullptr;
  eng::Desktop* desk_ = nullptr;
};

TEST_F(Windows, ChangesReachTheCallbackInTheEnginesOrderForTheFlagsAsked) {
  struct Case {
    FLONG fl;
    std::vector<FLONG> messages;
  };
  const Case cases[] = {
      {WO_RGN_CLIENT_DELTA | WO_RGN_CLIENT | WO_RGN_SURFACE_DELTA,
       {WOC_RGN_CLIENT_DELTA, WOC_RGN_CLIENT, WOC_RGN_SURFACE_DELTA, WOC_CHANGED}},
      {WO_RGN_CLIENT, {WOC_RGN_CLIENT, WOC_CHANGED}},
      {WO_RGN_CLIENT_DELTA, {WOC_RGN_CLIENT_DELTA, WOC_CHANGED}},
      {0, {WOC_CHANGED}},
  };
  for (const Case& c : cases) {
    HWND hwnd = eng::CreateWindow(*desk_, RECTL{10, 10, 110, 60});
    WNDOBJ* pwo = Wnd(hwnd, c.fl);
    ASSERT_NE(pwo, nullptr);
    // Drops the WOC_DELETE that destroying the previous case's window left behind.
    gReports.clear();
    ULONG uniq = pwo->coClient.iUniq;
    ASSERT_TRUE(eng::MoveWindow(hwnd, RECTL{20, 30, 120, 80}));
    EXPECT_EQ(Messages(), c.messages) << "flags " << c.fl;
    for (const Report& r : gReports) {
      if (r.fl == WOC_CHANGED) {
        EXPECT_FALSE(r.has_wndobj);
        continue;
      }
      // Every report already sees the new client rectangle; each region
      // has its own uniqueness.
      EXPECT_TRUE(Same(r.client, RECTL{20, 30, 120, 80}));
      // The surface delta stays out of the chain: the client delta is compared with the value
      // before the move, then the client region with the client delta.
      if (r.fl != WOC_RGN_SURFACE_DELTA) {
        EXPECT_NE(r.iUniq, uniq);
        uniq = r.iUniq;
      }
    }
    EXPECT_EQ(gReports.back().fl, static_cast<FLONG>(WOC_CHANGED));
    EXPECT_TRUE(eng::DestroyWindow(hwnd));
  }
}

TEST_F(Windows, TheClientReportEnumeratesTheVisiblePartAndTheDeltaWhatBecameVisible) {
  HWND hwnd = eng::CreateWindow(*desk_, RECTL{0, 0, 100, 100});
  WNDOBJ* pwo = Wnd(hwnd);
  ASSERT_NE(pwo, nullptr);
  EXPECT_EQ(pwo->coClient.iDComplexity, DC_TRIVIAL);
  // Another window covers the right half: one rectangle left.
  ASSERT_TRUE(eng::ClipWindow(hwnd, {RECTL{0, 0, 50, 100}}));
  // No clear is needed before this count, since creating the object reports nothing. Index 0 is
  // the client delta and index 1 the client region.
  ASSERT_EQ(gReports.size(), 4u);
  EXPECT_TRUE(gReports[0].rects.empty());  // nothing became visible
  EXPECT_EQ(gReports[1].iDComplexity, DC_RECT);
  ASSERT_EQ(gReports[1].rects.size(), 1u);
  EXPECT_TRUE(Same(gReports[1].rects[0], RECTL{0, 0, 50, 100}));
  // Uncovered again, with a hole: the delta is what came back, the client
  // report the whole visible region, and CLIPOBJ enumeration of coClient
  // agrees with WNDOBJ enumeration.
  gReports.clear();
  ASSERT_TRUE(eng::ClipWindow(hwnd, {RECTL{0, 0, 100, 40}, RECTL{0, 60, 100, 100}}));
  ASSERT_EQ(gReports.size(), 4u);
  ASSERT_EQ(gReports[0].rects.size(), 2u);
  // Columns 0 to 50 were visible already, so each new strip, 0 to 100 wide, adds only columns 50
  // to 100.
  EXPECT_TRUE(Same(gReports[0].rects[0], RECTL{50, 0, 100, 40}));
  EXPECT_TRUE(Same(gReports[0].rects[1], RECTL{50, 60, 100, 100}));
  EXPECT_EQ(gReports[1].iDComplexity, DC_COMPLEX);
  EXPECT_EQ(gReports[1].rects.size(), 2u);
  EXPECT_EQ(CLIPOBJ_cEnumStart(&pwo->coClient, TRUE, CT_RECTANGLES, CD_ANY, 0), 2u);
  // Two rectangles exceed the limit of 1, so 0xFFFFFFFF comes back instead of a count.
  EXPECT_EQ(WNDOBJ_cEnumStart(pwo, CT_RECTANGLES, CD_ANY, 1), 0xFFFFFFFFu);
  // The visible part never leaves the client rectangle or the desktop.
  ASSERT_TRUE(eng::MoveWindow(hwnd, RECTL{300, 150, 400, 250}));
  const std::vector<RECTL> rects = Enumerate(pwo);
  ASSERT_EQ(rects.size(), 1u);
  // The 320x200 desktop cuts 300..400 by 150..250 down to this. A single rectangle also shows that
  // the earlier clip with its hole does not follow the window.
  EXPECT_TRUE(Same(rects[0], RECTL{300, 150, 320, 200}));
  EXPECT_EQ(pwo->coClient.iDComplexity, DC_RECT);
}

TEST_F(Windows, CreateWndRefusesUnknownWindowsASecondObjectAndAFailedAllocation) {
  HWND hwnd = eng::CreateWindow(*desk_, RECTL{0, 0, 10, 10});
  EXPECT_EQ(EngCreateWnd(desk_->primary(), reinterpret_cast<HWND>(0x1234), Record, WO_RGN_CLIENT, 1), nullptr);
  EXPECT_EQ(EngCreateWnd(nullptr, hwnd, Record, WO_RGN_CLIENT, 1), nullptr);
  // Only the first allocation fails, so the same window can still get its object below.
  eng::Fault(eng::EngFault::Window).fail_at = {1};
  EXPECT_EQ(Wnd(hwnd), nullptr);
  EXPECT_EQ(eng::LiveWindowObjects(), 0u);
  WNDOBJ* pwo = Wnd(hwnd);
  ASSERT_NE(pwo, nullptr);
  // A second object is refused with -1, not null, so a null test alone would miss this refusal.
  EXPECT_EQ(Wnd(hwnd), reinterpret_cast<WNDOBJ*>(-1));
  EXPECT_EQ(eng::WindowObject(hwnd), pwo);
  EXPECT_EQ(pwo->psoOwner, desk_->primary());
  int consumer = 0;
  WNDOBJ_vSetConsumer(pwo, &consumer);
  EXPECT_EQ(pwo->pvConsumer, &consumer);
  EXPECT_EQ(eng::Windows().front().consumer, &consumer);
  EXPECT_TRUE(gReports.empty());  // nothing is reported until the window changes
}

TEST_F(Windows, AWindowItsProcessOrItsDesktopGoingDeletesTheObjectLast) {
  nt::Process* client = nt::CreateUserProcess("client");
  HWND own = eng::CreateWindow(*desk_, RECTL{0, 0, 10, 10});
  HWND owned = eng::CreateWindow(*desk_, RECTL{0, 0, 10, 10}, {}, client);
  HWND kept = eng::CreateWindow(*desk_, RECTL{0, 0, 10, 10});
  ASSERT_NE(Wnd(own), nullptr);
  ASSERT_NE(Wnd(owned), nullptr);
  ASSERT_NE(Wnd(kept), nullptr);
  ASSERT_TRUE(eng::DestroyWindow(own));
  ASSERT_EQ(Messages(), std::vector<FLONG>{WOC_DELETE});
  EXPECT_TRUE(gReports[0].has_wndobj);
  EXPECT_FALSE(eng::DestroyWindow(own));
  EXPECT_FALSE(eng::MoveWindow(own, RECTL{0, 0, 5, 5}));
  gReports.clear();
  nt::DestroyProcess(client);
  // Just one report: own is already gone, and kept was not created for this process.
  EXPECT_EQ(Messages(), std::vector<FLONG>{WOC_DELETE});
  EXPECT_EQ(eng::Windows().size(), 1u);
  // The desktop's PDEV going takes the last WNDOBJ; the window stays.
  gReports.clear();
  // TearDown still deletes this desktop, so deletion has to work after Disable.
  desk_->Disable();
  EXPECT_EQ(Messages(), std::vector<FLONG>{WOC_DELETE});
  EXPECT_EQ(eng::LiveWindowObjects(), 0u);
  EXPECT_EQ(eng::WindowObject(kept), nullptr);
}

}  // namespace
