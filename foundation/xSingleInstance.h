// Marks a class that has exactly one object in the process (a global built before main).
#pragma once

template <typename T>
class xSingleInstance {
 protected:
  xSingleInstance() = default;
  ~xSingleInstance() = default;
};
