/* info: the reader's hardware and firmware versions. Changes nothing.
 * Usage: info PORT [--baud B] [--parity P]      e.g. info COM3 */
#include "sample.h"

int main(int argc, char **argv) {
    uint8_t text[KRO_VERSION_BUFFER_SIZE];
    uint32_t length = 0;

    TakeArguments(argc, argv, 1, 1, "info PORT [--baud B] [--parity None|Odd|Even]");
    OpenSession(argv[1]);
    Check("KROHWVer", KROHWVer(text, &length));
    PrintBytes("hardware version:", text, length);
    Check("KROFWVer", KROFWVer(text, &length));
    PrintBytes("firmware version:", text, length);
    CloseKROService();
    return 0;
}
