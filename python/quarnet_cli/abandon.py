"""`qn ops abandon`: what would be thrown away is said before the question,
and what was done and what was kept (with the reason) after it.

A branch checked out in a worktree goes through the abandon workflow of
`quarnet.ops` (with its refusals); a branch no worktree has is abandoned
too (its pull request, the branch on origin and the local branch)."""

from __future__ import annotations

import argparse
import json
from typing import Callable

from quarnet_cli import _native, workflow_output
from quarnet_cli.report import CommandError, say, warn

Confirm = Callable[[argparse.Namespace, str, str], bool]


def abandon(args: argparse.Namespace, repo: str, confirmed: Confirm) -> int:
    plan = _native.abandon_plan(repo, args.branch)
    name = plan.branch
    if not plan.local and not plan.remote:
        raise CommandError(f"no branch named {name} here or on origin")
    if plan.unique_commits:
        count = plan.unique_commits
        warn(f"{name} (at {plan.tip[:7]}) has {count} commit{'s' if count != 1 else ''} that no other branch, "
             "remote branch or tag has: abandoning it loses them")
    steps = ["close its pull request", "delete it on origin"]
    if plan.worktree and not plan.main_worktree:
        steps.append(f"remove its worktree {plan.worktree}")
    if plan.local:
        steps.append("delete it locally")
    question = f"Abandon branch {name}: {', '.join(steps[:-1])} and {steps[-1]}?"
    if not confirmed(args, question, "abandon deletes a worktree and branches: confirm with --yes"):
        print("nothing abandoned")
        return 1
    if plan.worktree:
        outcome = _native.abandon_branch(repo, branch=name, force=args.force)
    else:
        outcome = _native.abandon_unchecked_out(repo, name)
    kinds = {fact.kind for fact in outcome.facts}
    if "pr-closed" not in kinds and plan.remote:
        say(f"kept the pull request of {name}, if it has one: gh closed none")
    if plan.local and "branch-deleted" not in kinds:
        # The branch is still there: what was done is said, and the command fails.
        for fact in outcome.facts:
            say(fact.text)
        if args.json:
            print(json.dumps(workflow_output.record("abandon", outcome, abandoned=False), indent=2))
        raise CommandError(f"{name} still exists")
    return workflow_output.finish(args, "abandon", outcome, "abandoned", abandoned=True)
