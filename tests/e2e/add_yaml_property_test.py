#!/usr/bin/python3
"""Property test of `velmark add` on generated bounds-failure reports.

Every file that add writes must read back, in PyYAML (YAML 1.1) and in
ruamel.yaml (YAML 1.2), as the data it held before plus exactly the new
entries: a name that either reader would take for null, a boolean, a number
or a date stands in double quotes, and no character that YAML forbids gets
in. A report that add refuses leaves the file byte for byte as it was.

The reports are drawn from a fixed seed, printed with the case on failure;
odd names, odd bytes in the bounds, the notes and the lines before the
report, blank and invalid lines, repeats and old plain entries included.

    add_yaml_property_test.py VELMARK [--seed N] [--reports N]
"""

import argparse
import collections
import io
import os
import random
import subprocess
import sys
import tempfile
import warnings

import yaml
from ruamel.yaml import YAML

START = "grovik: Snapshot dependency graph contains errors:"
LIBRARY = "Library and exe bounds failures"
KINDS = {"library": 0, "executable": 0, "test-suite": 1, "benchmark": 2}
SHOWN = {"library": "library", "executable": "executable", "test-suite": "test-suite",
         "benchmark": "benchmarks"}
KEYS = (None, "skipped-tests", "skipped-benchmarks")

# Names that YAML resolvers read as something else, near misses, names that
# YAML would not read as plain text at all, and digits of other scripts.
ODD_NAMES = [
    "null", "Null", "NULL", "true", "True", "TRUE", "false", "FALSE", "yes", "Yes", "YES", "no", "No",
    "NO", "on", "On", "ON", "off", "Off", "OFF", "y", "Y", "n", "N", "123", "0", "00", "017", "0o17",
    "0x1F", "0xff", "0b101", "0b2", "1e3", "1E5", "1e", "e3", "2001-12-14", "2001-1-14", "1-2",
    "nullable", "yes-no", "on-off", "0x", "1a", "_x", "_1", "^x", "\\x", "[evil", "]x", "`x",
    "\u0663", "\u0663\u0664", "1\u0663", "\u0966-x", "\uff10", "x-", "a--b",
]
FIRST = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
REST = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-"
# Text for the bounds and the notes: anything a line may hold but ")".
ODD_TEXT = [
    "#", " # ", ": ", ":", "'", '"', "\\", "\t", "&", "*", "!", "|", ">", "%", "@", "`", "{", "}", "[",
    "]", ",", "?", "-", "é", "日本", "\U0001f600", "\ufeff", "\u00a0", "\u200b", "\u3000", "\ufffd",
    "\U0010fffd", "~", "<", ">=", "&&", "||", "^>=",
]
# What no YAML document may hold, and what PyYAML ends a comment at.
FORBIDDEN = [chr(c) for c in range(0x20) if c not in (0x09, 0x0A)] + [chr(0x7F)] + [
    chr(c) for c in range(0x80, 0xA0)] + ["\u2028", "\u2029", "\ufffe", "\uffff"]
BLANKS = ["", " ", "\t", "  \t ", "\f", "\x0b", "\u00a0", "\u3000", "\u2028", "\u0085 "]

# ruamel.yaml warns, rightly, of "1e3" as a YAML 1.1 float.
warnings.simplefilter("ignore")
PYYAML = yaml.SafeLoader
RUAMEL12 = YAML(typ="safe", pure=True)
RUAMEL11 = YAML(typ="safe", pure=True)
RUAMEL11.version = (1, 1)


def is_forbidden(c):
    o = ord(c)
    return (o < 0x20 and o != 0x09) or 0x7F <= o <= 0x9F or o in (0x2028, 0x2029, 0xFFFE, 0xFFFF)


def escaped(c):
    o = ord(c)
    return "\\x%02x" % o if o < 0x100 else "\\u%04x" % o


def quoted_line(line):
    out = ['"']
    for c in line:
        if is_forbidden(c):
            out.append(escaped(c))
        elif c in '"\\':
            out.append("\\" + c)
        else:
            out.append(c)
    return "".join(out) + '"'


def is_blank(line):
    return all(c in "\t\n\x0b\x0c\r\x85" or c in " \u00a0\u3000\u2028\u2029" for c in line)


