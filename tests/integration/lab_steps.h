// The steps the lab drivers' scenarios are made of, whichever backend the
// terminal uses: a line sent and the answer awaited, each expectation told
// as it holds, and on a failure what was awaited and what came instead.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "tests/integration/lab_peer.h"
#include "tests/integration/lab_terminal.h"

namespace lab {

template <class Switch>
class LabSteps {
protected:
    // `linkConnected` is the backend's link state for a link that is up;
    // `awaitSeconds` how long an expectation is given unless it says.
    template <class Settings>
    LabSteps(const Settings& settings, FILE* records, uint8_t linkConnected, int awaitSeconds)
        : terminal_(settings, records), linkConnected_(linkConnected), awaitSeconds_(awaitSeconds) {}

    bool connect(const std::string& command, const std::string& answer) {
        terminal_.sendLine(command);
        return await("the link up", [&] { return has(answer) && linkedWith("W2BBB"); });
    }
    // A long line is named by its start only.
    bool echo(const std::string& line) {
        terminal_.sendLine(line);
        return await("the echo of \"" + line.substr(0, 40) + "\"", [&] { return has("echo: " + line + "\r"); });
    }
    bool disconnected(const std::string& text) {
        return await("the disconnection", [&] {
            return has(text) && !terminal_.changes().empty() && !terminal_.changes().back().connected;
        });
    }
    bool linkedWith(const std::string& call) const {
        if (terminal_.changes().empty()) return false;
        const StateChange& c = terminal_.changes().back();
        return c.connected && c.call == call && c.linkState() == linkConnected_;
    }

    // In what was received since the last expectation that held.
    bool has(const std::string& text) const { return terminal_.text().find(text, seen_) != std::string::npos; }
    bool monitorHas(const std::string& text) const { return terminal_.monitorBytes().find(text) != std::string::npos; }

    bool await(const std::string& what, const std::function<bool()>& done) { return await(what, done, awaitSeconds_); }
    bool await(const std::string& what, const std::function<bool()>& done, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            terminal_.step();
            peer_.service();
            if (done()) {
                seen_ = terminal_.text().size();
                std::printf("ok: %s\n", what.c_str());
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return fail("timed out waiting for " + what);
    }

    bool fail(const std::string& why) {
        std::printf("FAIL: %s\n--- received ---\n%s\n--- monitor ---\n%s\n", why.c_str(),
                    printable(terminal_.text()).c_str(), printable(terminal_.monitorBytes()).c_str());
        return false;
    }
    static std::string printable(const std::string& s) {
        std::string out;
        for (char c : s) out += c == '\r' ? '\n' : (static_cast<unsigned char>(c) < 0x20 ? '.' : c);
        return out;
    }

    LabTerminal<Switch> terminal_;
    LabPeer peer_;

private:
    uint8_t linkConnected_;
    int awaitSeconds_;
    size_t seen_ = 0;  // received text before this was matched already
};

}  // namespace lab
