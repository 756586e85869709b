"""Pieces of qn's command line that several commands share: a subcommand
whose description prints as written with its examples last, and the --repo
option every command that works on a repository has."""

from __future__ import annotations

import argparse
from typing import Optional, Tuple


def add_command(commands: "argparse._SubParsersAction[argparse.ArgumentParser]", name: str, help: str,
                description: str) -> argparse.ArgumentParser:
    """A subcommand whose description is printed as written, its examples
    (see with_examples) after the options."""
    text, examples = with_examples(description)
    return commands.add_parser(name, help=help, description=text, epilog=examples,
                               formatter_class=argparse.RawDescriptionHelpFormatter)


def with_examples(description: str) -> Tuple[str, Optional[str]]:
    """A command's description written with its examples at the end (after
    a line "examples:"), split in two: the description, and the examples
    that --help prints last, after the options."""
    text, mark, examples = description.partition("\n\nexamples:\n")
    return (text, "examples:\n" + examples) if mark else (description, None)


def add_repo(parser: argparse.ArgumentParser, default: Optional[str] = None) -> None:
    parser.add_argument(
        "--repo", metavar="DIR", default=default,
        help="a folder of the repository (default: the current folder); qn works on the "
        "top folder of its worktree")