def ruamel_load(loader, text):
    return loader.load(io.StringIO(text))


# ----------------------------------------------------------------- names

NEEDS_QUOTES = {}


def needs_quotes(name):
    """Whether any of the readers takes the plain name for something else."""
    if name not in NEEDS_QUOTES:
        text = "- " + name + " # c\n"
        readings = [yaml.load(text, Loader=PYYAML), ruamel_load(RUAMEL12, text), ruamel_load(RUAMEL11, text)]
        NEEDS_QUOTES[name] = any(r != [name] or type(r[0]) is not str for r in readings)
    return NEEDS_QUOTES[name]


def item_name(name):
    # A name that is no plain scalar is refused, never written.
    return '"' + name + '"' if plain_scalar(name) and needs_quotes(name) else name


def plain_scalar(name):
    """Whether add takes the name at all: YAML reads it as plain text."""
    return name[0] not in "[]`"


# --------------------------------------------------------------- reports

class Report:
    """One generated report with what add must make of it."""

    def __init__(self):
        self.lines = []        # the report's lines, as text (str) or bytes that are not UTF-8
        self.entries = []      # (kind, line as written, the same line with the name plain, item)
        self.names = []        # every entry's package name
        self.started = False   # whether it has a start line
        self.invalid = []      # line numbers of the lines that are not UTF-8


def name(rng, header=False):
    if rng.random() < 0.35:
        n = rng.choice(ODD_NAMES)
    else:
        first = rng.choice(FIRST if rng.random() < 0.05 else REST[:-1])
        n = first + "".join(rng.choice(REST) for _ in range(rng.randrange(0, 9)))
        if rng.random() < 0.1:
            n += rng.choice("\u0663\u0967\uff11")
    if header:
        # A header's name is the shortest that some "-digits" follows: keep
        # the one intended.
        n = n.replace("-", "")
        n = n if n and n[0] in FIRST else "h" + n
    return n


def version(rng):
    return ".".join(str(rng.randrange(0, 30)) for _ in range(rng.randrange(1, 4)))


def odd_text(rng, forbidden_chance):
    parts = []
    for _ in range(rng.randrange(1, 6)):
        r = rng.random()
        if r < forbidden_chance:
            parts.append(rng.choice(FORBIDDEN))
        elif r < 0.5:
            parts.append(rng.choice(ODD_TEXT))
        else:
            parts.append("".join(rng.choice("abc <=>.0123456789&|") for _ in range(rng.randrange(1, 5))))
    text = "".join(parts).replace(")", "]")
    return text if text.strip(" \t") else ">=1"


def entry_texts(kind_text, p, v, reason):
    k = SHOWN[kind_text]
    tail = " # tried %s-%s, but its *%s* %s" % (p, v, k, reason)
    if KINDS[kind_text] == 0:
        line = "        - " + p + " < 0" + tail
        return line, line, p + " < 0"
    return "    - " + item_name(p) + tail, "    - " + p + tail, p


def make_report(rng, forbidden_chance):
    r = Report()
    for _ in range(rng.randrange(0, 3)):
        r.lines.append("info " + odd_text(rng, 0.3))
    r.started = rng.random() < 0.95
    if r.started:
        r.lines.append(START)
    for _ in range(rng.randrange(1, 4)):
        d = name(rng, header=True)
        if rng.random() < 0.5:
            w = version(rng)
            header_line = "%s-%s (latest) is out of bounds for:" % (d, w)
            reason_of = lambda b, d=d, w=w: "requires %s %s and the snapshot contains %s-%s" % (d, b, d, w)
        else:
            header_line = "%s (not present) depended on by:" % d
            reason_of = lambda b, d=d: "requires the disabled package: " + d
        if rng.random() < forbidden_chance:
            # Not at the end, where a "\r" would be a line end.
            at = rng.randrange(0, len(header_line))
            header_line = header_line[:at] + rng.choice(FORBIDDEN) + header_line[at:]
        r.lines.append(header_line)
        for _ in range(rng.randrange(1, 5)):
            if rng.random() < 0.15:
                r.lines.append(rng.choice(BLANKS))
            if rng.random() < 0.05:
                r.lines.append(b"\xff\xfe not " + odd_text(rng, 0).encode())
            p, v, b = name(rng), version(rng), odd_text(rng, forbidden_chance)
            kind_text = rng.choice(list(KINDS))
            note = odd_text(rng, forbidden_chance / 2)
            line = "- [ ] %s-%s (%s). %s Used by: %s" % (p, v, b, note, kind_text)
            if rng.random() < 0.03:
                # Not UTF-8: skipped, with a warning.
                r.lines.append(line.encode() + b"\xc0")
                continue
            written, plain, item = entry_texts(kind_text, p, v, reason_of(b))
            r.entries.append((KINDS[kind_text], written, plain, item))
            r.names.append(p)
            r.lines.append(line)
            if rng.random() < 0.1:
                r.lines.append(line)  # a repeat
                r.entries.append((KINDS[kind_text], written, plain, item))
    return r


