// The keyboard step: one key a pass, never waiting (only the F3 mask entry
// waits for its keys), the line editor on row 23 and the command keys.
#include "terminal/session/keyboard_step.h"

#include <cstring>

#include "common/format/format.h"
#include "common/format/parse_number.h"
#include "common/host/host_interface.h"

namespace molt {

namespace {
constexpr uint8_t kCtrlY = 0x19, kEsc = 0x1B, kBEL = 0x07, kBS = 0x08, kCtrlL = 0x0C, kCR = 0x0D,
                  kCtrlZ = 0x1A;
constexpr uint8_t kOverflowPosition = 80;  // the first cell of the status line
constexpr uint8_t kLastInputCell = 79;
constexpr uint16_t kDisconnectCode = kSessionDisconnect;
constexpr uint16_t kSendCode = kSessionSend;
constexpr uint16_t kF4Value = kStatusRecordWanted;
constexpr int kMaskKeys = 5;
}  // namespace

KeyResult KeyboardStep::keyboardStep() {
    DisplayFlags& flags = screen_.flags();
    if (flags.redrawPending) {
        flags.redrawPending = false;
        screen_.drawLiveWindow();
        // Whatever wrote over the session window wrote over the pane too.
        if (pane_ != nullptr) pane_->drawPane();
    }
    if (!keyboard_.keyWaiting()) return KeyResult::Continue;
    const KeyStroke key = keyboard_.readKey();
    if (key.code == kCtrlY) return KeyResult::Shutdown;
    // The help goes at the next key, which then does its own work; F9
    // only closes it.
    if (flags.helpShown) {
        screen_.hideHelp();
        if (key.code == 0 && key.scan == scan::F9) return KeyResult::Continue;
    }
    if (key.code == kEsc)
        host_.sessionRequest(kDisconnectCode);
    else if (key.code == 0)
        handleExtendedKey(key.scan);
    else
        handleInputChar(key.code);
    return KeyResult::Continue;
}

void KeyboardStep::handleExtendedKey(uint8_t scanCode) {
    switch (scanCode) {
        case scan::F1:
            settings_.monitorOn ^= 1;
            screen_.writeOnOffCells(settings_.monitorOn, OnOffPair::Monitor);
            break;
        case scan::F2:
            settings_.monitorCommands ^= 1;
            screen_.writeOnOffCells(settings_.monitorCommands, OnOffPair::Commands);
            break;
        case scan::F3: enterPortMask(); break;
        case scan::F4: host_.f4Request(kF4Value); break;
        case scan::F7:
            if (pane_ != nullptr) pane_->pageBack();
            break;
        case scan::F8:
            if (pane_ != nullptr) pane_->pageForward();
            break;
        case scan::F9: screen_.showHelp(); break;
        case scan::F10:
            screen_.flags().screenSuppressed = true;
            screen_.flags().redrawPending = true;
            break;
        case scan::PgUp: output_.pageBack(); break;
        case scan::PgDn: output_.pageForward(); break;
        case scan::End: output_.goLive(); break;
        case scan::Left: cursorLeft(); break;
        case scan::Right: cursorRight(); break;
        case scan::Ins:
            insertBlank();
            screen_.drawBottomRows();
            break;
        case scan::Del:
            deleteChar();
            screen_.drawBottomRows();
            break;
        default: break;
    }
}

void KeyboardStep::handleInputChar(uint8_t code) {
    if ((code >= 0x20 && code <= 0x7F) || code == kBEL || code == kCtrlZ) {
        storeChar(code);
    } else if (code == kBS) {
        cursorLeft();
    } else if (code == kCR) {
        sendInputLine();
    } else if (code == kCtrlL) {
        screen_.image().toggleLogging();
        screen_.drawHeaderRows();
    }
}

void KeyboardStep::storeChar(uint8_t c) {
    uint8_t& cursor = screen_.flags().inputCursor;
    // Position 80 runs on into the status line's first cell.
    screen_.image().inputLine()[cursor] = c;
    echoChar(c);
    if (cursor < kOverflowPosition) ++cursor;
    screen_.placeInputCursor();
}

void KeyboardStep::echoChar(uint8_t c) {
    const uint8_t cursor = screen_.flags().inputCursor;
    Video& video = screen_.video();
    if (cursor == kOverflowPosition)
        video.setCursor(kStatusRow, 0);
    else
        video.setCursor(kInputRow, cursor);
    video.teletype(c);
}

void KeyboardStep::sendInputLine() {
    uint8_t* line = screen_.image().inputLine();
    DisplayFlags& flags = screen_.flags();
    line[flags.inputCursor] = kCR;
    // The CR counts: 1 to 81 bytes, everything left of the cursor and the CR.
    const uint16_t length = static_cast<uint16_t>(flags.inputCursor + 1);
    host_.sessionRequest(kSendCode);
    counters_.bytesSent += length;
    host_.sendData(line, length);
    if (length > 1) {
        for (uint16_t i = 0; i + 1 < length; ++i) output_.putChar(line[i]);
        output_.endLine();
    }
    flags.inputCursor = 0;
    std::memset(line, ' ', kOverflowPosition);  // the overflow cell keeps what it holds
    timer_.startResponseTimer();
    screen_.drawBottomRows();
}

void KeyboardStep::cursorLeft() {
    uint8_t& cursor = screen_.flags().inputCursor;
    if (cursor > 0) --cursor;
    screen_.placeInputCursor();
}

void KeyboardStep::cursorRight() {
    uint8_t& cursor = screen_.flags().inputCursor;
    if (cursor < kOverflowPosition) ++cursor;
    screen_.placeInputCursor();
}

void KeyboardStep::insertBlank() {
    uint8_t* line = screen_.image().inputLine();
    const uint8_t cursor = screen_.flags().inputCursor;
    if (cursor < kLastInputCell) std::memmove(line + cursor + 1, line + cursor, kLastInputCell - cursor);
    line[cursor] = ' ';
}

void KeyboardStep::deleteChar() {
    uint8_t* line = screen_.image().inputLine();
    const uint8_t cursor = screen_.flags().inputCursor;
    if (cursor >= kLastInputCell) {
        line[cursor] = ' ';
        return;
    }
    std::memmove(line + cursor, line + cursor + 1, kLastInputCell - cursor);
    line[kLastInputCell] = ' ';
}

void KeyboardStep::enterPortMask() {
    // Waits for each key: nothing else runs until Enter or the fifth key.
    for (int i = 1; i <= kMaskKeys; ++i) {
        const uint8_t code = keyboard_.closed() ? kCR : keyboard_.readKey().code;
        maskEntry_[i] = code;
        if (code == kCR) break;
    }
    settings_.monitorPortMask = parseNumber(maskEntry_);
    const uint16_t mask = settings_.monitorPortMask;
    uint8_t* cells = screen_.image().bottom + cell::kPortMask;
    cells = storeHexByte(static_cast<uint8_t>(mask >> 8), cells);
    storeHexByte(static_cast<uint8_t>(mask), cells);
    screen_.drawBottomRows();
}

}  // namespace molt
