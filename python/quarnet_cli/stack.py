"""Stacked branches: `qn ops stack new`, `qn ops sync` and `qn status`.

A branch started on another branch's unmerged work (by `qn ops next` or
`qn ops stack new`) remembers that parent in the repository's git
configuration (branch.NAME.qnParent), and its pull request is opened
against the parent until the parent merges. The work itself is done by
`quarnet_cli._native`.
"""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any, Callable, Dict, List

from quarnet_cli import _native, branch_care, workflow_output
from quarnet_cli.options import add_command, add_repo
from quarnet_cli.report import note
from quarnet_cli.repository import repo_root

STACK_DESCRIPTION = """\
Stacked branches: work that builds on a branch whose pull request is not
merged yet. `qn ops next` on such a branch, and `qn ops stack new`, record
the new branch's parent; its pull request (qn ops pr) is opened against the
parent, and against the default branch once the parent has merged. qn ops
sync brings the whole stack up to date, and qn status shows it.

examples:
  qn ops stack new login-tests             # a child of this branch, here
  qn ops stack new login-ui --worktree     # in a new worktree beside this one"""

STACK_NEW_DESCRIPTION = """\
Start a branch NAME on the current one, recorded as its child: checked out
here, or with --worktree in a new linked worktree ROOT.NAME beside the main
one ("/" in NAME becomes "-"), opened in the editor and terminal that ide of
.qn/config.yaml names (not with --no-ide). Nothing is pushed yet; qn ops pr publishes
it against its parent. Prints the branch and where it is checked out.

examples:
  qn ops stack new login-tests             # a child of this branch, here
  qn ops stack new login-ui --worktree     # in a new worktree beside this one"""

SYNC_DESCRIPTION = """\
Bring the stack of the current branch up to date: its recorded parents down
to the default branch and every branch stacked on it, from any branch of
the stack. A branch whose parent has merged (a squash merge too) is rebased
onto origin's default branch with only its own commits (those after the
parent's tip it was based on); a branch whose parent has moved on is
rebased onto the parent's new tip. Each rebased branch that is on origin is
pushed (safely, as every workflow pushes), and its open pull request is
retargeted to its new parent. Conflicts get the agent's one repair as in
qn ops rebase; a branch that still cannot be rebased stops the sync, with
the branches before it done and the rest as they were. Each branch is
rebased in the worktree that has it checked out, else here; you end on the
branch you started on. Needs gh. Says on standard error what it did; prints synced, or stack up
to date when nothing moved.

examples:
  qn ops sync          # after a parent merged or moved on
  qn ops sync --json   # what was moved, as JSON"""

STATUS_DESCRIPTION = """\
The stack of the current branch at a glance: from the default branch up,
each branch with its parent, the commits it has that its parent lacks (+)
and those of the parent it lacks (-), its pull request (number, state,
draft, checks) and the worktree that has it checked out. The current branch
is marked with *. --json prints the same as one JSON object.

examples:
  qn status            # the stack of this branch
  qn status --json     # the same for scripts
  qn status --no-pr    # without asking gh"""


def _stack_new_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("name", metavar="NAME", help="the new branch")
    parser.add_argument("--worktree", action="store_true",
                        help="check it out in a new linked worktree ROOT.NAME instead of here")


def _stack_new(args: argparse.Namespace) -> int:
    outcome = _native.stack_new(repo_root(args.repo), args.name, worktree=args.worktree)
    status = workflow_output.finish(args, "stack", outcome, f"{outcome.new_branch} {outcome.worktree}",
                                    new_branch=outcome.new_branch, worktree=outcome.worktree)
    if args.worktree:
        sys.stdout.flush()
        branch_care.open_worktree(outcome.worktree, args)
    return status


def _sync(args: argparse.Namespace) -> int:
    outcome = _native.sync_stack(repo_root(args.repo))
    moved = any(fact.kind in ("restacked", "pr-retargeted", "push") for fact in outcome.facts)
    return workflow_output.finish(args, "sync", outcome, "synced" if moved else "stack up to date", synced=moved)


