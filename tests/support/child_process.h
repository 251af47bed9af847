// The built program as a child process that runs while a test talks to it: its own
// environment, a chosen standard input, signals.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.h"
#include "support/pty_pair.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace kasseta::test {

struct ChildOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // set over the test's own
    // A terminal to become standard input and the controlling terminal, in a new session
    // of which the program is the foreground; empty: standard input is /dev/null.
    std::string terminal;
    // Standard output and standard error go to that terminal too, as when a person watches.
    bool outputsOnTerminal = false;
    // When set, the disk is full for the program past this many bytes of one file: a write
    // beyond it fails ("File too large"), as RLIMIT_FSIZE makes it with SIGXFSZ ignored.
    rlim_t fileSizeLimit = 0;
};

// KASSETA_TEST_WRAPPER, when set, runs the program under another one, its words split at
// blanks: "valgrind --quiet --error-exitcode=99" checks every run of the command-line tests.
inline std::vector<std::string> WrapperWords() {
    std::vector<std::string> words;
    const char* wrapper = std::getenv("KASSETA_TEST_WRAPPER");
    std::istringstream text(wrapper != nullptr ? wrapper : "");
    for (std::string word; text >> word;) {
        words.push_back(word);
    }
    return words;
}

// What the program wrote to a file or pipe as the text the tests compare: the Windows build
// writes its standard streams as UTF-16 little-endian with CR LF line ends, the POSIX build
// as UTF-8 with LF line ends.
inline std::string StreamText(const std::string& bytes) {
    if (!TestingWindowsBuild()) {
        return bytes;
    }
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    std::string text;
    const std::string utf8 = Utf16ToUtf8(units);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (!(utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) {
            text += utf8[i];
        }
    }
    return text;
}

// Runs the built program in `folder`; standard output and standard error go to files.
class ChildProgram {
public:
    ChildProgram(const std::filesystem::path& folder, const std::vector<std::string>& args,
                 const ChildOptions& options = {}) {
        const std::string outPath = streams_ / "stdout";
        const std::string errPath = streams_ / "stderr";
        std::vector<std::string> strings = WrapperWords();
        strings.emplace_back(ProgramPath());
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            bool replaced = false;
            for (const auto& [name, value] : options.environment) {
                replaced = replaced || text.starts_with(name + "=");
            }
            if (!replaced) {
                environment.emplace_back(text);
            }
        }
        for (const auto& [name, value] : options.environment) {
            environment.push_back(name + "=" + value);
        }
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& s : strings) {
            argv.push_back(s.data());
        }
        for (auto& s : environment) {
            envp.push_back(s.data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            int in = -1;
            if (options.terminal.empty()) {
                in = open("/dev/null", O_RDONLY);
            } else {
                setsid();
                in = open(options.terminal.c_str(), O_RDWR);
                ioctl(in, TIOCSCTTY, 0);
            }
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || chdir(folder.c_str()) != 0) {
                _exit(127);
            }
            dup2(in, 0);
            dup2(options.outputsOnTerminal ? in : out, 1);
            dup2(options.outputsOnTerminal ? in : err, 2);
            if (options.fileSizeLimit != 0) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execvpe(argv[0], argv.data(), envp.data());  // the wrapper is found on PATH
            _exit(127);
        }
    }
    ~ChildProgram() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    void Signal(int signal) const { kill(pid_, signal); }
    pid_t pid() const { return pid_; }

    bool Running() {
        if (!exited_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return !exited_;
    }

    std::string Stdout() const { return StreamText(ReadText(streams_ / "stdout")); }
    std::string Stderr() const { return StreamText(ReadText(streams_ / "stderr")); }

    // Waits for the end; a program that does not end in time is killed (exit code 137).
    RunResult Finish(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (!WaitUntil([this] { return !Running(); }, timeout)) {
            Signal(SIGKILL);
            WaitUntil([this] { return !Running(); });
        }
        return {exitCode_, Stdout(), Stderr()};
    }

private:
    TempDir streams_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
};

// Runs the built program in `folder` on a disk that is full for any file past `bytes`.
inline RunResult RunKassetaOnFullDisk(const std::filesystem::path& folder,
                                      const std::vector<std::string>& args, rlim_t bytes) {
    ChildOptions options;
    options.fileSizeLimit = bytes;
    return ChildProgram(folder, args, options).Finish();
}

// Runs the built program in `folder` with standard input, output and error on a raw
// pseudo-terminal (no line end translation): what a person at a terminal sees, both streams
// in the order they were written. The exit code, and the terminal's text as `out`.
inline RunResult RunKassetaOnTerminal(const std::filesystem::path& folder,
                                      const std::vector<std::string>& args,
                                      ChildOptions options = {}) {
    PtyPair pty;
    termios raw = pty.SlaveSettings();
    cfmakeraw(&raw);
    tcsetattr(pty.slave(), TCSANOW, &raw);
    options.terminal = pty.slaveName();
    options.outputsOnTerminal = true;
    ChildProgram child(folder, args, options);
    Bytes seen;
    const auto drain = [&] {
        const Bytes more = pty.ReadMaster();
        seen.insert(seen.end(), more.begin(), more.end());
    };
    WaitUntil(
        [&] {
            drain();
            return !child.Running();
        },
        std::chrono::seconds(60));
    RunResult result = child.Finish();
    drain();
    result.out.assign(seen.begin(), seen.end());
    return result;
}

}  // namespace kasseta::test
