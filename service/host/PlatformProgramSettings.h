// Readers and writers of the settings files of neighbouring platform programs, in the
// installation folder (the parent of the program folder).
#pragma once

#include <string>

// config.conf of the platform's web application under "tomcat/webapps/".
std::string GetWebConfigPath();
// CONFIG EnableAutoDown of the web application's config.conf is not 0 (default 1).
bool IsAutoDownEnabled();
// AUTOGUARD of the login server's section in the keeper's "NoltKeeper.ini".
void WriteSignondAutoGuard(int value);
// CONFIG MD5LOG and Version of the login server's "NoltSignond.ini": read on the first
// call, the kept value afterwards.
int ReadSignondMd5Log();
int ReadSignondVersion();
bool IsSignondVersion1();
bool IsSignondVersion2();
