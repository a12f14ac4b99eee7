// The converter's console log: a message shows when its level reaches the threshold.
#pragma once

// Threshold of the run ("--log-level"); 2 until set.
void SetLogPrintLevel(int level);
int GetLogPrintLevel();

// Formats the wide text (of any length), adds a line feed when it has none, writes it.
void LogPrint(int level, const wchar_t* format, ...);
// Writes the wide text whatever the threshold.
void ConsoleWrite(const wchar_t* format, ...);
