// The reference model's decoder and policies, one character at a time.
//
//   first byte   code set                      bytes  following bytes
//   00..7F       0: ASCII                       1      -
//   80..8D       C1 control, passed through     1      -
//   8E           2: JIS X 0201 katakana         2      A1..DF
//   8F           3: JIS X 0213 plane 2          3      A1..FE (row), A1..FE (cell)
//   90..9F       C1 control, passed through     1      -
//   A0, FF       illegal                        1      -
//   A1..FE       1: JIS X 0213 plane 1          2      A1..FE (cell)
//
// The bad byte of an illegal sequence ends the sequence; a sequence cut by
// the end of the call's input is incomplete. 8F followed by a bad row byte
// is illegal even at the end of the input.
#include "reference_model.h"
#include "iconv_result.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reference_tables.h"
#include "vel_iconv_common.h"

namespace vel::model {
namespace {

using Bytes = std::span<const uint8_t>;

// What one character of input becomes.
struct Character {
    size_t consumed = 0;          // input bytes it takes
    std::vector<uint8_t> output;  // bytes it writes
    uint64_t counted = 0;         // non-identical conversions it makes
    int error = 0;                // EILSEQ or EINVAL: the call stops before it
};

bool in_range(uint8_t byte, uint8_t low, uint8_t high) {
    return byte >= low && byte <= high;
}

int hex_digit(uint8_t c) {
    if (in_range(c, '0', '9')) return c - '0';
    if (in_range(c, 'A', 'F')) return c - 'A' + 10;
    return -1;
}

class CharacterDecoder {
  public:
    CharacterDecoder(int flags, const TargetEncoding &target) : flags_(flags), target_(target) {}

    // The character at the start of `rest`, the input left in this call.
    Character decode(Bytes rest) const {
        const uint8_t first = rest[0];
        if (first <= 0x7F) {
            if (restoring() && (first == 'I' || first == 'N') && rest.size() >= 6) {
                const int restored = restored_byte(rest.first(6));
                if (restored >= 0) {
                    Character c;
                    c.consumed = 6;
                    c.output.push_back(static_cast<uint8_t>(restored));
                    return c;
                }
            }
            return mapped(rest.first(1), decode_ascii(first));
        }
        if (first == 0x8E) {
            if (rest.size() < 2) return incomplete(rest.first(1));
            if (!in_range(rest[1], 0xA1, 0xDF)) return illegal(rest.first(2));
            return mapped(rest.first(2), decode_katakana(rest[1]));
        }
        if (first == 0x8F) {
            if (rest.size() < 2) return incomplete(rest.first(1));
            if (!in_range(rest[1], 0xA1, 0xFE)) return illegal(rest.first(2));
            if (rest.size() < 3) return incomplete(rest.first(2));
            if (!in_range(rest[2], 0xA1, 0xFE)) return illegal(rest.first(3));
            return mapped(rest.first(3), decode_plane2(rest[1], rest[2]));
        }
        if (first <= 0x9F) {
            // A C1 control is its own code point and never non-identical.
            Character c;
            c.consumed = 1;
            c.counted = target_.append(first, c.output);
            return c;
        }
        if (in_range(first, 0xA1, 0xFE)) {
            if (rest.size() < 2) return incomplete(rest.first(1));
            if (!in_range(rest[1], 0xA1, 0xFE)) return illegal(rest.first(2));
            return mapped(rest.first(2), decode_plane1(first, rest[1]));
        }
        return illegal(rest.first(1));  // A0, FF
    }

  private:
    bool has(int mask) const { return (flags_ & mask) != 0; }
    bool restoring() const { return has(ICV_ILLEGAL_RESTORE_HEX | ICV_NON_IDENTICAL_RESTORE_HEX); }
    bool non_identical_policy() const {
        return has(ICV_NON_IDENTICAL_DISCARD | ICV_NON_IDENTICAL_REPLACE_HEX |
                   ICV_NON_IDENTICAL_ALT);
    }

    // The byte that six characters of hex text stand for, or -1 when they
    // are not a group that the flags restore.
    int restored_byte(Bytes text) const {
        const std::string_view prefix(reinterpret_cast<const char *>(text.data()), 4);
        const bool wanted = (prefix == "IL--" && has(ICV_ILLEGAL_RESTORE_HEX)) ||
                            (prefix == "NI--" && has(ICV_NON_IDENTICAL_RESTORE_HEX));
        const int high = hex_digit(text[4]);
        const int low = hex_digit(text[5]);
        if (!wanted || high < 0 || low < 0) return -1;
        return high * 16 + low;
    }

    // One group of hex text per byte, each character written as a character
    // of the target.
    void append_hex_groups(const char *prefix, Bytes source, Character &c) const {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (const uint8_t byte : source) {
            const std::string group = std::string(prefix) + kDigits[byte >> 4] + kDigits[byte & 15];
            for (const char ch : group)
                c.counted += target_.append(static_cast<uint8_t>(ch), c.output);
        }
    }

    // A character without an exact counterpart, given by its source bytes:
    // counted once, and dropped or shown as NI-- groups.
    void non_identical(Bytes source, Character &c) const {
        c.counted += 1;
        if (has(ICV_NON_IDENTICAL_DISCARD)) return;
        if (has(ICV_NON_IDENTICAL_REPLACE_HEX)) append_hex_groups("NI--", source, c);
    }

