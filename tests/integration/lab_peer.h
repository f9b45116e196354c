// The far station of the integration lab: an AGW client of another software
// TNC that accepts links to its callsign and answers each line with
// "echo: LINE"; a line "bye" makes it end the link from its side, and a
// line "wait N" is answered only after N seconds. The lab
// driver also has it call the station under test, send UI text and put raw
// frames (NODES broadcasts, NET/ROM) on the air.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "switch/agw_tnc/agw_connection.h"
#include "switch/agw_tnc/agw_frame.h"

namespace lab {

class LabPeer {
public:
    bool open(const std::string& host, uint16_t port, const std::string& call, std::string& error) {
        call_ = call;
        connection_.setServer(host, port);
        if (!connection_.start(error) || !connection_.finishConnect(2000, error))
            return false;
        send(kvx::agwkind::kVersion, "", "");
        // The engine's reader for a new client starts up to a second late when
        // idle, later on a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answered_ && std::chrono::steady_clock::now() < deadline) {
            connection_.waitReadable(50);
            service();
        }
        if (!answered_) {
            error = "no answer to the version request";
            return false;
        }
        send(kvx::agwkind::kRegister, "", "");
        return true;
    }

    void close() {
        if (linkUp_) send(kvx::agwkind::kDisconnect, far_, "");
        send(kvx::agwkind::kUnregister, "", "");
        connection_.closeAfterSending(500);
    }

    // Reads and answers what has arrived.
    void service() {
        uint8_t chunk[4096];
        for (ssize_t n; (n = connection_.receive(chunk, sizeof chunk)) > 0;) {
            const uint8_t* p = chunk;
            size_t left = static_cast<size_t>(n);
            while (left > 0)
                if (reader_.feed(p, left) == kvx::AgwFrameReader::Result::Frame) handle();
        }
        if (!delayed_.empty() && std::chrono::steady_clock::now() >= delayedAt_) {
            send(kvx::agwkind::kData, far_, delayed_, 0xF0);
            delayed_.clear();
        }
        connection_.flush();
    }

    void connect(const std::string& to) { send(kvx::agwkind::kConnect, to, ""); }
    void disconnect() { send(kvx::agwkind::kDisconnect, far_, ""); }
    void sendUi(const std::string& to, const std::string& text) { send(kvx::agwkind::kUnproto, to, text, 0xF0); }
    // A whole frame (addresses, control, PID, information) as it goes on the air.
    void sendRaw(const std::string& frame) { send(kvx::agwkind::kRawFrame, "", std::string(1, '\0') + frame); }

    bool linkUp() const { return linkUp_; }
    const std::string& far() const { return far_; }
    int linesEchoed() const { return echoed_; }

private:
    void handle() {
        const kvx::AgwHeader& h = reader_.header();
        const std::string from(kvx::agwCall(h.callFrom));
        const std::string data(reinterpret_cast<const char*>(reader_.data()), h.dataLength);
        switch (h.kind) {
            case kvx::agwkind::kVersion: answered_ = true; break;
            case kvx::agwkind::kConnect:
                linkUp_ = true;
                far_ = from;
                pending_.clear();
                std::printf("peer %s: linked with %s\n", call_.c_str(), from.c_str());
                break;
            case kvx::agwkind::kDisconnect:
                if (from == far_) linkUp_ = false;
                std::printf("peer %s: link with %s ended\n", call_.c_str(), from.c_str());
                break;
            case kvx::agwkind::kData:
                if (from != far_) break;
                pending_ += data;
                for (size_t cr; (cr = pending_.find('\r')) != std::string::npos; pending_.erase(0, cr + 1)) {
                    const std::string line = pending_.substr(0, cr);
                    if (line == "bye") {
                        disconnect();
                    } else if (line.rfind("wait ", 0) == 0) {
                        delayed_ = "echo: " + line + "\r";
                        delayedAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(line.c_str() + 5));
                    } else {
                        send(kvx::agwkind::kData, far_, "echo: " + line + "\r", 0xF0);
                        ++echoed_;
                    }
                }
                break;
            default: break;
        }
    }

    void send(char kind, const std::string& to, const std::string& data, uint8_t pid = 0) {
        kvx::AgwHeader h;
        h.kind = kind;
        h.pid = pid;
        kvx::setAgwCall(h.callFrom, call_);
        kvx::setAgwCall(h.callTo, to);
        h.dataLength = static_cast<uint32_t>(data.size());
        connection_.send(h, reinterpret_cast<const uint8_t*>(data.data()));
        connection_.flush();
    }

    kvx::AgwConnection connection_;
    kvx::AgwFrameReader reader_;
    std::string call_, far_, pending_;
    std::string delayed_;  // an echo held back until delayedAt_
    std::chrono::steady_clock::time_point delayedAt_;
    bool answered_ = false;
    bool linkUp_ = false;
    int echoed_ = 0;
};

}  // namespace lab
