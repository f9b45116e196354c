// The terminal's cell model: it must leave the same screen as the in-memory
// video the rest of the tests rely on, and know which rows changed.
#include <gtest/gtest.h>

#include <vector>

#include <functional>

#include "terminal/platform/linux_cell_screen.h"
#include "terminal/platform/memory_video.h"

namespace molt {
namespace {

struct Operations {
    const char* name;
    std::function<void(Video&)> run;
};

// The cell model behind the Video interface, as LinuxVideo uses it.
class ModelVideo : public Video {
public:
    void setCursor(uint8_t r, uint8_t c) override { model.setCursor(r, c); }
    void writeCell(uint8_t ch, uint8_t a) override { model.writeCell(ch, a); }
    void writeCells(uint8_t r, uint8_t c, const uint8_t* text, uint8_t n, uint8_t a) override {
        model.writeCells(r, c, text, n, a);
    }
    void scrollUp(uint8_t t, uint8_t l, uint8_t b, uint8_t r, uint8_t n, uint8_t f) override {
        model.scrollUp(t, l, b, r, n, f);
    }
    void teletype(uint8_t ch) override { bells += model.teletype(ch) ? 1 : 0; }
    CellScreen model;
    int bells = 0;
};

void writeRow(Video& v, uint8_t row, const char* text, uint8_t attribute) {
    for (uint8_t c = 0; text[c]; ++c) {
        v.setCursor(row, c);
        v.writeCell(static_cast<uint8_t>(text[c]), attribute);
    }
}

TEST(CellScreen, LeavesTheScreenTheInMemoryVideoLeaves) {
    const Operations cases[] = {
        {"cells with attributes", [](Video& v) { writeRow(v, 3, "HELLO", 0x0E); }},
        {"a run of cells, over cells already there",
         [](Video& v) {
             writeRow(v, 21, "old text here", 0x02);
             v.writeCells(21, 4, reinterpret_cast<const uint8_t*>("TEXT OF A RUN"), 13, 0x0E);
             v.writeCells(21, 75, reinterpret_cast<const uint8_t*>("edge!"), 5, 0x0E);
         }},
        {"teletype keeps the cell's attribute",
         [](Video& v) {
             writeRow(v, 23, "abc", 0x04);
             v.setCursor(23, 1);
             v.teletype('X');
             v.teletype('Y');
         }},
        {"teletype wraps at the end of a row",
         [](Video& v) {
             v.setCursor(5, 79);
             v.teletype('A');
             v.teletype('B');
         }},
        {"teletype at column 80 writes on the next row",
         [](Video& v) {
             v.setCursor(23, 80);
             v.teletype('C');
         }},
        {"teletype stays on the last row",
         [](Video& v) {
             v.setCursor(24, 79);
             v.teletype('D');
             v.teletype('E');
         }},
        {"bell writes nothing and does not move",
         [](Video& v) {
             v.setCursor(10, 10);
             v.teletype(0x07);
             v.teletype('F');
         }},
        {"scroll moves rows inside the rectangle only",
         [](Video& v) {
             for (uint8_t r = 2; r <= 6; ++r) writeRow(v, r, "0123456789", r);
             v.scrollUp(2, 2, 5, 7, 1, 0x02);
         }},
        {"scroll of more lines than the rectangle clears it",
         [](Video& v) {
             writeRow(v, 2, "keep?", 0x03);
             v.scrollUp(2, 0, 4, 79, 9, 0x02);
         }},
        {"scroll of zero lines clears",
         [](Video& v) {
             writeRow(v, 21, "gone", 0x03);
             v.scrollUp(2, 0, 21, 79, 0, 0x02);
         }},
        {"writes off the screen are dropped",
         [](Video& v) {
             v.setCursor(23, 80);
             v.writeCell('Z', 0x07);
             v.setCursor(25, 0);
             v.writeCell('Z', 0x07);
         }},
    };
    for (const Operations& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryVideo expected;
        ModelVideo actual;
        c.run(expected);
        c.run(actual);
        for (int r = 0; r < kScreenRows; ++r)
            for (int col = 0; col < kScreenColumns; ++col) {
                ASSERT_EQ(actual.model.cell(r, col).character, expected.cells[r][col].character) << r << "," << col;
                ASSERT_EQ(actual.model.cell(r, col).attribute, expected.cells[r][col].attribute) << r << "," << col;
            }
        EXPECT_EQ(actual.model.cursorRow(), expected.cursorRow);
        EXPECT_EQ(actual.model.cursorColumn(), expected.cursorColumn);
        EXPECT_EQ(actual.bells, expected.bells);
    }
}

TEST(CellScreen, KnowsWhatChangedSinceTheLastUpdate) {
    CellScreen s;
    EXPECT_TRUE(s.changed());  // the first update shows everything
    for (int r = 0; r < kScreenRows; ++r) EXPECT_TRUE(s.rowChanged(r));
    s.clearChanges();
    EXPECT_FALSE(s.changed());

    s.setCursor(4, 7);
    EXPECT_TRUE(s.cursorMoved());
    s.writeCell('Q', 0x0E);
    EXPECT_TRUE(s.rowChanged(4));
    EXPECT_FALSE(s.rowChanged(3));
    EXPECT_FALSE(s.rowChanged(5));
    s.clearChanges();

    s.writeCell('Q', 0x0E);  // the same cell again changes nothing
    s.setCursor(4, 7);
    EXPECT_FALSE(s.changed());
    s.setCursor(0, 60);  // away and back, as drawing the header does
    EXPECT_TRUE(s.cursorMoved());
    s.setCursor(4, 7);
    EXPECT_FALSE(s.changed());
    s.writeCell('Q', 0x0F);  // the attribute alone is a change
    EXPECT_TRUE(s.rowChanged(4));
    s.clearChanges();

    s.scrollUp(10, 0, 12, 79, 0, 0x02);
    EXPECT_FALSE(s.rowChanged(9));
    EXPECT_TRUE(s.rowChanged(10));
    EXPECT_TRUE(s.rowChanged(12));
    EXPECT_FALSE(s.rowChanged(13));
}

TEST(CellScreen, ScrolledRowsKeepTheirMarksAndOnlyOpenedRowsAreNew) {
    // The session window's band is rows 2 to 21. `before` marks a row
    // changed ahead of the scrolls, which then move it.
    struct Band {
        uint8_t top, bottom, count;
    };
    struct Case {
        const char* name;
        int before;  // -1: none
        std::vector<Band> scrolls;
        int pending;                 // the scroll a display may apply, 0: none
        std::vector<int> changed;    // every row marked, in order
    };
    const Case cases[] = {
        {"one line", -1, {{2, 21, 1}}, 1, {21}},
        {"a marked row moves up with it", 9, {{2, 21, 1}}, 1, {8, 21}},
        {"a marked top row leaves", 2, {{2, 21, 1}}, 1, {21}},
        {"three lines add up", 9, {{2, 21, 1}, {2, 21, 2}}, 3, {6, 19, 20, 21}},
        {"a second band: both drawn again", -1, {{2, 21, 1}, {10, 12, 1}}, 0,
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
        {"the whole band goes", -1, {{2, 4, 3}}, 0, {2, 3, 4}},
        {"a clear is no scroll", -1, {{2, 4, 0}}, 0, {2, 3, 4}},
        {"lines that add up to the band", -1, {{2, 4, 1}, {2, 4, 2}}, 0, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellScreen s;
        s.clearChanges();
        if (c.before >= 0) s.writeCells(static_cast<uint8_t>(c.before), 0, reinterpret_cast<const uint8_t*>("x"), 1, 0x07);
        for (const Band& b : c.scrolls) s.scrollUp(b.top, 0, b.bottom, 79, b.count, 0x02);
        EXPECT_EQ(s.pendingScroll().count, c.pending);
        std::vector<int> changed;
        for (int r = 0; r < kScreenRows; ++r)
            if (s.rowChanged(r)) changed.push_back(r);
        EXPECT_EQ(changed, c.changed);
        s.clearChanges();
        EXPECT_EQ(s.pendingScroll().count, 0);
    }
}

}  // namespace
}  // namespace molt
