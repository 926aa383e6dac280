// The portable runs, for processors without a vector path here.
#include "module_target.h"

#if defined(VEL_TARGET_UTF32LE) || defined(VEL_TARGET_UTF32)
#include "code_point_run.h"
#else
#include "plain_run_kernel.h"
#endif

namespace vel {

#if defined(VEL_TARGET_UTF32LE) || defined(VEL_TARGET_UTF32)
// The 32-bit targets' own run, which writes their units: nothing to widen.
const RunKernels kScalarRuns = {&code_point_run_plain, &code_point_run_restoring};
#else
const RunKernels kScalarRuns = {&scalar_run<RunTarget, false>, &scalar_run<RunTarget, true>};
#endif

}  // namespace vel
