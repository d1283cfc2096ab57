/*
 * Turns script paths into host paths and anchors the program's own files in a home directory kept
 * under a mutex, so SetHomeDir and HomeFile may run on different threads.
 */
#include "base/paths.h"

#include <unistd.h>

#include <climits>
#include <mutex>

namespace hv {
namespace {

std::mutex g_homeMu;
std::string g_home;  // absolute, without a trailing '/' (except "/"); empty: none

}  // namespace

std::string HostPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void SetHomeDir(std::string_view dir) {
  std::string home = HostPath(dir);
  if (home.empty()) {
    std::lock_guard<std::mutex> lock(g_homeMu);
    g_home.clear();
    return;
  }
  // A relative dir is made absolute now, so a later change of working directory moves nothing; if
  // getcwd fails the previous home stays, and "." names the working directory itself.
  if (home[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return;
    std::string base(cwd);
    if (home != ".") base.append("/").append(home);
    home = std::move(base);
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::lock_guard<std::mutex> lock(g_homeMu);
  g_home = std::move(home);
}

std::string HomeFile(std::string_view name) {
  std::string file = HostPath(name);
  if (!file.empty() && file[0] == '/') return file;
  std::lock_guard<std::mutex> lock(g_homeMu);
  if (g_home.empty()) return file;
  // The root gets no extra separator: home "/" and name "a.cfg" give "/a.cfg".
  return g_home + (g_home == "/" ? "" : "/") + file;
}

}  // namespace hv
