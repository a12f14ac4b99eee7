/*
 * Keeps the text in a std::string and mirrors its data pointer in m_pszText, which GetString hands
 * out. A change that can resize or move the text must end with Sync, because short text can live
 * inside the object and longer text moves when it grows. Positions and lengths are byte counts,
 * not characters. Searches answer -1 when nothing is found, GetAt, SetAt, Insert and Delete reject
 * bad positions through BadPosition, and appends and inserts pass CheckGrow first.
 */
#include "foundation/CStringSTL.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kStackFormat = 256;

[[noreturn]] void BadPosition() { throw std::out_of_range("invalid string position"); }

// Byte length of the UTF-8 sequence starting at s[i]; malformed bytes count one each.
size_t SequenceLength(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Lead bytes C2 to DF start two bytes, E0 to EF three and F0 to F4 four; 80 to C1 cannot start a
  // sequence and count one. F5 and above fall into the three-byte branch, which the next line
  // corrects.
  size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
  if (c >= 0xF5) len = 1;
  // A sequence cut off by the end of the text counts as single bytes, so the copy in MakeReverse
  // stays within the string.
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

// Null compares equal to empty text; otherwise the first byte, taken as a signed number, is the
// result.
int CompareNull(const std::string& self) {
  return self.empty() ? 0 : static_cast<signed char>(self[0]);
}

}  // namespace

CStringSTL::CStringSTL() { Sync(); }

CStringSTL::CStringSTL(const char* s) {
  if (s != nullptr) m_str = s;
  Sync();
}

// Built from the pointer, so the copy ends at the first NUL: the held bytes "ab\0cd" give "ab".
CStringSTL::CStringSTL(const CStringSTL& other) : m_str(other.m_pszText) { Sync(); }

CStringSTL::CStringSTL(std::string s) {
  if (!s.empty()) m_str = std::move(s);
  Sync();
}

CStringSTL::CStringSTL(char c) : m_str(1, c) { Sync(); }

CStringSTL::~CStringSTL() {
  m_str.clear();
  m_str.shrink_to_fit();
  m_pszText = nullptr;
}

void CStringSTL::CheckGrow(size_t extra) const {
  // Written as a subtraction because size() + extra could wrap around.
  if (extra > m_str.max_size() - m_str.size()) throw std::length_error("string too long");
}

unsigned char CStringSTL::GetAt(int i) const {
  if (i < 0 || i >= GetLength()) BadPosition();
  return static_cast<unsigned char>(m_str[static_cast<size_t>(i)]);
}

void CStringSTL::SetAt(int i, char c) {
  if (i < 0 || i >= GetLength()) BadPosition();
  m_str[static_cast<size_t>(i)] = c;
}

char* CStringSTL::GetBuffer(int n) {
  // The buffer is only ever lengthened: an n at or below the current length, negative included,
  // leaves the text as it is.
  if (n > GetLength()) {
    CheckGrow(static_cast<size_t>(n) - m_str.size());
    m_str.resize(static_cast<size_t>(n), '\0');
  }
  Sync();
  return m_pszText;
}

void CStringSTL::ReleaseBuffer() {
  // Only NULs at the very end go: "ab\0\0" becomes "ab", while "a\0b\0" keeps its inner NUL and
  // three bytes.
  size_t n = m_str.size();
  while (n > 0 && m_str[n - 1] == '\0') --n;
  m_str.resize(n);
  Sync();
}

void CStringSTL::Empty() {
  m_str.clear();
  m_str.shrink_to_fit();
  Sync();
}