def add_ops_parsers(workflows: "argparse._SubParsersAction[argparse.ArgumentParser]",
                    checked: Callable[[Callable[[argparse.Namespace], int]], Callable[[argparse.Namespace], int]]
                    ) -> None:
    """Adds `stack new` and `sync` to qn ops's workflows; `checked` wraps a
    workflow as every workflow of qn ops is wrapped."""
    stack = add_command(workflows, "stack", "start a branch stacked on this one",
                        STACK_DESCRIPTION)
    actions = stack.add_subparsers(dest="stack_action", metavar="ACTION", title="actions")
    actions.required = True
    new = add_command(actions, "new", "start a branch NAME stacked on the current one", STACK_NEW_DESCRIPTION)
    _stack_new_arguments(new)
    branch_care.ide_arguments(new)
    workflow_output.add_options(new, dry_run=False)
    add_repo(new)
    new.set_defaults(handler=checked(_stack_new))
    sync = add_command(workflows, "sync", "rebase the stack of this branch after a parent merged or moved on",
                       SYNC_DESCRIPTION)
    workflow_output.add_options(sync, dry_run=False)
    add_repo(sync)
    sync.set_defaults(handler=checked(_sync))


def _row(branch: "_native.StackBranch") -> Dict[str, Any]:
    return {
        "branch": branch.branch, "parent": branch.parent, "stacked": branch.stacked,
        "ahead": branch.ahead, "behind": branch.behind, "worktree": branch.worktree,
        "pull_request": None if branch.pr_number is None else {
            "number": branch.pr_number, "state": branch.pr_state, "draft": branch.pr_draft,
            "base": branch.pr_base, "url": branch.pr_url, "checks": branch.checks},
    }


def _depths(stack: "_native.Stack") -> List[int]:
    depth = {stack.default_branch: 0}
    for branch in stack.branches:
        depth[branch.branch] = depth.get(branch.parent, 0) + 1
    return [depth[branch.branch] for branch in stack.branches]


def _pull_request(branch: "_native.StackBranch") -> str:
    if branch.pr_number is None:
        return "no pull request"
    words = [f"#{branch.pr_number}", (branch.pr_state or "").lower()]
    if branch.pr_draft:
        words.append("draft")
    if branch.checks:
        words.append(f"checks {branch.checks}")
    if branch.pr_state == "OPEN" and branch.pr_base != branch.parent:
        words.append(f"(based on {branch.pr_base}: qn ops sync)")
    return " ".join(words)


def _status(args: argparse.Namespace) -> int:
    stack = _native.stack_status(repo_root(args.repo), pull_requests=args.pull_requests)
    if args.json:
        print(json.dumps({"default_branch": stack.default_branch, "current": stack.current,
                          "branches": [_row(b) for b in stack.branches]}, indent=2))
        return 0
    lines = [(f"  {stack.default_branch}", "", "", "")]
    for branch, depth in zip(stack.branches, _depths(stack)):
        mark = "*" if branch.branch == stack.current else " "
        lines.append((f"{mark} {'  ' * depth}{branch.branch}", f"+{branch.ahead} -{branch.behind}",
                      _pull_request(branch) if args.pull_requests else "", branch.worktree or ""))
    widths = [max(len(line[i]) for line in lines) for i in range(3)]
    for line in lines:
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths + [0])).rstrip())
    if stack.current == stack.default_branch:
        note(f"on the default branch {stack.default_branch}: no stack")
    return 0


def add_status_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    """Adds `status` to qn's commands."""
    parser = add_command(commands, "status", "the stack of the current branch: parents, commits, pull requests",
                         STATUS_DESCRIPTION)
    parser.add_argument("--json", action="store_true", help="print the stack as one JSON object")
    parser.add_argument("--no-pr", dest="pull_requests", action="store_false",
                        help="do not ask gh about pull requests")
    add_repo(parser)
    parser.set_defaults(handler=_status)
