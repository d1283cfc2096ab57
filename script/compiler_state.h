// The compiler's state of one body (the main flow or a function being
// defined), shared by the compiler's files.
#pragma once

#include <vector>

#include "script/compiler.h"
#include "script/oper.h"
#include "script/var_index.h"

namespace hv {

struct ScriptCompiler::BodyState {
  // Indexes the body's variables and lends the index to the body while the
  // compiler lives.
  explicit BodyState(TagTelBasic& b);
  ~BodyState();
  BodyState(const BodyState&) = delete;
  BodyState& operator=(const BodyState&) = delete;

  TagTelBasic& body;
  int depth = 0;             // brace depth
  std::vector<int> ifStack;  // operation indexes
  std::vector<int> switchStack;
  std::vector<int> whileStack;         // while and for
  std::vector<int> braceStack;         // indexes of '{'
  PreExprList pendingExprs;            // expressions of the current statement's arguments
  TagVar* pendingTarget = nullptr;     // x = F(...)
  TagVar* pendingTargetKey = nullptr;  // x[k] = F(...)
  std::vector<PendingLink> pendingLinks;
  std::vector<PendingLink> closedBlock;  // set by the '}' being compiled
  VarIndex index;
};

}  // namespace hv
