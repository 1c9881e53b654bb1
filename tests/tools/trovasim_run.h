// Runs the trovasim binary of this build (or any command line) and keeps
// its exit status, its standard output and its messages on stderr.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

struct TrovasimResult {
  int status = -1;  // as pclose gives it
  std::string out;
  std::string err;
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
};

// Runs a shell command line and keeps its exit status, stdout and stderr.
inline TrovasimResult Shell(const std::string& cmd) {
  TrovasimResult r;
  char err_path[] = "/tmp/trovasim_errXXXXXX";
  const int fd = mkstemp(err_path);
  if (fd < 0) return r;
  close(fd);
  FILE* p = popen((cmd + " 2>" + err_path).c_str(), "r");
  if (p) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    r.status = pclose(p);
  }
  std::ifstream in(err_path);
  std::stringstream s;
  s << in.rdbuf();
  r.err = s.str();
  std::remove(err_path);
  return r;
}

// `args` is put on a shell command line as it is (quote what needs it);
// `cwd`, when given, is where the binary runs.
inline TrovasimResult Trovasim(const std::string& args, const std::string& cwd = "") {
  return Shell((cwd.empty() ? "" : "cd '" + cwd + "' && ") + std::string(TROVASIM_PATH) + " " + args);
}