def every_odd_name():
    """One report with each odd name that add takes, as a test suite and as
    a benchmark: each written as the readers need it."""
    r = Report()
    r.started = True
    r.lines += [START, "dep (not present) depended on by:"]
    for p in ODD_NAMES:
        if not plain_scalar(p):
            continue
        for kind_text in ("test-suite", "benchmark", "library"):
            r.lines.append("- [ ] %s-1.0 (>=1). n. Used by: %s" % (p, kind_text))
            written, plain, item = entry_texts(kind_text, p, "1.0", "requires the disabled package: dep")
            r.entries.append((KINDS[kind_text], written, plain, item))
            r.names.append(p)
    return r


def report_bytes(r, crlf):
    end = b"\r\n" if crlf else b"\n"
    out = []
    for line in r.lines:
        out.append((line if isinstance(line, bytes) else line.encode()) + end)
    return b"".join(out)


# ------------------------------------------------------------------ files

class File:
    """The generated sections as add must leave them, and the rest."""

    def __init__(self, rng):
        self.sections = [[], [], []]
        self.keys = [set(), set(), set()]  # the lines with their names plain
        for _ in range(rng.randrange(0, 4)):
            # Old entries, as add wrote them before names were quoted.
            p = name(rng)
            while not plain_scalar(p):
                p = name(rng)
            kind_text = rng.choice(list(KINDS))
            _, plain, _ = entry_texts(kind_text, p, version(rng), "requires the disabled package: old")
            self.add(KINDS[kind_text], plain, plain)
        if rng.random() < 0.3:
            by_hand = "        - zlib < 0 # compilation failure"
            self.add(0, by_hand, by_hand)

    def add(self, kind, line, key):
        self.sections[kind].append(line)
        self.keys[kind].add(key)

    def text(self):
        library = sorted(self.sections[0]) or ["        []"]
        tests, benches = sorted(self.sections[1]), sorted(self.sections[2])
        lines = ['ghc-version: "9.2.5"', "packages:", '    "Alice @alice":', "        - foo",
                 '    "%s":' % LIBRARY] + library + ["    # End of Library and exe bounds failures",
                 "skipped-tests:", "    # Test bounds issues"] + tests + ["    # End of Test bounds issues",
                 "skipped-benchmarks:", "    # Benchmark bounds issues"] + benches + [
                 "    # End of Benchmark bounds issues"]
        return "\n".join(lines) + "\n"


def items(data, kind):
    if kind == 0:
        return data["packages"][LIBRARY] or []
    return data[KEYS[kind]] or []


def rest_of(data):
    data = dict(data)
    packages = dict(data.pop("packages"))
    packages.pop(LIBRARY)
    data.pop("skipped-tests")
    data.pop("skipped-benchmarks")
    return data, packages


def counted(values):
    # bool and int, date and str stay apart: True is not 1 here.
    return collections.Counter((type(v).__name__, v) for v in values)


def readings(text):
    return {"PyYAML": yaml.load(text, Loader=PYYAML), "ruamel.yaml": ruamel_load(RUAMEL12, text)}


# ------------------------------------------------------------------ check

class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


