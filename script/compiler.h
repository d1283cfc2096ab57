// ScriptCompiler: compiles script text into a script instance and its
// functions, one statement line at a time. It lives only while a file (or
// one statement given at run time) compiles: the block stacks, the links that
// wait for the next statement, the statement being compiled and the name
// indexes of the bodies are its own; the instance keeps the program (its
// operations, variables and functions) and its messages.
//
// Each statement becomes one operation appended to the body it stands in (the
// main flow, or the function being defined), with its arguments resolved to
// variables, and is linked to its successor and to the control statement that
// owns it, so that the interpreter only follows pointers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/oper.h"

namespace hv {

class TagTelBasic;
class TagVar;
class TagIf;
class TagExpre;
class TagCalculate;
struct KeywordEntry;

class ScriptCompiler {
 public:
  // Compiles into `instance` (a script instance, not a function).
  explicit ScriptCompiler(TagTelBasic& instance);
  ~ScriptCompiler();
  ScriptCompiler(const ScriptCompiler&) = delete;
  ScriptCompiler& operator=(const ScriptCompiler&) = delete;

  // Compiles a file (and what it includes) into the instance: the number of
  // lines read, -1 for a file already compiled into it, -2 for a file that
  // cannot be read.
  int CompileFile(int includeLine, std::string_view file);
  // Compiles one statement line (comments included) into `body`, the
  // instance or one of its functions: 0, or -1 after reporting an error.
  int CompileLine(TagTelBasic& body, std::string_view text, int line);
  // One statement given at run time (RunLine): compiled like CompileLine,
  // but it stands alone: it is not linked after the operation before it,
  // and statements that open, close or continue a block, define a function,
  // include a file or mark a handler are refused (they would leave links,
  // handler indexes or functions behind that point into operations the
  // caller destroys after the run).
  int CompileRunTimeLine(TagTelBasic& body, std::string_view text, int line);
  // The end of the main file: blocks that end the text keep empty links, and
  // what is still open is reported on lastLine. Afterwards only the
  // instance's own names stay indexed (its functions may then be removed).
  void Finish(int lastLine);

 private:
  // A finished block (or single-statement body) whose control statement waits
  // for the statement that follows it.
  struct PendingLink {
    enum Type { kIfOpen, kIfDone, kLoop, kSwitch };
    Type type;
    TagOper* op;
  };
  // What compiling one body needs: its brace depth, its block stacks, the
  // links waiting for its next statement and the index of its names.
  struct BodyState;

  BodyState& StateOf(TagTelBasic& body);

  // Statements (compile_line.cpp).
  int CompileStatement(std::string_view code, int line);
  int CompileKeyword(const KeywordEntry& kw, std::string_view code, size_t consumed, int line);
  int CompileAssignment(std::string_view code, size_t eq, int line);
  int CompileIncrement(std::string_view nameText, char sign, int line);
  int CompileCallByName(std::string_view code, int line);
  int CompileConst(std::string_view rest, int line);
  int CompileInclude(std::string_view rest, int line);
  int CompileBuiltin(const KeywordEntry& kw, std::string_view argText, int line);
  int CompileLanguageCall(const KeywordEntry& kw, std::vector<TagVar*>& args, int line);
  int ParseTarget(std::string_view lhs, std::string& nameOut, TagVar*& keyOut);
  int CompileRightSide(std::string_view rhs, std::string_view targetName, TagVar* targetKey, int line);
  int CompileComplex(std::string_view text, std::string_view targetName, TagVar* targetKey,
                     std::unique_ptr<TagExpre>& out);
  // A simple assignment "x = a op b" or increment for the for statement and
  // plain statements; null after reporting an error.
  std::unique_ptr<TagCalculate> CompileSimpleAssign(std::string_view nameText, std::string_view rhs, bool forLoop);
  // One variable per argument text; an argument with operators is compiled
  // into a new temporary whose expression joins the statement's
  // pre-expressions. False after reporting an error.
  bool ResolveArgs(const std::vector<std::string_view>& args, std::vector<TagVar*>& out);
  // Appends a finished operation to the body: moves the pre-expressions into
  // it, sets its result target, text, line, index, kind, depth and owner and
  // links it after the previous operation. Returns it.
  TagOper* FinishOper(std::unique_ptr<TagOper> op, char kindLetter);

  // Function definitions (compile_functions.cpp).
  int CompileFunctionDef(std::string_view rest, int line);

  // Control statements, blocks and linking (compile_blocks.cpp).
  int CompileControl(const KeywordEntry& kw, std::string_view argText, int line);
  int CompileFor(std::string_view argText, int line);
  std::unique_ptr<TagCalculate> CompileForStep(std::string_view text);
  int CompileSwitchCase(const KeywordEntry& kw, std::string_view argText, int line);
  int CompileOpenBrace(int line);
  int CompileCloseBrace(int line);
  TagIf* ChainHead(int ifIndex);
  void MakeSingleBody(TagOper* control, TagOper* body);
  int LinkStatement(TagOper* op);
  void LinkChain(TagIf* head, TagOper* to);
  void PopChain(TagIf* head);
  int PushAfterLink(std::vector<int>& stack, TagOper* op);
  void FinishPendingLinks();
  bool ChecksEnabled() const;
  void EndChecks(int lastLine);

  // Messages on the statement being compiled (its text is the detail).
  int Error(std::string_view text, std::string_view detail = {});
  void Warning(std::string_view text, std::string_view detail = {});

  TagTelBasic& root_;            // the instance
  TagTelBasic* body_ = nullptr;  // the body of the statement being compiled
  BodyState* st_ = nullptr;      // and its state
  std::map<TagTelBasic*, std::unique_ptr<BodyState>> states_;
  std::vector<int> functionStack_;  // line numbers of open function definitions
  std::vector<int> commentStack_;   // line numbers of open "/*"
  std::string statement_;           // the statement being compiled (message detail)
  int statementLine_ = 0;
  int fileIndex_ = -1;  // the file being compiled, in the instance's includes
  bool runTime_ = false;  // compiling a statement given at run time
};

}  // namespace hv
