#!/usr/bin/env python3
"""The README's two commands as a user runs them, with cmake, ctest and the
package query stubbed: the build's progress reaches the terminal, and the
jobs come from CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL (the
processor count when unset), not from a -j of the script's own.

    build_scripts.py SOURCE_DIR
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

STUB = """#!/bin/sh
echo "$(basename "$0") $* [build jobs ${CMAKE_BUILD_PARALLEL_LEVEL:-unset}, test jobs ${CTEST_PARALLEL_LEVEL:-unset}]"
echo "progress of $(basename "$0")"
"""


def main():
    source = Path(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as root:
        root = Path(root)
        shutil.copytree(source / "scripts", root / "scripts")
        stubs = root / "stubs"
        stubs.mkdir()
        for name in ("cmake", "ctest", "dpkg-query"):
            (stubs / name).write_text(STUB if name != "dpkg-query" else
                                      "#!/bin/sh\nprintf 'install ok installed'\n")
            (stubs / name).chmod(stat.S_IRWXU)
        processors = str(os.cpu_count())
        base = {k: v for k, v in os.environ.items()
                if k not in ("CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL")}
        base["PATH"] = f"{stubs}:{base['PATH']}"
        for script, variables, build_jobs, test_jobs in [
            ("test", {}, processors, processors),
            ("test", {"CMAKE_BUILD_PARALLEL_LEVEL": "3"}, "3", "3"),
            ("test", {"CMAKE_BUILD_PARALLEL_LEVEL": "3", "CTEST_PARALLEL_LEVEL": "2"}, "3", "2"),
            ("run-sample", {"CMAKE_BUILD_PARALLEL_LEVEL": "5"}, "5", None),
        ]:
            # run-sample goes on to run the tool, which the stubs do not build.
            done = subprocess.run([str(root / "scripts" / script)], capture_output=True,
                                  text=True, env=dict(base, **variables))
            lines = done.stdout.splitlines()
            builds = [line for line in lines if line.startswith("cmake --build")]
            what = f"scripts/{script} with {variables}"
            if not builds:
                failures.append(f"{what}: no build ran\n{done.stdout}{done.stderr}")
                continue
            if any(" -j" in line for line in builds):
                failures.append(f"{what}: the build is given -j: {builds}")
            if f"[build jobs {build_jobs}," not in builds[0]:
                failures.append(f"{what}: {builds[0]} (want {build_jobs} build jobs)")
            for tool in ("cmake", "ctest") if test_jobs else ("cmake",):
                if f"progress of {tool}" not in lines:
                    failures.append(f"{what}: {tool}'s output does not reach the terminal")
            if test_jobs:
                tests = [line for line in lines if line.startswith("ctest")]
                if not tests or f"test jobs {test_jobs}]" not in tests[0]:
                    failures.append(f"{what}: {tests} (want {test_jobs} test jobs)")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
