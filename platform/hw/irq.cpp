#include "hw/irq.h"

#include "hw/machine.h"

namespace hw {

namespace {

struct IrqState : StandInState {
  IrqLines lines;
  void Reset() override { lines.Clear(); }
};

IrqLines& Lines() {
  static IrqLines* lines = &StandIns().Get<IrqState>(StandIn::kIrqLines).lines;
  return *lines;
}

InterruptServer g_server = nullptr;

}  // namespace

StandInState* MakeIrqState() { return new IrqState; }

void IrqLines::Set(u32 line, const void* source, bool level) {
  if (line > 255) return;
  auto it = held_.find(line);
  if (level) {
    if (it == held_.end()) {
      held_[line].insert(source);
      // Counts the change from released to asserted: a second source joining a held line adds
      // nothing.
      ++assertions_[line];
    } else {
      it->second.insert(source);
    }
  } else if (it != held_.end()) {
    it->second.erase(source);
    // The empty entry must go, because Asserted and Any test for its presence.
    if (it->second.empty()) held_.erase(it);
  }
  if (this == &Lines()) detail::irq_asserted = Any();
}

bool IrqLines::Asserted(u32 line) const { return held_.count(line) != 0; }

std::vector<u32> IrqLines::AssertedLines() const {
  std::vector<u32> v;
  for (const auto& [line, sources] : held_) v.push_back(line);
  return v;
}

u32 IrqLines::Assertions(u32 line) const {
  auto it = assertions_.find(line);
  return it == assertions_.end() ? 0 : it->second;
}

void IrqLines::Clear() {
  held_.clear();
  assertions_.clear();
  if (this == &Lines()) detail::irq_asserted = false;
}

IrqLines& Irq() { return Lines(); }

void SetInterruptServer(InterruptServer server) { g_server = server; }

bool detail::irq_asserted = false;

void detail::ServeInterrupts() {
  if (g_server && Lines().Any()) g_server();
}

}  // namespace hw
