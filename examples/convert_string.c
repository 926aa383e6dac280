/*
 * Converts a string from EUC-JIS-2004 to UCS-2LE through the host layer and
 * prints the code units. The host library finds the installed module by the
 * encoding names; glibc's name EUC-JISX0213 works as well as EUC-JIS-2004.
 *
 *   cc convert_string.c $(pkg-config --cflags --libs vel-iconv)
 *   ./a.out                 # U+3053 U+3093 U+306B U+3061 U+306F
 *   ./a.out "$(printf 'A\xa4\xa2')"
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vel_host.h>

int main(int argc, char **argv) {
    /* "konnichiwa" in hiragana */
    const char *text = argc > 1 ? argv[1] : "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf";

    vel_iconv_t cd = vel_iconv_open("UCS-2LE", "EUC-JISX0213");
    if (cd == (vel_iconv_t)-1) {
        fprintf(stderr, "convert_string: %s\n", vel_iconv_error());
        return 1;
    }

    char output[256];
    char *in = (char *)text;
    size_t in_left = strlen(text);
    char *out = output;
    size_t out_left = sizeof output;
    const size_t result = vel_iconv(cd, &in, &in_left, &out, &out_left);
    const int error = errno;
    vel_iconv_close(cd);
    if (result == (size_t)-1) {
        fprintf(stderr, "convert_string: stopped at byte %zu: %s\n", (size_t)(in - text),
                strerror(error));
        return 1;
    }

    const unsigned char *unit = (const unsigned char *)output;
    for (; unit < (const unsigned char *)out; unit += 2)
        printf("%sU+%02X%02X", unit == (const unsigned char *)output ? "" : " ", unit[1], unit[0]);
    printf("\n");
    return 0;
}
