/*
 * Runs one background thread that keeps an nginx alive for this installation and takes it down at
 * the end. StartRunner creates the thread; Execute starts nginx, then wakes once per period to
 * look again until FreeRunner asks it to end, and finally quits and kills what is left. No pid is
 * remembered from one round to the next: each step searches the process table afresh through
 * FindNginxProcesses, so an nginx that was already running is taken over instead of being started
 * twice.
 */
#include "service/host/xNginxSvrRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "foundation/CFileLogger.h"
#include "foundation/CreateDirTree.h"
#include "foundation/ProgramLocation.h"
#include "foundation/xLazyInstance.h"
#include "platform/win/PrivateProfile.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinProcessList.h"
#include "platform/win/WinTypes.h"
#include "service/core/InstallFolderProcesses.h"

namespace {

constexpr const char* kNginxName = "nginx.exe";
constexpr const char* kDebianNginx = "/usr/sbin/nginx";
// Relative to the nginx folder, which is nginx's prefix (-p).
const std::vector<std::string> kNginxFiles = {"-c", "conf/nginx.conf", "-e", "logs/error.log"};
constexpr const char* kKeeperSection = "NoltVaultd_6E1D2B7C4A9F4F0B8C3E5A1D7B2F9C40";
constexpr int kQuitCommandWaitMs = 5000;
constexpr int kQuitWaitMs = 3000;
constexpr int kPollMs = 50;
// Two masters are left alone; a third makes the check end them all.
constexpr size_t kMaxMasters = 2;

xLazyInstance<xNginxSvrRunner> g_runner;
// Atomic because another thread may set it while the runner reads it; a change counts from the
// next sleep on.
std::atomic<uint32_t> g_checkPeriodMs{10000};

std::string NginxProgram() { return access(kDebianNginx, X_OK) == 0 ? kDebianNginx : "nginx"; }

// The words of a process's command line; nginx joins its arguments into its title
// ("nginx: master process /usr/sbin/nginx -p /x/nginx/ ..."), so blanks separate too.
std::vector<std::string> CommandWords(pid_t pid) {
    std::vector<std::string> words;
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The process may have ended since the snapshot. Without words it names no folder, so it isn't
    // taken for ours by its command line.
    if (fd < 0) return words;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 65536) text.append(buf, n);
    close(fd);
    std::string word;
    for (char c : text) {
        // Empty words are dropped, so several separators in a row count as one.
        if (c == '\0' || c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Makes "/x/nginx/" and "/x/nginx" compare equal, while "/" alone stays as it is.
std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "-p <folder>" or "-p<folder>" names the nginx folder.
bool NamesPrefix(const std::vector<std::string>& words, const std::string& nginxDir) {
    const std::string want = WithoutSlash(nginxDir);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "-p" && i + 1 < words.size() && WithoutSlash(words[i + 1]) == want)
            return true;
        if (words[i].size() > 2 && words[i].compare(0, 2, "-p") == 0 &&
            WithoutSlash(words[i].substr(2)) == want)
            return true;
    }
    return false;
}

}  // namespace

NginxProcesses FindNginxProcesses(const std::string& nginxDir, const std::string& installDir) {
    NginxProcesses found;
    std::vector<ProcessEntry> all;
    // A failed snapshot gives the same empty result as no nginx running.
    if (!SnapshotProcesses(&all)) return found;
    const uid_t me = getuid();
    std::vector<const ProcessEntry*> nginx;
    for (const ProcessEntry& p : all)
        if (IsProcessNameMatch(kNginxName, p)) nginx.push_back(&p);
    std::set<pid_t> masters;
    for (const ProcessEntry* p : nginx) {
        // Processes of other users cannot become masters, but they stay in the nginx list because
        // the second pass may find them to be workers.
        if (p->uid != me) continue;
        // The test for an empty folder is needed because an empty prefix would match every path.
        const bool fromInstall =
            !installDir.empty() && p->exePath.compare(0, installDir.size(), installDir) == 0;
        if (fromInstall || NamesPrefix(CommandWords(p->pid), nginxDir)) masters.insert(p->pid);
    }
    // A worker names no folder; it belongs to the master that is its parent (and runs as the
    // configured user when the master runs as root).
    for (const ProcessEntry* p : nginx) {
        if (masters.count(p->parentId)) {
            // A worker whose executable lies in the installation was taken for a master in the
            // first pass. With master 100 and its child 101 both in the set, 101 is removed here,
            // which also keeps it from being listed twice.
            masters.erase(p->pid);
            found.all.push_back(p->pid);
        }
    }
    for (pid_t pid : masters) {
        found.masters.push_back(pid);
        found.all.push_back(pid);
    }
    // The fixed order lets callers compare two results directly; masters are already ascending
    // because they come from a set.
    std::sort(found.all.begin(), found.all.end());
    return found;
}

bool IsGuardedByKeeper(const std::string& /*exeName*/) {
    const std::string file = std::string(GetParentDir()) + "NoltKeeper.ini";
    // A missing file or key reads as 0 and so means not guarded.
    return GetPrivateProfileIntA(kKeeperSection, "AUTOGUARD", 0, file.c_str()) == 1;
}

