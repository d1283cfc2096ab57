// TagMapCfg: a small key/value store bound to one file ("FormPos.dat", the
// window geometry and the grid's column widths). The file has one
// "key = value" line per entry; spaces and tabs are ignored, "//" starts a
// comment, lines without "=" are skipped and a repeated key keeps its last
// value.
#pragma once

#include <map>
#include <string>

namespace hv {

inline constexpr char kFormPosFile[] = "FormPos.dat";

class TagMapCfg {
 public:
  // Loads the file; a missing file leaves the store empty.
  explicit TagMapCfg(std::string file);

  // -1 when the key is absent, else the value's leading integer (0 when it
  // has none).
  long GetInt(const std::string& key) const;
  void SetInt(const std::string& key, long value);
  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  // Rewrites the whole file, one "%s = %s\n" line per entry in ascending key
  // order. False when the file cannot be written.
  bool Save() const;
  const std::string& File() const { return file_; }

 private:
  void Load();
  void ParseLine(std::string line);

  std::string file_;
  std::map<std::string, std::string> values_;
};

}  // namespace hv
