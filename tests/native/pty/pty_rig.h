// What the native tests of the tools need around a serial line: pty pairs
// (the test's own end, or two named ends made by socat) and tools run as
// child processes whose output the test reads, each wait bounded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kro::test {

using Bytes = std::vector<uint8_t>;

// A pty pair: the test holds the master; a tool opens the device by path.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& device() const { return device_; }
    bool Write(const Bytes& bytes);
    // What comes within limit_ms, and until nothing more comes for quiet_ms.
    Bytes Read(int limit_ms, int quiet_ms = 100);
    // At most `most` of the bytes already there, without waiting.
    Bytes Take(size_t most);
    // Hangs the line up: the tool's end reads end of file.
    void CloseMaster();

private:
    int master_ = -1;
    int slave_ = -1;  // held until a tool has the device, so the line is not hung up before
    std::string device_;
};

// Two named pty ends that socat joins, as the Wine rig makes them; gone when
// destroyed. name tells the ends of several pairs in one folder apart.
class SocatPair {
public:
    explicit SocatPair(const std::string& folder, const std::string& name = "");
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;
    const std::string& first() const { return first_; }
    const std::string& second() const { return second_; }
    bool ready() const { return ready_; }
    // Takes the line down (both ends hang up and their names go), and
    // brings it back under the same names; true once the names are there.
    void Down();
    bool Up();

private:
    pid_t pid_ = -1;
    std::string first_, second_;
    bool ready_ = false;
};

// A program run with its standard output, its standard error and its
// standard input each on a pipe of its own. A sanitizer's report in what it
// wrote fails the test that ran it, however the program ended.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads the output until it holds text; false when limit_ms passed first.
    bool WaitFor(const std::string& text, int limit_ms);
    // Writes to the program's standard input.
    void Type(const std::string& text);
    // The end of the program's standard input.
    void CloseInput();
    // Sends the program a signal (SIGINT: Ctrl-C at its terminal).
    void Signal(int signal);
    // Waits up to limit_ms for the program to end; its exit code (128 + the
    // signal that ended it), or -1. Once it has ended, the streams hold all
    // it wrote.
    int Wait(int limit_ms);
    // User and system time the program has used so far, in seconds (in the
    // system's clock ticks), or -1 when it cannot be read.
    double CpuSeconds() const;
    // Everything the program wrote so far, both streams in the order read.
    const std::string& output();
    const std::string& out();
    const std::string& err();

private:
    // Reads what the pipes hold within limit_ms; DrainQueued reads all they hold now.
    void Drain(int limit_ms);
    void DrainQueued();
    std::string program_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1, in_ = -1;
    std::string output_, out_text_, err_text_;
    int status_ = -1;
};

// A program run to its end (or ended after limit_ms: exit code -1).
struct RunResult {
    int exit_code;
    std::string out, err;
};
RunResult RunProgram(const std::vector<std::string>& argv, int limit_ms = 30000);

// Waits ms milliseconds.
void Pause(int ms);

// The whole of a file, or "" when it cannot be read.
std::string ReadAll(const std::string& path);
// Writes a file whole, replacing what it held.
void WriteFile(const std::string& path, const std::string& content);

// A temporary folder, removed with what it holds.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace kro::test
