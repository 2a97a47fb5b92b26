#!/usr/bin/env python3
"""Fails on any include in src/ that points upward.

Ranks, lowest first:
  core < platform < net, store < api < singbox, checker < runtime, texts
  < tray, window < app < main.cpp
An include may point to its own folder or to a lower rank. Files under
platform/linux/ include only platform/ and core/, and only main.cpp includes
platform/linux/ (tests may include anything; they are not checked).

Usage: check_layers.py [SRC_DIR]   (default: the src/ beside this script)
The last line reads "N upward includes"; the exit status is 1 when N > 0.
"""
import pathlib
import re
import sys

RANKS = {
    "core": 0,
    "platform": 1,
    "net": 2,
    "store": 2,
    "api": 3,
    "singbox": 4,
    "checker": 4,
    "runtime": 5,
    "tray": 6,
    "window": 6,
    "texts": 5,  # below the status bar, which shows its texts
    "app": 7,
    "main.cpp": 8,
}
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Comments end a line's meaning; a quoted include inside one is not an include.
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.DOTALL)


def module_of(rel: pathlib.PurePosixPath) -> str:
    """The top folder of a path under src/ (or "main.cpp" for the root file)."""
    return rel.parts[0] if len(rel.parts) > 1 else rel.name


def is_linux_leaf(rel: pathlib.PurePosixPath) -> bool:
    return rel.parts[:2] == ("platform", "linux")


def resolve(src: pathlib.Path, including: pathlib.Path, target: str) -> pathlib.PurePosixPath:
    """The included file as a path under src/: beside the including file when
    it is there, else from src/ (generated headers resolve the same way)."""
    beside = including.parent / target
    if beside.is_file():
        try:
            return pathlib.PurePosixPath(beside.resolve().relative_to(src.resolve()).as_posix())
        except ValueError:
            pass
    return pathlib.PurePosixPath(target)


def check_include(rel: pathlib.PurePosixPath, inc: pathlib.PurePosixPath) -> str | None:
    """Why this include breaks the layering, or None when it is allowed."""
    mine, theirs = module_of(rel), module_of(inc)
    if mine not in RANKS:
        return f"folder {mine!r} has no rank"
    if theirs not in RANKS:
        return f"folder {theirs!r} has no rank"
    if is_linux_leaf(rel) and theirs not in ("platform", "core"):
        return "platform/linux includes only platform/ and core/"
    if is_linux_leaf(inc) and not is_linux_leaf(rel) and rel != pathlib.PurePosixPath("main.cpp"):
        return "only main.cpp includes platform/linux/"
    if theirs == mine:
        return None
    if RANKS[theirs] >= RANKS[mine]:
        return f"{mine} (rank {RANKS[mine]}) may not include {theirs} (rank {RANKS[theirs]})"
    return None


def findings(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        text = BLOCK_COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), path.read_text(errors="replace"))
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            inc = resolve(src, path, match.group(1))
            reason = check_include(rel, inc)
            if reason:
                yield f"src/{rel}:{number}: includes \"{match.group(1)}\": {reason}"


def main(argv: list[str]) -> int:
    src = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    if not src.is_dir():
        print(f"check_layers: no such directory {src}", file=sys.stderr)
        return 2
    found = list(findings(src))
    for line in found:
        print(line)
    print(f"{len(found)} upward includes")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
