// TagTelBasic: creation, the end of compilation, the message log and the
// variable tables.
#include "script/telbasic.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/status.h"
#include "script/builtin_registry.h"
#include "script/calculate.h"
#include "script/compile_messages.h"
#include "script/compile_options.h"
#include "script/compiler.h"
#include "script/lex_messages.h"
#include "script/literals.h"
#include "script/parse_simple.h"
#include "script/script_line.h"
#include "script/var_index.h"

namespace hv {
namespace {

std::string LogFileName(int lineNo) { return "errmsg" + std::to_string(lineNo) + ".txt"; }

// fmt must take exactly one int conversion; output longer than 511 bytes is cut off by snprintf.
std::string Format(const std::string& fmt, int n) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt.c_str(), n);
  return buf;
}

std::unique_ptr<TagVar> NewVar(std::string_view name) { return std::make_unique<TagVar>(name); }

}  // namespace

std::string_view ScriptFunctionName(const TagTelBasic& f) { return f.name; }

// ---------------------------------------------------------------- creation

TagTelBasic::TagTelBasic(std::string_view file, int line, ScriptLine* call, const InstanceOptions& options)
    : name("_main_"),
      lineNo(line),
      scriptLine(call),
      isChild(options.isChild ? 1 : 0),
      parentScript(options.parentScript),
      listener_(options.listener) {
  // EmitMessage only appends to the log, so the previous compilation's log is removed first, even
  // when the line turns out unusable.
  std::remove(LogFileName(lineNo).c_str());
  // Without a usable call object nothing is compiled and the instance is marked as failed.
  if (!call || call->InitResult() < 0) {
    initRet = -2;
    return;
  }
  AddInstanceSystemVars(vars, line, scriptLine->LineType(), TheCompileOptions().linesCount.load(), file);
  // _retVal is index 1 of the system variables just added; TempVal reads index 0.
  retVal_ = vars.get(1);
  // The compiler lives while the file compiles; it lends its name index to
  // the bodies, so the shared environment and the removal of unused
  // functions look names up through it too.
  ScriptCompiler compiler(*this);
  if (parentScript && parentScript->shareEnvironment) ShareParentEnvironment(*parentScript);

  const int64_t start = TickMs();
  const int lines = compiler.CompileFile(0, file);
  compileMs = TickMs() - start;

  // A negative line count from CompileFile reaches Finish as 0.
  compiler.Finish(lines > 0 ? lines : 0);
  // Removal comes before the variable lists are built, so removed functions get none.
  if (optimiseFunctions) RemoveUncalledFunctions();
  initRet = 0;
  if (errorCount > 0) {
    char summary[512];
    std::snprintf(summary, sizeof summary, cmsg::Summary().c_str(), errorCount, warningCount,
                  double(compileMs) / 1000.0);
    EmitMessage(CompileMessage::kSummary, 9999, summary, cmsg::CompileEnd());
    // A child script only logs; only a top-level instance shows the summary and opens its log.
    if (!isChild) {
      const std::string see = Format(cmsg::SeeLog(), lineNo);
      TheHostUi().MessageBox(lexmsg::ErrorBoxTitle(), std::string(summary) + ",\r" + see);
      TheHostUi().OpenFile(LogFileName(lineNo));
    }
    initRet = -2;
  }
  BuildVarLists();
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
}

TagTelBasic::~TagTelBasic() {
  // The status display may still point at a statement text of this instance.
  if (!parent) {
    if (TagMonitor* m = TheLineStatus()) m->ForgetRunInfo(lineNo);
  }
  // Operations, functions and variables go before the per-line state of the
  // families (which closes connections, sockets and files).
  opers.clear();
  subList.clear();
  params.reset();
  vars.clear();
}

void TagTelBasic::ShareParentEnvironment(TagTelBasic& from) {
  // Function variables are skipped; a named variable the instance already has takes the value, and
  // any other variable, anonymous constants included, is copied in with its read-only flag.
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
  // Messages given without a file name the instance's current file, so a function reports against
  // the file being compiled.
  EmitMessage(kind, Root().fileName, line, text, detail);
}

