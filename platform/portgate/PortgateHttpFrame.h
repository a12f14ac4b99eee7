// Framing of HTTP requests on a connection: where the header block ends, which header fields
// it holds and how long the body is. The service reads its headers with the same reader, so
// the framer and the request parser never see two different header sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Position just past the blank line that ends the header block, or npos. The search
// starts at from (earlier bytes were searched already).
size_t FindHttpHeaderEnd(std::string_view buf, size_t from);

struct HttpHeaderField {
  std::string_view name;
  std::string_view value;  // as sent, blanks around it included
};

struct HttpHead {
  // 0 when the request can be framed; else the status it is refused with.
  int status = 0;
  int64_t contentLength = 0;
  // In order; lines without a colon or with an empty name carry no field.
  std::vector<HttpHeaderField> fields;
};

// Reads a header block (request line first; the blank line that ends it may be there or
// not). Refused with 400: a blank before a colon, a folded line, a NUL, a lone CR or LF, a
// Content-Length that is not a number or repeats with another value, Transfer-Encoding
// with Content-Length; with 501: Transfer-Encoding, which is not supported.
HttpHead ParseHttpHead(std::string_view head);
