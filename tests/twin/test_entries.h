/*
 * The entries that a test twin of a module exports beside the module's own
 * (tests/twin/CMakeLists.txt). A twin is the module's objects linked once
 * more with these, so tests drive exactly the shipped code, every decoding
 * path and every module in one process. No shipped module has them.
 */
#ifndef VEL_TEST_ENTRIES_H
#define VEL_TEST_ENTRIES_H

#include "vel_iconv_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The name of the decoding path `index` (0 is the portable one, then ever
   wider), or NULL past the last path the build knows. */
VEL_EXPORT const char *vel_test_decoder_path_name(int index);
/* 1 when the processor has the path `index`, else 0. */
VEL_EXPORT int vel_test_decoder_path_available(int index);
/* Every later conversion of the process takes the path `index`, which the
   processor must have. */
VEL_EXPORT void vel_test_use_decoder_path(int index);
/* The name of the path the module's conversions take now. */
VEL_EXPORT const char *vel_test_decoder_path_in_use(void);

/* The same for the runs of an encoder: 0 is the scalar run, 1 the wide one. */
VEL_EXPORT const char *vel_test_encoder_path_name(int index);
VEL_EXPORT int vel_test_encoder_path_available(int index);
VEL_EXPORT void vel_test_use_encoder_path(int index);
VEL_EXPORT const char *vel_test_encoder_path_in_use(void);

/* From now on counts the module's calls of malloc and of free (of non-null
   pointers), and fails the next `failures` mallocs. Single-threaded use. */
VEL_EXPORT void vel_test_watch_allocations(int failures);
/* Stops counting and gives what was seen. */
VEL_EXPORT void vel_test_allocations_seen(int *mallocs, int *frees);

#ifdef __cplusplus
}
#endif

#endif /* VEL_TEST_ENTRIES_H */
