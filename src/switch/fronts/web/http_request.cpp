// Reading a request head.
#include "switch/fronts/web/http_request.h"

#include <cstring>
#include <strings.h>

namespace kvx::web {
namespace {

// A header line's name matches `name`, case-insensitively; `value` then
// points past the colon and the blanks after it.
bool header(const char* line, size_t length, const char* name, const char*& value, size_t& valueLength) {
    const size_t n = std::strlen(name);
    if (length <= n || line[n] != ':' || ::strncasecmp(line, name, n) != 0) return false;
    size_t at = n + 1;
    while (at < length && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = length;
    while (end > at && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    value = line + at;
    valueLength = end - at;
    return true;
}

bool tokenChar(char c) { return c >= 'A' && c <= 'Z'; }

// Printable ASCII and nothing else: what the path and the headers we keep
// may hold.
bool printable(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) < 0x21 || static_cast<unsigned char>(text[i]) > 0x7E) return false;
    return true;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

HeadResult parseRequestHead(const char* data, size_t length, RequestHead& out) {
    // The head ends at the first empty line (CRLF, or a bare LF as some
    // clients send).
    size_t end = 0;
    bool found = false;
    for (size_t i = 0; i < length && !found; ++i) {
        if (data[i] != '\n') continue;
        if (i >= 1 && data[i - 1] == '\n') end = i + 1, found = true;
        else if (i >= 2 && data[i - 1] == '\r' && data[i - 2] == '\n') end = i + 1, found = true;
    }
    if (!found) return HeadResult::Incomplete;
    RequestHead h;
    h.length = end;

    size_t lineEnd = 0;
    while (lineEnd < end && data[lineEnd] != '\n') ++lineEnd;
    size_t lineLength = lineEnd > 0 && data[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
    // METHOD SP TARGET SP HTTP/1.x
    size_t at = 0;
    while (at < lineLength && tokenChar(data[at])) ++at;
    if (at == 0 || at >= lineLength || data[at] != ' ') return HeadResult::Malformed;
    const size_t methodLength = at;
    const size_t targetStart = ++at;
    while (at < lineLength && data[at] != ' ') ++at;
    if (at >= lineLength || at == targetStart) return HeadResult::Malformed;
    const size_t targetEnd = at++;
    static constexpr char kVersion[] = "HTTP/1.";
    if (lineLength - at != sizeof kVersion || std::memcmp(data + at, kVersion, sizeof kVersion - 1) != 0 ||
        (data[lineLength - 1] != '0' && data[lineLength - 1] != '1'))
        return HeadResult::Malformed;
    h.minorVersion = data[lineLength - 1] - '0';
    if (!printable(data + targetStart, targetEnd - targetStart) || data[targetStart] != '/')
        return HeadResult::Malformed;
    size_t pathLength = 0;
    while (targetStart + pathLength < targetEnd && data[targetStart + pathLength] != '?') ++pathLength;
    if (methodLength >= sizeof h.method) return HeadResult::NotGet;
    std::memcpy(h.method, data, methodLength);
    if (pathLength > kMaxPath) return HeadResult::TooLong;
    std::memcpy(h.path, data + targetStart, pathLength);

    for (size_t start = lineEnd + 1; start < end;) {
        size_t stop = start;
        while (stop < end && data[stop] != '\n') ++stop;
        lineLength = stop > start && data[stop - 1] == '\r' ? stop - 1 - start : stop - start;
        const char* line = data + start;
        start = stop + 1;
        if (lineLength == 0) break;
        if (line[0] == ' ' || line[0] == '\t') return HeadResult::Malformed;  // folded lines are obsolete
        const char* value = nullptr;
        size_t valueLength = 0;
        if (header(line, lineLength, "Host", value, valueLength)) {
            if (h.host[0] != '\0' || !printable(value, valueLength)) return HeadResult::Malformed;
            if (valueLength > kMaxHost) return HeadResult::TooLong;
            std::memcpy(h.host, value, valueLength);
            h.host[valueLength] = '\0';
        } else if (header(line, lineLength, "Authorization", value, valueLength)) {
            if (valueLength > kMaxAuthorization) return HeadResult::TooLong;
            for (size_t i = 0; i < valueLength; ++i)
                if (static_cast<unsigned char>(value[i]) < 0x20 || static_cast<unsigned char>(value[i]) > 0x7E)
                    return HeadResult::Malformed;
            std::memcpy(h.authorization, value, valueLength);
            h.authorization[valueLength] = '\0';
        }
    }
    // A method that is not GET is only refused once the head is known to
    // be HTTP at all.
    if (std::strcmp(h.method, "GET") != 0 && std::strcmp(h.method, "HEAD") != 0) {
        out = h;
        return HeadResult::NotGet;
    }
    out = h;
    return HeadResult::Done;
}

void hostWithoutPort(const char* host, char (&out)[kMaxHost + 1]) {
    size_t n = std::strlen(host);
    if (n > kMaxHost) n = kMaxHost;
    if (n > 0 && host[0] == '[') {
        const char* close = static_cast<const char*>(std::memchr(host, ']', n));
        const size_t inner = close != nullptr ? static_cast<size_t>(close - host) - 1 : n - 1;
        std::memcpy(out, host + 1, inner);
        out[inner] = '\0';
        return;
    }
    const char* colon = static_cast<const char*>(std::memchr(host, ':', n));
    // More than one colon: an IPv6 address without brackets, kept whole.
    if (colon != nullptr && std::memchr(colon + 1, ':', n - static_cast<size_t>(colon + 1 - host)) == nullptr)
        n = static_cast<size_t>(colon - host);
    std::memcpy(out, host, n);
    out[n] = '\0';
}

bool basicCredentials(const char* authorization, char* user, size_t userSize, char* password, size_t passwordSize) {
    if (::strncasecmp(authorization, "Basic ", 6) != 0) return false;
    const char* p = authorization + 6;
    while (*p == ' ') ++p;
    char decoded[kMaxAuthorization];
    size_t n = 0;
    uint32_t bits = 0;
    int have = 0;
    for (; *p != '\0' && *p != '='; ++p) {
        const int v = base64Value(*p);
        if (v < 0) return false;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            if (n >= sizeof decoded) return false;
            decoded[n++] = static_cast<char>((bits >> have) & 0xFF);
        }
    }
    while (*p == '=') ++p;
    if (*p != '\0') return false;
    const char* colon = static_cast<const char*>(std::memchr(decoded, ':', n));
    if (colon == nullptr) return false;
    const size_t userLength = static_cast<size_t>(colon - decoded);
    const size_t passwordLength = n - userLength - 1;
    if (userLength >= userSize || passwordLength >= passwordSize) return false;
    std::memcpy(user, decoded, userLength);
    user[userLength] = '\0';
    std::memcpy(password, colon + 1, passwordLength);
    password[passwordLength] = '\0';
    return true;
}

}  // namespace kvx::web
