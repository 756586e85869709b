"""`qn ops prune` and what follows `qn ops next` and `qn ops land` as the
configuration asks: the merged branches pruned (autoprune, at most once per
its poll interval) and the worktree opened in the editor and terminal
(ide)."""

from __future__ import annotations

import argparse
from typing import Any, Dict, List

from quarnet_cli import _native, workflow_output
from quarnet_cli.report import note, say, warn

PRUNE_DESCRIPTION = """\
Remove the local branches whose pull request has been merged, with the
worktrees that have them checked out (gh is asked about each branch; a
branch with an open pull request stays). A branch stays, named with its
reason, when its worktree has uncommitted or untracked changes, notes
under scratch/ that git ignores, or an unfinished merge or rebase, when it has commits that no remote branch and
not its merged pull request hold, or when the main worktree has it checked
out; the default branch and the branch checked out here are never pruned.
Nothing is forced: git removes only a clean worktree, and a branch only
while it points where it did when it was checked. With autoprune in
.qn/config.yaml, qn ops next and qn ops land prune afterwards, at most once
per poll_interval_seconds. --dry-run prints the plan and changes nothing;
--json prints the result as one JSON object (pruned and kept, each with its
branch, worktree, commit, pull request and reason).

examples:
  qn ops prune --dry-run             # which merged branches would go, and which stay
  qn ops prune                       # remove them"""


def prune_arguments(parser: argparse.ArgumentParser) -> None:
    """Nothing beyond the options every workflow has (--dry-run among them)."""


def _entry(entry: "_native.PruneEntry") -> str:
    worktree = f" and its worktree {entry.worktree}" if entry.worktree else ""
    return f"{entry.branch}{worktree} (pull request #{entry.number} merged)"


def _lines(outcome: "_native.WorkflowOutcome", dry_run: bool) -> List[str]:
    verb = "would prune" if dry_run else "pruned"
    lines = [f"{verb} {_entry(entry)}" for entry in outcome.pruned]
    lines += [f"kept {entry.branch}: {entry.reason}" for entry in outcome.kept]
    return lines


def _entry_record(entry: "_native.PruneEntry") -> Dict[str, Any]:
    return {"branch": entry.branch, "worktree": entry.worktree or None, "commit": entry.commit,
            "pull_request": {"number": entry.number, "url": entry.url}, **({"reason": entry.reason}
                                                                          if entry.reason else {})}


def prune(root: str, args: argparse.Namespace) -> int:
    """The result lines (or with --json one record) on standard output: each
    branch pruned, or with --dry-run to be pruned, and each kept."""
    outcome = _native.prune_merged(root, dry_run=args.dry_run)
    lines = _lines(outcome, args.dry_run)
    return workflow_output.finish(args, "prune", outcome, "\n".join(lines) if lines else "nothing to prune",
                                  dry_run=args.dry_run,
                                  pruned=[_entry_record(entry) for entry in outcome.pruned],
                                  kept=[_entry_record(entry) for entry in outcome.kept])


def autoprune(root: str) -> None:
    """The prune autoprune asks for, when its turn has come; what it did is
    told on standard error, and a failure is a warning: the workflow before
    it has done its work."""
    if not _native.claim_autoprune(root):
        return
    try:
        outcome = _native.prune_merged(root)
    except RuntimeError as error:
        if type(error) is not RuntimeError:
            raise
        warn(f"autoprune: {error}")
        return
    for line in _lines(outcome, dry_run=False):
        say(f"autoprune: {line}")


def ide_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--no-ide", dest="ide", action="store_false",
                        help="do not open the worktree in the editor and terminal of ide in .qn/config.yaml")


def open_worktree(root: str, args: argparse.Namespace) -> None:
    """Opens the worktree in the configured editor and terminal, each where
    it is installed, unless --no-ide."""
    if not args.ide:
        return
    for launch in _native.open_in_ide(root):
        if launch.note:
            note(f"{launch.program}: {launch.note}")
        say(f"opened {root} in {launch.program}")
