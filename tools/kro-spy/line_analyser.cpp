/*
 * Turns timed chunks of bytes from both sides of the line into events appended to the caller's
 * vector. FromHost feeds the frame decoder, whose frames reach TakeFrame and become the current
 * request; FromReader gathers bytes into one open answer and judges it by that request's window.
 * Tick settles what time alone decides, and both entry points run it before they take in new
 * bytes. Times must not run backwards between calls, since the deadlines are compared with the
 * times given.
 */
#include "kro-spy/line_analyser.h"

#include <algorithm>

#include "common/text_codec.h"
#include "firmware/loader_frames.h"

namespace kro::spy {
namespace {

using reader::HostFrame;

SpyEvent::Kind KindOf(HostFrame::Kind kind) {
    switch (kind) {
    case HostFrame::Kind::kCommand: return SpyEvent::Kind::kCommand;
    case HostFrame::Kind::kAffixSet: return SpyEvent::Kind::kAffixSet;
    case HostFrame::Kind::kLoader: return SpyEvent::Kind::kLoader;
    case HostFrame::Kind::kImage: return SpyEvent::Kind::kImage;
    case HostFrame::Kind::kJunk: break;
    }
    return SpyEvent::Kind::kJunk;
}

}  // namespace

const char* KindName(SpyEvent::Kind kind) {
    switch (kind) {
    case SpyEvent::Kind::kCommand: return "command";
    case SpyEvent::Kind::kAffixSet: return "affix-set";
    case SpyEvent::Kind::kLoader: return "loader";
    case SpyEvent::Kind::kImage: return "image";
    case SpyEvent::Kind::kJunk: return "junk";
    case SpyEvent::Kind::kAnswer: return "answer";
    case SpyEvent::Kind::kNoAnswer: return "no-answer";
    case SpyEvent::Kind::kUnsolicited: return "unsolicited";
    case SpyEvent::Kind::kLinkLost: return "link-lost";
    case SpyEvent::Kind::kLinkBack: return "link-back";
    case SpyEvent::Kind::kNotPassedOn: return "not-passed-on";
    case SpyEvent::Kind::kLinesDropped: return "lines-dropped";
    }
    return "";
}

const char* DirName(Dir dir) { return dir == Dir::kHost ? "host" : "reader"; }

void LineAnalyser::FromHost(double t_ms, const uint8_t* bytes, size_t size, std::vector<SpyEvent>& out) {
    if (size == 0) return;
    // Tick measures a stalled frame from the old last_host_ms_, so it must run before that is
    // overwritten below.
    Tick(t_ms, out);
    // This must also come before Feed: EndAnswer reads request_ and earlier_, which TakeFrame
    // replaces.
    EndAnswer(out);  // the host speaks again: whatever the reader sent before is complete
    last_host_ms_ = t_ms;
    decoder_.Feed(bytes, size, [&](const HostFrame& frame) { TakeFrame(t_ms, frame, out); });
}

void LineAnalyser::TakeFrame(double t_ms, const HostFrame& frame, std::vector<SpyEvent>& out) {
    // Image and junk frames leave request_ alone, so reader bytes after them are still matched to
    // the last real request.
    const bool request = frame.kind != HostFrame::Kind::kImage && frame.kind != HostFrame::Kind::kJunk;
    // A new request: the one before it has had its chance. One that is sent
    // inside the window of an earlier request still unanswered overlaps it.
    bool overlap = false;
    if (request) {
        const std::optional<double> missing = MissingDeadline();
        if (missing) {
            // With a request at 0 ms and the next at 150, the deadline is 200: overlap is set and
            // the no-answer event is stamped 150, ahead of the new frame's own event.
            overlap = t_ms < *missing;
            NoteMissing(std::min(*missing, t_ms), overlap, out);
        }
    }
    SpyEvent event;
    event.overlap = overlap;
    if (overlap) {
        event.other_request = request_->bytes;
        event.other_request_name = request_->name;
    }
    event.t_ms = t_ms;
    event.dir = Dir::kHost;
    event.kind = KindOf(frame.kind);
    event.bytes = frame.kind == HostFrame::Kind::kImage ? Bytes{} : frame.bytes;
    event.name = frame.kind == HostFrame::Kind::kJunk ? "dropped (" + frame.name + ")" : frame.name;
    event.check = frame.check;
    event.check_ok = frame.check_ok;
    event.image_bytes = frame.image_bytes;
    event.image_lines = frame.image_lines;
    out.push_back(std::move(event));
    if (!request) return;
    earlier_.reset();
    if (overlap) earlier_ = request_;
    request_ = Request{frame.bytes, frame.name, t_ms, frame.expects_answer};
    // The host streams an image after every 'B' frame it sends.
    if (frame.kind == HostFrame::Kind::kLoader && frame.bytes[2] == frames::kLoaderB[2]) decoder_.BeginImage();
}

void LineAnalyser::FromReader(double t_ms, const uint8_t* bytes, size_t size, std::vector<SpyEvent>& out) {
    if (size == 0) return;
    Tick(t_ms, out);
    const double since = request_ ? t_ms - request_->t_ms : 0;
    const bool late = request_ && since > kReplyWindowMs;
    // An answer goes on while the bytes come without a pause, on the same
    // side of the library's window.
    const bool paused = !answer_ || t_ms - answer_->last_ms >= kAnswerGapMs;
    // Request at 0 ms, bytes at 190 and 205: the gap is only 15 ms, but the window ends at 200, so
    // the run is cut into an answer in time and a late one. An unsolicited run is exempt because
    // it stores late as false, and comparing that would cut it at each chunk after the window.
    if (answer_ && (paused || (!answer_->unsolicited && answer_->late != late))) EndAnswer(out);
    // paused was worked out before the cut above, so the bytes at 205 still count as the rest of
    // the answer although request_ is already marked answered.
    if (!answer_) {
        // After the window, one late answer at most: the rest of an answer
        // that runs past it, or the first run of bytes of one that came late.
        // Bytes after a pause that follows an answer in time are the reader's own.
        const bool answers = request_ && request_->expects_answer && !request_->late_answered && since <= kAnswerHorizonMs &&
                             (!late || !request_->answered || !paused);
        if (answers) (late ? request_->late_answered : request_->answered) = true;
        answer_ = Answer{t_ms, t_ms, {}, answers && late, !answers};
        // The earlier request's window is still open: these bytes may be its answer.
        answer_->ambiguous = earlier_ && t_ms <= earlier_->t_ms + kReplyWindowMs;
    }
    AddToAnswer(t_ms, bytes, size, out);
}

// Needs answer_ to be set. 5000 bytes arriving at once on an empty answer give an event of 4096
// and leave 904 waiting. A full buffer is emitted at once, so each round starts with room and take
// is never 0, which would keep the loop from ending.
void LineAnalyser::AddToAnswer(double t_ms, const uint8_t* bytes, size_t size, std::vector<SpyEvent>& out) {
    while (size > 0) {
        if (!answer_->bytes.empty() && t_ms - answer_->first_ms >= kMaxEventMs) EndAnswer(out, true);
        if (answer_->bytes.empty()) answer_->first_ms = t_ms;
        const size_t take = std::min(size, kMaxEventBytes - answer_->bytes.size());
        answer_->bytes.insert(answer_->bytes.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (answer_->bytes.size() == kMaxEventBytes) EndAnswer(out, true);
    }
    answer_->last_ms = t_ms;
}

void LineAnalyser::EndAnswer(std::vector<SpyEvent>& out, bool continues) {
    if (!answer_) return;
    // A cut that falls on the last byte leaves an open answer with nothing in it; ending that
    // gives no event.
    if (answer_->bytes.empty()) {
        if (!continues) answer_.reset();
        return;
    }
    SpyEvent event;
    event.t_ms = answer_->first_ms;
    event.continued = answer_->continued;
    event.ambiguous = answer_->ambiguous;
    if (answer_->ambiguous) {
        event.other_request = earlier_->bytes;
        event.other_request_name = earlier_->name;
    }
    event.dir = Dir::kReader;
    event.kind = answer_->unsolicited ? SpyEvent::Kind::kUnsolicited : SpyEvent::Kind::kAnswer;
    event.bytes = answer_->bytes;
    event.name = "\"" + text::Escaped(answer_->bytes) + "\"";
    if (!answer_->unsolicited) {
        event.has_request = true;
        event.request = request_->bytes;
        event.request_name = request_->name;
        event.delay_ms = answer_->first_ms - request_->t_ms;
        event.late = answer_->late;
    }
    // After a cut answer_ stays, so the next piece keeps the run's late, unsolicited and ambiguous
    // marks.
    if (continues) {
        answer_->bytes.clear();
        answer_->continued = true;
    } else {
        answer_.reset();
    }
    out.push_back(std::move(event));
}

// Gives nothing once the request was answered in its window or its silence was noted, so a request
// yields at most one no-answer event.
std::optional<double> LineAnalyser::MissingDeadline() const {
    if (!request_ || !request_->expects_answer || request_->answered || request_->missing_noted) return std::nullopt;
    return request_->t_ms + kReplyWindowMs;
}

void LineAnalyser::NoteMissing(double t_ms, bool cut_short, std::vector<SpyEvent>& out) {
    request_->missing_noted = true;
    SpyEvent event;
    event.t_ms = t_ms;
    event.dir = Dir::kReader;
    event.kind = SpyEvent::Kind::kNoAnswer;
    event.delay_ms = t_ms - request_->t_ms;
    event.name = cut_short ? "no answer before the next request"
                                                 : "no answer within " + std::to_string(static_cast<int>(kReplyWindowMs)) + " ms";
    event.has_request = true;
    event.request = request_->bytes;
    event.request_name = request_->name;
    out.push_back(std::move(event));
}

void LineAnalyser::Tick(double t_ms, std::vector<SpyEvent>& out) {
    // The pause is tested before the length limit: a finished run must be closed for good, while
    // the limit leaves answer_ open for more.
    if (answer_ && t_ms - answer_->last_ms >= kAnswerGapMs) EndAnswer(out);
    if (answer_ && !answer_->bytes.empty() && t_ms - answer_->first_ms >= kMaxEventMs) EndAnswer(out, true);
    const std::optional<double> missing = MissingDeadline();
    // Stamped with the deadline, not the time of the call: a request at 1000 ms noted by a Tick at
    // 1260 still reads 1200.
    if (missing && t_ms >= *missing) NoteMissing(*missing, false, out);
    if (decoder_.mid_frame() && t_ms - last_host_ms_ >= reader::kFrameStallMs) {
        decoder_.Stall([&](const HostFrame& frame) { TakeFrame(last_host_ms_ + reader::kFrameStallMs, frame, out); });
    }
}

// The conditions mirror those in Tick and must change with them: a deadline that Tick does not
// clear would keep coming back as already past.
std::optional<double> LineAnalyser::NextDeadline() const {
    std::optional<double> next;
    const auto consider = [&](double t) { next = next ? std::min(*next, t) : t; };
    if (answer_) consider(answer_->last_ms + kAnswerGapMs);
    // After a cut first_ms is stale until new bytes come, so an empty answer sets no length
    // deadline.
    if (answer_ && !answer_->bytes.empty()) consider(answer_->first_ms + kMaxEventMs);
    if (const std::optional<double> missing = MissingDeadline()) consider(*missing);
    if (decoder_.mid_frame()) consider(last_host_ms_ + reader::kFrameStallMs);
    return next;
}

}  // namespace kro::spy
