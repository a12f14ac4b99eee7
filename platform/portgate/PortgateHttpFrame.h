// Framing of HTTP requests on a connection: where the header block ends, how long the body is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Position just past the blank line that ends the header block, or npos. The search
// starts at from (earlier bytes were searched already).
size_t FindHttpHeaderEnd(std::string_view buf, size_t from);
// The Content-Length of a header block: 0 without one, -1 when malformed or repeated
// with another value.
int64_t ParseContentLength(std::string_view head);
