// Runs one test of the running test program again from a copy of the program in a folder of
// its own, so that the copy's program folder (and what lies in it) is the test's choice.
// The test run by the copy is a DISABLED_ one, so it runs only when asked for.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

class TestProgramCopy {
public:
    // subfolder: where in the new folder the copy goes ("bin/" for an installation layout).
    explicit TestProgramCopy(const std::string& subfolder = "") {
        namespace fs = std::filesystem;
        fs::create_directories(std::string(NOLT_BINARY_DIR) + "/tmp");
        std::string pattern = std::string(NOLT_BINARY_DIR) + "/tmp/progXXXXXX";
        if (mkdtemp(pattern.data())) m_root = pattern + "/";
        m_folder = m_root + subfolder;
        fs::create_directories(m_folder);
        m_program = m_folder + "testprog";
        fs::copy_file("/proc/self/exe", m_program);
        fs::permissions(m_program, fs::perms::owner_all);
    }
    ~TestProgramCopy() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TestProgramCopy(const TestProgramCopy&) = delete;
    TestProgramCopy& operator=(const TestProgramCopy&) = delete;

    // The copy's program folder, ending in "/".
    const std::string& Folder() const { return m_folder; }
    // The new folder that holds it (its installation folder with a "bin/" subfolder).
    const std::string& Root() const { return m_root; }
    void AddFile(const std::string& source, const std::string& name) {
        std::filesystem::copy_file(source, m_folder + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Runs the test (e.g. "Suite.DISABLED_Case") in the copy; the wait status of the copy.
    int Run(const std::string& test, const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{m_program, "--gtest_filter=" + test,
                                      "--gtest_also_run_disabled_tests"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, m_program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = -1;
        waitpid(pid, &status, 0);
        return status;
    }
    // True when the copy's test passed and reached its end (MarkDone), so a test name that
    // matches nothing does not pass.
    bool Passes(const std::string& test, const std::vector<std::string>& extra = {}) const {
        std::filesystem::remove(m_folder + "done");
        int status = Run(test, extra);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               std::filesystem::exists(m_folder + "done");
    }
    // Called by the copy's test at its end: leaves "done" in the copy's own folder.
    static void MarkDone() {
        FILE* f = fopen((OwnFolder() + "done").c_str(), "w");
        if (f) fclose(f);
    }
    // The running program's folder, ending in "/".
    static std::string OwnFolder() {
        return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    }

private:
    std::string m_root;
    std::string m_folder;
    std::string m_program;
};
