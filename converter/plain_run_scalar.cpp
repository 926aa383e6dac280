// The portable runs, for processors without a vector path here.
#include "plain_run_kernel.h"
#include "ucs2le_target.h"

namespace vel {

const RunKernels kScalarUcs2leRuns = {&scalar_run<Ucs2leTarget, false>,
                                      &scalar_run<Ucs2leTarget, true>};

}  // namespace vel
