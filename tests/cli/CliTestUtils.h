#pragma once
// Running the korvane-cli binary as a subprocess, for the command-line tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvclitest
{

namespace fs = std::filesystem;

inline std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs korvane-cli with args in folder dir; stdout and stderr are captured
// through files kept outside dir, so dir holds only what the program wrote.
inline RunResult runCli(const std::vector<std::string>& args, const fs::path& dir, const fs::path& logDir)
{
    const fs::path outPath = logDir / "stdout.txt";
    const fs::path errPath = logDir / "stderr.txt";

    std::vector<std::string> argStore;
    argStore.push_back(KORVANE_CLI_PATH);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0)
    {
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }

    RunResult r;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readText(outPath);
    r.err = readText(errPath);
    return r;
}

// A private temporary folder per test: the program runs in work/, its output
// streams go to logs/, and everything is removed afterwards.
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
        fs::create_directories(work);
        fs::create_directories(logs);
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    RunResult run(const std::vector<std::string>& args) { return runCli(args, work, logs); }

    fs::path root, work, logs;
};

} // namespace kvclitest
