"""How qn speaks up: failures as "qn: " and their text, warnings as
"qn: warning: " and theirs, notes as "qn: note: " and theirs, and what a
command did besides its result as "qn: " and that, each one line on
standard error."""

from __future__ import annotations

import sys


class CommandError(Exception):
    """A failure found by qn itself, reported like the engine's own failures."""


def report(text: str) -> None:
    """Prints a failure as qn reports every failure: 'qn: ' and its text."""
    print(f"qn: {text}", file=sys.stderr)


def say(text: str) -> None:
    """One line on what a command did besides its result."""
    print(f"qn: {text}", file=sys.stderr, flush=True)


def warn(text: str) -> None:
    """One line about something the command goes on without."""
    print(f"qn: warning: {text}", file=sys.stderr, flush=True)


def note(text: str) -> None:
    """One line about what the command leaves aside, by design."""
    print(f"qn: note: {text}", file=sys.stderr, flush=True)
