// A fresh temporary working directory for the life of the object: a compile
// removes (and on errors writes) the line's log "errmsg%d.txt" in the working
// directory, so the benchmarks compile and run there.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <system_error>

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/hvtel_bench_XXXXXX";
    if (mkdtemp(tmpl)) {
      dir_ = tmpl;
      std::filesystem::current_path(dir_);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

 private:
  std::filesystem::path dir_;
};
