// Where the running program lies, and which instance it is. Folders end in "/". Values are
// computed on first use (safe during static construction) and kept for the whole run.
#pragma once

#include <cstdint>
#include <string>

// Full path of the executable (from /proc/self/exe); empty when it cannot be read.
std::string GetExePath();
// Folder of the executable (from /proc/self/exe).
const char* GetExeDir();
const char* GetAppDir();
const wchar_t* GetAppDirW();
// Folder of the module that holds `address` (null: the executable), copied into out[260].
bool GetModuleDir(const void* address, char* out);
bool GetModuleDirW(const void* address, wchar_t* out);
// Base name of the executable: between the last "/" and the last dot.
const char* GetExeName();
// Parent of the executable's folder; the service keeps its settings files there.
const char* GetParentDir();
// The module's file name with its extension replaced by ".ini", in the module's own folder
// (inOwnFolder non-zero) or in the executable's folder.
bool GetModuleIniPath(const void* address, char* out, int inOwnFolder);
// The same with the folder fixed: the executable's, and the module's own.
bool GetModuleIniPathInExeDir(const void* address, char* out);
bool GetModuleIniPathInModuleDir(const void* address, char* out);
// The user's configuration folder ($XDG_CONFIG_HOME, else $HOME/.config/), not created.
bool GetAppDataFolder(char* out);
// The same folder as a text; empty when it cannot be told.
std::string GetAppDataFolder();
// Full path of the module that holds the address (null: the executable).
std::string GetModulePath(const void* address);

// "/instanceindex=" n of the command line; 0 when absent, not at the start of its argument,
// or negative.
int32_t GetInstanceIndex();
// The same over an argument vector (the program path included).
int32_t ParseInstanceIndexArgs(int argc, const char* const* argv);
