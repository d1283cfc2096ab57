// Variable tables: each compiled script instance and each script function owns
// one table of variables, created in order of first appearance and never
// removed while the script lives. Indexes 0 and 1 are always _tempVal (the
// value of conditions) and _retVal (the result of each operation).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "script/pvector.h"
#include "script/var.h"

namespace hv {

using VarTable = pvector<TagVar>;

// Indexes of the system variables of a script instance (a function has only
// the first two).
enum SystemVarIndex : int {
  kTempValIndex = 0,
  kRetValIndex = 1,
  kLineNoIndex = 2,
  kLineTypeIndex = 3,
  kLinesCountIndex = 4,
  kHvsFileIndex = 5,
  kHvsDirIndex = 6,
  kTrueIndex = 7,
  kFalseIndex = 8,
  kNullIndex = 9,
  kInstanceSystemVarCount = 10,
  kFunctionSystemVarCount = 2,
};

// Fills an empty table with the system variables of a script instance:
// _tempVal 0, _retVal -1, then read-only _lineNo, _lineType, _linesCount,
// _hvsFile (the script file name without its directory), _hvsDir (the directory
// up to and including the last '/' or '\\', "" without one), true, false, NULL.
void AddInstanceSystemVars(VarTable& table, int32_t lineNo, int32_t lineType, int32_t linesCount,
                           std::string_view scriptPath);
// Fills an empty table with the system variables of a script function.
void AddFunctionSystemVars(VarTable& table);

// Index of the first variable named exactly `name` (case-sensitive), or -1.
int FindVar(const VarTable& table, std::string_view name);
// The first variable named `name`, or null.
TagVar* FindVarPtr(const VarTable& table, std::string_view name);
// Appends a new writable variable holding the integer 0.
TagVar& AddVar(VarTable& table, std::string_view name);

// Literal pooling: a read-only entry of the same kind and equal value (integers
// and floats by ==, strings by strcmp) is reused; otherwise a new anonymous
// read-only constant holding a copy of `value` is appended. `value` must be a
// string, an integer or a float.
TagVar* FindLiteral(const VarTable& table, const TagVar& value);
TagVar& PoolLiteral(VarTable& table, const TagVar& value);

// Name lookup while compiling a script body, first match wins: its own table,
// then (in a function) its parameters by position, then (in a function) the
// table of the owning script instance. Null when nobody has the name.
TagVar* ResolveVarName(std::string_view name, const VarTable& own, std::span<const std::string> paramNames,
                       std::span<TagVar> params, const VarTable* owner);

}  // namespace hv
