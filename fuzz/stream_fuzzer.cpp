// Stream fuzzer: the command-line tool's streaming converter, fed the text in
// reads of arbitrary sizes under any set of policies, must give exactly what
// conversion calls over the whole text give: output, failure and offset,
// counts and what a policy handled or dropped. Where a failure stands (line,
// column, bytes) and the count of characters above U+FFFF written as U+FFFD
// must be as one read of the whole text gives them.
//
// It is built for the decoder and once per encoder of the list of
// conversions (VEL_SOURCE_NAME, its source form), linked to that module's objects and
// framed as the tool frames that source; an encoder's held base character
// must come out at the end however the reads fall.
//
// Input: one byte choosing the illegal and incomplete policies, one byte the
// non-identical policy and the restore options, one byte the buffer sizes,
// eight bytes of read sizes (used in turn), then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "EUC-JIS-2004_TO_UCS-2LE.h"
#include "encoder_model.h"
#include "fuzz_support.h"
#include "stream_converter.hpp"
#include "whole_input_reference.hpp"

namespace {

using vel::tool::Policies;

constexpr size_t kHeader = 11;

#if defined(VEL_SOURCE_NAME)
constexpr const char *kSource = VEL_SOURCE_NAME;
constexpr size_t kUnit = vel::model::unit_size(vel::model::source_form_named(kSource));
#else
constexpr const char *kSource = "EUC-JIS-2004";
constexpr size_t kUnit = 1;
#endif

const std::shared_ptr<const vel::host::Module> &linked_module() {
    static const auto module = vel::host::Module::linked(
        std::string(kSource) + " module (linked)",
        {_icv_open, _icv_open_attr, _icv_iconv, _icv_iconvctl, _icv_iconvstr, _icv_close});
    return module;
}

const vel::tool::InputFraming &framing() {
    return vel::tool::framing_for(kSource);
}

// Line ends before `end`: a 0x0A code unit.
uint64_t newlines_before(std::string_view text, size_t end) {
    const std::string line_feed = std::string(1, '\n') + std::string(kUnit - 1, '\0');
    uint64_t lines = 0;
    for (size_t i = 0; i + kUnit <= end; i += kUnit)
        lines += text.substr(i, kUnit) == line_feed;
    return lines;
}

// A decoder's input runs on each of its paths; an encoder has one.
template <class Body>
void on_every_path(Body body) {
#if defined(VEL_SOURCE_NAME)
    body();
#else
    fuzz::on_every_decoder_path(body);
#endif
}

Policies policies_from(uint8_t first, uint8_t second) {
    Policies policies;
    policies.illegal = static_cast<Policies::Illegal>(first % 4);
    policies.incomplete = static_cast<Policies::Incomplete>((first / 4) % 3);
    policies.non_identical = static_cast<Policies::NonIdentical>(second % 4);
    policies.restore_illegal_hex = (second & 0x10) != 0;
    policies.restore_non_identical_hex = (second & 0x20) != 0;
    return policies;
}

}  // namespace

namespace {

int fuzz_one(const uint8_t *data, size_t size) {
    if (size < kHeader) return 0;
    const Policies policies = policies_from(data[0], data[1]);
    const vel::tool::BufferSizes sizes{
        vel::tool::StreamConverter::kMinimumInput + data[2] % 64,
        vel::tool::StreamConverter::kMinimumOutput + (data[2] / 64) * 40};
    const uint8_t *read_sizes = data + 3;
    const std::string_view text(reinterpret_cast<const char *>(data + kHeader), size - kHeader);

    const vel::test::WholeInputResult whole =
        vel::test::whole_input_result(linked_module(), policies, text);

    auto conversion =
        vel::host::Conversion::open(linked_module(), vel::tool::behaviour_flags(policies));
    fuzz::check(conversion.has_value(), "open failed");
    std::string output;
    size_t position = 0;
    size_t reads = 0;
    const vel::tool::Reader reader = [&](std::span<char> buffer) {
        // Read sizes of 0 to 255 bytes; 0 stands for a read of 1.
        const size_t wanted = std::max<size_t>(1, read_sizes[reads++ % 8]);
        const size_t n = std::min({wanted, buffer.size(), text.size() - position});
        std::copy_n(text.data() + position, n, buffer.data());
        position += n;
        return vel::tool::ReadResult{n, 0};
    };
    const vel::tool::Writer writer = [&](std::span<const char> bytes) {
        output.append(bytes.data(), bytes.size());
        return 0;
    };
    vel::tool::StreamConverter converter(*conversion, policies, sizes, framing());
    const auto failure = converter.convert(reader, writer);
    const vel::tool::Totals &totals = converter.totals();

    auto whole_read =
        vel::host::Conversion::open(linked_module(), vel::tool::behaviour_flags(policies));
    fuzz::check(whole_read.has_value(), "open failed");
    bool read_once = false;
    const vel::tool::Reader all_at_once = [&](std::span<char> buffer) {
        const size_t n = read_once ? 0 : text.size();
        std::copy_n(text.data(), n, buffer.data());
        read_once = true;
        return vel::tool::ReadResult{n, 0};
    };
    const vel::tool::Writer ignore = [](std::span<const char>) { return 0; };
    vel::tool::StreamConverter one_read(*whole_read, policies, {text.size() + 64, 1 << 16},
                                        framing());
    const auto one_failure = one_read.convert(all_at_once, ignore);
    fuzz::check(totals.wide_replaced == one_read.totals().wide_replaced,
                "characters above U+FFFF counted differently");
    fuzz::check(totals.illegal_handled_count == one_read.totals().illegal_handled_count,
                "illegal sequences handled counted differently");
    fuzz::check(totals.incomplete_handled_count == one_read.totals().incomplete_handled_count,
                "incomplete characters handled counted differently");

    fuzz::check(output == whole.output, "output differs from the whole-input conversion");
    fuzz::check(failure.has_value() == whole.failure.has_value(), "failure differs");
    if (failure) {
        fuzz::check(failure->kind == *whole.failure, "failure kind differs");
        fuzz::check(failure->offset == whole.failure_offset, "failure offset differs");
        fuzz::check(failure->line == 1 + newlines_before(text, whole.failure_offset),
                    "failure line wrong");
        fuzz::check(one_failure.has_value() && failure->column == one_failure->column,
                    "failure column differs");
        fuzz::check(failure->bytes == one_failure->bytes, "failure bytes differ");
        fuzz::check(totals.bytes_read == one_read.totals().bytes_read,
                    "bytes read at the stop differ");
    } else {
        fuzz::check(totals.bytes_read == text.size(), "input not read to its end");
    }
    fuzz::check(totals.bytes_written == output.size(), "bytes written miscounted");
    fuzz::check(totals.non_identical == whole.non_identical, "non-identical count differs");
    fuzz::check(totals.illegal_handled == whole.illegal_handled, "illegal handling differs");
    fuzz::check(totals.incomplete_handled == whole.incomplete_handled,
                "incomplete handling differs");
    fuzz::check(totals.illegal_dropped == whole.illegal_dropped, "illegal bytes dropped differ");
    fuzz::check(totals.incomplete_dropped == whole.incomplete_dropped,
                "incomplete bytes dropped differ");
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    on_every_path([&] { fuzz_one(data, size); });
    return 0;
}
