/*
 * Holds an INI file as a flat list of parsed lines, where a section is just the range from its
 * header to the next one. Lookups find the start of that range with FindBody and scan to BodyEnd;
 * edits insert, replace or erase lines in the list. Each line keeps its raw text beside the parsed
 * parts, and Serialize writes only the raw text, so an edit must build a whole new line instead of
 * changing name or value alone.
 */
#include "platform/win/IniText.h"

namespace {
constexpr size_t npos = std::string::npos;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII only, whatever the locale, so the bytes of other UTF-8 characters must match
// exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool IniNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Sorts a line by its first non-blank character. " Key = a=b " is an entry with name "Key" and
// value "a=b", as only the first "=" splits. A ";" later in the line belongs to the value.
IniText::Line IniText::ParseLine(std::string raw) {
  Line line;
  std::string_view t = Trim(raw);
  if (t.empty()) {
    line.kind = Kind::Blank;
  } else if (t.front() == ';') {
    line.kind = Kind::Comment;
  } else if (t.front() == '[') {
    line.kind = Kind::Section;
    t.remove_prefix(1);
    // The last bracket closes the name, so "[a]b]" is section "a]b"; without one the rest of the
    // line is the name.
    const size_t close = t.rfind(']');
    line.name = std::string(Trim(close == npos ? t : t.substr(0, close)));
  } else {
    line.kind = Kind::Entry;
    const size_t eq = t.find('=');
    line.name = std::string(Trim(t.substr(0, eq)));
    if (eq != npos) {
      line.hasValue = true;
      line.value = std::string(Trim(t.substr(eq + 1)));
    }
  }
  // Moved last, because t still points into raw until here.
  line.raw = std::move(raw);
  return line;
}

// Goes through ParseLine so that the raw text and the parsed parts agree.
IniText::Line IniText::MakeEntry(std::string_view key, std::string_view value) {
  std::string raw(key);
  raw += '=';
  raw += value;
  return ParseLine(std::move(raw));
}

IniText IniText::Parse(std::string_view content) {
  IniText text;
  // The mark has to come off first: left in place, it would hide the "[" of a header on the first
  // line.
  if (content.substr(0, kBom.size()) == kBom) {
    text.m_bom = true;
    content.remove_prefix(kBom.size());
  }
  while (!content.empty()) {
    const size_t nl = content.find('\n');
    std::string_view raw = content.substr(0, nl);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    text.m_lines.push_back(ParseLine(std::string(raw)));
    // The last line may lack a line feed; a final line feed adds no empty line after it.
    if (nl == npos) break;
    content.remove_prefix(nl + 1);
  }
  return text;
}

std::string IniText::Serialize() const {
  std::string out;
  if (m_bom) out += kBom;
  for (const Line& line : m_lines) {
    out += line.raw;
    // Each line gets CR LF, so LF-only files change their endings and a last line without an
    // ending gains one.
    out += "\r\n";
  }
  return out;
}

// Index of the first line after the header of the first matching section; npos when missing.
// Section "" is the part before the first header, always present (maybe empty).
size_t IniText::FindBody(std::string_view section) const {
  if (section.empty()) return 0;
  for (size_t i = 0; i < m_lines.size(); ++i)
    if (m_lines[i].kind == Kind::Section && IniNameEquals(m_lines[i].name, section)) return i + 1;
  return npos;
}

// The end is exclusive and equals body for an empty section.
size_t IniText::BodyEnd(size_t body) const {
  size_t i = body;
  while (i < m_lines.size() && m_lines[i].kind != Kind::Section) ++i;
  return i;
}

size_t IniText::FindKey(size_t body, std::string_view key) const {
  const size_t end = BodyEnd(body);
  for (size_t i = body; i < end; ++i)
    if (m_lines[i].kind == Kind::Entry && IniNameEquals(m_lines[i].name, key)) return i;
  return npos;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  const size_t body = FindBody(section);
  if (body == npos) return std::nullopt;
  const size_t i = FindKey(body, key);
  if (i == npos) return std::nullopt;
  // A key without "=" gives an empty string, not nullopt.
  return m_lines[i].value;
}

std::vector<std::string> IniText::SectionNames() const {
  std::vector<std::string> names;
  for (const Line& line : m_lines)
    if (line.kind == Kind::Section) names.push_back(line.name);
  return names;
}

std::vector<std::string> IniText::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  const size_t body = FindBody(section);
  if (body == npos) return names;
  const size_t end = BodyEnd(body);
  for (size_t i = body; i < end; ++i)
    if (m_lines[i].kind == Kind::Entry) names.push_back(m_lines[i].name);
  return names;
}

