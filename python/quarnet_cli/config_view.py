"""`qn config`: the settings in effect, each with where it comes from, and
what became of each configuration file. The output reads as YAML: the values
are YAML, the rest are comments."""

from __future__ import annotations

import argparse
from typing import List, Optional, Tuple

from quarnet_cli import _native
from quarnet_cli.options import add_command, add_repo
from quarnet_cli.report import warn
from quarnet_cli.repository import repo_root

CONFIG_DESCRIPTION = """\
Print the settings qn works with in this repository: every key of
.qn/config.yaml with the value in effect and where it comes from (default,
home file, repository file). A file that is not valid YAML, or that holds a
value of the wrong type, makes qn ignore both files and use the defaults;
its path and the reason (the line and the key at fault) are shown, and qn
exits with status 1. yolo is taken from the home file only: a repository's
own is ignored. Keys qn does not know are listed at the end, each with the
key it is closest to when it looks like a misspelling.

examples:
  qn config                           # the settings in effect, and where each comes from
  qn config --repo ../other           # those of another repository"""

SOURCES = {
    "default": "default",
    "home": "home file",
    "repository": "repository file",
    "both": "home file + repository file",
}

# Values longer than this do not push every comment to the right.
ALIGN_LIMIT = 40

# Said by `qn config` and `qn run` when the repository's file sets yolo.
YOLO_IGNORED = ("yolo of the repository's .qn/config.yaml is ignored: only the .qn/config.yaml of "
                "your home folder can let agents act without asking")


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    config = add_command(commands, "config", "print the settings in effect and where each comes from",
                         CONFIG_DESCRIPTION)
    add_repo(config)
    config.set_defaults(handler=show)


def show(args: argparse.Namespace) -> int:
    report = _native.config_report(repo_root(args.repo))
    files = [("home file", report.home_path, report.home_status, report.home_reason),
             ("repository file", report.repository_path, report.repository_status,
              report.repository_reason)]
    rejected = False
    for label, path, status, reason in files:
        line = f"# {label} {path}: {status}"
        if reason:
            line += ": " + " ".join(reason.split("\n"))
        print(line)
        rejected = rejected or status == "rejected"
    if report.repository_yolo_ignored:
        print(f"# {YOLO_IGNORED}")
    if rejected:
        print("# A rejected file makes qn ignore both files: every value below is its default.")
    _print_rows(list(zip(report.keys, report.values, report.sources)))
    if report.unknown_keys:
        print("# Keys qn does not know, and ignores:")
        _print_rows(list(zip(report.unknown_keys, report.unknown_values, report.unknown_sources)),
                    prefix="# ", suggestions=report.unknown_suggestions)
    return 1 if rejected else 0


def check(root: str) -> None:
    """Warns, one line each, about a rejected configuration file (its path,
    line and key) and about unknown keys that look like misspellings: what
    every command that reads the configuration says before it works."""
    for problem in _native.config_problems(root):
        warn(problem)


def _print_rows(rows: List[Tuple[str, str, str]], prefix: str = "",
                suggestions: Optional[List[str]] = None) -> None:
    lines = [f"{prefix}{key}: {value}" for key, value, _ in rows]
    width = max((len(line) for line in lines if len(line) <= ALIGN_LIMIT), default=0)
    for i, (line, (_, _, source)) in enumerate(zip(lines, rows)):
        hint = f" (did you mean {suggestions[i]}?)" if suggestions and suggestions[i] else ""
        print(f"{line:<{width}}  # {SOURCES[source]}{hint}")
