/*
 * Empties the process-wide queues, the shared memory table and the ACD list.
 */
#include "services/acd.h"
#include "services/line_queues.h"
#include "services/line_services.h"
#include "services/share_mem.h"

namespace hv {

void ClearProcessTables() {
  ClearProcessQueues();
  GlobalShareMem().Clear();
  TheAcdList().Clear();
}

}  // namespace hv
