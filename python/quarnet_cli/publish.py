"""What `qn run` does with the agent's work when the configuration says
`push` or `pr`: once the agent has exited 0, what it left is committed by
the commit workflow (the lint check with its repair, a message the agent
writes, "qn STEP: TITLE"), the branch is pushed, and with `pr` its pull
request is opened or refreshed. --no-push and --no-pr leave it out for one
run; a failed or interrupted run publishes nothing; on the default branch
the work is committed and nothing is pushed."""

from __future__ import annotations

import argparse

from quarnet_cli import _native
from quarnet_cli.report import note, say


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--no-push", dest="push", action="store_false",
        help="this once, neither push nor open a pull request (push and pr of .qn/config.yaml)")
    parser.add_argument(
        "--no-pr", dest="pr", action="store_false",
        help="this once, open or refresh no pull request (pr of .qn/config.yaml)")


def after_run(root: str, step: str, exit_code: int, args: argparse.Namespace) -> None:
    """Commits, pushes and publishes what the agent left, as configured.
    A pull request needs the branch on origin, so `pr` pushes it whatever
    `push` says; --no-push keeps everything on this machine. On the default
    branch the work is committed but neither pushed nor proposed: push and
    pr publish feature branches, and the main line takes work only through
    them."""
    keys = _native.workflow_keys(root)
    pr = keys.pr and args.pr and args.push
    push = (keys.push or keys.pr) and args.push
    if not (push or pr):
        return
    if exit_code != 0:
        note(f"the agent exited with status {exit_code}: nothing was committed or pushed")
        return
    if keys.on_default_branch:
        pr = push = False
    # With pr, publishing the pull request pushes the branch.
    outcome = _native.commit_workflow(root, push=push and not pr, create_draft_pr=False, task=step)
    _tell(outcome)
    if keys.on_default_branch:
        if not outcome.made:
            note("the agent left nothing to commit")
        note("nothing was pushed: push and pr publish feature branches, not the default branch")
        return
    if not outcome.made:
        note("the agent left nothing to commit; the branch is published as it is")
    if pr:
        result = _native.create_or_update_pr(root, lint=False)
        _tell(result)
        state = "opened" if result.created else "updated" if result.updated else "unchanged:"
        say(f"pull request {state} {result.url}")


def _tell(outcome: "_native.WorkflowOutcome") -> None:
    for fact in outcome.facts:
        if fact.kind != "pr-created":
            say(fact.text)
