/* fw-update: reflashes the reader's firmware from IMAGE, a text image file
 * (sample-firmware.hex is one for kro-sim). It asks before it sends
 * anything, unless --yes is given; the update takes a few seconds and the
 * reader must stay powered and connected meanwhile.
 * Usage: fw-update PORT IMAGE [--yes] [--baud B] [--parity P]
 * e.g. fw-update COM3 sample-firmware.hex */
#include "sample.h"

/* Draws the share of the image read so far; returning 0 lets the update go on. */
static int __stdcall ShowProgress(uint64_t bytes_read, uint64_t total, void *context) {
    (void)context;
    printf("\r%3u%%  %llu of %llu bytes", (unsigned)(total ? bytes_read * 100 / total : 100),
           (unsigned long long)bytes_read, (unsigned long long)total);
    if (bytes_read == total) printf("\n");
    fflush(stdout);
    return 0;
}

static void PrintVersion(const char *label) {
    uint8_t text[KRO_VERSION_BUFFER_SIZE];
    uint32_t length = 0;
    Check("KROFWVer", KROFWVer(text, &length));
    PrintBytes(label, text, length);
}

int main(int argc, char **argv) {
    const char *usage = "fw-update PORT IMAGE [--yes] [--baud B] [--parity None|Odd|Even]";
    int i, kept = 1, confirmed = 0;
    long size;
    FILE *image;
    char answer[16] = "";

    for (i = 1; i < argc; ++i) { /* --yes, taken out before the line options */
        if (strcmp(argv[i], "--yes") == 0)
            confirmed = 1;
        else
            argv[kept++] = argv[i];
    }
    TakeArguments(kept, argv, 2, 2, usage);
    /* The image is checked before the reader is touched. */
    image = fopen(argv[2], "rb");
    if (!image || fseek(image, 0, SEEK_END) != 0 || (size = ftell(image)) <= 0) {
        fprintf(stderr, "fw-update: cannot read the image '%s' (missing, empty or not a file)\n", argv[2]);
        if (image) fclose(image);
        return 1;
    }
    fclose(image);

    OpenSession(argv[1]);
    PrintVersion("firmware now:");
    if (!confirmed) {
        printf("Update the firmware of the reader on %s from %s (%ld bytes)?\n"
               "Keep the reader powered and connected until it is done. Type yes to go on: ",
               argv[1], argv[2], size);
        fflush(stdout);
        if (!fgets(answer, sizeof answer, stdin) || strncmp(answer, "yes", 3) != 0 ||
            (answer[3] != '\0' && answer[3] != '\n' && answer[3] != '\r')) {
            printf("not updated: nothing was sent\n");
            CloseKROService();
            return 1;
        }
    }
    printf("updating...\n");
    fflush(stdout);
    Check("KROFWUpdateEx", KROFWUpdateEx(argv[2], ShowProgress, NULL));
    PrintVersion("firmware after the update:");
    CloseKROService();
    return 0;
}
