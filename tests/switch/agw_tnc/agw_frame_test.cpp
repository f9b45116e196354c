// The AGW frame codec: the header's byte layout, assembly across arbitrary
// read boundaries, and the bound on the announced data length.
#include "switch/agw_tnc/agw_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/switch/agw_tnc/fake_agw_server.h"

namespace {

using kvx::AgwFrameReader;

// The encoded header as a string, so that a comparison covers each byte of it, unused ones
// included.
std::string header36(const kvx::AgwHeader& h) {
    uint8_t out[kvx::kAgwHeaderSize];
    kvx::encodeAgwHeader(h, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// The two directions are checked apart: the encoder against bytes built by the test server's
// helper, the decoder on those same bytes. A mistake made alike in encoder and decoder would
// therefore still show.
TEST(AgwFrame, HeaderHasTheProtocolLayout) {
    kvx::AgwHeader h;
    h.port = 2;
    h.kind = 'D';
    h.pid = 0xF0;
    kvx::setAgwCall(h.callFrom, "W1AAA-15");
    kvx::setAgwCall(h.callTo, "W2BBB");
    h.dataLength = 0x01020304;
    // The last argument sets the announced length without any data following. Its four bytes all
    // differ, so a wrong byte order cannot pass.
    std::string expected = kvxtest::agwBytes('D', 2, "W1AAA-15", "W2BBB", "", 0xF0, 0x01020304);
    EXPECT_EQ(header36(h), expected);

    const kvx::AgwHeader back = kvx::decodeAgwHeader(reinterpret_cast<const uint8_t*>(expected.data()));
    EXPECT_EQ(back.port, 2);
    EXPECT_EQ(back.kind, 'D');
    EXPECT_EQ(back.pid, 0xF0);
    EXPECT_EQ(kvx::agwCall(back.callFrom), "W1AAA-15");
    EXPECT_EQ(kvx::agwCall(back.callTo), "W2BBB");
    EXPECT_EQ(back.dataLength, 0x01020304u);
}

// The stream holds frames with 8, 0 and 300 data bytes. The one without data must be complete as
// soon as its header is, with no further byte to trigger it.
TEST(AgwFrame, ReaderAssemblesFramesWhateverTheReadBoundaries) {
    const std::string stream = kvxtest::agwBytes('R', 0, "", "", "12345678") + kvxtest::agwBytes('x', 0, "W1A", "", "") +
                               kvxtest::agwBytes('D', 1, "W2B", "W1A", std::string(300, 'z'));
    // One byte at a time splits every field, 7 falls across field boundaries, 36 is the size of an
    // AGW header, and the whole stream puts three frames into one read.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{36}, stream.size()}) {
        SCOPED_TRACE(piece);
        auto reader = std::make_unique<AgwFrameReader>();
        std::string kinds, lastData;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(stream.data()) + at;
            size_t left = std::min(piece, stream.size() - at);
            // feed moves p and left past what it took and reports at most one frame per call, so
            // it is called until the piece is used up.
            while (left > 0) {
                const auto result = reader->feed(p, left);
                ASSERT_NE(result, AgwFrameReader::Result::TooLong);
                if (result == AgwFrameReader::Result::Frame) {
                    kinds += reader->header().kind;
                    lastData.assign(reinterpret_cast<const char*>(reader->data()), reader->header().dataLength);
                }
            }
        }
        EXPECT_EQ(kinds, "RxD");
        EXPECT_EQ(lastData, std::string(300, 'z'));
    }
}

TEST(AgwFrame, DataLengthAboveTheBoundIsRefusedBeforeAnyDataIsTaken) {
    struct Case {
        const char* name;
        uint32_t length;
        AgwFrameReader::Result expected;
    };
    const Case cases[] = {
        {"at the bound", kvx::kAgwMaxDataLength, AgwFrameReader::Result::NeedMore},
        {"one above", kvx::kAgwMaxDataLength + 1, AgwFrameReader::Result::TooLong},
        {"huge", 0xFFFFFFFFu, AgwFrameReader::Result::TooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = std::make_unique<AgwFrameReader>();
        // The announced length is set apart from the three bytes that really follow. At the bound
        // the reader must go on waiting for the rest; above it, it must refuse on the header
        // alone.
        const std::string bytes = kvxtest::agwBytes('D', 0, "", "", "abc", 0, c.length);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
        size_t left = bytes.size();
        EXPECT_EQ(reader->feed(p, left), c.expected);
        if (c.expected == AgwFrameReader::Result::TooLong) {
            EXPECT_EQ(left, 3u);  // the data was left alone
        }
    }
}

}  // namespace
