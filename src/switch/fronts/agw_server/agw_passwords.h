// The AGW server's logins: a file of "user:HASH" lines, HASH a crypt(3)
// hash (yescrypt or SHA-512 crypt, as mkpasswd or openssl passwd -6 make
// them), so that no password is kept in the clear. Blank lines and lines
// that begin with '#' are passed over. The table is fixed in size and read
// once, at start-up.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct crypt_data;

namespace kvx {

class AgwPasswords {
public:
    AgwPasswords();
    ~AgwPasswords();
    AgwPasswords(const AgwPasswords&) = delete;
    AgwPasswords& operator=(const AgwPasswords&) = delete;

    static constexpr int kMaxUsers = 32;
    static constexpr size_t kMaxName = 64;
    static constexpr size_t kMaxHash = 160;
    static constexpr size_t kMaxFileBytes = 16 * 1024;

    // Reads the file: it must be a private regular file; every line must be
    // user:HASH with a hash crypt(3) knows. False with the reason (naming
    // the line) otherwise.
    bool load(const std::string& path, std::string& error);
    // The same from text in hand; `path` only names it in messages.
    bool parse(std::string_view text, const std::string& path, std::string& error);

    bool empty() const { return count_ == 0; }
    // Whether `password` is the user's; false for a user not in the file,
    // checked at the same cost against a hash of the first user's kind, so
    // that the time taken does not tell which users exist.
    bool check(std::string_view user, std::string_view password);
    // What an unknown user is checked against.
    std::string_view dummyHash() const { return dummy_; }

private:
    struct Entry {
        char name[kMaxName + 1] = {};
        char hash[kMaxHash + 1] = {};
    };
    Entry entries_[kMaxUsers];
    int count_ = 0;
    char dummy_[kMaxHash + 1] = {};
    std::unique_ptr<crypt_data> work_;  // crypt_r's scratch, made once
};

}  // namespace kvx
