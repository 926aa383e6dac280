/*
 * Drives the conversion module's entry points directly, without the host
 * layer: loads the module file, opens a handle that writes illegal input as
 * U+FFFD, converts a string and prints the code units and the count of
 * non-identical conversions.
 *
 *   cc module_direct.c $(pkg-config --cflags vel-iconv) -ldl
 *   ./a.out "$(pkg-config --variable=moduledir vel-iconv)/EUC-JIS-2004_TO_UCS-2LE.so"
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <EUC-JIS-2004_TO_UCS-2LE.h>

typedef icv_context *open_attr_function(int flags, void *reserved);
typedef size_t iconv_function(icv_context *cd, const char **inbuf, size_t *inbytesleft,
                              char **outbuf, size_t *outbytesleft);
typedef int iconvctl_function(icv_context *cd, int request, void *argument);
typedef void close_function(icv_context *cd);

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: module_direct MODULE_FILE\n");
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "module_direct: %s\n", dlerror());
        return 1;
    }
    /* The usual way to turn dlsym's result into a function pointer in C. */
    open_attr_function *open_attr;
    iconv_function *convert;
    iconvctl_function *control;
    close_function *close_handle;
    *(void **)&open_attr = dlsym(module, "_icv_open_attr");
    *(void **)&convert = dlsym(module, "_icv_iconv");
    *(void **)&control = dlsym(module, "_icv_iconvctl");
    *(void **)&close_handle = dlsym(module, "_icv_close");
    if (!open_attr || !convert || !control || !close_handle) {
        fprintf(stderr, "module_direct: %s lacks an entry point\n", argv[1]);
        dlclose(module);
        return 1;
    }

    icv_context *cd = open_attr(ICV_REPLACE_INVALID, NULL);
    if (cd == (icv_context *)-1) {
        fprintf(stderr, "module_direct: cannot open a handle: %s\n", strerror(errno));
        dlclose(module);
        return 1;
    }
    int32_t flags = 0;
    control(cd, ICV_GET_BEHAVIOR, &flags);

    /* "A", hiragana a, an illegal byte, a character above U+FFFF */
    const char text[] = "A\xa4\xa2\xff\xcf\xd4";
    char output[64];
    const char *in = text;
    size_t in_left = sizeof text - 1;
    char *out = output;
    size_t out_left = sizeof output;
    const size_t result = convert(cd, &in, &in_left, &out, &out_left);
    const int error = errno;
    close_handle(cd);
    dlclose(module);
    if (result == (size_t)-1) {
        fprintf(stderr, "module_direct: conversion failed: %s\n", strerror(error));
        return 1;
    }

    printf("flags 0x%04x:", (unsigned)flags);
    for (const unsigned char *unit = (const unsigned char *)output;
         unit < (const unsigned char *)out; unit += 2)
        printf(" U+%02X%02X", unit[1], unit[0]);
    printf("; %zu non-identical\n", result);
    return 0;
}
