// The head of an HTTP/1.x request as the station page's server takes it:
// the request line and the few headers it looks at (Host, Authorization),
// read from a bounded buffer. Anything else a client sends in its head is
// passed over; a request body is never read (only GET is served).
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx::web {

constexpr size_t kMaxPath = 256;
constexpr size_t kMaxHost = 256;
constexpr size_t kMaxAuthorization = 512;

enum class HeadResult : uint8_t {
    Incomplete,  // no blank line yet: read more (the caller bounds how much)
    Done,
    Malformed,   // not HTTP: 400
    NotGet,      // another method: 405
    TooLong,     // the path or a header we keep is too long: 431 or 414
};

struct RequestHead {
    char method[8] = {};
    char path[kMaxPath + 1] = {};   // the query cut off
    char host[kMaxHost + 1] = {};   // empty: none given
    char authorization[kMaxAuthorization + 1] = {};
    int minorVersion = 0;           // HTTP/1.0 or HTTP/1.1
    size_t length = 0;              // of the head, its blank line included
};

// Parses the head at the start of `data`; `out` is filled when Done.
HeadResult parseRequestHead(const char* data, size_t length, RequestHead& out);

// The host part of a Host header: the name or address without its port
// and without an IPv6 literal's brackets.
void hostWithoutPort(const char* host, char (&out)[kMaxHost + 1]);

// The user and password of a Basic Authorization value; false when it is
// not one.
bool basicCredentials(const char* authorization, char* user, size_t userSize, char* password, size_t passwordSize);

}  // namespace kvx::web
