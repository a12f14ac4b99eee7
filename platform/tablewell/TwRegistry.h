// The process-wide state of the library: the initialisation count, the database type,
// the open pools and writers by handle, and the order in which pools were made default.
// Handles are numbers looked up here, so a stale handle fails instead of reaching freed memory.
#pragma once

#include <memory>

#include "platform/tablewell/TwPool.h"
#include "platform/tablewell/tablewell.h"

namespace tablewell {

// The pool of a handle; 0 gives the default pool. Null when there is none.
std::shared_ptr<Pool> FindPool(TW_HPOOL handle);

}  // namespace tablewell
