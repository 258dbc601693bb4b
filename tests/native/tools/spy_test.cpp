// kro-spy's analyser fed bytes with their times, its output forms, its
// command line, kro-sim's replay of what it recorded, and the tools' guarded main.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "commands/frame_table.h"
#include "firmware/loader_frames.h"
#include "common/guarded_main.h"
#include "kro-sim/replay.h"
#include "kro-spy/line_analyser.h"
#include "kro-spy/spy_options.h"
#include "kro-spy/spy_output.h"

namespace kro::spy {
namespace {

// Plays hand-timed byte steps into a LineAnalyser and compares the events that come out with exact
// JSON and human text. Several tests go through Analyse, which feeds the steps and then moves time
// on to an end point, so that events triggered by silence appear too. Json turns those events into
// text, and the replay test loads the same text into a ReplayScript, so a change to the JSON
// fields touches both the recording and the replaying side. The output, option and guarded-main
// tests build their own input. Time is just a number passed in, so no test sleeps.
Bytes Of(const std::array<uint8_t, 7>& frame) { return Bytes(frame.begin(), frame.end()); }
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The line as a script: who sends which bytes when; then time runs on to the end.
struct Step {
    // Milliseconds from whatever origin the script picks. JsonLine shows them with one decimal
    // (1006.44 becomes 1006.4), HumanLine as seconds with three (401 becomes 0.401).
    double t_ms;
    Dir dir;
    // Handed over in one call with one time. A step is not an event: one chunk may hold several
    // frames or only part of one, and the analyser has to find the borders itself.
    Bytes bytes;
};

// Runs a whole script through a fresh analyser, so no request or half frame leaks from one case
// into the next. The analyser appends to the caller's vector, which is why one list collects the
// events of both directions in the order they were decided.
std::vector<SpyEvent> Analyse(const std::vector<Step>& steps, double end_ms) {
    LineAnalyser analyser;
    std::vector<SpyEvent> events;
    for (const Step& step : steps) {
        if (step.dir == Dir::kHost) {
            analyser.FromHost(step.t_ms, step.bytes.data(), step.bytes.size(), events);
        } else {
            analyser.FromReader(step.t_ms, step.bytes.data(), step.bytes.size(), events);
        }
    }
    // Silence produces events only when time is reported. Without this call a request left
    // unanswered at the end of the script would never yield its no-answer, nor a half frame its
    // junk event.
    analyser.Tick(end_ms, events);
    // NextDeadline is empty when nothing is pending, so it is tested before it is dereferenced. A
    // deadline at or before end_ms would mean that Tick had left due work undone.
    EXPECT_FALSE(analyser.NextDeadline() && *analyser.NextDeadline() <= end_ms) << "a deadline left behind";
    return events;
}

// The lines carry no line end of their own; the replay test adds one to each when it builds a
// file's text.
std::vector<std::string> Json(const std::vector<SpyEvent>& events) {
    std::vector<std::string> lines;
    for (const SpyEvent& event : events) lines.push_back(JsonLine(event));
    return lines;
}

const Dir kHost = Dir::kHost, kReader = Dir::kReader;

// Pins the matching rules. A request waits 200 ms for its answer; reader bytes within that time
// belong to it, and pieces with a short gap (5 and 15 ms) join into one event. Silence gives a
// no-answer at exactly request time plus 200. Bytes that come after that, such as those at 260,
// still name the request but are flagged late. Once a request has been answered in time, bytes
// after a pause are unsolicited instead.
TEST(LineAnalyser, AnswersAreMatchedToTheirRequestsWithTheirDelays) {
    // With two requests open, the windows decide. Requests at 0 and 50 ms are open until 200 and
    // 250. A byte at 60 lies in both windows, so it goes to the newer request and is marked
    // ambiguous; a byte at 210 lies only in the second and is a plain answer after 160 ms. The
    // earlier request gets its no-answer at 50, listed before the command that cut it off although
    // both carry the same time.
    const struct {
        const char* what;
        // Not each host frame opens a window. The buzzer frame, the two loader frames and the
        // status get with the wrong check byte are followed by no no-answer event, although the
        // script runs on for far more than 200 ms.
        std::vector<Step> steps;
        // The complete list in order, so an extra event fails a case as surely as a missing one.
        // The check byte is the sum of the bytes before it: 1B + 42 + 02 + 00 + 00 = 5F, which is
        // why 60 is reported as wrong while the frame is still named. The frame cut short is given
        // up at 50 ms, after the silence, and not at the 0 ms at which its bytes came.
        std::vector<std::string> json;
    } cases[] = {
        {"an answer in time",
         {{1000, kHost, Of(frames::kStatusGet)}, {1006.44, kReader, {0x41}}},
         {R"j({"t_ms":1000.0,"dir":"host","kind":"command","hex":"1B 42 02 00 00 5F 0D","name":"status get","check":"check ok","late":false})j",
          R"j({"t_ms":1006.4,"dir":"reader","kind":"answer","hex":"41","name":"\"A\"","request":"1B 42 02 00 00 5F 0D","request_name":"status get","delay_ms":6.4,"late":false})j"}},
        {"an answer in pieces without a pause is one",
         {{0, kHost, Of(frames::kHardwareVersion)}, {5, kReader, Text("KRO")}, {15, kReader, Text("-HW")}},
         {R"j({"t_ms":0.0,"dir":"host","kind":"command","hex":"1B 42 00 00 00 5D 0D","name":"hardware version","check":"check ok","late":false})j",
          R"j({"t_ms":5.0,"dir":"reader","kind":"answer","hex":"4B 52 4F 2D 48 57","name":"\"KRO-HW\"","request":"1B 42 00 00 00 5D 0D","request_name":"hardware version","delay_ms":5.0,"late":false})j"}},
        {"a late answer: none in time, then one flagged",
         {{0, kHost, Of(frames::kStatusGet)}, {260, kReader, {0x00}}},
         {R"j({"t_ms":0.0,"dir":"host","kind":"command","hex":"1B 42 02 00 00 5F 0D","name":"status get","check":"check ok","late":false})j",
          R"j({"t_ms":200.0,"dir":"reader","kind":"no-answer","hex":"","name":"no answer within 200 ms","request":"1B 42 02 00 00 5F 0D","request_name":"status get","delay_ms":200.0,"late":false})j",
          R"j({"t_ms":260.0,"dir":"reader","kind":"answer","hex":"00","name":"\"\\x00\"","request":"1B 42 02 00 00 5F 0D","request_name":"status get","delay_ms":260.0,"late":true})j"}},
        {"an answer whose rest comes after the window",
         {{0, kHost, Of(frames::kIdCodeGet)}, {190, kReader, {0x12}}, {205, kReader, {0x34}}},
         {R"j({"t_ms":0.0,"dir":"host","kind":"command","hex":"1B 42 10 00 00 6D 0D","name":"ID code get","check":"check ok","late":false})j",
          R"j({"t_ms":190.0,"dir":"reader","kind":"answer","hex":"12","name":"\"\\x12\"","request":"1B 42 10 00 00 6D 0D","request_name":"ID code get","delay_ms":190.0,"late":false})j",
          R"j({"t_ms":205.0,"dir":"reader","kind":"answer","hex":"34","name":"\"4\"","request":"1B 42 10 00 00 6D 0D","request_name":"ID code get","delay_ms":205.0,"late":true})j"}},
        {"no answer, and a send-only frame expects none",
         {{0, kHost, Of(frames::kUartGet)}, {300, kHost, Of(frames::kBuzzerOn)}},
         {R"j({"t_ms":0.0,"dir":"host","kind":"command","hex":"1B 42 03 00 00 60 0D","name":"UART get","check":"check ok","late":false})j",
          R"j({"t_ms":200.0,"dir":"reader","kind":"no-answer","hex":"","name":"no answer within 200 ms","request":"1B 42 03 00 00 60 0D","request_name":"UART get","delay_ms":200.0,"late":false})j",
          R"j({"t_ms":300.0,"dir":"host","kind":"command","hex":"1B 42 40 00 00 9D 0D","name":"buzzer","check":"check ok","late":false})j"}},
        {"the next request comes before the window closes",
         {{0, kHost, Of(frames::kUartGet)}, {50, kHost, Of(frames::kStatusGet)}, {60, kReader, {0x07}}},
         {R"j({"t_ms":0.0,"dir":"host","kind":"command","hex":"1B 42 03 00 00 60 0D","name":"UART get","check":"check ok","late":false})j",
          R"j({"t_ms":50.0,"dir":"reader","kind":"no-answer","hex":"","name":"no answer before the next request","request":"1B 42 03 00 00 60 0D","request_name":"UART get","delay_ms":50.0,"late":false})j",
          R"j({"t_ms":50.0,"dir":"host","kind":"command","hex":"1B 42 02 00 00 5F 0D","name":"status get","check":"check ok","overlap":true,"earlier_request":"1B 42 03 00 00 60 0D","earlier_request_name":"UART get","late":false})j",
          R"j({"t_ms":60.0,"dir":"reader","kind":"answer","hex":"07","name":"\"\\a\"","request":"1B 42 02 00 00 5F 0D","request_name":"status get","delay_ms":10.0,"ambiguous":true,"other_request":"1B 42 03 00 00 60 0D","other_request_name":"UART get","late":false})j"}},
        {"after an overlap, bytes past the earlier request's window answer the newer one alone",
         {{0, kHost, Of(frames::kUartGet)}, {50, kHost, Of(frames::kStatusGet)}, {210, kReader, {0x41}}},
         {R"j({"t_ms":0.0,"dir":"host","kind":"command","hex":"1B 42 03 00 00 60 0D","name":"UART get","check":"check ok","late":false})j",
          R"j({"t_ms":50.0,"dir":"reader","kind":"no-answer","hex":"","name":"no answer before the next request","request":"1B 42 03 00 00 60 0D","request_name":"UART get","delay_ms":50.0,"late":false})j",
          R"j({"t_ms":50.0,"dir":"host","kind":"command","hex":"1B 42 02 00 00 5F 0D","name":"status get","check":"check ok","overlap":true,"earlier_request":"1B 42 03 00 00 60 0D","earlier_request_name":"UART get","late":false})j",
          R"j({"t_ms":210.0,"dir":"reader","kind":"answer","hex":"41","name":"\"A\"","request":"1B 42 02 00 00 5F 0D","request_name":"status get","delay_ms":160.0,"late":false})j"}},
        {"a loader frame with any letter byte is named in printable text",
         {{0, kHost, {0x40, 0x52, 0xFF, 0x00, 0x00, 0x00, 0x0D}}, {1, kHost, {0x40, 0x52, 0x80, 0x00, 0x00, 0x00, 0x0D}}},
         {R"j({"t_ms":0.0,"dir":"host","kind":"loader","hex":"40 52 FF 00 00 00 0D","name":"loader '\\xFF'","late":false})j",
          R"j({"t_ms":1.0,"dir":"host","kind":"loader","hex":"40 52 80 00 00 00 0D","name":"loader '\\x80'","late":false})j"}},
        {"bytes after a pause that follows an answer in time are the reader's own",
         {{0, kHost, Of(frames::kStatusGet)}, {2, kReader, {0x00}}, {500, kReader, Text("ID")}},
         {R"j({"t_ms":0.0,"dir":"host","kind":"command","hex":"1B 42 02 00 00 5F 0D","name":"status get","check":"check ok","late":false})j",
          R"j({"t_ms":2.0,"dir":"reader","kind":"answer","hex":"00","name":"\"\\x00\"","request":"1B 42 02 00 00 5F 0D","request_name":"status get","delay_ms":2.0,"late":false})j",
          R"j({"t_ms":500.0,"dir":"reader","kind":"unsolicited","hex":"49 44","name":"\"ID\"","late":false})j"}},
        {"bytes with no request, or long after one, are the reader's own",
         {{0, kReader, Text("ID1")}, {100, kHost, Of(frames::kBuzzerOn)}, {150, kReader, Text("ID2")}},
         {R"j({"t_ms":0.0,"dir":"reader","kind":"unsolicited","hex":"49 44 31","name":"\"ID1\"","late":false})j",
          R"j({"t_ms":100.0,"dir":"host","kind":"command","hex":"1B 42 40 00 00 9D 0D","name":"buzzer","check":"check ok","late":false})j",
          R"j({"t_ms":150.0,"dir":"reader","kind":"unsolicited","hex":"49 44 32","name":"\"ID2\"","late":false})j"}},
        {"a wrong check byte, junk and a frame cut short",
         {{0, kHost, {'x', 0x1B, 0x42, 0x02, 0x00, 0x00, 0x60, 0x0D, 0x1B, 0x42, 0x21, 0xFF}}},
         {R"j({"t_ms":0.0,"dir":"host","kind":"junk","hex":"78","name":"dropped (outside any frame)","late":false})j",
          R"j({"t_ms":0.0,"dir":"host","kind":"command","hex":"1B 42 02 00 00 60 0D","name":"status get","check":"check byte 0x60 wrong (sum 0x5F)","late":false})j",
          R"j({"t_ms":50.0,"dir":"host","kind":"junk","hex":"1B 42 21 FF","name":"dropped (frame cut short)","late":false})j"}},
        {"an affix set is answered by its acknowledgement",
         {{0, kHost, {0x1B, 0x42, 0x25, 0x01, 0x0D}}, {3, kReader, {0x01, 0x0D}}},
         {R"j({"t_ms":0.0,"dir":"host","kind":"affix-set","hex":"1B 42 25 01 0D","name":"PostAmble set \"\\r\" (1 bytes)","late":false})j",
          R"j({"t_ms":3.0,"dir":"reader","kind":"answer","hex":"01 0D","name":"\"\\x01\\r\"","request":"1B 42 25 01 0D","request_name":"PostAmble set \"\\r\" (1 bytes)","delay_ms":3.0,"late":false})j"}},
    };
    // The end time of 2000 ms lies well past the last step of each script (500 ms at most), so
    // each open window and half frame has run out before the comparison.
    for (const auto& c : cases) {
        // Adds the case's description to a failure message, since the assertion below has the same
        // source line for all cases.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Json(Analyse(c.steps, 2000)), c.json);
    }
}

