#include "kro-sim/replay.h"

#include <nlohmann/json.hpp>

#include "common/text_codec.h"

namespace kro::sim {
namespace {

bool Field(const nlohmann::json& event, const char* name, std::string& out) {
    const auto it = event.find(name);
    if (it == event.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

bool ReplayScript::Load(std::string_view jsonl, std::string& error) {
    by_request_.clear();
    requests_ = 0;
    size_t number = 0;
    while (!jsonl.empty()) {
        const size_t end = jsonl.find('\n');
        std::string_view line = jsonl.substr(0, end);
        jsonl = end == std::string_view::npos ? std::string_view{} : jsonl.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        const auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        const nlohmann::json event = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
        if (event.is_discarded() || !event.is_object()) return fail("not a JSON object");
        std::string dir, kind, hex, why;
        if (!Field(event, "dir", dir) || !Field(event, "kind", kind) || !Field(event, "hex", hex)) {
            return fail("no dir, kind and hex");
        }
        Bytes bytes;
        if (!text::ParseHex(hex, bytes, why)) return fail("hex: " + why);
        if (dir == "host" && (kind == "command" || kind == "affix-set" || kind == "loader")) {
            by_request_[bytes].exchanges.emplace_back();
            ++requests_;
        } else if (dir == "reader" && kind == "answer") {
            std::string request_hex;
            Bytes request;
            const auto delay = event.find("delay_ms");
            if (!Field(event, "request", request_hex) || !text::ParseHex(request_hex, request, why) || delay == event.end() ||
                !delay->is_number()) {
                return fail("an answer needs its request and delay_ms");
            }
            const auto recorded = by_request_.find(request);
            if (recorded == by_request_.end()) return fail("an answer to a request not recorded before it");
            recorded->second.exchanges.back().push_back({delay->get<double>(), bytes});
        }
    }
    return true;
}

const RecordedExchange* ReplayScript::Next(const Bytes& request) {
    const auto it = by_request_.find(request);
    if (it == by_request_.end()) return nullptr;
    Recorded& recorded = it->second;
    const RecordedExchange* exchange = &recorded.exchanges[recorded.next];
    recorded.next = (recorded.next + 1) % recorded.exchanges.size();
    return exchange;
}

}  // namespace kro::sim
