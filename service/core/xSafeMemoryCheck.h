// Liveness marker for objects whose bare pointers come back through library callbacks.
#pragma once

class xSafeMemoryCheck {
 public:
  xSafeMemoryCheck();
  xSafeMemoryCheck(const xSafeMemoryCheck&);
  xSafeMemoryCheck& operator=(const xSafeMemoryCheck&) { return *this; }
  virtual ~xSafeMemoryCheck();

  // True while the object lives. Safe on a pointer whose object is gone: the address is
  // first looked up among the live objects, so freed memory is never read.
  bool IsSafeMemory() const { return IsSafeMemory(this); }
  static bool IsSafeMemory(const xSafeMemoryCheck* p);

  static constexpr char kMarker[] = "MEMORY_VALIDFLAG";

 private:
  void Mark();
  char m_szMemFlag[18];
};
