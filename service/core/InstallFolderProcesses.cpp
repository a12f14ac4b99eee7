/*
 * Both functions search by name only below GetParentDir(), so a same-named program running from
 * elsewhere is neither reported nor ended.
 */
#include "service/core/InstallFolderProcesses.h"

#include <vector>

#include "foundation/ProgramLocation.h"
#include "platform/win/WinProcessList.h"

bool IsRunningFromInstallFolder(const std::string& name) {
    pid_t id = 0;
    std::vector<pid_t> list;
    return FindProcessesInFolder(name, GetParentDir(), &id, &list) != 0;
}

int KillProcessByExeName(const std::string& name) {
    return KillProcessesInFolder(name, GetParentDir()) ? 1 : 0;
}
