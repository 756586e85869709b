"""What the subcommands of `qn` do: each turns its parsed options into one call
of the native `quarnet` module and prints the answer."""

from __future__ import annotations

import argparse
import os
import sys
from typing import List, Optional, Tuple

import quarnet


class CommandError(Exception):
    """A failure found by qn itself, reported like the engine's own failures."""


def prompt(args: argparse.Namespace) -> int:
    components = quarnet.engine.py_gather_context(
        repo_root(args.repo),
        step=args.step,
        directions=args.directions,
        # A headless run and an interactive one differ by the run-mode section;
        # this is what `qn run` gathers for the same choice.
        run_mode=None if args.interactive else "auto",
        qndocs=args.docs,
        diff_files=args.diff != "none",
        diff=args.diff == "full",
        clipboard=args.clipboard,
        area=args.area,
        wave=args.wave,
    )
    if args.count:
        print(components.token_count())
    else:
        print(components.format())
    return 0


def tokens(args: argparse.Namespace) -> int:
    names = args.files or ["-"]
    counted: List[Tuple[str, int]] = []
    status = 0
    for name in names:
        try:
            text = _read_text(name)
        except OSError as error:
            report(f"{name}: {error.strerror or error}")
            status = 1
            continue
        counted.append((name, quarnet.engine.py_count_tokens(text)))
    total = sum(count for _, count in counted)
    if not args.files:
        # Standard input alone: the bare number, as wc prints it.
        for _, count in counted:
            print(count)
        return status
    width = len(str(total))
    for name, count in counted:
        print(f"{count:>{width}} {name}")
    if len(names) > 1:
        print(f"{total:>{width}} total")
    return status


def run(args: argparse.Namespace) -> int:
    result = quarnet.engine.run_step(
        args.step,
        repo_root=repo_root(args.repo),
        directions=args.directions,
        auto=not args.interactive,
        clipboard=args.clipboard,
        model=args.model,
    )
    # A batch run captured the agent's output; an interactive one left both
    # texts empty because the agent wrote to this terminal itself.
    sys.stdout.write(result.stdout)
    sys.stdout.flush()
    sys.stderr.write(result.stderr)
    sys.stderr.flush()
    return exit_status(result.exit_code)


def repo_root(given: Optional[str]) -> str:
    """The repository root as an absolute path: --repo, else the current folder."""
    path = given if given is not None else os.getcwd()
    if not os.path.isdir(path):
        raise CommandError(f"not a directory: {path}")
    return os.path.abspath(path)


def exit_status(code: int) -> int:
    """The agent's exit status as qn's own. A value the system cannot pass on
    as an exit status (outside 0..255) would be cut to its low byte and might
    read as success, so it becomes 1."""
    return code if 0 <= code <= 255 else 1


def _read_text(name: str) -> str:
    if name == "-":
        data = sys.stdin.buffer.read()
    else:
        with open(name, "rb") as f:
            data = f.read()
    return data.decode("utf-8", errors="replace")


def report(text: str) -> None:
    """Prints a failure as qn reports every failure: 'qn: ' and its text."""
    print(f"qn: {text}", file=sys.stderr)
