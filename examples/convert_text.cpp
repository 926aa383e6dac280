// Converts a whole EUC-JIS-2004 string to UTF-8 in one call through the host
// layer's C++ face and prints it; on bad input, says at which byte it stopped.
//
//   c++ -std=c++20 convert_text.cpp $(pkg-config --cflags --libs vel-iconv)
//   ./a.out                     # こんにちは
//   ./a.out "$(printf 'A\xa4')"  # convert_text: stopped at byte 1: incomplete ...
#include <cstdio>
#include <string>

#include <vel_host.hpp>

int main(int argc, char **argv) {
    // "konnichiwa" in hiragana
    const std::string text = argc > 1 ? argv[1] : "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf";

    // Target first, as with iconv_open.
    auto utf8 = vel::host::convert("UTF-8", "EUC-JISX0213", text);
    if (!utf8) {
        const vel::host::Error &error = utf8.error();
        const bool stopped = error.kind == vel::host::Error::Kind::illegal_input ||
                             error.kind == vel::host::Error::Kind::incomplete_input;
        if (stopped)
            std::fprintf(stderr, "convert_text: stopped at byte %zu: %s\n", error.offset,
                         error.message.c_str());
        else
            std::fprintf(stderr, "convert_text: %s\n", error.message.c_str());
        return 1;
    }
    std::printf("%s\n", utf8->c_str());
    return 0;
}
