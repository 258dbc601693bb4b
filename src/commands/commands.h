// The reader command set, behind the exports of api/exports.cpp. Each
// function gives KRO_OK or KRO_FAIL; none tests for an open session, which
// is the exports' part.
#pragma once

#include <cstdint>

#include "commands/frame_table.h"

namespace kro {

// A version text: every byte of the reply to the caller; the length is set
// to 0 before the exchange.
int ReadVersionText(const CommandFrame& frame, uint8_t* text, uint32_t* length);

// A one-byte setting: op '<' writes *value and checks the echo, '=' reads
// it, any other op compares it.
int ExchangeByteSetting(int op, uint8_t* value, const CommandFrame& get_frame, CommandFrame (*set_frame)(uint8_t));

// The two-byte ID code, with the same three ops.
int ExchangeIdCode(int op, uint8_t* first, uint8_t* second);

// A command the reader does not answer.
void SendCommand(const CommandFrame& frame);

// A key ID the reader sent by itself, or one asked for (op '?': the
// alternate request).
int CollectId(uint8_t* id, uint32_t* length);
int RequestId(int op, uint8_t* id, uint32_t* length);

// An affix string: op '<' sets it from (text, *length), any other op gets it.
int ExchangeAffix(frames::Affix affix, int op, uint8_t* text, uint32_t* length);

}  // namespace kro
