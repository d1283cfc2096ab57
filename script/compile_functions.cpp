// Script function definitions: "function name(p1, ..., pn)".
#include "script/compile_messages.h"
#include "script/compile_text.h"
#include "script/compiler.h"
#include "script/compiler_state.h"
#include "script/keywords.h"
#include "script/lex_messages.h"
#include "script/split_args.h"
#include "script/telbasic.h"

namespace hv {

// Checks the header, registers a new function body in the enclosing body's subList and
// functionIndex_, fills its parameter slots and binds the name to a const function variable;
// pushing the line onto functionStack_ makes CompileFile send the following lines to this new
// body.
int ScriptCompiler::CompileFunctionDef(std::string_view rest, int line) {
  // Functions are defined in the main flow only; a definition inside a
  // function body is refused.
  if (body_->IsFunction()) return Error(cmsg::FuncSyntax());
  const size_t paren = rest.find('(');
  if (paren == std::string_view::npos) return Error(cmsg::FuncSyntax());
  const std::string_view funcName = ctext::Trim(rest.substr(0, paren));
  if (!ctext::IsVariableName(funcName)) return Error(cmsg::FuncSyntax());
  // A second definition under the same name is refused before anything is registered.
  if (body_->FindFunction(funcName)) return Error(cmsg::FuncRedefined());
  if (TheKeywords().FindFunctionKeyword(std::string(funcName) + "(")) return Error(cmsg::FuncBuiltinName());
  std::vector<std::string_view> paramTexts;
  if (SplitArgs(rest.substr(paren + 1), ',', ')', paramTexts) < 0) return Error(lexmsg::EmptyArgument());
  // Looked up before the new function is registered, so only names already in scope count as
  // taken.
  const bool nameTaken = body_->ResolveName(funcName) != nullptr;

  // From here on the function stays registered even if a parameter or the name check fails, so the
  // lines of its body still compile into it.
  functionStack_.push_back(line);
  auto f = std::make_unique<TagTelBasic>(body_->fileName, funcName, *body_);
  f->headerText = statement_;
  f->definedAt = line;
  TagTelBasic* fn = f.get();
  body_->subList.push_back(std::move(f));
  body_->functionIndex_.emplace(fn->name, fn);

  int rc = 0;
  for (std::string_view p : paramTexts) {
    const std::string_view paramName = ctext::Trim(p);
    if (!ctext::IsVariableName(paramName)) {
      rc = Error(cmsg::FuncBadParam());
      break;
    }
    fn->paramNames.emplace_back(paramName);
  }
  // On a bad parameter the loop stops, so only the names before it are kept: "f(a, 1b)" leaves
  // paramCount 1.
  fn->paramCount = int(fn->paramNames.size());
  fn->params = std::make_unique<TagVar[]>(size_t(fn->paramCount));
  for (int i = 0; i < fn->paramCount; ++i) fn->params[size_t(i)].name = fn->paramNames[size_t(i)];

  // A taken name adds no variable, but the function body stays in subList and functionIndex_.
  if (nameTaken) return Error(cmsg::FuncNameTaken());
  auto v = std::make_unique<TagVar>(funcName);
  v->SetFunc(fn);
  v->isConst = 1;
  body_->AddVar(std::move(v));
  return rc;
}

}  // namespace hv
