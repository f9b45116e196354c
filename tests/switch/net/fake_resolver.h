// A resolver for tests that answers from a script: each look-up takes the
// next answer (the last one is kept), an answer is either a list of
// addresses or a cause, and it may keep the caller waiting a few polls.
#pragma once
#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "switch/net/resolver.h"

namespace kvxtest {

class FakeResolver : public kvx::Resolver {
public:
    struct Answer {
        std::vector<std::string> addresses;  // numeric, IPv4 or IPv6; empty: the cause below
        std::string cause;
        int pendingPolls = 0;
    };

    explicit FakeResolver(std::vector<Answer> script) : script_(std::move(script)) {}

    void begin(const std::string& host, uint16_t port) override {
        hosts.push_back(host);
        port_ = port;
        current_ = script_[std::min(lookUps_, script_.size() - 1)];
        ++lookUps_;
        active_ = true;
    }
    Progress poll(kvx::TcpAddresses& out, std::string& cause) override {
        if (!active_) return Progress::Failed;
        if (current_.pendingPolls > 0) {
            --current_.pendingPolls;
            return Progress::Pending;
        }
        active_ = false;
        out.count = 0;
        if (current_.addresses.empty()) {
            cause = current_.cause;
            return Progress::Failed;
        }
        for (const std::string& a : current_.addresses) put(a, out);
        return Progress::Done;
    }
    void wait(int) override {}
    void cancel() override { active_ = false; }

    std::vector<std::string> hosts;  // every look-up begun

private:
    void put(const std::string& text, kvx::TcpAddresses& out) const {
        sockaddr_storage& s = out.address[out.count];
        std::memset(&s, 0, sizeof s);
        if (text.find(':') != std::string::npos) {
            auto& a6 = reinterpret_cast<sockaddr_in6&>(s);
            a6.sin6_family = AF_INET6;
            a6.sin6_port = htons(port_);
            ::inet_pton(AF_INET6, text.c_str(), &a6.sin6_addr);
            out.length[out.count] = sizeof a6;
        } else {
            auto& a4 = reinterpret_cast<sockaddr_in&>(s);
            a4.sin_family = AF_INET;
            a4.sin_port = htons(port_);
            ::inet_pton(AF_INET, text.c_str(), &a4.sin_addr);
            out.length[out.count] = sizeof a4;
        }
        ++out.count;
    }

    std::vector<Answer> script_;
    Answer current_;
    size_t lookUps_ = 0;
    uint16_t port_ = 0;
    bool active_ = false;
};

}  // namespace kvxtest
