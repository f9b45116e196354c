// The substitute switch's settings file, kvxswitch.toml: which backend plays
// the switch, the interrupt it is resident at, the station callsign, the
// capture file of its radio ports, and the backend's own table ([sim], [agw],
// ...). Every error names the file and the line, so that the start can be
// refused with a message the operator can act on.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "switch/link/callsign.h"
#include "switch/capture/capture_settings.h"

namespace kvx {

constexpr uint8_t kDefaultInterrupt = 0x7F;
constexpr const char* kSettingsFileName = "kvxswitch.toml";
constexpr const char* kSettingsEnvironment = "KVX_SWITCH_CONFIG";
// A settings file is a page or two; anything past this is not one.
constexpr size_t kMaxSettingsBytes = 1024 * 1024;

struct SwitchSettings {
    std::string path;  // the file they came from; empty for the built-in defaults
    uint8_t interrupt = kDefaultInterrupt;
    std::string backend = "sim";
    Callsign callsign;     // N0CALL unless the file says otherwise
    toml::table backendTable;  // the table named after the backend; empty when absent
    toml::source_region backendSource;  // where the backend was named, for messages
    // The rest of the file (the backend's table moved out), for the resident
    // switch's own choices. Tables are moved, never copied: a copy loses the
    // lines that messages name.
    toml::table document;
    // `capture` and `capture_format`; a relative path is taken from the
    // settings file's folder.
    CaptureSettings capture;
    // [terminal]: the terminal's own choices. monitor_own_link = false leaves
    // the frames of the operator's link out of the monitor.
    bool monitorOwnLink = true;

    SwitchSettings();
};

// $KVX_SWITCH_CONFIG when set (even to a file that is missing, which is then an
// error), else kvxswitch.toml in the current directory when it exists, else ""
// for the built-in defaults.
std::string findSettingsFile();

// Reads and checks the top level. Backend tables are checked by their backend.
// Only a regular file of at most kMaxSettingsBytes is read: a folder, FIFO or
// device named by mistake is refused with its cause.
bool readSettingsFile(const std::string& path, SwitchSettings& out, std::string& error);
// The same from text in hand; `path` only names it in messages.
bool parseSettings(std::string_view text, const std::string& path, SwitchSettings& out, std::string& error);

// "path:line: message"; without a line when the source has none.
// Its text is printable ASCII whatever the file holds (see printableMessage).
std::string settingsError(const std::string& path, const toml::source_region& where, std::string_view message);
// The text with every byte outside printable ASCII written as \xNN.
std::string printableMessage(std::string_view text);
// How much of a quoted value, and of a whole message, printableMessage shows.
constexpr size_t kLongestQuoted = 100;
constexpr size_t kLongestMessage = 8192;

// A file of secrets must be its owner's alone, as a key for ssh is: for a
// file others may read or change (from its st_mode), the refusal to follow
// its name, with the command that makes it private; "" for a private one.
std::string sharedSecretRefusal(const std::string& path, unsigned mode);

// Reads a backend's table key by key. An absent key leaves the value as it is;
// a key of the wrong type or out of range sets the error (the first one only)
// and every later call does nothing, so a backend checks ok() once at the end.
class TableReader {
public:
    TableReader(const toml::table& table, const std::string& path, std::string& error)
        : table_(table), path_(path), error_(error) {}

    void onlyKeys(std::initializer_list<std::string_view> known);
    void integer(std::string_view key, int64_t min, int64_t max, int64_t& out);
    void number(std::string_view key, double min, double max, double& out);  // integer or float
    void string(std::string_view key, std::string& out);
    void boolean(std::string_view key, bool& out);
    void callsign(std::string_view key, Callsign& out);

    bool ok() const { return error_.empty(); }
    // The line of a key, for a backend's own checks.
    void fail(std::string_view key, std::string_view message);

private:
    const toml::node* find(std::string_view key) const;

    const toml::table& table_;
    const std::string& path_;
    std::string& error_;
};

}  // namespace kvx
