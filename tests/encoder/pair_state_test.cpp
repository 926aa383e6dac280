// A pair base that ends a call's input is held in the handle until the next
// call or the flush call shows whether its mark follows: written once,
// never twice, never lost.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "encoder_harness.h"

namespace vel::test {
namespace {

// Drives one encoder module, given by the test parameter, and checks the bytes written, the input
// consumed and the error after a call. Except for the whole-string test, the tests open a handle
// of their own, and that handle is what links one call to the next, so the order of calls matters:
// a feed that ends in U+304B leaves it pending, and a later feed, flush or reset settles it.
class PairState : public testing::TestWithParam<EncoderModule> {
  protected:
    const ModuleApi &api() const { return GetParam().api(); }
    std::string S(std::u32string_view text) const { return unicode_form(GetParam().form, text); }
    // One call with `input` on the handle.
    CallResult feed(icv_context *cd, const std::string &input, size_t room = kAmpleRoom) const {
        // call() takes a pointer to the view because a null pointer stands for the flush call;
        // empty input is thus a different request from a flush.
        const std::string_view view = input;
        return call(api(), cd, &view, room);
    }
    CallResult flush(icv_context *cd, size_t room) const { return call(api(), cd, nullptr, room); }
};

const std::string kKa = bytes({0xA4, 0xAB});      // U+304B
// The pair has a cell of its own, so A4 AB cannot be written and then extended: the encoder must
// know the next character first.
const std::string kKaMark = bytes({0xA4, 0xF7});  // U+304B U+309A

TEST_P(PairState, BaseWaitsForTheNextCall) {
    ModuleHandle h(api(), 0);
    const CallResult first = feed(h.cd, S(U"a\u304B"));
    EXPECT_EQ(first.written, "a");
    EXPECT_EQ(first.consumed, S(U"a\u304B").size()) << "the base is consumed";
    EXPECT_EQ(first.result, 0u);
    EXPECT_EQ(feed(h.cd, S(U"\u309Ab")).written, kKaMark + "b") << "and joins its mark";

    const CallResult base = feed(h.cd, S(U"\u304B"));
    EXPECT_EQ(base.written, "");
    EXPECT_EQ(feed(h.cd, S(U"\u3042")).written, kKa + bytes({0xA4, 0xA2})) << "or goes alone";
    EXPECT_EQ(flush(h.cd, kAmpleRoom).written, "") << "nothing held any more";
}

TEST_P(PairState, FlushCallWritesTheHeldBase) {
    ModuleHandle h(api(), 0);
    feed(h.cd, S(U"\u304B"));
    // One byte cannot hold A4 AB, so this flush must leave the base in the handle for the next
    // one.
    const CallResult tight = flush(h.cd, 1);
    EXPECT_EQ(tight.result, kFailed);
    EXPECT_EQ(tight.error, E2BIG);
    EXPECT_EQ(tight.written, "");
    const CallResult flushed = flush(h.cd, 2);
    EXPECT_EQ(flushed.result, 0u);
    EXPECT_EQ(flushed.written, kKa) << "still held after E2BIG, written once";
    EXPECT_EQ(flush(h.cd, kAmpleRoom).written, "");
}

TEST_P(PairState, ResetWithoutOutputDropsIt) {
    ModuleHandle h(api(), 0);
    feed(h.cd, S(U"\u304B"));
    size_t left = 0;
    // With neither input nor output buffer the call is a reset: the held base has nowhere to go
    // and is dropped.
    EXPECT_EQ(api().iconv(h.cd, nullptr, &left, nullptr, nullptr), 0u);
    EXPECT_EQ(h.cd->replacement_char, static_cast<uint32_t>('?'));
    EXPECT_EQ(feed(h.cd, S(U"\u309A")).written, "?") << "the mark alone has no cell";
}

TEST_P(PairState, NextCallWithoutRoomKeepsItHeld) {
    ModuleHandle h(api(), 0);
    feed(h.cd, S(U"\u304B"));
    // The held base needs two bytes before x can be written, so with room for one the call takes
    // nothing.
    const CallResult tight = feed(h.cd, S(U"x"), 1);
    EXPECT_EQ(tight.error, E2BIG);
    EXPECT_EQ(tight.consumed, 0u) << "positions before the next character";
    EXPECT_EQ(tight.written, "");
    EXPECT_EQ(feed(h.cd, S(U"x")).written, kKa + "x");
}

TEST_P(PairState, CutMarkKeepsItHeld) {
    ModuleHandle h(api(), 0);
    const std::string mark = S(U"\u309A");
    feed(h.cd, S(U"\u304B"));
    // The mark without its last byte is incomplete in each form: E3 82 of E3 82 9A in UTF-8, or 9A
    // of 9A 30 in UTF-16LE.
    const CallResult cut = feed(h.cd, mark.substr(0, mark.size() - 1));
    EXPECT_EQ(cut.error, EINVAL);
    EXPECT_EQ(cut.consumed, 0u);
    EXPECT_EQ(cut.written, "");
    EXPECT_EQ(feed(h.cd, mark).written, kKaMark);

    // A base followed by a cut character in the same call is held, and the
    // call stops at the cut.
    const CallResult both = feed(h.cd, S(U"\u304B") + mark.substr(0, 1));
    EXPECT_EQ(both.error, EINVAL);
    // The base counts as consumed but the cut byte does not, so the next feed gives the mark again
    // from its first byte.
    EXPECT_EQ(both.consumed, S(U"\u304B").size());
    EXPECT_EQ(feed(h.cd, mark).written, kKaMark);
}

TEST_P(PairState, IllegalInputAfterAHeldBase) {
    ModuleHandle h(api(), 0);
    feed(h.cd, S(U"\u304B"));
    const std::string bad = illegal_unit(GetParam().form);
    const CallResult r = feed(h.cd, bad);
    EXPECT_EQ(r.error, EILSEQ);
    EXPECT_EQ(r.consumed, 0u);
    // Two bytes are written though this call consumes nothing, as they belong to the base taken by
    // the call before.
    EXPECT_EQ(r.written, kKa) << "the base is settled before the bad input";
    EXPECT_EQ(flush(h.cd, kAmpleRoom).written, "");
}

TEST_P(PairState, EmptyCallKeepsIt) {
    ModuleHandle h(api(), 0);
    feed(h.cd, S(U"\u304B"));
    EXPECT_EQ(feed(h.cd, "").written, "");
    EXPECT_EQ(feed(h.cd, S(U"\u309A")).written, kKaMark);
}

TEST_P(PairState, WholeStringConversionFlushes) {
    const std::string input = S(U"a\u304B");
    size_t in_left = input.size();
    char out[8];
    size_t out_left = sizeof out;
    // No later call can bring a mark here, so the end of input settles the base: 1 + 2 bytes of
    // the eight are used.
    EXPECT_EQ(api().iconvstr(input.data(), &in_left, out, &out_left, 0), 0u);
    EXPECT_EQ(std::string(out, sizeof out - out_left), "a" + kKa);
    EXPECT_EQ(in_left, 0u);

    // Without room for the base it is not consumed: nothing is lost.
    in_left = input.size();
    out_left = 2;
    EXPECT_EQ(api().iconvstr(input.data(), &in_left, out, &out_left, 0), kFailed);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(in_left, input.size() - S(U"a").size());
    EXPECT_EQ(out_left, 1u);
}

INSTANTIATE_TEST_SUITE_P(Encoders, PairState, testing::ValuesIn(encoder_modules()),
                         [](const auto &info) { return module_test_name(info.param); });

}  // namespace
}  // namespace vel::test
