#include "host/gui/map_cfg.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace hv {

namespace {
// Longest line piece read at once; a longer line is read as several pieces.
constexpr size_t kMaxLine = 511;
}  // namespace

TagMapCfg::TagMapCfg(std::string file) : file_(std::move(file)) { Load(); }

void TagMapCfg::Load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    for (size_t at = 0; at < line.size(); at += kMaxLine) ParseLine(line.substr(at, kMaxLine));
  }
}

void TagMapCfg::ParseLine(std::string line) {
  std::string s;
  s.reserve(line.size());
  for (char c : line) {
    if (c == '\r' || c == '\n') break;
    if (c != ' ' && c != '\t') s += c;
  }
  const size_t comment = s.find("//");
  if (comment != std::string::npos) s.resize(comment);
  const size_t eq = s.find('=');
  if (eq == std::string::npos) return;
  values_[s.substr(0, eq)] = s.substr(eq + 1);
}

long TagMapCfg::GetInt(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return -1;
  return std::strtol(it->second.c_str(), nullptr, 10);
}

void TagMapCfg::SetInt(const std::string& key, long value) { values_[key] = std::to_string(value); }

bool TagMapCfg::Save() const {
  // Written beside the file and renamed over it, so that a failed write
  // leaves the previous file whole.
  const std::string temp = file_ + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const auto& [key, value] : values_) ok = std::fprintf(f, "%s = %s\n", key.c_str(), value.c_str()) > 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), file_.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

}  // namespace hv