    // The replacement character U+FFFD in place of `source`. The replacement
    // is itself non-identical, so a non-identical policy takes it over.
    void replacement(Bytes source, Character &c) const {
        constexpr uint32_t kReplacement = 0xFFFD;
        if (non_identical_policy() && target_.is_non_identical(kReplacement)) {
            non_identical(source, c);
        } else {
            c.counted += target_.append(kReplacement, c.output);
        }
    }

    // A valid character of the given source bytes and code points.
    Character mapped(Bytes source, const std::vector<uint32_t> &code_points) const {
        Character c;
        c.consumed = source.size();
        for (const uint32_t value : code_points) {
            if (non_identical_policy() && target_.is_non_identical(value)) {
                non_identical(source, c);
            } else {
                c.counted += target_.append(value, c.output);
            }
        }
        return c;
    }

    // An illegal sequence, up to and including the bad byte. A policy
    // consumes and replaces only its first byte; the rest is decoded again.
    Character illegal(Bytes sequence) const {
        Character c;
        if (!has(ICV_ILLEGAL_DISCARD | ICV_ILLEGAL_REPLACE_HEX | ICV_REPLACE_INVALID)) {
            c.error = EILSEQ;
            return c;
        }
        c.consumed = 1;
        if (has(ICV_ILLEGAL_DISCARD)) return c;
        if (has(ICV_ILLEGAL_REPLACE_HEX)) {
            append_hex_groups("IL--", sequence.first(1), c);
        } else {
            replacement(sequence.first(1), c);
        }
        return c;
    }

    // A character cut by the end of the call's input: left for a later call,
    // or consumed and replaced once for all its bytes.
    Character incomplete(Bytes taken) const {
        Character c;
        if (!has(ICV_REPLACE_INVALID)) {
            c.error = EINVAL;
            return c;
        }
        c.consumed = taken.size();
        replacement(taken, c);
        return c;
    }

    int flags_;
    const TargetEncoding &target_;
};

}  // namespace

size_t Model::iconv(const char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    // The reset call: the mark is due again.
    if (inbuf == nullptr || *inbuf == nullptr) {
        mark_due_ = !mark_.empty();
        return 0;
    }
    if (*inbytesleft == 0) return count_;

    const CharacterDecoder decoder(flags_, *target_);
    const Bytes input(reinterpret_cast<const uint8_t *>(*inbuf), *inbytesleft);
    size_t position = 0;
    while (position < input.size()) {
        Character c = decoder.decode(input.subspan(position));
        if (c.error != 0) {
            errno = c.error;
            return kFailed;
        }
        const bool marked = mark_due_ && !c.output.empty();
        if (marked) c.output.insert(c.output.begin(), mark_.begin(), mark_.end());
        if (c.output.size() > *outbytesleft) {
            errno = E2BIG;
            return kFailed;
        }
        if (!c.output.empty()) std::memcpy(*outbuf, c.output.data(), c.output.size());
        *outbuf += c.output.size();
        *outbytesleft -= c.output.size();
        *inbuf += c.consumed;
        *inbytesleft -= c.consumed;
        position += c.consumed;
        count_ += c.counted;
        if (marked) mark_due_ = false;
    }
    return count_;
}

int Model::iconvctl(int request, void *argument) {
    auto *value = static_cast<int32_t *>(argument);
    constexpr int kDiscard = ICV_ILLEGAL_DISCARD | ICV_NON_IDENTICAL_DISCARD;
    switch (request) {
        case ICV_GET_BEHAVIOR:
            *value = flags_;
            return flags_;
        case ICV_GET_DISCARD:
            *value = (flags_ & kDiscard) != 0 ? 1 : 0;
            return 0;
        case ICV_GET_ALT:
            *value = (flags_ & ICV_NON_IDENTICAL_ALT) != 0 ? 1 : 0;
            return 0;
        case ICV_SET_BEHAVIOR:
            flags_ = *value;
            return 0;
        case ICV_SET_DISCARD:
            // Setting is an assignment of both discard bits; clearing keeps
            // every other bit.
            flags_ = *value != 0 ? kDiscard : flags_ & ~kDiscard;
            return 0;
        case ICV_SET_ALT:
            errno = ENOTSUP;
            return -1;
        case ICV_GET_TRIVIAL:
            *value = 0;
            return 0;
        default:
            return 0;
    }
}

size_t iconvstr(const char *inbuf, size_t *inbytesleft, char *outbuf, size_t *outbytesleft,
                int flags, const TargetEncoding &target) {
    size_t length = *inbytesleft;
    if (!(flags & ICV_IGNORE_NUL)) {
        if (inbuf == nullptr) return 0;
        const void *nul = length != 0 ? std::memchr(inbuf, 0, length) : nullptr;
        if (nul != nullptr) length = static_cast<size_t>(static_cast<const char *>(nul) - inbuf);
    }
    Model model(flags & (ICV_IGNORE_NUL | ICV_REPLACE_INVALID), target);
    const char *in = inbuf;
    size_t in_left = length;
    char *out = outbuf;
    const size_t result = model.iconv(&in, &in_left, &out, outbytesleft);
    *inbytesleft -= length - in_left;
    return result;
}

}  // namespace vel::model
