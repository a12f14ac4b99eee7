// The online-device statement on a hostile SSID text: read back as MariaDB reads string
// literals (backslash escapes, doubled quotes), the condition holds exactly the SSIDs of the
// text and nothing else, so no SSID can change what the statement does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/xStringUtils.h"
#include "service/NewFlow/CFileSearchManager.h"

namespace {

// The literal starting at text[pos] (a quote), decoded; pos ends after its closing quote.
bool ReadLiteral(const std::string& text, size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '\'') return false;
  ++pos;
  out.clear();
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '\\') {
      if (pos >= text.size()) return false;
      // MariaDB's escapes (the connector's escaping writes them); any other character
      // stands for itself.
      const char e = text[pos++];
      switch (e) {
        case '0': out += '\0'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'Z': out += '\x1a'; break;
        default: out += e; break;
      }
    } else if (c == '\'') {
      if (pos < text.size() && text[pos] == '\'') {
        out += '\'';
        ++pos;
      } else {
        return true;
      }
    } else {
      out += c;
    }
  }
  return false;
}

bool Expect(const std::string& text, size_t& pos, const std::string& word) {
  if (text.compare(pos, word.size(), word) != 0) return false;
  pos += word.size();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string ssids(reinterpret_cast<const char*>(data), size);
  if (ssids.find('\0') != std::string::npos) return 0;  // a database text holds no NUL
  const std::string sql = CFileSearchManager::BuildWifiOnlineDevicesSQL(ssids);
  if (ssids.empty()) {
    if (!sql.empty()) abort();
    return 0;
  }
  std::vector<std::string> pieces;
  xSplitA(ssids, ";", pieces);
  const std::string head = " and Network = 1 and ";
  size_t pos = sql.find(head);
  if (pos == std::string::npos) abort();
  pos += head.size();
  const bool several = pieces.size() > 1;
  if (several && !Expect(sql, pos, "(")) abort();
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !Expect(sql, pos, "or ")) abort();
    std::string literal;
    if (!Expect(sql, pos, "NetName = ") || !ReadLiteral(sql, pos, literal) || literal != pieces[i]) abort();
    if (i == 0 && !Expect(sql, pos, " ")) abort();
  }
  if (several && !Expect(sql, pos, ") ")) abort();
  if (sql.compare(pos, std::string::npos, "order by LoginTime desc") != 0) abort();
  return 0;
}
