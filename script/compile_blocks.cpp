// Control statements, blocks and linking: if / else if / else, while, for,
// for-in, switch / case / default, break, continue, '{' and '}', single-
// statement bodies, and the links that make every control statement continue
// at the statement after its block.
#include <algorithm>

#include "script/compile_messages.h"
#include "script/compile_text.h"
#include "script/compiler.h"
#include "script/compiler_state.h"
#include "script/control_opers.h"
#include "script/keywords.h"
#include "script/parse_simple.h"
#include "script/split_args.h"
#include "script/telbasic.h"

namespace hv {
namespace {

using ctext::Trim;

// These are the statements that must be followed by a block, or for some by a single statement;
// LinkStatement checks the statement after each one.
bool IsControlKind(char k) {
  using namespace opkind;
  return k == kIf || k == kElseIf || k == kElse || k == kLoop || k == kSwitch || k == kCase || k == kDefault;
}
// Control statements that take a single statement as their body.
bool TakesSingleBody(char k) {
  return k == opkind::kIf || k == opkind::kElseIf || k == opkind::kElse || k == opkind::kLoop;
}
// Statements that may be such a body: anything but control statements and braces.
bool IsOrdinary(char k) { return !IsControlKind(k) && k != opkind::kOpenBrace && k != opkind::kCloseBrace; }

}  // namespace

// Structure errors are always checked in a function body, but in the root only while no error has
// been counted, so one mistake does not set off a cascade of reports.
bool ScriptCompiler::ChecksEnabled() const { return body_->IsFunction() || body_->Root().errorCount == 0; }

// Maps the index of an if or else-if to the first if of its chain: an else-if stores its head,
// while the head itself stores none. Any other kind gives nullptr.
TagIf* ScriptCompiler::ChainHead(int ifIndex) {
  TagOper* op = body_->opers.get(size_t(ifIndex));
  if (!op || (op->kind != opkind::kIf && op->kind != opkind::kElseIf)) return nullptr;
  auto* t = static_cast<TagIf*>(op);
  return t->head ? t->head : t;
}

// ---------------------------------------------------------------- statements

int ScriptCompiler::CompileControl(const KeywordEntry& kw, std::string_view argText, int line) {
  (void)line;
  // else, break and continue take no condition, so they are finished before any argument
  // splitting.
  switch (kw.index) {
    case kw::Else: {
      // else pairs only with the innermost if on the stack, and only when that if stands at the
      // current depth; an if nested deeper does not count.
      if (st_->ifStack.empty() || body_->opers.get(size_t(st_->ifStack.back()))->depth != st_->depth)
        return Error(cmsg::NoMatchingIf());
      return LinkStatement(FinishOper(std::make_unique<TagNull>(), kw.kindChar));
    }
    case kw::Break:
    case kw::Continue: {
      if (st_->whileStack.empty()) {
        return Error(kw.index == kw::Break ? cmsg::NoMatchingWhile() : cmsg::NoMatchingLoop());
      }
      std::unique_ptr<TagOper> op;
      if (kw.index == kw::Break) {
        op = std::make_unique<TagBreak>();
      } else {
        op = std::make_unique<TagContinue>();
      }
      // break and continue reach the innermost loop on whileStack (a for-in as well) through
      // partner.
      op->partner = body_->opers.get(size_t(st_->whileStack.back()));
      return LinkStatement(FinishOper(std::move(op), kw.kindChar));
    }
    default: break;
  }
  // if(, else if(, while(: one condition.
  std::vector<std::string_view> parts;
  const int n = SplitArgs(argText, ';', '\0', parts);
  if (n < 0) return Error(SplitErrorText(n));
  if (const std::string* e = ArgCountError(n, kw.argCount)) return Error(*e);
  // "if (x) y = 1;": a statement behind the condition would be dropped unseen.
  if (ctext::HasTextAfterClose(parts[0])) return Error(cmsg::Syntax());
  TagIf* head = nullptr;
  if (kw.index == kw::ElseIf) {
    if (st_->ifStack.empty() || body_->opers.get(size_t(st_->ifStack.back()))->depth != st_->depth)
      return Error(cmsg::NoMatchingIf());
    // The else-if joins the chain of the if on top of the stack; the head then lists it in
    // elseIfs, in source order.
    head = ChainHead(st_->ifStack.back());
    if (!head) return Error(cmsg::NoMatchingIf());
  }
  std::unique_ptr<TagExpre> condition;
  // The condition is compiled into _tempVal. A failure has already been reported, so -1 is
  // returned without another Error.
  if (CompileComplex(parts[0], "_tempVal", nullptr, condition) < 0) return -1;
  if (kw.index == kw::While) {
    auto loop = std::make_unique<TagForWhile>();
    loop->condition = std::move(condition);
    TagOper* op = FinishOper(std::move(loop), kw.kindChar);
    // PushAfterLink links the loop first and only then pushes it, so pending links of earlier
    // blocks are settled before the new construct opens.
    return PushAfterLink(st_->whileStack, op);
  }
  auto cond = std::make_unique<TagIf>();
  cond->condition = std::move(condition);
  cond->head = head;
  TagIf* op = static_cast<TagIf*>(FinishOper(std::move(cond), kw.kindChar));
  if (head) head->elseIfs.push_back(op);
  return PushAfterLink(st_->ifStack, op);
}

std::unique_ptr<TagCalculate> ScriptCompiler::CompileForStep(std::string_view text) {
  // A for init or step is either an assignment, which may target an element, or an increment
  // rewritten as an assignment.
  const size_t eq = ctext::FindAssignment(text);
  if (eq != std::string_view::npos) {
    std::string targetName;
    TagVar* key = nullptr;
    if (ParseTarget(text.substr(0, eq), targetName, key) < 0) return nullptr;
    // A name that resolves to a constant is refused; a name that does not resolve is not refused
    // here.
    if (const TagVar* v = body_->ResolveName(targetName); v && v->isConst) {
      Error(cmsg::AssignToConst());
      return nullptr;
    }
    std::unique_ptr<TagCalculate> calc = CompileSimpleAssign(targetName, text.substr(eq + 1), true);
    if (calc) calc->targetKey = key;
    return calc;
  }
  std::string_view incName;
  char sign = 0;
  if (!ctext::SplitIncrement(text, incName, sign)) {
    Error(cmsg::ManyOperators());
    return nullptr;
  }
  if (!ctext::IsVariableName(incName)) {
    Error(cmsg::BadIncrementName());
    return nullptr;
  }
  if (const TagVar* v = body_->ResolveName(incName); v && v->isConst) {
    Error(cmsg::AssignToConst());
    return nullptr;
  }
  // An increment of i with sign '+' is compiled as i = i+1.
  return CompileSimpleAssign(incName, std::string(incName) + sign + "1", true);
}

int ScriptCompiler::CompileFor(std::string_view argText, int line) {
  (void)line;
  const KeywordEntry& kw = KeywordTable()[kw::For];
  std::vector<std::string_view> parts;
  const int n = SplitArgs(argText, ';', '\0', parts);
  if (n < 0) return Error(SplitErrorText(n));
  // A single part is the for-in form, split on blanks into exactly three words with "in" in the
  // middle, as in "k in m".
  if (n == 1) {  // for (x in v)
    std::vector<std::string_view> words;
    if (SplitArgs(parts[0], ' ', '\0', words) != 3 || Trim(words[1]) != "in" ||
        !ctext::IsVariableName(Trim(words[0]))) {
      return Error(cmsg::ForSyntax());
    }
    // The loop variable is created when unknown, while the collection has to resolve through
    // ResolveArgs.
    TagVar* variable = body_->GetOrCreateVar(Trim(words[0]));
    std::vector<TagVar*> coll;
    if (!ResolveArgs({Trim(words[2])}, coll)) return -1;
    TagOper* op = FinishOper(std::make_unique<TagForIn>(variable, coll[0]), kw.kindChar);
    return PushAfterLink(st_->whileStack, op);
  }
  if (const std::string* e = ArgCountError(n, kw.argCount)) return Error(*e);
  // Trailing text is looked for after the last part, because the closing parenthesis follows the
  // step.
  if (ctext::HasTextAfterClose(parts[2])) return Error(cmsg::Syntax());
  auto loop = std::make_unique<TagForWhile>();
  std::unique_ptr<TagCalculate> init = CompileForStep(Trim(parts[0]));
  if (!init) return -1;
  if (CompileComplex(parts[1], "_tempVal", nullptr, loop->condition) < 0) return -1;
  std::unique_ptr<TagCalculate> step = CompileForStep(Trim(parts[2]));
  if (!step) return -1;
  // init and step are copied out as plain CalcSteps before the TagCalculate objects are dropped;
  // the copies still hold ResolveApply as applyFn.
  loop->init = std::make_unique<CalcStep>(*init);
  loop->step = std::make_unique<CalcStep>(*step);
  TagOper* op = FinishOper(std::move(loop), kw.kindChar);
  return PushAfterLink(st_->whileStack, op);
}

int ScriptCompiler::CompileSwitchCase(const KeywordEntry& kw, std::string_view argText, int line) {
  (void)line;
  // case and default outside any switch are refused before any parsing.
  if (kw.index != kw::Switch && st_->switchStack.empty()) return Error(cmsg::NoMatchingSwitch());
  std::vector<std::string_view> parts;
  const int n = SplitArgs(argText, ';', '\0', parts);
  if (n < 0) return Error(SplitErrorText(n));
  if (const std::string* e = ArgCountError(n, kw.argCount)) return Error(*e);
  if (kw.index == kw::Default) return LinkStatement(FinishOper(std::make_unique<TagNull>(), kw.kindChar));

  // switch(v) and case(v): one operand.
  if (ctext::HasTextAfterClose(parts[0])) return Error(cmsg::Syntax());
  SimpleOperand l, r;
  char op = 0;
  std::string msg;
  // The operand must be a single value with no operator, so case(a+1) is a syntax error.
  if (ParseSimple(parts[0], l, op, r, msg) < 0 || op != 0 || !l.present()) return Error(cmsg::Syntax());
  TagVar* value = nullptr;
  const int rc = body_->ResolveOperand(l, value);
  // -1 from ResolveOperand means an unassigned variable, reported with its name; other negative
  // results are plain syntax errors.
  if (rc == -1) return Error(cmsg::UnassignedVar(), l.text);
  if (rc < 0) return Error(cmsg::Syntax());
  // A case is linked like an ordinary statement; only the switch itself goes on switchStack.
  if (kw.index == kw::Case) return LinkStatement(FinishOper(std::make_unique<TagCase>(value), kw.kindChar));
  TagOper* sw = FinishOper(std::make_unique<TagSwitch>(value), kw.kindChar);
  return PushAfterLink(st_->switchStack, sw);
}

// ---------------------------------------------------------------- blocks

int ScriptCompiler::CompileOpenBrace(int line) {
  (void)line;
  // A block belongs to the control statement just before it. A brace with nothing before it is
  // allowed only as the start of a function body.
  TagOper* prev = body_->opers.back();
  TagOper* owner = nullptr;
  TagSwitch* sw = nullptr;
  if (!prev) {
    if (!body_->IsFunction()) return Error(cmsg::BraceWithoutControl());  // a function body otherwise
  } else {
    switch (prev->kind) {
      case opkind::kIf:
      case opkind::kElseIf: owner = prev; break;
      case opkind::kElse:
        // An else block belongs to the whole if chain, whose head is found through the top of
        // ifStack.
        if (st_->ifStack.empty() || !ChainHead(st_->ifStack.back())) return Error(cmsg::NoMatchingIf());
        owner = ChainHead(st_->ifStack.back());
        break;
      case opkind::kLoop:
        if (st_->whileStack.empty()) return Error(cmsg::NoMatchingWhile());
        owner = prev;
        break;
      case opkind::kSwitch:
      case opkind::kCase:
      case opkind::kDefault:
        if (st_->switchStack.empty()) return Error(cmsg::NoMatchingSwitch());
        sw = static_cast<TagSwitch*>(body_->opers.get(size_t(st_->switchStack.back())));
        // A second default block in one switch is rejected, since defaultStart is already set.
        if (prev->kind == opkind::kDefault && sw->defaultStart) return Error(cmsg::TwoDefaults());
        owner = sw;
        break;
      default: return Error(cmsg::BraceWithoutControl());
    }
  }
  ++st_->depth;
  TagOper* open = FinishOper(std::make_unique<TagNull>(), opkind::kOpenBrace);
  open->owner = owner;
  if (prev) {
    switch (prev->kind) {
      case opkind::kIf:
      case opkind::kElseIf: static_cast<TagIf*>(prev)->thenStart = open; break;
      case opkind::kElse: static_cast<TagIf*>(owner)->elseStart = open; break;
      case opkind::kLoop: static_cast<TagWhile*>(prev)->bodyStart = open; break;
      case opkind::kDefault: sw->defaultStart = open; break;
      case opkind::kCase: {
        // Every case of the run just above shares this block, in their order.
        int first = open->index - 1;
        while (first > 0 && body_->opers.get(size_t(first - 1))->kind == opkind::kCase) --first;
        // For case(1) case(2) { ... }, the backward walk finds both cases, and each gets a (value,
        // block) entry that points at this one brace.
        for (int k = first; k < open->index; ++k) {
          sw->cases.emplace_back(static_cast<TagCase*>(body_->opers.get(size_t(k)))->value, open);
        }
        break;
      }
      default: break;
    }
  }
  // The brace index goes on braceStack so the matching '}' can find its owner.
  st_->braceStack.push_back(open->index);
  return LinkStatement(open);
}

int ScriptCompiler::CompileCloseBrace(int line) {
  (void)line;
  if (st_->braceStack.empty()) return Error(cmsg::NoMatchingOpenBrace());
  const int openIndex = st_->braceStack.back();
  TagOper* open = body_->opers.get(size_t(openIndex));
  // A '}' that closes index 0 in a function body ends the function, not a control block.
  const bool endsFunction = openIndex == 0 && body_->IsFunction();
  if (endsFunction && functionStack_.empty()) return Error(cmsg::NoMatchingFunction());
  st_->braceStack.pop_back();
  --st_->depth;
  // The TagEnd and its opening TagNull point at each other through partner and share the same
  // owner.
  TagOper* end = FinishOper(std::make_unique<TagEnd>(), opkind::kCloseBrace);
  end->owner = open->owner;
  end->partner = open;
  open->partner = end;

  // closedBlock collects the link this '}' finishes; LinkStatement moves it into pendingLinks, so
  // the statement after the '}' becomes the successor.
  st_->closedBlock.clear();
  if (endsFunction) {
    functionStack_.pop_back();
    body_->BuildVarLists();
  } else if (openIndex > 0) {
    // The control statement stands just before its opening brace.
    TagOper* control = body_->opers.get(size_t(openIndex - 1));
    switch (control->kind) {
      // An if block keeps its chain on ifStack, because an else or else if may still follow.
      case opkind::kIf: st_->closedBlock.push_back({PendingLink::kIfOpen, ChainHead(openIndex - 1)}); break;
      case opkind::kElseIf:
        // An else-if block drops only its own ifStack entry; the kIfOpen link keeps the chain open
        // for a following else.
        if (!st_->ifStack.empty() && st_->ifStack.back() == openIndex - 1) st_->ifStack.pop_back();
        st_->closedBlock.push_back({PendingLink::kIfOpen, ChainHead(openIndex - 1)});
        break;
      case opkind::kElse: {
        auto* head = static_cast<TagIf*>(open->owner);
        // A closed else block completes the chain: all of its entries leave ifStack, and kIfDone
        // links it whatever statement follows.
        PopChain(head);
        st_->closedBlock.push_back({PendingLink::kIfDone, head});
        break;
      }
      case opkind::kLoop:
        // A loop leaves whileStack only when it is the top entry; the same holds for a switch and
        // switchStack below.
        if (!st_->whileStack.empty() && st_->whileStack.back() == openIndex - 1) st_->whileStack.pop_back();
        st_->closedBlock.push_back({PendingLink::kLoop, control});
        break;
      case opkind::kSwitch:
        if (!st_->switchStack.empty() && st_->switchStack.back() == openIndex - 1) st_->switchStack.pop_back();
        st_->closedBlock.push_back({PendingLink::kSwitch, control});
        break;
      default:  // case and default blocks
        break;
    }
  }
  return LinkStatement(end);
}

// ---------------------------------------------------------------- linking

// A finished chain leaves the if stack wherever its entries stand: an if
// nested in its last block may still be above it, waiting for its own link.
void ScriptCompiler::PopChain(TagIf* head) {
  // Each entry that is the head or one of its else-ifs is removed; other entries keep their order.
  std::erase_if(st_->ifStack, [&](int index) {
    const TagOper* op = body_->opers.get(size_t(index));
    if (!op || (op->kind != opkind::kIf && op->kind != opkind::kElseIf)) return false;
    const auto* t = static_cast<const TagIf*>(op);
    return t == head || t->head == head;
  });
}

// A new control statement first finishes the blocks before it (their chains
// leave the stacks), then goes on its own stack.
int ScriptCompiler::PushAfterLink(std::vector<int>& stack, TagOper* op) {
  const int rc = LinkStatement(op);
  stack.push_back(op->index);
  return rc;
}

void ScriptCompiler::LinkChain(TagIf* head, TagOper* to) {
  // A single-statement body has no '}' to link from, so it is pointed at the successor directly,
  // alongside the if and each else-if.
  auto link = [to](TagIf* t) {
    t->next = to;
    if (t->thenStart && t->thenStart->isOneStatementBody) t->thenStart->next = to;
  };
  link(head);
  for (TagIf* e : head->elseIfs) link(e);
  if (head->elseStart && head->elseStart->isOneStatementBody) head->elseStart->next = to;
}

void ScriptCompiler::MakeSingleBody(TagOper* control, TagOper* body) {
  // The single body of an else belongs to the chain head on top of ifStack; without a head it gets
  // no owner and no link.
  TagIf* head = control->kind == opkind::kElse && !st_->ifStack.empty() ? ChainHead(st_->ifStack.back()) : nullptr;
  body->owner = control->kind == opkind::kElse ? head : control;
  body->isOneStatementBody = 1;
  // The body counts one level deeper, as if it stood inside braces. Its partner points at itself,
  // except for break and continue, whose partner stays the loop.
  body->depth = int16_t(body->depth + 1);
  if (body->kind != opkind::kBreak && body->kind != opkind::kContinue) body->partner = body;
  switch (control->kind) {
    case opkind::kIf:
    case opkind::kElseIf: {
      auto* c = static_cast<TagIf*>(control);
      c->thenStart = body;
      st_->pendingLinks.push_back({PendingLink::kIfOpen, c->head ? c->head : c});
      break;
    }
    case opkind::kElse:
      if (!head) break;
      head->elseStart = body;
      PopChain(head);
      st_->pendingLinks.push_back({PendingLink::kIfDone, head});
      break;
    case opkind::kLoop:
      static_cast<TagWhile*>(control)->bodyStart = body;
      // The loop body links back to the loop, so each pass tests the condition again.
      body->next = control;
      // No '}' will close this loop, so it leaves whileStack here.
      if (!st_->whileStack.empty() && st_->whileStack.back() == control->index) st_->whileStack.pop_back();
      st_->pendingLinks.push_back({PendingLink::kLoop, control});
      break;
    default: break;
  }
}

int ScriptCompiler::LinkStatement(TagOper* s) {
  // 1. Blocks finished before this statement continue here.
  const bool continuesIf = s->kind == opkind::kElseIf || s->kind == opkind::kElse;
  // Links recorded before s are resolved with s as their successor; an if chain not followed by
  // else or else if is closed and removed from ifStack.
  for (const PendingLink& p : st_->pendingLinks) {
    switch (p.type) {
      case PendingLink::kIfOpen:
        if (continuesIf) break;  // the chain goes on with else / else if
        LinkChain(static_cast<TagIf*>(p.op), s);
        PopChain(static_cast<TagIf*>(p.op));
        break;
      case PendingLink::kIfDone: LinkChain(static_cast<TagIf*>(p.op), s); break;
      case PendingLink::kLoop:
      case PendingLink::kSwitch: p.op->next = s; break;
    }
  }
  st_->pendingLinks.clear();

  // 2. A control statement just before wants a block or a single statement.
  const bool checks = ChecksEnabled();
  int rc = 0;
  // With runTime_ set, there is no previous statement to check.
  TagOper* prev = s->index > 0 && !runTime_ ? body_->opers.get(size_t(s->index - 1)) : nullptr;
  // A brace is the expected follower, and consecutive cases share one block, so neither of them
  // triggers a check.
  if (prev && IsControlKind(prev->kind) && s->kind != opkind::kOpenBrace &&
      !(prev->kind == opkind::kCase && s->kind == opkind::kCase)) {
    if (TakesSingleBody(prev->kind) && IsOrdinary(s->kind)) {
      MakeSingleBody(prev, s);
    } else if (prev->kind != opkind::kCase && checks) {
      rc = Error(cmsg::MissingOpenBrace());
    }
  }

  // 3. A '}' finishes the block it closes.
  if (s->kind == opkind::kCloseBrace) {
    // The closed block's links are added only after step 1, so they wait for the statement that
    // follows this '}'.
    st_->pendingLinks.insert(st_->pendingLinks.end(), st_->closedBlock.begin(), st_->closedBlock.end());
    st_->closedBlock.clear();
  }

  // 4. Directly inside a switch block only case, default and braces may stand.
  if (rc == 0 && checks && !st_->switchStack.empty()) {
    const TagOper* sw = body_->opers.get(size_t(st_->switchStack.back()));
    // The switch's block is the operation right after it. In switch(v) { x = 1; }, x = 1 stands
    // one level below the switch and is rejected.
    const TagOper* block = body_->opers.get(size_t(sw->index + 1));
    const bool blockOpen = block && block->kind == opkind::kOpenBrace && block->owner == sw;
    if (blockOpen && s->depth == sw->depth + 1 && s->kind != opkind::kCase && s->kind != opkind::kDefault &&
        s->kind != opkind::kOpenBrace && s->kind != opkind::kCloseBrace) {
      rc = Error(cmsg::OnlyCaseInSwitch());
    }
  }
  return rc;
}

void ScriptCompiler::FinishPendingLinks() {
  // Blocks that end the text have no successor: their links stay empty.
  for (const PendingLink& p : st_->pendingLinks) {
    // An open if chain still leaves ifStack here; loops and switches need no cleanup.
    if (p.type == PendingLink::kIfOpen) PopChain(static_cast<TagIf*>(p.op));
  }
  st_->pendingLinks.clear();
}

}  // namespace hv
