// Valid script programs made of control statements, with what their run must
// print: a small syntax tree that renders as script text and that a model of
// the language's control flow runs (the model states what the test expects,
// kept as plain as the language's rules: if / else if / else, while,
// for, for-in over a string, switch without fall-through, break and continue
// of the innermost loop, script functions with return, single-statement
// bodies).
//
// RandomProgram(seed) builds one program from a seeded generator; the
// statement-sequence tests also build programs by hand from the same nodes.
// Every loop has a counter of its own that only grows, so every program ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace hv::testing {

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

// "v OP k" with v a variable name and k a small integer.
struct Cond {
  std::string var;
  std::string op;  // == != < > <= >=
  int k = 0;
};

struct Stmt {
  enum Kind {
    kPrint,      // Print("TEXT");
    kAssign,     // var = (var + k) % 5;
    kIncrement,  // var++;
    kIf,         // if / else if ... / else
    kWhile,      // while (counter < n) { counter++; body }   (counter++ is body[0])
    kFor,        // for (counter = 0; counter < n; counter++) body
    kForIn,      // for (var in "TEXT") body
    kSwitch,     // switch (var) { case(k)... { } default() { } }
    kBreak,
    kContinue,
    kReturn,  // return(var);
    kCall,    // var = F(arg);
  };
  Kind kind = kPrint;
  std::string text;  // print text, for-in string, called function
  std::string var;   // assigned / loop / switch / returned variable
  std::string arg;   // call argument
  int k = 0;         // assignment addend, loop count
  // if: conds[i] guards bodies[i]; a last body without a condition is the else.
  // switch: caseValues[i] lists the case lines sharing bodies[i]; the default
  // is the body at index caseValues.size() when present.
  std::vector<Cond> conds;
  std::vector<std::vector<int>> caseValues;
  std::vector<Block> bodies;
  std::vector<bool> single;  // a body written as one statement without braces
};

struct Function {
  std::string name;
  std::vector<std::string> counters;  // loop counters, set to 0 on entry
  Block body;                         // starts from "fl = p;"; ends with return(fl)
};

struct Program {
  std::vector<Function> functions;
  std::vector<std::string> counters;  // main-flow loop counters
  std::vector<std::string> vars;      // v0.. with their first values
  std::vector<int> firstValues;
  Block main;  // followed by return(0)
};

// ---------------------------------------------------------------- rendering

class Renderer {
 public:
  std::string Render(const Program& p) {
    out_.clear();
    for (const Function& f : p.functions) {
      Line(0, "function " + f.name + "(p)");
      Line(0, "{");
      Line(1, "fl = p;");
      for (const std::string& c : f.counters) Line(1, c + " = 0;");
      Body(f.body, 1);
      Line(1, "return(fl);");
      Line(0, "}");
    }
    for (size_t i = 0; i < p.vars.size(); ++i) Line(0, p.vars[i] + " = " + std::to_string(p.firstValues[i]) + ";");
    for (const std::string& c : p.counters) Line(0, c + " = 0;");
    Body(p.main, 0);
    Line(0, "return(0);");
    return out_;
  }

  void Body(const Block& b, int depth) {
    for (const StmtPtr& s : b) Statement(*s, depth);
  }

 private:
  static std::string CondText(const Cond& c) { return c.var + " " + c.op + " " + std::to_string(c.k); }

  void Line(int depth, const std::string& text) { out_ += std::string(size_t(depth) * 2, ' ') + text + "\n"; }

  void Sub(const Block& b, bool single, int depth) {
    if (single) {
      Statement(*b.at(0), depth + 1);
      return;
    }
    Line(depth, "{");
    Body(b, depth + 1);
    Line(depth, "}");
  }

