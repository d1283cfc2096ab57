// TagTelBasic: creation, the end of compilation, the message log and the
// variable tables.
#include "script/telbasic.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/status.h"
#include "script/builtin_registry.h"
#include "script/calculate.h"
#include "script/compile_messages.h"
#include "script/compile_options.h"
#include "script/lex_messages.h"
#include "script/literals.h"
#include "script/parse_simple.h"
#include "script/script_line.h"

namespace hv {
namespace {

std::string LogFileName(int lineNo) { return "errmsg" + std::to_string(lineNo) + ".txt"; }

std::string Format(const std::string& fmt, int n) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt.c_str(), n);
  return buf;
}

std::unique_ptr<TagVar> NewVar(std::string_view name) { return std::make_unique<TagVar>(name); }

// Key of a read-only value in the literal index: its kind and its value as
// literals compare (integers and floats by ==, strings up to their first zero).
bool LiteralKey(const TagVar& v, std::string& key) {
  key.clear();
  switch (v.kind) {
    case kVarString:
      key.push_back('s');
      key.append(v.str.c_str());
      return true;
    case kVarInt:
      key.push_back('i');
      key.append(reinterpret_cast<const char*>(&v.ival), sizeof v.ival);
      return true;
    case kVarFloat: {
      key.push_back('f');
      const double d = v.dval == 0 ? 0.0 : v.dval;  // -0.0 == 0.0
      key.append(reinterpret_cast<const char*>(&d), sizeof d);
      return true;
    }
    default: return false;
  }
}

}  // namespace

struct TagTelBasic::VarIndex {
  std::unordered_map<std::string_view, TagVar*> names;  // the first variable of each name
  std::unordered_map<std::string, TagVar*> literals;    // the first read-only value of each key
};

std::string_view ScriptFunctionName(const TagTelBasic& f) { return f.name; }

// ---------------------------------------------------------------- creation

TagTelBasic::TagTelBasic(std::string_view file, int line, ScriptLine* call, const InstanceOptions& options)
    : name("_main_"),
      lineNo(line),
      scriptLine(call),
      isChild(options.isChild ? 1 : 0),
      parentScript(options.parentScript),
      listener_(options.listener) {
  std::remove(LogFileName(lineNo).c_str());
  if (!call || call->InitResult() < 0) {
    initRet = -2;
    return;
  }
  AddInstanceSystemVars(vars, line, scriptLine->LineType(), TheCompileOptions().linesCount.load(), file);
  retVal_ = vars.get(1);
  index_ = std::make_unique<VarIndex>();
  for (const auto& v : vars) Indexed(v.get());
  if (parentScript && parentScript->shareEnvironment) ShareParentEnvironment(*parentScript);

  const int64_t start = TickMs();
  const int lines = CompileFile(0, file);
  compileMs = TickMs() - start;

  FinishPendingLinks();
  EndChecks(lines > 0 ? lines : 0);
  if (optimiseFunctions) RemoveUncalledFunctions();
  initRet = 0;
  if (errorCount > 0) {
    char summary[512];
    std::snprintf(summary, sizeof summary, cmsg::Summary().c_str(), errorCount, warningCount,
                  double(compileMs) / 1000.0);
    EmitMessage(CompileMessage::kSummary, 9999, summary, cmsg::CompileEnd());
    if (!isChild) {
      const std::string see = Format(cmsg::SeeLog(), lineNo);
      TheHostUi().MessageBox(lexmsg::ErrorBoxTitle(), std::string(summary) + ",\r" + see);
      TheHostUi().OpenFile(LogFileName(lineNo));
    }
    initRet = -2;
  }
  BuildVarLists();
  ReleaseCompileState();
}

TagTelBasic::TagTelBasic(std::string_view file, std::string_view functionName, TagTelBasic& owner)
    : name(functionName),
      lineNo(owner.lineNo),
      fileName(owner.fileName),
      scriptLine(owner.scriptLine),
      parent(&owner),
      definedIn(file) {
  AddFunctionSystemVars(vars);
  retVal_ = vars.get(1);
  index_ = std::make_unique<VarIndex>();
  for (const auto& v : vars) Indexed(v.get());
}

TagTelBasic::~TagTelBasic() {
  // The status display may still point at a statement text of this instance.
  if (!parent) {
    if (TagMonitor* m = TheLineStatus()) m->ForgetRunInfo(lineNo);
  }
  // Operations, functions and variables go before the per-line state of the
  // families (which closes connections, sockets and files).
  pendingExprs.clear();
  opers.clear();
  subList.clear();
  params.reset();
  vars.clear();
}

