// kro-spy's command line. Pure: the bad-argument messages are tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kro::spy {

struct SpyOptions {
    std::string host_port;    // the spy's end of the pair the host application opens
    std::string reader_port;  // the reader's port
    uint32_t baud = 115200;   // the reader side's line
    uint8_t parity = 0;       // 0 None, 1 Odd, 2 Even
    std::string trace_path;   // the human lines, also to this file
    std::string jsonl_path;   // one JSON object per event
    std::string pcap_path;    // the events as a pcapng capture
    bool quiet = false;       // no human lines on the console
};

// args excludes the program name. On a bad command line, returns false with
// one line naming what is wrong in error.
bool ParseSpyOptions(const std::vector<std::string>& args, SpyOptions& out, std::string& error);

const char* SpyUsage();

}  // namespace kro::spy
