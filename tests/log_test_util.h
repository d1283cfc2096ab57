// Helpers shared by the run log and run configuration tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "support/temp_dir.h"

namespace hv::testing {

// Runs each test in a fresh temporary working directory (the raw trace and
// the run log are relative to it) with the log level at 0 and no log object.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<TempDir>(TempDir::kEnter, "hvtel_logtest");
    dir_ = tmp_->path();
    SetRunLogLevel(0);
  }
  void TearDown() override {
    DestroyRunLog();
    SetRunLogLevel(0);
    tmp_.reset();
  }

  static std::string ReadFile(const std::string& path) { return testing::ReadFile(path); }
  static void WriteFile(const std::string& path, const std::string& bytes) { testing::WriteFile(path, bytes); }
  // Names of the files in the working directory, sorted.
  std::vector<std::string> Files() const { return ListDir(dir_); }

  std::unique_ptr<TempDir> tmp_;
  std::filesystem::path dir_;
};

}  // namespace hv::testing
