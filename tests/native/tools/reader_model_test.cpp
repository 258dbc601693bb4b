// The reader's side of the protocol, read back with the library's own reply
// rules, so that the model answers what the exports take.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "commands/frame_table.h"
#include "commands/replies.h"
#include "firmware/loader_frames.h"
#include "reader/reader_model.h"
#include "reader/settings_file.h"
#include "common/text_codec.h"

namespace kro::reader {
namespace {

Bytes Of(const std::array<uint8_t, 7>& frame) { return Bytes(frame.begin(), frame.end()); }
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Passes a pointer into the answer, not a copy, and marks an empty answer as no reply. The answer
// must outlive the use of the Reply: the tests either nest the call in the check, where a
// temporary lives to the end of the full expression, or keep the answer in a local.
Reply AsReply(const Bytes& answer) { return Reply{!answer.empty(), answer.data(), static_cast<uint32_t>(answer.size())}; }

// Builds an affix set frame: two lead bytes, the command, the length, then the string, with no
// check byte or CR after it. "\r\n" gives 1B 42, the command, 02 0D 0A. The length is a single
// byte, so the string must not exceed 255 bytes; 256 would be sent as length 0.
Bytes AffixSetFrame(size_t affix, const Bytes& string) {
    Bytes frame = {0x1B, 0x42, frames::kAffixRows[affix].set_command, static_cast<uint8_t>(string.size())};
    frame.insert(frame.end(), string.begin(), string.end());
    return frame;
}

// True if at least one event has this kind. Events of other kinds, their order and their number do
// not matter.
bool Has(const FeedResult& result, ReaderEvent::Kind kind) {
    for (const ReaderEvent& event : result.events) {
        if (event.kind == kind) return true;
    }
    return false;
}

// Sends real command frames to the model and judges the answers with the library's own reply
// functions, where 0 means success. '<' marks the reply to a set and '=' the reply to a get.
TEST(ReaderModel, VersionsAndSettingsAnswerInTheShapesTheLibraryReads) {
    ReaderIdentity identity;
    identity.hardware_version = Text("HW-9");
    identity.firmware_version = Text("FW-1.2");
    ReaderModel reader(identity);

    uint8_t text[2048];
    uint32_t length = 0;
    ASSERT_EQ(DeliverVersionText(AsReply(reader.Feed(Of(frames::kHardwareVersion)).answer), text, &length), 0);
    EXPECT_EQ(Bytes(text, text + length), Text("HW-9"));
    ASSERT_EQ(DeliverVersionText(AsReply(reader.Feed(Of(frames::kFirmwareVersion)).answer), text, &length), 0);
    EXPECT_EQ(Bytes(text, text + length), Text("FW-1.2"));

    // The member pointer lets one loop check the stored field as well as the bytes on the line, so
    // a model that merely echoed the value would fail.
    struct ByteCase {
        CommandFrame set;
        CommandFrame get;
        uint8_t ReaderSettings::*field;
    };
    const ByteCase byte_cases[] = {
        {frames::StatusSet(0xA0), frames::kStatusGet, &ReaderSettings::status},
        {frames::UartSet(0x07), frames::kUartGet, &ReaderSettings::uart},
    };
    for (const ByteCase& c : byte_cases) {
        // Takes the value from byte 4 of the set frame itself, so what is expected cannot differ
        // from what was sent.
        uint8_t written = c.set[4];
        EXPECT_EQ(ByteSettingResult('<', &written, AsReply(reader.Feed(Of(c.set)).answer)), 0);
        uint8_t read = 0;
        EXPECT_EQ(ByteSettingResult('=', &read, AsReply(reader.Feed(Of(c.get)).answer)), 0);
        EXPECT_EQ(read, written);
        EXPECT_EQ(reader.settings().*c.field, written);
    }

    uint8_t first = 0xFF, second = 0xFF;
    EXPECT_EQ(IdCodeResult('<', &first, &second, AsReply(reader.Feed(Of(frames::IdCodeSet(0xFF, 0xFF))).answer)), 0);
    // Clears both bytes before the get. Otherwise the 0xFF values from the set would still be
    // there, and the checks below would pass without anything being read.
    first = second = 0;
    EXPECT_EQ(IdCodeResult('=', &first, &second, AsReply(reader.Feed(Of(frames::kIdCodeGet)).answer)), 0);
    EXPECT_EQ(first, 0xFF);
    EXPECT_EQ(second, 0xFF);
}

TEST(ReaderModel, EveryAffixStringSetsAndReadsBack) {
    ReaderModel reader;
    // The empty string, a plain one, the longest that a length byte can state, and one with NUL,
    // ESC and CR. The last shows that the string is taken by its length: an ESC inside starts no
    // frame and a CR ends none.
    const Bytes strings[] = {{}, Text("ABC"), Bytes(255, 'x'), {0x00, 0x1B, 0x0D}};
    for (size_t affix = 0; affix < kAffixCount; ++affix) {
        for (const Bytes& string : strings) {
            const Bytes ack = reader.Feed(AffixSetFrame(affix, string)).answer;
            EXPECT_EQ(AffixSetResult(AsReply(ack), static_cast<uint32_t>(string.size())), 0) << kAffixNames[affix];
            uint8_t text[2047];
            // Starts at a value no affix length can have, so for the empty string the library must
            // really write 0.
            uint32_t length = 999;
            const Bytes answer = reader.Feed(Of(frames::kAffixRows[affix].get_frame)).answer;
            ASSERT_EQ(AffixGetResult(AsReply(answer), text, &length), 0) << kAffixNames[affix];
            EXPECT_EQ(Bytes(text, text + length), string) << kAffixNames[affix];
            EXPECT_EQ(reader.settings().affixes[affix], string);
        }
    }
}

// Sends five frames once in a single call and then in pieces, and expects the same answer bytes in
// the same order. An unfinished frame must therefore survive from one Feed to the next.
TEST(ReaderModel, AnyChunkingGivesTheSameAnswers) {
    Bytes stream;
    for (const Bytes& part : {Of(frames::kHardwareVersion), AffixSetFrame(1, Text("\r\n")), Of(frames::StatusSet(0x41)),
                              Of(frames::kAffixRows[1].get_frame), Of(frames::kIdCodeGet)}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    ReaderModel whole;
    const Bytes expected = whole.Feed(stream).answer;
    // Even 7, the length of a command frame, cuts through frames here: the affix set frame has
    // only 6 bytes, so the second chunk already takes the first byte of the frame after it.
    for (size_t chunk : {1u, 2u, 3u, 5u, 7u, 11u}) {
        // Needs a new reader for each size, because the status and affix set by the stream would
        // otherwise remain from the round before.
        ReaderModel reader;
        Bytes answer;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const Bytes part = reader.Feed(stream.data() + at, std::min(chunk, stream.size() - at)).answer;
            answer.insert(answer.end(), part.begin(), part.end());
        }
        EXPECT_EQ(answer, expected) << "chunks of " << chunk;
    }
    // Guards against a match of two empty or incomplete answers. The parts are the hardware
    // version of a default reader, the affix set reply, the status set reply, the affix get reply
    // and the two ID code bytes.
    EXPECT_EQ(expected.size(), 10u + 3u + 1u + 3u + 2u);
}

TEST(ReaderModel, CheckBytesFollowTheSumOrTheLibrarysFixedGetFrames) {
    ReaderModel reader;
    // Each affix get is tried with the library's fixed frame and with one that ValueFrame builds
    // for the same command byte, as the model must take both forms of check byte.
    for (const auto& row : frames::kAffixRows) {
        EXPECT_FALSE(reader.Feed(Of(row.get_frame)).answer.empty()) << "fixed get frame " << int(row.get_frame[2]);
        EXPECT_FALSE(reader.Feed(Of(ValueFrame(row.get_frame[2], 0, 0))).answer.empty()) << "sum rule";
    }
    // The sum for this frame is 1B + 42 + 02 = 5F, so adding one gives the 60 named in the event
    // text below. The copy leaves the shared constant as it is.
    CommandFrame bad = frames::kStatusGet;
    bad[5] += 1;
    const FeedResult result = reader.Feed(Of(bad));
    EXPECT_TRUE(result.answer.empty());
    // The refused frame makes one event for all its bytes, not one for each byte.
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_NE(result.events[0].text.find("check byte 0x60 wrong (sum 0x5F)"), std::string::npos) << result.events[0].text;
    CommandFrame plus_four = frames::kStatusGet;
    plus_four[5] += 4;  // only the four affix get frames may carry it
    EXPECT_TRUE(reader.Feed(Of(plus_four)).answer.empty());
}

TEST(ReaderModel, StrayBytesAreDroppedAndTheNextFrameAnswered) {
    ReaderModel reader;
    // Two letters, an ESC followed by a wrong byte, then a status get whose check byte 5F is right
    // but whose last byte is not CR.
    Bytes stream = {'x', 'y', 0x1B, 0x00, 0x1B, 0x42, 0x02, 0x00, 0x00, 0x5F, 0x00};  // no CR
    const Bytes get = Of(frames::kStatusGet);
    stream.insert(stream.end(), get.begin(), get.end());
    const FeedResult result = reader.Feed(stream);
    // One byte only, the default status 0. Had the frame without CR been answered as well, there
    // would be two.
    EXPECT_EQ(result.answer, Bytes{0x00});
    EXPECT_TRUE(Has(result, ReaderEvent::Kind::kRejected));
}

// A frame cut short is dropped once the line goes quiet, and the next frame
// is taken whole: the stray head of a long affix set swallows nothing.
TEST(ReaderModel, AFrameStalledPartWayIsDroppedAndTheNextOneAnswered) {
    const Bytes status_get = Of(frames::kStatusGet);
    const struct {
        const char* what;
        Bytes stray;
    } cases[] = {
        {"affix set head with length 255", {0x1B, 0x42, 0x21, 0xFF}},
        {"affix set string cut short", {0x1B, 0x42, 0x25, 0x03, 'a'}},
        {"command frame cut short", {0x1B, 0x42, 0x02, 0x01}},
        {"lone ESC", {0x1B}},
        {"loader frame cut short", {0x40, 0x52, 0x45}},
    };
    // Without LineIdle the first case would take the 7 bytes of the next status get as part of its
    // string and still wait for 248 more.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReaderModel reader;
        // Sets a status other than the default, so the 0x41 answered later shows both that the get
        // was understood and that the dropped bytes left the setting alone.
        reader.Feed(Of(frames::StatusSet(0x41)));
        EXPECT_TRUE(reader.Feed(c.stray).answer.empty());
        // mid_frame is true as long as a started frame waits for more bytes, and LineIdle must
        // clear it.
        EXPECT_TRUE(reader.mid_frame());
        const FeedResult idle = reader.LineIdle();
        ASSERT_EQ(idle.events.size(), 1u);
        EXPECT_EQ(idle.events[0].text, "dropped " + text::HexString(c.stray) + " (frame cut short)");
        EXPECT_FALSE(reader.mid_frame());
        EXPECT_EQ(reader.Feed(status_get).answer, Bytes{0x41});
        // An affix set that was cut short must store nothing, not even the part of its string that
        // did arrive.
        EXPECT_EQ(reader.settings().affixes, ReaderSettings{}.affixes);
    }
    ReaderModel quiet;
    EXPECT_TRUE(quiet.LineIdle().events.empty());  // nothing under way: nothing to drop
}

// The image is no frame: the pause after the 'B' frame, and any pause
// between lines, keeps what came.
TEST(ReaderModel, PausesInsideAnImageKeepIt) {
    ReaderModel reader;
    reader.Feed(Of(frames::kLoaderEntry));
    reader.Feed(Of(frames::kLoaderB));
    // The image is still empty at this point, and a quiet line must not end it: the E below is
    // still taken as the end of an image.
    EXPECT_TRUE(reader.LineIdle().events.empty());
    reader.Feed(Text(":1000"));
    EXPECT_TRUE(reader.LineIdle().events.empty());
    reader.Feed(Text("AA"));
    const FeedResult end = reader.Feed(Of(frames::kLoaderE));
    EXPECT_TRUE(Has(end, ReaderEvent::Kind::kImageReceived));
    // Both pieces are joined without a gap, and the bytes of the E frame are not part of the
    // image.
    EXPECT_EQ(reader.last_image(), Text(":1000AA"));
}

// One call with a megabyte: frames, junk or an image, in time linear in it
// (a second or two under the sanitizers; quadratic work takes minutes).
TEST(ReaderModel, AMegabyteInOneCallTakesLinearTime) {
    const size_t size = 1 << 20;
    Bytes frames_stream, junk, image;
    const Bytes get = Of(frames::kStatusGet);
    while (frames_stream.size() + get.size() <= size) frames_stream.insert(frames_stream.end(), get.begin(), get.end());
    // Repeats 1B 40 'x', so two of every three bytes look like the start of a command or loader
    // frame and turn out false. This is the costly case for a parser that searches again after
    // each false start.
    for (size_t i = 0; i < size; ++i) junk.push_back(i % 3 == 0 ? 0x1B : i % 3 == 1 ? 0x40 : 'x');
    image.assign(size, 'A');
    const Bytes e = Of(frames::kLoaderE);
    // The end mark goes into the same call, so the search for it has to run over the whole
    // megabyte.
    image.insert(image.end(), e.begin(), e.end());
    for (const Bytes* stream : {&frames_stream, &junk, &image}) {
        ReaderModel reader;
        reader.Feed(Of(frames::kLoaderEntry));
        // Only the image stream gets the B frame. Without it the loader would not collect the
        // bytes as an image.
        if (stream == &image) reader.Feed(Of(frames::kLoaderB));
        const auto start = std::chrono::steady_clock::now();
        const FeedResult result = reader.Feed(*stream);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The limit is far above what linear work needs, so a slow machine does not fail the test
        // while quadratic work still does.
        EXPECT_LT(seconds, 10.0) << "stream " << (stream - &frames_stream);
        EXPECT_FALSE(result.events.empty());
    }
}

TEST(ReaderModel, OneWayCommandsRestoreSaveAndBeepWithoutAnswer) {
    ReaderModel reader;
    // Moves a status and an affix away from their defaults first, otherwise the comparison at the
    // end would hold even if the reset did nothing.
    reader.Feed(Of(frames::StatusSet(0x41)));
    reader.Feed(AffixSetFrame(0, Text("<")));
    const struct {
        CommandFrame frame;
        ReaderEvent::Kind kind;
    } cases[] = {
        {frames::kBuzzerOn, ReaderEvent::Kind::kBuzzer},
        {frames::kSaveData, ReaderEvent::Kind::kSaved},
        {frames::kResetDefault, ReaderEvent::Kind::kDefaults},
    };
    for (const auto& c : cases) {
        const FeedResult result = reader.Feed(Of(c.frame));
        EXPECT_TRUE(result.answer.empty());
        EXPECT_TRUE(Has(result, c.kind));
    }
    // The reset comes last in the table, so this compares the state right after it. The save
    // before it does not keep the changed values alive.
    EXPECT_EQ(reader.settings(), ReaderSettings{});
}

// Affix 0 goes before the key, affix 1 after it, and affix 2 is sent when the key is removed. The
// two read requests differ: one answers with the bare key, the alternate one with the affixes
// around it.
TEST(ReaderModel, KeysAreSentWithTheSerialAffixesAndAnswerReadRequests) {
    ReaderModel reader;
    EXPECT_TRUE(reader.Feed(Of(frames::kReadId)).answer.empty());  // no key yet
    reader.Feed(AffixSetFrame(0, Text("[")));
    reader.Feed(AffixSetFrame(1, Text("]")));
    reader.Feed(AffixSetFrame(2, Text("-")));
    EXPECT_EQ(reader.PresentKey(Text("0A1B")), Text("[0A1B]"));
    EXPECT_EQ(reader.Feed(Of(frames::kReadId)).answer, Text("0A1B"));
    EXPECT_EQ(reader.Feed(Of(frames::kReadIdAlternate)).answer, Text("[0A1B]"));
    EXPECT_EQ(reader.RemoveKey(), Text("-"));
    // Removing the key also forgets it, so a read request gets no answer again.
    EXPECT_TRUE(reader.Feed(Of(frames::kReadId)).answer.empty());
}

// Every answer to an E frame is the loader's version text plus one byte, and that last byte alone
// tells the state: still in the application, in the loader before an image, or the verdict on an
// image received.
Bytes LoaderAnswer(uint8_t last) {
    Bytes answer = Text("LDR-1.00");
    answer.push_back(last);
    return answer;
}

// Follows a whole update in order: entry, B, the image, E, then F. The same E frame is a question
// before B and the end mark after it.
TEST(ReaderModel, LoaderTakesTheImageBetweenBAndEAndFinishesOnF) {
    ReaderModel reader;
    const Bytes e = Of(frames::kLoaderE);
    EXPECT_EQ(reader.Feed(e).answer, LoaderAnswer(kEntryFollowsLastByte));  // the application answers
    EXPECT_TRUE(reader.Feed(Of(frames::kLoaderEntry)).answer.empty());
    EXPECT_TRUE(reader.in_loader());
    EXPECT_EQ(reader.Feed(e).answer, LoaderAnswer('R'));
    EXPECT_TRUE(reader.Feed(Of(frames::kLoaderB)).answer.empty());

    const Bytes image = Text(":10000000AA\r:00000001FF");  // lines arrive without line ends
    Bytes stream = image;
    stream.insert(stream.end(), e.begin(), e.end());
    // The second E arrives after the image has ended. It must get the same answer again and leave
    // the stored image as it is.
    stream.insert(stream.end(), e.begin(), e.end());
    FeedResult result;
    // Fed one byte at a time, the start of E cannot yet be told from image data. The model has to
    // recognise the mark once it is complete and keep its bytes out of last_image.
    for (uint8_t byte : stream) {  // the end mark may come split
        FeedResult part = reader.Feed(&byte, 1);
        result.answer.insert(result.answer.end(), part.answer.begin(), part.answer.end());
        result.events.insert(result.events.end(), part.events.begin(), part.events.end());
    }
    Bytes two_answers = LoaderAnswer(kFinishFollowsLastByte);
    two_answers.insert(two_answers.end(), two_answers.begin(), two_answers.end());
    EXPECT_EQ(result.answer, two_answers);
    EXPECT_TRUE(Has(result, ReaderEvent::Kind::kImageReceived));
    EXPECT_EQ(reader.last_image(), image);

    const FeedResult finish = reader.Feed(Of(frames::kLoaderF));
    EXPECT_TRUE(Has(finish, ReaderEvent::Kind::kUpdateFinished));
    EXPECT_FALSE(reader.in_loader());
}

// With a verdict of 0x00 the loader reports the image as refused. F then has no effect, and the
// reader stays in its loader until an image is accepted.
TEST(ReaderModel, RefusedImageGivesItsVerdictAndIgnoresF) {
    ReaderIdentity identity;
    identity.image_verdict = 0x00;
    ReaderModel reader(identity);
    reader.Feed(Of(frames::kLoaderEntry));
    reader.Feed(Of(frames::kLoaderB));
    EXPECT_EQ(reader.Feed(Of(frames::kLoaderE)).answer, LoaderAnswer(0x00));
    EXPECT_FALSE(Has(reader.Feed(Of(frames::kLoaderF)), ReaderEvent::Kind::kUpdateFinished));
    EXPECT_TRUE(reader.in_loader());
    // A reader left in its loader answers no command, and takes the image again.
    EXPECT_TRUE(reader.Feed(Of(frames::kFirmwareVersion)).answer.empty());
    EXPECT_TRUE(reader.Feed(Of(frames::kStatusGet)).answer.empty());
    // A second B starts a new image without another entry frame, since the reader never left its
    // loader.
    reader.Feed(Of(frames::kLoaderB));
    EXPECT_TRUE(reader.Feed(Bytes{':', '1', '0'}).answer.empty());
    EXPECT_EQ(reader.Feed(Of(frames::kLoaderE)).answer, LoaderAnswer(0x00));
    EXPECT_EQ(reader.last_image(), (Bytes{':', '1', '0'}));
}

TEST(SettingsFile, EverySettingSurvivesTheText) {
    ReaderSettings settings;
    settings.status = 0x41;
    settings.uart = 0xFF;
    settings.id_code = {0x12, 0x00};
    for (size_t i = 0; i < kAffixCount; ++i) {
        // An affix may have a default, as PostAmble has "\r". Without the clear, that one would
        // grow to 256 bytes.
        settings.affixes[i].clear();
        // The factor gives each affix its own pattern, cut to a byte: for affix 1, b = 128 gives
        // 256 and so 0. Affix 0 runs from 0 to 254 and thus brings quotes, backslashes, line ends
        // and NUL through the escaping.
        for (size_t b = 0; b < 255; ++b) settings.affixes[i].push_back(static_cast<uint8_t>(b * (i + 1)));
    }
    ReaderSettings back;
    std::string error;
    ASSERT_TRUE(ParseSettingsText(SettingsText(settings), back, error)) << error;
    EXPECT_EQ(back, settings);
    // A CR is written as the two characters \r, so the value stays on its own line of the file.
    EXPECT_NE(SettingsText(ReaderSettings{}).find("PostAmble=\"\\r\"\n"), std::string::npos);
}

TEST(SettingsFile, BadLinesAreNamedAndChangeNothing) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"status=0x41\nuart", "line 2: expected name=value"},
        {"status=256", "line 1: '256' is out of range (0 to 255)"},
        {"# note\n\nidcode=0x01", "line 3: expected 2 values"},
        {"idcode=1 2 3", "line 1: expected 2 values"},
        {"colour=red", "line 1: unknown setting 'colour'"},
        {"PreAmble=abc", "line 1: a string must be in double quotes"},
        {"PreAmble=\"\\q\"", "line 1: unknown escape \\q"},
    };
    for (const auto& c : cases) {
        ReaderSettings settings;
        std::string error;
        EXPECT_FALSE(ParseSettingsText(c.text, settings, error)) << c.text;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(settings, ReaderSettings{});
    }
    ReaderSettings settings;
    std::string error;
    // Line ends may be CR LF, and numbers may be decimal as well as hex; the CR must not count as
    // part of the value.
    ASSERT_TRUE(ParseSettingsText("status=7\r\n", settings, error)) << error;
    EXPECT_EQ(settings.status, 7);
}

}  // namespace
}  // namespace kro::reader
