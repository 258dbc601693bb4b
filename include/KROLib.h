/**
 * @file KROLib.h
 * @brief KROLib: host-side interface to the identification-key reader.
 *
 * The reader sits on an RS-232 port (serial mode) or on the PC's PS/2
 * keyboard line (PS/2 mode). A host opens one session with OpenKROService(),
 * calls commands, and ends it with CloseKROService().
 *
 * @par Calling convention
 * Every function is `__stdcall` and returns a 32-bit `int` result:
 * #KRO_OK (0) on success, #KRO_FAIL (1) on failure or mismatch, and
 * (KROPS2Data() only) #KRO_TIMEOUT (4) when the reader's answer did not
 * arrive in time. KROResetDefault() returns nothing. On failure a function
 * leaves the caller's variables untouched, except that KROHWVer() and
 * KROFWVer() set the length to 0 first.
 *
 * @par Buffers
 * The library is not told the size of a caller's buffer: a buffer the
 * library writes must hold the size given at its function
 * (#KRO_VERSION_BUFFER_SIZE, #KRO_ID_BUFFER_SIZE, #KRO_AFFIX_BUFFER_SIZE,
 * #KRO_PS2_BLOCK_SIZE). Received texts and IDs are passed on as the reader
 * sent them, without a terminating zero; the length says how many bytes
 * came. Strings passed in (port, baud, parity, image path) are
 * zero-terminated 8-bit texts.
 *
 * @par Operation character
 * The first argument of KROStatus(), KROUART(), KROIDCode(), KROReadID(),
 * the six affix functions and KROPS2Data() is a 32-bit integer holding a
 * character code, compared as a whole: #KRO_OP_WRITE ('<') writes or sends,
 * #KRO_OP_READ ('=') reads a setting into the caller's variable, and any
 * other value, #KRO_OP_COMPARE ('>') for one (0x13C is not '<'), compares a
 * setting, gets an affix string or receives a PS/2 block. #KRO_OP_ALT ('?')
 * selects the second form of KROReadID().
 *
 * @par Exchanges and blocking
 * Every command but KROPS2Data() talks to the reader over the serial line,
 * the PS/2 affix functions included. A command purges the port's queues,
 * writes its frame (waiting up to 1000 ms for the write), and, where it reads
 * an answer, sleeps 200 ms and takes every byte then queued, at most 2048.
 * So a command that reads an answer blocks its caller for at least 200 ms.
 * In a PS/2-mode session there is no serial port: those commands get no
 * answer and return #KRO_FAIL.
 *
 * @par One call at a time
 * The library keeps one session per process, shared by all its threads, and
 * creates no threads of its own: every call runs on the caller's thread.
 * Every function takes one process-wide lock for its whole length, so only
 * one call runs at a time and each gets its own reply:
 * - A call from another thread while a call runs waits until that call has
 *   ended (for as long as it blocks: 200 ms for most commands, seconds for
 *   KROPS2Data(), the whole image for a firmware update), then runs.
 * - A call made on the thread that is inside a call already returns
 *   #KRO_FAIL at once and does nothing, with `GetLastError()` ERROR_BUSY
 *   (170); KROResetDefault() then sends nothing. Such calls come from a
 *   window procedure or hook that KROPS2Data() runs while it pumps the
 *   thread's messages, and from a #KROFWProgress callback, which runs inside
 *   KROFWUpdateEx(). CloseKROService() and OpenKROService() made so give
 *   #KRO_FAIL too and leave the session as it is.
 * - A thread with the keyboard focus that waits for the lock pumps no
 *   messages, so while another thread's KROPS2Data() runs, the reader's
 *   keystrokes reach that exchange only if the focused thread is not
 *   calling the library meanwhile.
 *
 * @par Export names
 * The 32-bit KROLib.dll exports the decorated stdcall names
 * (`_OpenKROService@16`, and `?KROResetDefault@@YGXXZ` for KROResetDefault());
 * the 64-bit KROLib.dll exports the plain C names (`OpenKROService`). Both
 * have the same ordinals, and the import libraries map the C declarations
 * below to them.
 */
