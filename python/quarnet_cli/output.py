"""Where `qn prompt` puts what it shows: standard output, a file (-o FILE),
the clipboard (--copy), and the JSON form (--json) with the breakdown of the
prompt's material."""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any, Dict

from quarnet_cli import _native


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
            from quarnet_cli.commands import CommandError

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


def prompt_json(context: Dict[str, Any]) -> str:
    """The prompt of `context` (the keyword arguments of py_gather_context)
    as JSON: the prompt text, each piece of material that the token count
    counts, and the total, which is their sum."""
    breakdown = _native.prompt_breakdown(**context)
    return json.dumps({
        "step": context.get("step"),
        "total": breakdown.total,
        "sections": [
            {"section": s.section, "label": s.label, "path": s.path, "tokens": s.tokens}
            for s in breakdown.sections
        ],
        "prompt": breakdown.prompt,
    }, indent=2, ensure_ascii=False)
