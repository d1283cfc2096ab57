// What the debugger window shows of a script (texts GBK): the variable list of
// a body, the lookup of one variable, the watch text of an operation, the
// listings of the main flow and of the functions, and the call stack. Read on
// the window thread while the script is paused (or accepting stale values).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv {

class TagTelBasic;
class TagVar;

struct VarRow {
  std::string no, name, value, note;
};

// Header row "No.", "Name", "Value", "Note"; one row per parameter ("%dp",
// note "参数"); the named read-only variables except functions ("%dc"); then
// the other variables ("%d"), in table order or sorted by name, leaving out
// names that begin with "__" unless showHidden.
std::vector<VarRow> VariableList(const TagTelBasic& body, bool sortByName = false, bool showHidden = false);

// Value text of the lists: strings and functions quoted, integers and map
// handles as numbers, floats as numbers, NULL as "NULL".
std::string DebugValueText(const TagVar& v);

struct VarInfo {
  std::string kindLine;     // "参数: ", "常量: " or "变量: " and the type name
  std::string description;  // "参数" for a parameter, else the variable's note
  std::string value;        // as in the list; "变量名不存在." when not found
};
// Parameters first, then named read-only variables, then the others, by
// exact name: 0, or -1 when not found.
int LookupVariable(const TagTelBasic& body, std::string_view name, VarInfo& out);

// The names of an operation's text with their values, one "name: value" line
// each (joined by "\n"), names in byte order; "" for an index outside the body.
std::string WatchText(const TagTelBasic& body, int index);

// "%s%s  [%d:%d %d]\n" per operation of the main flow (TABs by depth, text,
// index, line, owner index or -1), with ":%d" and the partner's index for
// '{', '}', break and continue that have one.
std::string MainListing(const TagTelBasic& instance);
// "%s : (%s)\n" (header, file) per function, then "%s%s  [%d:%d]\n" per
// operation. Rows are numbered from 0 through all functions (a header is one
// row); sets each function's listingRow to the row of its first operation.
std::string FunctionListing(TagTelBasic& instance);
// The function a listing row belongs to and the operation index there; null
// for a header row or a row outside the listing.
TagTelBasic* FunctionAtRow(TagTelBasic& instance, int row, int* operationIndex);

// The file an operation of `body` was compiled from (one of the instance's
// includes); empty for an index outside the body or a statement compiled at
// run time.
std::string_view FileOfOper(const TagTelBasic& body, int index);

// The running body, then its caller, and so on: at most 31 entries, ending
// where a body has no caller or is its own caller.
std::vector<const TagTelBasic*> CallStack(const TagTelBasic& running);

}  // namespace hv
