// The operations of the language's own statements. The compiler creates them
// with all their data and links; what Run and Next do at run time is the
// interpreter's (script/control_run.cpp).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "script/calculate.h"
#include "script/map.h"
#include "script/oper.h"

namespace hv {

class TagTelBasic;
class TagVar;

// '{', else, default().
class TagNull : public TagOper {
 public:
  int Run() override { return 0; }
};

// case(v): its value; the switch keeps (value, block) pairs.
class TagCase : public TagNull {
 public:
  explicit TagCase(TagVar* v) : value(v) {}
  TagVar* value;
};

// '}'.
class TagEnd : public TagOper {
 public:
  TagEnd() {
    plainNext = 0;
    straight = kClosesBlock;
  }
  int Run() override { return 0; }
  TagOper* Next() override { return Follow(); }
  // A loop's block goes back to its loop; another block to what follows its
  // control statement.
  TagOper* Follow() const {
    if (owner && owner->kind == opkind::kLoop) return owner;
    if (owner) return owner->next;
    return next;
  }
};

// if(cond) and else if(cond). An else-if is never run by the loop: the head
// if tries the conditions of its else-ifs in order.
class TagIf : public TagOper {
 public:
  TagIf() {
    plainNext = 0;
    straight = kRunsThrough;
  }
  int Run() override;
  TagOper* Next() override;
  TagOper* RunAndNext(int& result) override;

  std::unique_ptr<TagExpre> condition;  // into _tempVal
  TagOper* thenStart = nullptr;         // '{' of the then-block, or its single statement
  TagOper* elseStart = nullptr;         // (head) '{' of the else-block, or its single statement
  std::vector<TagIf*> elseIfs;          // (head) the else-ifs of the chain, in order
  TagIf* head = nullptr;                // (else-if) the if that starts the chain
};

// The loops: while, for and for-in.
class TagWhile : public TagOper {
 public:
  TagWhile() { plainNext = 0; }
  TagOper* bodyStart = nullptr;  // '{' of the body, or its single statement
  uint8_t fresh = 1;             // the next entry starts the loop anew
};

// while(cond) and for(init; cond; step).
class TagForWhile : public TagWhile {
 public:
  TagForWhile() { straight = kRunsThrough; }
  int Run() override;
  TagOper* Next() override;
  TagOper* RunAndNext(int& result) override;

  std::unique_ptr<TagExpre> condition;  // into _tempVal
  std::unique_ptr<CalcStep> init;       // for only
  std::unique_ptr<CalcStep> step;       // for only
};

// for(x in v).
class TagForIn : public TagWhile {
 public:
  TagForIn(TagVar* loopVar, TagVar* coll) : variable(loopVar), collection(coll) {}
  int Run() override;
  TagOper* Next() override;

  TagVar* variable;
  TagVar* collection;
  MapKeyList keys;  // of the map, taken when the loop starts
  int count = -1;   // elements; -1 when nothing was started
  int position = 0;
  uint8_t stringMode = 0;  // walking the bytes of a string
};

// break; and continue; (partner = the loop).
class TagBreak : public TagOper {
 public:
  TagBreak() { plainNext = 0; }
  int Run() override { return 0; }
  TagOper* Next() override;
};
class TagContinue : public TagOper {
 public:
  TagContinue() { plainNext = 0; }
  int Run() override { return 0; }
  TagOper* Next() override { return partner; }
};

class TagSwitch : public TagOper {
 public:
  explicit TagSwitch(TagVar* v) : value(v) { plainNext = 0; }
  int Run() override { return 0; }
  TagOper* Next() override;

  TagVar* value;
  std::vector<std::pair<TagVar*, TagOper*>> cases;  // (case value, '{' of its block), in order
  TagOper* defaultStart = nullptr;
};

// OnDisconn() and Close().
class TagClose : public TagOper {
 public:
  explicit TagClose(TagTelBasic& s) : script(&s) {}
  int Run() override;
  TagTelBasic* script;
};

class TagOnSysQuit : public TagOper {
 public:
  explicit TagOnSysQuit(TagTelBasic& s) : script(&s) {}
  int Run() override;
  TagTelBasic* script;
};

// A call of a script function through the variable that holds it.
class TagCall : public TagOper {
 public:
  TagCall(TagVar* f, TagTelBasic& body, std::vector<TagVar*> a) : function(f), callingBody(&body), args(std::move(a)) {
    straight = kCallsOut;
  }
  int Run() override;
  TagOper* RunAndNext(int& result) override;

  TagVar* function;
  TagTelBasic* callingBody;
  std::vector<TagVar*> args;  // at most 40
  int ArgCount() const { return int(args.size()); }
};

// return(v).
class TagReturn : public TagOper {
 public:
  // The main flow's return ends the run, which takes a round of its own.
  TagReturn(TagTelBasic& b, TagVar* v);
  int Run() override;
  TagTelBasic* body;
  TagVar* value;
};

// IsSysQuit(v): v := the stop request of the line's instance.
class TagIsSysQuit : public TagOper {
 public:
  TagIsSysQuit(TagTelBasic& s, TagVar* out) : script(&s), target(out) {}
  int Run() override;
  TagTelBasic* script;
  TagVar* target;
};

// Exit(code).
class TagExit : public TagOper {
 public:
  explicit TagExit(TagVar* c) : code(c) {}
  int Run() override;
  TagVar* code;
};

// Assert(cond).
class TagAssert : public TagOper {
 public:
  TagAssert(TagTelBasic& s, TagVar* c) : script(&s), condition(c) {}
  int Run() override;
  TagTelBasic* script;
  TagVar* condition;
};

}  // namespace hv
