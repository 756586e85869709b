"""Where `qn prompt` puts what it shows: standard output, a file (-o FILE),
the clipboard (--copy), and the JSON form (--json) with the breakdown of the
prompt's material."""

from __future__ import annotations

import argparse
import json
import sys

from quarnet_cli import _native
from quarnet_cli.report import CommandError


def emit(args: argparse.Namespace, text: str) -> None:
    """Shows `text` (without its final line feed) where the options say."""
    if args.output is None and not args.copy:
        write_stdout(text + "\n")
        return
    if args.output == "-":
        write_stdout(text + "\n")
    elif args.output is not None:
        try:
            with open(args.output, "w", encoding="utf-8") as f:
                f.write(text + "\n")
        except OSError as error:
            raise CommandError(f"{args.output}: {error.strerror or error}") from error
    if args.copy:
        # The text exactly, without a line feed of its own at the end.
        _native.copy_to_clipboard(text)


def write_stdout(text: str) -> None:
    """Writes all of `text` to standard output. A write larger than the
    buffer goes to the system at once and, when the reader goes away midway,
    is reported as a short count rather than an error; writing the rest
    raises BrokenPipeError, so a pipe that closes early always ends qn the
    same way."""
    sys.stdout.flush()
    out = sys.stdout.buffer
    view = memoryview(text.encode("utf-8", errors="surrogateescape"))
    while view:
        view = view[out.write(view):]
    out.flush()


def prompt_json(step: str, planned: _native.StepPlan, size: int) -> str:
    """The prompt of a step plan as JSON: the prompt text, its size in tokens
    (`total`, what --count prints), and each piece of its material on its
    own; the headers and tags between the pieces belong to no section."""
    return json.dumps({
        "step": step,
        "total": size,
        "sections": [
            {"section": s.section, "label": s.label, "path": s.path, "tokens": s.tokens}
            for s in planned.sections
        ],
        "prompt": planned.prompt,
    }, indent=2, ensure_ascii=False)
