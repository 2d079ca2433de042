#pragma once
// Running the korvane-cli binary as a subprocess, for the command-line tests.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvclitest
{

namespace fs = std::filesystem;

// A program's output, line by line.
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunResult
{
    int exitCode = -1;   // -1 when the program did not exit by itself
    int termSignal = 0;  // the signal that ended it (SIGABRT for an abort, SIGALRM for the time limit)
    std::string out;
    std::string err;
    long maxRssKb = 0;   // its peak resident memory (getrusage's ru_maxrss), in KB
};

// How a run differs from a plain one.
struct RunSetup
{
    // XDG_DATA_HOME for the program, which puts the user's kits in
    // <dataHome>/Korvane/Kits; empty passes the test's own environment on.
    fs::path dataHome;
    // HOME for the program; empty passes the test's own on.
    fs::path home;
    // Where its standard output goes instead of the captured file
    // ("/dev/full"); out is then empty.
    fs::path stdoutTo;
    // The largest file the program may write (RLIMIT_FSIZE), in bytes; a write
    // beyond it fails with EFBIG, which makes a file fail even for root. 0: no limit.
    rlim_t fileSizeLimit = 0;
    // The largest address space the program may use (RLIMIT_AS), in bytes: an
    // allocation beyond it fails as it does when memory runs out. 0: no limit.
    rlim_t addressSpaceLimit = 0;
    // A run that has not ended after this long is killed (SIGALRM), so a
    // command that would read or wait for ever fails its test instead of hanging it.
    unsigned timeLimitSeconds = 120;
};

// The environment and arguments of a korvane-cli run, put together before a
// fork: the child only calls async-signal-safe functions.
struct CliCommandLine
{
    CliCommandLine(const std::vector<std::string>& args, const RunSetup& setup)
    {
        argStore.push_back(KORVANE_CLI_PATH);
        argStore.insert(argStore.end(), args.begin(), args.end());
        for (auto& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        for (char** e = environ; *e != nullptr; ++e)
            if ((setup.dataHome.empty() || std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0)
                && (setup.home.empty() || std::strncmp(*e, "HOME=", 5) != 0))
                envStore.push_back(*e);
        if (!setup.dataHome.empty())
            envStore.push_back("XDG_DATA_HOME=" + setup.dataHome.string());
        if (!setup.home.empty())
            envStore.push_back("HOME=" + setup.home.string());
        for (auto& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    // In the child: the limits of setup, then korvane-cli in place of the child.
    [[noreturn]] void exec(const RunSetup& setup)
    {
        if (setup.fileSizeLimit > 0)
        {
            // Ignored, SIGXFSZ stays ignored across exec, and the write that
            // crosses the limit fails instead of killing the program.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit { setup.fileSizeLimit, setup.fileSizeLimit };
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        if (setup.addressSpaceLimit > 0)
        {
            const rlimit limit { setup.addressSpaceLimit, setup.addressSpaceLimit };
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
        }
        alarm(setup.timeLimitSeconds);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    std::vector<std::string> argStore, envStore;
    std::vector<char*> argv, envp;
};

// A korvane-cli run that has been started and not yet waited for.
struct StartedRun
{
    pid_t pid = -1;
    fs::path outPath, errPath;
    bool captureOut = true;
};

// Starts korvane-cli with args in folder dir; stdout and stderr are captured
// through files kept outside dir, so dir holds only what the program wrote.
inline StartedRun startCli(const std::vector<std::string>& args, const fs::path& dir, const fs::path& logDir,
                           const RunSetup& setup = {})
{
    StartedRun run;
    run.captureOut = setup.stdoutTo.empty();
    run.outPath = run.captureOut ? logDir / "stdout.txt" : setup.stdoutTo;
    run.errPath = logDir / "stderr.txt";
    CliCommandLine command(args, setup);

    run.pid = fork();
    if (run.pid == 0)
    {
        const int outFd = run.captureOut ? open(run.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                         : open(run.outPath.c_str(), O_WRONLY);
        const int errFd = open(run.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        command.exec(setup);
    }
    return run;
}

// Waits for a started run to end and collects what it printed.
inline RunResult waitForCli(const StartedRun& run)
{
    RunResult r;
    int status = 0;
    rusage usage {};
    if (run.pid < 0 || wait4(run.pid, &status, 0, &usage) != run.pid)
        return r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.maxRssKb = usage.ru_maxrss;
    r.out = run.captureOut ? readText(run.outPath) : std::string();
    r.err = readText(run.errPath);
    return r;
}

// Runs korvane-cli with args in folder dir (see startCli).
inline RunResult runCli(const std::vector<std::string>& args, const fs::path& dir, const fs::path& logDir,
                        const RunSetup& setup = {})
{
    return waitForCli(startCli(args, dir, logDir, setup));
}

// A private temporary folder per test: the program runs in work/, its output
// streams go to logs/, the user's kits live in data/Korvane/Kits (through
// XDG_DATA_HOME), and everything is removed afterwards.
class CliFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "korvane-cli-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        work = root / "work";
        logs = root / "logs";
        data = root / "data";
        fs::create_directories(work);
        fs::create_directories(logs);
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    RunResult run(const std::vector<std::string>& args, RunSetup setup = {})
    {
        setup.dataHome = data;
        return runCli(args, work, logs, setup);
    }

    // A run that the test waits for itself (waitForCli), to act while it runs.
    StartedRun start(const std::vector<std::string>& args, RunSetup setup = {})
    {
        setup.dataHome = data;
        return startCli(args, work, logs, setup);
    }

    // A run that must succeed quietly (stderr is no terminal here: no progress).
    RunResult runOk(const std::vector<std::string>& args)
    {
        RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r;
    }

    fs::path kitFolder() const { return data / "Korvane" / "Kits"; }

    fs::path root, work, logs, data;
};

} // namespace kvclitest
