// Task type of a down_file_task row -> task type of its down_file rows.
#pragma once

inline int ToDownFileTaskType(int taskType) {
  switch (taskType) {
    case 0: return 3;  // whole file
    case 1: return 4;  // time range
    default: return 0;
  }
}
