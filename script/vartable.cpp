/*
 * Builds and searches variable tables. System variables are appended in the fixed order the
 * SystemVarIndex constants name, and every search walks the table from the front so the first
 * match wins. PoolLiteral reuses a read-only entry found that way before appending a new one.
 */
#include "script/vartable.h"

#include <cstring>

namespace hv {

namespace {

TagVar& AddInt(VarTable& t, std::string_view name, int32_t v, bool readOnly) {
  TagVar& var = t.emplace_back(name);
  var.SetInt(v);
  // isConst is set after SetInt because SetInt does nothing on a read-only value.
  var.isConst = readOnly ? 1 : 0;
  return var;
}

TagVar& AddString(VarTable& t, std::string_view name, std::string_view v) {
  TagVar& var = t.emplace_back(name);
  var.SetString(v);
  // Set last for the same reason: SetString ignores a read-only value.
  var.isConst = 1;
  return var;
}

bool SameLiteral(const TagVar& a, const TagVar& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case kVarInt: return a.ival == b.ival;
    // NaN never equals itself, so each NaN literal gets its own entry; -0.0 and 0.0 share one.
    case kVarFloat: return a.dval == b.dval;
    case kVarString: return std::strcmp(a.str.c_str(), b.str.c_str()) == 0;
    default: return false;
  }
}

}  // namespace

void AddFunctionSystemVars(VarTable& table) {
  AddInt(table, "_tempVal", 0, false);
  AddInt(table, "_retVal", -1, false);
}

void AddInstanceSystemVars(VarTable& table, int32_t lineNo, int32_t lineType, int32_t linesCount,
                           std::string_view scriptPath) {
  size_t cut = scriptPath.find_last_of("/\\");
  std::string_view dir = cut == std::string_view::npos ? std::string_view() : scriptPath.substr(0, cut + 1);
  // "scripts/a.hvs" gives dir "scripts/" and file "a.hvs"; a bare "a.hvs" gives an empty dir.
  std::string_view file = cut == std::string_view::npos ? scriptPath : scriptPath.substr(cut + 1);

  // Must come first so _tempVal and _retVal sit at indexes 0 and 1.
  AddFunctionSystemVars(table);
  AddInt(table, "_lineNo", lineNo, true);
  AddInt(table, "_lineType", lineType, true);
  AddInt(table, "_linesCount", linesCount, true);
  AddString(table, "_hvsFile", file);
  AddString(table, "_hvsDir", dir);
  AddInt(table, "true", 1, true);
  AddInt(table, "false", 0, true);
  // A default TagVar is already NULL; only the flag needs setting.
  table.emplace_back("NULL").isConst = 1;
}

int FindVar(const VarTable& table, std::string_view name) {
  int i = 0;
  for (const auto& v : table) {
    // Null entries are skipped but still counted, so i stays the table position.
    if (v && v->name == name) return i;
    ++i;
  }
  return -1;
}

TagVar* FindVarPtr(const VarTable& table, std::string_view name) {
  for (const auto& v : table) {
    if (v && v->name == name) return v.get();
  }
  return nullptr;
}

TagVar& AddVar(VarTable& table, std::string_view name) { return AddInt(table, name, 0, false); }

TagVar* FindLiteral(const VarTable& table, const TagVar& value) {
  for (const auto& v : table) {
    if (v && v->isConst && SameLiteral(*v, value)) return v.get();
  }
  return nullptr;
}

TagVar& PoolLiteral(VarTable& table, const TagVar& value) {
  if (TagVar* v = FindLiteral(table, value)) return *v;
  TagVar& var = table.emplace_back();
  // Assign must come before isConst is set, since Assign ignores a read-only target.
  var.Assign(value);
  var.isConst = 1;
  return var;
}

TagVar* ResolveVarName(std::string_view name, const VarTable& own, std::span<const std::string> paramNames,
                       std::span<TagVar> params, const VarTable* owner) {
  if (TagVar* v = FindVarPtr(own, name)) return v;
  // Stops at the shorter of the two spans.
  for (size_t i = 0; i < paramNames.size() && i < params.size(); ++i) {
    if (paramNames[i] == name) return &params[i];
  }
  return owner ? FindVarPtr(*owner, name) : nullptr;
}

}  // namespace hv
