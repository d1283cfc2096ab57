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
// and adds its registration function to RegisterAllBuiltins
// (script/builtin_registry.cpp). An operation class takes the call in its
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

// The process-wide registry, complete once RegisterAllBuiltins has run.
const BuiltinRegistry& TheBuiltins();

// Registers every family once (later calls do nothing); called before the
// first compile. Stops the process when a built-in keyword is left without an
// operation or has two.
void RegisterAllBuiltins();

// Registration functions of the families (one per family).
void RegisterPlaceholderBuiltins(BuiltinRegistry& r);
void RegisterStringBuiltins(BuiltinRegistry& r);        // host/builtins/string_builtins.cpp
void RegisterNumberBuiltins(BuiltinRegistry& r);        // host/builtins/number_builtins.cpp
void RegisterTimeBuiltins(BuiltinRegistry& r);          // host/builtins/time_builtins.cpp
void RegisterUnicodeBuiltins(BuiltinRegistry& r);       // host/builtins/unicode_builtins.cpp
void RegisterRegexBuiltins(BuiltinRegistry& r);         // services/regex_builtins.cpp
void RegisterScriptOutputBuiltins(BuiltinRegistry& r);  // Print, SetPrintTo (host/builtins)
void RegisterTelephonyBuiltins(BuiltinRegistry& r);  // play, keys, record, call control, DispInfo (lines/tel_builtins)

}  // namespace hv
