// kro-spy's analyser fed arbitrary bytes from both sides at times the input
// picks, and each event put through every output: no crash, every JSON
// line parses and is pure ASCII, every human line is printable, every
// capture record is one whole block, and each byte from the reader is in
// exactly one event of bounded size.
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "kro-spy/line_analyser.h"
#include "kro-spy/spy_output.h"

using kro::spy::LineAnalyser;
using kro::spy::SpyEvent;

namespace {

bool Printable(const std::string& text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

void CheckOutputs(const SpyEvent& event) {
    const std::string json = kro::spy::JsonLine(event);
    FUZZ_CHECK(Printable(json));
    FUZZ_CHECK(nlohmann::json::accept(json));
    FUZZ_CHECK(Printable(kro::spy::HumanLine(event)));
    const std::string packet = kro::spy::PcapPacket(event, 1'700'000'000'000'000ULL);
    FUZZ_CHECK(packet.size() % 4 == 0 && packet.size() >= 12);
    const auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(packet[at])) | uint32_t(uint8_t(packet[at + 1])) << 8 | uint32_t(uint8_t(packet[at + 2])) << 16 |
               uint32_t(uint8_t(packet[at + 3])) << 24;
    };
    FUZZ_CHECK(le32(4) == packet.size() && le32(packet.size() - 4) == packet.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    LineAnalyser analyser;
    std::vector<SpyEvent> events;
    size_t from_reader = 0, in_events = 0;
    double t_ms = 0;
    const auto take = [&] {
        for (const SpyEvent& event : events) {
            CheckOutputs(event);
            if (event.dir == kro::spy::Dir::kReader) {
                FUZZ_CHECK(event.bytes.size() <= kro::spy::kMaxEventBytes);
                in_events += event.bytes.size();
            }
        }
        events.clear();
    };
    while (input.remaining_bytes() > 0) {
        t_ms += input.ConsumeIntegralInRange<uint16_t>(0, 400) / 4.0;  // steps of 0 to 100 ms
        const uint8_t what = input.ConsumeIntegral<uint8_t>();
        const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
        if (what % 3 == 0) {
            analyser.FromHost(t_ms, bytes.data(), bytes.size(), events);
        } else if (what % 3 == 1) {
            analyser.FromReader(t_ms, bytes.data(), bytes.size(), events);
            from_reader += bytes.size();
        } else {
            analyser.Tick(t_ms, events);
        }
        take();
    }
    analyser.Tick(t_ms + 10000, events);
    take();
    FUZZ_CHECK(in_events == from_reader);
    FUZZ_CHECK(!analyser.NextDeadline() || *analyser.NextDeadline() > t_ms + 10000);
    return 0;
}
