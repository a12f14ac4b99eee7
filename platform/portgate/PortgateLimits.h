// Sizes and times of the library, in one place.
#pragma once

#include <cstddef>

// Longest binary message (header included); a longer length field closes the connection.
#define PORTGATE_MAX_MESSAGE (4u * 1024u * 1024u)
// Longest HTTP header block and body.
#define PORTGATE_MAX_HTTP_HEADER (64u * 1024u)
#define PORTGATE_MAX_HTTP_BODY (4u * 1024u * 1024u)
// Most bytes a connection buffers unread: one largest frame and what follows it.
#define PORTGATE_MAX_BUFFERED (PORTGATE_MAX_MESSAGE + PORTGATE_MAX_HTTP_HEADER + 65536u)
// A connection without traffic for this long is closed, until told otherwise.
#define PORTGATE_DEFAULT_RECV_TIMEOUT_SEC 120u
// Longest wait for the peer to close after our side has finished sending.
#define PORTGATE_LINGER_MS 2000
// Defaults of the bounds of a served port (PortgateServLimits).
#define PORTGATE_DEFAULT_MAX_BUFFERED_BYTES (256ull * 1024u * 1024u)
#define PORTGATE_DEFAULT_MAX_CONNECTIONS 10000u
#define PORTGATE_DEFAULT_MAX_CONNECTIONS_PER_ADDR 1000u
#define PORTGATE_DEFAULT_HEADER_TIMEOUT_MS 60000u
// What each connection may buffer outside the bound of all connections together, so that a
// small request is read even while large unfinished frames use the whole bound.
#define PORTGATE_UNCOUNTED_BYTES (64u * 1024u)
// I/O threads of the library.
#define PORTGATE_THREADS 8
