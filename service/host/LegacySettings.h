// Readers and writers of neighbouring platform programs' settings, and service control by
// name. Nothing in the service calls them.
#pragma once

#include <sys/types.h>

#include <string>

// Service control through systemd; 0 or false when the service cannot be reached.
int StartServiceByName(const std::string& name);
int StopServiceByName(const std::string& name);
bool IsServiceRunning(const std::string& name);
// True when the service runs a process (its id in *processId).
bool GetServiceProcessId(const std::string& name, pid_t* processId);

// config.conf of the platform's web application beside the installation.
std::string GetWebConfigPath();
// CONFIG EnableAutoDown of that file is not 0 (default 1).
bool IsAutoDownEnabled();
// AUTOGUARD of the login server's section in "NoltKeeper.ini".
void WriteSignondAutoGuard(int value);
// CONFIG MD5LOG and Version of "NoltSignond.ini", read on the first call and kept.
int ReadSignondMd5Log();
int ReadSignondVersion();
bool IsSignondVersion1();
bool IsSignondVersion2();
// The port of the first Connector with a port in the first Service of
// "<folder>conf/server.xml"; 0 when there is none.
int ReadServerXmlPort(const std::string& folder);

// 32 hexadecimal characters, no terminator.
void FillFixedHexText(char out[32]);
bool IsTypeSixMatch(int a, int b);
