"""`qn tokens` over a large tree against the reference tokenizer (tiktoken's
encode_ordinary with the same rank file), measured in the same run.

The tree is a copy of this interpreter's standard library made into a git
repository in a temporary folder (or a git working tree given as the
argument). Timed, best of three:

- `qn tokens TREE`, the whole command as a user runs it: a new process that
  asks git for the tracked files, then reads and counts them on every core;
- the reference counting the same tracked files the same way (binary files
  skipped, text decoded as UTF-8 with replacement, an empty file 0), one
  file after another with encode_ordinary, and with encode_ordinary_batch
  on every core. Its timing leaves out listing the files and starting up.

Counts are checked equal before anything is timed. Prints each time and the
ratios (reference / qn; above 1 means qn is faster).

    python3 benchmarks/tree_tokens.py [TREE]
"""

import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time

from tokens import reference_encoding


def qn_command():
    scripts = sysconfig.get_paths()["scripts"]
    return shutil.which("qn", path=scripts + os.pathsep + os.environ.get("PATH", "")) or "qn"


def make_tree(tmp):
    """A git repository holding a copy of the standard library."""
    tree = os.path.join(tmp, "stdlib")
    shutil.copytree(sysconfig.get_paths()["stdlib"], tree, symlinks=True,
                    ignore=shutil.ignore_patterns("__pycache__", "site-packages", "*.pyc"))
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull)
    subprocess.run(["git", "init", "-q", tree], check=True, env=env)
    subprocess.run(["git", "-C", tree, "add", "-A"], check=True, env=env)
    return tree


def tracked_texts(tree):
    """The tracked regular files' texts, binary files left out, as qn reads
    them."""
    listed = subprocess.run(["git", "-C", tree, "ls-files", "-z"], check=True,
                            capture_output=True).stdout.split(b"\0")
    texts = []
    for rel in filter(None, listed):
        path = os.path.join(os.fsencode(tree), rel)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if b"\0" in data[:8000]:
            continue
        texts.append(data.decode("utf-8", errors="replace"))
    return texts


def best_time(fn, rounds=3):
    best, result = float("inf"), None
    for _ in range(rounds):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tree = sys.argv[1] if len(sys.argv) > 1 else make_tree(tmp)
        qn = qn_command()
        enc = reference_encoding()
        texts = tracked_texts(tree)
        size = sum(len(t.encode()) for t in texts)

        def ours():
            out = subprocess.run([qn, "tokens", tree], check=True, capture_output=True, text=True)
            return int(out.stdout.split()[0])

        def one_by_one():
            return sum(len(enc.encode_ordinary(t)) for t in texts)

        def batch():
            return sum(map(len, enc.encode_ordinary_batch(texts, num_threads=os.cpu_count() or 1)))

        expected = one_by_one()
        assert ours() == expected, "qn tokens and the reference disagree"
        print(f"tree: {tree}: {len(texts)} text files, {size / 1e6:.1f} MB, {expected} tokens, "
              f"{os.cpu_count()} cores")
        t_ours, _ = best_time(ours)
        t_one, _ = best_time(one_by_one)
        t_batch, _ = best_time(batch)
        print(f"qn tokens (whole command):           {t_ours * 1000:8.1f} ms")
        print(f"reference, one file after another:   {t_one * 1000:8.1f} ms   ratio {t_one / t_ours:5.1f}x")
        print(f"reference, batch on every core:      {t_batch * 1000:8.1f} ms   ratio {t_batch / t_ours:5.1f}x")


if __name__ == "__main__":
    main()
