// Small system helpers: swapping, rounding, finding and ending a process.
#pragma once

#include <cstdint>
#include <string>

void xSwap(void*& a, void*& b);
void xSwap(float& a, float& b);
void xSwap(int& a, int& b);
// Half-way values go away from zero: 2.5 gives 3, -2.5 gives -3.
double xRound(double x);
// The first process whose executable name is the file name of `name` or that name without
// its extension, compared without case.
bool xGetProcessIdByName(const std::wstring& name, int* processId);
// True when this process may signal processes of other users (CAP_KILL).
bool xEnableDebugPrivilege();
// 1 when the process existed and was ended, else 0.
int xKillProcessById(int processId);
