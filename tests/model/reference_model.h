// A reference model of the converter: a slow, plainly written decoder of the
// same behaviour as the module, for differential tests, fuzzers and
// benchmarks that need to know what the module must do.
//
// It shares nothing with the module but the generated table data. Its
// interface mirrors the module's entry points, so a test can drive a module
// handle and a model with the same calls and compare every result:
//
//   vel::model::Model model(flags);
//   const size_t r = model.iconv(&in, &in_left, &out, &out_left);  // as _icv_iconv
//   model.iconvctl(ICV_SET_BEHAVIOR, &value);                      // as _icv_iconvctl
//   model.non_identical_count();                                   // as the handle's field
//
// How it works: each character is decoded on its own into the exact bytes it
// writes and the non-identical conversions it makes. If those bytes fit in
// the output room left, they are stored, counted and committed; otherwise the
// call fails with E2BIG before the character. Nothing of a failing character
// is stored or counted, and the caller's positions always stand at the start
// of a character. A target with a byte-order mark writes it before the first
// bytes of the stream, and again after a reset, as part of the character
// that brings those bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "target_encoding.h"

namespace vel::model {

class Model {
  public:
    explicit Model(int flags = 0, const TargetEncoding &target = ucs2le_target())
        : flags_(flags),
          target_(&target),
          mark_(target.byte_order_mark()),
          mark_due_(!mark_.empty()) {}

    // As _icv_iconv on a handle: converts from *inbuf, moving the four
    // positions by whole characters. Returns the non-identical count since
    // construction, or (size_t)-1 with errno E2BIG, EINVAL or EILSEQ. A null
    // inbuf or *inbuf is the reset call and returns 0.
    size_t iconv(const char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

    // As _icv_iconvctl: `argument` points to an int32_t for requests 1..5, 7.
    int iconvctl(int request, void *argument);

    int flags() const { return flags_; }
    uint64_t non_identical_count() const { return count_; }
    // The target's byte-order mark goes before the next bytes written.
    bool mark_due() const { return mark_due_; }

  private:
    int flags_;
    uint64_t count_ = 0;
    const TargetEncoding *target_;
    std::vector<uint8_t> mark_;
    bool mark_due_;
};

// As _icv_iconvstr: one whole string on a new model, stopping before the
// first NUL byte unless ICV_IGNORE_NUL is set; only ICV_IGNORE_NUL and
// ICV_REPLACE_INVALID take effect.
size_t iconvstr(const char *inbuf, size_t *inbytesleft, char *outbuf, size_t *outbytesleft,
                int flags, const TargetEncoding &target = ucs2le_target());

}  // namespace vel::model