// Between loader 'B' and loader 'E' the host sends text that is no frame. It has to come out as
// one counted image event instead of junk, and the loader frame that ends it must still be
// recognised although it follows the last image byte directly.
TEST(LineAnalyser, TheFirmwareImageIsCountedBetweenItsLoaderFrames) {
    // The two lines are 11 bytes each with one carriage return between them: 11 + 1 + 11 = 23
    // bytes, the count expected below. The last line has no line end but counts as a line all the
    // same.
    Bytes image_and_end = Text(":10000000AA\r:00000001FF");
    const Bytes e = Of(frames::kLoaderE);
    image_and_end.insert(image_and_end.end(), e.begin(), e.end());
    // The image is split after its first 11 bytes and resumes 1 ms later with the carriage return,
    // in the same chunk as the closing loader frame. Neither the 300 ms pause before it nor the
    // split may break the count.
    const std::vector<SpyEvent> events = Analyse({{0, kHost, Of(frames::kLoaderEntry)},
                                              {100, kHost, Of(frames::kLoaderB)},
                                              {400, kHost, Text(":10000000AA")},  // after a pause
                                              {401, kHost, Bytes(image_and_end.begin() + 11, image_and_end.end())},
                                              {410, kReader, Text("LDR-1.007")},
                                              {460, kHost, Of(frames::kLoaderE)}},
                                             2000);
    // Checked with ASSERT because the lines below index up to events[6]. Seven also means that
    // loader entry and loader 'B' produced no no-answer, although nothing came back for them.
    ASSERT_EQ(events.size(), 7u);
    // The check sum keeps its low byte only: 1B + 42 + FF + 00 + 00 is 15C, so 5C is correct.
    EXPECT_EQ(HumanLine(events[0]), "[    0.000] host    1B 42 FF 00 00 5C 0D  loader entry, check ok");
    EXPECT_EQ(HumanLine(events[1]), "[    0.100] host    40 52 42 00 00 00 0D  loader 'B'");
    // The image event carries counts and an empty hex field instead of the content. Its time is
    // 401, when the closing frame showed that the image was over, not 400, when its first bytes
    // came.
    EXPECT_EQ(JsonLine(events[2]),
              R"j({"t_ms":401.0,"dir":"host","kind":"image","hex":"","name":"firmware image: 23 bytes, 2 lines","bytes":23,"lines":2,"late":false})j");
    EXPECT_EQ(HumanLine(events[3]), "[    0.401] host    40 52 45 00 00 00 0D  loader 'E'");
    // The delay runs from the loader 'E' at 401, the latest request before the answer: 410 - 401 =
    // 9.0 ms.
    EXPECT_EQ(HumanLine(events[4]), "[    0.410] reader  4C 44 52 2D 31 2E 30 30 37  \"LDR-1.007\"  answer to loader 'E' after 9.0 ms");
    EXPECT_EQ(HumanLine(events[5]), "[    0.460] host    40 52 45 00 00 00 0D  loader 'E'");
    // The second loader 'E' at 460 stays unanswered, so its window closes at 460 + 200 = 660 ms.
    EXPECT_EQ(HumanLine(events[6]), "[    0.660] reader  no answer to loader 'E' within 200 ms");
}

