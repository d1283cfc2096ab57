#include "script/oper.h"

#include "script/calculate.h"  // TagExpre, owned through preExprs

namespace hv {

TagOper::TagOper() = default;
TagOper::~TagOper() = default;

}  // namespace hv
