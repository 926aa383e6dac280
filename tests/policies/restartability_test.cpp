// Restartability under every policy: a text with illegal, non-identical and
// hex-group input, ending inside a character, converted in output buffers of
// every small size and continued after each E2BIG, gives the output and count
// of one call with ample room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy_fixtures.h"

namespace vel::test {
namespace {

// Every error kind, with ordinary characters between them.
const std::string kText = "A" + bytes({0xA4, 0xA2}) +        // ASCII, hiragana
                          bytes({0xA0}) +                    // illegal, n = 1
                          bytes({0xA1, 0x41}) +              // illegal, n = 2
                          bytes({0x8F, 0xA1, 0xA1}) +        // above U+FFFF, three bytes
                          bytes({0xAD, 0xF0}) +              // unassigned
                          bytes({0xA4, 0xF7}) +              // a pair
                          bytes({0x8F, 0xA1, 0x41}) +        // illegal, n = 3
                          "IL--A0NI--8FIL--a0" +             // two groups and a non-group
                          bytes({0x8E, 0xB1, 0x85, 0xFF}) +  // katakana, C1 control, illegal
                          bytes({0xCF, 0xD4}) +              // above U+FFFF, two bytes
                          bytes({0x8F, 0xA1});               // incomplete at the end

std::vector<int> flag_combinations() {
    const int illegal[] = {0,
                           ICV_ILLEGAL_DISCARD,
                           ICV_ILLEGAL_REPLACE_HEX,
                           ICV_REPLACE_INVALID,
                           ICV_ILLEGAL_REPLACE_HEX | ICV_REPLACE_INVALID,
                           ICV_ILLEGAL_DISCARD | ICV_ILLEGAL_REPLACE_HEX | ICV_REPLACE_INVALID};
    const int non_identical[] = {0,
                                 ICV_NON_IDENTICAL_DISCARD,
                                 ICV_NON_IDENTICAL_REPLACE_HEX,
                                 ICV_NON_IDENTICAL_ALT,
                                 ICV_NON_IDENTICAL_DISCARD | ICV_NON_IDENTICAL_REPLACE_HEX,
                                 ICV_NON_IDENTICAL_ALT | ICV_NON_IDENTICAL_REPLACE_HEX};
    const int restore[] = {0, ICV_ILLEGAL_RESTORE_HEX, ICV_NON_IDENTICAL_RESTORE_HEX,
                           ICV_ILLEGAL_RESTORE_HEX | ICV_NON_IDENTICAL_RESTORE_HEX};
    std::vector<int> all;
    for (const int i : illegal) {
        for (const int n : non_identical) {
            for (const int r : restore)
                all.push_back(i | n | r);
        }
    }
    return all;
}

class Restartability : public ModuleTest {};

TEST_P(Restartability, EveryPolicyAtEverySmallRoom) {
    for (const int flags : flag_combinations()) {
        const Outcome once = convert_once(flags, kText);
        for (size_t room = 1; room <= 40; ++room) {
            SCOPED_TRACE(testing::Message()
                         << "flags 0x" << std::hex << flags << std::dec << ", room " << room);
            const Outcome streamed = convert_streaming(flags, kText, kWholeInput, room);
            EXPECT_EQ(hex(streamed.output), hex(once.output));
            EXPECT_EQ(streamed.consumed, once.consumed);
            EXPECT_EQ(streamed.count, once.count);
            EXPECT_EQ(streamed.error, once.error);
            EXPECT_EQ(streamed.result, once.result);
            if (HasFailure()) return;  // one failing combination tells the story
        }
    }
}

// The input may also arrive in pieces: of any size where the end of a call's
// input does not change the result, else cut where safe_cuts() allows.
TEST_P(Restartability, EveryPolicyWithInputInPieces) {
    for (const int flags : flag_combinations()) {
        const Outcome once = convert_once(flags, kText);
        if (flags & (ICV_REPLACE_INVALID | ICV_RESTORE_HEX_MASK)) {
            const std::vector<size_t> cuts = safe_cuts(flags, kText);
            ASSERT_FALSE(cuts.empty());
            std::vector<std::vector<size_t>> splits;
            for (const size_t cut : cuts)
                splits.push_back({cut, kText.size()});
            splits.push_back(cuts);
            splits.back().push_back(kText.size());
            for (const std::vector<size_t> &ends : splits) {
                for (const size_t room : {size_t{1}, size_t{13}, kAmpleRoom}) {
                    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << std::dec
                                                    << ", " << ends.size() << " pieces from "
                                                    << ends.front() << ", room " << room);
                    const Outcome streamed = convert_in_pieces(flags, kText, ends, room);
                    EXPECT_EQ(hex(streamed.output), hex(once.output));
                    EXPECT_EQ(streamed.consumed, once.consumed);
                    EXPECT_EQ(streamed.count, once.count);
                    EXPECT_EQ(streamed.error, once.error);
                    if (HasFailure()) return;
                }
            }
            continue;
        }
        for (size_t chunk = 1; chunk <= 4; ++chunk) {
            for (const size_t room : {size_t{1}, size_t{13}, kAmpleRoom}) {
                SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << std::dec
                                                << ", chunk " << chunk << ", room " << room);
                const Outcome streamed = convert_streaming(flags, kText, chunk, room);
                EXPECT_EQ(hex(streamed.output), hex(once.output));
                EXPECT_EQ(streamed.consumed, once.consumed);
                EXPECT_EQ(streamed.count, once.count);
                EXPECT_EQ(streamed.error, once.error);
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
VEL_ON_EVERY_DECODER_AND_PATH(Restartability);

}  // namespace vel::test