  void Statement(const Stmt& s, int d) {
    switch (s.kind) {
      case Stmt::kPrint: Line(d, "Print(\"" + s.text + "\");"); break;
      case Stmt::kAssign: Line(d, s.var + " = (" + s.var + " + " + std::to_string(s.k) + ") % 5;"); break;
      case Stmt::kIncrement: Line(d, s.var + "++;"); break;
      case Stmt::kBreak: Line(d, "break;"); break;
      case Stmt::kContinue: Line(d, "continue;"); break;
      case Stmt::kReturn: Line(d, "return(" + s.var + ");"); break;
      case Stmt::kCall: Line(d, s.var + " = " + s.text + "(" + s.arg + ");"); break;
      case Stmt::kIf:
        for (size_t i = 0; i < s.bodies.size(); ++i) {
          if (i == 0) {
            Line(d, "if (" + CondText(s.conds[0]) + ")");
          } else if (i < s.conds.size()) {
            Line(d, "else if (" + CondText(s.conds[i]) + ")");
          } else {
            Line(d, "else");
          }
          Sub(s.bodies[i], s.single[i], d);
        }
        break;
      case Stmt::kWhile:
        Line(d, "while (" + s.var + " < " + std::to_string(s.k) + ")");
        Sub(s.bodies[0], s.single[0], d);
        break;
      case Stmt::kFor:
        Line(d, "for (" + s.var + " = 0; " + s.var + " < " + std::to_string(s.k) + "; " + s.var + "++)");
        Sub(s.bodies[0], s.single[0], d);
        break;
      case Stmt::kForIn:
        Line(d, "for (" + s.var + " in \"" + s.text + "\")");
        Sub(s.bodies[0], s.single[0], d);
        break;
      case Stmt::kSwitch:
        Line(d, "switch (" + s.var + ")");
        Line(d, "{");
        for (size_t i = 0; i < s.bodies.size(); ++i) {
          if (i < s.caseValues.size()) {
            for (int v : s.caseValues[i]) Line(d + 1, "case(" + std::to_string(v) + ")");
          } else {
            Line(d + 1, "default()");
          }
          Line(d + 1, "{");
          Body(s.bodies[i], d + 2);
          Line(d + 1, "}");
        }
        Line(d, "}");
        break;
    }
  }

  std::string out_;
};

inline std::string RenderProgram(const Program& p) { return Renderer().Render(p); }

// ---------------------------------------------------------------- the model

class Model {
 public:
  explicit Model(const Program& p) : p_(p) {
    for (const Function& f : p.functions) functions_[f.name] = &f;
  }

  // What the program prints.
  std::string Run() {
    Frame main;
    for (size_t i = 0; i < p_.vars.size(); ++i) main.vars[p_.vars[i]] = p_.firstValues[i];
    for (const std::string& c : p_.counters) main.vars[c] = 0;
    Exec(p_.main, main);
    return out_;
  }

 private:
  enum Flow { kNormal, kBreakFlow, kContinueFlow, kReturnFlow };
  struct Frame {
    std::map<std::string, int> vars;
    int result = 0;
  };

  static bool Test(const Cond& c, const Frame& f) {
    const int v = f.vars.at(c.var);
    if (c.op == "==") return v == c.k;
    if (c.op == "!=") return v != c.k;
    if (c.op == "<") return v < c.k;
    if (c.op == ">") return v > c.k;
    if (c.op == "<=") return v <= c.k;
    return v >= c.k;
  }

  Flow Exec(const Block& b, Frame& f) {
    for (const StmtPtr& s : b) {
      const Flow r = Exec(*s, f);
      if (r != kNormal) return r;
    }
    return kNormal;
  }

  // A loop body's end: break ends the loop, continue and the end go round.
  Flow Loop(const Stmt& s, Frame& f, bool& leave) {
    const Flow r = Exec(s.bodies[0], f);
    leave = r == kBreakFlow || r == kReturnFlow;
    return r == kReturnFlow ? kReturnFlow : kNormal;
  }

  // A call: the argument variable receives the parameter's final value, then
  // the assigned variable the result.
  void Call(const Stmt& s, Frame& caller) {
    const Function& fn = *functions_.at(s.text);
    Frame f;
    f.vars["p"] = caller.vars.at(s.arg);
    f.vars["fl"] = f.vars["p"];
    for (const std::string& c : fn.counters) f.vars[c] = 0;
    const int result = Exec(fn.body, f) == kReturnFlow ? f.result : f.vars["fl"];
    caller.vars[s.arg] = f.vars["p"];
    caller.vars[s.var] = result;
  }

