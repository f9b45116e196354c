// kvxcfg: writes the switch's configuration file KVXCFG.BIN, which the
// terminal reads at start-up to learn the interrupt the switch is resident
// at. The file is 128 bytes; byte 70 is the interrupt, the others are 0.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "switch/settings/settings.h"

namespace {

constexpr size_t kConfigSize = 128;
constexpr size_t kInterruptOffset = 70;

void usage(std::FILE* out) {
    std::fputs(
        "Usage: kvxcfg [--interrupt N] [-o FILE]\n"
        "Writes the switch configuration file: 128 bytes, byte 70 the switch's interrupt.\n"
        "  --interrupt N  the interrupt, 0 to 255 (decimal, 0x7F or $7F); without it,\n"
        "                 the interrupt of the settings file the switch reads\n"
        "                 ($KVX_SWITCH_CONFIG, else ./kvxswitch.toml, else 0x7F)\n"
        "  -o FILE        the file to write (default KVXCFG.BIN)\n"
        "  --help         this text\n",
        out);
}

bool parseInterrupt(const char* text, uint8_t& out) {
    int base = 10;
    if (text[0] == '$') {
        base = 16;
        ++text;
    } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, base);
    if (*end != '\0' || value > 255 || *text == '-' || *text == '+' || *text == ' ') return false;
    out = static_cast<uint8_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output = "KVXCFG.BIN";
    bool haveInterrupt = false;
    uint8_t interrupt = kvx::kDefaultInterrupt;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if ((arg == "--interrupt" || arg == "-o") && i + 1 >= argc) {
            std::fprintf(stderr, "kvxcfg: %s needs a value\n", arg.c_str());
            return 1;
        }
        if (arg == "--interrupt") {
            if (!parseInterrupt(argv[++i], interrupt)) {
                std::fprintf(stderr, "kvxcfg: interrupt \"%s\" is not a number from 0 to 255\n", argv[i]);
                return 1;
            }
            haveInterrupt = true;
        } else if (arg == "-o") {
            output = argv[++i];
        } else {
            std::fprintf(stderr, "kvxcfg: unknown argument \"%s\" (try --help)\n", arg.c_str());
            return 1;
        }
    }

    if (!haveInterrupt) {
        const std::string path = kvx::findSettingsFile();
        if (!path.empty()) {
            kvx::SwitchSettings settings;
            std::string error;
            if (!kvx::readSettingsFile(path, settings, error)) {
                std::fprintf(stderr, "kvxcfg: %s\n", error.c_str());
                return 1;
            }
            interrupt = settings.interrupt;
        }
    }

    char record[kConfigSize] = {};
    record[kInterruptOffset] = static_cast<char>(interrupt);
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    if (file) file.write(record, sizeof record);
    if (file) file.close();
    if (!file) {
        std::fprintf(stderr, "kvxcfg: %s: cannot be written: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
