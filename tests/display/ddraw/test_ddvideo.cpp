// The DirectDraw video requests on each chip class, with the DirectDraw
// state the enable leaves on PDEVs over the library's records (the
// PERMEDIA boards and the 300SX, which the miniport does not claim): the
// overlay and option reports, the option bits the class may switch, the
// reserved request, and requests without a PDEV or a request.
#include <cstring>
#include <string>
#include <vector>

#include "ddint.h"
#include "ddservices.h"
#include "pdev_builder.h"
#include "services.h"

namespace {

constexpr ULONG GET_OVERLAY_CAPS = DDVIDEO_GET_OVERLAY_CAPS, GET_OPTIONS = DDVIDEO_GET_OPTIONS,
                SET_OPTIONS = DDVIDEO_SET_OPTIONS, RESERVED_16 = DDVIDEO_RESERVED_16;

class DdVideo : public pdevtest::LibPdev {
 protected:
  void Board(const char* file) {
    Open(file);
    if (HasFatalFailure()) return;
    Init();
    T_InitializeFunctionPointer(pdev_);
    ASSERT_TRUE(bEnableDirectDraw(pdev_));
  }
  // The request as the core hands it over: a copy of the longest size.
  struct Request {
    ULONG w[DIRECT_ACCESS_REQUEST_MAX / 4] = {};
  };
  ULONG Send(Request* r, ULONG type, ULONG size, ULONG payload = 0) {
    *r = Request{};
    r->w[0] = size;
    r->w[1] = type;
    r->w[2] = payload;
    eng::ClearLastError();
    return DdEscape(pdev_, r);
  }
  ULONG Options() {
    Request r;
    Send(&r, GET_OPTIONS, 16);
    return r.w[2];
  }
};

struct ClassCase {
  const char* machine;
  ULONG overlay;     // the overlay report
  ULONG switched;    // the options reported after switching 0x43B
  ULONG reserved;    // the error of the reserved request
};

class DdVideoClasses : public DdVideo, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(DdVideoClasses, ReportsAndSwitchesOfTheClass) {
  Board(GetParam().machine);
  Request r;
  EXPECT_EQ(Send(&r, GET_OVERLAY_CAPS, 16), 1u);
  EXPECT_EQ(r.w[2], GetParam().overlay);
  EXPECT_EQ(Send(&r, SET_OPTIONS, 16, 0x43B), 1u);
  EXPECT_EQ(Options(), GetParam().switched);
  EXPECT_EQ(Send(&r, RESERVED_16, 32), 0u);
  EXPECT_EQ(eng::LastError(), GetParam().reserved);
}

INSTANTIATE_TEST_SUITE_P(Classes, DdVideoClasses,
                         ::testing::Values(ClassCase{"sx300.json", 0, 0x3A, 0},
                                           ClassCase{"permedia_delta.json", 0x401, 0x43B, 0},
                                           ClassCase{"permedia2.json", 0x401, 0x43B, ERROR_BAD_COMMAND}),
                         [](const auto& info) {
                           std::string n = info.param.machine;
                           return n.substr(0, n.find('.'));
                         });

// No request: not done and no error; no PDEV: a wrong size is still
// refused, without the bad-parameter answer.
TEST_F(DdVideo, NoRequestOrNoPdev) {
  Board("permedia2.json");
  eng::ClearLastError();
  EXPECT_EQ(DdEscape(pdev_, nullptr), 0u);
  EXPECT_EQ(eng::LastError(), 0u);
  Request r{};
  r.w[0] = 20;
  r.w[1] = GET_OVERLAY_CAPS;
  eng::ClearLastError();
  EXPECT_EQ(DdEscape(nullptr, &r), 0u);
  EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  r.w[0] = 16;
  EXPECT_EQ(DdEscape(nullptr, &r), 0u);
  EXPECT_EQ(r.w[2], 0u);
}

}  // namespace