void TagTelBasic::EmitMessage(CompileMessage::Kind kind, std::string_view file, int line, std::string_view text,
                              std::string_view detail) {
  TagTelBasic& root = Root();
  // The listener is kept by the instance only and sees every kind, warnings included, before the
  // log is touched.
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
    // The summary is framed by newlines as file, colon, text, comma, detail; an error reads
    // [Error]a.hv(12): text, detail, or ends with a blank line when there is no detail.
    out.append("\n").append(file).append(": ").append(text).append(", ").append(detail).append("\n");
  } else {
    out.append("[Error]").append(file).append("(").append(std::to_string(line)).append("): ").append(text);
    if (detail.empty()) {
      out.append("\n\n");
    } else {
      out.append(", ").append(detail).append("\n");
    }
  }
  // The log is opened and closed for each message and keyed by the instance's line, so function
  // bodies write into the same file; a failed open drops the message.
  if (FILE* f = std::fopen(LogFileName(root.lineNo).c_str(), "ab")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

// ---------------------------------------------------------------- end of compilation

void TagTelBasic::RemoveUncalledFunctions() {
  // Which functions each function calls, read once from the callers tables,
  // so that a removal touches only the functions it called.
  const size_t n = subList.size();
  std::unordered_map<std::string_view, size_t> at;
  for (size_t i = 0; i < n; ++i) at.emplace(subList[i]->name, i);
  // The callers map of g names the bodies that reference g, and each of those that is another
  // function gets g as a callee. The main flow's name is not in at, so its references keep a
  // function alive.
  std::vector<std::vector<size_t>> callees(n);
  for (size_t g = 0; g < n; ++g) {
    for (const auto& entry : subList[g]->callers) {
      if (auto it = at.find(entry.first); it != at.end() && it->second != g) callees[it->second].push_back(g);
    }
  }
  // Passes in definition order, as long as a pass removes something: a
  // removal may leave a later function uncalled (removed in the same pass)
  // or an earlier one (removed in the next).
  std::set<size_t> pass, next;
  // The first pass holds every function nothing references; std::set yields them in ascending
  // definition order.
  for (size_t i = 0; i < n; ++i) {
    if (subList[i]->callers.empty()) pass.insert(i);
  }
  while (!pass.empty()) {
    while (!pass.empty()) {
      const size_t i = *pass.begin();
      pass.erase(pass.begin());
      std::unique_ptr<TagTelBasic>& f = subList[i];
      const TagOper* first = f->opers.get(0);
      const int line = first ? first->line - 1 : f->definedAt;
      EmitMessage(CompileMessage::kWarning, f->definedIn, line, f->headerText, cmsg::FuncNeverCalled());
      ++warningCount;
      // Nothing may reach the function through its variable any more.
      if (TagVar* v = ResolveName(f->name); v && v->kind == kVarFunc && v->func == f.get()) {
        // The read-only flag is lowered only around SetNull and then restored, so the name stays
        // read-only but no longer reaches the removed body.
        v->isConst = 0;
        v->SetNull();
        v->isConst = 1;
      }
      for (size_t g : callees[i]) {
        TagTelBasic* callee = subList[g].get();
        if (!callee || callee->callers.empty()) continue;
        callee->callers.erase(f->name);
        // A callee later in the list is still ahead in this ascending pass; an earlier one has
        // been passed and waits for the next. Removing 3 frees 5 now and 1 in the next pass.
        if (callee->callers.empty()) (g > i ? pass : next).insert(g);
      }
      // The index entry goes before the body, because the entry is looked up by the body's name.
      functionIndex_.erase(f->name);
      f.reset();
    }
    std::swap(pass, next);
  }
  // Removed slots stay null until here, so the indexes in callees stay valid through the passes.
  std::erase_if(subList, [](const std::unique_ptr<TagTelBasic>& f) { return !f; });
}

void TagTelBasic::BuildVarLists() {
  varList.clear();
  constList.clear();
  namedConstCount = 0;
  for (const auto& slot : vars) {
    TagVar* v = slot.get();
    if (!v) continue;
    // Named constants go in after the earlier named ones and anonymous ones are appended: vars a,
    // 1, PI, K with 1, PI and K read-only give constList PI, K, 1 and namedConstCount 2.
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

// ---------------------------------------------------------------- run-time statements

int TagTelBasic::CompileLine(std::string_view text, int line) {
  // The compiler is built on the instance, so names and functions resolve through the instance
  // even when this is a function body.
  ScriptCompiler compiler(Root());
  return compiler.CompileRunTimeLine(*this, text, line);
}

// ---------------------------------------------------------------- variables

void TagTelBasic::Indexed(TagVar* v) {
  if (index_) index_->Add(v);
}

TagVar* TagTelBasic::AddVar(std::unique_ptr<TagVar> v) {
  TagVar* p = vars.push_back(std::move(v));
  Indexed(p);
  return p;
}

int TagTelBasic::FindVar(std::string_view varName) const { return hv::FindVar(vars, varName); }

TagVar* TagTelBasic::FindOwn(std::string_view varName) {
  // Without a compile index the lookup falls back to searching the table.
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
  // A function falls back to the instance's own table only, not to the tables of other functions.
  return parent->FindOwn(varName);
}

TagVar* TagTelBasic::GetOrCreateVar(std::string_view varName, bool* created) {
  if (created) *created = false;
  if (TagVar* v = ResolveName(varName)) return v;
  if (created) *created = true;
  // A new variable always goes into this body's table, so an unknown name inside a function
  // becomes local to it.
  TagVar* v = &hv::AddVar(vars, varName);
  Indexed(v);
  return v;
}

void TagTelBasic::DropLastVar(TagVar* v) {
  // Only the table's last entry can be dropped; any other pointer is ignored. The index entry is
  // erased only while it still points to v.
  if (!v || vars.back() != v) return;
  if (index_) {
    if (auto it = index_->names.find(v->name); it != index_->names.end() && it->second == v) index_->names.erase(it);
  }
  vars.pop_back();
}

void TagTelBasic::NoteUse(TagVar* v) {
  // References are counted per referencing body name; a function naming itself is not counted, so
  // recursion alone does not keep it alive.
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
  // With an index, equal literals share one read-only variable found by LiteralKey; without one,
  // pooling is left to PoolLiteral on the table.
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
      // -2 marks an invalid name or operand class, -1 a valid name that nothing resolves.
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
  // Functions are registered in the instance, so any body finds every function of its instance.
  const auto& index = Root().functionIndex_;
  const auto it = index.find(functionName);
  return it == index.end() ? nullptr : it->second;
}

int TagTelBasic::DeclareLibFunction(std::string_view functionName, int argCount) {
  auto& list = Root().libFunctions_;
  for (const auto& d : list) {
    // Names compare exactly; a second declaration of a name is refused and the first argument
    // count stays.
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
