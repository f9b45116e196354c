// Reading the login file and checking a password against its hash.
#include "switch/fronts/agw_server/agw_passwords.h"

#include <crypt.h>

#include <string.h>

#include <cstdio>
#include <cstring>

#include "switch/settings/settings.h"
#include "common/platform/regular_file.h"

namespace kvx {
namespace {

// Compares without stopping at the first difference, so that the time taken
// tells nothing about how much of a guess was right.
bool sameText(const char* a, const char* b) {
    const size_t n = std::strlen(a);
    if (n != std::strlen(b)) return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < n; ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

AgwPasswords::AgwPasswords() : work_(std::make_unique<crypt_data>()) {}
AgwPasswords::~AgwPasswords() = default;

bool AgwPasswords::load(const std::string& path, std::string& error) {
    std::string text;
    molt::FileCause cause;
    mode_t mode = 0;
    if (!molt::readRegularFile(path.c_str(), kMaxFileBytes, text, cause, &mode)) {
        error = printableMessage(path + ": the AGW server's password file cannot be read (" + cause.text + ")");
        return false;
    }
    if (const std::string refusal = sharedSecretRefusal(path, mode); !refusal.empty()) {
        error = printableMessage("[agw_server] password_file " + refusal);
        return false;
    }
    return parse(text, path, error);
}

bool AgwPasswords::parse(std::string_view text, const std::string& path, std::string& error) {
    count_ = 0;
    int lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
        const size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
        const std::string_view hash = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (name.empty() || name.size() > kMaxName || hash.empty() || hash.size() > kMaxHash) {
            error = printableMessage(where + "must be user:HASH (a user of at most 64 characters, then a crypt(3) hash)");
            return false;
        }
        if (count_ == kMaxUsers) {
            error = where + "more users than the " + std::to_string(kMaxUsers) + " the AGW server takes";
            return false;
        }
        Entry& e = entries_[count_];
        std::memcpy(e.name, name.data(), name.size());
        e.name[name.size()] = '\0';
        std::memcpy(e.hash, hash.data(), hash.size());
        e.hash[hash.size()] = '\0';
        // A hash crypt(3) cannot use (a password in the clear, a typing
        // mistake) would refuse every login: it refuses the start instead.
        const char* made = ::crypt_r("", e.hash, work_.get());
        if (made == nullptr || made[0] == '*' || std::strncmp(e.hash, "$", 1) != 0) {
            error = printableMessage(where + "the hash of user " + std::string(name) +
                                     " is not one crypt(3) knows: make it with mkpasswd or openssl passwd -6");
            return false;
        }
        ++count_;
    }
    if (count_ == 0) {
        error = printableMessage(path + ": the AGW server's password file names no user (lines are user:HASH)");
        return false;
    }
    // The first hash's own setting (kind, cost, salt) gives the dummy.
    const char* dummy = ::crypt_r("no user has this password", entries_[0].hash, work_.get());
    std::snprintf(dummy_, sizeof dummy_, "%s", dummy != nullptr && dummy[0] == '$' ? dummy : entries_[0].hash);
    return true;
}

bool AgwPasswords::check(std::string_view user, std::string_view password) {
    char clear[256];
    // One too long for any password is checked as the empty one, at the same cost, and fails.
    const bool tooLong = password.size() >= sizeof clear;
    if (tooLong) password = {};
    if (!password.empty()) std::memcpy(clear, password.data(), password.size());
    clear[password.size()] = '\0';
    const Entry* found = nullptr;
    for (int i = 0; i < count_; ++i)
        if (found == nullptr && std::string_view(entries_[i].name) == user) found = &entries_[i];
    const char* hash = found != nullptr ? found->hash : dummy_;
    const char* made = hash[0] != '\0' ? ::crypt_r(clear, hash, work_.get()) : nullptr;
    const bool good = !tooLong && found != nullptr && made != nullptr && sameText(made, found->hash);
    ::explicit_bzero(clear, sizeof clear);
    return good;
}

}  // namespace kvx