int CStringSTL::Find(char c, int start) const {
  if (start < 0) return -1;
  // A start past the end is accepted by find and gives -1.
  size_t p = m_str.find(c, static_cast<size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CStringSTL::Find(const char* s, int start) const {
  if (s == nullptr || start < 0) return -1;
  size_t p = m_str.find(s, static_cast<size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CStringSTL::ReverseFind(char c) const {
  size_t p = m_str.rfind(c);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CStringSTL::FindOneOf(const char* set) const {
  if (set == nullptr) return -1;
  size_t p = m_str.find_first_of(set);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CStringSTL::Compare(const CStringSTL& other) const { return m_str.compare(other.m_str); }

int CStringSTL::Compare(const char* s) const {
  if (s == nullptr) return CompareNull(m_str);
  return m_str.compare(s);
}

int CStringSTL::CompareNoCase(const CStringSTL& other) const {
  // strcasecmp stops at the first NUL, whereas Compare looks at the whole held text.
  return ::strcasecmp(m_pszText, other.m_pszText);
}

int CStringSTL::CompareNoCase(const char* s) const {
  if (s == nullptr) return CompareNull(m_str);
  return ::strcasecmp(m_pszText, s);
}

void CStringSTL::MakeUpper() {
  // toupper needs a value in the unsigned char range, hence the cast. Bytes change in place, so
  // m_pszText stays valid without Sync.
  for (auto& c : m_str) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void CStringSTL::MakeLower() {
  for (auto& c : m_str) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void CStringSTL::MakeReverse() {
  if (m_str.empty()) return;
  std::string out(m_str.size(), '\0');
  size_t end = m_str.size();
  // Reads from the front and fills from the back. For the bytes 61 C3 A9, the first step puts 61
  // at index 2 and the second puts C3 A9 at index 0, so the two-byte sequence stays readable.
  for (size_t i = 0; i < m_str.size();) {
    size_t len = SequenceLength(m_str, i);
    end -= len;
    std::memcpy(&out[end], &m_str[i], len);
    i += len;
  }
  m_str = std::move(out);
  Sync();
}

void CStringSTL::TrimLeft() { TrimLeft(' '); }
void CStringSTL::TrimRight() { TrimRight(' '); }

void CStringSTL::TrimLeft(char c) {
  // When the text is nothing but c the search gives npos; min turns that into the size, and
  // everything is erased.
  m_str.erase(0, std::min(m_str.find_first_not_of(c), m_str.size()));
  Sync();
}

void CStringSTL::TrimRight(char c) {
  size_t p = m_str.find_last_not_of(c);
  m_str.erase(p == std::string::npos ? 0 : p + 1);
  Sync();
}

void CStringSTL::TrimLeft(const char* s) {
  if (s == nullptr || *s == '\0') return;
  // Whole copies of s are removed, not any of its characters: trimming "ab" from "ababc" moves
  // start to 2, then 4, where "c" no longer matches.
  size_t n = std::strlen(s), start = 0;
  while (m_str.compare(start, n, s) == 0 && start + n <= m_str.size()) start += n;
  m_str.erase(0, start);
  Sync();
}

void CStringSTL::TrimRight(const char* s) {
  if (s == nullptr || *s == '\0') return;
  // The loop tests end >= n first so that end - n cannot wrap. "xabab" with "ab" takes end from 5
  // to 3 to 1 and leaves "x".
  size_t n = std::strlen(s), end = m_str.size();
  while (end >= n && m_str.compare(end - n, n, s) == 0) end -= n;
  m_str.erase(end);
  Sync();
}

int CStringSTL::Remove(char c) {
  size_t before = m_str.size();
  m_str.erase(std::remove(m_str.begin(), m_str.end(), c), m_str.end());
  Sync();
  return static_cast<int>(before - m_str.size());
}

void CStringSTL::Replace(char oldChar, char newChar) {
  if (oldChar == newChar) return;
  std::replace(m_str.begin(), m_str.end(), oldChar, newChar);
}

void CStringSTL::Replace(const char* oldText, const char* newText) {
  // An empty oldText would match at every position, so it is turned away before the loop.
  if (oldText == nullptr || newText == nullptr || *oldText == '\0') return;
  if (std::strcmp(oldText, newText) == 0) return;
  size_t oldLen = std::strlen(oldText), newLen = std::strlen(newText), pos = 0;
  while ((pos = m_str.find(oldText, pos, oldLen)) != std::string::npos) {
    if (newLen > oldLen) CheckGrow(newLen - oldLen);
    m_str.replace(pos, oldLen, newText, newLen);
    // Continues behind the inserted text, so replacing "a" with "aa" ends. Matches formed by a
    // removal are not revisited: taking "ab" out of "aabb" leaves "ab".
    pos += newLen;
  }
  Sync();
}

int CStringSTL::Insert(int i, const char* s) {
  // A position equal to the length is valid and appends.
  if (i < 0 || i > GetLength()) BadPosition();
  if (s == nullptr) return GetLength();
  size_t n = std::strlen(s);
  CheckGrow(n);
  m_str.insert(static_cast<size_t>(i), s, n);
  Sync();
  return GetLength();
}

int CStringSTL::Insert(int i, char c) {
  // A NUL character makes an empty text here, so inserting it changes nothing.
  const char text[2] = {c, '\0'};
  return Insert(i, text);
}

int CStringSTL::Delete(int i, int count) {
  if (i < 0) BadPosition();
  if (i >= GetLength()) return GetLength();
  // A negative count deletes up to the end; a count that is too large stops there as well.
  size_t n = count < 0 ? std::string::npos : static_cast<size_t>(count);
  m_str.erase(static_cast<size_t>(i), n);
  Sync();
  return GetLength();
}

int CStringSTL::Format(const char* fmt, ...) {
  if (fmt == nullptr) return -1;
  va_list args, again;
  va_start(args, fmt);
  // The first pass only measures and uses up args, so the pass that writes needs its own copy.
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, fmt, args) + 1;
  va_end(args);
  char stack[kStackFormat];
  std::unique_ptr<char[]> heap;
  char* buf = stack;
  // size includes the NUL: 254 characters give 255 and use the stack, 255 give 256 and go to the
  // heap.
  if (size > kStackFormat - 1) {
    heap.reset(new char[static_cast<size_t>(size) + 1]);
    buf = heap.get();
  }
  int n = size > 0 ? std::vsnprintf(buf, static_cast<size_t>(size), fmt, again) : -1;
  va_end(again);
  // The old text is replaced only after formatting is finished, so an argument may point into this
  // string.
  if (n > 0) m_str.assign(buf, static_cast<size_t>(n));
  Sync();
  return n;
}

CStringSTL CStringSTL::Left(int n) const {
  if (n <= 0) return CStringSTL();
  // substr stops at the end when n is too large, and the std::string constructor keeps embedded
  // NULs.
  return CStringSTL(m_str.substr(0, static_cast<size_t>(n)));
}

CStringSTL CStringSTL::Right(int n) const {
  if (n <= 0) return CStringSTL();
  size_t k = std::min(static_cast<size_t>(n), m_str.size());
  return CStringSTL(m_str.substr(m_str.size() - k));
}

CStringSTL CStringSTL::Mid(int first) const {
  if (first < 0) first = 0;
  if (first >= GetLength()) return CStringSTL();
  return CStringSTL(m_str.substr(static_cast<size_t>(first)));
}

CStringSTL CStringSTL::Mid(int first, int count) const {
  // A negative first becomes 0 without shortening count: Mid(-2, 3) of "abcdef" gives "abc".
  if (first < 0) first = 0;
  if (count <= 0 || first >= GetLength()) return CStringSTL();
  return CStringSTL(m_str.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CStringSTL& CStringSTL::operator=(const char* s) {
  m_str.clear();
  if (s != nullptr) m_str = s;
  Sync();
  return *this;
}

CStringSTL& CStringSTL::operator=(char c) {
  m_str.assign(1, c);
  Sync();
  return *this;
}

CStringSTL& CStringSTL::operator=(const CStringSTL& other) {
  if (this != &other && Compare(other) != 0) {
    m_str = other.m_pszText;
    Sync();
  }
  return *this;
}

CStringSTL& CStringSTL::operator=(const std::string& s) {
  if (m_str != s) {
    m_str = s;
    Sync();
  }
  return *this;
}

CStringSTL& CStringSTL::operator+=(const char* s) {
  if (s == nullptr) return *this;
  size_t n = std::strlen(s);
  CheckGrow(n);
  m_str.append(s, n);
  Sync();
  return *this;
}

CStringSTL& CStringSTL::operator+=(char c) {
  CheckGrow(1);
  m_str.push_back(c);
  Sync();
  return *this;
}

CStringSTL& CStringSTL::operator+=(const CStringSTL& other) {
  CheckGrow(other.m_str.size());
  m_str.append(other.m_str);
  Sync();
  return *this;
}

CStringSTL operator+(const CStringSTL& a, const CStringSTL& b) {
  CStringSTL r(a);
  // Passing the pointer cuts b at its first NUL; r += b would append all its held bytes.
  r += b.GetString();
  return r;
}

CStringSTL operator+(const CStringSTL& a, char c) {
  CStringSTL r(a);
  r += c;
  return r;
}

CStringSTL operator+(char c, const CStringSTL& a) {
  CStringSTL r(c);
  r += a.GetString();
  return r;
}

CStringSTL operator+(const CStringSTL& a, const char* s) {
  CStringSTL r(a);
  r += s;
  return r;
}

CStringSTL operator+(const char* s, const CStringSTL& a) {
  CStringSTL r(s);
  r += a.GetString();
  return r;
}
