/* What the C samples share: opening the session from the command line and
 * stopping with a clear message at the first call that fails. */
#ifndef KROLIB_SAMPLE_H
#define KROLIB_SAMPLE_H

#include <KROLib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Stops the program when a call did not succeed, naming the call. The
 * session is closed first, so the port is free for the next program. */
static inline void Check(const char *call, int result) {
    if (result == KRO_OK) return;
    fprintf(stderr, "%s failed (result %d)%s\n", call, result,
            result == KRO_FAIL ? ": no answer, or not the answer expected" : "");
    CloseKROService();
    exit(1);
}

static const char *line_baud = "115200", *line_parity = "None";

/* Takes the line options every sample accepts, --baud B (default 115200)
 * and --parity None|Odd|Even (default None), out of argv and returns the
 * number of arguments left, the program's name included. With fewer than
 * LEAST or more than MOST arguments left, or an option without its value,
 * it prints USAGE and exits 2. */
static inline int TakeArguments(int argc, char **argv, int least, int most, const char *usage) {
    int i, kept = 1;
    for (i = 1; i < argc; ++i) {
        int is_baud = strcmp(argv[i], "--baud") == 0, is_parity = strcmp(argv[i], "--parity") == 0;
        if ((is_baud || is_parity) && i + 1 == argc) {
            kept = -1; /* an option without its value */
            break;
        }
        if (is_baud || is_parity)
            *(is_baud ? &line_baud : &line_parity) = argv[++i];
        else
            argv[kept++] = argv[i];
    }
    if (kept - 1 < least || kept - 1 > most) {
        fprintf(stderr, "usage: %s\n", usage);
        exit(2);
    }
    return kept;
}

/* Opens a serial session on PORT with the line options taken. */
static inline void OpenSession(const char *port) {
    if (OpenKROService(KRO_MODE_SERIAL, port, line_baud, line_parity) != KRO_OK) {
        fprintf(stderr, "cannot open %s at %s baud, parity %s: no such port, another program holds it, or a bad setting\n",
                port, line_baud, line_parity);
        exit(1);
    }
}

/* Prints bytes as the reader sent them: as text where they are printable,
 * with C escapes otherwise, and in hex. */
static inline void PrintBytes(const char *label, const uint8_t *bytes, uint32_t length) {
    uint32_t i;
    printf("%s \"", label);
    for (i = 0; i < length; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\')
            putchar(bytes[i]);
        else
            printf("\\x%02X", bytes[i]);
    }
    printf("\" (");
    for (i = 0; i < length; ++i) printf(i ? " %02X" : "%02X", bytes[i]);
    printf(")\n");
}

#endif
