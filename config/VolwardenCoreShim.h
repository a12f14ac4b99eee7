// Stand-in for volwarden's start-up calls until platform/volwarden lands on main.
#pragma once

int VOLWARDEN_Initialize(int mode, const char* settingsPath, int flags, int reserved);
int VOLWARDEN_UnInitialize();
