// Restartability: a text converted in many calls, with the input cut at every
// position and the output room cut to a few bytes, gives exactly what one call
// gives. The harness checks every call for reads past the input count (under
// AddressSanitizer) and writes past the output room.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion_harness.h"
#include "model_harness.h"

namespace {

using vel::test::bytes;
using vel::test::convert_once;
using vel::test::convert_streaming;
using vel::test::kWholeInput;
using vel::test::model_convert_once;
using vel::test::non_bmp_count;
using vel::test::Outcome;

// One of each kind of character, with one-, two- and three-byte neighbours.
std::string mixed_unit() {
    return bytes({
        0x41, 0x5C, 0x7E, 0x49, 0x4E, 0x0A,  // code set 0, 'I' and 'N' included
        0x80, 0x85, 0x8D, 0x90, 0x9F,        // C1 controls
        0x8E, 0xA1, 0x8E, 0xB1, 0x8E, 0xDF,  // katakana
        0xA4, 0xA2, 0xA1, 0xE0, 0xFE, 0xFE,  // plane 1, BMP
        0xA4, 0xF7, 0xA6, 0xF8, 0xAB, 0xE5,  // pairs
        0x8F, 0xA1, 0xA2, 0x8F, 0xA1, 0xFE,  // plane 2, BMP
        0xAE, 0xA2, 0x31, 0xCF, 0xD4,        // plane 1 above U+FFFF
        0x8F, 0xA1, 0xA1, 0x8F, 0xFE, 0xF6,  // plane 2 above U+FFFF
        0xAD, 0xF0, 0x8F, 0xFE, 0xF7,        // unassigned in both planes
        0x85, 0xA4, 0xF8, 0x8E, 0xA1, 0x8F, 0xA1, 0xA1, 0x42,
    });
}

// About 1.2 KB. Each repetition is shifted by up to two ASCII bytes, so the
// cuts of one chunk size fall at different places inside the characters.
std::string mixed_text() {
    std::string text;
    for (int i = 0; i < 20; ++i) {
        text.append(static_cast<size_t>(i % 3), 'x');
        text += mixed_unit();
    }
    return text;
}

std::string sample_text() {
    std::ifstream file(VEL_SAMPLE_FILE, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Output room large enough for any input in one call.
size_t room_for(const std::string &input) {
    return 4 * input.size() + 16;
}

void expect_same(const Outcome &streamed, const Outcome &whole) {
    EXPECT_EQ(streamed.output, whole.output);
    EXPECT_EQ(streamed.result, whole.result);
    EXPECT_EQ(streamed.error, whole.error);
    EXPECT_EQ(streamed.consumed, whole.consumed);
    EXPECT_EQ(streamed.count, whole.count);
}

class Streaming : public vel::test::ModuleTest {};

TEST_P(Streaming, MixedTextCutAtEveryPosition) {
    const std::string text = mixed_text();
    const Outcome whole = convert_once(0, text, room_for(text));
    ASSERT_EQ(whole.consumed, text.size());
    // Each unit has two unassigned cells and five characters above U+FFFF,
    // which become U+FFFD only where the target cannot hold them.
    ASSERT_EQ(whole.count, 20u * (2 + 5 * non_bmp_count()));
    // The one call itself against the reference model of the same target.
    ASSERT_EQ(whole, model_convert_once(0, text, room_for(text)));
    // Chunk k cuts the input first at k, so the chunk sizes together cut it
    // at every position.
    for (size_t chunk = 1; chunk < text.size(); ++chunk) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        expect_same(convert_streaming(0, text, chunk, room_for(text)), whole);
        if (HasFailure()) break;
    }
}

// Also with a character cut off at the end and with an illegal byte: the
// streamed call stops where the single call stops, with the same error.
TEST_P(Streaming, SmallChunksAndTightRooms) {
    const std::string text = mixed_text();
    const std::string inputs[] = {
        text,
        text + bytes({0x8F, 0xA1}),
        text.substr(0, 601) + bytes({0xA0}) + text.substr(601),
    };
    for (const std::string &input : inputs) {
        const Outcome whole = convert_once(0, input, room_for(input));
        for (size_t chunk = 1; chunk <= 9; ++chunk) {
            for (size_t room = 1; room <= 8; ++room) {
                SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
                expect_same(convert_streaming(0, input, chunk, room), whole);
                if (HasFailure()) return;
            }
        }
    }
}

TEST_P(Streaming, SampleWithTightRooms) {
    const std::string sample = sample_text();
    ASSERT_FALSE(sample.empty()) << "cannot read " << VEL_SAMPLE_FILE;
    const Outcome whole = convert_once(0, sample, room_for(sample));
    ASSERT_EQ(whole.consumed, sample.size());
    ASSERT_EQ(whole.error, 0);
    for (const size_t chunk : {kWholeInput, size_t{509}}) {
        for (size_t room = 1; room <= 8; ++room) {
            SCOPED_TRACE("room " + std::to_string(room));
            expect_same(convert_streaming(0, sample, chunk, room), whole);
            if (HasFailure()) return;
        }
    }
}

VEL_ON_EVERY_DECODER_AND_PATH(Streaming);

}  // namespace
