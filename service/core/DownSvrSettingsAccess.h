// The settings that the SQL functions and the HTTP interface read, from the process-wide settings object,
// which its owner registers once it is constructed; before that, the settings' defaults.
#pragma once

#include <string>

class CDownSvrSettings;
struct DownSvrDownloadSettings;

namespace DownSvrSettingsAccess {

void Register(CDownSvrSettings* settings);
int GetDownFileTaskReservedDays();  // DownFileTaskReservedDays, read without the lock
int GetMaxFailed();                 // MaxFailed, read under the settings lock
int GetMaxDay();                    // MaxDay of section DOWNLOAD, under the settings lock
bool IsSkipSearchTimeOut(int fileAttr);  // SkipSearchTimeOut lists it, under the lock
int GetAutoDownNetworkSupport();    // [Settings] AutoDownNetworkSupport of "AppConfig.ini"
int GetOutOfMemorySizeMB();
// SERVER_IDNO (read at construction only), "D1" before the settings exist.
std::string GetServerIDNO();
// The HTTP limits and the download-address codec switch, read without the lock.
int GetMaxHttpSession();
int GetMaxHttpReqDownFile();
int GetMaxHttpReqDownFilePerIPAddr();
int GetHttpClientSessionIdleTimeoutSeconds();
int GetIsHttpReqDownloadFileAESEnable();
int GetIsMuxcoreDebugEnable();
// Section DOWNLOAD read afresh (the defaults before the settings exist); true.
bool LoadDownloadSettings(DownSvrDownloadSettings& out);

}  // namespace DownSvrSettingsAccess
