// Clip regions from rectangle lists and their enumeration in the four
// directions, with OC_BANK_CLIP (each rectangle cut to rclBounds, empty
// ones dropped) and an exact "more" answer.
#include <algorithm>

#include "eng/draw.h"

namespace eng {
namespace {

// The union of the rectangles in bands: y split at every edge, the spans of
// a band merged where they overlap (touching spans stay apart), equal
// neighbouring bands joined.
std::vector<RECTL> Region(const std::vector<RECTL>& in) {
  std::vector<RECTL> rects;
  for (const RECTL& r : in)
    if (!detail::Empty(r)) rects.push_back(r);
  std::vector<LONG> ys;
  for (const RECTL& r : rects) {
    ys.push_back(r.top);
    ys.push_back(r.bottom);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  struct Band {
    LONG top, bottom;
    std::vector<std::pair<LONG, LONG>> spans;
  };
  std::vector<Band> bands;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    Band b{ys[i], ys[i + 1], {}};
    for (const RECTL& r : rects)
      if (r.top <= b.top && r.bottom >= b.bottom) b.spans.emplace_back(r.left, r.right);
    if (b.spans.empty()) continue;
    std::sort(b.spans.begin(), b.spans.end());
    std::vector<std::pair<LONG, LONG>> merged;
    for (const auto& s : b.spans) {
      if (!merged.empty() && s.first < merged.back().second)
        merged.back().second = std::max(merged.back().second, s.second);
      else
        merged.push_back(s);
    }
    b.spans = std::move(merged);
    if (!bands.empty() && bands.back().bottom == b.top && bands.back().spans == b.spans)
      bands.back().bottom = b.bottom;
    else
      bands.push_back(std::move(b));
  }
  std::vector<RECTL> out;
  for (const Band& b : bands)
    for (const auto& s : b.spans) out.push_back(RECTL{s.first, b.top, s.second, b.bottom});
  return out;
}

// The region's rectangles in the asked order: bands top to bottom (down)
// or bottom to top (up), rectangles of a band left to right (right) or right
// to left (left).
std::vector<RECTL> InOrder(const std::vector<RECTL>& region, ULONG direction) {
  std::vector<RECTL> out = region;
  const bool up = direction == CD_RIGHTUP || direction == CD_LEFTUP;
  const bool left = direction == CD_LEFTDOWN || direction == CD_LEFTUP;
  std::stable_sort(out.begin(), out.end(), [&](const RECTL& a, const RECTL& b) {
    if (a.top != b.top) return up ? a.top > b.top : a.top < b.top;
    return left ? a.left > b.left : a.left < b.left;
  });
  return out;
}

}  // namespace

namespace detail {

void ClipRects(CLIPOBJ* pco, const RECTL& bound, std::vector<RECTL>* out) {
  out->clear();
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    out->push_back(bound);
  } else if (pco->iDComplexity == DC_RECT) {
    out->push_back(Intersect(bound, pco->rclBounds));
  } else {
    std::lock_guard g(Lock());
    if (ClipObject* c = ClipOf(pco))
      for (const RECTL& r : c->rects) out->push_back(Intersect(bound, Intersect(r, pco->rclBounds)));
  }
  std::erase_if(*out, Empty);
}

void PointClip::Set(CLIPOBJ* pco, const RECTL& bound) {
  ClipRects(pco, bound, &rects);
  bounds = RECTL{0, 0, 0, 0};
  for (const RECTL& r : rects) {
    if (Empty(bounds)) {
      bounds = r;
      continue;
    }
    bounds.left = std::min(bounds.left, r.left);
    bounds.top = std::min(bounds.top, r.top);
    bounds.right = std::max(bounds.right, r.right);
    bounds.bottom = std::max(bounds.bottom, r.bottom);
  }
}

}  // namespace detail

Clip::Clip() : Clip(std::vector<RECTL>{}) {}

