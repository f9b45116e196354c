// The real kvxswitch program in a folder of its own, for the tests that run
// it: the folder with the KVXCFG.BIN that names its interrupt, the process
// with its standard error in switch.log there, and its end.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kvx::testkit {

struct SwitchProcess {
    SwitchProcess() = default;
    SwitchProcess(const SwitchProcess&) = delete;
    SwitchProcess& operator=(const SwitchProcess&) = delete;
    ~SwitchProcess() {
        stop(SIGKILL);
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }

    // The folder, named from `prefix` (a mkdtemp template), and the binary;
    // false when either is missing.
    bool prepare(const char* prefix, uint8_t interrupt) {
        std::string folder = prefix;
        if (::mkdtemp(folder.data()) == nullptr) return false;
        dir = folder;
        std::string config(128, '\0');
        config[70] = static_cast<char>(interrupt);
        std::ofstream(dir + "/KVXCFG.BIN", std::ios::binary) << config;
        binary = std::string(MOLT_BINARY_DIR) + "/kvxswitch";
        return ::access(binary.c_str(), X_OK) == 0;
    }
    void settings(const std::string& text) const { std::ofstream(dir + "/kvxswitch.toml") << text; }
    // Starts the switch in the folder with its socket at `socket`.
    bool launch(const std::string& socket) {
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            const int log = ::open((dir + "/switch.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(log, 2);
            ::execl(binary.c_str(), "kvxswitch", "--socket", socket.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return true;
    }
    // The exit status, or -1 while it runs on after `ms`.
    int exitStatus(int ms) {
        for (int i = 0; pid > 0 && i < ms / 10; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            ::usleep(10000);
        }
        return -1;
    }
    void signal(int number) const {
        if (pid > 0) ::kill(pid, number);
    }
    void stop(int number) {
        if (pid <= 0) return;
        ::kill(pid, number);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    std::string log() const {
        std::ifstream in(dir + "/switch.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir, binary;
    pid_t pid = -1;
};

}  // namespace kvx::testkit
