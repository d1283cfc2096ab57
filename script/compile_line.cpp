// The statement compiler: files, statement lines, assignments, calls,
// constants, body_->includes and the arguments of built-ins.
#include <cstring>

#include "base/host_ui.h"
#include "script/builtin_registry.h"
#include "script/calculate.h"
#include "script/comments.h"
#include "script/compile_messages.h"
#include "script/compile_options.h"
#include "script/compile_text.h"
#include "script/compiler.h"
#include "script/compiler_state.h"
#include "script/complex_expre.h"
#include "script/control_opers.h"
#include "script/keywords.h"
#include "script/lex_messages.h"
#include "script/line_reader.h"
#include "script/parse_simple.h"
#include "script/source_cache.h"
#include "script/split_args.h"
#include "script/statement_checks.h"
#include "script/telbasic.h"

namespace hv {
namespace {

using ctext::Trim;

// The source reader's messages go to the instance's log.
class CompileDiag final : public DiagSink {
 public:
  explicit CompileDiag(TagTelBasic& root) : root_(root) {}
  // Errors and warnings each raise their own counter on the root; kUncounted is logged without
  // touching either counter.
  void Report(int line, DiagKind kind, std::string_view text, std::string_view detail) override {
    switch (kind) {
      case DiagKind::kError:
        root_.EmitMessage(CompileMessage::kError, line, text, detail);
        ++root_.errorCount;
        break;
      case DiagKind::kUncounted: root_.EmitMessage(CompileMessage::kUncounted, line, text, detail); break;
      case DiagKind::kWarning:
        root_.EmitMessage(CompileMessage::kWarning, line, text, detail);
        ++root_.warningCount;
        break;
    }
  }

