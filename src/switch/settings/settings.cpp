// Reading kvxswitch.toml: where it is, the top-level keys, and the checked
// reading of a backend table.
#include "switch/settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

#include "common/format/format.h"
#include "common/platform/regular_file.h"

namespace kvx {
namespace {

constexpr std::string_view kBackends[] = {"sim", "agw", "kiss", "resident"};

bool isBackendName(std::string_view name) {
    for (std::string_view b : kBackends)
        if (b == name) return true;
    return false;
}

std::string quoted(std::string_view key) {
    std::string text;
    text.reserve(key.size() + 2);
    text += '"';
    text += key;
    text += '"';
    return text;
}

void readCapture(const toml::table& document, TableReader& top, const std::string& path, CaptureSettings& out) {
    top.string("capture", out.path);
    std::string format = "pcapng";
    top.string("capture_format", format);
    if (!top.ok()) return;
    if (const auto f = captureFormatNamed(format))
        out.format = *f;
    else
        top.fail("capture_format", "must be \"pcapng\" or \"pcap\", not " + quoted(format));
    if (top.ok() && document.contains("capture") && out.path.empty()) top.fail("capture", "must name a file");
    int64_t megabytes = 0;
    top.integer("capture_max_mb", 1, 1000000, megabytes);
    out.maxBytes = static_cast<uint64_t>(megabytes) * 1024 * 1024;
    if (!out.path.empty() && out.path.front() != '/') {
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) out.path = path.substr(0, slash + 1) + out.path;
    }
}

constexpr std::string_view kUnclosedString =
    "string not closed: a value in quotes needs its closing quote on the same line (\"\"\" or \'\'\' for one "
    "over several lines)";

// Whether the parser stopped inside a string because the string never
// ended: at the line's end (or the file's), where the parser's own words
// speak of control characters or of the end of the file.
bool unclosedString(std::string_view text, const toml::parse_error& e) {
    const std::string_view what = e.description();
    if (what.rfind("Error while parsing string", 0) != 0 && what.rfind("Error while parsing literal string", 0) != 0 &&
        what.rfind("Error while parsing multi-line", 0) != 0)
        return false;
    if (what.find("end-of-file") != std::string_view::npos) return true;
    // The place the parser names, found by its line and column (counted in
    // characters from 1): the line end means the closing quote never came.
    const toml::source_position at = e.source().begin;
    size_t lineStart = 0;
    for (uint32_t line = 1; line < at.line && lineStart != std::string_view::npos; ++line) {
        lineStart = text.find('\n', lineStart);
        if (lineStart != std::string_view::npos) ++lineStart;
    }
    if (lineStart == std::string_view::npos) return false;
    size_t i = lineStart;
    for (uint32_t column = 1; column < at.column && i < text.size() && text[i] != '\n'; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;  // a UTF-8 character's first byte
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return i >= text.size() || text[i] == '\n' || text[i] == '\r';
}

}  // namespace

SwitchSettings::SwitchSettings() { parseCallsign("N0CALL", callsign); }

std::string settingsError(const std::string& path, const toml::source_region& where, std::string_view message) {
    std::string text = path;
    if (where.begin.line != 0) {
        text += ':';
        text += std::to_string(where.begin.line);
    }
    text += ": ";
    text += message;
    return printableMessage(text);
}

std::string printableMessage(std::string_view text) {
    // The message quotes the file, and goes to the operator's terminal: a
    // byte the terminal could take as a command is shown as \xNN instead.
    // A quoted value is shown only as far as anyone reads it (a file may
    // hold a value of a megabyte), and the whole message is bounded too,
    // should its quotes not pair.
    std::string shown;
    shown.reserve(std::min(text.size(), kLongestMessage) + 32);
    size_t quoteStart = std::string_view::npos;  // where the open quote's text began
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoteStart = quoteStart == std::string_view::npos ? i + 1 : std::string_view::npos;
        } else if (quoteStart != std::string_view::npos && i - quoteStart == kLongestQuoted) {
            const size_t close = text.find('"', i);
            const size_t end = close == std::string_view::npos ? text.size() : close;
            shown += "...";
            shown += close == std::string_view::npos ? "" : "\"";
            shown += " (" + std::to_string(end - quoteStart) + " bytes)";
            quoteStart = std::string_view::npos;
            i = close == std::string_view::npos ? text.size() : close;
            continue;
        }
        if (shown.size() >= kLongestMessage) {
            shown += "... (" + std::to_string(text.size()) + " bytes in all)";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            uint8_t digits[4] = {'\\', 'x'};
            molt::storeHexByte(byte, digits + 2);
            shown.append(reinterpret_cast<const char*>(digits), sizeof digits);
        }
    }
    return shown;
}

std::string findSettingsFile() {
    if (const char* named = std::getenv(kSettingsEnvironment); named != nullptr && named[0] != '\0') return named;
    // Any entry of that name counts, even a link to nowhere: it is then
    // refused with its cause rather than passed over for the defaults.
    struct stat info {};
    if (::lstat(kSettingsFileName, &info) == 0) return kSettingsFileName;
    return "";
}

