// Control request fuzzer: _icv_iconvctl with any request code and argument,
// on a handle opened with any flags, against the reference model.
//
// Input: four bytes of flags to open with, then requests of eight bytes each
// (request code, argument; four bytes each, high byte first). After the
// requests, a text with every kind of error is converted on both sides, so
// the flags the requests left must also act alike.
//
// Each request must give the model's result, errno (for -1) and argument,
// and leave every field of the record but the flags as it was.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "reference_model.h"

namespace {

// Illegal, incomplete and non-identical input, hex text to restore, a pair.
constexpr unsigned char kText[] = {0x41, 0xA0, 0xA1, 0x41, 0x8F, 0xA1, 0xA1, 0xAD, 0xF0,
                                   0xA4, 0xF7, 'I',  'L',  '-',  '-',  'A',  '0',  'N',
                                   'I',  '-',  '-',  '4',  '1',  0x8F, 0xA1};

bool same_except_flags(const icv_context &a, const icv_context &b) {
    icv_context x = a;
    icv_context y = b;
    x.flags = y.flags = 0;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

}  // namespace

namespace {

int fuzz_one(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader input(data, size);
    const auto flags = static_cast<int>(input.u32());
    icv_context *cd = _icv_open_attr(flags, nullptr);
    fuzz::check(cd != reinterpret_cast<icv_context *>(-1), "open failed");
    vel::model::Model model(flags);

    for (int requests = 0; requests < 32 && !input.empty(); ++requests) {
        const auto request = static_cast<int>(input.u32());
        const auto argument = static_cast<std::int32_t>(input.u32());
        std::int32_t module_argument = argument;
        std::int32_t model_argument = argument;
        const icv_context before = *cd;

        errno = 0;
        const int module_result = _icv_iconvctl(cd, request, &module_argument);
        const int module_errno = errno;
        errno = 0;
        const int model_result = model.iconvctl(request, &model_argument);
        const int model_errno = errno;

        fuzz::check(module_result == model_result, "request result");
        fuzz::check(module_result != -1 || module_errno == model_errno, "request errno");
        fuzz::check(module_argument == model_argument, "request argument");
        fuzz::check(cd->flags == model.flags(), "flags after a request");
        fuzz::check(same_except_flags(before, *cd), "a request changed another field");
    }

    // The flags left by the requests act alike on both sides.
    const std::size_t room = 12 * sizeof kText + 16;
    std::vector<char> module_out(room);
    std::vector<char> model_out(room);
    const char *module_in = reinterpret_cast<const char *>(kText);
    const char *model_in = module_in;
    std::size_t module_in_left = sizeof kText;
    std::size_t model_in_left = sizeof kText;
    char *module_out_ptr = module_out.data();
    char *model_out_ptr = model_out.data();
    std::size_t module_out_left = room;
    std::size_t model_out_left = room;
    const std::size_t module_result =
        _icv_iconv(cd, &module_in, &module_in_left, &module_out_ptr, &module_out_left);
    const int module_errno = errno;
    const std::size_t model_result =
        model.iconv(&model_in, &model_in_left, &model_out_ptr, &model_out_left);
    const int model_errno = errno;
    fuzz::check(module_result == model_result, "conversion result after requests");
    fuzz::check(module_result != static_cast<std::size_t>(-1) || module_errno == model_errno,
                "conversion errno after requests");
    fuzz::check(module_in_left == model_in_left && module_out_left == model_out_left,
                "positions after requests");
    fuzz::check(std::memcmp(module_out.data(), model_out.data(), room - module_out_left) == 0,
                "output after requests");
    _icv_close(cd);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::on_every_decoder_path([&] { fuzz_one(data, size); });
    return 0;
}