  Flow Exec(const Stmt& s, Frame& f) {
    switch (s.kind) {
      case Stmt::kPrint: out_ += s.text; return kNormal;
      case Stmt::kAssign: f.vars[s.var] = (f.vars[s.var] + s.k) % 5; return kNormal;
      case Stmt::kIncrement: ++f.vars[s.var]; return kNormal;
      case Stmt::kBreak: return kBreakFlow;
      case Stmt::kContinue: return kContinueFlow;
      case Stmt::kReturn: f.result = f.vars[s.var]; return kReturnFlow;
      case Stmt::kCall: Call(s, f); return kNormal;
      case Stmt::kIf:
        for (size_t i = 0; i < s.bodies.size(); ++i) {
          if (i < s.conds.size() && !Test(s.conds[i], f)) continue;
          return Exec(s.bodies[i], f);
        }
        return kNormal;
      case Stmt::kWhile:
        while (f.vars[s.var] < s.k) {
          bool leave = false;
          if (Loop(s, f, leave) == kReturnFlow) return kReturnFlow;
          if (leave) break;
        }
        return kNormal;
      case Stmt::kFor:
        for (f.vars[s.var] = 0; f.vars[s.var] < s.k; ++f.vars[s.var]) {
          bool leave = false;
          if (Loop(s, f, leave) == kReturnFlow) return kReturnFlow;
          if (leave) break;
        }
        return kNormal;
      case Stmt::kForIn:
        for (char c : s.text) {
          (void)c;  // the loop variable is not read: only the rounds count
          bool leave = false;
          if (Loop(s, f, leave) == kReturnFlow) return kReturnFlow;
          if (leave) break;
        }
        return kNormal;
      case Stmt::kSwitch: {
        const int v = f.vars.at(s.var);
        for (size_t i = 0; i < s.caseValues.size(); ++i) {
          for (int c : s.caseValues[i]) {
            if (c == v) return Exec(s.bodies[i], f);
          }
        }
        if (s.bodies.size() > s.caseValues.size()) return Exec(s.bodies.back(), f);
        return kNormal;
      }
    }
    return kNormal;
  }

  const Program& p_;
  std::map<std::string, const Function*> functions_;
  std::string out_;
};

inline std::string ExpectedOutput(const Program& p) { return Model(p).Run(); }

// ---------------------------------------------------------------- random programs

class ProgramGenerator {
 public:
  explicit ProgramGenerator(uint32_t seed) : rng_(seed) {}

  Program Make() {
    Program p;
    p.vars = {"v0", "v1", "v2"};
    for (size_t i = 0; i < p.vars.size(); ++i) p.firstValues.push_back(Pick(0, 4));
    const int nFunctions = Pick(0, 2);
    for (int i = 0; i < nFunctions; ++i) {
      Function f;
      f.name = "F" + std::to_string(i);
      Scope scope{{"fl", "p"}, &f.counters, 0, true, i};
      f.body = MakeBlock(scope, 0, Pick(1, 4));
      p.functions.push_back(std::move(f));
      functionNames_.push_back(p.functions.back().name);
    }
    Scope main{p.vars, &p.counters, 0, false, nFunctions};
    p.main = MakeBlock(main, 0, Pick(2, 6));
    return p;
  }

 private:
  struct Scope {
    std::vector<std::string> vars;       // integer variables to test and assign
    std::vector<std::string>* counters;  // loop counters of this body
    int loops = 0;                       // enclosing loops
    bool inFunction = false;
    int callable = 0;  // functions F0..F(callable-1) may be called
  };

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  const std::string& Any(const std::vector<std::string>& v) { return v[size_t(Pick(0, int(v.size()) - 1))]; }

  Cond MakeCond(const Scope& s) {
    static const char* const ops[] = {"==", "!=", "<", ">", "<=", ">="};
    return Cond{Any(s.vars), ops[Pick(0, 5)], Pick(0, 4)};
  }

  std::string NewCounter(Scope& s) {
    std::string c = "c" + std::to_string(nextCounter_++);
    s.counters->push_back(c);
    return c;
  }

  StmtPtr Print() {
    auto st = std::make_unique<Stmt>();
    st->kind = Stmt::kPrint;
    st->text = "t" + std::to_string(nextPrint_++) + " ";
    return st;
  }

