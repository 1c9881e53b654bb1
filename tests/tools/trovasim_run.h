// Runs the trovasim binary of this build with the given arguments (stderr
// discarded) and keeps its exit status and standard output.
#pragma once
#include <cstdio>
#include <string>

struct TrovasimResult {
  int status = -1;  // as pclose gives it
  std::string out;
};

inline TrovasimResult Trovasim(const std::string& args) {
  TrovasimResult r;
  const std::string cmd = std::string(TROVASIM_PATH) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}