#ifndef KROLIB_H
#define KROLIB_H

#include <stdint.h>

#include "KROLibVersion.h"

/* The same functions on every platform: KROLib.dll on Windows, where they
 * are __stdcall, and libkrolib.so elsewhere (POSIX serial ports), where
 * __stdcall means nothing and the functions use the platform's own C
 * calling convention. */
/** @cond KROLIB_INTERNAL */
#ifdef _WIN32
#ifdef KROLIB_BUILDING
#define KROAPI
#else
#define KROAPI __declspec(dllimport)
#endif
#else
#define KROAPI __attribute__((visibility("default")))
#ifndef __stdcall
#define __stdcall
#endif
#endif
/** @endcond */

#ifdef __cplusplus
extern "C" {
#endif

/** Operation character '<': write a setting, set an affix string, send a PS/2 block. */
#define KRO_OP_WRITE '<'
/** Operation character '=': read a setting into the caller's variable. */
#define KRO_OP_READ '='
/** Operation character '>': compare a setting with the caller's value. Any
 *  value but '<' and '=' compares a setting, gets an affix string and
 *  receives a PS/2 block; this is the one to pass for that. */
#define KRO_OP_COMPARE '>'
/** Operation character '?': the second form of KROReadID(). */
#define KRO_OP_ALT '?'

/** OpenKROService() mode of a serial session. */
#define KRO_MODE_SERIAL 50
/** OpenKROService() mode of a PS/2 session: any mode but #KRO_MODE_SERIAL opens one. */
#define KRO_MODE_PS2 0

/** Result: success. */
#define KRO_OK 0
/** Result: failure or mismatch. */
#define KRO_FAIL 1
/** Result of KROPS2Data() only: the reader's answer did not arrive in time. */
#define KRO_TIMEOUT 4

/* Sizes of the caller's buffers; the library is not told them. */
/** Bytes a version text buffer must hold (KROHWVer(), KROFWVer()). */
#define KRO_VERSION_BUFFER_SIZE 2048
/** Bytes an ID buffer must hold (KROGetID(), KROReadID()). */
#define KRO_ID_BUFFER_SIZE 2048
/** Bytes the buffer of an affix string get must hold. */
#define KRO_AFFIX_BUFFER_SIZE 2047
/** Bytes the buffer of a KROPS2Data() receive must hold. */
#define KRO_PS2_BLOCK_SIZE 433


/** @name Session */
/** @{ */

/**
 * @brief Opens the process's session with the reader.
 *
 * Serial mode (@p mode #KRO_MODE_SERIAL) opens and configures the device
 * path \\\\.\\ followed by @p port (so COM10 and above work too): 8 data
 * bits, one stop bit, the given baud rate and parity, driver queues of 2048
 * bytes. Nothing is sent to the reader.
 * Any other mode, 0 and negative values included, opens a PS/2 session: it
 * loads the port-access library ("inpout32.dll" in a 32-bit process,
 * "inpoutx64.dll" in a 64-bit one) and does not read the three texts.
 * Returns at once; it does not wait for the reader.
 *
 * After a failed open, `GetLastError()` tells why: it holds the Windows
 * error of the step that failed, unchanged by the library's cleanup and
 * debugger line:
 * - ERROR_FILE_NOT_FOUND (2): no such port;
 * - ERROR_ACCESS_DENIED (5): the port is in use by another program;
 * - the error of `GetCommState`: the device is not a serial port;
 * - the error of `SetCommState`: the port refused the line settings;
 * - ERROR_INVALID_PARAMETER (87): a null text in serial mode;
 * - ERROR_FILENAME_EXCED_RANGE (206): a port name longer than 123 characters;
 * - PS/2 mode: the error of loading the port-access library (for example
 *   ERROR_MOD_NOT_FOUND, 126) or of looking up its entry points
 *   (ERROR_PROC_NOT_FOUND, 127).
 *
 * A successful open leaves `GetLastError()` as the steps left it; it means
 * nothing then.
 *
 * On Linux (libkrolib.so) @p port names the device: "ttyUSB0" opens
 * /dev/ttyUSB0, and a name beginning with '/' is taken as the path. The
 * port is held for the process alone (TIOCEXCL and an advisory flock), and
 * any baud the driver takes is set. After a failed open `errno` tells why:
 * ENOENT no such port, EBUSY held by another program, the error of
 * tcgetattr (ENOTTY: not a terminal) or of setting the line, EINVAL a null
 * text or a baud of 0, ENAMETOOLONG a name too long. PS/2 mode exists only
 * on Windows: elsewhere it returns #KRO_FAIL with its usual debugger lines
 * ("Load IO Library", "Load IO Library fail") and `errno` ENOSYS. The
 * debugger lines go to standard error, one a line, when the environment
 * variable KROLIB_DEBUG is set to anything but "0" (on Windows they go to
 * OutputDebugString).
 *
 * @param mode   #KRO_MODE_SERIAL (50) for serial mode, any other value (#KRO_MODE_PS2) for PS/2 mode.
 * @param port   serial mode: port name, for example "COM1" (zero-terminated),
 *               of at most 123 characters; PS/2 mode: not read, may be null.
 * @param baud   serial mode: baud rate as decimal text, for example "115200"; PS/2 mode: not read, may be null.
 * @param parity serial mode: "None", "Odd" or "Even"; PS/2 mode: not read, may be null.
 *               In serial mode a null @p port, @p baud or @p parity gives
 *               #KRO_FAIL with nothing opened.
 * @return #KRO_OK when the session is open, also when one was already open
 *         (the arguments of this call are then ignored and the open session
 *         keeps its mode and port); #KRO_FAIL when the port or the
 *         port-access library could not be opened, or the port refused the
 *         settings. After a failure nothing stays held and the session is
 *         closed, so the call may be repeated at once.
 */
KROAPI int __stdcall OpenKROService(int mode, const char *port, const char *baud, const char *parity);

/**
 * @brief Ends the session: closes the port, releases the port-access library
 *        and removes a keyboard hook left installed.
 *
 * Sends nothing and does not wait. Needs no open session; calling it twice is
 * harmless.
 *
 * @return #KRO_OK; only a call made from inside another call of the library
 *         on the same thread (see "One call at a time") gives #KRO_FAIL and
 *         leaves the session open.
 */
KROAPI int __stdcall CloseKROService(void);
/** @} */

/** @name Device information and settings */
/** @{ */

/**
 * @brief Reads the reader's hardware version text.
 *
 * Sends 1B 42 00 00 00 5D 0D and takes the answer after 200 ms. Runs without
 * the session test: with no serial port open it finds no answer.
 *
 * @param[out] text   receives the text as the reader sent it, without a
 *                    terminating zero; must hold #KRO_VERSION_BUFFER_SIZE (2048) bytes.
 * @param[out] length set to 0 first, then to the number of bytes placed in @p text (0 to 2048).
 *                    A null @p text or @p length gives #KRO_FAIL with nothing sent or set.
 * @return #KRO_OK when an answer came (an empty one included, with @p length 0);
 *         #KRO_FAIL when nothing came, with @p length 0 and @p text untouched.
 */
KROAPI int __stdcall KROHWVer(uint8_t *text, uint32_t *length);

/**
 * @brief Reads the reader's firmware version text.
 *
 * Sends 1B 42 01 00 00 5E 0D and takes the answer after 200 ms; otherwise as
 * KROHWVer().
 *
 * @param[out] text   receives the text; must hold #KRO_VERSION_BUFFER_SIZE (2048) bytes.
 * @param[out] length set to 0 first, then to the number of bytes placed in @p text (0 to 2048).
 *                    A null @p text or @p length gives #KRO_FAIL with nothing sent or set.
 * @return #KRO_OK when an answer came; #KRO_FAIL when nothing came, with @p length 0.
 */
KROAPI int __stdcall KROFWVer(uint8_t *text, uint32_t *length);

/**
 * @brief Writes, reads or compares the reader's status byte.
 *
 * Sends the read frame 1B 42 02 00 00 5F 0D, or for a write 1B 42 02 01 v
 * check 0D, and takes the answer after 200 ms; byte 0 of the answer is the
 * reader's value.
 *
 * @param op    #KRO_OP_WRITE: send @p *value, then compare the value the reader
 *              reports back with it; #KRO_OP_READ: store the reader's value in
 *              @p *value; any other value (#KRO_OP_COMPARE): compare the reader's value
 *              with @p *value.
 * @param[in,out] value one byte: read for write and compare (and left
 *              unchanged), written for a read.
 *              A null pointer gives #KRO_FAIL with nothing sent.
 * @return #KRO_OK on success, or when the compared values are equal;
 *         #KRO_FAIL with no session (nothing sent, @p value not read), when
 *         no answer came, or when the values differ.
 */
KROAPI int __stdcall KROStatus(int op, uint8_t *value);

/**
 * @brief Writes, reads or compares the reader's UART setting byte.
 *
 * Sends 1B 42 03 00 00 60 0D, or for a write 1B 42 03 01 v check 0D, and takes
 * the answer after 200 ms; otherwise as KROStatus().
 *
 * @param op    #KRO_OP_WRITE, #KRO_OP_READ, or any other value (#KRO_OP_COMPARE) to compare (see KROStatus()).
 * @param[in,out] value one byte: read for write and compare, written for a read.
 *              A null pointer gives #KRO_FAIL with nothing sent.
 * @return #KRO_OK on success or equal values; #KRO_FAIL with no session, no
 *         answer, or values that differ.
 */
KROAPI int __stdcall KROUART(int op, uint8_t *value);

/**
 * @brief Writes, reads or compares the reader's two-byte ID code.
 *
 * Sends the read frame 1B 42 10 00 00 6D 0D, or for a write 1B 42 11 a b check
 * 0D, and takes the answer after 200 ms, which must be exactly 2 bytes.
 *
 * @param op    #KRO_OP_WRITE: send the two bytes, then compare the reader's
 *              answer with them; #KRO_OP_READ: store the reader's two bytes;
 *              any other value (#KRO_OP_COMPARE): compare them with the caller's.
 * @param[in,out] first  the first byte of the code (one byte).
 * @param[in,out] second the second byte of the code (one byte).
 *              A null @p first or @p second gives #KRO_FAIL with nothing sent.
 * @return #KRO_OK on success or equal codes; #KRO_FAIL with no session, when
 *         no answer or one of another length than 2 came (the bytes stay
 *         untouched, even for a read), or when the codes differ.
 */
KROAPI int __stdcall KROIDCode(int op, uint8_t *first, uint8_t *second);

/**
 * @brief Makes the reader restore its default settings.
 *
 * Sends 1B 42 F0 00 00 4D 0D and returns once it is written; reads no answer.
 * Runs without the session test and reports nothing. Exported by the 32-bit
 * DLL as `?KROResetDefault@@YGXXZ`; the import libraries map this
 * declaration to it.
 *
 * @return nothing (`void`).
 */
KROAPI void __stdcall KROResetDefault(void);

/**
 * @brief Makes the reader save its settings.
 *
 * Sends 1B 42 F0 01 00 4E 0D and returns once it is written; reads no answer.
 *
 * @return #KRO_OK once the frame was sent; #KRO_FAIL with no session (nothing sent).
 */
KROAPI int __stdcall KROSaveData(void);

/**
 * @brief Sounds the reader's buzzer.
 *
 * Sends 1B 42 40 00 00 9D 0D and returns once it is written; reads no answer.
 *
 * @return #KRO_OK once the frame was sent; #KRO_FAIL with no session (nothing sent).
 */
KROAPI int __stdcall KROBuzzerOn(void);
/** @} */

/** @name ID acquisition */
/** @{ */

/**
 * @brief Collects a key ID the reader has sent by itself.
 *
 * Sends nothing: waits 200 ms, then takes every byte received since the last
 * command's send, at most 2048. Several IDs sent one after another come back
 * together, and so does an answer to KROResetDefault(), KROSaveData() or
 * KROBuzzerOn().
 *
 * @param[out] id     receives the bytes as the reader sent them; must hold #KRO_ID_BUFFER_SIZE (2048) bytes.
 * @param[out] length set to the number of bytes placed in @p id (1 to 2048).
 *                    A null @p id or @p length gives #KRO_FAIL with nothing collected.
 * @return #KRO_OK when bytes came; #KRO_FAIL with no session or when nothing
 *         came (@p id and @p length untouched).
 */
KROAPI int __stdcall KROGetID(uint8_t *id, uint32_t *length);

/**
 * @brief Asks the reader for a key ID.
 *
 * Sends 1B 42 12 00 00 6F 0D, or with @p op #KRO_OP_ALT ('?') 1B 42 12 01 00
 * 70 0D, and takes the answer after 200 ms. An ID the reader sent by itself
 * before the call is discarded by the send.
 *
 * @param op          #KRO_OP_ALT for the second form of the request, any other value for the first.
 * @param[out] id     receives the answer; must hold #KRO_ID_BUFFER_SIZE (2048) bytes.
 * @param[out] length set to the number of bytes placed in @p id (1 to 2048).
 *                    A null @p id or @p length gives #KRO_FAIL with nothing sent.
 * @return #KRO_OK when an answer came; #KRO_FAIL with no session or no answer
 *         (@p id and @p length untouched).
 */
KROAPI int __stdcall KROReadID(int op, uint8_t *id, uint32_t *length);
/** @} */

/**
 * @name Affix strings
 * Six functions, one per string, alike but for their frames: PreAmble,
 * PostAmble and RemoveAmble of the serial output (get commands 0x20, 0x24,
 * 0x28) and of the PS/2 output (0x30, 0x34, 0x38); each set command is its
 * get command plus one. All six talk to the reader over the serial line,
 * the PS/2 ones included.
 */
/** @{ */

/**
 * @brief Sets or gets the PreAmble of the serial output (get frame 1B 42 20 00 00 7D 0D, set command 0x21).
 *
 * With @p op #KRO_OP_WRITE ('<'), a set: sends 1B 42, the set command, the
 * length and the @p *length bytes of @p text, and takes the answer after
 * 200 ms; the set succeeds when the answer is exactly @p *length + 1 bytes.
 * A string longer than 255 bytes cannot be set (its length travels in one
 * byte): the result is #KRO_FAIL and nothing is sent.
 *
 * With any other @p op, #KRO_OP_READ included, a get: sends the get frame and
 * takes the answer after 200 ms; answer byte 0 is the string's length, the
 * bytes after it the string.
 *
 * @param op   #KRO_OP_WRITE sets the string; any other value gets it.
 * @param[in,out] text   set: the bytes of the new string (read only); get:
 *             receives the string, without a terminating zero; must hold
 *             #KRO_AFFIX_BUFFER_SIZE (2047) bytes.
 * @param[in,out] length set: the number of bytes of @p text to send, 0 to 255
 *             (read only); get: receives the string's length as the reader
 *             states it, 0 to 255.
 *             A null @p length, or a null @p text (for a set, one of 1 byte
 *             or more; a set of 0 bytes reads no text), gives #KRO_FAIL with
 *             nothing sent.
 * @return #KRO_OK on success; #KRO_FAIL with no session, when no answer came,
 *         when a set's answer has another length than @p *length + 1, or for
 *         a set longer than 255 bytes. On failure @p text and @p length stay
 *         untouched.
 */
KROAPI int __stdcall KROPreAmble(int op, uint8_t *text, uint32_t *length);

/**
 * @brief Sets or gets the PostAmble of the serial output (get frame 1B 42 24 00 00 85 0D, set command 0x25).
 * @copydetails KROPreAmble
 */
KROAPI int __stdcall KROPostAmble(int op, uint8_t *text, uint32_t *length);

/**
 * @brief Sets or gets the RemoveAmble of the serial output (get frame 1B 42 28 00 00 89 0D, set command 0x29).
 * @copydetails KROPreAmble
 */
KROAPI int __stdcall KRORemoveAmble(int op, uint8_t *text, uint32_t *length);

/**
 * @brief Sets or gets the PreAmble of the PS/2 output (get frame 1B 42 30 00 00 8D 0D, set command 0x31).
 * @copydetails KROPreAmble
 */
KROAPI int __stdcall KROPreAmblePS2(int op, uint8_t *text, uint32_t *length);

/**
 * @brief Sets or gets the PostAmble of the PS/2 output (get frame 1B 42 34 00 00 95 0D, set command 0x35).
 * @copydetails KROPreAmble
 */
KROAPI int __stdcall KROPostAmblePS2(int op, uint8_t *text, uint32_t *length);

/**
 * @brief Sets or gets the RemoveAmble of the PS/2 output (get frame 1B 42 38 00 00 99 0D, set command 0x39).
 * @copydetails KROPreAmble
 */
KROAPI int __stdcall KRORemoveAmblePS2(int op, uint8_t *text, uint32_t *length);
/** @} */

/** @name PS/2 data exchange */
/** @{ */

/**
 * @brief Sends a data block to, or receives one from, a reader on the PS/2
 *        keyboard line.
 *
 * Works only in a PS/2-mode session. It writes to the keyboard controller's
 * data port (0x60) through the port-access library, installs a keyboard hook
 * for the call, and pumps the calling thread's messages while the reader
 * types its answer as hexadecimal digits ending in 'Z'. While the exchange
 * runs, the hook takes every keystroke of the desktop: no application
 * receives keyboard input.
 *
 * - Send (@p op #KRO_OP_WRITE): writes 0x20 five times 100 ms apart, the
 *   length, then each byte 11 ms apart, and waits up to 5000 ms for the
 *   answer's 'Z': it blocks for 520 + 11 x @p *length ms and up to 5000 ms more.
 * - Receive (any other @p op): writes 0x10 five times, 100 ms apart, and waits
 *   up to 3000 ms for the 'Z': it blocks for at least 400 ms and up to 3000 ms
 *   more. The characters before the last three ('Z' and the two before it)
 *   are the block: one of 432 or 433 characters is delivered, '0' to '9' and
 *   'A' to 'F' without a terminating zero; a block of another length
 *   delivers nothing and still gives #KRO_OK.
 *
 * @param op   #KRO_OP_WRITE sends a block; any other value receives one.
 * @param[in,out] data   send: the bytes to send (read only); receive:
 *             receives the characters; must hold #KRO_PS2_BLOCK_SIZE (433) bytes.
 * @param[in,out] length send: the number of bytes to send (read only); receive:
 *             set to the number of characters placed in @p data (432 or 433).
 *             A null @p data or @p length gives #KRO_FAIL with nothing written to the port.
 * @return #KRO_OK when the answer's 'Z' came in time; #KRO_TIMEOUT when it did
 *         not; #KRO_FAIL with no session, in a serial-mode session, or when
 *         keys came after the 'Z' of a received block. Except for a delivered
 *         block, @p data and @p length stay unchanged.
 */
KROAPI int __stdcall KROPS2Data(int op, uint8_t *data, uint32_t *length);
/** @} */

/** @name Firmware update */
/** @{ */

/**
 * @brief Reflashes the reader's firmware from a text image file.
 *
 * Works on the port of a serial-mode session. One blocking call: it saves the
 * port's line settings, asks the firmware version (KROFWVer()), brings the
 * reader's loader onto the line (closing and reopening the session at 115200
 * baud, no parity, when the version does not allow the direct way), reopens
 * the port for plain blocking writes at 115200 baud, sends the image line by
 * line without line ends, runs a closing exchange with the loader, and applies
 * the saved line settings again. After success the session stays open on the
 * reopened port and every other command works on it.
 *
 * The image is read as a text file: CR LF and LF end a line, a CR anywhere
 * else is data, empty lines are not sent, a last line without a line end is,
 * and a Ctrl-Z ends the image. The lines are not interpreted; an empty image
 * sends nothing between the 'B' frame and the closing exchange.
 *
 * What it refuses, with #KRO_FAIL, nothing sent, no setting changed and the
 * session as it was: an image that cannot be opened (a missing file, a
 * folder, an empty or null path); an image that is not a file on a disk (a
 * pipe, a device, a console); an image that another program has open for
 * writing. Without a serial-mode session (no session, or a PS/2-mode one) it
 * gives #KRO_FAIL with nothing sent. While the update runs, the image is
 * held so that no other program can write, rename or delete it.
 *
 * How long it blocks: 1 to 1.5 s of fixed pauses and waits, plus the time
 * the image takes at 115200 baud. A line that stops taking bytes fails the
 * update in seconds, never minutes: each blocking write on the loader's line
 * is bounded by 1 s plus 1 ms per byte it carries (a line goes out in
 * pieces of at most 2048 bytes), the stream stops at the first write that
 * does not go out whole, and each frame of the closing exchange has the
 * same bound: at most about 6 s beyond the fixed pauses.
 *
 * The stream is broken when the 'B' frame or a piece of a line is not
 * written whole, when the image cannot be read to its end, or when it holds
 * fewer bytes than the file had when it was opened. A broken stream sends
 * nothing more of the image and never the 'F' frame that tells the loader
 * the image is whole; the closing exchange still runs.
 *
 * However the update ends once it has begun, the line settings the port had
 * before the call are applied again, whether or not the loader answered;
 * only a port that had to be reopened and could not be is left without
 * them (the session is then closed, or its handle invalid).
 *
 * @param image_path path of the firmware image file (zero-terminated).
 * @return #KRO_OK only when the whole image went out, the loader's closing
 *         answer said it took the image (its ninth byte '7', so the 'F' frame
 *         was sent) and the saved line settings were applied again;
 *         #KRO_FAIL otherwise: no serial session, an image refused as above,
 *         no or a wrong answer from the loader, an image the loader refused
 *         (the closing exchange and the restore still run), a broken stream,
 *         a port that refused its settings.
 */
KROAPI int __stdcall KROFWUpdate(const char *image_path);

/**
 * @brief Progress of KROFWUpdateEx(), and the host's way to cancel it.
 *
 * Called on the caller's thread, from inside KROFWUpdateEx(): once before the
 * 'B' frame with @p bytes_read 0, then after each line the library has read.
 * @p bytes_read counts every byte of the image read so far, line ends
 * included; it equals @p total, the size of the image file when it was
 * opened, exactly when the whole image has been read, also when the last
 * line has no line end (a Ctrl-Z ends the image: what follows it is not
 * read, and the last call then gives @p total too). The update waits for
 * the callback, so it should return quickly. A library function it calls
 * returns #KRO_FAIL at once and does nothing (see One call at a time).
 *
 * @param bytes_read bytes of the image read so far.
 * @param total      bytes of the image file.
 * @param context    the @p context given to KROFWUpdateEx().
 * @return 0 to go on; any other value cancels the update: before the 'B'
 *         frame nothing more is sent; after it the stream is broken (no 'F'
 *         frame). The line settings are applied again, and KROFWUpdateEx()
 *         returns #KRO_FAIL.
 */
typedef int(__stdcall *KROFWProgress)(uint64_t bytes_read, uint64_t total, void *context);

/**
 * @brief KROFWUpdate() with a progress callback that can cancel the update.
 *
 * The same update as KROFWUpdate(), with the same wire bytes, refusals,
 * bounds and result; KROFWUpdate(path) is KROFWUpdateEx(path, NULL, NULL).
 * Exported at ordinal 21, as `_KROFWUpdateEx@12` by the 32-bit DLL and
 * `KROFWUpdateEx` by the 64-bit one.
 *
 * @param image_path path of the firmware image file (zero-terminated).
 * @param progress   called as #KROFWProgress describes; may be null.
 * @param context    handed to @p progress unchanged; not read by the library.
 * @return #KRO_OK only when the whole image went out, the 'F' frame was sent
 *         after the loader's answer and the line settings were restored;
 *         #KRO_FAIL otherwise, a cancel included.
 */
KROAPI int __stdcall KROFWUpdateEx(const char *image_path, KROFWProgress progress, void *context);
/** @} */


#ifdef __cplusplus
}
#endif

#endif
