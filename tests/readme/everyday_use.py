#!/usr/bin/env python3
"""Runs the commands of the README's "Everyday use" block as written, in a
stand-in for the source tree whose build/release/bin is the build under test,
and checks every line that ends in "# ⇒ TEXT" writes TEXT.

    everyday_use.py README SOURCE_DIR BIN_DIR
"""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def everyday_block(readme):
    text = readme.read_text(encoding="utf-8")
    section = text[text.index("## Everyday use"):]
    match = re.search(r"```sh\n(.*?)```", section, re.S)
    return match.group(1).splitlines()


def main():
    readme, source, bin_dir = (Path(argument) for argument in sys.argv[1:4])
    failures = []
    with tempfile.TemporaryDirectory() as root:
        root = Path(root)
        (root / "build" / "release").mkdir(parents=True)
        (root / "build" / "release" / "bin").symlink_to(bin_dir)
        (root / "data").symlink_to(source / "data")
        # The lines run one after another in one shell, as a reader would type
        # them; each checked line's output goes to a file of its own.
        script = []
        checks = []
        for line in everyday_block(readme):
            command, marker, expected = line.partition("# ⇒ ")
            if marker:
                output = root / f"check{len(checks)}.out"
                script.append(f"{{ {command.strip()} ; }} > {output}")
                checks.append((command.strip(), expected.strip(), output))
            else:
                script.append(line)
        done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=root, text=True,
                              capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
        for command, expected, output in checks:
            got = output.read_text(encoding="utf-8", errors="replace").strip() \
                if output.exists() else "(not run)"
            if got != expected:
                failures.append(f"{command}\n  wrote:    {got!r}\n  README says: {expected!r}")
    if not checks:
        failures.append("no line ends in '# ⇒ '")
    for failure in failures:
        print(failure)
    if failures:
        print(done.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
