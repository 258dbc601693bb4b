/* A host application of KROLib in plain C, also compiled as C++: it links
 * KROLib.dll through an import library and calls every export against the
 * virtual reader (kro-sim, started with its defaults) on PORT.
 * Usage: host PORT IMAGE. Prints one line per check and exits with the
 * number of checks that failed. */
#include <KROLib.h>

#include <stdio.h>
#include <string.h>

/* Walks through one serial session from open to close, passing each result to Expect, which prints
   it and counts mismatches here for the exit code. Settings are written, then read back through
   the same variables, which are cleared in between so that a read that delivers nothing cannot
   pass. The order matters: later steps rely on values that earlier ones left in the reader, and
   the last check needs the session closed. */
static int failures = 0;

static void Expect(const char *what, long got, long expected) {
    if (got != expected) ++failures;
    printf("%s %s: %ld (expected %ld)\n", got == expected ? "ok  " : "FAIL", what, got, expected);
}

/* The progress of KROFWUpdateEx: keeps the last count and total. */
static int __stdcall KeepProgress(uint64_t bytes_read, uint64_t total, void *context) {
    uint64_t *last = (uint64_t *)context;
    last[0] = bytes_read;
    last[1] = total;
    return 0;
}

/* The calling convention is part of the pointer type: without __stdcall these tables would not
   match the exports in a 32-bit Windows build. */
typedef int(__stdcall *AffixFn)(int, uint8_t *, uint32_t *);
typedef int(__stdcall *VersionFn)(uint8_t *, uint32_t *);

int main(int argc, char **argv) {
    uint8_t buffer[2048];
    uint32_t length = 0;
    uint8_t value = 0, first = 0, second = 0;
    uint8_t affix[] = {'<', '>'};
    /* Starts with unequal values, so the whole-image check fails if the callback is never called. */
    uint64_t progress[2] = {0, 1};
    const char *version_names[] = {"KROHWVer", "KROFWVer"};
    VersionFn versions[] = {KROHWVer, KROFWVer};
    const char *affix_names[] = {"KROPreAmble", "KROPostAmble", "KRORemoveAmble",
                                 "KROPreAmblePS2", "KROPostAmblePS2", "KRORemoveAmblePS2"};
    AffixFn affixes[] = {KROPreAmble, KROPostAmble, KRORemoveAmble, KROPreAmblePS2, KROPostAmblePS2, KRORemoveAmblePS2};
    int i;

    if (argc != 3) {
        fprintf(stderr, "usage: host PORT IMAGE\n");
        return 2;
    }
    Expect("OpenKROService", OpenKROService(KRO_MODE_SERIAL, argv[1], "115200", "None"), KRO_OK);
    for (i = 0; i < 2; ++i) {
        /* Cleared on each round, so the second version call cannot pass on the length left by the
           first. */
        length = 0;
        Expect(version_names[i], versions[i](buffer, &length), KRO_OK);
        Expect("version text is there", length > 0, 1);
    }

    value = 0x41;
    Expect("KROStatus write", KROStatus(KRO_OP_WRITE, &value), KRO_OK);
    value = 0;
    Expect("KROStatus read", KROStatus(KRO_OP_READ, &value), KRO_OK);
    Expect("status read back", value, 0x41);
    value = 0x42;
    /* An op of 0 compares instead of reading or writing: the reader still holds 0x41, so 0x42 must
       fail. */
    Expect("KROStatus compare with another value", KROStatus(0, &value), KRO_FAIL);
    value = 0x07;
    Expect("KROUART write", KROUART(KRO_OP_WRITE, &value), KRO_OK);
    /* value still holds the 0x07 just written, so this comparison must succeed. */
    Expect("KROUART compare", KROUART(0, &value), KRO_OK);
    first = 0x12;
    second = 0x34;
    Expect("KROIDCode write", KROIDCode(KRO_OP_WRITE, &first, &second), KRO_OK);
    first = second = 0;
    Expect("KROIDCode read", KROIDCode(KRO_OP_READ, &first, &second), KRO_OK);
    /* The first byte is the high one: 0x12 * 256 + 0x34 is 0x1234. */
    Expect("ID code read back", first * 256 + second, 0x1234);

    length = 0;
    Expect("KROReadID", KROReadID(KRO_OP_READ, buffer, &length), KRO_OK);
    Expect("ID length", length, 12);
    Expect("KROGetID with nothing sent by the reader", KROGetID(buffer, &length), KRO_FAIL);

    for (i = 0; i < 6; ++i) {
        /* For a write, length is an input, the number of affix bytes to send; for the read below
           it is an output. */
        length = sizeof affix;
        Expect(affix_names[i], affixes[i](KRO_OP_WRITE, affix, &length), KRO_OK);
        length = 0;
        /* Every round writes the same affix, so bytes left from the round before would make a read
           that delivers nothing look right. */
        memset(buffer, 0, sizeof buffer);
        Expect(affix_names[i], affixes[i](KRO_OP_READ, buffer, &length), KRO_OK);
        Expect("affix read back", length == sizeof affix && memcmp(buffer, affix, sizeof affix) == 0, 1);
    }

    Expect("KROBuzzerOn", KROBuzzerOn(), KRO_OK);
    Expect("KROSaveData", KROSaveData(), KRO_OK);
    /* Returns no result, so the status read that follows is what shows the reset took effect. */
    KROResetDefault();
    /* Differs from the expected default of 0x00, so an untouched variable is not taken for a good
       read. */
    value = 0xFF;
    Expect("KROStatus read after KROResetDefault", KROStatus(KRO_OP_READ, &value), KRO_OK);
    Expect("default status", value, 0x00);

    length = 1;
    Expect("KROPS2Data in a serial session", KROPS2Data(KRO_OP_WRITE, buffer, &length), KRO_FAIL);
    Expect("KROFWUpdate", KROFWUpdate(argv[2]), KRO_OK);
    Expect("KROFWUpdateEx", KROFWUpdateEx(argv[2], KeepProgress, progress), KRO_OK);
    /* The test for a total above 0 rules out a pass on 0 of 0 bytes. */
    Expect("KROFWUpdateEx read the whole image", progress[0] == progress[1] && progress[1] > 0, 1);
    length = 0;
    Expect("KROFWVer after the update", KROFWVer(buffer, &length), KRO_OK);
    Expect("CloseKROService", CloseKROService(), KRO_OK);
    Expect("KROStatus without a session", KROStatus(KRO_OP_READ, &value), KRO_FAIL);
    return failures;
}
