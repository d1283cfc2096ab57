// Helpers of the compiler tests: each test runs in a fresh temporary working
// directory (the compile log "errmsg%d.txt" and relative script names live
// there), on a manual clock (compile times read 0.000), with message boxes and
// "open" requests captured instead of shown.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/text.h"
#include "script/calculate.h"
#include "script/script_line.h"
#include "script/source_cache.h"
#include "script/telbasic.h"
#include "support/temp_dir.h"

namespace hv::testing {

// Lines compile on threads of their own: the captured lists are locked.
class CapturingUi : public HostUi {
 public:
  void MessageBox(std::string_view title, std::string_view text) override {
    std::lock_guard lock(mu_);
    boxes.push_back(Utf8FromGbk(title) + "|" + Utf8FromGbk(text));
  }
  void OpenFile(std::string_view path) override {
    std::lock_guard lock(mu_);
    opened.emplace_back(path);
  }
  std::mutex mu_;
  std::vector<std::string> boxes;
  std::vector<std::string> opened;
};

// Every message of a compilation, in UTF-8: "E 12: text, detail" for errors,
// "U" uncounted, "W" warnings, "S" the summary.
class MessageRecorder : public CompileListener {
 public:
  void OnCompileMessage(const CompileMessage& m) override {
    static const char kKinds[] = {'E', 'U', 'W', 'S'};
    std::string s(1, kKinds[m.kind]);
    s += " " + std::to_string(m.line) + ": " + Utf8FromGbk(m.text);
    if (!m.detail.empty()) s += ", " + Utf8FromGbk(m.detail);
    all.push_back(s);
  }
  // The messages of one kind letter.
  std::vector<std::string> Of(char kind) const {
    std::vector<std::string> r;
    for (const auto& s : all) {
      if (s[0] == kind) r.push_back(s);
    }
    return r;
  }
  std::vector<std::string> all;
};

class CompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<TempDir>(TempDir::kEnter, "hvtel_compile");
    dir_ = tmp_->path();
    InstallClock(&clock_);
    InstallHostUi(&ui_);
  }
  void TearDown() override {
    InstallHostUi(nullptr);
    InstallClock(nullptr);
    tmp_.reset();
  }

  static std::string ReadFile(const std::string& path) { return testing::ReadFile(path); }
  // Writes a script given in UTF-8 as GBK bytes.
  static void WriteScript(const std::string& path, const std::string& utf8) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << GbkFromUtf8(utf8);
  }

  // Compiles text (UTF-8) as line `line` would; messages go to `messages`.
  std::unique_ptr<TagTelBasic> Compile(const std::string& utf8, int line = 0, const std::string& file = "t.hvs") {
    WriteScript(file, utf8);
    TheScriptCache().ClearCache();  // the file name is reused with new contents
    messages = MessageRecorder();
    TagTelBasic::InstanceOptions o;
    o.listener = &messages;
    return std::make_unique<TagTelBasic>(file, line, &line_, o);
  }

  // The compile log of a line, in UTF-8.
  static std::string Log(int line = 0) { return Utf8FromGbk(ReadFile("errmsg" + std::to_string(line) + ".txt")); }

  // Runs the operations of the main flow that are assignments, in list order
  // (enough to evaluate expression statements before the interpreter exists).
  static void RunAssignments(TagTelBasic& s) {
    for (const auto& op : s.opers) {
      if (!op || op->kind != '=') continue;
      for (const auto& e : op->preExprs) e->Run();
      op->Run();
    }
  }

  std::unique_ptr<TempDir> tmp_;
  std::filesystem::path dir_;
  ManualClock clock_;
  CapturingUi ui_;
  FixedScriptLine line_;
  MessageRecorder messages;
};

}  // namespace hv::testing
