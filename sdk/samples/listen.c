/* listen: prints each key ID the reader sends by itself, until Ctrl-C (or
 * COUNT IDs). Changes nothing. KROGetID waits 200 ms and returns what came
 * in that time, as the reader sent it: with its PreAmble and PostAmble, and
 * two IDs sent within one wait come as one.
 * Usage: listen PORT [COUNT] [--baud B] [--parity P]      e.g. listen COM3 */
#include "sample.h"

#include <windows.h>

static volatile LONG stop = 0;

static BOOL WINAPI OnCtrlC(DWORD event) {
    (void)event;
    InterlockedExchange(&stop, 1);
    return TRUE; /* the loop ends and closes the session */
}

int main(int argc, char **argv) {
    uint8_t id[KRO_ID_BUFFER_SIZE];
    uint32_t length = 0;
    long count = 0, received = 0;
    char *end = NULL;

    if (TakeArguments(argc, argv, 1, 2, "listen PORT [COUNT] [--baud B] [--parity None|Odd|Even]") == 3) {
        count = strtol(argv[2], &end, 10);
        if (end == argv[2] || *end || count < 0) {
            fprintf(stderr, "listen: COUNT must be a number of keys, 0 for no limit\n");
            return 2;
        }
    }
    OpenSession(argv[1]);
    SetConsoleCtrlHandler(OnCtrlC, TRUE);
    printf("listening on %s; present a key, Ctrl-C stops\n", argv[1]);
    fflush(stdout);
    while (!stop && (count == 0 || received < count)) {
        /* KRO_FAIL here is no error: nothing came within the 200 ms. */
        if (KROGetID(id, &length) == KRO_OK) {
            PrintBytes("key:", id, length);
            fflush(stdout);
            ++received;
        }
    }
    CloseKROService();
    printf("%ld key(s)\n", received);
    return 0;
}