def refusal(r):
    """The message add must stop with, or "" when it must go on."""
    if not r.started:
        return ""
    lines = [l for l in r.lines if not isinstance(l, bytes)]
    for line in lines[lines.index(START):]:
        bad = [c for c in line if is_forbidden(c)]
        if bad and not is_blank(line):
            return ('Could not add to "build-constraints.yaml": the report line %s holds the character %s, '
                    "which YAML does not allow; the file is left unchanged\n"
                    % (quoted_line(line), escaped(bad[0])))
    if any(not plain_scalar(n) for n in r.names):
        return "would not read back"
    return ""


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run_add(velmark, directory, data):
    return subprocess.run([velmark, "add"], cwd=directory, input=data, capture_output=True, timeout=60)


def check_report(velmark, directory, f, r, crlf):
    path = os.path.join(directory, "build-constraints.yaml")
    before = read_bytes(path)
    old = readings(before.decode())
    done = run_add(velmark, directory, report_bytes(r, crlf))
    err = done.stderr.decode("utf-8", "backslashreplace")
    warnings = "".join("WARN: line %d of the report is not valid UTF-8; skipped\n" % (i + 1)
                       for i, l in enumerate(r.lines) if isinstance(l, bytes))
    refused = refusal(r)
    if refused:
        expect(done.returncode == 101,
               "status %d, not 101, for a refused report; stderr %r" % (done.returncode, err))
        expect(read_bytes(path) == before, "a refused report changed the file")
        expect(b"Adding" not in done.stdout, "a refused report was listed")
        if refused == "would not read back":
            expect(err.startswith(warnings + 'Could not add to "build-constraints.yaml": the line '), err)
        else:
            expect(err == warnings + refused, "stderr %r, not %r" % (err, warnings + refused))
        return "refused"
    expect(done.returncode == 0, "status %d; stderr %r" % (done.returncode, err))
    if r.started:
        expect(err == warnings, "stderr %r, not %r" % (err, warnings))
    new = [[], [], []]
    for kind, written, plain, item in r.entries if r.started else []:
        if plain in f.keys[kind]:
            continue
        f.add(kind, written, plain)
        new[kind].append(item)
    added = "Adding %d libs, %d tests, %d benches to build-constraints.yaml\n" % tuple(len(n) for n in new)
    expect(added.encode() in done.stdout, "no line %r in %r" % (added, done.stdout[-300:]))
    after = read_bytes(path).decode()
    expect(after == f.text(), "the file is\n%s\nnot\n%s" % (after, f.text()))
    for reader, data in readings(after).items():
        for kind in range(3):
            want = counted(items(old[reader], kind)) + counted(new[kind])
            got = counted(items(data, kind))
            expect(got == want, "%s reads section %d as %r, not %r" % (reader, kind, got, want))
        expect(rest_of(data) == rest_of(old[reader]), "%s reads the rest of the file otherwise" % reader)
    return "quoted" if any(item_name(i) != i for n in new[1:] for i in n) else "written"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("velmark")
    parser.add_argument("--seed", type=int, default=20240103)
    parser.add_argument("--reports", type=int, default=2100)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    done = 0
    case = 0
    outcomes = collections.Counter()
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "build-constraints.yaml")
        f = File(random.Random(0))
        with open(path, "w") as out:
            out.write(f.text())
        try:
            expect(check_report(args.velmark, directory, f, every_odd_name(), False) == "quoted",
                   "the names that need quotes were not written")
        except Failure as e:
            print("FAILED on the report of every odd name: %s" % e)
            return 1
        while done < args.reports:
            case += 1
            f = File(rng)
            with open(path, "w") as out:
                out.write(f.text())
            # Each case runs a few reports in turn on one file, so that
            # later ones meet what earlier ones wrote.
            for _ in range(rng.randrange(1, 5)):
                r = make_report(rng, rng.choice([0, 0, 0, 0.01, 0.05]))
                crlf = rng.random() < 0.1
                try:
                    outcomes[check_report(args.velmark, directory, f, r, crlf)] += 1
                except Failure as e:
                    print("FAILED with --seed %d, case %d (report %d): %s" % (args.seed, case, done + 1, e))
                    print("the report: %r" % report_bytes(r, crlf))
                    return 1
                done += 1
    written = outcomes["written"] + outcomes["quoted"]
    print("%d reports in %d cases from seed %d: %d written (%d with quoted names), %d refused; every file "
          "read back in PyYAML and ruamel.yaml" % (done, case, args.seed, written, outcomes["quoted"],
                                                   outcomes["refused"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
