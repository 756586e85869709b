"""Colour on the terminal: used only when the stream is a terminal that can
show it and the user has not asked for none (NO_COLOR set to anything but
the empty text, or TERM=dumb)."""

from __future__ import annotations

import os
from typing import IO

BOLD = "1"
DIM = "2"
YELLOW = "33"
RED = "31"


def use_colour(stream: IO[str]) -> bool:
    if os.environ.get("NO_COLOR", ""):
        return False
    if os.environ.get("TERM") == "dumb":
        return False
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


def paint(text: str, code: str, colour: bool) -> str:
    return f"\x1b[{code}m{text}\x1b[0m" if colour and text else text
