// Reading the [sim] table.
#include "switch/radios/sim/sim_settings.h"

namespace kvx {

SimSettings::SimSettings() {
    parseCallsign("W1BBS", board);
    parseCallsign("W1ECHO", echo);
    parseCallsign("W1TEST", pattern);
}

bool readSimSettings(const SwitchSettings& settings, SimSettings& out, std::string& error) {
    SimSettings parsed;
    TableReader table(settings.backendTable, settings.path, error);
    table.onlyKeys({"seed", "reply_delay_ms", "reply_jitter_ms", "monitor_rate", "board", "echo", "pattern", "replay",
                    "replay_interval_ms", "bit_rate", "tx_queue_ms", "loss", "delay_ms", "version"});
    int64_t seed = 1, delay = parsed.replyDelayMs, jitter = parsed.replyJitterMs, interval = parsed.replayIntervalMs;
    int64_t bitRate = parsed.bitRate, channelDelay = parsed.delayMs, txQueueMs = parsed.txQueueMs;
    table.integer("seed", 0, INT64_MAX, seed);
    table.integer("reply_delay_ms", 0, 60000, delay);
    table.integer("reply_jitter_ms", 0, 60000, jitter);
    table.number("monitor_rate", 0.0, 50.0, parsed.monitorRate);
    table.callsign("board", parsed.board);
    table.callsign("echo", parsed.echo);
    table.callsign("pattern", parsed.pattern);
    table.string("replay", parsed.replay);
    table.integer("replay_interval_ms", 10, 60000, interval);
    table.integer("bit_rate", 0, 1000000, bitRate);
    table.integer("tx_queue_ms", kMinTxQueueMs, kMaxTxQueueMs, txQueueMs);
    table.number("loss", 0.0, 0.9, parsed.loss);
    table.integer("delay_ms", 0, 60000, channelDelay);
    std::string version = parsed.version22 ? "2.2" : "2.0";
    table.string("version", version);
    if (table.ok() && version != "2.0" && version != "2.2") table.fail("version", "must be \"2.0\" or \"2.2\"");
    parsed.version22 = version == "2.2";
    if (table.ok() && parsed.board == parsed.echo) table.fail("echo", "must differ from the board's callsign");
    if (table.ok() && (parsed.pattern == parsed.board || parsed.pattern == parsed.echo))
        table.fail("pattern", "must differ from the board's and the echo station's callsigns");
    if (table.ok() && (parsed.board == settings.callsign || parsed.echo == settings.callsign))
        table.fail(parsed.board == settings.callsign ? "board" : "echo", "must differ from the station callsign");
    if (!table.ok()) return false;

    if (!parsed.replay.empty() && parsed.replay.front() != '/') {
        const size_t slash = settings.path.rfind('/');
        if (slash != std::string::npos) parsed.replay = settings.path.substr(0, slash + 1) + parsed.replay;
    }
    parsed.seed = static_cast<uint64_t>(seed);
    parsed.replyDelayMs = static_cast<uint32_t>(delay);
    parsed.replyJitterMs = static_cast<uint32_t>(jitter);
    parsed.replayIntervalMs = static_cast<uint32_t>(interval);
    parsed.bitRate = static_cast<uint32_t>(bitRate);
    parsed.txQueueMs = static_cast<uint32_t>(txQueueMs);
    parsed.delayMs = static_cast<uint32_t>(channelDelay);
    parsed.capture = settings.capture;
    out = std::move(parsed);
    return true;
}

}  // namespace kvx
