// The portable runs, for processors without a vector path here.
#include "module_target.h"
#include "plain_run_kernel.h"

namespace vel {

const RunKernels kScalarRuns = {&scalar_run<ModuleTarget, false>, &scalar_run<ModuleTarget, true>};

}  // namespace vel
