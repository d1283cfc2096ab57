// A sideways include (lines/ into services/): refused as well.
#include "services/regex_functions.h"
