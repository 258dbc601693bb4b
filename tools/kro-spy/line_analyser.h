// What goes over the line between a host application and a reader, as
// events: the host's frames named by the reader model's decoder, each answer
// matched to the request it follows with its delay, answers that come too
// late for the library, requests that got none, the firmware image and
// bytes that fit no frame. Pure: the caller gives the bytes with their
// times, so the native tests drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/host_stream.h"

namespace kro::spy {

using reader::Bytes;

// The library reads a reply once, this long after it has sent its frame;
// bytes later than that are read as the next command's reply.
constexpr double kReplyWindowMs = 200;
// A pause this long in the reader's bytes ends one answer.
constexpr double kAnswerGapMs = 20;
// Bytes this long after a request that got nothing are no answer to it
// any more, but sent by the reader on its own (a key's ID, say).
constexpr double kAnswerHorizonMs = 1000;
// A run of the reader's bytes with no pause is cut into events of at most
// this many bytes or this long, so that memory stays bounded and a stream
// is decoded as it comes.
constexpr size_t kMaxEventBytes = 4096;
constexpr double kMaxEventMs = 50;

enum class Dir { kHost, kReader };

struct SpyEvent {
    // The capture numbers them in this order. The last four are the spy's
    // own: a port lost or back, bytes it could not pass on, decoded lines an
    // output had to drop.
    enum class Kind {
        kCommand, kAffixSet, kLoader, kImage, kJunk, kAnswer, kNoAnswer, kUnsolicited,
        kLinkLost, kLinkBack, kNotPassedOn, kLinesDropped,
    };
    double t_ms = 0;
    Dir dir = Dir::kHost;
    Kind kind = Kind::kCommand;
    Bytes bytes;       // what went over the line (empty for an image, a missing answer, a link event)
    std::string name;  // what it is, decoded
    std::string check;      // command frames: "check ok" or what is wrong
    bool check_ok = true;
    // Answers and missing answers: the request they belong to.
    bool has_request = false;
    Bytes request;
    std::string request_name;
    double delay_ms = 0;  // from the request's last byte to the answer's first
    bool late = false;    // past kReplyWindowMs
    // A request sent while an earlier one was still unanswered in its window.
    bool overlap = false;
    // Answers: bytes that came while the windows of two requests were open,
    // so they may answer the earlier one (other_request) as well.
    bool ambiguous = false;
    Bytes other_request;
    std::string other_request_name;
    // The rest of a run of bytes cut at kMaxEventBytes or kMaxEventMs.
    bool continued = false;
    size_t image_bytes = 0, image_lines = 0;
};

// "command", "affix-set", "loader", "image", "junk", "answer", "no-answer", "unsolicited",
// "link-lost", "link-back", "not-passed-on", "lines-dropped"
const char* KindName(SpyEvent::Kind kind);
const char* DirName(Dir dir);  // "host", "reader"

class LineAnalyser {
public:
    // Bytes the host sent towards the reader, or the reader towards the host, at t_ms.
    void FromHost(double t_ms, const uint8_t* bytes, size_t size, std::vector<SpyEvent>& out);
    void FromReader(double t_ms, const uint8_t* bytes, size_t size, std::vector<SpyEvent>& out);
    // Time has passed: ends an answer after its pause, notes a request whose
    // window closed without an answer, drops a frame stalled part-way.
    void Tick(double t_ms, std::vector<SpyEvent>& out);
    // When Tick has something to do next; nothing when no deadline is open.
    std::optional<double> NextDeadline() const;

private:
    struct Request {
        Bytes bytes;
        std::string name;
        double t_ms;
        bool expects_answer;
        bool answered = false;       // something came within the window
        bool late_answered = false;  // something came after it
        bool missing_noted = false;
    };
    struct Answer {
        double first_ms, last_ms;
        Bytes bytes;
        bool late, unsolicited;
        bool ambiguous = false;
        bool continued = false;
    };

    // continues: the run goes on (cut at its size or time limit).
    void EndAnswer(std::vector<SpyEvent>& out, bool continues = false);
    void AddToAnswer(double t_ms, const uint8_t* bytes, size_t size, std::vector<SpyEvent>& out);
    void TakeFrame(double t_ms, const reader::HostFrame& frame, std::vector<SpyEvent>& out);
    std::optional<double> MissingDeadline() const;
    // cut_short: the next request came before the window closed.
    void NoteMissing(double t_ms, bool cut_short, std::vector<SpyEvent>& out);

    reader::HostStreamDecoder decoder_;
    double last_host_ms_ = 0;
    std::optional<Request> request_;
    // The request before request_ when request_ came inside its window
    // without an answer to it: bytes in that window may answer either.
    std::optional<Request> earlier_;
    std::optional<Answer> answer_;
};

}  // namespace kro::spy
