/*
 * Builds the debugger's text for a compiled script body: tables of its parameters, named constants
 * and variables, lookup of one name, watch text for the names in an operation, listings of the
 * main flow and of the functions, the include file of an operation, and the chain of callers.
 * FunctionListing stores each function's listingRow, which FunctionAtRow reads, so a listing must
 * be built before its rows are mapped back. A name is looked up in parameters, then constants,
 * then variables, and WatchText also tries the parent body.
 */
#include "script/debug_data.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/text.h"
#include "script/oper.h"
#include "script/telbasic.h"
#include "script/var.h"

namespace hv {

namespace {

// CallStack stops after this many bodies, so a long or looping caller chain yields at most 31
// entries.
constexpr size_t kMaxCallStack = 31;

// Names starting with two underscores, such as the expression compiler's "__m" temporaries, count
// as hidden.
bool Hidden(const std::string& name) { return name.size() >= 2 && name[0] == '_' && name[1] == '_'; }

std::string Num(int n, const char* suffix) { return std::to_string(n) + suffix; }

// Named read-only variables that are not functions.
std::vector<const TagVar*> NamedConsts(const TagTelBasic& body) {
  std::vector<const TagVar*> out;
  // Only the first namedConstCount entries of constList are named; checking constList's size as
  // well keeps a larger count from reading past its end.
  for (int i = 0; i < body.namedConstCount && size_t(i) < body.constList.size(); ++i) {
    const TagVar* v = body.constList[size_t(i)];
    if (v->kind != kVarFunc) out.push_back(v);
  }
  return out;
}

bool IsSeparator(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '>':
    case '<':
    case '!':
    case '=':
    case '(':
    case ')':
    case '|':
    case '&':
    case '[':
    case ']':
    case ',':
    case '^':
    case '~': return true;
    default: return false;
  }
}

// Splits an operation's text into runs between separators, skipping quoted strings and everything
// after the first ';' outside a string. Runs that start with a digit or '.' are numbers and are
// dropped; e.g. "a+b[2]" gives {a, b}. The set sorts the names and keeps each only once.
std::set<std::string> NamesOf(std::string_view text) {
  std::set<std::string> names;
  std::string run;
  auto flush = [&] {
    if (!run.empty() && !(run[0] >= '0' && run[0] <= '9') && run[0] != '.') names.insert(run);
    run.clear();
  };
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      flush();
      inString = true;
    } else if (c == ';') {
      break;
    } else if (IsSeparator(c)) {
      flush();
    } else {
      run.push_back(c);
    }
  }
  flush();
  return names;
}

}  // namespace

std::string DebugValueText(const TagVar& v) {
  switch (v.kind) {
    case kVarString: return v.ToText(true);
    case kVarFunc: return "\"" + v.ToText(false) + "\"";
    case kVarInt: return std::to_string(v.ival);
    case kVarMap: return std::to_string(v.mapHandle);
    case kVarFloat: return FloatText(v.dval);
    case kVarNull: return "NULL";
    default: return v.ToText(true);
  }
}

// The first row is the header. Parameters are numbered "0p", "1p", ..., constants "0c", ..., and
// variables by their index in varList, which stays the same after sorting.
std::vector<VarRow> VariableList(const TagTelBasic& body, bool sortByName, bool showHidden) {
  std::vector<VarRow> rows;
  rows.push_back({"No.", "Name", "Value", "Note"});
  for (int i = 0; i < body.paramCount; ++i) {
    rows.push_back({Num(i, "p"), body.paramNames[size_t(i)], DebugValueText(body.params[size_t(i)]), HV_GBK("参数")});
  }
  const std::vector<const TagVar*> consts = NamedConsts(body);
  for (size_t i = 0; i < consts.size(); ++i) {
    const TagVar& v = *consts[i];
    rows.push_back({Num(int(i), "c"), v.name, DebugValueText(v), v.note ? *v.note : std::string()});
  }
  std::vector<size_t> order;
  for (size_t i = 0; i < body.varList.size(); ++i) {
    if (showHidden || !Hidden(body.varList[i]->name)) order.push_back(i);
  }
  if (sortByName) {
    // The sort is stable, so equal names keep their varList order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return body.varList[a]->name < body.varList[b]->name; });
  }
  for (size_t i : order) {
    const TagVar& v = *body.varList[i];
    rows.push_back({Num(int(i), ""), v.name, DebugValueText(v), v.note ? *v.note : std::string()});
  }
  return rows;
}

