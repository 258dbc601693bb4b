// How each export reads the reader's reply. Replies carry no framing: only
// the count and byte positions matter. Pure: no platform headers.
// Each gives KRO_OK or KRO_FAIL, and leaves the caller's variables untouched
// when it gives KRO_FAIL.
#pragma once

#include <cstdint>

namespace kro {

struct Reply {
    bool arrived;          // the transport found something queued and read
    const uint8_t* bytes;  // the reply buffer, zero past count
    uint32_t count;        // bytes delivered (0 when the read failed)
};

// Version texts: every byte goes to the caller; a count of 0 is passed on.
int DeliverVersionText(const Reply& reply, uint8_t* text, uint32_t* length);

// Key IDs: every byte goes to the caller; at least one byte is needed.
int DeliverId(const Reply& reply, uint8_t* id, uint32_t* length);

// One-byte settings: '=' stores byte 0, anything else compares with it.
int ByteSettingResult(int op, uint8_t* value, const Reply& reply);

// ID code: exactly 2 bytes; '=' stores them, anything else compares.
int IdCodeResult(int op, uint8_t* first, uint8_t* second, const Reply& reply);

// Affix get: byte 0 is the stated length, bytes 1.. are the string.
int AffixGetResult(const Reply& reply, uint8_t* text, uint32_t* length);

// Affix set: the reader acknowledges with exactly L + 1 bytes.
int AffixSetResult(const Reply& reply, uint32_t sent_length);

}  // namespace kro
