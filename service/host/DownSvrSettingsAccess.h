// The two settings that the SQL functions read, from the process-wide settings object,
// which its owner registers once it is constructed; before that, the settings' defaults.
#pragma once

class CDownSvrSettings;

namespace DownSvrSettingsAccess {

void Register(CDownSvrSettings* settings);
int GetDownFileTaskReservedDays();  // DownFileTaskReservedDays, read without the lock
int GetMaxFailed();                 // MaxFailed, read under the settings lock

}  // namespace DownSvrSettingsAccess