xNginxSvrRunner::xNginxSvrRunner(std::string key, std::string exeName)
    : m_key(std::move(key)), m_exeName(std::move(exeName)) {}

// The thread uses this object's members, so it must have ended before they are destroyed.
xNginxSvrRunner::~xNginxSvrRunner() { StopAndWait(); }

bool xNginxSvrRunner::StartRunner(const std::string& key, const std::string& exeName) {
    g_runner.Get([&] {
        auto* runner = new xNginxSvrRunner(key, exeName);
        runner->Start();
        return runner;
    });
    return true;
}

void xNginxSvrRunner::FreeRunner() {
    g_runner.Delete([](xNginxSvrRunner* runner) {
        runner->Terminate();
        // The wait includes Execute's closing steps, with up to 5 s for the quit command and about
        // 3 s for the processes to go.
        runner->WaitFor(INFINITE);
        usleep(100 * 1000);
    });
}

xNginxSvrRunner* xNginxSvrRunner::GetRunner() { return g_runner.Find(); }

void xNginxSvrRunner::SetCheckPeriodMs(uint32_t ms) { g_checkPeriodMs = ms; }

std::string xNginxSvrRunner::GetNginxDir() { return std::string(GetParentDir()) + "nginx/"; }

// A quit becomes "-p <dir> -c conf/nginx.conf -e logs/error.log -s quit"; the same folder and
// configuration as at the start lead nginx to the right pid file. True means only that the command
// was started, since the outcome of the wait isn't looked at.
bool xNginxSvrRunner::RunNginxCommand(const std::vector<std::string>& extra, bool wait) {
    const std::string dir = GetNginxDir();
    std::vector<std::string> args{"-p", dir};
    args.insert(args.end(), kNginxFiles.begin(), kNginxFiles.end());
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessHandle handle;
    if (!StartProcess(NginxProgram(), args, dir, true, wait ? &handle : nullptr)) return false;
    if (wait) handle.Wait(kQuitCommandWaitMs);
    return true;
}

void xNginxSvrRunner::StartNginx(bool* found, NginxProcesses* list) {
    *found = false;
    *list = FindNginxProcesses(GetNginxDir(), GetParentDir());
    if (!list->masters.empty()) {
        GetFileLogger()->WriteLog(1, "xNginxSvrRunner::StartNginx Find Process nginx.exe us true\n");
        *found = true;
        return;
    }
    // nginx makes the last level of its paths itself, not their parents.
    CreateDirTree((GetNginxDir() + "logs/").c_str());
    CreateDirTree((GetNginxDir() + "temp/").c_str());
    // found stays false and list empty for the nginx started here; the next check is the first to
    // see it.
    RunNginxCommand({}, false);  // nginx goes to the background by itself
    GetFileLogger()->WriteLog(2, "xNginxSvrRunner::StartNginx  Nginx stared.");
}

void xNginxSvrRunner::TerminateListed(const NginxProcesses& list) {
    // The list holds workers too, because a master ended by force can leave its workers running.
    for (pid_t pid : list.all) TerminateProcessById(pid);
}

void xNginxSvrRunner::QuitNginx() {
    if (FindNginxProcesses(GetNginxDir(), GetParentDir()).masters.empty()) return;
    RunNginxCommand({"-s", "quit"}, true);
    // Looks up to 3000 / 50 = 60 times and waits for the workers as well, since a graceful quit
    // lets them finish their open requests first.
    for (int waited = 0; waited < kQuitWaitMs; waited += kPollMs) {
        if (FindNginxProcesses(GetNginxDir(), GetParentDir()).all.empty()) return;
        usleep(kPollMs * 1000);
    }
}

void xNginxSvrRunner::KillNginx() {
    TerminateListed(FindNginxProcesses(GetNginxDir(), GetParentDir()));
}

bool xNginxSvrRunner::NeedCheck() {
    // Both conditions must hold for a round to be skipped. They are read anew each time, so a
    // change of the keeper's setting works from the next round on.
    return !(IsRunningFromInstallFolder(m_key) && IsGuardedByKeeper(m_exeName));
}

void xNginxSvrRunner::Execute() {
    bool found = false;
    NginxProcesses list;
    // The first start doesn't ask NeedCheck; only the later rounds do.
    StartNginx(&found, &list);
    GetFileLogger()->WriteLog(2, "xNginxSvrRunner::Execute: StartNginx(bFoundProcess=%d)",
                              found ? 1 : 0);
    while (!IsTerminated()) {
        SleepMs(g_checkPeriodMs);
        // Asked again because the end may have been requested during the sleep, and nginx must not
        // be started once more then.
        if (IsTerminated()) break;
        if (!NeedCheck()) continue;
        StartNginx(&found, &list);
        if (found && list.masters.size() > kMaxMasters) {
            GetFileLogger()->WriteLog(2, "Too many nginx found, stop some instances.");
            // Nothing is started in this round: with three masters all end now, and the next check
            // that runs finds none and starts one.
            TerminateListed(list);
        }
    }
    // The polite quit comes first so that open requests can finish; KillNginx then searches again
    // and ends what remains.
    QuitNginx();
    KillNginx();
}
