// A planted upward include: the layer check must refuse it.
#include "host/host_core.h"
