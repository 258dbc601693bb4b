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
    // Hangs the line up: the tool's end reads end of file.
    void CloseMaster();

private:
    int master_ = -1;
    int slave_ = -1;  // held until a tool has the device, so the line is not hung up before
    std::string device_;
};

// Two named pty ends that socat joins, as the Wine rig makes them; gone when destroyed.
class SocatPair {
public:
    explicit SocatPair(const std::string& folder);
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;
    const std::string& first() const { return first_; }
    const std::string& second() const { return second_; }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    std::string first_, second_;
    bool ready_ = false;
};

// A program run with its standard output and error on one pipe and its
// standard input on another. A sanitizer's report in what it wrote fails
// the test that ran it, however the program ended.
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
    // Sends the program a signal (SIGINT: Ctrl-C at its terminal).
    void Signal(int signal);
    // Waits up to limit_ms for the program to end; its exit code (128 + the
    // signal that ended it), or -1.
    int Wait(int limit_ms);
    // Everything the program wrote so far.
    const std::string& output();

private:
    void Drain(int limit_ms);
    std::string program_;
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    std::string output_;
    int status_ = -1;
};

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
