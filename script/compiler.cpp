// The compiler's life: the state of each body, the end of the text and the
// messages of the statement being compiled.
#include "script/compiler.h"

#include <cstdio>

#include "script/compile_messages.h"
#include "script/compiler_state.h"
#include "script/lex_messages.h"
#include "script/telbasic.h"

namespace hv {
namespace {

std::string Format(const std::string& fmt, int n) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt.c_str(), n);
  return buf;
}

}  // namespace

ScriptCompiler::BodyState::BodyState(TagTelBasic& b) : body(b) {
  for (const auto& v : body.vars) index.Add(v.get());
  body.index_ = &index;
}

ScriptCompiler::BodyState::~BodyState() {
  if (body.index_ == &index) body.index_ = nullptr;
}

ScriptCompiler::ScriptCompiler(TagTelBasic& instance) : root_(instance) {
  body_ = &root_;
  st_ = &StateOf(root_);
}

ScriptCompiler::~ScriptCompiler() = default;

ScriptCompiler::BodyState& ScriptCompiler::StateOf(TagTelBasic& body) {
  std::unique_ptr<BodyState>& s = states_[&body];
  if (!s) s = std::make_unique<BodyState>(body);
  return *s;
}

int ScriptCompiler::Error(std::string_view text, std::string_view detail) {
  root_.ReportMessage(statementLine_, text, detail.empty() ? std::string_view(statement_) : detail, false);
  return -1;
}

void ScriptCompiler::Warning(std::string_view text, std::string_view detail) {
  root_.ReportMessage(statementLine_, text, detail.empty() ? std::string_view(statement_) : detail, true);
  ++root_.warningCount;
}

// ---------------------------------------------------------------- end of the text

void ScriptCompiler::Finish(int lastLine) {
  body_ = &root_;
  st_ = &StateOf(root_);
  FinishPendingLinks();
  EndChecks(lastLine);
  // The functions are complete: their states go now, so that a function
  // removed afterwards (nothing calls it) leaves nothing behind that points
  // at it. The instance's own index serves until the compiler ends.
  std::erase_if(states_, [this](const auto& entry) { return entry.first != &root_; });
}

void ScriptCompiler::EndChecks(int lastLine) {
  statementLine_ = lastLine;
  auto report = [&](const std::string& fmt, const std::vector<int>& stack) {
    const TagOper* op = root_.opers.get(size_t(stack.back()));
    const int line = op ? op->line : 0;
    root_.ReportMessage(lastLine, Format(fmt, line), op ? op->text.view() : std::string_view(), false);
    ++root_.errorCount;
  };
  if (!st_->ifStack.empty()) report(cmsg::IfNotClosed(), st_->ifStack);
  if (!st_->whileStack.empty()) report(cmsg::WhileNotClosed(), st_->whileStack);
  if (!st_->switchStack.empty()) report(cmsg::SwitchNotClosed(), st_->switchStack);
  if (!st_->braceStack.empty()) report(cmsg::BraceNotClosed(), st_->braceStack);
  if (!commentStack_.empty()) {
    root_.ReportMessage(commentStack_.back(), lexmsg::CommentNotClosed(), {}, false);
    ++root_.errorCount;
  }
  if (!functionStack_.empty()) {
    const TagTelBasic* f = root_.subList.empty() ? nullptr : root_.subList.back().get();
    root_.ReportMessage(lastLine, Format(cmsg::FunctionNotClosed(), functionStack_.back()),
                        f ? std::string_view(f->headerText) : std::string_view(), false);
    ++root_.errorCount;
  }
}

}  // namespace hv
