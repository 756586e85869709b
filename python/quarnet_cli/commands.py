"""What the subcommands of `qn` do: each turns its parsed options into one call
of the native `quarnet` module and prints the answer."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Optional

import quarnet

from quarnet_cli import output


class CommandError(Exception):
    """A failure found by qn itself, reported like the engine's own failures."""


def prompt(args: argparse.Namespace) -> int:
    context = dict(
        repo_root=repo_root(args.repo),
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
    if args.json:
        output.emit(args, output.prompt_json(context))
        return 0
    components = quarnet.engine.py_gather_context(**context)
    output.emit(args, str(components.token_count()) if args.count else components.format())
    return 0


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


def report(text: str) -> None:
    """Prints a failure as qn reports every failure: 'qn: ' and its text."""
    print(f"qn: {text}", file=sys.stderr)
