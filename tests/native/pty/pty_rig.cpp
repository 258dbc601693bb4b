#include "pty_rig.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kro::test {
namespace {

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void MakeRaw(int fd) {
    termios line{};
    if (tcgetattr(fd, &line) != 0) return;
    cfmakeraw(&line);
    tcsetattr(fd, TCSANOW, &line);
}

// Ends a child: SIGTERM, then SIGKILL if it has not gone within a second.
void EndChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) throw std::runtime_error("cannot run " + argv[0]);
    return pid;
}

}  // namespace

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    device_ = ptsname(master_);
    MakeRaw(master_);
    slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    MakeRaw(slave_);
}

PtyPair::~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

bool PtyPair::Write(const Bytes& bytes) {
    // The test's own end of the slave is let go first: the tool holds the
    // line for itself, and what it reads must not be read by the test.
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

Bytes PtyPair::Read(int limit_ms, int quiet_ms) {
    Bytes got;
    const double end = NowMs() + limit_ms;
    for (;;) {
        const double left = end - NowMs();
        if (left <= 0) break;
        pollfd wait{master_, POLLIN, 0};
        const int timeout = got.empty() ? static_cast<int>(left) + 1 : std::min(quiet_ms, static_cast<int>(left) + 1);
        const int ready = poll(&wait, 1, timeout);
        if (ready <= 0 || (wait.revents & POLLIN) == 0) {
            if (!got.empty()) break;
            // No end of the line open yet (the master sees a hang-up): look again shortly.
            if (ready > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        uint8_t chunk[1024];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n <= 0) break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

SocatPair::SocatPair(const std::string& folder) : first_(folder + "/first"), second_(folder + "/second") {
    pid_ = Spawn({"socat", "pty,raw,echo=0,link=" + first_, "pty,raw,echo=0,link=" + second_}, nullptr);
    for (int i = 0; i < 500 && !ready_; ++i) {
        struct stat info{};
        ready_ = stat(first_.c_str(), &info) == 0 && stat(second_.c_str(), &info) == 0;
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SocatPair::~SocatPair() { EndChild(pid_); }

Child::Child(const std::vector<std::string>& argv) : program_(argv.at(0)) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_ = Spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
}

Child::~Child() {
    if (status_ < 0) EndChild(pid_);
    // The rest of what it wrote: the program has ended, so the pipe ends too.
    for (pollfd wait{out_, POLLIN, 0}; poll(&wait, 1, 1000) > 0;) {
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) break;
        output_.append(chunk, static_cast<size_t>(n));
    }
    // A report of ASan, LSan or TSan ("ERROR: AddressSanitizer: ...",
    // "WARNING: ThreadSanitizer: ...") or of UBSan ("file:line:column: runtime error: ...").
    for (const char* report : {"Sanitizer:", ": runtime error:"}) {
        const size_t at = output_.find(report);
        if (at != std::string::npos) ADD_FAILURE() << program_ << " reported:\n" << output_.substr(output_.rfind('\n', at) + 1);
    }
    close(out_);
    if (in_ >= 0) close(in_);
}

void Child::Drain(int limit_ms) {
    pollfd wait{out_, POLLIN, 0};
    if (poll(&wait, 1, limit_ms) <= 0) return;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n > 0) output_.append(chunk, static_cast<size_t>(n));
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(limit_ms));  // the pipe closed: the program ended
}

bool Child::WaitFor(const std::string& text, int limit_ms) {
    const double end = NowMs() + limit_ms;
    while (output_.find(text) == std::string::npos) {
        const double left = end - NowMs();
        if (left <= 0) return false;
        Drain(std::min(50, static_cast<int>(left) + 1));
    }
    return true;
}

void Child::Type(const std::string& text) {
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("cannot type");
}

void Child::Signal(int signal) { kill(pid_, signal); }

int Child::Wait(int limit_ms) {
    const double end = NowMs() + limit_ms;
    while (status_ < 0 && NowMs() < end) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        Drain(10);
    }
    if (status_ >= 0) Drain(0);
    return status_;
}

const std::string& Child::output() {
    Drain(0);
    return output_;
}

TempFolder::TempFolder() {
    char pattern[] = "/tmp/kro-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace kro::test
