"""What the subcommands of `qn` do: each turns its parsed options into calls
of the engine (the native `quarnet` module, or the engine functions of the qn
package's own extension) and prints the answer."""

from __future__ import annotations

import argparse

from quarnet_cli import config_view, output, step_run
from quarnet_cli.report import CommandError as CommandError  # a failure qn finds itself
from quarnet_cli.report import report as report
from quarnet_cli.repository import repo_root as repo_root  # what every command works on


def prompt(args: argparse.Namespace) -> int:
    # The prompt `qn run` would send with the same options.
    planned = step_run.plan(args)
    if args.json:
        output.emit(args, output.prompt_json(args.step, planned, step_run.size(planned.prompt)))
        return 0
    output.emit(args, str(step_run.size(planned.prompt)) if args.count else planned.prompt)
    return 0


def run(args: argparse.Namespace) -> int:
    return exit_status(step_run.run(args))


def config(args: argparse.Namespace) -> int:
    return config_view.show(args)


def exit_status(code: int) -> int:
    """The agent's exit status as qn's own. A value the system cannot pass on
    as an exit status (outside 0..255) would be cut to its low byte and might
    read as success, so it becomes 1."""
    return code if 0 <= code <= 255 else 1
