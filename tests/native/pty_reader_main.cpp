// pty_reader: the reader model on a pty pair, for tests in other languages.
// Prints the path of the pair's terminal end on a line of its own, serves
// the reader there until its standard input closes, then prints every
// reader event, one a line ("image N bytes", "update finished", ...).
#include <cstdio>
#include <iostream>
#include <string>

#include "pty_reader.h"

int main() {
    kro::test::PtyReader reader;
    if (reader.Path().empty()) {
        std::fprintf(stderr, "pty_reader: no pty pair\n");
        return 1;
    }
    std::printf("%s\n", reader.Path().c_str());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    for (const kro::reader::ReaderEvent& event : reader.Events()) {
        switch (event.kind) {
            case kro::reader::ReaderEvent::Kind::kImageReceived: std::printf("image %zu bytes\n", event.size); break;
            case kro::reader::ReaderEvent::Kind::kUpdateFinished: std::printf("update finished\n"); break;
            default: break;
        }
    }
    return 0;
}
