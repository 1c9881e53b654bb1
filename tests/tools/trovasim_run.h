// Runs the trovasim binary of this build with the given arguments and keeps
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

// `args` is put on a shell command line as it is (quote what needs it);
// `cwd`, when given, is where the binary runs.
inline TrovasimResult Trovasim(const std::string& args, const std::string& cwd = "") {
  TrovasimResult r;
  char err_path[] = "/tmp/trovasim_errXXXXXX";
  const int fd = mkstemp(err_path);
  if (fd < 0) return r;
  close(fd);
  const std::string cmd = (cwd.empty() ? "" : "cd '" + cwd + "' && ") + std::string(TROVASIM_PATH) + " " + args +
                          " 2>" + err_path;
  FILE* p = popen(cmd.c_str(), "r");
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
