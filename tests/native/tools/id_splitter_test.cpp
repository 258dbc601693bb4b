// Whole IDs out of listen's waits, whatever way the bytes fall into them.
#include <gtest/gtest.h>

#include "kro/id_splitter.h"

namespace kro::listen {
namespace {

using text::Bytes;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Holds the ID and its raw bytes as strings rather than Bytes, so the tables below can write them
// as literals and a failure prints them as text.
struct Event {
    std::string id, raw;
    uint64_t time;
    bool operator==(const Event& other) const { return id == other.id && raw == other.raw && time == other.time; }
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << "{" << event.id << ", " << event.raw << ", " << event.time << "}";
}

// Feeds one wait per string (time = its index) and finishes.
std::vector<Event> Split(const std::string& pre, const std::string& post, const std::vector<std::string>& waits) {
    // The affixes are fixed when the splitter is built, and it carries an unfinished ID from one
    // wait to the next, so one splitter must serve all waits of a case.
    IdSplitter splitter(B(pre), B(post));
    std::vector<Event> events;
    // Copies each event's bytes into strings and appends them, so events from the Feed calls and
    // from Finish end up in one list in the order they came.
    const auto take = [&](const std::vector<IdEvent>& got) {
        for (const IdEvent& event : got) {
            events.push_back({std::string(event.id.begin(), event.id.end()), std::string(event.raw.begin(), event.raw.end()),
                              event.first_byte_time});
        }
    };
    // An empty string is fed too, as a wait in which nothing arrived. It still uses up an index:
    // in {">A", "", ">B"} the ID B gets time 2.
    for (size_t i = 0; i < waits.size(); ++i) take(splitter.Feed(B(waits[i]), i));
    // Finish gives out the ID still under way: after "AB\rC" it adds C, whose raw bytes are just
    // "C" because no PostAmble came.
    take(splitter.Finish());
    return events;
}

// An event's time is that of the wait holding its first raw byte, PreAmble included: "x<" then
// "<A>" gives time 0 although A comes in wait 1.
TEST(IdSplitter, WholeIdsWhateverTheWaits) {
    const struct {
        const char* name;
        std::string pre, post;
        std::vector<std::string> waits;
        std::vector<Event> events;
    } cases[] = {
        {"two IDs in one wait", "", "\r", {"AB\rCD\r"}, {{"AB", "AB\r", 0}, {"CD", "CD\r", 0}}},
        {"one ID over two waits", "", "\r", {"A", "", "B\r"}, {{"AB", "AB\r", 0}}},
        {"PostAmble split over waits", "", "\r\n", {"AB\r", "\nCD\r\n"}, {{"AB", "AB\r\n", 0}, {"CD", "CD\r\n", 1}}},
        {"both affixes", "<", ">", {"<A", "B><C>"}, {{"AB", "<AB>", 0}, {"C", "<C>", 1}}},
        {"bytes outside the affixes are no ID", "<", ">", {"x<A>y"}, {{"A", "<A>", 0}}},
        {"PreAmble split over waits", "<<", ">", {"x<", "<A>"}, {{"A", "<<A>", 0}}},
        {"a PreAmble that starts over", "ab", ">", {"aab1>"}, {{"1", "ab1>", 0}}},
        {"only a PreAmble: the next one ends the ID", ">", "", {">A>B", "C"}, {{"A", ">A", 0}, {"BC", ">BC", 0}}},
        {"only a PreAmble: a quiet wait ends the ID", ">", "", {">A", "", ">B"}, {{"A", ">A", 0}, {"B", ">B", 2}}},
        {"no affixes: one event per wait", "", "", {"AB\rCD", "", "E"}, {{"AB\rCD", "AB\rCD", 0}, {"E", "E", 2}}},
        {"an ID under way at the end", "", "\r", {"AB\rC"}, {{"AB", "AB\r", 0}, {"C", "C", 0}}},
        {"an empty ID", "<", ">", {"<><A>"}, {{"", "<>", 0}, {"A", "<A>", 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.pre, c.post, c.waits), c.events) << c.name;
}

}  // namespace
}  // namespace kro::listen
