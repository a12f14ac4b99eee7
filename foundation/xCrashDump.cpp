/*
 * Works in two phases that share the globals below. InstallCrashHandler runs in normal context,
 * where it may allocate and read settings, and stores the name, folder, program path, level and
 * UTC offset. On a signal, WriteCrashDump builds the file path from them and WriteReport sends one
 * section after another through Line and raw system calls. A dump is written only while
 * g_installed is set and both name and folder are non-empty.
 */
#include "foundation/xCrashDump.h"

#include "foundation/ProgramLocation.h"
#include "platform/win/PrivateProfile.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Everything the handler needs is ready in fixed buffers before a crash: it may not allocate,
// lock or read settings.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathMax = 4096;
constexpr size_t kNameMax = 256;
constexpr size_t kStackBytes = 16 * 1024;

char g_name[kNameMax];
char g_folder[kPathMax];    // ends in "/"
bool g_folderIsMdump = false;
char g_program[kPathMax];
int g_level = 0;
long g_utcOffset = 0;       // seconds east of UTC when installed
bool g_installed = false;
// Entry i belongs to kSignals[i]; both loops over the signals rely on this pairing.
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
alignas(16) char g_altStack[64 * 1024];  // the handler still runs after a stack overflow

// Cuts text that does not fit and always adds the NUL. The source must not be null, and size must
// be at least 1.
void CopyText(char* out, size_t size, const char* text) {
    size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// A small append-only text buffer for the handler (snprintf is not async-signal-safe).
class Line {
public:
    Line& Text(const char* s) {
        while (*s && len_ < sizeof buf_ - 1) buf_[len_++] = *s++;
        buf_[len_] = '\0';
        return *this;
    }
    // Digits are gathered last first and then emitted in reverse: 7 with width 2 is stored as '7',
    // '0' and printed as "07". The sign is not counted in the width, which must not exceed the 24
    // places of digits.
    Line& Dec(long long v, int width = 0) {
        char digits[24];
        int n = 0;
        // Subtracting from zero in unsigned arithmetic also gives the right magnitude for the
        // smallest long long, where -v would overflow.
        unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        while (n < width) digits[n++] = '0';
        if (v < 0) Text("-");
        while (n) {
            char c[2] = {digits[--n], '\0'};
            Text(c);
        }
        return *this;
    }
    // Fills exactly width digits from the right, four bits each, so 5 with width 2 gives "05" and
    // higher digits are cut. The width must not exceed 2 * sizeof v.
    Line& Hex(uintptr_t v, int width = 16) {
        static const char kDigits[] = "0123456789abcdef";
        char s[2 * sizeof v + 1];
        for (int i = width - 1; i >= 0; --i, v >>= 4) s[i] = kDigits[v & 15];
        s[width] = '\0';
        return Text(s);
    }
    // Goes on after a partial write and gives up on an error. The buffer is emptied either way, so
    // the same Line can gather the next section.
    void WriteTo(int fd) {
        size_t off = 0;
        while (off < len_) {
            ssize_t n = write(fd, buf_ + off, len_ - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        len_ = 0;
        buf_[0] = '\0';
    }
    const char* c_str() const { return buf_; }

private:
    // Room for the longest dump path: 4095 bytes of folder, 255 of name and 24 of time stamp and
    // suffix make 4374.
    char buf_[kPathMax + 512];
    size_t len_ = 0;
};

struct Civil {
    int year, month, day, hour, minute, second;
};

// Local time from the clock and the offset of installation (localtime_r may take a lock).
Civil LocalNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long t = static_cast<long long>(ts.tv_sec) + g_utcOffset;
    long long days = t / 86400, rest = t % 86400;
    // Before 1970 the remainder can be negative; borrowing a day puts rest back into 0 to 86399.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (H. Hinnant's algorithm).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    // Years are counted from March so that the leap day falls at the end. For 1970-01-01 the
    // shifted count 719468 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence month 1, day
    // 1 and year 369 + 1600 + 1.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    return {year, month, static_cast<int>(doy - (153 * mp + 2) / 5 + 1),
            static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
            static_cast<int>(rest % 60)};
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

// Returns the stack pointer of the interrupted code, not of the handler, which may run on another
// stack. The 0 for other processors makes WriteStack write its heading only.
uintptr_t StackPointer(const ucontext_t* uc) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return 0;
#endif
}

void WriteRegisters(int fd, const ucontext_t* uc) {
    Line line;
    line.Text("Registers:\n");
#if defined(__x86_64__)
    static const struct { const char* name; int index; } kRegs[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
        {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
        {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
        {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
        {"r15", REG_R15}, {"eflags", REG_EFL}};
    for (const auto& r : kRegs)
        line.Text("  ").Text(r.name).Text(" 0x")
            .Hex(static_cast<uintptr_t>(uc->uc_mcontext.gregs[r.index])).Text("\n");
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i)
        line.Text("  x").Dec(i).Text(" 0x").Hex(uc->uc_mcontext.regs[i]).Text("\n");
    line.Text("  sp 0x").Hex(uc->uc_mcontext.sp).Text("\n  pc 0x").Hex(uc->uc_mcontext.pc)
        .Text("\n");
#else
    (void)uc;
    line.Text("  (not available on this processor)\n");
#endif
    line.WriteTo(fd);
}

// Stack bytes from the stack pointer up, read with process_vm_readv so that an unmapped page
// ends the dump instead of faulting again.
void WriteStack(int fd, uintptr_t sp) {
    Line line;
    line.Text("Stack from 0x").Hex(sp).Text(":\n");
    line.WriteTo(fd);
    unsigned char chunk[256];
    // At most 64 chunks of 256 bytes, each printed as 8 rows of 32. A short read ends the loop
    // like a failed one, and nothing of that chunk is printed.
    for (size_t done = 0; sp && done < kStackBytes; done += sizeof chunk) {
        iovec local{chunk, sizeof chunk};
        iovec remote{reinterpret_cast<void*>(sp + done), sizeof chunk};
        if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != sizeof chunk) break;
        for (size_t row = 0; row < sizeof chunk; row += 32) {
            line.Text("  ").Hex(sp + done + row).Text(" ");
            for (size_t i = 0; i < 32; ++i) line.Hex(chunk[row + i], 2);
            line.Text("\n");
        }
        line.WriteTo(fd);
    }
}

void CopyFile(int fd, const char* path) {
    int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(fd, buf, static_cast<size_t>(n)) != n) break;
    close(in);
}

// Each section reaches the file before the next one starts, so if a later step faults, what was
// written so far remains. backtrace_symbols_fd writes to fd directly, so the heading before it
// must be flushed first to keep the order.
void WriteReport(int fd, int sig, const siginfo_t* info, const ucontext_t* uc, const Civil& now) {
    Line line;
    line.Text("Crash report of ").Text(g_name).Text("\nProgram: ").Text(g_program)
        .Text("\nProcess: ").Dec(getpid()).Text("  thread: ").Dec(syscall(SYS_gettid))
        .Text("\nTime: ").Dec(now.year, 4).Text("-").Dec(now.month, 2).Text("-").Dec(now.day, 2)
        .Text(" ").Dec(now.hour, 2).Text(":").Dec(now.minute, 2).Text(":").Dec(now.second, 2)
        .Text("\nSignal: ").Dec(sig).Text(" (").Text(SignalName(sig)).Text(")");
    if (info)
        line.Text("  code ").Dec(info->si_code).Text("  address 0x")
            .Hex(reinterpret_cast<uintptr_t>(info->si_addr));
    line.Text("\nDump level: ").Dec(g_level).Text("\n");
    line.WriteTo(fd);
    if (uc) WriteRegisters(fd, uc);
    line.Text("Backtrace:\n").WriteTo(fd);
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), fd);
    if (g_level != 0 && uc) WriteStack(fd, StackPointer(uc));
    line.Text("Memory maps:\n").WriteTo(fd);
    CopyFile(fd, "/proc/self/maps");
}

}  // namespace

