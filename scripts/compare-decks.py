#!/usr/bin/env python3
"""Runs every deck under tests/decks with one build and compares two such runs.

    compare-decks.py run PROGRAM OUTDIR [--jobs N] [--cpus N] [--timeout S]
    compare-decks.py diff OUTDIR_A OUTDIR_B

`run` keeps, per deck, the exit code, the console text and the result folder.
`diff` compares exit codes, console text, summaries and every result file with
timings, memory figures, paths and run ids masked; numeric files that differ
only in their values are reported with the largest difference relative to the
file's largest value, so a change in the last digits reads apart from a change
of result.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
DECKS = HERE / "tests" / "decks"

# Lines and keys whose values are the run's own clock, memory or identity.
TIMING = re.compile(
    r"(seconds|已用|用时|耗时|峰值内存|peak_working_set_bytes|_bytes|编译时间戳|解析 |预处理 |求解 |总计 |"
    r"time=|wall|run_id|run-|started|finished|pid)"
    r"[^\n]*")
RUN_ID = re.compile(r"\d{12,}-\d+")
NUMBER = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")
SKIP_FILES = {".results.lock"}


def run_one(program, deck, outdir, cpus, timeout):
    rel = deck.relative_to(DECKS)
    dest = outdir / rel.with_suffix("")
    dest.mkdir(parents=True, exist_ok=True)
    res = dest / "result"
    try:
        p = subprocess.run([program, "-inp", str(deck), "-out", str(res), "--cpus", str(cpus)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                           cwd=str(dest))
        code, text = p.returncode, p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        code, text = "timeout", (e.stdout or b"").decode("utf-8", "replace")
    (dest / "exit").write_text(str(code))
    (dest / "console").write_text(text)
    return rel, code


def cmd_run(args):
    program = os.path.abspath(args[0])
    outdir = Path(args[1]).resolve()
    opts = {"--jobs": "4", "--cpus": "2", "--timeout": "300"}
    for i in range(2, len(args), 2):
        opts[args[i]] = args[i + 1]
    decks = sorted(DECKS.rglob("*.inp"))
    with concurrent.futures.ThreadPoolExecutor(int(opts["--jobs"])) as ex:
        futs = [ex.submit(run_one, program, d, outdir, int(opts["--cpus"]), float(opts["--timeout"]))
                for d in decks]
        for f in concurrent.futures.as_completed(futs):
            f.result()
    (outdir / "checkout").write_text(str(HERE) + "\n")
    print(f"{len(decks)} decks run into {outdir}")


def mask_text(text, roots):
    for r in roots:
        text = text.replace(str(r), "<DIR>")
    text = RUN_ID.sub("<run>", text)
    out = []
    for line in text.splitlines():
        out.append(TIMING.sub("<masked>", line))
    return "\n".join(out)


def mask_summary(text, roots):
    try:
        data = json.loads(text)
    except ValueError:
        return mask_text(text, roots)

    def walk(v):
        if isinstance(v, dict):
            return {k: ("<masked>" if (k.endswith("_seconds") or k.endswith("_bytes") or "time" in k
                                       or k in ("cpus", "run_id", "threads", "pid", "updated_unix_ms")) else walk(x))
                    for k, x in v.items()}
        if isinstance(v, list):
            return [walk(x) for x in v]
        if isinstance(v, str):
            return mask_text(v, roots)
        return v
    return json.dumps(walk(data), sort_keys=True, indent=1)


def numeric_diff(a, b):
    ta, tb = re.split(r"[\s,;]+", a), re.split(r"[\s,;]+", b)
    if len(ta) != len(tb):
        return None
    scale, worst = 0.0, 0.0
    for x, y in zip(ta, tb):
        if x == y:
            if NUMBER.match(x):
                scale = max(scale, abs(float(x)))
            continue
        if not (NUMBER.match(x) and NUMBER.match(y)):
            return None
        fx, fy = float(x), float(y)
        scale = max(scale, abs(fx), abs(fy))
        worst = max(worst, abs(fx - fy))
    return worst / scale if scale > 0 else worst


def files_of(d):
    out = {}
    if not d.exists():
        return out
    for p in sorted(d.rglob("*")):
        if p.is_file() and p.name not in SKIP_FILES and not p.name.endswith(".lock"):
            rel = str(p.relative_to(d))
            rel = RUN_ID.sub("<run>", rel)
            out[rel] = p
    return out


def cmd_diff(args):
    a_root, b_root = Path(args[0]).resolve(), Path(args[1]).resolve()
    roots = [a_root, b_root, HERE]
    # Each run names the checkout its decks came from: runs of two checkouts compare too.
    for r in (a_root, b_root):
        if (r / "checkout").exists():
            roots.append(Path((r / "checkout").read_text().strip()))
    same = changed = 0
    for exit_a in sorted(a_root.rglob("exit")):
        case = exit_a.parent
        rel = case.relative_to(a_root)
        other = b_root / rel
        notes = []
        if not (other / "exit").exists():
            print(f"{rel}: missing in B")
            changed += 1
            continue
        if exit_a.read_text() != (other / "exit").read_text():
            notes.append(f"exit {exit_a.read_text()} -> {(other / 'exit').read_text()}")
        ca = mask_text((case / "console").read_text(), [case, other] + roots)
        cb = mask_text((other / "console").read_text(), [case, other] + roots)
        if ca != cb:
            notes.append("console")
        fa, fb = files_of(case / "result"), files_of(other / "result")
        for name in sorted(set(fa) | set(fb)):
            if name not in fa or name not in fb:
                notes.append(f"{name} only in {'A' if name in fa else 'B'}")
                continue
            ra, rb = fa[name].read_bytes(), fb[name].read_bytes()
            if ra == rb:
                continue
            ta, tb = ra.decode("utf-8", "replace"), rb.decode("utf-8", "replace")
            r = [case / "result", other / "result", case, other] + roots
            if name.endswith(".json"):
                ta, tb = mask_summary(ta, r), mask_summary(tb, r)
            else:
                ta, tb = mask_text(ta, r), mask_text(tb, r)
            if ta == tb:
                continue
            d = numeric_diff(ta, tb)
            notes.append(f"{name} " + ("differs in form" if d is None else f"rel {d:.3g}"))
        if notes:
            changed += 1
            print(f"{rel}: " + "; ".join(notes))
        else:
            same += 1
    print(f"{same} decks the same, {changed} differ")


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in ("run", "diff"):
        print(__doc__)
        sys.exit(2)
    (cmd_run if sys.argv[1] == "run" else cmd_diff)(sys.argv[2:])
