"""Entry point of the `qn` command: parses the command line, runs the chosen
command, and turns failures into a one-line message and an exit status.

Exit status: the command's own (for `qn run`, the agent's); 1 for an
operational failure, printed as "qn: " and the failure's text without a
traceback (and, under it, the standard error of a git or gh command that
failed); 2 for a mistake on the command line; 130 when interrupted (Ctrl-C);
143 when terminated (SIGTERM) and 129 when the terminal hangs up (SIGHUP).
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
from types import FrameType
from typing import Callable, List, Optional

from quarnet_cli import catalog, report
from quarnet_cli.parser import build_parser


class Ended(BaseException):
    """A signal that ends qn the way Ctrl-C does: raised by its handler, it
    ends the child the engine waits for (an agent with everything it
    started) and leaves qn with 128 + the signal's number."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.status = 128 + signum


# SIGTERM (kill, a CI runner, systemd) and SIGHUP (the terminal closed) would
# otherwise end qn alone, leaving a batch or live agent, which runs in a
# process group of its own, at work.
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)


def _end(signum: int, frame: Optional[FrameType]) -> None:
    raise Ended(signum)


def main(argv: Optional[List[str]] = None) -> int:
    # A signal the caller has qn ignore (nohup) stays ignored; the others are
    # as before once main returns.
    replaced = [signum for signum in ENDING_SIGNALS if signal.getsignal(signum) == signal.SIG_DFL]
    for signum in replaced:
        signal.signal(signum, _end)
    try:
        return _run(argv)
    except Ended as ended:
        return ended.status
    finally:
        for signum in replaced:
            signal.signal(signum, signal.SIG_DFL)


def _run(argv: Optional[List[str]]) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    handler: Callable[[argparse.Namespace], int] = args.handler
    if args.directory is not None:
        # -C DIR: as if qn were started in DIR.
        try:
            os.chdir(args.directory)
        except OSError as error:
            parser.error(f"-C {args.directory}: {error.strerror or error}")
    try:
        return handler(args)
    except BrokenPipeError:
        # The reader went away (`qn prompt ... | head`). Point standard output
        # at the null device so that the interpreter's final flush is silent.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        return 130
    except (report.CommandError, OSError) as error:
        report.report(str(error))
        return 1
    except RuntimeError as error:
        # The engine reports every operational failure as exactly RuntimeError
        # with its display text; subclasses (RecursionError, ...) are faults.
        if type(error) is not RuntimeError:
            raise
        not_found = getattr(error, "not_found", None)
        if not_found is not None and not_found[0] == "program":
            # Named as qn names every program it cannot find.
            report.report(f"{not_found[1]}: not found on PATH")
            return 1
        message = catalog.with_suggestion(error, args)
        report.report(message)
        # Why a git or gh command failed (a hook, a signing key, a rejected
        # push) is in its own standard error, which the error carries; a
        # message that already ends with it is not followed by it again.
        detail = (getattr(error, "stderr", None) or "").rstrip("\n")
        if detail and not message.rstrip("\n").endswith(detail):
            print(detail, file=sys.stderr)
        return 1
