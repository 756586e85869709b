"""Peak memory of qn over the size of its input, each command run in a
fresh process and measured by the system (the child's maximum resident
size):

- `qn tokens` on standard input (ASCII text, text with an emoji now and
  then, and one single piece: a letter repeated, and base64 letters without
  a digit or separator), on a file with invalid UTF-8 bytes, and on a folder
  holding a tracked binary file (goal: at most 1.2x the input);
- `qn prompt` with 50 MB of scratch notes in five files, as printed, with
  --count and with --json (goal: at most 2x the notes; --json counts the
  notes once, so it takes about the processor time of --count).

    python3 benchmarks/memory.py [MEGABYTES]

MEGABYTES is the size of the inputs of `qn tokens` (default 200). Needs qn on
PATH or next to this interpreter, and git.
"""

import base64
import os
import random
import shutil
import subprocess
import sys
import sysconfig
import tempfile

MB = 1_000_000


def qn_command():
    scripts = sysconfig.get_paths()["scripts"]
    return shutil.which("qn", path=scripts + os.pathsep + os.environ.get("PATH", "")) or "qn"


def peak(argv, cwd, stdin_path=None):
    """The maximum resident size of the command, in bytes, and its
    processor time in seconds."""
    with open(stdin_path or os.devnull, "rb") as stdin:
        child = subprocess.Popen(argv, cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        errors = child.stderr.read()
        child.stderr.close()
    if child.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed: {errors.decode(errors='replace')}")
    # Kilobytes on Linux, bytes on macOS.
    return usage.ru_maxrss * (1 if sys.platform == "darwin" else 1024), usage.ru_utime + usage.ru_stime


def write_text(path, size, rng, extra=b""):
    """About `size` bytes of lines of words, with `extra` after each line
    now and then."""
    words = [w.encode() for w in "the quick brown fox jumps over a lazy dog while code runs".split()]
    lines = []
    for _ in range(2000):
        line = b" ".join(rng.choices(words, k=rng.randint(4, 14))) + b"\n"
        lines.append(line + (extra if rng.random() < 0.05 else b""))
    block = b"".join(lines)
    with open(path, "wb") as f:
        for _ in range(size // len(block) + 1):
            f.write(block)
        f.truncate(size)


def git(cwd, *args):
    subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True,
                   env={**os.environ, "GIT_AUTHOR_NAME": "b", "GIT_AUTHOR_EMAIL": "b@example.com",
                        "GIT_COMMITTER_NAME": "b", "GIT_COMMITTER_EMAIL": "b@example.com",
                        "GIT_CONFIG_NOSYSTEM": "1"})


def report(name, size, measured, goal):
    used, seconds = measured
    ratio = used / size
    print(f"{name}: input {size / MB:.0f} MB, peak {used / MB:.0f} MB, {ratio:.2f}x the input "
          f"(goal <= {goal}x){'' if ratio <= goal else '  OVER'}, {seconds:.2f} s of processor time",
          flush=True)
    return ratio


def main():
    size = int(float(sys.argv[1]) * MB) if len(sys.argv) > 1 else 200 * MB
    qn = qn_command()
    rng = random.Random(25)
    worst_tokens = worst_prompt = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        ascii_text = os.path.join(tmp, "ascii.txt")
        write_text(ascii_text, size, rng)
        worst_tokens = max(worst_tokens, report("qn tokens < ASCII text", size,
                                                peak([qn, "tokens"], tmp, ascii_text), 1.2))
        os.remove(ascii_text)

        emoji_text = os.path.join(tmp, "emoji.txt")
        write_text(emoji_text, size, rng, extra="😀 中文\n".encode())
        worst_tokens = max(worst_tokens, report("qn tokens < text with emoji", size,
                                                peak([qn, "tokens"], tmp, emoji_text), 1.2))
        os.remove(emoji_text)

        # One piece as long as the input: counted as it comes, not kept whole.
        pieces = {"a letter repeated": lambda: b"a" * MB,
                  "base64 letters": lambda: base64.b64encode(rng.randbytes(MB)).translate(None, b"0123456789+/")}
        for kind, block in pieces.items():
            piece = os.path.join(tmp, "piece.txt")
            with open(piece, "wb") as f:
                f.writelines(block() for _ in range(size // MB))
            worst_tokens = max(worst_tokens, report(f"qn tokens < one piece: {kind}", size,
                                                    peak([qn, "tokens"], tmp, piece), 1.2))
            os.remove(piece)

        invalid = os.path.join(tmp, "invalid.txt")
        write_text(invalid, size, rng, extra=b"\xff\xfe caf\xe9 \xe4\xb8\n")
        worst_tokens = max(worst_tokens, report("qn tokens FILE with invalid bytes", size,
                                                peak([qn, "tokens", "invalid.txt"], tmp), 1.2))
        os.remove(invalid)

        repo = os.path.join(tmp, "repo")
        os.mkdir(repo)
        git(repo, "init", "-q", "-b", "main")
        with open(os.path.join(repo, "data.bin"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n\x00")
            for _ in range(size // MB):
                f.write(rng.randbytes(MB))
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", "binary")
        worst_tokens = max(worst_tokens, report("qn tokens FOLDER with a tracked binary file", size,
                                                peak([qn, "tokens", "."], repo), 1.2))
        shutil.rmtree(repo)

        notes = 50 * MB
        repo = os.path.join(tmp, "notes")
        os.makedirs(os.path.join(repo, "scratch"))
        git(repo, "init", "-q", "-b", "main")
        for i in range(5):
            # Documents above 16 MB are left out of a prompt: five of 10 MB.
            write_text(os.path.join(repo, "scratch", f"notes{i}.md"), notes // 5 - 20, rng)
            with open(os.path.join(repo, "scratch", f"notes{i}.md"), "ab") as f:
                f.write("end 😀\n".encode())
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", "notes")
        for extra in ([], ["--count"], ["--json"]):
            name = " ".join(["qn prompt implement", *extra]) + " with 50 MB of notes"
            worst_prompt = max(worst_prompt, report(name, notes, peak([qn, "prompt", "implement", *extra], repo), 2))
    print(f"worst: qn tokens {worst_tokens:.2f}x (goal <= 1.2), qn prompt {worst_prompt:.2f}x (goal <= 2)")


if __name__ == "__main__":
    main()
