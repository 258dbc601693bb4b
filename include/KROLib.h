/* KROLib: host-side interface to the identification-key reader.
 *
 * Every function is __stdcall and returns 0 on success, 1 on failure or
 * mismatch, and (KROPS2Data only) 4 when the reader's answer did not arrive
 * in time. Buffers carry no capacity: pass 2048 bytes for a version text or
 * an ID, 2047 bytes for an affix string and 433 bytes for a PS/2 block.
 * The library keeps one session per process; make one call at a time. */
#ifndef KROLIB_H
#define KROLIB_H

#include <stdint.h>

/* The constants hold on any platform; the library's platform-free code,
 * also built natively for its tests, uses them. The functions exist only
 * on Windows. */
#ifdef _WIN32
#ifdef KROLIB_BUILDING
#define KROAPI
#else
#define KROAPI __declspec(dllimport)
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Operation characters. */
#define KRO_OP_WRITE '<'   /* write a setting, set an affix, send a PS/2 block */
#define KRO_OP_READ  '='   /* read a setting into the caller's variable */
#define KRO_OP_ALT   '?'   /* second form of KROReadID */

#define KRO_MODE_SERIAL 50 /* any other mode opens a PS/2 session */

/* Results. */
#define KRO_OK 0
#define KRO_FAIL 1
#define KRO_TIMEOUT 4  /* KROPS2Data only: the reader's answer did not arrive in time */

/* Sizes of the caller's buffers; the library is not told them. */
#define KRO_VERSION_BUFFER_SIZE 2048 /* KROHWVer, KROFWVer */
#define KRO_ID_BUFFER_SIZE 2048      /* KROGetID, KROReadID */
#define KRO_AFFIX_BUFFER_SIZE 2047   /* an affix get */
#define KRO_PS2_BLOCK_SIZE 433       /* a KROPS2Data receive */

#ifdef _WIN32

/* Session. */
KROAPI int __stdcall OpenKROService(int mode, const char *port, const char *baud, const char *parity);
KROAPI int __stdcall CloseKROService(void);

/* Device information and settings. */
KROAPI int __stdcall KROHWVer(uint8_t *text, uint32_t *length);
KROAPI int __stdcall KROFWVer(uint8_t *text, uint32_t *length);
KROAPI int __stdcall KROStatus(int op, uint8_t *value);
KROAPI int __stdcall KROUART(int op, uint8_t *value);
KROAPI int __stdcall KROIDCode(int op, uint8_t *first, uint8_t *second);
/* Exported as ?KROResetDefault@@YGXXZ; the import libraries map this name to it. */
KROAPI void __stdcall KROResetDefault(void);
KROAPI int __stdcall KROSaveData(void);
KROAPI int __stdcall KROBuzzerOn(void);

/* ID acquisition. */
KROAPI int __stdcall KROGetID(uint8_t *id, uint32_t *length);
KROAPI int __stdcall KROReadID(int op, uint8_t *id, uint32_t *length);

/* Affix strings: op '<' sets the string from (text, *length); any other op
 * reads it into text and stores the reader's stated length. */
KROAPI int __stdcall KROPreAmble(int op, uint8_t *text, uint32_t *length);
KROAPI int __stdcall KROPostAmble(int op, uint8_t *text, uint32_t *length);
KROAPI int __stdcall KRORemoveAmble(int op, uint8_t *text, uint32_t *length);
KROAPI int __stdcall KROPreAmblePS2(int op, uint8_t *text, uint32_t *length);
KROAPI int __stdcall KROPostAmblePS2(int op, uint8_t *text, uint32_t *length);
KROAPI int __stdcall KRORemoveAmblePS2(int op, uint8_t *text, uint32_t *length);

/* PS/2 data block exchange: op '<' sends (data, *length); any other op
 * receives up to 433 characters into data and sets *length. */
KROAPI int __stdcall KROPS2Data(int op, uint8_t *data, uint32_t *length);

/* Firmware update from a text image file. */
KROAPI int __stdcall KROFWUpdate(const char *image_path);

#endif /* _WIN32 */

#ifdef __cplusplus
}
#endif

#endif
