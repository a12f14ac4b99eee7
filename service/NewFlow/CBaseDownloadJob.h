// Common base of the whole-file and the partial download job. The marker of its base is
// cleared when a job is destroyed, so a late library callback for it finds IsSafeMemory
// false and leaves the object alone.
#pragma once

#include "service/core/xSafeMemoryCheck.h"

class CBaseDownloadJob : public xSafeMemoryCheck {
 public:
  CBaseDownloadJob() = default;
  ~CBaseDownloadJob() override = default;
};
