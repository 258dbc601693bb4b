// Runners of the key IDs: read-id asks for one, listen collects what the
// reader sends by itself.
#include <algorithm>
#include <string>
#include <vector>

#include "kro/id_splitter.h"
#include "kro/kro_host.h"

namespace kro::cli {
namespace {

// The text of milliseconds since local midnight.
std::string TimeOfDay(uint64_t ms) {
    // 3723004 ms gives 01:02:03.004. The hours are not wrapped at 24, so the value must be below
    // 86400000, one day. The text then takes 12 characters and its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", static_cast<unsigned>(ms / 3600000), static_cast<unsigned>(ms / 60000 % 60),
                  static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000));
    return text;
}

// The pause before each attempt to reopen a lost port.
constexpr uint32_t kLinkRetryMs = 500;

}  // namespace

int KroCommands::ReadId(const Invocation& inv, const Printer& out) {
    uint8_t id[kReplyBufferSize];
    uint32_t length = 0;
    if (KROReadID(inv.alternate ? KRO_OP_ALT : KRO_OP_READ, id, &length) != KRO_OK) {
        // A reader that answers the version query is there and has no key.
        Bytes firmware;
        // The failed read alone cannot tell a missing reader from a missing key. The version query
        // does: no answer ends as no-reply, an answer as refused.
        if (!ReadVersion(KROFWVer, firmware)) return out.NoReply("read-id: the reader sent no ID");
        return out.Failure(kExitRefused, "read-id: no key at the reader (it answers, but sent no ID)");
    }
    const Bytes bytes(id, id + length);
    Json json = out.Object(0);
    AddBytes(json, "id", bytes);
    return out.Success("ID: " + Describe(bytes), json);
}

int KroCommands::Listen(const Invocation& inv, const Printer& out) {
    Bytes pre, post;
    // Affixes 0 and 1 of kAffixExports. They are read once, before listening starts, and are not
    // read again after a reconnect.
    if (!inv.raw && (!ReadAffix(0, pre) || !ReadAffix(1, post))) {
        return out.NoReply("listen: the reader did not give its PreAmble and PostAmble");
    }
    listen::IdSplitter splitter(pre, post);  // both empty with --raw: one event per wait
    if (!inv.json) std::fprintf(stderr, "listening for key IDs (Ctrl-C stops)\n");
    // 0 stands for no time limit; a time-out of 30 s gives the present clock plus 30000 ms.
    const double deadline = inv.timeout_s ? tools::MonotonicMs() + inv.timeout_s * 1000.0 : 0;
    uint32_t collected = 0;
    // Asked by the reconnect loop as well, so Ctrl-C and the time limit also end the wait for a
    // lost port.
    const auto going = [&] { return !g_stop && (inv.count == 0 || collected < inv.count) && (deadline == 0 || tools::MonotonicMs() < deadline); };
    const auto deliver = [&](const std::vector<listen::IdEvent>& events) {
        for (const listen::IdEvent& event : events) {
            // One feed can yield several IDs. Those beyond the wanted count are dropped here, so a
            // count of 3 never prints a fourth.
            if (inv.count != 0 && collected == inv.count) return;
            ++collected;
            const std::string time = TimeOfDay(event.first_byte_time);
            Json json = out.Object(kExitOk);
            json["time"] = time;
            AddBytes(json, "id", event.id);
            if (!inv.raw) json["raw_hex"] = text::HexString(event.raw);
            out.Success(time + "  ID " + Describe(event.id), json);
        }
    };
    while (going()) {
        uint8_t id[kReplyBufferSize];
        uint32_t length = 0;
        Bytes bytes;
        if (KROGetID(id, &length) == KRO_OK) bytes.assign(id, id + std::min<size_t>(length, sizeof id));
        // Called even when the wait brought nothing, so the splitter also learns of silent waits.
        deliver(splitter.Feed(bytes, NowOfDay()));  // the time the wait's bytes were read
        // The port is looked at only after a wait without bytes, as arriving bytes show that the
        // line is up. A PS/2 session is left out of this check.
        if (bytes.empty() && !inv.ps2_session && PortIsGone(inv.port)) {
            Json details;
            details["port"] = inv.port;
            out.Event("link-lost", "listen: lost the line on " + inv.port + "; waiting for it to come back", details);
            CloseKROService();
            // The port's name is back once it opens; then a new session on it.
            bool back = false;
            while (going() && !back) {
                WaitForStop(kLinkRetryMs);
                // Opening is tried only once the port's name exists again. The loop can also end
                // by Ctrl-C or time-out with back still false, and then no link-back event is
                // sent.
                back = !PortIsGone(inv.port) &&
                       OpenKROService(KRO_MODE_SERIAL, inv.port.c_str(), inv.baud.c_str(), inv.parity.c_str()) == KRO_OK;
            }
            if (back) out.Event("link-back", "listen: the line on " + inv.port + " is back", details);
        }
    }
    // Hands out what the splitter still holds at the end; the count limit in deliver applies here
    // too.
    deliver(splitter.Finish());
    // Ctrl-C takes precedence over the other verdicts. After it, 2 IDs of a wanted 5 are refused;
    // without a count, a single ID before the time-out is enough for success.
    if (g_stop) return out.Failure(kExitStopped, "listen: stopped by Ctrl-C after " + std::to_string(collected) + " IDs");
    if (inv.count != 0 && collected < inv.count) {
        return out.Failure(kExitRefused, "listen: " + std::to_string(collected) + " of " + std::to_string(inv.count) + " IDs before the time-out");
    }
    if (collected == 0) return out.Failure(kExitRefused, "listen: no ID within " + std::to_string(inv.timeout_s) + " s");
    return kExitOk;
}

}  // namespace kro::cli
