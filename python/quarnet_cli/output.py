"""Where `qn prompt` puts what it shows: standard output, a file (-o FILE),
the clipboard (--copy), and the JSON form (--json) with the breakdown of the
prompt's material. A plan's prompt is written by the engine itself."""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import Optional, Tuple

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


def emit_prompt(args: argparse.Namespace, step: Optional[str], planned: _native.StepPlan) -> None:
    """Shows a plan's prompt (with `step`, its JSON form) where the options
    say. The engine writes the prompt from its own copy: a long prompt never
    becomes a Python string, which would hold it again at up to four bytes a
    character."""
    head = tail = ""
    if step is not None:
        head, tail = prompt_json_frame(step, planned)

    def write(fd: int) -> None:
        write_all(fd, head.encode())
        if step is None:
            planned.write_prompt(fd)
        else:
            planned.write_prompt_json(fd)
            write_all(fd, (tail + "\n").encode())

    if (args.output is None and not args.copy) or args.output == "-":
        sys.stdout.flush()
        write(sys.stdout.fileno())
    elif args.output is not None:
        try:
            with open(args.output, "wb") as f:
                write(f.fileno())
        except OSError as error:
            raise CommandError(f"{args.output}: {error.strerror or error}") from error
    if args.copy:
        # The text exactly, without a line feed of its own at the end.
        _native.copy_to_clipboard(planned.prompt if step is None else prompt_json(step, planned))


def write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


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


def prompt_json(step: str, planned: _native.StepPlan, prompt: Optional[str] = None) -> str:
    """The prompt of a step plan as JSON: the prompt text, its size in tokens
    (`total`, what --count prints), and each piece of its material on its
    own; the headers and tags between the pieces belong to no section."""
    return json.dumps({
        "step": step,
        "total": planned.prompt_tokens,
        "sections": [
            {"section": s.section, "label": s.label, "path": s.path, "tokens": s.tokens}
            for s in planned.sections
        ],
        "prompt": planned.prompt if prompt is None else prompt,
    }, indent=2, ensure_ascii=False)


def prompt_json_frame(step: str, planned: _native.StepPlan) -> Tuple[str, str]:
    """prompt_json before and after the inside of the prompt's string, which
    the plan writes itself (write_prompt_json escapes it as json does)."""
    text = prompt_json(step, planned, prompt="")
    head, mark, tail = text.rpartition('"prompt": ""')
    return head + '"prompt": "', '"' + tail
