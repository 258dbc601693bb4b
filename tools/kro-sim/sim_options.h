// kro-sim's command line. Pure: the bad-argument messages are tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/reader_model.h"

namespace kro::sim {

struct SimOptions {
    std::string port;
    bool trace = false;
    std::string state_path;        // empty: settings are not kept across runs
    std::string replay_path;       // kro-spy's JSON lines: answer as recorded there
    uint32_t auto_id_s = 0;        // send the key's ID every this many seconds; 0 never
    reader::Bytes key = {'0', 'A', '1', 'B', '2', 'C', '3', 'D', '4', 'E', '5', 'F'};  // empty: no key
    reader::ReaderIdentity identity;
};

// args excludes the program name. On a bad command line, returns false with
// one line naming what is wrong in error.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error);

const char* SimUsage();

}  // namespace kro::sim
