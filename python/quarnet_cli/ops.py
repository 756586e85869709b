"""`qn ops`: the repository workflows, one subcommand each.

Each workflow is one entry of WORKFLOWS: its name, its help texts, the options
it adds, and what it runs (one call of `quarnet.ops`). Every workflow also
takes `--repo`.
"""

from __future__ import annotations

import argparse
from dataclasses import dataclass
from typing import Callable, List

import quarnet
from quarnet_cli import commands

OPS_DESCRIPTION = """\
Workflows over the repository: each combines git (and gh, when it is
installed) with the configured agent, which writes commit messages and
repairs what stops the workflow (a failing lint check, rebase conflicts)."""

COMMIT_DESCRIPTION = """\
Commit the work in the repository: stage every change (new files included),
run the lint check (lint_check of .qn/config.yaml, run by sh; else ruff check
and ruff format --check on src/ and tests/ when they hold Python files),
and when it fails let the agent repair it once and check again. Then commit
what passed, with a message the agent writes from the staged diff
("qn commit: TITLE" and its body), unless --message gives one. With --push,
push the branch (the first push sets its upstream on origin; a rejected push
is tried once more with --force-with-lease) and open a draft pull request
with gh when none is open. Prints whether a commit was made."""

REBASE_DESCRIPTION = """\
Rebase the current branch onto ONTO (fetched first when it is origin/BRANCH).
When the rebase stops on conflicts it is backed out, the agent is asked once
to change the branch so that it can succeed, and the rebase is run a second
and last time; the repository is never left in the middle of a rebase. Then
push the branch, unless --no-push."""


@dataclass(frozen=True)
class Workflow:
    name: str
    help: str
    description: str
    add_arguments: Callable[[argparse.ArgumentParser], None]
    run: Callable[[argparse.Namespace], int]


def _commit_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--no-add", dest="add", action="store_false",
                        help="commit only what is already staged")
    parser.add_argument("--no-lint", dest="lint", action="store_false",
                        help="skip the lint check and its repair")
    parser.add_argument("--push", action="store_true", help="push the branch afterwards")
    parser.add_argument("--no-draft-pr", dest="draft_pr", action="store_false",
                        help="after --push, do not open a draft pull request")
    parser.add_argument("-m", "--message", metavar="TEXT",
                        help="the commit message, used as given (no agent writes one)")


def _commit(args: argparse.Namespace) -> int:
    made = quarnet.ops.py_commit_workflow(
        commands.repo_root(args.repo),
        add=args.add,
        lint=args.lint,
        push=args.push,
        create_draft_pr=args.draft_pr,
        message=args.message,
    )
    print("committed" if made else "nothing to commit")
    return 0


def _rebase_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("onto", metavar="ONTO", help="the branch or commit to rebase onto, e.g. origin/main")
    parser.add_argument("--no-push", dest="push", action="store_false",
                        help="leave the rebased branch unpushed")


def _rebase(args: argparse.Namespace) -> int:
    quarnet.ops.py_rebase_with_recovery(commands.repo_root(args.repo), args.onto, push=args.push)
    print(f"rebased onto {args.onto}")
    return 0


WORKFLOWS: List[Workflow] = [
    Workflow("commit", "stage, lint (agent repair), commit with an agent-written message",
             COMMIT_DESCRIPTION, _commit_arguments, _commit),
    Workflow("rebase", "rebase the branch, with one agent repair of conflicts, and push",
             REBASE_DESCRIPTION, _rebase_arguments, _rebase),
]


def add_parser(
    commands_action: "argparse._SubParsersAction[argparse.ArgumentParser]",
    add_repo: Callable[[argparse.ArgumentParser], None],
) -> None:
    """Adds `ops` and its workflows to qn's subcommands; `add_repo` adds the
    --repo option every command has."""
    group = commands_action.add_parser(
        "ops",
        help="run a repository workflow (commit, rebase)",
        description=OPS_DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    workflows = group.add_subparsers(dest="workflow", metavar="WORKFLOW", title="workflows")
    workflows.required = True
    for workflow in WORKFLOWS:
        parser = workflows.add_parser(
            workflow.name,
            help=workflow.help,
            description=workflow.description,
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        workflow.add_arguments(parser)
        add_repo(parser)
        parser.set_defaults(run_workflow=workflow.run)


def run(args: argparse.Namespace) -> int:
    run_workflow: Callable[[argparse.Namespace], int] = args.run_workflow
    return run_workflow(args)
