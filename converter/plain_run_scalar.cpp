// The portable runs, for processors without a vector path here.
#include "module_target.h"
#include "plain_run_kernel.h"

namespace vel {

const RunKernels kScalarRuns = {&scalar_run<RunTarget, false>, &scalar_run<RunTarget, true>};

}  // namespace vel