// The first match wins in the order parameters, constants, variables, so a parameter hides a
// variable of the same name. On -1 only value is set, to a not-found message.
int LookupVariable(const TagTelBasic& body, std::string_view name, VarInfo& out) {
  out = {};
  for (int i = 0; i < body.paramCount; ++i) {
    if (body.paramNames[size_t(i)] != name) continue;
    const TagVar& v = body.params[size_t(i)];
    out.kindLine = HV_GBK("参数: ") + KindName(v.kind);
    out.description = HV_GBK("参数");
    out.value = DebugValueText(v);
    return 0;
  }
  for (const TagVar* v : NamedConsts(body)) {
    if (v->name != name) continue;
    out.kindLine = HV_GBK("常量: ") + KindName(v->kind);
    out.description = v->note ? *v->note : std::string();
    out.value = DebugValueText(*v);
    return 0;
  }
  for (const TagVar* v : body.varList) {
    if (v->name != name) continue;
    out.kindLine = HV_GBK("变量: ") + KindName(v->kind);
    out.description = v->note ? *v->note : std::string();
    out.value = DebugValueText(*v);
    return 0;
  }
  out.value = HV_GBK("变量名不存在.");
  return -1;
}

// A negative index or an empty slot gives an empty text. Names found in neither this body nor its
// parent are left out.
std::string WatchText(const TagTelBasic& body, int index) {
  const TagOper* op = index >= 0 ? body.opers.get(size_t(index)) : nullptr;
  if (!op) return {};
  std::string out;
  for (const std::string& name : NamesOf(op->text.view())) {
    VarInfo info;
    int rc = LookupVariable(body, name, info);
    if (rc != 0 && body.parent) rc = LookupVariable(*body.parent, name, info);
    if (rc != 0) continue;
    if (!out.empty()) out += "\n";
    out += name + ": " + info.value;
  }
  return out;
}

std::string MainListing(const TagTelBasic& instance) {
  std::string out;
  char tail[96];
  for (const auto& slot : instance.opers) {
    const TagOper* op = slot.get();
    if (!op) continue;
    // A negative depth is indented as zero.
    out.append(size_t(std::max<int>(op->depth, 0)), '\t');
    out.append(op->text.view());
    const int owner = op->owner ? op->owner->index : -1;
    // Only braces, break and continue that have a partner show the partner's index after the
    // owner's, e.g. "[5:12 3:9]".
    const bool paired = (op->kind == opkind::kOpenBrace || op->kind == opkind::kCloseBrace ||
                         op->kind == opkind::kBreak || op->kind == opkind::kContinue) &&
                        op->partner;
    if (paired) {
      std::snprintf(tail, sizeof tail, "  [%d:%d %d:%d]\n", op->index, op->line, owner, op->partner->index);
    } else {
      std::snprintf(tail, sizeof tail, "  [%d:%d %d]\n", op->index, op->line, owner);
    }
    out.append(tail);
  }
  return out;
}

std::string FunctionListing(TagTelBasic& instance) {
  std::string out;
  char tail[64];
  int row = 0;
  for (auto& f : instance.subList) {
    if (!f) continue;
    out.append(f->headerText).append(" : (").append(f->definedIn).append(")\n");
    ++row;
    f->listingRow = row;
    for (const auto& slot : f->opers) {
      const TagOper* op = slot.get();
      if (!op) continue;
      out.append(size_t(std::max<int>(op->depth, 0)), '\t');
      out.append(op->text.view());
      std::snprintf(tail, sizeof tail, "  [%d:%d]\n", op->index, op->line);
      out.append(tail);
      ++row;
    }
  }
  return out;
}

TagTelBasic* FunctionAtRow(TagTelBasic& instance, int row, int* operationIndex) {
  for (auto& f : instance.subList) {
    if (!f) continue;
    const int count = int(f->opers.size());
    // The operation index is the row minus listingRow. A header row falls outside every range, so
    // it gives nullptr.
    if (row >= f->listingRow && row < f->listingRow + count) {
      if (operationIndex) *operationIndex = row - f->listingRow;
      return f.get();
    }
  }
  return nullptr;
}

std::string_view FileOfOper(const TagTelBasic& body, int index) {
  if (index < 0 || size_t(index) >= body.opers.size()) return {};
  int file = -1;
  for (const TagTelBasic::FileRun& run : body.fileRuns) {
    // Runs are read as ascending by firstOper. The last run that starts at or before index gives
    // the file, and -1 remains when none does.
    if (run.firstOper > index) break;
    file = run.file;
  }
  const std::vector<std::string>& includes = body.Root().includes;
  if (file < 0 || size_t(file) >= includes.size()) return {};
  return includes[size_t(file)];
}

std::vector<const TagTelBasic*> CallStack(const TagTelBasic& running) {
  std::vector<const TagTelBasic*> out;
  const TagTelBasic* b = &running;
  while (b && out.size() < kMaxCallStack) {
    out.push_back(b);
    // A body that is its own caller ends the chain.
    if (b->callerScript == b) break;
    b = b->callerScript;
  }
  return out;
}

}  // namespace hv
