// trovasim gl --driver mtrovad: the gl script played on the multi-board
// desktop (gl/gl.h), with the boards' facts as the draw command shows them.
#include <string>
#include <vector>

#include "gl/gl.h"
#include "multi/multi.h"

using json = nlohmann::json;

namespace simgl {

namespace {

bool RunMultiParsed(const std::string& machine_path, const Script& script, const std::string& screenshot_path,
                    json* facts, std::string* error) {
  if (!ScreenshotBackPath().empty()) {
    *error = "--screenshot-back is not written for --driver mtrovad";
    return false;
  }
  json f;
  simmulti::MultiDesktop desk;
  bool ok = desk.Open(machine_path, script.mode, &f, error);
  if (ok) {
    std::vector<uint32_t> selections;
    std::vector<uint64_t> words;
    StepWatch watch;
    watch.before = [&] {
      selections = desk.Selections();
      words = desk.Words();
    };
    watch.after = [&](json* js) {
      const std::vector<uint32_t> s = desk.Selections();
      const std::vector<uint64_t> w = desk.Words();
      json boards = json::array();
      for (size_t i = 0; i < s.size() && i < selections.size() && i < w.size() && i < words.size(); ++i)
        boards.push_back(json{{"board", i}, {"selected", s[i] != selections[i]}, {"words", w[i] - words[i]}});
      (*js)["boards"] = boards;
    };
    // Its swaps copy on every board.
    watch.never_flips = true;
    ok = RunOnDesktop(*desk.desktop(), script, &f, error, &watch);
    f["boards"] = desk.BoardFacts();
    if (ok && !screenshot_path.empty()) ok = desk.Screenshot(screenshot_path, &f, error);
  }
  // "teardown" is the client's (as for one board); what the desktop's own
  // teardown left is "desktop_teardown".
  json session = f.contains("teardown") ? f["teardown"] : json();
  desk.Close(&f);
  f["desktop_teardown"] = f["teardown"];
  if (session.is_null())
    f.erase("teardown");
  else
    f["teardown"] = session;
  *facts = f;
  return ok;
}

}  // namespace

bool RunMulti(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
              json* facts, std::string* error) {
  Script script;
  if (!ReadScriptFile(script_path, &script, error)) return false;
  return RunMultiParsed(machine_path, script, screenshot_path, facts, error);
}

bool RunMultiScript(const std::string& machine_path, const json& j, const std::string& screenshot_path,
                    json* facts, std::string* error) {
  Script script;
  if (!ParseScript(j, &script, error)) return false;
  return RunMultiParsed(machine_path, script, screenshot_path, facts, error);
}

}  // namespace simgl
