/*
 * Allocates and releases the zeroed send buffer behind a descriptor.
 */
#include "platform/bufyard/bufyard.h"

#include <cstring>
#include <new>

int BUFYARD_GetNetIOBuffer(NETIO_BUFFER* desc) {
  if (!desc) return 1;
  desc->pBuf = new (std::nothrow) BYTE[BUFYARD_NETIO_SIZE]();
  if (!desc->pBuf) return 1;
  desc->wSize = BUFYARD_NETIO_SIZE;
  desc->wLen = 0;
  return 0;
}

void BUFYARD_FreeNetIOBuffer(NETIO_BUFFER* desc) {
  if (!desc) return;
  delete[] desc->pBuf;
  // Clearing pBuf lets a second call pass, since delete[] of null does nothing.
  memset(desc, 0, sizeof(*desc));
}
