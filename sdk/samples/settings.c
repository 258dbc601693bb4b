/* settings: reads every setting of the reader and prints it. It writes only
 * what the command line names, each checked by the reader's answer, and makes
 * the reader save its settings only when told to ("save").
 * Usage: settings PORT [NAME VALUE]... [save] [--baud B] [--parity P]
 *   status V, uart V        one byte: 0 to 255 or 0x00 to 0xFF
 *   idcode A,B              the two bytes of the ID code
 *   pre, post, remove,      an affix string of the serial output, or of the
 *   pre-ps2, post-ps2,      PS/2 output: TEXT with the C escapes \r \n \t \\
 *   remove-ps2 TEXT         and \xHH, at most 255 bytes ("" for none)
 * e.g. settings COM3                 (reads only)
 *      settings COM3 status 0x41 post "\r\n" save */
#include "sample.h"

#include <ctype.h>

typedef int(__stdcall *AffixFunction)(int op, uint8_t *text, uint32_t *length);

static const struct {
    const char *name, *call;
    AffixFunction function;
} affixes[] = {
    {"pre", "KROPreAmble", KROPreAmble},          {"post", "KROPostAmble", KROPostAmble},
    {"remove", "KRORemoveAmble", KRORemoveAmble}, {"pre-ps2", "KROPreAmblePS2", KROPreAmblePS2},
    {"post-ps2", "KROPostAmblePS2", KROPostAmblePS2}, {"remove-ps2", "KRORemoveAmblePS2", KRORemoveAmblePS2},
};
enum { AFFIX_COUNT = sizeof affixes / sizeof affixes[0] };

static const char usage[] =
    "settings PORT [status V] [uart V] [idcode A,B] [pre|post|remove|pre-ps2|post-ps2|remove-ps2 TEXT]... [save]"
    " [--baud B] [--parity None|Odd|Even]";

static int ParseByte(const char *text, uint8_t *value) {
    char *end = NULL;
    long number = strtol(text, &end, 0);
    if (end == text || *end || number < 0 || number > 255) return 0;
    *value = (uint8_t)number;
    return 1;
}

/* TEXT with its C escapes (\r \n \t \\ \xHH) turned into bytes, into BYTES
 * (room for 256); returns the count, or -1 for a bad escape or a text of
 * more than 255 bytes. */
static int Unescape(const char *text, uint8_t *bytes) {
    int count = 0;
    while (*text) {
        int byte = (unsigned char)*text++;
        if (byte == '\\') {
            char hex[3] = {0};
            switch (*text++) {
                case 'r': byte = '\r'; break;
                case 'n': byte = '\n'; break;
                case 't': byte = '\t'; break;
                case '\\': byte = '\\'; break;
                case 'x':
                    if (!isxdigit((unsigned char)text[0]) || !isxdigit((unsigned char)text[1])) return -1;
                    hex[0] = text[0];
                    hex[1] = text[1];
                    byte = (int)strtol(hex, NULL, 16);
                    text += 2;
                    break;
                default: return -1;
            }
        }
        if (count == 255) return -1;
        bytes[count++] = (uint8_t)byte;
    }
    return count;
}

static void Refuse(const char *what, const char *value) {
    fprintf(stderr, "settings: %s: '%s' is not a valid value (a byte 0 to 255; a text of at most 255 bytes)\nusage: %s\n",
            what, value, usage);
    CloseKROService();
    exit(2);
}

/* Goes through the settings named on the command line: checks them, and
 * with WRITE set writes them. Called first without, so that a bad argument
 * opens and writes nothing. */
static void ApplyNamed(int argc, char **argv, int write, int *save) {
    int i, affix;
    for (i = 2; i < argc; ++i) {
        const char *name = argv[i], *value = i + 1 < argc ? argv[i + 1] : NULL;
        uint8_t first = 0, second = 0;
        if (strcmp(name, "save") == 0) {
            *save = 1;
            continue;
        }
        if (!value) Refuse(name, "(missing)");
        ++i;
        if (strcmp(name, "status") == 0) {
            if (!ParseByte(value, &first)) Refuse(name, value);
            if (write) Check("KROStatus (write)", KROStatus(KRO_OP_WRITE, &first));
        } else if (strcmp(name, "uart") == 0) {
            if (!ParseByte(value, &first)) Refuse(name, value);
            if (write) Check("KROUART (write)", KROUART(KRO_OP_WRITE, &first));
        } else if (strcmp(name, "idcode") == 0) {
            char copy[64];
            char *comma;
            snprintf(copy, sizeof copy, "%s", value);
            comma = strchr(copy, ',');
            if (!comma) Refuse(name, value);
            *comma = '\0';
            if (!ParseByte(copy, &first) || !ParseByte(comma + 1, &second)) Refuse(name, value);
            if (write) Check("KROIDCode (write)", KROIDCode(KRO_OP_WRITE, &first, &second));
        } else {
            for (affix = 0; affix < AFFIX_COUNT && strcmp(name, affixes[affix].name) != 0; ++affix) {}
            uint8_t bytes[256];
            int count;
            if (affix == AFFIX_COUNT) Refuse("setting", name);
            count = Unescape(value, bytes);
            if (count < 0) Refuse(name, value);
            if (write) {
                uint32_t length = (uint32_t)count;
                Check(affixes[affix].call, affixes[affix].function(KRO_OP_WRITE, bytes, &length));
            }
        }
    }
}

int main(int argc, char **argv) {
    uint8_t value = 0, first = 0, second = 0;
    uint8_t text[KRO_AFFIX_BUFFER_SIZE];
    uint32_t length = 0;
    int save = 0, affix;

    argc = TakeArguments(argc, argv, 1, 64, usage);
    ApplyNamed(argc, argv, 0, &save);
    OpenSession(argv[1]);
    ApplyNamed(argc, argv, 1, &save);

    Check("KROStatus (read)", KROStatus(KRO_OP_READ, &value));
    printf("status: 0x%02X\n", value);
    Check("KROUART (read)", KROUART(KRO_OP_READ, &value));
    printf("uart: 0x%02X\n", value);
    Check("KROIDCode (read)", KROIDCode(KRO_OP_READ, &first, &second));
    printf("idcode: 0x%02X,0x%02X\n", first, second);
    for (affix = 0; affix < AFFIX_COUNT; ++affix) {
        char label[32];
        Check(affixes[affix].call, affixes[affix].function(KRO_OP_READ, text, &length));
        snprintf(label, sizeof label, "%s:", affixes[affix].name);
        PrintBytes(label, text, length);
    }
    if (save) {
        Check("KROSaveData", KROSaveData());
        printf("saved\n");
    }
    CloseKROService();
    return 0;
}
