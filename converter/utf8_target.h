// The UTF-8 target: one to four bytes per code point, every character kept.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "plain_run.h"
#include "vel_iconv_common.h"

namespace vel {

struct Utf8Target {
    static constexpr OutputForm kForm = OutputForm::utf8_bytes;
    static constexpr size_t kMaxBmpBytes = 3;
    static constexpr size_t kMaxNonBmpBytes = 4;
    static constexpr bool kNonBmpCounted = false;
    // Hex text is read back one byte per character.
    static constexpr size_t kHexUnitBytes = 1;

    static size_t size_of(uint32_t code_point) {
        return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
    }

    // Any code point up to U+10FFFF (never a surrogate); returns the bytes.
    static size_t store(unsigned char *out, uint32_t cp) {
        if (cp < 0x80) {
            out[0] = static_cast<unsigned char>(cp);
            return 1;
        }
        if (cp < 0x800) {
            out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
            out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000) {
            out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
            out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 3;
        }
        out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
        out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 4;
    }
    static size_t store_bmp(unsigned char *out, uint32_t code_point) {
        return store(out, code_point);
    }
    static size_t store_nonbmp(unsigned char *out, uint32_t code_point) {
        return store(out, code_point);
    }

    // The writer: the mark EF BB BF first when one is due (never on a handle
    // of this module, whose reset leaves none due), then the code point.
    // Every U+FFFD stored is counted. Moves the positions only on success;
    // -1 with E2BIG when the room is too small.
    static ssize_t write(uint32_t value, unsigned char **outbuf, size_t *outbytesleft,
                         icv_context *cd) {
        const size_t mark = cd->bom_written == 0 ? 3 : 0;
        const size_t size = size_of(value);
        if (*outbytesleft < mark + size) {
            errno = E2BIG;
            return -1;
        }
        unsigned char *out = *outbuf;
        if (mark != 0) out += store(out, 0xFEFF);
        out += store(out, value);
        *outbuf = out;
        *outbytesleft -= mark + size;
        cd->bom_written = 1;
        if (value == 0xFFFD) ++cd->non_identical_count;
        return static_cast<ssize_t>(mark + size);
    }

    static constexpr bool is_non_identical(uint32_t value) { return value == 0xFFFD; }

    static bool runs_allowed(const icv_context *cd) { return cd->bom_written != 0; }

    static uint32_t hex_unit(const unsigned char *p, const icv_context * /*cd*/) { return p[0]; }
};

}  // namespace vel
