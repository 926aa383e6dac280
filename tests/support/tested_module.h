// The modules under test, loaded at run time. Tests that depend on the
// module or the decoding path are parameterised GoogleTest suites over the
// list of conversions (listed_conversions.h, generated from
// converter/conversions.cmake); the fixture's SetUp makes its parameter the
// current module, on its path, and the harness (conversion_harness.h) and the
// expected forms (target_form.h) follow it.
//
// Each decoder is loaded as its test twin (tests/twin): the shipped objects
// plus entries that pick the decoding path and watch the allocator. A twin is
// opened with RTLD_LOCAL, so the modules of the list, whose names are alike,
// live side by side in one process.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "listed_conversions.h"
#include "module_driver.h"
#include "vel_iconv_common.h"

namespace vel::test {

// How a target stores code points; one form per target name of the list.
// UTF-16 and UTF-32 are UTF-16LE and UTF-32LE after a byte-order mark.
enum class TargetForm { ucs2le, utf16le, utf8, utf32le, utf16, utf32 };

// A loaded twin: the module's entry points (those a host calls come from
// ModuleApi) and the exported routines tests call directly, resolved once.
struct TestedModule : ModuleApi {
    const ListedConversion *listed = nullptr;
    TargetForm form = TargetForm::ucs2le;

    icv_context *(*open)(void) = nullptr;

    // The kit's policies and the target's writers, as the module exports them.
    ssize_t (*illegal)(const unsigned char **inbuf, size_t *inbytesleft, unsigned char **outbuf,
                       size_t *outbytesleft, icv_context *cd, int n) = nullptr;
    ssize_t (*invalid)(const unsigned char **inbuf, unsigned char **outbuf, size_t *outbytesleft,
                       icv_context *cd) = nullptr;
    ssize_t (*non_identical)(const unsigned char **inbuf, unsigned char **outbuf,
                             size_t *outbytesleft, icv_context *cd, int n) = nullptr;
    ssize_t (*replace_hex)(int byte, const unsigned char **inbuf, unsigned char **outbuf,
                           size_t *outbytesleft, icv_context *cd, int mode) = nullptr;
    ssize_t (*replace_invalid)(const unsigned char **inbuf, unsigned char **outbuf,
                               size_t *outbytesleft, icv_context *cd) = nullptr;
    ssize_t (*replace_hex_utf32)(int byte, const unsigned char **inbuf, unsigned char **outbuf,
                                 size_t *outbytesleft, icv_context *cd, int mode) = nullptr;
    ssize_t (*replace_invalid_utf32)(const unsigned char **inbuf, unsigned char **outbuf,
                                     size_t *outbytesleft, icv_context *cd) = nullptr;
    ssize_t (*restore_hex_ucs)(const unsigned char **inbuf, size_t *inbytesleft,
                               unsigned char **outbuf, size_t *outbytesleft,
                               icv_context *cd) = nullptr;
    ssize_t (*restore_hex_ascii)(const unsigned char **inbuf, size_t *inbytesleft,
                                 unsigned char **outbuf, size_t *outbytesleft,
                                 icv_context *cd) = nullptr;

    // The twin's test entries.
    void (*use_decoder_path)(int index) = nullptr;
    const char *(*decoder_path_in_use)(void) = nullptr;
    void (*watch_allocations)(int failures) = nullptr;
    void (*allocations_seen)(int *mallocs, int *frees) = nullptr;
};

// One instance of a parameterised suite: a decoder of the list on one
// decoding path (an index of decoder_path_names()).
struct ModuleOnPath {
    const ListedConversion *conversion;
    int path;
};

// The decoding paths the build knows, narrowest first, and which of them the
// processor has (read from the first decoder's twin).
const std::vector<std::string> &decoder_path_names();
bool decoder_path_available(int path);

// The form of a listed conversion's target.
TargetForm target_form_of(const ListedConversion &conversion);

// Every decoder of the list (that `keep` accepts, when given) on every path
// the processor has; a path it lacks is not instantiated, which the test log
// says once.
using ConversionFilter = bool (*)(const ListedConversion &);
std::vector<ModuleOnPath> decoders_on_every_path(ConversionFilter keep = nullptr);
// Every decoder of the list on the widest path, for suites that do not depend
// on the path.
std::vector<ModuleOnPath> decoders(ConversionFilter keep = nullptr);

// Makes `instance` the current module and path.
void use(const ModuleOnPath &instance);
// The current module: the last one use() chose, the first decoder before that.
const TestedModule &module();
const char *current_decoder_path();

// Test names: EUC_JIS_2004_TO_UTF_8_avx2.
std::string instance_name(const ModuleOnPath &instance);
struct InstanceName {
    std::string operator()(const testing::TestParamInfo<ModuleOnPath> &info) const {
        return instance_name(info.param);
    }
};
// What GoogleTest prints for a parameter (and CTest shows in the test name).
void PrintTo(const ModuleOnPath &instance, std::ostream *out);

// The fixture of a suite over modules (and paths).
class ModuleTest : public testing::TestWithParam<ModuleOnPath> {
  protected:
    void SetUp() override { use(GetParam()); }
};

}  // namespace vel::test

// Instantiates Suite (a ModuleTest) for every decoder on every path, or for
// every decoder once.
#define VEL_ON_EVERY_DECODER_AND_PATH(Suite)                                                  \
    INSTANTIATE_TEST_SUITE_P(, Suite, testing::ValuesIn(vel::test::decoders_on_every_path()), \
                             vel::test::InstanceName{})
#define VEL_ON_EVERY_DECODER(Suite)                                             \
    INSTANTIATE_TEST_SUITE_P(, Suite, testing::ValuesIn(vel::test::decoders()), \
                             vel::test::InstanceName{})