 private:
  // Held by reference, so the sink must not outlive the root it logs to.
  TagTelBasic& root_;
};

// Equal kind and value, as a repeated const definition is judged.
bool SameValue(const TagVar& a, const TagVar& b) {
  // Kinds must match first, so an int 1 and a float 1.0 are different values here.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case kVarNull: return true;
    // strcmp stops at the first NUL, so two strings that differ only after an embedded NUL compare
    // equal.
    case kVarString: return std::strcmp(a.str.c_str(), b.str.c_str()) == 0;
    case kVarInt: return a.ival == b.ival;
    case kVarFloat: return a.dval == b.dval;
    // Maps compare by handle and functions by pointer, not by content.
    case kVarMap: return a.mapHandle == b.mapHandle;
    case kVarFunc: return a.func == b.func;
    // Any other kind is never equal, so repeating a const of such a kind is always a redefinition
    // error.
    default: return false;
  }
}

// Keywords whose value may be assigned: x = F(...).
bool IsCallable(const KeywordEntry& kw) {
  // Every registry keyword may deliver a value; among the language keywords, only the six listed
  // below may.
  if (kw.index >= kFirstRegistryKeyword) return true;
  switch (kw.index) {
    case kw::Close:
    case kw::IsSysQuit:
    case kw::Exit:
    case kw::OnDisconn:
    case kw::OnSysQuit:
    case kw::Assert: return true;
    default: return false;
  }
}

// Statements a statement given at run time may not be: they belong to a
// block structure, a function definition, an included file or the handlers
// of the main flow.
bool RefusedAtRunTime(const KeywordEntry& kw) {
  switch (kw.index) {
    case kw::ElseIf:
    case kw::If:
    case kw::Else:
    case kw::BraceOpen:
    case kw::BraceClose:
    case kw::While:
    case kw::Switch:
    case kw::Case:
    case kw::Default:
    case kw::Break:
    case kw::Continue:
    case kw::Close:
    case kw::Function:
    case kw::Include:
    case kw::For:
    case kw::OnDisconn:
    case kw::OnSysQuit: return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- files

int ScriptCompiler::CompileFile(int includeLine, std::string_view file) {
  TagTelBasic& root = root_;
  // A file already in the list is warned about and skipped, with -1 returned and nothing compiled.
  for (const std::string& f : root.includes) {
    if (f == file) {
      root.ReportMessage(includeLine, lexmsg::RepeatedInclude(), file, true);
      ++root.warningCount;
      return -1;
    }
  }
  // Recorded before opening, so a file that fails to open still counts as included, and a second
  // include of it gets the repeat warning rather than a second open error.
  root.includes.emplace_back(file);
  if (root.fileName.empty()) root.fileName.assign(file);

  // Timestamps are checked only for child instances.
  const FileBuff buff = TheScriptCache().GetFile(file, /*allowDescramble=*/true, /*checkTimestamp=*/root.isChild != 0);
  if (!buff) {
    // Only a non-child instance shows the message box; both kinds log the error and count it.
    if (!root.isChild) {
      char text[1200];
      std::snprintf(text, sizeof text, "%4d: %.*s,\r%s", includeLine, int(file.size()), file.data(),
                    lexmsg::CannotOpenFile().c_str());
      TheHostUi().MessageBox(lexmsg::ErrorBoxTitle(), text);
    }
    root.ReportMessage(includeLine, lexmsg::CannotOpenFile(), file, false);
    ++root.errorCount;
    return -2;
  }
  // Protection is sticky: one protected file marks the whole root.
  if (buff->isProtected) root.isProtected = 1;

  // An include is one statement of the body that holds it: that body and
  // its statement come back when the included file ends.
  TagTelBasic* const outerBody = body_;
  BodyState* const outerState = st_;
  const std::string previous = root.fileName;
  const int previousIndex = fileIndex_;
  root.fileName.assign(file);
  // The position in includes, which FinishOper records in fileRuns for each operation.
  fileIndex_ = int(root.includes.size()) - 1;
  // buff->size bounds the text, so bytes beyond it in the buffer are never read.
  LineReader reader(std::string_view(buff->text).substr(0, buff->size));
  SourceLine line;
  while (reader.Next(line)) {
    // While functionStack_ holds an entry, lines go to the newest function body; otherwise they go
    // to the root.
    TagTelBasic& body = functionStack_.empty() || root.subList.empty() ? root : *root.subList.back();
    // A negative result from a line adds one to the root's errorCount.
    if (CompileLine(body, line.text, line.lineNo) < 0) ++root.errorCount;
  }
  // The outer file name, file index, body and state are restored, so the include statement's own
  // body continues afterwards.
  root.fileName = previous;
  fileIndex_ = previousIndex;
  body_ = outerBody;
  st_ = outerState;
  // Returns the count of lines read; -1 means a repeated include and -2 a file that would not
  // open.
  return reader.LinesRead();
}

// ---------------------------------------------------------------- statements

int ScriptCompiler::CompileLine(TagTelBasic& body, std::string_view text, int line) {
  // Body and state are set for each line, because CompileFile may switch between root and function
  // body from one line to the next.
  body_ = &body;
  st_ = &StateOf(body);
  CompileDiag diag(root_);
  const auto code = StripComments(text, line, commentStack_, diag);
  // A line that is only comment, or lies inside a block comment tracked by commentStack_, compiles
  // to nothing and returns 0.
  if (!code) return 0;
  // The trimmed source text, comments included, is what FinishOper and the messages quote.
  statement_.assign(Trim(text));
  statementLine_ = line;
  // Pending state is cleared before and after, so a failed statement cannot leave a result target
  // or temporary expressions for the next one.
  st_->pendingTarget = nullptr;
  st_->pendingTargetKey = nullptr;
  st_->pendingExprs.clear();
  const int rc = CompileStatement(*code, line);
  st_->pendingExprs.clear();  // what a failed statement left behind
  st_->pendingTarget = nullptr;
  st_->pendingTargetKey = nullptr;
  return rc;
}

int ScriptCompiler::CompileRunTimeLine(TagTelBasic& body, std::string_view text, int line) {
  // runTime_ is read by CompileKeyword to refuse block statements and by FinishOper to keep the
  // operation out of the list.
  runTime_ = true;
  const int rc = CompileLine(body, text, line);
  runTime_ = false;
  return rc;
}

// Tried in this order: keyword, assignment, increment, then a call by name, so a statement
// starting with a keyword is never taken as an assignment.
int ScriptCompiler::CompileStatement(std::string_view code, int line) {
  if (const KeywordMatch m = TheKeywords().FindStatementKeyword(code)) {
    return CompileKeyword(*m.entry, code, m.consumed, line);
  }
  if (const size_t eq = ctext::FindAssignment(code); eq != std::string_view::npos) {
    return CompileAssignment(code, eq, line);
  }
  std::string_view incName;
  char sign = 0;
  if (ctext::SplitIncrement(code, incName, sign)) return CompileIncrement(incName, sign, line);
  return CompileCallByName(code, line);
}

int ScriptCompiler::CompileKeyword(const KeywordEntry& kw, std::string_view code, size_t consumed, int line) {
  // pendingTarget is set only when an assignment's right side is a call; a keyword that delivers
  // no value is then refused.
  if (st_->pendingTarget && !IsCallable(kw)) return Error(cmsg::UnknownKeyword());
  if (runTime_ && RefusedAtRunTime(kw)) return Error(cmsg::NotAtRunTime());
  // Guards a consumed length past the end, which would make substr throw.
  const std::string_view rest = consumed <= code.size() ? code.substr(consumed) : std::string_view();
  switch (kw.index) {
    case kw::BraceOpen:
    case kw::BraceClose: {
      // The brace check logs its findings to the root; the brace is compiled either way.
      CompileDiag diag(body_->Root());
      CheckBraceAlone(code, consumed, line, statement_, diag);
      return kw.index == kw::BraceOpen ? CompileOpenBrace(line) : CompileCloseBrace(line);
    }
    case kw::Function: return CompileFunctionDef(rest, line);
    case kw::Const: return CompileConst(rest, line);
    case kw::Include: return CompileInclude(rest, line);
    case kw::If:
    case kw::ElseIf:
    case kw::While:
    case kw::Else:
    case kw::Break:
    case kw::Continue: return CompileControl(kw, rest, line);
    case kw::For: return CompileFor(rest, line);
    case kw::Switch:
    case kw::Case:
    case kw::Default: return CompileSwitchCase(kw, rest, line);
    // Every keyword not listed here is compiled as a built-in call.
    default: return CompileBuiltin(kw, rest, line);
  }
}

// ---------------------------------------------------------------- assignments

int ScriptCompiler::ParseTarget(std::string_view lhs, std::string& nameOut, TagVar*& keyOut) {
  // Reset first, so a target without a subscript reports a null key.
  keyOut = nullptr;
  lhs = Trim(lhs);
  std::string_view varName = lhs;
  std::string_view keyText;
  const size_t bracket = lhs.find('[');
  if (bracket != std::string_view::npos) {
    varName = Trim(lhs.substr(0, bracket));
    if (!ctext::IsVariableName(varName)) return Error(cmsg::BadTargetName());
    if (lhs.back() != ']') return Error(cmsg::BadSubscript() + std::string(lhs));
    // The text between '[' and the final ']': for "m[k]", bracket is 1 and size is 4, giving
    // substr(2, 1), which is "k".
    keyText = lhs.substr(bracket + 1, lhs.size() - bracket - 2);
  } else if (!ctext::IsVariableName(varName)) {
    return Error(cmsg::BadTargetName());
  }
  nameOut.assign(varName);
  if (bracket == std::string_view::npos) return 0;
  SimpleOperand l, r;
  char op = 0;
  std::string msg;
  // A subscript must be exactly one operand with no operator.
  if (ParseSimple(keyText, l, op, r, msg) < 0 || op != 0 || !l.present()) {
    return Error(cmsg::SyntaxColon() + std::string(Trim(keyText)));
  }
  const int rc = body_->ResolveOperand(l, keyOut);
  // ResolveOperand returns -1 for a variable that has no value yet; other negative results are
  // syntax errors.
  if (rc == -1) return Error(cmsg::UnassignedVarColon() + l.text);
  if (rc < 0) return Error(cmsg::SyntaxColon() + l.text);
  return 0;
}

int ScriptCompiler::CompileAssignment(std::string_view code, size_t eq, int line) {
  std::string targetName;
  TagVar* key = nullptr;
  if (ParseTarget(code.substr(0, eq), targetName, key) < 0) return -1;
  const std::string_view rhs = code.substr(eq + 1);
  // For a call on the right side, the target becomes pendingTarget, and FinishOper stores the
  // call's result into it.
  if (ctext::IsCallText(rhs)) {
    // The target variable is created here if it does not exist yet.
    st_->pendingTarget = body_->GetOrCreateVar(targetName);
    st_->pendingTargetKey = key;
    const std::string_view call = Trim(rhs);
    if (const KeywordMatch m = TheKeywords().FindStatementKeyword(call)) {
      return CompileKeyword(*m.entry, call, m.consumed, line);
    }
    return CompileCallByName(call, line);
  }
  // A const variable in scope cannot be the target of an ordinary assignment.
  if (const TagVar* existing = body_->ResolveName(targetName); existing && existing->isConst) {
    return Error(cmsg::AssignToConst());
  }
  return CompileRightSide(rhs, targetName, key, line);
}

// Compiles "name = operand [op operand]" into one TagCalculate; forLoop only selects the fuller
// message texts used by for statements.
std::unique_ptr<TagCalculate> ScriptCompiler::CompileSimpleAssign(std::string_view nameText, std::string_view rhs,
                                                                  bool forLoop) {
  SimpleOperand l, r;
  char op = 0;
  std::string msg;
  const int rc = ParseSimple(rhs, l, op, r, msg);
  if (rc < 0) {
    Error(forLoop && rc == kSimpleManyOperators ? cmsg::ManyOperators() : (forLoop ? msg : cmsg::SyntaxShort()));
    return nullptr;
  }
  // A missing left operand and the index operator are both refused in this form.
  if (!l.present() || op == calc::kIndex) {
    Error(forLoop ? cmsg::Syntax() : cmsg::SyntaxShort());
    return nullptr;
  }
  TagVar* lv = nullptr;
  TagVar* rv = nullptr;
  // The right operand may be absent, which makes the calculation a plain copy.
  for (auto [operand, slot] : {std::pair{&l, &lv}, std::pair{&r, &rv}}) {
    if (!operand->present()) continue;
    const int res = body_->ResolveOperand(*operand, *slot);
    if (res == -1) {
      Error(cmsg::UnassignedVar());
      return nullptr;
    }
    if (res < 0) {
      Error(cmsg::SyntaxShort());
      return nullptr;
    }
  }
  // The target is created only after both operands resolve, so a failed line adds no variable.
  return std::make_unique<TagCalculate>(op, lv, rv, body_->GetOrCreateVar(nameText));
}

int ScriptCompiler::CompileRightSide(std::string_view rhs, std::string_view targetName, TagVar* key, int line) {
  (void)line;
  SimpleOperand l, r;
  char op = 0;
  std::string msg;
  const int rc = ParseSimple(rhs, l, op, r, msg);
  // A right side has three forms: one operation, a chain of sums, or a full expression.
  if (rc == 0) {
    std::unique_ptr<TagCalculate> calc = CompileSimpleAssign(targetName, rhs, false);
    if (!calc) return -1;
    calc->targetKey = key;
    return LinkStatement(FinishOper(std::move(calc), opkind::kAssign));
  }
  // Only the many-operators result goes on to the richer forms; any other parse error stops here.
  if (rc != kSimpleManyOperators) return Error(cmsg::SyntaxShort());

  std::vector<std::string_view> parts;
  // With ';' as both separator and terminator, a well-formed right side must come back as exactly
  // one part.
  const int n = SplitArgs(rhs, ';', ';', parts);
  switch (n) {
    case kSplitNoTerminator: return Error(lexmsg::MissingSemicolon());
    case kSplitOpenString: return Error(lexmsg::StringNotClosed());
    case kSplitBrace: return Error(lexmsg::BraceInArguments());
    default: break;
  }
  if (n != 1) return Error(cmsg::Syntax());

  // A chain such as "a + b + 3" becomes one TagMulPlus with operands a, b and 3, up to
  // kMaxOperands of them.
  if (ctext::IsSumChain(parts[0])) {
    std::vector<std::string_view> operands;
    const int count = SplitArgs(rhs, '+', ';', operands);
    if (count < 0 || count > TagMulPlus::kMaxOperands) return Error(cmsg::Syntax());
    auto sum = std::make_unique<TagMulPlus>();
    for (std::string_view text : operands) {
      SimpleOperand o, unused;
      char oop = 0;
      // Each summand must be a single operand; anything more refuses the whole chain.
      if (ParseSimple(text, o, oop, unused, msg) < 0 || oop != 0 || !o.present()) return Error(cmsg::Syntax());
      TagVar* v = nullptr;
      const int res = body_->ResolveOperand(o, v);
      if (res == -1) return Error(cmsg::UnassignedVar());
      if (res < 0) return Error(cmsg::Syntax());
      sum->operands.push_back(v);
    }
    sum->target = body_->GetOrCreateVar(targetName);
    sum->targetKey = key;
    return LinkStatement(FinishOper(std::move(sum), opkind::kAssign));
  }

  std::unique_ptr<TagExpre> expre;
  if (CompileComplex(parts[0], targetName, key, expre) < 0) return -1;
  return LinkStatement(FinishOper(std::move(expre), opkind::kAssign));
}

int ScriptCompiler::CompileComplex(std::string_view text, std::string_view targetName, TagVar* targetKey,
                                   std::unique_ptr<TagExpre>& out) {
  std::vector<CalcStep> calcs;
  std::string error, warning;
  // Errors and warnings come back as text: an error aborts, while a warning is logged and
  // compilation goes on.
  TagComplexExpre(text, *body_, targetName, targetKey, calcs, error, warning);
  if (!error.empty()) return Error(error);
  if (!warning.empty()) Warning(warning);
  out = std::make_unique<TagExpre>();
  out->calcs = std::move(calcs);
  out->calcs.shrink_to_fit();
  // With no error, at least one step is expected; the target of the last step holds the value of
  // the whole expression.
  out->result = out->calcs.back().target;
  return 0;
}

int ScriptCompiler::CompileIncrement(std::string_view nameText, char sign, int line) {
  (void)line;
  if (!ctext::IsVariableName(nameText)) return Error(cmsg::BadIncrementName());
  if (const TagVar* v = body_->ResolveName(nameText); v && v->isConst) return Error(cmsg::AssignToConst());
  // "n++" becomes the right side "n+1" and is compiled as n = n+1, so increments use the same path
  // as simple assignments.
  const std::string rhs = std::string(nameText) + sign + "1";
  std::unique_ptr<TagCalculate> calc = CompileSimpleAssign(nameText, rhs, false);
  if (!calc) return -1;
  return LinkStatement(FinishOper(std::move(calc), opkind::kAssign));
}

// ---------------------------------------------------------------- constants and body_->includes

int ScriptCompiler::CompileConst(std::string_view rest, int line) {
  (void)line;
  // A const needs a '=' followed by a single operand.
  const size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return Error(cmsg::ConstNotConstant());
  const std::string_view constName = Trim(rest.substr(0, eq));
  if (!ctext::IsVariableName(constName)) return Error(cmsg::BadTargetName());
  SimpleOperand l, r;
  char op = 0;
  std::string msg;
  const int rc = ParseSimple(rest.substr(eq + 1), l, op, r, msg);
  // Any operator is refused, including ParseSimple's many-operators result, before other parse
  // errors are reported.
  if (rc == kSimpleManyOperators || (rc == 0 && op != 0)) return Error(cmsg::ConstNoOperators());
  if (rc < 0) return Error(msg);
  if (!l.present()) return Error(cmsg::ConstNotConstant());
  TagVar* value = nullptr;
  const int res = body_->ResolveOperand(l, value);
  if (res == -1) return Error(cmsg::UnassignedVar());
  // The value must itself be const, that is a literal or another constant.
  if (res < 0 || !value->isConst) return Error(cmsg::ConstNotConstant());

  // Redefining with the same value only warns; a different value is an error.
  if (TagVar* existing = body_->ResolveName(constName)) {
    if (!SameValue(*existing, *value)) return Error(cmsg::ConstRedefined());
    Warning(cmsg::ConstRedefined());
    // An existing plain variable with the same value is turned into the constant in place.
    if (!existing->isConst) {
      existing->Assign(*value);
      existing->isConst = 1;
      if (body_->FindOwn(constName) == existing) body_->Indexed(existing);  // now a value literals may reuse
    }
    return 0;
  }
  auto v = std::make_unique<TagVar>(constName);
  v->Assign(*value);
  v->isConst = 1;
  body_->AddVar(std::move(v));
  return 0;
}

int ScriptCompiler::CompileInclude(std::string_view rest, int line) {
  // Includes are refused inside function bodies and allowed in the main flow.
  if (body_->IsFunction()) return Error(lexmsg::IncludeInFunction());
  const auto file = ParseIncludeName(rest);
  if (!file) return Error(lexmsg::IncludeNoFileName());
  // CompileFile's result is ignored, so an include statement always reports success.
  CompileFile(line, *file);  // counts its own errors
  return 0;
}

// ---------------------------------------------------------------- arguments and calls

bool ScriptCompiler::ResolveArgs(const std::vector<std::string_view>& args, std::vector<TagVar*>& out) {
  // Each argument is either a single operand resolved directly, or a full expression compiled into
  // a fresh temporary named "__m" plus the root's counter.
  out.clear();
  out.reserve(args.size());
  for (std::string_view a : args) {
    SimpleOperand l, r;
    char op = 0;
    std::string msg;
    if (ParseSimple(a, l, op, r, msg) == 0 && l.present() && op == 0) {
      TagVar* v = nullptr;
      const int rc = body_->ResolveOperand(l, v);
      if (rc == -1) {
        Error(cmsg::UnassignedVar(), l.text);
        return false;
      }
      if (rc < 0) {
        Error(cmsg::Syntax());
        return false;
      }
      out.push_back(v);
      continue;
    }
    // The counter goes up once for each temporary, so temporary names never repeat within a root.
    const std::string temp = "__m" + std::to_string(body_->Root().tempCounter++);
    std::unique_ptr<TagExpre> expre;
    if (CompileComplex(a, temp, nullptr, expre) < 0) return false;
    out.push_back(expre->result);
    // These expressions wait in pendingExprs until FinishOper attaches them to the operation,
    // which runs them first.
    st_->pendingExprs.push_back(std::move(expre));
  }
  return true;
}

int ScriptCompiler::CompileBuiltin(const KeywordEntry& kw, std::string_view argText, int line) {
  std::vector<std::string_view> parts;
  // A negative argCount skips splitting, so such a keyword gets no arguments at all.
  if (kw.argCount >= 0) {
    const int n = SplitArgs(argText, ',', ')', parts);
    if (n < 0) return Error(SplitErrorText(n));
    if (const std::string* e = ArgCountError(n, kw.argCount)) return Error(*e);
    // Text after the closing parenthesis is refused.
    if (!parts.empty() && ctext::HasTextAfterClose(parts.back())) return Error(cmsg::Syntax());
  }
  std::vector<TagVar*> args;
  if (!ResolveArgs(parts, args)) return -1;
  if (kw.index < kFirstRegistryKeyword) return CompileLanguageCall(kw, args, line);

  // What the compiler itself learns from some built-ins.
  if (kw.index == kw::DllFunction && args.size() == 3 && args[1]->kind == kVarString) {
    body_->DeclareLibFunction(args[1]->str.c_str(), args[2]->ToInt());
  }
  // These two built-ins switch off optimiseFunctions for the whole root.
  if (kw.index == kw::RunLine || kw.index == kw::InterLineServer) body_->Root().optimiseFunctions = 0;

  const BuiltinFactory make = TheBuiltins().Find(kw.index);
  // A registry keyword with no registered factory is reported as unknown.
  if (!make) return Error(cmsg::UnknownKeyword());
  std::unique_ptr<TagOper> op = make(BuiltinCall{args, *body_, kw, line});
  return LinkStatement(FinishOper(std::move(op), kw.kindChar));
}

int ScriptCompiler::CompileLanguageCall(const KeywordEntry& kw, std::vector<TagVar*>& args, int line) {
  (void)line;
  std::unique_ptr<TagOper> op;
  // Return, IsSysQuit, Exit and Assert read args[0], so they depend on CompileBuiltin's count
  // check having supplied one.
  switch (kw.index) {
    case kw::Return: op = std::make_unique<TagReturn>(*body_, args[0]); break;
    case kw::Close:
    case kw::OnDisconn: op = std::make_unique<TagClose>(body_->Root()); break;
    case kw::OnSysQuit: op = std::make_unique<TagOnSysQuit>(body_->Root()); break;
    case kw::IsSysQuit: op = std::make_unique<TagIsSysQuit>(body_->Root(), args[0]); break;
    case kw::Exit: op = std::make_unique<TagExit>(args[0]); break;
    case kw::Assert: op = std::make_unique<TagAssert>(body_->Root(), args[0]); break;
    default: return Error(cmsg::UnknownKeyword());
  }
  TagOper* o = FinishOper(std::move(op), kw.kindChar);
  // A failed Assert quotes its statement whether texts are kept or not.
  if (kw.index == kw::Assert && o->text.empty()) o->text = statement_;
  switch (kw.index) {
    // Close warns that it is deprecated, then records its index just like OnDisconn.
    case kw::Close: Warning(cmsg::CloseDeprecated()); [[fallthrough]];
    case kw::OnDisconn:
      // The handler belongs in the main flow: its index is one of the main list.
      if (!body_->IsFunction()) body_->disconnIndex = o->index;
      break;
    // The quit handler's index is recorded in whichever body holds the statement.
    case kw::OnSysQuit: body_->sysQuitIndex = o->index; break;
    case kw::IsSysQuit: Warning(cmsg::IsSysQuitDeprecated()); break;
    default: break;
  }
  return LinkStatement(o);
}

// A callee is looked up as a variable in scope first, then as a declared library function; failing
// both, it is an unknown keyword.
int ScriptCompiler::CompileCallByName(std::string_view code, int line) {
  const size_t paren = code.find('(');
  if (paren == std::string_view::npos) return Error(cmsg::UnknownKeyword());
  const std::string_view callee = Trim(code.substr(0, paren));
  if (!ctext::IsVariableName(callee)) return Error(cmsg::UnknownKeyword());
  const std::string_view argText = code.substr(paren + 1);

  // An expected count of -1 skips the argument count check but still refuses text after ')'.
  auto split = [&](int expected, std::vector<std::string_view>& parts) -> int {
    const int n = SplitArgs(argText, ',', ')', parts);
    if (n < 0) return Error(SplitErrorText(n));
    if (expected >= 0) {
      if (const std::string* e = ArgCountError(n, expected)) return Error(*e);
    }
    if (!parts.empty() && ctext::HasTextAfterClose(parts.back())) return Error(cmsg::Syntax());
    return 0;
  };

  std::vector<std::string_view> parts;
  std::vector<TagVar*> args;
  if (TagVar* fv = body_->ResolveName(callee)) {
    // A variable that is not a function is still called, with any number of arguments.
    TagTelBasic* target = fv->kind == kVarFunc ? fv->func : nullptr;
    if (split(target ? target->paramCount : -1, parts) < 0) return -1;
    if (!ResolveArgs(parts, args)) return -1;
    // Counts call sites per caller name; a function calling itself is not counted.
    if (target && target != body_) ++target->callers[body_->name];
    return LinkStatement(FinishOper(std::make_unique<TagCall>(fv, *body_, std::move(args)), opkind::kSetsRetVal));
  }
  if (const DeclaredLibFunc* lib = body_->FindLibFunction(callee)) {
    // A library function declared with a negative count gets no arguments parsed.
    if (lib->argCount >= 0) {
      if (split(lib->argCount, parts) < 0) return -1;
      if (!ResolveArgs(parts, args)) return -1;
    }
    const std::string libName = lib->name;
    // The DllFunction keyword entry describes library calls.
    const BuiltinCall call{args, *body_, KeywordTable()[kw::DllFunction], line};
    const LibraryCallFactory make = TheBuiltins().LibraryCallMaker();
    if (!make) return Error(cmsg::UnknownKeyword());
    std::unique_ptr<TagOper> op = make(LibraryCall{libName, lib->argCount, call});
    return LinkStatement(FinishOper(std::move(op), opkind::kBuiltin));
  }
  return Error(cmsg::UnknownKeyword());
}

// ---------------------------------------------------------------- appending

TagOper* ScriptCompiler::FinishOper(std::unique_ptr<TagOper> op, char kindLetter) {
  // The last operation before this one, captured so it can be linked to the new one.
  TagOper* prev = body_->opers.back();
  op->preExprs = std::move(st_->pendingExprs);
  // A moved-from vector is left valid but unspecified, so it is cleared to be surely empty.
  st_->pendingExprs.clear();
  // A pending assignment target takes precedence; otherwise a kValue operation writes to the
  // body's RetVal.
  if (st_->pendingTarget) {
    op->resultTarget = st_->pendingTarget;
    op->resultTargetKey = st_->pendingTargetKey;
  } else if (kindLetter == opkind::kValue) {
    op->resultTarget = &body_->RetVal();
  }
  // Any operation with a result target is marked kNeedsRound unless it is kCallsOut.
  if (op->resultTarget && op->straight != kCallsOut) op->straight = kNeedsRound;
  if (kindLetter == opkind::kOpenBrace) op->straight = kOpensBlock;
  // The end checks quote control statements, so those keep their text always.
  const bool control = kindLetter == opkind::kIf || kindLetter == opkind::kElseIf || kindLetter == opkind::kLoop ||
                       kindLetter == opkind::kSwitch || kindLetter == opkind::kOpenBrace;
  // Text is kept for every operation when displaySentence is set; otherwise only control
  // statements keep it.
  if (TheCompileOptions().displaySentence.load() != 0 || control) op->text = statement_;
  op->line = statementLine_;
  // The index is the position the operation will take in the list.
  op->index = int(body_->opers.size());
  op->kind = kindLetter;
  op->depth = int16_t(st_->depth);
  // A statement given at run time is run on its own, outside the list.
  if (runTime_) {
    // This replaces any earlier run-time operation and touches neither fileRuns nor the links of
    // the list.
    body_->runTimeOper = std::move(op);
    return body_->runTimeOper.get();
  }
  // fileRuns stores where each stretch from one file begins: ops 0-4 from file 0, then an include
  // of file 1 from op 5, give {0,0} and {5,1}, and a new entry when file 0 resumes.
  if (body_->fileRuns.empty() || body_->fileRuns.back().file != fileIndex_)
    body_->fileRuns.push_back({op->index, fileIndex_});
  if (st_->depth > 0 && !st_->braceStack.empty()) {
    // Inside a brace block, an operation takes the owner of its innermost open brace.
    if (const TagOper* open = body_->opers.get(size_t(st_->braceStack.back()))) op->owner = open->owner;
  }
  TagOper* p = body_->opers.push_back(std::move(op));
  // Control statements and single-statement bodies get their successors by
  // linking; everything else continues with the next operation of the list.
  // A statement compiled at run time is run on its own.
  if (prev && !runTime_ && !prev->isOneStatementBody && prev->kind != opkind::kIf && prev->kind != opkind::kElseIf &&
      prev->kind != opkind::kLoop && prev->kind != opkind::kSwitch) {
    // prev->next is left unset for control statements and single-statement bodies.
    prev->next = p;
  }
  return p;
}

}  // namespace hv
