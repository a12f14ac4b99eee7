// Crash dumps of the service: on a fatal signal an async-signal-safe handler writes a report
// (signal, registers, backtrace, stack bytes, memory maps) into the folder Mdump beside the
// program, as "<name>_yyyy_mm_dd hh-mm-ss.dmp" in local time, then lets the process die of
// its signal as it would have. Dumps may hold secrets: folder and files are owner-only.
#pragma once

#include <csignal>

// Computes the dump name ("<name>_<n>" for instance n other than 0; without a name the
// program name and "_<n>" always), the folder and the dump level (DUMP_LEVEL of section LOG
// in "LOG.INI" of the program folder, default 0; nonzero adds the stack bytes), then installs
// the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT.
void InstallCrashHandler(const char* name);
// Replaces the dump name ("Application" for none or an empty one).
void SetCrashDumpName(const char* name);
// Puts back the handlers found at installation and forgets the name; for a normal exit.
void RemoveCrashHandler();
// The handler: writes the dump, then raises the signal again with its default action.
void WriteCrashDump(int sig, siginfo_t* info, void* context);
