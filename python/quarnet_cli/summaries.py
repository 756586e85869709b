"""`qn summaries`: the summaries the configuration asks for (`summaries` of
.qn/config.yaml), each with its state, `show PATH` for the text, and
`refresh` to write those that are out of date with their agents."""

from __future__ import annotations

import argparse
import sys
from typing import List

import quarnet

from quarnet_cli import _native, config_view, style
from quarnet_cli.options import add_command, add_repo
from quarnet_cli.report import CommandError
from quarnet_cli.repository import repo_root

DESCRIPTION = """\
List the summaries of .qn/config.yaml (summaries, summary_tokens): each
path with its model, the length asked for, and its state: fresh (the cache
holds a summary of the files as they are now, and prompts carry it), stale
(the files changed since, or it was never written: prompts leave it out
until it is written) or empty (the path stands for no file). A summary is
written by its model, an agent that answers in text and is given no
permission to act, from the files the path stands for (as context of
.qn/config.yaml takes them, exclude applied). `qn run` writes the stale
ones before it starts; 'qn summaries refresh' writes them now. The cache
is kept in the repository's git folder, shared by its worktrees.

examples:
  qn summaries                        # each summary and whether it is up to date
  qn summaries refresh                # write the stale ones now
  qn summaries show src/engine        # one summary"""


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    listing = add_command(commands, "summaries", "list the configured summaries and whether each is up to date",
                          DESCRIPTION)
    add_repo(listing)
    listing.set_defaults(handler=show_list)
    actions = listing.add_subparsers(dest="action", metavar="ACTION", title="actions")
    show = add_command(actions, "show", "print the summary of a path",
                       "Print the summary of PATH (as the configuration writes it), when it is up to date.\n\n"
                       "examples:\n  qn summaries show src/engine\n  qn summaries show docs --repo ../other")
    show.add_argument("path", metavar="PATH", help="the path of a summaries entry")
    add_repo(show, default=argparse.SUPPRESS)
    show.set_defaults(handler=show_text)
    refresh_parser = add_command(
        actions, "refresh", "write the summaries that are out of date",
        "Write the summaries that are out of date (of the PATHs given, else of every entry) with their\n"
        "models, one after another, and say what became of each.\n\n"
        "examples:\n  qn summaries refresh\n  qn summaries refresh src/engine --force")
    refresh_parser.add_argument("paths", metavar="PATH", nargs="*", help="the path of a summaries entry")
    refresh_parser.add_argument("--force", action="store_true",
                                help="write them anew even when they are up to date")
    add_repo(refresh_parser, default=argparse.SUPPRESS)
    refresh_parser.set_defaults(handler=refresh_command)


def _statuses(args: argparse.Namespace) -> List[_native.SummaryStatus]:
    root = repo_root(args.repo)
    config_view.check(root)
    return _native.summary_status(root)


def show_list(args: argparse.Namespace) -> int:
    entries = _statuses(args)
    if not entries:
        print("no summaries are configured (summaries of .qn/config.yaml)")
        return 0
    colour = style.use_colour(sys.stdout)
    path_width = max(len(e.path) for e in entries)
    model_width = max(len(e.model) for e in entries)
    for e in entries:
        state = style.paint(e.state, style.RED, colour and e.state != "fresh")
        size = "" if e.summary is None else f" ({quarnet.engine.py_count_tokens(e.summary)} tokens)"
        print(f"{e.path:<{path_width}}  {e.model:<{model_width}}  {e.tokens:>7} tokens  {state}{size}")
    return 0


def show_text(args: argparse.Namespace) -> int:
    entries = [e for e in _statuses(args) if e.path == args.path]
    if not entries:
        raise CommandError(f"no summary of {args.path} is configured (summaries of .qn/config.yaml)")
    fresh = [e.summary for e in entries if e.summary is not None]
    if not fresh:
        raise CommandError(f"the summary of {args.path} is {entries[0].state}: "
                           "'qn summaries refresh' writes it")
    for summary in fresh:
        sys.stdout.write(summary + "\n")
    return 0


def refresh_command(args: argparse.Namespace) -> int:
    root = repo_root(args.repo)
    config_view.check(root)
    entries = _native.summary_status(root)
    known = [e.path for e in entries]
    for path in args.paths:
        if path not in known:
            raise CommandError(f"no summary of {path} is configured (summaries of .qn/config.yaml)")
    wanted: List[str] = []
    for e in entries:
        if (not args.paths or e.path in args.paths) and e.path not in wanted:
            wanted.append(e.path)
    for path in wanted:
        states = {e.state for e in entries if e.path == path}
        if states == {"empty"}:
            print(f"{path}: empty, nothing to summarise")
            continue
        if states == {"fresh"} and not args.force:
            print(f"{path}: up to date")
            continue
        refresh(root, path, force=args.force)
        print(f"{path}: written")
    return 0


def refresh(root: str, path: str, force: bool = False) -> None:
    """Writes the summaries of `path` that are out of date (all of them with
    `force`), saying so first: each is an agent run."""
    print(f"qn: summarising {path} ...", file=sys.stderr, flush=True)
    _native.refresh_summary(root, path, force=force)
