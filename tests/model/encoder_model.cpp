// The reference model of the encoders, one character at a time.
#include "encoder_model.h"
#include "iconv_result.h"

#include <cerrno>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reference_model.h"
#include "reference_tables.h"
#include "vel_iconv_common.h"

namespace vel::model {
namespace {

using Bytes = std::span<const uint8_t>;
using Output = std::vector<uint8_t>;

// Every character the decoder writes, as the code points it writes them
// with, and the bytes it came from; and the code points that other
// converters decode our cells to, taken back one way.
struct Lookup {
    // The key is one or two code points. add overwrites, so where two byte sequences decode to the
    // same key, the later one in the constructor's order wins.
    std::map<std::vector<uint32_t>, Output> cells;
    // base and resolve dereference the base's own entry in cells without a check, so each code
    // point here needs an entry by itself as well.
    std::set<uint32_t> pair_bases;

    Lookup() {
        auto add = [this](const std::vector<uint32_t> &code_points, Output bytes) {
            if (code_points.size() == 1 && code_points[0] == 0xFFFD) return;  // unassigned
            cells[code_points] = std::move(bytes);
            if (code_points.size() == 2) pair_bases.insert(code_points[0]);
        };
        for (int b = 0; b < 0x80; ++b)
            add(decode_ascii(static_cast<uint8_t>(b)), {static_cast<uint8_t>(b)});
        // The C1 controls pass through the decoder as themselves; 8E and 8F
        // are the leads of code sets 2 and 3.
        for (int b = 0x80; b < 0xA0; ++b) {
            if (b != 0x8E && b != 0x8F) add({static_cast<uint32_t>(b)}, {static_cast<uint8_t>(b)});
        }
        for (int k = 0xA1; k <= 0xDF; ++k)
            add(decode_katakana(static_cast<uint8_t>(k)), {0x8E, static_cast<uint8_t>(k)});
        for (int row = 0xA1; row <= 0xFE; ++row) {
            for (int cell = 0xA1; cell <= 0xFE; ++cell) {
                const auto r = static_cast<uint8_t>(row);
                const auto c = static_cast<uint8_t>(cell);
                add(decode_plane1(r, c), {r, c});
                add(decode_plane2(r, c), {0x8F, r, c});
            }
        }
        // These are set after the loops, so they stand whatever the decoder gave. Row and cell are
        // the bytes less 0xA0: A1 BD is row 1, cell 0xBD - 0xA0 = 29.
        cells[{0x2014}] = {0xA1, 0xBD};  // EM DASH, as glibc decodes 1-1-29
        cells[{0x2985}] = {0xA2, 0xD6};  // as Python's codec decodes 1-2-54
        cells[{0x2986}] = {0xA2, 0xD7};  // and 1-2-55
    }

