// volwarden's disk dialog: the storage disks of the drive map, shown inside a host window
// of the caller, edited there and saved on request. Results are 0 for success.
#pragma once

// The language of the dialog's texts (a language name such as "english").
int VOLWARDEN_SetLanguage(const char* name);
// Shows the disk configuration inside the host window (a wxWindow*); *handle names it for
// VOLWARDEN_SaveDiskConfig.
int VOLWARDEN_ShowDiskManage(void* hostWindow, void** handle);
// 0 when the disk configuration was saved; otherwise the operator has been told why.
int VOLWARDEN_SaveDiskConfig(void* handle);
