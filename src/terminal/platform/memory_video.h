// An in-memory text screen for tests: the cells, their attributes, the
// cursor, and how many times the bell sounded.
#pragma once
#include <cstdint>
#include <string>

#include "terminal/platform/video.h"

namespace molt {

class MemoryVideo : public Video {
public:
    struct Cell {
        uint8_t character = ' ';
        uint8_t attribute = 0x07;
    };

    void setCursor(uint8_t row, uint8_t column) override {
        cursorRow = row;
        cursorColumn = column;
        ++cursorMoves;
    }
    void writeCell(uint8_t character, uint8_t attribute) override {
        if (cursorRow < kVideoRows && cursorColumn < kScreenColumns) cells[cursorRow][cursorColumn] = {character, attribute};
        ++cellWrites;
    }
    void scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t lines, uint8_t fill) override {
        ++scrolls;
        if (bottom >= kVideoRows) bottom = kVideoRows - 1;
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c) {
                const int from = r + lines;
                cells[r][c] = (lines != 0 && from <= bottom) ? cells[from][c] : Cell{' ', fill};
            }
    }
    void teletype(uint8_t character) override {
        if (character == 0x07) {
            ++bells;
            return;
        }
        if (cursorRow < kScreenRows && cursorColumn < kScreenColumns) cells[cursorRow][cursorColumn].character = character;
        if (++cursorColumn >= kScreenColumns) {
            cursorColumn = 0;
            if (cursorRow < kScreenRows - 1) ++cursorRow;
        }
    }
    void present() override { ++presents; }
    int windowRows() const override { return rows; }
    void setTitle(const uint8_t* text, uint8_t length) override {
        title.assign(reinterpret_cast<const char*>(text), length);
        ++titles;
    }

    // The characters of one row, or part of it, as text.
    std::string text(int row, int column = 0, int count = kScreenColumns) const {
        std::string s;
        for (int c = column; c < column + count && c < kScreenColumns; ++c) s += static_cast<char>(cells[row][c].character);
        return s;
    }
    uint8_t attribute(int row, int column) const { return cells[row][column].attribute; }

    Cell cells[kVideoRows][kScreenColumns];
    int rows = kScreenRows;  // of the window it stands for
    uint8_t cursorRow = 0;
    uint8_t cursorColumn = 0;
    int cursorMoves = 0;
    int cellWrites = 0;
    int scrolls = 0;
    int bells = 0;
    int presents = 0;
    std::string title;
    int titles = 0;
};

}  // namespace molt