// A reader that streams without a pause: its bytes come out as events of
// bounded size and span while the stream still runs.
TEST(LineAnalyser, AStreamWithoutAPauseIsCutAsItComes) {
    LineAnalyser analyser;
    std::vector<SpyEvent> events;
    size_t sent = 0, taken = 0;
    // Each chunk comes 1 ms after the last, so no pause ever ends an event. Without a limit on
    // size, one event would grow to 1,400,000 bytes and appear only after the stream had stopped.
    const Bytes burst(700, 'x');  // 700 bytes a millisecond: far more than any line carries
    for (double t = 0; t < 2000; t += 1) {
        analyser.FromReader(t, burst.data(), burst.size(), events);
        sent += burst.size();
        // The steps are whole numbers, which a double holds exactly, so this equality is hit once,
        // halfway through the stream. Counting here rather than after the loop proves that events
        // do not wait for the final Tick.
        if (t == 1000) {
            EXPECT_GT(events.size(), 100u) << "nothing decoded while the stream runs";
        }
    }
    analyser.Tick(5000, events);
    // Nobody asked for these bytes, so each piece must be unsolicited and within the size limit,
    // and the sizes must add up to what was sent: cutting may neither drop nor repeat a byte at a
    // border.
    for (const SpyEvent& event : events) {
        EXPECT_LE(event.bytes.size(), kMaxEventBytes);
        EXPECT_EQ(event.kind, SpyEvent::Kind::kUnsolicited);
        taken += event.bytes.size();
    }
    EXPECT_EQ(taken, sent) << "every byte in exactly one event";
    // Guards the two indexed checks below. Only the pieces after the first are marked as
    // continued, so a reader of the output can tell a cut stream from separate messages.
    ASSERT_GT(events.size(), 2u);
    EXPECT_FALSE(events[0].continued);
    EXPECT_TRUE(events[1].continued);
    EXPECT_NE(HumanLine(events[1]).find("(continued)"), std::string::npos);
    // Slow bytes without a 20 ms pause: cut by time.
    events.clear();
    // A second analyser starts without the fast stream's state; the events vector is shared and
    // was cleared for it.
    LineAnalyser slow;
    // One byte each 10 ms gives 100 bytes in all. They never reach the size limit and never pause
    // long enough to end an event, so only the limit on an event's time span can cut them.
    for (double t = 0; t < 1000; t += 10) slow.FromReader(10000 + t, burst.data(), 1, events);
    slow.Tick(20000, events);
    ASSERT_GE(events.size(), 15u);
    // Five bytes at 10 ms spacing reach over 40 ms from first to last. With at most five in each
    // event, 100 bytes need at least 20 events, which agrees with the lower bound of 15 above.
    for (const SpyEvent& event : events) EXPECT_LE(event.bytes.size(), 5u);
}

