/*
 * Runs tools as child processes and gives them serial lines to open, so that a test can drive a
 * line and read what the tools print. A PtyPair keeps one end for the test, while a SocatPair
 * offers two path names for programs to open. A Child's output comes in only while one of its
 * methods reads the pipes through Drain, which files it by stream and also joins it in one text
 * for searches and for the sanitizer check at destruction. Spawn starts the processes, and
 * EndChild stops and reaps those still running.
 */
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
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kro::test {
namespace {

// Steady clock, so a change of the system time neither stretches nor cuts a deadline.
double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Raw mode stops the terminal layer from echoing, translating CR and LF, or turning bytes such as
// 0x03 into signals, so binary frames pass unchanged.
void MakeRaw(int fd) {
    termios line{};
    if (tcgetattr(fd, &line) != 0) return;
    cfmakeraw(&line);
    tcsetattr(fd, TCSANOW, &line);
}

// Ends a child: SIGTERM, then SIGKILL if it has not gone within a second.
void EndChild(pid_t pid) {
    // kill() with 0 or -1 would signal the test's own process group or every process it may reach.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The pointers lead into argv's own strings, which outlive the call; the list must end in a null
// pointer. A program named without a slash is looked up in PATH, and it gets the test's
// environment.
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
    // Close-on-exec matters here: a child that inherited a copy of this descriptor would keep the
    // line up after CloseMaster.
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
    // A short write counts as failure; the rest is not sent.
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

Bytes PtyPair::Take(size_t most) {
    Bytes got(most);
    pollfd wait{master_, POLLIN, 0};
    const ssize_t count = poll(&wait, 1, 0) > 0 && (wait.revents & POLLIN) ? read(master_, got.data(), most) : 0;
    got.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return got;
}

Bytes PtyPair::Read(int limit_ms, int quiet_ms) {
    Bytes got;
    const double end = NowMs() + limit_ms;
    for (;;) {
        const double left = end - NowMs();
        if (left <= 0) break;
        pollfd wait{master_, POLLIN, 0};
        // Before the first byte the wait may use all the time left; after it, only quiet_ms. With
        // limits of 1000 and 100, bytes at 300 ms and then silence return at about 400 ms. The +1
        // rounds a fraction of a millisecond up, so the last wait does not become a busy loop of
        // zero timeouts.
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

SocatPair::SocatPair(const std::string& folder, const std::string& name)
    : first_(folder + "/" + name + "first"), second_(folder + "/" + name + "second") {
    Up();
}

SocatPair::~SocatPair() { Down(); }

// Resetting pid_ is what lets Up start a new socat; a second Down does nothing, as EndChild
// ignores -1.
void SocatPair::Down() {
    EndChild(pid_);
    pid_ = -1;
    ready_ = false;
}

bool SocatPair::Up() {
    if (pid_ > 0) return ready_;
    pid_ = Spawn({"socat", "pty,raw,echo=0,link=" + first_, "pty,raw,echo=0,link=" + second_}, nullptr);
    for (int i = 0; i < 500 && !ready_; ++i) {
        struct stat info{};
        // stat follows links, so both names must lead to an existing device. The loop gives socat
        // about 5 seconds.
        ready_ = stat(first_.c_str(), &info) == 0 && stat(second_.c_str(), &info) == 0;
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready_;
}

Child::Child(const std::vector<std::string>& argv) : program_(argv.at(0)) {
    int out[2], err[2], in[2];
    // dup2 clears close-on-exec on descriptors 0 to 2 alone, so the child keeps no other pipe end.
    // Holding the write end of its own input, it would never see that input end.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_ = Spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The test must drop its copies of the child's ends, or reading out_ and err_ would never
    // reach end of file.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    out_ = out[0];
    err_ = err[0];
    in_ = in[1];
}

Child::~Child() {
    // A status already set means the process was reaped, and its number may by now belong to
    // another.
    if (status_ < 0) EndChild(pid_);
    // The rest of what it wrote: the program has ended, so the pipes end too.
    for (const double end = NowMs() + 1000; (out_ >= 0 || err_ >= 0) && NowMs() < end;) Drain(100);
    // A report of ASan, LSan or TSan ("ERROR: AddressSanitizer: ...",
    // "WARNING: ThreadSanitizer: ...") or of UBSan ("file:line:column: runtime error: ...").
    for (const char* report : {"Sanitizer:", ": runtime error:"}) {
        const size_t at = output_.find(report);
        // Shows the text from the start of the report's line. On the very first line rfind gives
        // npos, and npos + 1 wraps to 0.
        if (at != std::string::npos) ADD_FAILURE() << program_ << " reported:\n" << output_.substr(output_.rfind('\n', at) + 1);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    if (in_ >= 0) close(in_);
}

void Child::Drain(int limit_ms) {
    pollfd waits[2];
    nfds_t count = 0;
    for (const int fd : {out_, err_}) {
        if (fd >= 0) waits[count++] = {fd, POLLIN, 0};
    }
    // Sleeping keeps the callers' loops from spinning.
    if (count == 0) {  // both pipes closed: the program ended
        std::this_thread::sleep_for(std::chrono::milliseconds(limit_ms));
        return;
    }
    if (poll(waits, count, limit_ms) <= 0) return;
    for (nfds_t i = 0; i < count; ++i) {
        // A hang-up without data also goes on to read(), whose 0 closes the pipe and sets the
        // member to -1 through the reference.
        if (waits[i].revents == 0) continue;
        int& fd = waits[i].fd == out_ ? out_ : err_;
        std::string& text = waits[i].fd == out_ ? out_text_ : err_text_;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<size_t>(n));
            output_.append(chunk, static_cast<size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }
}

void Child::DrainQueued() {
    // Starting one above the size forces a first pass; a pass that adds nothing ends the loop.
    // Each takes at most 4096 bytes per pipe, so 10000 queued on one take three passes and an
    // empty one.
    for (size_t before = output_.size() + 1; before != output_.size();) {
        before = output_.size();
        Drain(0);
    }
}

bool Child::WaitFor(const std::string& text, int limit_ms) {
    const double end = NowMs() + limit_ms;
    // Searches everything read since the start, so text printed before the call matches at once,
    // even with a limit of 0.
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

void Child::CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void Child::Signal(int signal) { kill(pid_, signal); }

int Child::Wait(int limit_ms) {
    const double end = NowMs() + limit_ms;
    while (status_ < 0 && NowMs() < end) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Exit code 3 gives 3; an end by SIGTERM (15) gives 143. Kept in status_, since a
            // process can be reaped only once.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Also empties the pipes while waiting: a program blocked on a full pipe would never end.
        Drain(10);
    }
    // What the program wrote before it ended, up to the ends of its pipes.
    while (status_ >= 0 && (out_ >= 0 || err_ >= 0)) {
        const size_t before = output_.size();
        Drain(100);
        if (output_.size() == before && NowMs() > end) break;  // a child of its own holds the pipe open
    }
    return status_;
}

double Child::CpuSeconds() const {
    // /proc/PID/stat: the 14th and 15th fields, after the command in brackets.
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command may itself hold spaces or brackets, so the last bracket marks its end. Field 3
    // starts two characters on, and the loop skips fields 3 to 13.
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) fields >> field;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The reference is to the live text, which later reads lengthen; take its size or a copy to
// compare against.
const std::string& Child::output() {
    DrainQueued();
    return output_;
}

const std::string& Child::out() {
    DrainQueued();
    return out_text_;
}

const std::string& Child::err() {
    DrainQueued();
    return err_text_;
}

RunResult RunProgram(const std::vector<std::string>& argv, int limit_ms) {
    Child child(argv);
    const int code = child.Wait(limit_ms);
    // Both texts are copied before the Child is destroyed, which ends a program that overran. Its
    // input stays open until then, so one that reads to end of input runs into the limit.
    return {code, child.out(), child.err()};
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary | std::ios::trunc) << content; }

TempFolder::TempFolder() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/kro-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace kro::test
