/*
 * Builds the compile-time lookup index: VarIndex::Add records each named variable and each
 * read-only literal under the key LiteralKey gives it.
 */
#include "script/var_index.h"

#include "script/var.h"

namespace hv {

bool LiteralKey(const TagVar& v, std::string& key) {
  key.clear();
  switch (v.kind) {
    case kVarString:
      key.push_back('s');
      key.append(v.str.c_str());
      return true;
    case kVarInt:
      key.push_back('i');
      key.append(reinterpret_cast<const char*>(&v.ival), sizeof v.ival);
      return true;
    case kVarFloat: {
      key.push_back('f');
      const double d = v.dval == 0 ? 0.0 : v.dval;  // -0.0 == 0.0
      key.append(reinterpret_cast<const char*>(&d), sizeof d);
      return true;
    }
    default: return false;
  }
}

void VarIndex::Add(TagVar* v) {
  if (!v) return;
  // emplace keeps an existing entry, so the first variable of a name or key wins, as in the linear
  // table searches.
  if (!v->name.empty()) names.emplace(std::string_view(v->name), v);
  std::string key;
  if (v->isConst && LiteralKey(*v, key)) literals.emplace(std::move(key), v);
}

}  // namespace hv