  // A statement that may stand as a single-statement body.
  StmtPtr Simple(Scope& s) {
    auto st = std::make_unique<Stmt>();
    const int roll = Pick(0, 9);
    if (roll <= 3) return Print();
    if (roll <= 5) {
      st->kind = Stmt::kAssign;
      st->var = Any(s.vars);
      st->k = Pick(1, 4);
    } else if (roll == 6 && s.loops > 0) {
      st->kind = Pick(0, 1) ? Stmt::kBreak : Stmt::kContinue;
    } else if (roll == 7 && s.inFunction) {
      st->kind = Stmt::kReturn;
      st->var = "fl";
    } else if (roll == 8 && s.callable > 0) {
      st->kind = Stmt::kCall;
      st->text = "F" + std::to_string(Pick(0, s.callable - 1));
      st->var = Any(s.vars);
      st->arg = Any(s.vars);
    } else {
      return Print();
    }
    return st;
  }

  Block MakeBlock(Scope& s, int depth, int n) {
    Block b;
    for (int i = 0; i < n; ++i) b.push_back(MakeStatement(s, depth));
    return b;
  }

  // A body: one simple statement without braces, or a block.
  void AddBody(Stmt& st, Scope& s, int depth, bool mayBeSingle, Block prefix = {}) {
    const bool single = mayBeSingle && prefix.empty() && Pick(0, 2) == 0;
    Block body = std::move(prefix);
    if (single) {
      body.push_back(Simple(s));
    } else {
      Block more = MakeBlock(s, depth + 1, Pick(1, 3));
      for (auto& m : more) body.push_back(std::move(m));
    }
    st.bodies.push_back(std::move(body));
    st.single.push_back(single);
  }

  StmtPtr MakeStatement(Scope& s, int depth) {
    if (depth >= 3) return Simple(s);
    auto st = std::make_unique<Stmt>();
    switch (Pick(0, 9)) {
      case 0:
      case 1:
      case 2: {  // if chain
        st->kind = Stmt::kIf;
        const int elseIfs = Pick(0, 2);
        const bool hasElse = Pick(0, 1) == 1;
        for (int i = 0; i <= elseIfs; ++i) {
          st->conds.push_back(MakeCond(s));
          AddBody(*st, s, depth, true);
        }
        if (hasElse) AddBody(*st, s, depth, true);
        return st;
      }
      case 3: {  // while: the counter goes up first, so continue cannot spin
        st->kind = Stmt::kWhile;
        st->var = NewCounter(s);
        st->k = Pick(0, 3);
        ++s.loops;
        auto inc = std::make_unique<Stmt>();
        inc->kind = Stmt::kIncrement;
        inc->var = st->var;
        Block prefix;
        prefix.push_back(std::move(inc));
        if (Pick(0, 3) == 0) {  // the increment alone, as a single-statement body
          st->bodies.push_back(std::move(prefix));
          st->single.push_back(true);
        } else {
          AddBody(*st, s, depth, false, std::move(prefix));
        }
        --s.loops;
        return st;
      }
      case 4: {
        st->kind = Stmt::kFor;
        st->var = NewCounter(s);
        st->k = Pick(0, 3);
        ++s.loops;
        AddBody(*st, s, depth, true);
        --s.loops;
        return st;
      }
      case 5: {
        st->kind = Stmt::kForIn;
        st->var = "s" + std::to_string(nextCounter_++);
        static const char* const texts[] = {"", "a", "ab", "xyz"};
        st->text = texts[Pick(0, 3)];
        ++s.loops;
        AddBody(*st, s, depth, true);
        --s.loops;
        return st;
      }
      case 6: {
        st->kind = Stmt::kSwitch;
        st->var = Any(s.vars);
        const int cases = Pick(1, 3);
        for (int i = 0; i < cases; ++i) {
          std::vector<int> values;
          const int shared = Pick(1, 2);
          for (int j = 0; j < shared; ++j) values.push_back(Pick(0, 4));
          st->caseValues.push_back(values);
          AddBody(*st, s, depth, false);
        }
        if (Pick(0, 1)) AddBody(*st, s, depth, false);
        return st;
      }
      default: return Simple(s);
    }
  }

  std::mt19937 rng_;
  int nextCounter_ = 0;
  int nextPrint_ = 0;
  std::vector<std::string> functionNames_;
};

inline Program RandomProgram(uint32_t seed) { return ProgramGenerator(seed).Make(); }

}  // namespace hv::testing
