// Escape-sequence history and lookback, for converters whose source is
// ISO-2022-JP. Such a converter appends every input byte to an esc_history
// record; when a byte that directly follows an escape sequence is written out
// as a hex group, the groups of the escape sequence go first, so a restoring
// conversion brings the designation back together with the byte.
#include <climits>
#include <cstring>

#include "vel_iconv_common.h"

namespace {

constexpr int kHistorySize = static_cast<int>(sizeof(esc_history{}.buf));

struct EscapeSequence {
    unsigned char bytes[7];
    size_t length;
};

// Searched in this order. The six- and seven-byte forms end with the three-
// and four-byte ESC $ B and ESC $ ( B, so each stands before the sequence it
// ends with: the first match is then also the longest.
constexpr EscapeSequence esc_seq_table[] = {
    {{0x1B, 0x28, 0x42}, 3},                          // ESC ( B
    {{0x1B, 0x28, 0x49}, 3},                          // ESC ( I
    {{0x1B, 0x28, 0x4A}, 3},                          // ESC ( J
    {{0x1B, 0x24, 0x40}, 3},                          // ESC $ @
    {{0x1B, 0x26, 0x40, 0x1B, 0x24, 0x42}, 6},        // ESC & @ ESC $ B
    {{0x1B, 0x24, 0x42}, 3},                          // ESC $ B
    {{0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42}, 7},  // ESC & @ ESC $ ( B
    {{0x1B, 0x24, 0x28, 0x42}, 4},                    // ESC $ ( B
    {{0x1B, 0x24, 0x28, 0x44}, 4},                    // ESC $ ( D
    {{0x1B, 0x24, 0x28, 0x4F}, 4},                    // ESC $ ( O
    {{0x1B, 0x24, 0x28, 0x50}, 4},                    // ESC $ ( P
    {{0x1B, 0x24, 0x28, 0x51}, 4},                    // ESC $ ( Q
};

// Bytes held, kept within the buffer even if the record was never cleared.
int held(const esc_history *history) {
    const int count = history->count;
    return count < 0 ? 0 : (count > kHistorySize ? kHistorySize : count);
}

}  // namespace

void __clearbuf(esc_history *history) {
    std::memset(history->buf, 0, sizeof history->buf);
    history->count = 0;
}

void __putbuf(esc_history *history, int byte) {
    const int count = held(history);
    const auto value = static_cast<unsigned char>(byte);
    if (count < kHistorySize) {
        history->buf[count] = value;
        history->count = static_cast<signed char>(count + 1);
        return;
    }
    // Full: the oldest byte drops out.
    std::memmove(history->buf, history->buf + 1, kHistorySize - 1);
    history->buf[kHistorySize - 1] = value;
    history->count = static_cast<signed char>(kHistorySize);
}

int __cmpbuf(const esc_history *history, const unsigned char *bytes, size_t n) {
    const int count = held(history);
    // The newest byte is the one about to be written; the sequence must stand
    // directly before it, so n + 1 bytes are needed.
    if (n >= static_cast<size_t>(count)) {
        // count - 1 - n, which fits an int for every n up to INT_MAX.
        if (n > static_cast<size_t>(INT_MAX)) return INT_MIN;
        return count - 1 - static_cast<int>(n);
    }
    if (n == 0) return 0;  // memcmp may not be given a null pointer, even for no bytes
    return std::memcmp(history->buf + (count - 1 - static_cast<int>(n)), bytes, n);
}

ssize_t __next_of_esc_seq(const unsigned char **inbuf, unsigned char **outbuf, size_t *outbytesleft,
                          icv_context *cd, int mode) {
    for (const EscapeSequence &sequence : esc_seq_table) {
        if (__cmpbuf(cd->history, sequence.bytes, sequence.length) != 0) continue;
        ssize_t result = 0;
        for (size_t i = 0; i < sequence.length; ++i) {
            // The hook commits each group it writes into the variables it is
            // given; the hex writers pass their working copies, so for their
            // own callers the escape groups and the byte's group stay whole.
            result = __replace_hex(sequence.bytes[i], inbuf, outbuf, outbytesleft, cd,
                                   mode | HEX_NO_LOOKBACK);
            if (result == -1) return -1;
        }
        return result;
    }
    return 0;
}
