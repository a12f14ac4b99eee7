/*
 * Picks a reply's MIME type by searching a small table for the path's extension, with a general
 * type as the fallback.
 */
#include "service/http/HttpMimeType.h"

#include "foundation/xPath.h"
#include "foundation/xStringUtils.h"

namespace {

struct MimeEntry {
  const wchar_t* extension;
  const char* type;
};

// Entries keep their dot and must be lower case, since the lookup lower-cases the extension and
// compares whole strings: ".JPG" matches ".jpg".
const MimeEntry kMimeTable[] = {
    {L".html", "text/html"},
    {L".js", "text/javascript"},
    {L".txt", "text/plain"},
    {L".c", "text/plain"},
    {L".h", "text/plain"},
    {L".htm", "text/htm"},
    {L".css", "text/css"},
    {L".gif", "image/gif"},
    {L".jpg", "image/jpeg"},
    {L".jpeg", "image/jpeg"},
    {L".png", "image/png"},
    {L".pdf", "application/pdf"},
    {L".ps", "application/postscript"},
    {L".m3u8", "application/x-mpegurl"},
    {L".flv", "video/x-flv"},
    {L".ts", "video/mp4"},
};

}  // namespace

std::string GetMimeType(const std::wstring& path, std::wstring& extension) {
  // Set before the search, so the caller gets the extension even when the fallback type is
  // returned.
  extension = xToLower(xGetFileExt(path));
  for (const MimeEntry& e : kMimeTable) {
    if (extension == e.extension) return e.type;
  }
  return "application/misc";
}
