// Makes writes past a file size fail in this process, as a full disk would. For children.
#pragma once

#include <cstdint>

// Writes beyond bytes fail with EFBIG instead of raising SIGXFSZ.
bool LimitFileSize(uint64_t bytes);
// Back to the hard limit.
void LiftFileSizeLimit();
