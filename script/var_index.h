// While a body compiles: an index of its variable table by name and of its
// read-only values by kind and value, giving what the table's own (linear)
// lookups give, so that large scripts compile in linear time. The compiler
// owns it and drops it afterwards; statements compiled at run time (RunLine,
// Eval) search the table.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace hv {

class TagVar;

struct VarIndex {
  std::unordered_map<std::string_view, TagVar*> names;  // the first variable of each name
  std::unordered_map<std::string, TagVar*> literals;    // the first read-only value of each key

  // Adds v: its name when it has one, its value when it is read-only.
  void Add(TagVar* v);
};

// Key of a read-only value in the literal index: its kind and its value as
// literals compare (integers and floats by ==, strings up to their first
// zero). False for values that are no literals.
bool LiteralKey(const TagVar& v, std::string& key);

}  // namespace hv
