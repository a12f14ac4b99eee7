// Base of every unit of work posted to a taskhive pool.
#pragma once

#include <cstdint>

#include "platform/taskhive/taskhive.h"
#include "service/core/xSafeMemoryCheck.h"

class CThrdPoolTaskBase : public xSafeMemoryCheck, public ITaskHiveTask {
 public:
  CThrdPoolTaskBase();
  ~CThrdPoolTaskBase() override = default;

  // Runs once on a pool thread; before returning, the task deletes itself or goes back
  // to its owner. 1 when it ran, 0 when it had nothing to do.
  int DoTask() override = 0;

 protected:
  int32_t m_nTaskFlag;
  uint32_t m_dwCreateTick;
};
