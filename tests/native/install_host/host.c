/* Calls the library's functions through the installed header. */
#include <stdio.h>

#include "KROLib.h"

/* Opens a session on the port given, or on ttyUSB0 without one, prints the version text by its
   returned length, then closes. */
int main(int argc, char **argv) {
    uint8_t text[KRO_VERSION_BUFFER_SIZE];
    uint32_t length = 0;
    if (OpenKROService(KRO_MODE_SERIAL, argc > 1 ? argv[1] : "ttyUSB0", "115200", "None") != KRO_OK) return 1;
    const int result = KROHWVer(text, &length);
    printf("%d %.*s (%s)\n", result, (int)length, (const char *)text, KRO_VERSION);
    return CloseKROService();
}
