// framekit: the local recording writer. So far the library's start and end: Initialize
// hands out the handle that UnInitialize takes back.
#pragma once

typedef struct FRAMEKIT_LIB_TAG* FRAMEKIT_HANDLE;

FRAMEKIT_HANDLE FRAMEKIT_Initialize(int flags);
// 0 for the handle Initialize gave; nonzero for null or an unknown one.
int FRAMEKIT_UnInitialize(FRAMEKIT_HANDLE handle);