void TagTelBasic::ShareParentEnvironment(TagTelBasic& from) {
  for (const auto& slot : from.vars) {
    const TagVar* src = slot.get();
    if (!src || src->kind == kVarFunc) continue;
    if (!src->name.empty()) {
      const int i = FindVar(src->name);
      if (i >= 0) {
        vars.get(size_t(i))->Assign(*src);  // a read-only one keeps its value
        continue;
      }
    }
    auto v = NewVar(src->name);
    v->Assign(*src);
    v->isConst = src->isConst;
    AddVar(std::move(v));
  }
}

// ---------------------------------------------------------------- messages

void TagTelBasic::ReportMessage(int line, std::string_view text, std::string_view detail, bool warning) {
  EmitMessage(warning ? CompileMessage::kWarning : CompileMessage::kError, line, text, detail);
}

void TagTelBasic::EmitMessage(CompileMessage::Kind kind, int line, std::string_view text, std::string_view detail) {
  EmitMessage(kind, Root().fileName, line, text, detail);
}

void TagTelBasic::EmitMessage(CompileMessage::Kind kind, std::string_view file, int line, std::string_view text,
                              std::string_view detail) {
  TagTelBasic& root = Root();
  if (root.listener_) {
    CompileMessage m;
    m.kind = kind;
    m.file = file;
    m.line = line;
    m.text = text;
    m.detail = detail;
    root.listener_->OnCompileMessage(m);
  }
  if (kind == CompileMessage::kWarning) return;
  std::string out;
  if (kind == CompileMessage::kSummary) {
    out.append("\n").append(file).append(": ").append(text).append(", ").append(detail).append("\n");
  } else {
    out.append("[Error]").append(file).append("(").append(std::to_string(line)).append("): ").append(text);
    if (detail.empty()) {
      out.append("\n\n");
    } else {
      out.append(", ").append(detail).append("\n");
    }
  }
  if (FILE* f = std::fopen(LogFileName(root.lineNo).c_str(), "ab")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

int TagTelBasic::Error(std::string_view text, std::string_view detail) {
  ReportMessage(statementLine_, text, detail.empty() ? std::string_view(statement_) : detail, false);
  return -1;
}

void TagTelBasic::Warning(std::string_view text, std::string_view detail) {
  ReportMessage(statementLine_, text, detail.empty() ? std::string_view(statement_) : detail, true);
  ++Root().warningCount;
}

// ---------------------------------------------------------------- end of compilation

void TagTelBasic::EndChecks(int lastLine) {
  statementLine_ = lastLine;
  auto report = [&](const std::string& fmt, const std::vector<int>& stack) {
    const TagOper* op = opers.get(size_t(stack.back()));
    const int line = op ? op->line : 0;
    ReportMessage(lastLine, Format(fmt, line), op ? op->text.view() : std::string_view(), false);
    ++errorCount;
  };
  if (!ifStack.empty()) report(cmsg::IfNotClosed(), ifStack);
  if (!whileStack.empty()) report(cmsg::WhileNotClosed(), whileStack);
  if (!switchStack.empty()) report(cmsg::SwitchNotClosed(), switchStack);
  if (!braceStack.empty()) report(cmsg::BraceNotClosed(), braceStack);
  if (!commentStack.empty()) {
    ReportMessage(commentStack.back(), lexmsg::CommentNotClosed(), {}, false);
    ++errorCount;
  }
  if (!functionStack.empty()) {
    const TagTelBasic* f = subList.empty() ? nullptr : subList.back().get();
    ReportMessage(lastLine, Format(cmsg::FunctionNotClosed(), functionStack.back()),
                  f ? std::string_view(f->headerText) : std::string_view(), false);
    ++errorCount;
  }
}

void TagTelBasic::RemoveUncalledFunctions() {
  bool removed = true;
  while (removed) {
    removed = false;
    for (auto& f : subList) {
      if (!f || !f->callers.empty()) continue;
      const TagOper* first = f->opers.get(0);
      const int line = first ? first->line - 1 : f->definedAt;
      EmitMessage(CompileMessage::kWarning, f->definedIn, line, f->headerText, cmsg::FuncNeverCalled());
      ++warningCount;
      // Nothing may reach the function through its variable any more.
      if (TagVar* v = ResolveName(f->name); v && v->kind == kVarFunc && v->func == f.get()) {
        v->isConst = 0;
        v->SetNull();
        v->isConst = 1;
      }
      for (auto& other : subList) {
        if (other && other != f) other->callers.erase(f->name);
      }
      f.reset();
      removed = true;
    }
  }
  std::erase_if(subList, [](const std::unique_ptr<TagTelBasic>& f) { return !f; });
}

void TagTelBasic::BuildVarLists() {
  varList.clear();
  constList.clear();
  namedConstCount = 0;
  for (const auto& slot : vars) {
    TagVar* v = slot.get();
    if (!v) continue;
    if (!v->isConst) {
      varList.push_back(v);
    } else if (!v->name.empty()) {
      constList.insert(constList.begin() + namedConstCount, v);
      ++namedConstCount;
    } else {
      constList.push_back(v);
    }
  }
  for (auto& f : subList) f->BuildVarLists();
}

void TagTelBasic::ReleaseCompileState() {
  index_.reset();
  pendingLinks_ = {};
  closedBlock_ = {};
  statement_ = {};
  for (auto& f : subList) f->ReleaseCompileState();
}

// ---------------------------------------------------------------- variables

void TagTelBasic::Indexed(TagVar* v) {
  if (!index_ || !v) return;
  if (!v->name.empty()) index_->names.emplace(std::string_view(v->name), v);
  std::string key;
  if (v->isConst && LiteralKey(*v, key)) index_->literals.emplace(std::move(key), v);
}

TagVar* TagTelBasic::AddVar(std::unique_ptr<TagVar> v) {
  TagVar* p = vars.push_back(std::move(v));
  Indexed(p);
  return p;
}

int TagTelBasic::FindVar(std::string_view varName) const { return hv::FindVar(vars, varName); }

TagVar* TagTelBasic::FindOwn(std::string_view varName) {
  if (!index_) return FindVarPtr(vars, varName);
  const auto it = index_->names.find(varName);
  return it == index_->names.end() ? nullptr : it->second;
}

TagVar* TagTelBasic::ResolveName(std::string_view varName) {
  if (varName.empty()) return nullptr;
  if (TagVar* v = FindOwn(varName)) return v;
  if (!parent) return nullptr;
  if (TagVar* v =
          ResolveVarName(varName, {}, paramNames, std::span<TagVar>(params.get(), size_t(paramCount)), nullptr)) {
    return v;
  }
  return parent->FindOwn(varName);
}

TagVar* TagTelBasic::GetOrCreateVar(std::string_view varName, bool* created) {
  if (created) *created = false;
  if (TagVar* v = ResolveName(varName)) return v;
  if (created) *created = true;
  TagVar* v = &hv::AddVar(vars, varName);
  Indexed(v);
  return v;
}

void TagTelBasic::DropLastVar(TagVar* v) {
  if (!v || vars.back() != v) return;
  if (index_) {
    if (auto it = index_->names.find(v->name); it != index_->names.end() && it->second == v) index_->names.erase(it);
  }
  vars.pop_back();
}

void TagTelBasic::NoteUse(TagVar* v) {
  if (v->kind == kVarFunc && v->func && v->func != this) ++v->func->callers[name];
}

TagVar* TagTelBasic::PooledLiteral(int cls, std::string_view text) {
  TagVar value;
  const std::string t(text);
  switch (cls) {
    case kOperandString: value.SetString(t); break;
    case kOperandInt: value.SetInt(TextToInt(t.c_str())); break;
    default: value.SetFloat(TextToFloat(t.c_str())); break;
  }
  if (!index_) return &PoolLiteral(vars, value);
  std::string key;
  LiteralKey(value, key);
  if (auto it = index_->literals.find(key); it != index_->literals.end()) return it->second;
  auto v = std::make_unique<TagVar>();  // not in the table: a new anonymous constant
  v->Assign(value);
  v->isConst = 1;
  return AddVar(std::move(v));
}

int TagTelBasic::ResolveOperand(const SimpleOperand& operand, TagVar*& out) {
  out = nullptr;
  switch (operand.cls) {
    case kOperandName: {
      if (!IsValidName(operand.text)) return -2;
      TagVar* v = ResolveName(operand.text);
      if (!v) return -1;
      NoteUse(v);
      out = v;
      return 0;
    }
    case kOperandString:
    case kOperandInt:
    case kOperandFloat: out = PooledLiteral(operand.cls, operand.text); return 0;
    default: return -2;
  }
}

TagTelBasic* TagTelBasic::FindFunction(std::string_view functionName) {
  for (auto& f : Root().subList) {
    if (f && f->name == functionName) return f.get();
  }
  return nullptr;
}

int TagTelBasic::DeclareLibFunction(std::string_view functionName, int argCount) {
  auto& list = Root().libFunctions_;
  for (const auto& d : list) {
    if (d.name == functionName) return -1;
  }
  list.push_back({std::string(functionName), argCount});
  return 0;
}

const DeclaredLibFunc* TagTelBasic::FindLibFunction(std::string_view functionName) const {
  for (const auto& d : Root().libFunctions_) {
    if (d.name == functionName) return &d;
  }
  return nullptr;
}

}  // namespace hv
