/*
 * Turns "Range" header values into a start and an end one past the last byte. Both readers drop
 * everything up to the "=", split at the first "-" and read the numbers through LeadingNumber. One
 * fills 32-bit positions without knowing the file; the other fits the range to a known size and
 * tells whether any byte is left to send.
 */
#include "service/http/HttpRange.h"

#include "foundation/xStringUtils.h"

namespace {

constexpr uint64_t kMaxPosition = 0xFFFFFFFFu;
// A sixteenth of the full range leaves room for the next digit step (v * 10 + 9) and for the later
// + 1 without wrapping.
constexpr uint64_t kMaxPosition64 = UINT64_MAX / 16;

// Like atoi: blanks, an optional sign, then the leading digits; a "-" sign gives 0 since a
// position cannot be negative. Held at the cap, so that a huge value cannot wrap.
uint64_t LeadingNumber(const std::string& text, uint64_t cap = kMaxPosition) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    // Applied after each digit, since a check after the loop would come too late for a value that
    // had already wrapped.
    if (v > cap) v = cap;
  }
  return negative ? 0 : v;
}

}  // namespace

int ParseHttpRange(const std::string& value, uint32_t& start, uint32_t& end) {
  size_t eq = value.find('=');
  std::string spec = xTrimA(eq == std::string::npos ? value : value.substr(eq + 1));
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return 1;
  std::string first = xTrimA(spec.substr(0, dash));
  std::string last = xTrimA(spec.substr(dash + 1));
  if (!first.empty()) start = static_cast<uint32_t>(LeadingNumber(first));
  if (!last.empty()) {
    // The + 1 is done in 64 bits: 0xFFFFFFFF becomes 0x100000000, which the next line holds at the
    // cap instead of letting the cast make it 0.
    uint64_t v = LeadingNumber(last) + 1;
    end = static_cast<uint32_t>(v > kMaxPosition ? kMaxPosition : v);
  }
  return 1;
}

bool ResolveHttpRange(const std::string& value, uint64_t size, uint64_t& start, uint64_t& end) {
  size_t eq = value.find('=');
  std::string spec = xTrimA(eq == std::string::npos ? value : value.substr(eq + 1));
  size_t dash = spec.find('-');
  if (dash != std::string::npos) {
    std::string first = xTrimA(spec.substr(0, dash));
    std::string last = xTrimA(spec.substr(dash + 1));
    // A suffix range: "-500" of 2000 bytes gives 1500 to 2000, and of 300 bytes the whole file.
    if (first.empty() && !last.empty()) {
      const uint64_t n = LeadingNumber(last, kMaxPosition64);
      if (n == 0) return false;
      start = n < size ? size - n : 0;
      end = size;
    } else {
      if (!first.empty()) start = LeadingNumber(first, kMaxPosition64);
      // "0-99" gives start 0 and end 100; "100-" runs to the size.
      end = last.empty() ? size : LeadingNumber(last, kMaxPosition64) + 1;
    }
  }
  if (end > size) end = size;
  // A reversed range ("9-3") holds no byte of the file either.
  return start < size && start < end;
}
