"""`qn steps` and `qn directions`: every name the repository can use, with
its one-line description and where its text comes from, and `show NAME` for
the text itself. The engine resolves every name exactly as prompts do."""

from __future__ import annotations

import argparse
import difflib
import shutil
import sys
from typing import Callable, List, Optional, Tuple

from quarnet_cli import _native, config_view, style
from quarnet_cli.options import add_command, add_repo
from quarnet_cli.report import CommandError
from quarnet_cli.repository import repo_root

STEPS_DESCRIPTION = """\
List every step this repository can use, with its one-line description and
where it comes from: the repository (.qn/steps, .claude/commands), your home
folder (the same two folders), a skill source of .qn/config.yaml (its
steps/ folder, each name with the source's prefix) or the built-in steps. A
file that hides a built-in step of the same name is marked. 'qn steps show
NAME' prints the text that NAME resolves to.

examples:
  qn steps                            # every step, with where it comes from
  qn steps show review                # the text review resolves to
  qn steps --names                    # the names alone, one a line"""

DIRECTIONS_DESCRIPTION = """\
List every direction this repository can use, with its one-line description
and where it comes from: the repository (.qn/directions), a skill source of
.qn/config.yaml (its directions/ folder, each name with the source's
prefix) or the built-in directions. A file that hides a built-in direction
is marked. 'qn directions show NAME' prints the text that NAME resolves
to.

examples:
  qn directions                       # every direction, with where it comes from
  qn directions show craft            # the text craft resolves to"""

LISTERS = {"step": _native.list_steps, "direction": _native.list_directions}
READERS = {"step": _native.step_text, "direction": _native.direction_text}


def add_parsers(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    _add_catalog(commands, "steps", "list the steps with their descriptions and origins",
                 STEPS_DESCRIPTION, steps)
    _add_catalog(commands, "directions", "list the directions with their descriptions and origins",
                 DIRECTIONS_DESCRIPTION, directions)


def _add_catalog(commands: "argparse._SubParsersAction[argparse.ArgumentParser]", kind: str, help: str,
                 description: str, handler: Callable[[argparse.Namespace], int]) -> None:
    """`qn steps` or `qn directions`: the listing, and `show NAME`."""
    singular = kind[:-1]
    listing = add_command(commands, kind, help, description)
    listing.add_argument("--names", action="store_true", help=f"print only the {singular} names, one a line")
    add_repo(listing)
    listing.set_defaults(handler=handler)
    actions = listing.add_subparsers(dest="action", metavar="ACTION", title="actions")
    example = "review" if kind == "steps" else "craft"
    show = add_command(
        actions, "show", f"print the text of a {singular}",
        f"Print the text that the {singular} NAME resolves to, as it is stored"
        + (" (front matter included)." if kind == "steps" else ".")
        + f"\n\nexamples:\n  qn {kind} show {example}\n  qn {kind} show {example} --repo ../other")
    show.add_argument("name", metavar="NAME", help=f"the {singular}'s name")
    # Given before `show` or after it: the value given after wins, and an
    # omitted one leaves the earlier value alone.
    add_repo(show, default=argparse.SUPPRESS)


def steps(args: argparse.Namespace) -> int:
    return _catalog(args, "step")


def directions(args: argparse.Namespace) -> int:
    return _catalog(args, "direction")


def _catalog(args: argparse.Namespace, kind: str) -> int:
    root = repo_root(args.repo)
    config_view.check(root)
    if args.action == "show":
        text = READERS[kind](root, args.name).text
        sys.stdout.write(text if text.endswith("\n") or not text else text + "\n")
        return 0
    entries = LISTERS[kind](root)
    if args.names:
        for entry in entries:
            print(entry.name)
        return 0
    colour = style.use_colour(sys.stdout)
    width = shutil.get_terminal_size().columns if sys.stdout.isatty() else 0
    name_width = max((len(e.name) for e in entries), default=0)
    origins = [origin(e) for e in entries]
    origin_width = max((len(o) for o in origins), default=0)
    for entry, where in zip(entries, origins):
        lead = " " * (name_width + origin_width + 4)
        about = entry.description if entry.problem is None else f"({entry.problem})"
        if width and len(lead) + len(about) > width:
            about = about[:max(width - len(lead) - 1, 0)] + "…"
        print(style.paint(f"{entry.name:<{name_width}}", style.BOLD, colour) + "  "
              + style.paint(f"{where:<{origin_width}}", style.DIM, colour) + "  "
              + style.paint(about, style.RED, colour and entry.problem is not None))
    return 0


def origin(entry: _native.CatalogEntry) -> str:
    """Where the text comes from, as the listing shows it."""
    if entry.place == "built-in":
        return "built-in"
    place = f"skill source {entry.source}" if entry.place == "skill source" else entry.place
    return place + (", overrides built-in" if entry.overrides_builtin else "")


def with_suggestion(error: RuntimeError, args: argparse.Namespace) -> str:
    """The failure's text, with the closest known names added when the engine
    says that a step or direction was not found."""
    message = str(error)
    not_found: Optional[Tuple[str, str]] = getattr(error, "not_found", None)
    if not_found is None:
        return message
    kind, wanted = not_found
    # The same line whichever command looked the name up (`qn prompt -d`
    # wraps it in "execution failed: ", `qn directions show` does not).
    message = f"{kind} not found: {wanted}"
    close = closest(wanted, lambda: [e.name for e in LISTERS[kind](repo_root(getattr(args, "repo", None)))])
    return f"{message} (did you mean {', '.join(close)}?)" if close else message


def closest(wanted: str, names: Callable[[], List[str]]) -> Optional[List[str]]:
    try:
        known = names()
    except (CommandError, RuntimeError, OSError):
        return None
    return difflib.get_close_matches(wanted, known, n=3, cutoff=0.6)
