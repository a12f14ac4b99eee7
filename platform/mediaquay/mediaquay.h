// mediaquay: searches of a recorder's files. So far the library's start and end.
#pragma once

int MEDIAQUAY_Initialize(int flags);
int MEDIAQUAY_UnInitialize();
