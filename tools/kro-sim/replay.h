// What kro-sim --replay answers: the answers a reader gave, as kro-spy
// recorded them in its JSON lines, found by the bytes of the request they
// followed. Pure: tested natively.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "reader/host_stream.h"

namespace kro::sim {

using reader::Bytes;

struct RecordedAnswer {
    double delay_ms;  // after the request's last byte
    Bytes bytes;
};

// One request as it was answered: in pieces, late ones included, or not at all.
using RecordedExchange = std::vector<RecordedAnswer>;

class ReplayScript {
public:
    // Reads kro-spy's JSON lines. On a line that is not one, returns false
    // with its number and what is wrong in error.
    bool Load(std::string_view jsonl, std::string& error);

    // The next recorded exchange for these request bytes, in recorded order
    // (starting over once all have been used); nullptr when the request was
    // never recorded.
    const RecordedExchange* Next(const Bytes& request);

    size_t request_count() const { return requests_; }

private:
    struct Recorded {
        std::vector<RecordedExchange> exchanges;
        size_t next = 0;
    };
    std::map<Bytes, Recorded> by_request_;
    size_t requests_ = 0;
};

}  // namespace kro::sim
