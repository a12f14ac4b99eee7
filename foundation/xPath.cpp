/*
 * Cuts, extends and tests path text through templates shared by wide and narrow strings; the
 * public functions are thin wrappers that choose string type and separator. Most of the work is
 * finding the last separator or dot and cutting there. PathInside instead walks the pieces and
 * counts depth. Only TempRoot looks beyond its arguments, at the environment.
 */
#include "foundation/xPath.h"

#include <cstdlib>
#include <vector>

#include "foundation/xStringUtils.h"
#include "foundation/xTextConvert.h"

namespace {

constexpr size_t kMaxPath = 260;

template <class S>
S AddSep(S& text, typename S::value_type sep) {
  // Empty text stays empty, since a lone separator would turn it into the root.
  if (!text.empty() && text.back() != sep) text.push_back(sep);
  return text;
}

template <class S>
S FileDir(const S& path, typename S::value_type sep) {
  size_t p = path.rfind(sep);
  // Cuts behind the separator: "/a/b.txt" gives "/a/".
  return p == S::npos ? path : path.substr(0, p + 1);
}

template <class S>
S ParentDir(const S& path, typename S::value_type sep) {
  if (path.empty()) return path;
  S copy = path;
  // With the last separator blanked, FileDir finds the one before it: "/a/b/" becomes "/a/b " and
  // gives "/a/".
  if (copy.back() == sep) copy.back() = typename S::value_type(' ');
  return FileDir(copy, sep);
}

template <class S>
S FileName(const S& path, typename S::value_type sep) {
  size_t p = path.rfind(sep);
  return p == S::npos ? path : path.substr(p + 1);
}

// Position of the extension's dot within the file name, npos when it has none.
template <class S>
size_t ExtDot(const S& path) {
  using C = typename S::value_type;
  size_t dot = path.rfind(C('.'));
  if (dot == S::npos) return dot;
  // A dot before the last separator belongs to a folder: in "/a.b/c" the dot is at 2 and the
  // separator at 4, so there is no extension. Both separators count here, whichever one the other
  // functions use.
  size_t sep = path.find_last_of(S{C('/'), C('\\')});
  return sep != S::npos && sep > dot ? S::npos : dot;
}

template <class S>
S ChangeExt(const S& path, const S& ext) {
  size_t dot = ExtDot(path);
  // Just the last extension is cut: "x.tar.gz" with ".zip" gives "x.tar.zip". An empty ext removes
  // it.
  return (dot == S::npos ? path : path.substr(0, dot)) + ext;
}

template <class S>
bool IsRooted(const S& path) {
  using C = typename S::value_type;
  if (path.empty()) return false;
  if (path[0] == C('/') || path[0] == C('\\')) return true;
  // A colon in second place counts as a drive, so "a:b" is rooted too.
  return path.size() >= 2 && path[1] == C(':');
}

// The containment test splits on "/" after turning every "\" into "/".
void SplitPieces(const std::wstring& text, std::vector<std::wstring>& pieces) {
  xSplit(xReplaceAll(text, L"\\", L"/"), L"/", pieces);
}
void SplitPieces(const std::string& text, std::vector<std::string>& pieces) {
  xSplitA(xReplaceAllA(text, "\\", "/"), "/", pieces);
}

template <class S>
bool PathInside(const S& base, const S& path) {
  using C = typename S::value_type;
  if (IsRooted(path)) return false;
  const S dot{C('.')}, up{C('.'), C('.')};
  std::vector<S> basePieces, pathPieces;
  SplitPieces(base, basePieces);
  SplitPieces(path, pathPieces);
  const long start = static_cast<long>(basePieces.size());
  // The base only supplies the starting number, so the answer depends on path alone. From 2,
  // "c/../d" runs 3, 2, 3 and passes.
  long level = start;
  for (const auto& piece : pathPieces) {
    if (piece.empty() || piece == dot) continue;
    level += piece == up ? -1 : 1;
    // Tested after each piece, so a later descent cannot make up for a climb: "../b" fails at its
    // first piece.
    if (level < start) return false;
  }
  return true;
}

std::string TempRoot() {
  const char* env = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
  return AddSep(dir, kPathSepA);
}

}  // namespace

std::wstring xAddBackslash(std::wstring& text) { return AddSep(text, L'\\'); }
std::wstring xAddSlash(std::wstring& text) { return AddSep(text, L'/'); }
std::string xAddSlashA(std::string& text) { return AddSep(text, '/'); }
std::string xAddBackslashA(std::string& text) { return AddSep(text, '\\'); }

std::wstring xGetFileDir(const std::wstring& path) { return FileDir(path, kPathSep); }
std::string xGetFileDirA(const std::string& path) { return FileDir(path, kPathSepA); }
std::string xGetFileDirSlashA(const std::string& path) { return FileDir(path, '/'); }
std::wstring xGetFileDirSlash(const std::wstring& path) { return FileDir(path, L'/'); }

std::wstring xGetParentDir(const std::wstring& path) { return ParentDir(path, kPathSep); }
std::wstring xGetParentDirSlash(const std::wstring& path) { return ParentDir(path, L'/'); }
std::string xGetParentDirA(const std::string& path) { return ParentDir(path, kPathSepA); }

std::wstring xGetFileName(const std::wstring& path) { return FileName(path, kPathSep); }
std::wstring xGetFileNameSlash(const std::wstring& path) { return FileName(path, L'/'); }
std::string xGetFileNameSlashA(const std::string& path) { return FileName(path, '/'); }
std::string xGetFileNameA(const std::string& path) { return FileName(path, kPathSepA); }

std::wstring xGetFileExt(const std::wstring& path) {
  size_t dot = ExtDot(path);
  return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

std::string xGetFileExtA(const std::string& path) {
  size_t dot = ExtDot(path);
  if (dot == std::string::npos || dot + 1 == path.size()) return {};
  return path.substr(dot);
}

std::wstring xChangeFileExt(const std::wstring& path, const std::wstring& ext) {
  return ChangeExt(path, ext);
}

std::string xChangeFileExtA(const std::string& path, const std::string& ext) {
  return ChangeExt(path, ext);
}

bool xIsPathInside(const std::wstring& base, const std::wstring& path) {
  return PathInside(base, path);
}

bool xIsPathInsideA(const std::string& base, const std::string& path) {
  return PathInside(base, path);
}

std::string xGetTempDirA(const std::string& sub) {
  std::string dir = TempRoot();
  // Measured with the trailing slash and before sub is added: 259 bytes pass, 260 give empty text.
  if (dir.size() >= kMaxPath) return {};
  if (!sub.empty()) dir += sub + kPathSepA;
  return dir;
}

std::wstring xGetTempDir(const std::wstring& sub) {
  // Asks for the root alone and appends sub in wide form, so sub does not go through the narrow
  // conversion.
  std::string root = xGetTempDirA("");
  if (root.empty()) return {};
  std::wstring dir = xAnsiToWide(root);
  if (!sub.empty()) dir += sub + kPathSep;
  return dir;
}