bool readSettingsFile(const std::string& path, SwitchSettings& out, std::string& error) {
    std::string text;
    molt::FileCause cause;
    if (!molt::readRegularFile(path.c_str(), kMaxSettingsBytes, text, cause)) {
        error = printableMessage(path + ": cannot be read (" + cause.text +
                                 "): check the file, or name another in $KVX_SWITCH_CONFIG");
        return false;
    }
    return parseSettings(text, path, out, error);
}

bool parseSettings(std::string_view text, const std::string& path, SwitchSettings& out, std::string& error) {
    toml::table document;
    try {
        document = toml::parse(text, std::string_view(path));
    } catch (const toml::parse_error& e) {
        error = settingsError(path, e.source(), unclosedString(text, e) ? kUnclosedString : e.description());
        return false;
    }

    SwitchSettings parsed;
    parsed.path = path;
    TableReader top(document, path, error);
    top.onlyKeys({"interrupt", "backend", "callsign", "capture", "capture_format", "capture_max_mb", "sim", "agw",
                  "kiss", "resident", "agw_server", "kiss_server", "web", "terminal"});
    int64_t interrupt = parsed.interrupt;
    top.integer("interrupt", 0, 255, interrupt);
    top.string("backend", parsed.backend);
    top.callsign("callsign", parsed.callsign);
    readCapture(document, top, path, parsed.capture);
    for (std::string_view name : kBackends)
        if (const toml::node* t = document.get(name); t != nullptr && !t->is_table())
            top.fail(name, "must be a table");
    if (const toml::node* t = document.get("terminal"); t != nullptr && !t->is_table()) top.fail("terminal", "must be a table");
    if (!top.ok()) return false;
    if (const toml::table* t = document["terminal"].as_table()) {
        TableReader terminal(*t, path, error);
        terminal.onlyKeys({"monitor_own_link"});
        terminal.boolean("monitor_own_link", parsed.monitorOwnLink);
        if (!terminal.ok()) return false;
    }

    if (!isBackendName(parsed.backend)) {
        error = settingsError(path, document.get("backend")->source(),
                              "unknown backend " + quoted(parsed.backend) + " (sim, agw, kiss or resident)");
        return false;
    }
    parsed.interrupt = static_cast<uint8_t>(interrupt);
    if (const toml::node* b = document.get("backend")) parsed.backendSource = b->source();
    if (toml::table* t = document[parsed.backend].as_table()) parsed.backendTable = std::move(*t);
    parsed.document = std::move(document);
    out = std::move(parsed);
    return true;
}

const toml::node* TableReader::find(std::string_view key) const { return table_.get(key); }

void TableReader::fail(std::string_view key, std::string_view message) {
    if (!error_.empty()) return;
    const toml::node* node = find(key);
    error_ = settingsError(path_, node != nullptr ? node->source() : table_.source(), quoted(key) + " " + std::string(message));
}

void TableReader::onlyKeys(std::initializer_list<std::string_view> known) {
    if (!error_.empty()) return;
    for (const auto& [key, node] : table_) {
        bool found = false;
        for (std::string_view k : known) found = found || k == key.str();
        if (!found) {
            error_ = settingsError(path_, key.source(), "unknown key " + quoted(key.str()));
            return;
        }
    }
}

void TableReader::integer(std::string_view key, int64_t min, int64_t max, int64_t& out) {
    const toml::node* node = find(key);
    if (!error_.empty() || node == nullptr) return;
    if (!node->is_integer()) return fail(key, "must be an integer");
    const int64_t value = **node->as_integer();
    if (value < min || value > max)
        return fail(key, "must be from " + std::to_string(min) + " to " + std::to_string(max));
    out = value;
}

void TableReader::number(std::string_view key, double min, double max, double& out) {
    const toml::node* node = find(key);
    if (!error_.empty() || node == nullptr) return;
    if (!node->is_number()) return fail(key, "must be a number");
    const double value = node->value<double>().value_or(min - 1);
    if (!(value >= min && value <= max)) {
        std::ostringstream range;
        range << "must be from " << min << " to " << max;
        return fail(key, range.str());
    }
    out = value;
}

void TableReader::string(std::string_view key, std::string& out) {
    const toml::node* node = find(key);
    if (!error_.empty() || node == nullptr) return;
    if (!node->is_string()) return fail(key, "must be a string");
    out = **node->as_string();
}

void TableReader::boolean(std::string_view key, bool& out) {
    const toml::node* node = find(key);
    if (!error_.empty() || node == nullptr) return;
    if (!node->is_boolean()) return fail(key, "must be true or false");
    out = **node->as_boolean();
}

void TableReader::callsign(std::string_view key, Callsign& out) {
    std::string text;
    string(key, text);
    if (!error_.empty() || find(key) == nullptr) return;
    if (!parseCallsign(text, out)) fail(key, "must be a callsign such as W1ABC or W1ABC-7, not " + quoted(text));
}

std::string sharedSecretRefusal(const std::string& path, unsigned mode) {
    if ((mode & (S_IRWXG | S_IRWXO)) == 0) return "";
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
    return "names a file that others may open: \"" + path + "\" (mode " + octal + "); keep it private with: chmod 600 " +
           path;
}

}  // namespace kvx