Clip::Clip(const std::vector<RECTL>& rects) {
  auto* c = new detail::ClipObject;
  if (rects.empty()) {
    c->co.iDComplexity = DC_TRIVIAL;
    c->co.iFComplexity = FC_RECT;
    c->co.rclBounds = RECTL{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
  } else {
    c->rects = Region(rects);
    RECTL b{0, 0, 0, 0};
    for (size_t i = 0; i < c->rects.size(); ++i) {
      const RECTL& r = c->rects[i];
      if (i == 0) {
        b = r;
        continue;
      }
      b.left = std::min(b.left, r.left);
      b.top = std::min(b.top, r.top);
      b.right = std::max(b.right, r.right);
      b.bottom = std::max(b.bottom, r.bottom);
    }
    c->co.rclBounds = b;
    c->co.iDComplexity = c->rects.size() > 1 ? DC_COMPLEX : DC_RECT;
    c->co.iFComplexity = c->rects.size() > 1 ? FC_COMPLEX : FC_RECT;
  }
  std::lock_guard g(detail::Lock());
  detail::AddClip(c);
  pco_ = &c->co;
}

Clip::~Clip() {
  std::lock_guard g(detail::Lock());
  auto* c = reinterpret_cast<detail::ClipObject*>(pco_);
  if (detail::RemoveClip(c)) delete c;
}

CLIPOBJ* Clip::get() { return pco_; }

std::vector<RECTL> Clip::rects() const {
  std::lock_guard g(detail::Lock());
  return reinterpret_cast<const detail::ClipObject*>(pco_)->rects;
}

}  // namespace eng

using eng::detail::Lock;

// The count of rectangles to come (0xFFFFFFFF when above cLimit, if cLimit is
// given). DC_TRIVIAL and DC_RECT enumerate the bounds as one rectangle (none
// when they are empty: a window with nothing visible).
PLAT_API ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL, ULONG iType, ULONG iDirection, ULONG cLimit) {
  std::lock_guard g(Lock());
  eng::detail::ClipObject* c = eng::detail::ClipOf(pco);
  if (!c) return 0;
  c->order.clear();
  c->next = 0;
  if (iType != CT_RECTANGLES) return 0;  // the only kind served: nothing to enumerate
  if (pco->iDComplexity == DC_COMPLEX)
    c->order = eng::InOrder(c->rects, iDirection);
  else if (!eng::detail::Empty(pco->rclBounds))
    c->order.assign(1, pco->rclBounds);
  c->next = 0;
  const ULONG n = static_cast<ULONG>(c->order.size());
  return cLimit && n > cLimit ? 0xFFFFFFFF : n;
}

// Fills an ENUMRECTS of cj bytes: as many rectangles as (cj - 4) / 16 allows,
// nothing past it; FALSE without writing anything when not even one fits.
// With OC_BANK_CLIP each rectangle is cut to rclBounds and empty ones are
// skipped; the result is TRUE exactly when a later call delivers more.
PLAT_API BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) {
  std::lock_guard g(Lock());
  eng::detail::ClipObject* c = eng::detail::ClipOf(pco);
  if (!c || !pul || cj < sizeof(ENUMRECTS)) return FALSE;
  const bool bank = pco->fjOptions & OC_BANK_CLIP;
  const RECTL bounds = pco->rclBounds;
  auto take = [&](RECTL* r) {  // the next rectangle to deliver, false at the end
    while (c->next < c->order.size()) {
      RECTL v = c->order[c->next++];
      if (bank) v = eng::detail::Intersect(v, bounds);
      if (!eng::detail::Empty(v)) {
        *r = v;
        return true;
      }
    }
    return false;
  };
  const size_t room = (cj - sizeof(ULONG)) / sizeof(RECTL);
  auto* out = reinterpret_cast<uint8_t*>(pul) + offsetof(ENUMRECTS, arcl);
  size_t n = 0;
  RECTL r;
  while (n < room && take(&r)) std::memcpy(out + n++ * sizeof(RECTL), &r, sizeof(RECTL));
  const ULONG count = static_cast<ULONG>(n);
  std::memcpy(pul, &count, sizeof count);
  // More only when a rectangle that will be delivered remains.
  size_t at = c->next;
  for (; at < c->order.size(); ++at) {
    RECTL v = c->order[at];
    if (bank) v = eng::detail::Intersect(v, bounds);
    if (!eng::detail::Empty(v)) break;
  }
  c->next = at;
  return at < c->order.size();
}
