// The frames of the reader's loader, next to the command frames: '@' 'R',
// a letter, three zero bytes (no check byte) and CR. Pure bytes.
#pragma once

#include <array>
#include <cstdint>

namespace kro {

using LoaderFrame = std::array<uint8_t, 7>;

constexpr LoaderFrame MakeLoaderFrame(uint8_t letter) { return {0x40, 0x52, letter, 0x00, 0x00, 0x00, 0x0D}; }

namespace frames {

constexpr LoaderFrame kLoaderE = MakeLoaderFrame('E');  // sent twice; answered with 9 bytes
constexpr LoaderFrame kLoaderB = MakeLoaderFrame('B');  // the image follows
constexpr LoaderFrame kLoaderF = MakeLoaderFrame('F');  // after an answer ending in '7'

}  // namespace frames

// The loader's answer to a pair of 'E' frames: 9 bytes, of which only the
// last is looked at, and only for one value each time.
constexpr uint32_t kLoaderAnswerSize = 9;
constexpr uint8_t kEntryFollowsLastByte = 0x00;   // reconnect: send the loader-entry frame
constexpr uint8_t kFinishFollowsLastByte = '7';   // closing: send the 'F' frame

}  // namespace kro
