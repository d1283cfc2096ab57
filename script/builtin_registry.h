// The built-in registry: one operation factory per built-in keyword (the
// keyword table's indexes 22 to 281), and the factory of library calls.
//
// Every built-in family registers its operations from a table:
//
//   void RegisterStringBuiltins(BuiltinRegistry& r) {
//     static const BuiltinEntry kTable[] = {
//         {"Str(", &MakeBuiltin<TagStr>},
//         {"Strlen(", &MakeBuiltin<TagStrlen>},
//         {"Len(", &MakeBuiltin<TagStrlen>},
//     };
//     r.Register(kTable);
//   }
//
// and the program registers every family once, in RegisterAllBuiltins
// (host/register_builtins.cpp). An operation class takes the call in its
// constructor: TagStr(const BuiltinCall& c) reads c.args (the resolved
// argument variables, in order; their count is the keyword's argument count),
// c.body (the script or function the call stands in; c.body.Root() is the
// line's instance with the per-line state of the families) and c.keyword.
// Names that no family provides yet are registered by
// script/builtin_placeholders.cpp; RegisterAllBuiltins checks that every
// built-in keyword is covered exactly once.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "script/keywords.h"
#include "script/oper.h"

namespace hv {

class TagTelBasic;
class TagVar;

// First keyword index served by the registry; the ones before it are the
// language's own statements, compiled by the compiler itself.
inline constexpr int kFirstRegistryKeyword = kw::StartTimer;

struct BuiltinCall {
  const std::vector<TagVar*>& args;
  TagTelBasic& body;
  const KeywordEntry& keyword;
  int line;
};

using BuiltinFactory = std::unique_ptr<TagOper> (*)(const BuiltinCall& call);

template <class T>
std::unique_ptr<TagOper> MakeBuiltin(const BuiltinCall& call) {
  return std::make_unique<T>(call);
}

struct BuiltinEntry {
  std::string_view name;  // keyword name as in the table, with its '('
  BuiltinFactory make;
};

// A call of a library function declared by DllFunction: the function name,
// its declared argument count and the call (keyword: the DllFunction entry).
struct LibraryCall {
  std::string_view name;
  int declaredCount;
  const BuiltinCall& call;
};
using LibraryCallFactory = std::unique_ptr<TagOper> (*)(const LibraryCall& call);

class BuiltinRegistry {
 public:
  // Registers a family's table. A name that is no built-in keyword, or one
  // registered before, is a programming error: it is reported and the
  // process stops.
  void Register(std::span<const BuiltinEntry> table);
  // The factory of library calls; registered once.
  void RegisterLibraryCall(LibraryCallFactory make);

  // The factory of a keyword index (null for the language's statements or a
  // keyword not registered).
  BuiltinFactory Find(int keywordIndex) const;
  LibraryCallFactory LibraryCallMaker() const { return libraryCall_; }

  // Names of the built-in keywords without a factory (empty when complete).
  std::vector<std::string_view> Missing() const;

 private:
  BuiltinFactory factories_[kKeywordCount] = {};
  LibraryCallFactory libraryCall_ = nullptr;
};

// The process-wide registry. The program fills it once before its first
// compile (RegisterAllBuiltins, host/register_builtins.h); until then no
// built-in keyword compiles.
const BuiltinRegistry& TheBuiltins();
BuiltinRegistry& MutableBuiltins();
// Stops the process when a built-in keyword is left without an operation.
void CheckBuiltinsComplete();

// The names no family provides yet (script/builtin_placeholders.cpp),
// registered last.
void RegisterPlaceholderBuiltins(BuiltinRegistry& r);

}  // namespace hv
