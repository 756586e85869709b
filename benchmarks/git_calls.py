"""Cost per git query through the module against Python's subprocess.run,
measured in the same run. Prints the ratio (module / subprocess); the goal
is at most 1.0.

    python3 benchmarks/git_calls.py [N]
"""

import os
import subprocess
import sys
import tempfile
import time

import quarnet


def best_of(rounds, fn, n):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(n):
            fn()
        best = min(best, (time.perf_counter() - start) / n)
    return best


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, GIT_AUTHOR_NAME="b", GIT_AUTHOR_EMAIL="b@example.com",
                   GIT_COMMITTER_NAME="b", GIT_COMMITTER_EMAIL="b@example.com")
        subprocess.run(["git", "init", "-q", tmp], check=True)
        subprocess.run(["git", "-C", tmp, "commit", "-q", "--allow-empty", "-m", "x"], check=True, env=env)
        # Make the parent process large, as a real command line with its
        # imports is: a fork of a big process costs more than a spawn.
        ballast = bytearray(512 * 1024 * 1024)
        ballast[::4096] = b"x" * len(ballast[::4096])

        def module_call():
            quarnet.engine.git.py_git_rev_parse(tmp, "HEAD")

        def subprocess_call():
            out = subprocess.run(["git", "-C", tmp, "rev-parse", "HEAD"], capture_output=True, check=True)
            out.stdout.decode("utf-8", "replace").strip()

        module_call(), subprocess_call()  # warm up
        t_module = best_of(3, module_call, n)
        t_sub = best_of(3, subprocess_call, n)
        del ballast
    print(f"git rev-parse HEAD x{n}: module {t_module * 1e3:.3f} ms/call, "
          f"subprocess.run {t_sub * 1e3:.3f} ms/call")
    print(f"ratio module/subprocess: {t_module / t_sub:.2f} (goal <= 1.0)")


if __name__ == "__main__":
    main()
