// The words the first rendering chip receives during one step of a script:
// the first `keep` of them by tag, name and value, and how many there were.
// Shared by the trovasim commands that report "chip_words".
#pragma once
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "hw/glint.h"
#include "hw/machine.h"

namespace simtools {

struct ChipWatch {
  hw::GlintChip* lead = nullptr;
  uint64_t total = 0;
  size_t keep = 0;
  explicit ChipWatch(size_t keep_words) : keep(keep_words) {
    if (hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint()))
      for (hw::GlintChip* c : model->chips)
        if (!c->IsFrontEnd() && !lead) lead = c;
  }
  void Start() {
    if (!lead) return;
    lead->tag_log.Capture(keep);
    total = lead->tag_log.Total();
  }
  void Finish(nlohmann::json* js) {
    nlohmann::json list = nlohmann::json::array();
    uint64_t n = 0;
    if (lead) {
      for (const hw::GlintTagLog::Entry& e : lead->tag_log.Captured()) {
        const char* name = hw::GlintTagName(e.tag);
        list.push_back({{"tag", e.tag}, {"name", name ? name : ""}, {"value", e.value}});
      }
      n = lead->tag_log.Total() - total;
      lead->tag_log.Capture(0);
    }
    (*js)["chip_words"] = list;
    (*js)["chip_word_count"] = n;
  }
};

}  // namespace simtools