void WriteCrashDump(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (g_installed && g_name[0] && g_folder[0]) {
        // The result is ignored because the folder may exist already. If it could not be created,
        // open fails below and the process ends without a dump.
        if (g_folderIsMdump) mkdir(g_folder, 0700);  // its parent, the program folder, exists
        const Civil now = LocalNow();
        Line path;
        path.Text(g_folder).Text(g_name).Text("_").Dec(now.year, 4).Text("_").Dec(now.month, 2)
            .Text("_").Dec(now.day, 2).Text(" ").Dec(now.hour, 2).Text("-").Dec(now.minute, 2)
            .Text("-").Dec(now.second, 2).Text(".dmp");
        // A file of the same name is replaced; a planted link is not followed.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            WriteReport(fd, sig, info, static_cast<const ucontext_t*>(context), now);
            close(fd);
        }
    }
    errno = savedErrno;
    // SA_RESETHAND has put back the default action: the signal, pending until we return (or
    // the faulting instruction run again), ends the process as it would have without us.
    raise(sig);
}

void SetCrashDumpName(const char* name) {
    CopyText(g_name, sizeof g_name, name && *name ? name : "Application");
}

void InstallCrashHandler(const char* name) {
    const int index = GetInstanceIndex();
    std::string dumpName;
    if (name && *name)
        dumpName = index != 0 ? std::string(name) + "_" + std::to_string(index) : name;
    else
        dumpName = std::string(GetExeName()) + "_" + std::to_string(index);
    SetCrashDumpName(dumpName.c_str());

    const std::string exeDir = GetExeDir();
    if (!exeDir.empty()) {
        // exeDir is joined without a separator, so it has to end in a slash. Mdump itself is
        // created by the handler, not here.
        CopyText(g_folder, sizeof g_folder, (exeDir + "Mdump/").c_str());
        g_folderIsMdump = true;
        g_level = static_cast<int>(
            GetPrivateProfileIntA("LOG", "DUMP_LEVEL", 0, (exeDir + "LOG.INI").c_str()));
    } else {
        // Without a program folder there is no LOG.INI to look up either, so the level is 0 and
        // dumps go to the temporary folder.
        const char* tmp = getenv("TMPDIR");
        std::string folder = tmp && *tmp ? tmp : "/tmp";
        if (folder.back() != '/') folder += '/';
        CopyText(g_folder, sizeof g_folder, folder.c_str());
        g_folderIsMdump = false;
        g_level = 0;
    }
    // readlink adds no NUL, hence the byte kept free; on failure the path becomes empty.
    ssize_t n = readlink("/proc/self/exe", g_program, sizeof g_program - 1);
    g_program[n > 0 ? n : 0] = '\0';

    const time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    g_utcOffset = local.tm_gmtoff;

    // The first backtrace() loads libgcc: done here, not in the handler.
    void* frame[1];
    backtrace(frame, 1);

    // An alternate stack belongs to the thread that registers it, here the caller.
    stack_t alt{};
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof g_altStack;
    sigaltstack(&alt, nullptr);

    struct sigaction action{};
    action.sa_sigaction = WriteCrashDump;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // A repeated installation must not save the current actions: they are already this handler,
    // and RemoveCrashHandler would put it back instead of the original one.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &action, g_installed ? nullptr : &g_previous[i]);
    // Set last: a signal caught during a first installation is raised again without a dump.
    g_installed = true;
}

void RemoveCrashHandler() {
    // Without this check, a call before any installation would put the zeroed entries of
    // g_previous over handlers set by others.
    if (!g_installed) return;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
    g_name[0] = '\0';
}
