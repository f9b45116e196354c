// The system's look-up in the background: the C library runs it on a
// thread of its own, and the request is asked after.
#include "switch/net/resolver.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace kvx {

void SystemResolver::begin(const std::string& host, uint16_t port) {
    cancel();
    refused_ = 0;
    if (host.size() >= sizeof host_) {
        refused_ = EAI_NONAME;
        return;
    }
    std::memcpy(host_, host.c_str(), host.size() + 1);
    std::snprintf(service_, sizeof service_, "%u", static_cast<unsigned>(port));
    hints_ = addrinfo{};
    hints_.ai_family = AF_UNSPEC;
    hints_.ai_socktype = SOCK_STREAM;
    hints_.ai_flags = AI_NUMERICSERV;
    request_ = gaicb{};
    request_.ar_name = host_;
    request_.ar_service = service_;
    request_.ar_request = &hints_;
    gaicb* list[1] = {&request_};
    const int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (rc != 0)
        refused_ = rc;
    else
        active_ = true;
}

Resolver::Progress SystemResolver::poll(TcpAddresses& out, std::string& cause) {
    out.count = 0;
    if (!active_) {
        cause = ::gai_strerror(refused_ != 0 ? refused_ : EAI_NONAME);
        return Progress::Failed;
    }
    const int rc = ::gai_error(&request_);
    if (rc == EAI_INPROGRESS) return Progress::Pending;
    active_ = false;
    if (rc != 0) {
        cause = ::gai_strerror(rc);
        release();
        return Progress::Failed;
    }
    for (const addrinfo* a = request_.ar_result; a != nullptr && out.count < TcpAddresses::kMax; a = a->ai_next) {
        if (a->ai_addrlen > sizeof out.address[0]) continue;
        std::memcpy(&out.address[out.count], a->ai_addr, a->ai_addrlen);
        out.length[out.count] = a->ai_addrlen;
        ++out.count;
    }
    release();
    if (out.count == 0) {
        cause = "no address to connect to";
        return Progress::Failed;
    }
    return Progress::Done;
}

void SystemResolver::wait(int timeoutMs) {
    if (!active_ || ::gai_error(&request_) != EAI_INPROGRESS) return;
    const timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    const gaicb* list[1] = {&request_};
    ::gai_suspend(list, 1, &timeout);
}

void SystemResolver::cancel() {
    if (!active_) return;
    // A look-up already running cannot be stopped: it is waited for, since
    // the system still writes into the request.
    if (::gai_cancel(&request_) == EAI_NOTCANCELED) {
        const gaicb* list[1] = {&request_};
        while (::gai_error(&request_) == EAI_INPROGRESS) ::gai_suspend(list, 1, nullptr);
    }
    active_ = false;
    release();
}

void SystemResolver::release() {
    if (request_.ar_result != nullptr) ::freeaddrinfo(request_.ar_result);
    request_.ar_result = nullptr;
}

}  // namespace kvx
