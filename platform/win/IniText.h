// The text of an INI file as lines, with the lookups and edits of the private-profile functions:
// names compared without case (ASCII), names and values trimmed, lines that are not touched kept
// as they were, lines written with CR LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniText {
 public:
  static IniText Parse(std::string_view content);
  std::string Serialize() const;

  // The trimmed value (quotes kept) of the first matching key of the first matching section.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;
  // "key=value" (or a bare line) per entry of the section, comments skipped; none when missing.
  std::optional<std::vector<std::string>> SectionLines(std::string_view section) const;

  void Set(std::string_view section, std::string_view key, std::string_view value);
  void DeleteKey(std::string_view section, std::string_view key);
  void DeleteSection(std::string_view section);
  // Replaces every entry of the section by `lines` (created at the end when missing).
  void ReplaceSection(std::string_view section, const std::vector<std::string>& lines);

 private:
  enum class Kind { Blank, Comment, Section, Entry };
  struct Line {
    std::string raw;
    Kind kind = Kind::Blank;
    std::string name;   // section or key name, trimmed
    std::string value;  // trimmed value of an entry
    bool hasValue = false;
  };
  static Line ParseLine(std::string raw);
  static Line MakeEntry(std::string_view key, std::string_view value);
  size_t FindBody(std::string_view section) const;
  size_t BodyEnd(size_t body) const;
  size_t FindKey(size_t body, std::string_view key) const;
  size_t AppendSection(std::string_view section);
  size_t LastEntryEnd(size_t body) const;
  std::vector<Line>::iterator At(size_t i);

  std::vector<Line> m_lines;
  bool m_bom = false;
};

bool IniNameEquals(std::string_view a, std::string_view b);