// Fills the text fields with bytes that would upset a terminal or a JSON parser, and sets the
// request and ambiguity flags so that the optional fields are printed too.
TEST(SpyOutput, EveryFieldOfEveryOutputIsPrintable) {
    SpyEvent event;
    event.kind = SpyEvent::Kind::kAnswer;
    // The length is given because the second byte is a null, at which a plain C string would end.
    event.name = std::string("\xFF\x00\x80\"\n", 5);
    event.request_name = event.check = event.other_request_name = event.name;
    event.has_request = event.ambiguous = true;
    event.bytes = event.request = event.other_request = Bytes{0xFF, 0x00, 0x80};
    const std::string json = JsonLine(event);
    // The list is printable ASCII from space to tilde. Searching for the first character outside
    // it covers the whole line, including fields added later.
    EXPECT_EQ(json.find_first_not_of(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"),
              std::string::npos) << json;
    // Two layers of escaping meet here. The name first becomes printable text, where byte FF turns
    // into \xFF; JSON then doubles each backslash and escapes the quote.
    EXPECT_NE(json.find(R"("name":"\\xFF\\x00\\x80\"\\x0A")"), std::string::npos) << json;
    const std::string human = HumanLine(event);
    // The lower bound also catches bytes from 0x80 up where char is signed, since they are
    // negative there; where it is unsigned, the upper bound does.
    for (const char c : human) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << human;
    // The human line has only the first layer, so backslashes stay single and the quote stays
    // bare. The request name after "answer to" must be escaped in the same way.
    EXPECT_NE(human.find("\\xFF\\x00\\x80\"\\x0A  answer to \\xFF"), std::string::npos) << human;
}

TEST(SpyOutput, HumanLinesFlagLateAnswers) {
    const std::vector<SpyEvent> events = Analyse({{0, kHost, Of(frames::kStatusGet)}, {250, kReader, {0x41}}}, 2000);
    // Command, no-answer at 200 ms and the late answer at 250 ms: the late bytes do not replace
    // the no-answer already given.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(HumanLine(events[2]),
              "[    0.250] reader  41  \"A\"  answer to status get after 250.0 ms, LATE: past the library's 200 ms window, read "
              "as the next command's reply");
}

// Checks the pcapng framing by hand, byte for byte, since a capture reader steps from block to
// block by the length fields and loses its place if one is wrong.
TEST(SpyOutput, PcapRecordsAreWholeBlocks) {
    const std::string header = PcapHeader();
    // A section header block of 28 bytes followed by an interface description block of 20 bytes,
    // neither with options.
    ASSERT_EQ(header.size(), 28u + 20u);
    // The section header's block type. It reads the same in either byte order, and the length is
    // again given explicitly for the string.
    EXPECT_EQ(header.substr(0, 4), std::string("\x0A\x0D\x0D\x0A", 4));
    SpyEvent event;
    event.bytes = Of(frames::kStatusGet);
    event.name = "status get";
    const std::string packet = PcapPacket(event, 1'700'000'000'000'000ULL);
    // Pcapng pads each block to a multiple of four bytes, so a payload of any length has to pass
    // this.
    EXPECT_EQ(packet.size() % 4, 0u);
    // Reads the block's total length, little-endian, from offset 4. The uint8_t casts stop a
    // negative char from spreading its sign over the higher bytes, and the uint32_t cast keeps the
    // shift by 24 out of the sign bit of an int.
    const uint32_t total = uint8_t(packet[4]) | uint8_t(packet[5]) << 8 | uint8_t(packet[6]) << 16 | uint32_t(uint8_t(packet[7])) << 24;
    EXPECT_EQ(total, packet.size());
    // direction, kind, flags, delay, request length, name length and name, bytes
    const std::string data = std::string("\0\0\0\0\0\0\0\0\0\0\x0A", 11) + "status get" + std::string(event.bytes.begin(), event.bytes.end());
    // The payload begins after the 28 fixed bytes of an enhanced packet block. The ten leading
    // zeros rest on the defaults of an event whose other fields are left unset, and 0x0A is the
    // length of "status get". Only this prefix is compared, which leaves padding and trailer out.
    EXPECT_EQ(packet.substr(28, data.size()), data);
}

TEST(SpyOptions, CommandLines) {
    SpyOptions options;
    std::string error;
    // Gives each option once, so a value stored in the wrong field shows up in the checks below.
    ASSERT_TRUE(ParseSpyOptions({"--host", "COM5", "--reader", "COM6", "--baud", "9600", "--parity", "Even", "--jsonl", "a.jsonl",
                                 "--trace", "t.txt", "--pcap", "c.pcapng", "--quiet"},
                                options, error))
        << error;
    EXPECT_EQ(options.host_port, "COM5");
    EXPECT_EQ(options.reader_port, "COM6");
    EXPECT_EQ(options.baud, 9600u);
    EXPECT_EQ(options.parity, 2);
    EXPECT_EQ(options.jsonl_path, "a.jsonl");
    EXPECT_EQ(options.trace_path, "t.txt");
    EXPECT_EQ(options.pcap_path, "c.pcapng");
    EXPECT_TRUE(options.quiet);
    // Each message is compared whole. The last case also lacks a reader port, yet the unknown
    // option is what gets reported; the parity case shows that the value names are case-sensitive.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } bad[] = {
        {{"--reader", "COM6"}, "no host port given (--host DEV_A)"},
        {{"--host", "COM5"}, "no reader port given (--reader DEV_B)"},
        {{"--host", "COM5", "--reader", "COM5"}, "--host and --reader name the same port"},
        {{"--host", "COM5", "--reader", "COM6", "--baud", "0"}, "--baud needs a line speed from 1 to 4000000"},
        {{"--host", "COM5", "--reader", "COM6", "--parity", "odd"}, "--parity needs None, Odd or Even"},
        {{"--host", "COM5", "--reader", "COM6", "--jsonl"}, "--jsonl needs a value"},
        {{"--host", "COM5", "--listen"}, "unknown option '--listen'"},
    };
    // The same options object is used again and still holds the ports parsed above. The first case
    // must fail all the same, so a parse may not fall back on values left from an earlier one.
    for (const auto& c : bad) {
        EXPECT_FALSE(ParseSpyOptions(c.args, options, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// What the spy recorded, replayed: each request gets its recorded answers in
// order; a request never recorded gets none.
TEST(Replay, RecordedAnswersComeBackInOrder) {
    // Two status gets with different answers, the second 650 - 400 = 250 ms after its request and
    // therefore late, then a buzzer frame that gets nothing.
    const std::vector<SpyEvent> events = Analyse({{0, kHost, Of(frames::kStatusGet)},
                                              {5, kReader, {0x41}},
                                              {400, kHost, Of(frames::kStatusGet)},
                                              {650, kReader, {0x42}},
                                              {1000, kHost, Of(frames::kBuzzerOn)}},
                                             3000);
    std::string jsonl;
    for (const std::string& line : Json(events)) jsonl += line + "\n";
    sim::ReplayScript script;
    std::string error;
    ASSERT_TRUE(script.Load(jsonl, error)) << error;
    // Next looks a request up by its bytes and moves on by one recorded exchange at each call.
    const sim::RecordedExchange* first = script.Next(Of(frames::kStatusGet));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].bytes, Bytes{0x41});
    EXPECT_DOUBLE_EQ((*first)[0].delay_ms, 5.0);
    const sim::RecordedExchange* second = script.Next(Of(frames::kStatusGet));
    // One entry only: the no-answer event recorded at 600 ms adds nothing to the exchange, and the
    // late answer is still filed under its own request.
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ((*second)[0].bytes, Bytes{0x42});
    EXPECT_DOUBLE_EQ((*second)[0].delay_ms, 250.0);  // late, as recorded
    // Compares pointers, not contents: after the last recording Next returns the very same first
    // exchange.
    EXPECT_EQ(script.Next(Of(frames::kStatusGet)), first);  // then from the start again
    // An empty exchange and a null pointer mean different things. The buzzer was recorded and got
    // silence; the UART get below was never recorded at all.
    const sim::RecordedExchange* buzzer = script.Next(Of(frames::kBuzzerOn));
    ASSERT_NE(buzzer, nullptr);
    EXPECT_TRUE(buzzer->empty());
    EXPECT_EQ(script.Next(Of(frames::kUartGet)), nullptr);

    // Valid JSON is not enough: the first and third lines parse, yet their content is refused.
    for (const char* bad : {"{\"dir\":\"host\"}\n", "not json\n",
                            "{\"dir\":\"reader\",\"kind\":\"answer\",\"hex\":\"00\",\"request\":\"1B\",\"delay_ms\":1}\n"}) {
        EXPECT_FALSE(script.Load(std::string("\n") + bad, error)) << bad;
        EXPECT_EQ(error.substr(0, 7), "line 2:") << error;
    }
}

}  // namespace
}  // namespace kro::spy

namespace kro::tools {
namespace {

// An exception nobody expected ends a tool with one line and exit code 1.
TEST(GuardedMain, AnUnexpectedExceptionIsOneLineAndExitOne) {
    const struct {
        const char* what;
        // A plain function pointer, which a lambda without captures converts to. The throwing
        // bodies spell out their int return type, because without a return statement it would be
        // deduced as void and the conversion would fail.
        int (*body)();
        int code;
        const char* line;
    } cases[] = {
        {"a normal end", [] { return 2; }, 2, ""},
        {"std::bad_alloc", []() -> int { throw std::bad_alloc(); }, 1, "kro-sim: unexpected error: std::bad_alloc\n"},
        {"anything else", []() -> int { throw 42; }, 1, "kro-sim: unexpected error: unknown exception\n"},
    };
    for (const auto& c : cases) {
        // The capture has to start before the call and be collected before the next round, as
        // googletest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(GuardedMain("kro-sim", c.body), c.code) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
    }
}

}  // namespace
}  // namespace kro::tools
