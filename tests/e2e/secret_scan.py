#!/usr/bin/env python3
"""Searches files for secrets a run must never leave behind.

    secret_scan.py --secret S [--secret S ...] [--allow GLOB ...] PATH...

Every regular file under each PATH (text or binary, hidden ones included,
symbolic links not followed) is searched for each secret as raw bytes and in
the forms a program may write it in: UTF-16, hexadecimal, standard and
URL-safe base64 at any alignment, percent-encoding (URL component, form and
every-byte), and JSON string escaping. Each finding is listed as
"file:offset: secret N as FORM"; the secret itself is never printed.
Files matching an --allow glob (matched against the absolute path, "*"
crossing "/") are where a secret is expected, such as the control-API secret
in sing-box's own configuration; their findings are listed but do not fail
the scan.

Exit status: 0 nothing found, 1 findings, 2 bad arguments or unreadable paths.
"""
import argparse
import base64
import binascii
import fnmatch
import json
import os
import re
import stat
import sys
import urllib.parse

MIN_SECRET_BYTES = 6


def _base64_runs(secret, encode):
    """The base64 characters fixed by the secret alone, at each of the three
    byte alignments it can have inside a longer encoded text."""
    runs = []
    for shift in range(3):
        text = encode(b"\0" * shift + secret).rstrip(b"=")
        start = (shift * 4 + 2) // 3
        end = ((shift + len(secret)) * 4) // 3
        run = text[start:end]
        if len(run) >= 4:
            runs.append(("base64 (offset %d)" % shift if shift else "base64", run))
    return runs


def encoded_forms(secret_text):
    """(form name, bytes) for every form searched, duplicates removed."""
    raw = secret_text.encode("utf-8")
    forms = [("raw", raw)]
    forms.append(("UTF-16LE", secret_text.encode("utf-16-le")))
    forms.append(("UTF-16BE", secret_text.encode("utf-16-be")))
    forms.append(("hex", binascii.hexlify(raw)))
    forms.append(("HEX", binascii.hexlify(raw).upper()))
    forms.extend(_base64_runs(raw, base64.b64encode))
    forms.extend((name.replace("base64", "base64url"), run)
                 for name, run in _base64_runs(raw, base64.urlsafe_b64encode))
    forms.append(("percent-encoded", urllib.parse.quote(raw, safe="").encode()))
    forms.append(("percent-encoded (lower hex)",
                  _lower_hex_escapes(urllib.parse.quote(raw, safe="")).encode()))
    forms.append(("form-encoded", urllib.parse.quote_plus(raw, safe="").encode()))
    every = "".join("%%%02X" % b for b in raw)
    forms.append(("percent-encoded (every byte)", every.encode()))
    forms.append(("percent-encoded (every byte, lower hex)", every.lower().encode()))
    for ascii_only in (False, True):
        escaped = json.dumps(secret_text, ensure_ascii=ascii_only)[1:-1]
        suffix = " (ASCII)" if ascii_only else ""
        forms.append(("JSON-escaped" + suffix, escaped.encode("utf-8")))
        forms.append(("JSON-escaped, solidus too" + suffix, escaped.replace("/", "\\/").encode("utf-8")))
    seen, unique = set(), []
    for name, needle in forms:
        if needle and needle not in seen:
            seen.add(needle)
            unique.append((name, needle))
    return unique


def _lower_hex_escapes(text):
    return re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), text)


def files_under(path):
    """Regular files at or below path; symbolic links are neither followed nor read."""
    info = os.lstat(path)
    if stat.S_ISREG(info.st_mode):
        yield path
        return
    if not stat.S_ISDIR(info.st_mode):
        return
    for root, dirs, names in os.walk(path, followlinks=False):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(root, name)
            if stat.S_ISREG(os.lstat(full).st_mode):
                yield full


def offsets(data, needle):
    at = data.find(needle)
    while at != -1:
        yield at
        at = data.find(needle, at + 1)


def scan(secrets, paths, allow=()):
    """Findings as (file, offset, secret number, form name, allowed)."""
    needles = [(n, name, needle) for n, s in enumerate(secrets, 1) for name, needle in encoded_forms(s)]
    findings = []
    for path in paths:
        for file in files_under(path):
            with open(file, "rb") as f:
                data = f.read()
            allowed = any(fnmatch.fnmatch(file, g) for g in allow)
            hits = {}
            for n, name, needle in needles:
                for at in offsets(data, needle):
                    # Two forms matching at one spot are one finding.
                    hits.setdefault((at, n), name)
            findings.extend((file, at, n, name, allowed) for (at, n), name in sorted(hits.items()))
    return findings


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--secret", action="append", required=True, metavar="S",
                        help="a secret to search for (repeatable)")
    parser.add_argument("--allow", action="append", default=[], metavar="GLOB",
                        help="files where a secret is expected (repeatable)")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="files or directories to search")
    args = parser.parse_args(argv)
    for n, s in enumerate(args.secret, 1):
        if len(s.encode("utf-8")) < MIN_SECRET_BYTES:
            print("secret_scan: secret %d is shorter than %d bytes; it would match anywhere"
                  % (n, MIN_SECRET_BYTES), file=sys.stderr)
            return 2
    paths = [os.path.abspath(p) for p in args.paths]
    missing = [p for p in paths if not os.path.lexists(p)]
    if missing:
        for p in missing:
            print("secret_scan: no such file or directory: %s" % p, file=sys.stderr)
        return 2
    try:
        findings = scan(args.secret, paths, args.allow)
    except OSError as e:
        print("secret_scan: %s" % e, file=sys.stderr)
        return 2
    failed = False
    for file, at, n, name, allowed in findings:
        print("%s:%d: secret %d as %s%s" % (file, at, n, name, " (allowed)" if allowed else ""))
        failed = failed or not allowed
    count = sum(1 for f in findings if not f[4])
    print("secret_scan: %d finding(s) in %d path(s)" % (count, len(paths)), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
