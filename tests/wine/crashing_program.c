/* A program that crashes on purpose, for the rig test: under the rig it must
   end by itself, with no crash dialog waiting for a click. */
#include <stdio.h>

int main(void) {
    fputs("crashing now\n", stderr);
    fflush(stderr);
    *(volatile int*)0 = 1;
    return 0;
}
