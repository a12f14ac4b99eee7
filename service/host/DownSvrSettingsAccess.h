// The two settings that the SQL functions read, from the process-wide settings object.
#pragma once

namespace DownSvrSettingsAccess {

int GetDownFileTaskReservedDays();  // DownFileTaskReservedDays, read without the lock
int GetMaxFailed();                 // MaxFailed, read under the settings lock

}  // namespace DownSvrSettingsAccess
