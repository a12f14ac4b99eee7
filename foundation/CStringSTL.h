// The system's narrow string class: a standard string behind familiar string operations.
// Copies, assignment and operator+ from another CStringSTL take its text up to the first NUL;
// operator+= appends the whole held text. Bad positions throw std::out_of_range
// ("invalid string position").
#pragma once

#include <string>

class CStringSTL {
 public:
  CStringSTL();
  CStringSTL(const char* s);  // null gives empty text
  CStringSTL(const CStringSTL& other);
  CStringSTL(std::string s);
  explicit CStringSTL(char c);
  virtual ~CStringSTL();

  const char* GetString() const { return m_pszText; }
  const char* c_str() const { return m_str.c_str(); }
  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  unsigned char GetAt(int i) const;
  unsigned char operator[](int i) const { return GetAt(i); }
  void SetAt(int i, char c);
  // Pads with NUL characters up to length n; the pointer is writable until the next change.
  char* GetBuffer(int n);
  // Drops the trailing NUL characters left by GetBuffer.
  void ReleaseBuffer();
  void Empty();

  int Find(char c, int start = 0) const;
  int Find(const char* s, int start = 0) const;
  int ReverseFind(char c) const;
  int FindOneOf(const char* set) const;

  int Compare(const CStringSTL& other) const;
  int Compare(const char* s) const;
  int CompareNoCase(const CStringSTL& other) const;
  int CompareNoCase(const char* s) const;

  void MakeUpper();
  void MakeLower();
  // Reverses the characters; a UTF-8 sequence keeps its byte order.
  void MakeReverse();
  void TrimLeft();
  void TrimRight();
  void TrimLeft(char c);
  void TrimRight(char c);
  void TrimLeft(const char* s);
  void TrimRight(const char* s);
  int Remove(char c);
  void Replace(char oldChar, char newChar);
  void Replace(const char* oldText, const char* newText);
  int Insert(int i, const char* s);
  int Insert(int i, char c);
  int Delete(int i, int count = 1);
  // The formatted length; -1 for a null pattern. An empty result keeps the old text.
  int Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  CStringSTL Left(int n) const;
  CStringSTL Right(int n) const;
  CStringSTL Mid(int first) const;
  CStringSTL Mid(int first, int count) const;

  CStringSTL& operator=(const char* s);
  CStringSTL& operator=(char c);
  CStringSTL& operator=(const CStringSTL& other);
  CStringSTL& operator=(const std::string& s);
  CStringSTL& operator+=(const char* s);
  CStringSTL& operator+=(char c);
  CStringSTL& operator+=(const CStringSTL& other);

 private:
  void Sync() { m_pszText = m_str.data(); }
  void CheckGrow(size_t extra) const;

  char* m_pszText;
  std::string m_str;
};

CStringSTL operator+(const CStringSTL& a, const CStringSTL& b);
CStringSTL operator+(const CStringSTL& a, char c);
CStringSTL operator+(char c, const CStringSTL& a);
CStringSTL operator+(const CStringSTL& a, const char* s);
CStringSTL operator+(const char* s, const CStringSTL& a);

inline bool operator==(const CStringSTL& a, const CStringSTL& b) { return a.Compare(b) == 0; }
inline bool operator!=(const CStringSTL& a, const CStringSTL& b) { return a.Compare(b) != 0; }
inline bool operator<(const CStringSTL& a, const CStringSTL& b) { return a.Compare(b) < 0; }
inline bool operator>(const CStringSTL& a, const CStringSTL& b) { return a.Compare(b) > 0; }
inline bool operator<=(const CStringSTL& a, const CStringSTL& b) { return a.Compare(b) <= 0; }
inline bool operator>=(const CStringSTL& a, const CStringSTL& b) { return a.Compare(b) >= 0; }
inline bool operator==(const CStringSTL& a, const char* b) { return a.Compare(b) == 0; }
inline bool operator!=(const CStringSTL& a, const char* b) { return a.Compare(b) != 0; }
inline bool operator<(const CStringSTL& a, const char* b) { return a.Compare(b) < 0; }
inline bool operator>(const CStringSTL& a, const char* b) { return a.Compare(b) > 0; }
inline bool operator<=(const CStringSTL& a, const char* b) { return a.Compare(b) <= 0; }
inline bool operator>=(const CStringSTL& a, const char* b) { return a.Compare(b) >= 0; }
inline bool operator==(const char* a, const CStringSTL& b) { return b.Compare(a) == 0; }
inline bool operator!=(const char* a, const CStringSTL& b) { return b.Compare(a) != 0; }
inline bool operator<(const char* a, const CStringSTL& b) { return b.Compare(a) > 0; }
inline bool operator>(const char* a, const CStringSTL& b) { return b.Compare(a) < 0; }
inline bool operator<=(const char* a, const CStringSTL& b) { return b.Compare(a) >= 0; }
inline bool operator>=(const char* a, const CStringSTL& b) { return b.Compare(a) <= 0; }