// Rebuilds entries from their trimmed parts, so " D = /a " comes back as "D=/a".
std::optional<std::vector<std::string>> IniText::SectionLines(std::string_view section) const {
  const size_t body = FindBody(section);
  if (body == npos) return std::nullopt;
  std::vector<std::string> lines;
  const size_t end = BodyEnd(body);
  for (size_t i = body; i < end; ++i) {
    const Line& line = m_lines[i];
    if (line.kind != Kind::Entry) continue;
    lines.push_back(line.hasValue ? line.name + "=" + line.value : line.name);
  }
  return lines;
}

// Sets the new section off with a blank line and returns the index past its header, the same value
// FindBody would give for a new name.
size_t IniText::AppendSection(std::string_view section) {
  if (!m_lines.empty() && m_lines.back().kind != Kind::Blank) m_lines.push_back(ParseLine(""));
  m_lines.push_back(ParseLine("[" + std::string(section) + "]"));
  return m_lines.size();
}

// Just past the last non-blank line of the section, so new keys go before the blank lines
// that separate it from the next one.
size_t IniText::LastEntryEnd(size_t body) const {
  size_t end = BodyEnd(body);
  while (end > body && m_lines[end - 1].kind == Kind::Blank) --end;
  return end;
}

// Any insert or erase may invalidate the iterator, so it is made right where it is used.
std::vector<IniText::Line>::iterator IniText::At(size_t i) {
  return m_lines.begin() + static_cast<std::ptrdiff_t>(i);
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
  size_t body = FindBody(section);
  if (body == npos) body = AppendSection(section);
  const size_t i = FindKey(body, key);
  if (i != npos) {
    m_lines[i] = MakeEntry(m_lines[i].name, value);  // keeps the stored spelling of the key
    return;
  }
  // In "[A]", "x=1", blank, "[B]", a new key of A goes in at index 2, ahead of the blank line.
  m_lines.insert(At(LastEntryEnd(body)), MakeEntry(key, value));
}

// Removes the first match only; a second line with the same key then becomes the one Get finds.
void IniText::DeleteKey(std::string_view section, std::string_view key) {
  const size_t body = FindBody(section);
  if (body == npos) return;
  const size_t i = FindKey(body, key);
  if (i != npos) m_lines.erase(At(i));
}

void IniText::DeleteSection(std::string_view section) {
  const size_t body = FindBody(section);
  if (body == npos) return;
  // Starts at body - 1 to take the header along; the part before the first header has none.
  // Comments and blank lines of the section go too.
  m_lines.erase(At(section.empty() ? body : body - 1), At(BodyEnd(body)));
}

void IniText::ReplaceSection(std::string_view section, const std::vector<std::string>& lines) {
  size_t body = FindBody(section);
  if (body == npos) body = AppendSection(section);
  // Comments among the entries are erased as well, while the blank lines before the next section
  // stay. The returned position remains valid for the insert because m_lines is not touched in
  // between.
  const auto pos = m_lines.erase(At(body), At(LastEntryEnd(body)));
  std::vector<Line> parsed;
  for (const std::string& raw : lines) parsed.push_back(ParseLine(raw));
  m_lines.insert(pos, parsed.begin(), parsed.end());
}
