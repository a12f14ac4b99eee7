// Root of the x-classes.
#pragma once

#include <cstdint>

// Virtual destruction lets derived objects be deleted through an xObject pointer; copies carry
// m_nObjTag along.
class xObject {
 public:
  xObject() = default;
  xObject(const xObject&) = default;
  xObject& operator=(const xObject&) = default;
  virtual ~xObject() = default;

 protected:
  int32_t m_nObjTag = 0;
};
