// Keeps the installation's nginx running while the service runs: Debian's nginx started as
// "nginx -p <installation>/nginx/ -c conf/nginx.conf" (argv, never a shell), checked every
// 10 s, started again when none runs, all ended when more than two run, asked to quit at the end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/xThread.h"

// nginx processes that serve one nginx folder. A master of this user serves it when its
// command line names the folder with "-p" or its executable lies in the installation folder;
// its workers are its nginx children. A master with its workers is one nginx.
struct NginxProcesses {
    std::vector<pid_t> masters;
    std::vector<pid_t> all;  // masters and workers
};
NginxProcesses FindNginxProcesses(const std::string& nginxDir, const std::string& installDir);

class xNginxSvrRunner : public xThread {
public:
    // Creates and starts the one runner unless it exists; always true.
    static bool StartRunner(const std::string& key, const std::string& exeName);
    // Stops the runner, waits for its end (nginx asked to quit, then ended), deletes it.
    static void FreeRunner();
    // The runner while it exists, else null.
    static xNginxSvrRunner* GetRunner();
    // Period of the checks, 10000 ms; tests shorten it before StartRunner.
    static void SetCheckPeriodMs(uint32_t ms);

    ~xNginxSvrRunner() override;

    // found: an nginx of this installation runs (list: all its processes); otherwise it is
    // started now.
    void StartNginx(bool* found, NginxProcesses* list);
    // "nginx -s quit" for this installation, then ends by force what is left after a short wait.
    void QuitNginx();
    void KillNginx();
    // False only while a keeper guards the service (see IsGuardedByKeeper).
    bool NeedCheck();

    static std::string GetNginxDir();  // "<installation>/nginx/"

protected:
    void Execute() override;

private:
    xNginxSvrRunner(std::string key, std::string exeName);
    void TerminateListed(const NginxProcesses& list);
    bool RunNginxCommand(const std::vector<std::string>& extra, bool wait);

    const std::string m_key;
    const std::string m_exeName;
};

// The keeper's file "<installation>/NoltKeeper.ini" holds AUTOGUARD 1 for the data server.
bool IsGuardedByKeeper(const std::string& exeName);
