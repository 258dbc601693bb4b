// Scripts the reader simulator for a firmware update: each step names the
// bytes the library is to send and what the reader answers once they are
// in. The script keeps the whole expected wire record, to compare with what
// the simulator received.
#pragma once

#include <string>

#include "reader_sim.h"

namespace kro::test {

namespace wire {
const Bytes kVersionFrame = {0x1B, 0x42, 0x01, 0x00, 0x00, 0x5E, 0x0D};
const Bytes kLoaderEntry = {0x1B, 0x42, 0xFF, 0x00, 0x00, 0x5C, 0x0D};
const Bytes kFrameE = {0x40, 0x52, 0x45, 0x00, 0x00, 0x00, 0x0D};
const Bytes kFrameB = {0x40, 0x52, 0x42, 0x00, 0x00, 0x00, 0x0D};
const Bytes kFrameF = {0x40, 0x52, 0x46, 0x00, 0x00, 0x00, 0x0D};
const Bytes kDirectVersion = {'4', 'Q', 'N', '7', '1', '.', '0', '2'};
}  // namespace wire

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A loader answer of `size` bytes whose last byte is `last`.
inline Bytes LoaderAnswer(uint8_t last, size_t size = 9) {
    Bytes answer(size, 'x');
    if (size > 0) answer.back() = last;
    return answer;
}

class LoaderScript {
public:
    explicit LoaderScript(ReaderSim& sim) : sim_(sim) {}

    // The library sends `bytes`; once they are in, the reader sends `answer`
    // (nothing when it is empty).
    LoaderScript& Then(const Bytes& bytes, const Bytes& answer = {}) {
        if (answer.empty()) {
            sim_.Ignore(bytes.size());
        } else {
            sim_.Answer(bytes.size(), answer);
        }
        wire_.insert(wire_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // The way in of the direct path: the version query answered with the
    // firmware text that takes it, then the loader-entry frame.
    LoaderScript& EnterDirectly() { return Then(wire::kVersionFrame, wire::kDirectVersion).Then(wire::kLoaderEntry); }

    // A pair of 'E' frames, the reader answering only the second.
    LoaderScript& AskLoader(const Bytes& answer) { return Then(wire::kFrameE).Then(wire::kFrameE, answer); }

    // From the 'B' frame to the end: the image, then the closing exchange
    // with the 'F' frame when the closing answer ends in '7'.
    LoaderScript& StreamAndClose(const Bytes& image, const Bytes& closing_answer) {
        Then(wire::kFrameB).Then(image).AskLoader(closing_answer);
        if (closing_answer.size() == 9 && closing_answer.back() == '7') Then(wire::kFrameF);
        return *this;
    }

    const Bytes& Wire() const { return wire_; }

private:
    ReaderSim& sim_;
    Bytes wire_;
};

}  // namespace kro::test
