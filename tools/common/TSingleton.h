// The helper programs' process-wide objects: one static object per class, built before the
// entry point and destroyed at exit.
#pragma once

template <typename T>
class TSingleton {
 public:
  static T* Instance() {
    static T object;
    return &object;
  }

  TSingleton() = delete;
};
