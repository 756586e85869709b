"""What the subcommands of `qn` do: each turns its parsed options into calls
of the engine (the native `quarnet` module, or the engine functions of the qn
package's own extension) and prints the answer."""

from __future__ import annotations

import argparse
import sys
from typing import List, Tuple

import quarnet

from quarnet_cli import config_view, step_run
from quarnet_cli.report import CommandError as CommandError  # a failure qn finds itself
from quarnet_cli.report import report
from quarnet_cli.repository import repo_root as repo_root  # what every command works on


def prompt(args: argparse.Namespace) -> int:
    # The prompt `qn run` would send with the same options.
    text = step_run.plan(args).prompt
    if args.count:
        # The size of what is printed below, line feed included.
        print(quarnet.engine.py_count_tokens(step_run.printed(text)))
    else:
        print(text)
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
    return exit_status(step_run.run(args))


def config(args: argparse.Namespace) -> int:
    return config_view.show(args)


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
