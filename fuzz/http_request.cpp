// Any bytes as the head of a request to the station page: the parser must
// stay inside its input and its fields, and what it takes must hold what
// the server relies on (a path that starts with '/', printable fields, a
// length within the input that ends at a blank line). The host and the
// credentials it finds go through their own parsers too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "switch/fronts/web/http_request.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool printable(const char* s) {
    for (; *s != '\0'; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || static_cast<unsigned char>(*s) > 0x7E) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    kvx::web::RequestHead h;
    const kvx::web::HeadResult r = kvx::web::parseRequestHead(text, size, h);
    if (r != kvx::web::HeadResult::Done) return 0;
    require(h.length >= 2 && h.length <= size && text[h.length - 1] == '\n');
    require(h.path[0] == '/' && std::strchr(h.path, '?') == nullptr && printable(h.path));
    require(printable(h.host) && printable(h.authorization));
    require(std::strcmp(h.method, "GET") == 0 || std::strcmp(h.method, "HEAD") == 0);
    char host[kvx::web::kMaxHost + 1];
    kvx::web::hostWithoutPort(h.host, host);
    require(std::strlen(host) <= std::strlen(h.host));
    char user[65], password[256];
    if (kvx::web::basicCredentials(h.authorization, user, sizeof user, password, sizeof password))
        require(std::strlen(user) < sizeof user && std::strlen(password) < sizeof password);
    return 0;
}
