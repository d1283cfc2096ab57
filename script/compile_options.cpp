/*
 * Holds the one process-wide CompileOptions, built on the first call.
 */
#include "script/compile_options.h"

namespace hv {

CompileOptions& TheCompileOptions() {
  static CompileOptions options;
  return options;
}

}  // namespace hv
