/* Calls every function of KROLib.h, so that an MSVC-style link against
 * KROLib.lib shows which names the program imports. Built as C and as C++
 * without a C runtime: it is linked (by lld-link) and its imports read, not
 * run. */
#include <KROLib.h>

#ifdef __cplusplus
extern "C"
#endif
int ProbeEntry(void) {
    uint8_t bytes[2048];
    uint32_t length = 0;
    int sum = OpenKROService(KRO_MODE_SERIAL, "COM1", "115200", "None");
    KROResetDefault();
    sum += KROHWVer(bytes, &length) + KROFWVer(bytes, &length);
    sum += KROStatus(KRO_OP_READ, bytes) + KROUART(KRO_OP_READ, bytes) + KROIDCode(KRO_OP_READ, bytes, bytes + 1);
    sum += KROSaveData() + KROBuzzerOn() + KROGetID(bytes, &length) + KROReadID(KRO_OP_READ, bytes, &length);
    sum += KROPreAmble(KRO_OP_READ, bytes, &length) + KROPostAmble(KRO_OP_READ, bytes, &length);
    sum += KRORemoveAmble(KRO_OP_READ, bytes, &length) + KROPreAmblePS2(KRO_OP_READ, bytes, &length);
    sum += KROPostAmblePS2(KRO_OP_READ, bytes, &length) + KRORemoveAmblePS2(KRO_OP_READ, bytes, &length);
    sum += KROPS2Data(KRO_OP_READ, bytes, &length) + KROFWUpdate("image.hex");
    sum += KROFWUpdateEx("image.hex", 0, 0);
    return sum + CloseKROService();
}
