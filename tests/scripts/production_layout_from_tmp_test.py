#!/usr/bin/env python3
"""The two production-layout tests (the set-up road and the refusal table)
from a tree under /tmp.

Their namespaces mount fresh tmpfs over /tmp and the other system places; the
tree the tests run from must stay visible there wherever it lives. This runs
them from the source and build trees bound, read-only, at a path under /tmp
with blanks in it and below a read-only parent, with the original places
hidden, all inside a private mount namespace of its own.

    production_layout_from_tmp_test.py <source dir> <build dir>

Exits 77 (skipped) when not root or when mount namespaces are not permitted.
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# Run by unshare: $1 the read-only parent, $2/$3 the places of the trees
# there, $4/$5 the real trees; then the tests, from the bound build.
NAMESPACE = r"""set -euo pipefail
parent=$1 src=$2 build=$3 real_src=$4 real_build=$5
mount --bind "$parent" "$parent"
mount -o remount,bind,ro "$parent"
mount --bind "$real_src" "$src"
mount -o remount,bind,ro "$src"
mount --bind "$real_build" "$build"
mount -o remount,bind,ro "$build"
# Nothing may reach the trees by their real names any more.
for d in "$real_build" "$real_src"; do mount -t tmpfs -o mode=0755 tarv-hidden "$d"; done
cd /
TARV_TEST_SOURCE_DIR=$src TARV_TEST_BINARY_DIR=$build \
  "$build/tests/tarv_runtime_tests" \
  '--gtest_filter=PrivilegedProductionLayout.setup_*:PrivilegedProductionLayout.every_attempt_*'
"""


def main():
    source, build = (os.path.realpath(p) for p in sys.argv[1:3])
    if os.geteuid() != 0:
        print("skipped: needs root for mount namespaces")
        return SKIP
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True)
    if probe.returncode != 0:
        print("skipped: unshare --mount is not permitted here")
        return SKIP
    top = tempfile.mkdtemp(prefix="tarv clone ", dir="/tmp")
    try:
        parent = os.path.join(top, "read-only parent")
        src = os.path.join(parent, "work tree", "source")
        bld = os.path.join(parent, "work tree", "build")
        os.makedirs(src)
        os.makedirs(bld)
        run = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "/bin/bash", "-c", NAMESPACE, "namespace",
             parent, src, bld, source, build],
            capture_output=True, text=True)
        sys.stdout.write(run.stdout)
        sys.stderr.write(run.stderr)
        if run.returncode != 0:
            print("FAILED: the production-layout tests from %r exited %d" % (bld, run.returncode))
            return 1
        if "[  SKIPPED ]" in run.stdout:
            print("skipped: the production-layout tests skipped themselves")
            return SKIP
        if "[  PASSED  ] 2 tests." not in run.stdout:
            print("FAILED: both production-layout tests must run and pass")
            return 1
        return 0
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
