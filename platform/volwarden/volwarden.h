// volwarden: the storage disks. A disk is a drive letter of the drive map (platform/win);
// it is valid when its folder exists, writable when this process may write there, and
// may take a file while its free space is at least the minimum (key MinFreeMB of section
// VOLWARDEN in the settings file given to Initialize, default 100).
#pragma once

int VOLWARDEN_Initialize(int mode, const char* settingsPath, int flags, int reserved);
int VOLWARDEN_UnInitialize();

// 0 when the drive may be written.
int VOLWARDEN_IsDiskWrite(char drive);
// Nonzero when the drive may take the file (free space at least the minimum).
int VOLWARDEN_IsDiskFull(char drive);
// 0 and the letter of the first valid, writable drive with room; nonzero when none.
int VOLWARDEN_GetValidDisk(int mode, int flags, char* drive);
