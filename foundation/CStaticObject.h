// Marks a class of which the program keeps exactly one static object.
#pragma once

template <typename T>
class CStaticObject {
 protected:
  CStaticObject() = default;
  ~CStaticObject() = default;
};