    const Output *find(std::vector<uint32_t> code_points) const {
        const auto found = cells.find(code_points);
        return found == cells.end() ? nullptr : &found->second;
    }
};

const Lookup &lookup() {
    static const Lookup table;
    return table;
}

enum class Kind { character, illegal, incomplete };

struct Read {
    Kind kind;
    size_t length;  // bytes of the character, of the illegal sequence up to
                    // its bad byte, or all that is left when incomplete
    uint32_t code_point = 0;
};

bool continuation(uint8_t b) {
    return b >= 0x80 && b <= 0xBF;
}

// Needs at least one byte. E3 81 82 gives 3, then 3 * 64 + 1 = 193, then 193 * 64 + 2 = 0x3042.
// The length of an illegal result includes the bad byte: E0 80 has length 2.
Read read_utf8(Bytes in) {
    const uint8_t lead = in[0];
    if (lead <= 0x7F) return {Kind::character, 1, lead};
    size_t length = 0;
    uint32_t value = 0;
    // C0 and C1 could only start overlong forms, and leads from F5 up would pass U+10FFFF, so they
    // end in the illegal branch together with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return {Kind::illegal, 1};
    }
    for (size_t i = 1; i < length; ++i) {
        // The end is tested only after the earlier bytes proved good, so E0 80 at the end of the
        // input is illegal while E0 A0 is incomplete.
        if (i == in.size()) return {Kind::incomplete, in.size()};
        const uint8_t b = in[i];
        bool good = continuation(b);
        // The second byte rules out overlong forms, surrogates and code
        // points above U+10FFFF.
        if (i == 1 && lead == 0xE0) good = b >= 0xA0 && b <= 0xBF;
        if (i == 1 && lead == 0xED) good = b >= 0x80 && b <= 0x9F;
        if (i == 1 && lead == 0xF0) good = b >= 0x90 && b <= 0xBF;
        if (i == 1 && lead == 0xF4) good = b >= 0x80 && b <= 0x8F;
        if (!good) return {Kind::illegal, i + 1};
        value = value * 64 + (b & 0x3F);
    }
    return {Kind::character, length, value};
}

uint32_t unit_at(Bytes in, size_t i) {
    return in[i] | static_cast<uint32_t>(in[i + 1]) << 8;
}

// With pairs false, a surrogate of either kind is illegal by itself and the unit after it is not
// looked at.
Read read_16(Bytes in, bool pairs) {
    if (in.size() < 2) return {Kind::incomplete, in.size()};
    const uint32_t first = unit_at(in, 0);
    const bool high = first >= 0xD800 && first <= 0xDBFF;
    const bool low = first >= 0xDC00 && first <= 0xDFFF;
    if (!high && !low) return {Kind::character, 2, first};
    if (!pairs || low) return {Kind::illegal, 2};
    if (in.size() < 4) return {Kind::incomplete, in.size()};
    const uint32_t second = unit_at(in, 2);
    // Only the high surrogate is reported, so the unit after it is read afresh and may be a good
    // character.
    if (second < 0xDC00 || second > 0xDFFF) return {Kind::illegal, 2};
    // D840 DC0B gives 0x10000 + 0x40 * 0x400 + 0x0B = 0x2000B.
    return {Kind::character, 4, 0x10000 + (first - 0xD800) * 0x400 + (second - 0xDC00)};
}

// UTF-32LE: every unit is a character, unless it is a surrogate or above
// U+10FFFF; a unit cut short is incomplete.
Read read_32(Bytes in) {
    if (in.size() < 4) return {Kind::incomplete, in.size()};
    const uint32_t value = unit_at(in, 0) | unit_at(in, 2) << 16;
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return {Kind::illegal, 4};
    return {Kind::character, 4, value};
}

void append_group(Output &out, const char *prefix, uint8_t byte) {
    const char *digits = "0123456789ABCDEF";
    for (const char *p = prefix; *p != '\0'; ++p)
        out.push_back(static_cast<uint8_t>(*p));
    out.push_back(static_cast<uint8_t>(digits[byte >> 4]));
    out.push_back(static_cast<uint8_t>(digits[byte & 0xF]));
}

int hex_value(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// What one step of the conversion does.
struct Step {
    size_t consumed = 0;
    Output output;
    uint64_t counted = 0;
    int error = 0;             // EILSEQ or EINVAL: the call stops before the step
    uint32_t hold = 0;         // a base consumed and held, nothing written
    bool then_einval = false;  // after holding, the call stops at a cut character
};

// Keeps no conversion state: its methods only describe a step, and EncoderModel::iconv applies it,
// so a step that does not fit can be worked out again on the next call.
class Stepper {
  public:
    Stepper(int flags, SourceForm form, bool whole_string)
        : flags_(flags), form_(form), whole_string_(whole_string) {}

    Read read(Bytes in) const {
        if (form_ == SourceForm::utf8) return read_utf8(in);
        if (form_ == SourceForm::utf32le) return read_32(in);
        return read_16(in, form_ == SourceForm::utf16le);
    }
    size_t unit() const { return unit_size(form_); }
    bool replace_invalid() const { return (flags_ & ICV_REPLACE_INVALID) != 0; }

    Step step(Bytes in) const {
        const Read r = read(in);
        if (r.kind == Kind::illegal) return illegal(in.first(r.length));
        if (r.kind == Kind::incomplete) return incomplete(in.size());
        if (const int byte = restored_byte(in, r.code_point); byte >= 0) {
            Step s;
            s.consumed = 6 * unit();
            s.output = {static_cast<uint8_t>(byte)};
            return s;
        }
        if (lookup().pair_bases.contains(r.code_point)) return base(in, r);
        return single(in.first(r.length), r.code_point);
    }

    // A held base meeting the first character of a call.
    Step resolve(uint32_t held, Bytes in) const {
        const Read next = read(in);
        Step s;
        // The cut character could still complete the pair, so nothing is decided and the base
        // stays held.
        if (next.kind == Kind::incomplete && !replace_invalid()) {
            s.error = EINVAL;
            return s;
        }
        if (next.kind == Kind::character) {
            if (const Output *pair = lookup().find({held, next.code_point})) {
                s.output = *pair;
                s.consumed = next.length;
                return s;
            }
        }
        // No pair: the base goes out alone with consumed left at 0, and the main loop then reads
        // the following bytes itself, good or bad.
        s.output = *lookup().find({held});
        return s;
    }

  private:
    Step illegal(Bytes sequence) const {
        Step s;
        if (!(flags_ & ICV_ILLEGAL_POLICY_MASK)) {
            s.error = EILSEQ;
            return s;
        }
        // UTF-8: only the first byte goes; a 16- or 32-bit unit goes whole.
        const size_t taken = form_ == SourceForm::utf8 ? 1 : sequence.size();
        s.consumed = taken;
        // Discard is tested first, so it wins over hex when both bits are set; neither adds to the
        // count.
        if (flags_ & ICV_ILLEGAL_DISCARD) return s;
        // In UTF-8, E0 80 writes IL--E0 here, and the next step meets 80 as a stray byte and
        // writes IL--80.
        if (flags_ & ICV_ILLEGAL_REPLACE_HEX) {
            for (size_t i = 0; i < taken; ++i)
                append_group(s.output, "IL--", sequence[i]);
            return s;
        }
        s.output = {'?'};
        s.counted = 1;
        return s;
    }

    Step incomplete(size_t left) const {
        Step s;
        if (!replace_invalid()) {
            s.error = EINVAL;
            return s;
        }
        s.consumed = left;
        s.output = {'?'};
        s.counted = 1;
        return s;
    }

    // The byte of a hex group that starts at in with `first`, or -1.
    int restored_byte(Bytes in, uint32_t first) const {
        const bool wanted = (first == 'I' && (flags_ & ICV_ILLEGAL_RESTORE_HEX)) ||
                            (first == 'N' && (flags_ & ICV_NON_IDENTICAL_RESTORE_HEX));
        // With fewer than six units left the letter is treated as ordinary text, not as a cut-off
        // group.
        if (!wanted || in.size() < 6 * unit()) return -1;
        uint32_t c[6];
        for (size_t i = 0; i < 6; ++i)
            c[i] = unit_value(in.subspan(i * unit()));
        const bool prefix =
            (first == 'I' ? c[1] == 'L' : c[1] == 'I') && c[2] == '-' && c[3] == '-';
        if (!prefix || hex_value(c[4]) < 0 || hex_value(c[5]) < 0) return -1;
        // The digits A and 5 give 10 * 16 + 5 = 0xA5.
        return hex_value(c[4]) * 16 + hex_value(c[5]);
    }

    Step base(Bytes in, const Read &r) const {
        Step s;
        const Bytes after = in.subspan(r.length);
        // The second half of a pair may open the next call, so the base is consumed and held. A
        // whole string has no next call, so its base is written at once.
        if (after.empty() && !whole_string_) {
            s.consumed = r.length;
            s.hold = r.code_point;
            return s;
        }
        if (!after.empty()) {
            const Read next = read(after);
            if (next.kind == Kind::character) {
                if (const Output *pair = lookup().find({r.code_point, next.code_point})) {
                    s.consumed = r.length + next.length;
                    s.output = *pair;
                    return s;
                }
            } else if (next.kind == Kind::incomplete && !replace_invalid() && !whole_string_) {
                // The base is consumed and held before the call stops with EINVAL, which leaves
                // the input pointer at the cut character for the caller to complete.
                s.consumed = r.length;
                s.hold = r.code_point;
                s.then_einval = true;
                return s;
            }
        }
        // Reached when what follows makes no pair, is illegal, is cut short but not waited for, or
        // is missing from a whole string. Only the base goes; the next step deals with the rest.
        s.consumed = r.length;
        s.output = *lookup().find({r.code_point});
        return s;
    }

    Step single(Bytes character, uint32_t code_point) const {
        Step s;
        s.consumed = character.size();
        if (const Output *cell = lookup().find({code_point})) {
            s.output = *cell;
            return s;
        }
        // Counted under each policy, even when discard leaves the output empty.
        s.counted = 1;
        if (!(flags_ & ICV_NON_IDENTICAL_POLICY_MASK)) {
            s.output = {'?'};
        } else if (!(flags_ & ICV_NON_IDENTICAL_DISCARD) &&
                   (flags_ & ICV_NON_IDENTICAL_REPLACE_HEX)) {
            // The bytes are those of the source form in input order: an unmapped character stored
            // as 34 12 gives NI--34NI--12.
            for (const uint8_t b : character)
                append_group(s.output, "NI--", b);
        }
        return s;
    }

    // The code unit at the start of in, low byte first.
    uint32_t unit_value(Bytes in) const {
        uint32_t value = 0;
        for (size_t i = unit(); i-- > 0;)
            value = value << 8 | in[i];
        return value;
    }

    int flags_;
    SourceForm form_;
    bool whole_string_;
};

using vel::kFailed;

}  // namespace

size_t EncoderModel::iconv(const char **inbuf, size_t *inbytesleft, char **outbuf,
                           size_t *outbytesleft) {
    // A null input is the reset call: a held base is written by itself if there is an output area
    // and forgotten otherwise. Too little room returns before held_ is cleared, so the caller can
    // repeat the call.
    if (inbuf == nullptr || *inbuf == nullptr) {
        if (held_ != 0 && outbuf != nullptr && *outbuf != nullptr && outbytesleft != nullptr) {
            const Output &own = *lookup().find({held_});
            if (*outbytesleft < own.size()) {
                errno = E2BIG;
                return kFailed;
            }
            for (const uint8_t b : own)
                *(*outbuf)++ = static_cast<char>(b);
            *outbytesleft -= own.size();
        }
        held_ = 0;
        return 0;
    }
    // A held base stays held here, and the return value is the running total, not this call's
    // share.
    if (*inbytesleft == 0) return count_;

    const Bytes in(reinterpret_cast<const uint8_t *>(*inbuf), *inbytesleft);
    const Stepper stepper(flags_, form_, whole_string_);
    size_t position = 0;
    size_t written = 0;
    // Stores a step that fits, or reports E2BIG; positions move only here.
    auto take = [&](const Step &s) {
        // written never exceeds *outbytesleft, so the subtraction cannot wrap. A refused step
        // changes nothing.
        if (s.output.size() > *outbytesleft - written) return false;
        for (const uint8_t b : s.output)
            (*outbuf)[written++] = static_cast<char>(b);
        count_ += s.counted;
        position += s.consumed;
        return true;
    };
    // Runs on success and failure alike: steps already taken stay taken, and the caller's pointers
    // stop before the step that failed.
    auto finish = [&](int error) {
        *inbuf += position;
        *inbytesleft -= position;
        *outbuf += written;
        *outbytesleft -= written;
        if (error == 0) return count_;
        errno = error;
        return kFailed;
    };

    if (held_ != 0) {
        const Step s = stepper.resolve(held_, in);
        if (s.error != 0) return finish(s.error);
        if (!take(s)) return finish(E2BIG);
        // Cleared only once the step has fitted; after an error the base is still held for a
        // repeat call.
        held_ = 0;
    }
    // A step without an error consumes at least one byte, so the loop ends. Only resolve can
    // succeed and consume none, and it runs once, outside the loop.
    while (position < in.size()) {
        const Step s = stepper.step(in.subspan(position));
        if (s.error != 0) return finish(s.error);
        if (!take(s)) return finish(E2BIG);
        // take has already moved past the base, so held_ is now its only record.
        if (s.hold != 0) held_ = s.hold;
        if (s.then_einval) return finish(EINVAL);
    }
    return finish(0);
}

// A temporary model built from the current flags answers the request. Its flags are copied back
// whatever the result, so later iconv calls work with them.
int EncoderModel::iconvctl(int request, void *argument) {
    // The requests are the family's; the decoder's model has them.
    Model requests(flags_);
    const int result = requests.iconvctl(request, argument);
    flags_ = requests.flags();
    return result;
}

size_t encoder_iconvstr(const char *inbuf, size_t *inbytesleft, char *outbuf, size_t *outbytesleft,
                        int flags, SourceForm form) {
    size_t length = *inbytesleft;
    if (!(flags & ICV_IGNORE_NUL)) {
        if (inbuf == nullptr) return 0;
        const size_t unit = unit_size(form);
        // Whole units are tested: in a 16-bit form 41 00 00 42 has two zero bytes side by side but
        // no NUL unit.
        for (size_t i = 0; i + unit <= length; i += unit) {
            if (std::string_view(inbuf + i, unit).find_first_not_of('\0') ==
                std::string_view::npos) {
                // The NUL and what follows it are not converted and stay in the caller's count:
                // for 41 00 00 00 42 00 in a 16-bit form length becomes 2, and *inbytesleft drops
                // from 6 to 4.
                length = i;
                break;
            }
        }
    }
    // Bits of flags other than these two are masked off and do not reach the model.
    EncoderModel model(flags & (ICV_IGNORE_NUL | ICV_REPLACE_INVALID), form, true);
    const char *in = inbuf;
    size_t in_left = length;
    char *out = outbuf;
    size_t result = model.iconv(&in, &in_left, &out, outbytesleft);
    if (result == kFailed) {
        if (errno == EILSEQ) {
            model.iconv(nullptr, nullptr, &out, outbytesleft);
            errno = EILSEQ;
        }
    } else if (model.iconv(nullptr, nullptr, &out, outbytesleft) == kFailed) {
        result = kFailed;
    }
    *inbytesleft -= length - in_left;
    return result;
}

}  // namespace vel::model
