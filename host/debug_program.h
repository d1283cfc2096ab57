// What the debugger's views show of a script's program: a copy of its
// statements and functions, made once per script instance. The views read
// only this copy, never the instance: a child script (RunHvs) is destroyed
// by its line's thread when it returns, whatever a view is showing, and the
// copy of the line's own script needs nobody's help to be read.
//
// Bodies (the main flow, script functions) are named by their address in
// the running script: a view compares such addresses, and only the line's
// thread reads through them (host/debug_engine.h, LiveBody).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class TagTelBasic;

// A statement of a script: the body it belongs to (the main flow or a script
// function) and its operation index there.
struct DebugPlace {
  const TagTelBasic* body = nullptr;
  int index = -1;
  bool Known() const { return body && index >= 0; }
  friend bool operator==(const DebugPlace&, const DebugPlace&) = default;
};

struct DebugStatement {
  std::string text;  // GBK; "" when the script keeps no statement texts
  std::string file;  // the file it was compiled from ("" when not known)
  int line = 0;      // its source line
  int depth = 0;     // block nesting
  int owner = -1;    // index of the owning control statement, -1 without
  int partner = -1;  // {, }, break and continue: the partner's index, -1 without
  char kind = 0;     // the operation's kind letter
  bool IsBrace() const;
};

struct DebugBody {
  const TagTelBasic* body = nullptr;  // its address, to compare
  bool function = false;
  std::string title;                       // BodyTitle
  std::string name;                        // a function's name
  std::string header;                      // a function's "function" line
  std::string definedIn;                   // a function's file
  int definedAt = 0;                       // the line of its "function" statement
  std::vector<DebugStatement> statements;  // by operation index (an empty slot has no text)

  const DebugStatement* At(int index) const;
};

struct DebugProgram {
  uint64_t serial = 0;                    // unique in the process: a new copy has a new serial
  const TagTelBasic* instance = nullptr;  // its address, to compare
  bool child = false;                     // a child script of RunHvs
  std::string fileName;                   // its main file
  std::vector<std::string> includes;      // the files compiled into it, main file first
  DebugBody main;
  std::vector<DebugBody> functions;  // in definition order

  // Copies the program of a compiled instance (its operation lists do not
  // change at run time; a child's must be copied on its line's thread).
  static std::shared_ptr<const DebugProgram> Of(const TagTelBasic& instance);

  // The body at that address (null: none of this program's).
  const DebugBody* Find(const TagTelBasic* body) const;
  const DebugBody* FindFunction(std::string_view name) const;
  const DebugStatement* At(const DebugPlace& place) const;
  // The title of the body at that address ("?" for none of this program's).
  std::string BodyName(const TagTelBasic* body) const;
};

// How the debugger names a body: "AskKeys()" for a function, "the main flow"
// for a line's main flow, "child script sub.hvs" for a child's.
std::string BodyTitle(const TagTelBasic& body);

}  // namespace hv
