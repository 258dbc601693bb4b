// report: the reader's versions, every setting and the ID of the key at it,
// through kro::Reader (kro_reader.hpp). Changes nothing. A call that fails
// ends the program through an exception; the Reader closes the session on
// the way out.
// Usage: report PORT [BAUD [PARITY]]      e.g. report COM3
#include "kro_reader.hpp"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Bytes as text, with C escapes for what is not printable.
std::string Escaped(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return '"' + out + '"';
}

std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: report PORT [BAUD [PARITY]]\n";
        return 2;
    }
    try {
        kro::Reader reader(argv[1], argc > 2 ? argv[2] : "115200", argc > 3 ? argv[3] : "None");
        std::cout << "hardware version: " << Escaped(reader.HardwareVersion()) << '\n'
                  << "firmware version: " << Escaped(reader.FirmwareVersion()) << '\n'
                  << "status: " << Hex(reader.Status()) << '\n'
                  << "uart: " << Hex(reader.Uart()) << '\n';
        const auto [first, second] = reader.IdCode();
        std::cout << "idcode: " << Hex(first) << ',' << Hex(second) << '\n';
        const std::pair<kro::Affix, const char *> affixes[] = {
            {kro::Affix::Pre, "pre"},          {kro::Affix::Post, "post"},
            {kro::Affix::Remove, "remove"},    {kro::Affix::PrePS2, "pre-ps2"},
            {kro::Affix::PostPS2, "post-ps2"}, {kro::Affix::RemovePS2, "remove-ps2"},
        };
        for (const auto &[which, name] : affixes) std::cout << name << ": " << Escaped(reader.AffixString(which)) << '\n';
        std::cout << "key at the reader: " << Escaped(reader.ReadId()) << std::endl;
    } catch (const kro::Error &error) {
        std::cerr << "report: " << error.what() << (error.function() == std::string("OpenKROService")
                                                         ? ": no such port, or another program holds it"
                                                         : ": no answer, or not the answer expected")
                  << std::endl;
        return 1;
    } catch (const std::exception &error) {
        std::cerr << "report: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
