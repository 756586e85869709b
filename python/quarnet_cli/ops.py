"""`qn ops`: the repository workflows, one subcommand each, and `undo`.

Each workflow is one entry of WORKFLOWS: its name, its help texts, the options
it adds, and what it runs (one workflow of `quarnet_cli._native`, which takes
the same arguments as its `quarnet.ops` function, records a recovery point
before the first change and reports what was done, or its dry run). Every
workflow also takes `--repo` and the options of workflow_output (--json, -v,
--dry-run, --no-open), and speaks by its conventions.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional

from quarnet_cli import _native, abandon, branch_care, config_view, stack, workflow_output
from quarnet_cli.options import add_command, add_repo
from quarnet_cli.report import CommandError
from quarnet_cli.repository import repo_root

OPS_DESCRIPTION = """\
Workflows over the repository: each combines git (and gh, when it is
installed) with the configured agent, which writes commit messages and
repairs what stops the workflow (a failing lint check, rebase conflicts).

None starts in the middle of your own merge, rebase, cherry-pick or revert,
or with unmerged files; none force-pushes over commits it has not
integrated, or treats the default branch as a feature branch. Before its
first change each records a recovery point of the worktree, and
`qn ops undo` brings the branch, the index and the files back.

Each says on standard error what it does as it goes (a line per step, on a
terminal or with -v) and what it did; standard output carries only its
result, or with --json one JSON object. --dry-run prints the plan instead,
changing nothing.

examples:
  qn ops commit --push                # commit everything, push, open a draft pull request
  b=$(qn ops next)                    # queue this branch's merge, start the next one
  qn ops land --dry-run --json        # what landing would do, for a script"""

COMMIT_DESCRIPTION = """\
Commit the work in the repository: stage every change (new files included),
run the lint check (lint_check of .qn/config.yaml, run by sh; else ruff check
and ruff format --check on src/ and tests/ when they hold Python files),
and when it fails let the agent repair it once and check again. Then commit
what passed, with a message the agent writes from the staged diff
("qn commit: TITLE" and its body), unless --message gives one. With --push,
push the branch (the first push sets its upstream on origin; a push refused
because the remote branch moved on is tried once more with a lease, and only
when what it replaces has been part of the branch here; the default branch is
never forced) and open a draft pull request with gh when none is open.
Commits the lint repair made on its own count as the commit; a repair that
moves the branch elsewhere or throws your changes away fails the workflow
(qn ops undo brings them back). Prints whether a commit was made.

examples:
  qn ops commit                      # stage all, lint, commit with an agent-written message
  qn ops commit -m "fix typo" --push # your message; push and open a draft pull request
  qn ops commit --dry-run            # what would be committed and pushed"""

REBASE_DESCRIPTION = """\
Rebase the current branch onto ONTO (fetched first when it is origin/BRANCH).
When the rebase stops on conflicts it is backed out, the agent is asked once
to change the branch so that it can succeed, and the rebase is run a second
and last time; the repository is never left in the middle of a rebase of
qn's (a rebase the agent starts and leaves unfinished stays, and qn says how
to finish it). Then push the branch, unless --no-push.

examples:
  qn ops rebase                      # onto origin's default branch, then push
  qn ops rebase origin/release --no-push
  qn ops rebase --dry-run            # how far behind, what would be pushed"""

PR_DESCRIPTION = """\
Publish the branch as a pull request (needs gh, signed in). First the lint
check (as in commit; --no-lint skips it), then the local default branch is
brought up to date when it is checked out and clean, pending work is
committed with an agent-written message and pushed, and the branch is
rebased onto origin's default branch when that has moved on. Then, without an
open pull request, the agent writes a title and a body and one is opened
against the right base: the branch its worktree tracks when that is another
branch whose pull request is not merged yet (stacked branches), else the
default branch. An open pull request gets a new title and body when there is
something new on it, when it is a draft (it is then marked ready) or with
--refresh. The pull request's page is opened in the browser. Prints whether
it was created, updated or left as it was, and its address.

examples:
  qn ops pr                          # open or refresh the pull request, open its page
  qn ops pr --no-open --json         # for scripts: the address in a JSON record
  qn ops pr --dry-run                # create or update, against which base"""

LAND_DESCRIPTION = """\
Finish the branch: commit and push pending work (with --strict, refuse to
run with uncommitted changes instead), rebase it onto origin's default
branch, and empty its scratch/ folder (links in it are removed, never what
they point to; a mount or a git repository in it is left in place, and named),
committing the removal. Then, with --local, merge it into the
default branch in this worktree (a merge commit; nothing is pushed) and
delete the branch on origin; otherwise the agent rewrites the title and body
of its pull request, which is marked ready and set to squash-merge once its
checks pass (gh's auto-merge), and its page is opened. Without an open pull
request it fails, unless --create-pr opens one first. A merge that stops on
conflicts leaves the default branch as it was. The default branch itself is
never landed. --worktree lands
another worktree of the repository: a path, or the name NAME of a worktree
in the folder ROOT.NAME beside the main one ("/" in NAME becomes "-").
land of .qn/config.yaml (gh or local) chooses between the two ways when
neither --local nor --gh is given; with autoprune, merged branches are
pruned afterwards (see qn ops prune).

examples:
  qn ops land                        # queue the squash merge (asks first on a terminal)
  qn ops land --local --yes          # merge into the default branch here, no question
  qn ops land --dry-run              # what would be committed, rebased, merged, deleted"""

NEXT_DESCRIPTION = """\
End the work on this branch and start the next one in the same worktree.
When the branch's pull request is already merged, the default branch is
checked out and brought up to date first, so the next branch starts from
the merged work. Pending work is committed and pushed, the branch is rebased
onto origin's default branch (not with --no-rebase), and its pull request is
set to squash-merge once its checks pass, with an agent-written title and
body; --create-pr opens one first when there is none, and --block waits (up
to ten minutes, Ctrl-C stops) until it is merged. The new branch is named by
branch_names in .qn/config.yaml (default: user, task, time and two words),
with the task --wave, else the worktree's name, else the branch's; it starts
at the current commit and is pushed with its upstream. Prints its name.
Then the worktree is opened in the editor and terminal that ide of
.qn/config.yaml names (cursor, on the folder or its workspace file; a new
warp tab in the folder), each where it is installed (not with --no-ide),
and with autoprune merged branches are pruned (see qn ops prune).

examples:
  b=$(qn ops next)                   # the new branch's name, alone on standard output
  qn ops next --create-pr --block    # open a pull request, wait for its merge
  qn ops next --dry-run              # the plan, and a name like the new branch's"""

ABANDON_DESCRIPTION = """\
Throw a branch away: close its pull request, delete it on origin, remove the
worktree that has it checked out (changes in it are lost) and delete the
local branch; a branch no worktree has checked out loses its pull request,
its branch on origin and the local branch. Nothing happens when that
worktree has uncommitted or untracked changes, unless --force. Before it
asks, qn says when the branch has commits that no other branch, remote
branch or tag has. On a terminal qn asks before it starts; without one,
--yes is needed. Says on standard error what was done (each deleted branch
with the commit it was at) and what was kept and why; the branch checked out in the main
worktree is kept (git deletes neither), and qn then exits with status 1.

examples:
  qn ops abandon --dry-run           # what would be closed, deleted and removed
  qn ops abandon --branch old --yes  # another worktree's branch, without asking
  qn ops abandon --force             # also when its worktree has changes"""


@dataclass(frozen=True)
class Workflow:
    name: str
    help: str
    description: str
    add_arguments: Callable[[argparse.ArgumentParser], None]
    run: Callable[[argparse.Namespace], int]
    dry_run: bool = True  # has --dry-run
    opens_page: bool = False  # has --no-open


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
    repo = repo_root(args.repo)
    options = dict(add=args.add, lint=args.lint, push=args.push, create_draft_pr=args.draft_pr,
                   message=args.message)
    if args.dry_run:
        return workflow_output.show_plan(args, "commit", _native.plan_commit(repo, **options))
    outcome = _native.commit_workflow(repo, **options)
    return workflow_output.finish(args, "commit", outcome, "committed" if outcome.made else "nothing to commit",
                                  committed=outcome.made)


def _rebase_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("onto", metavar="ONTO", nargs="?",
                        help="the branch or commit to rebase onto (default: origin's default branch, "
                        "e.g. origin/main)")
    parser.add_argument("--no-push", dest="push", action="store_false",
                        help="leave the rebased branch unpushed")


def _rebase(args: argparse.Namespace) -> int:
    repo = repo_root(args.repo)
    onto = args.onto if args.onto is not None else f"origin/{_native.default_branch(repo)}"
    if args.dry_run:
        return workflow_output.show_plan(args, "rebase", _native.plan_rebase(repo, onto, push=args.push))
    outcome = _native.rebase_with_recovery(repo, onto, push=args.push)
    return workflow_output.finish(args, "rebase", outcome, f"rebased onto {onto}", onto=onto)


def _no_lint(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--no-lint", dest="lint", action="store_false",
                        help="skip the lint check and its repair")


def _create_pr(parser: argparse.ArgumentParser, help: str) -> None:
    parser.add_argument("--create-pr", action="store_true", help=help)


def _pr_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--refresh", action="store_true",
                        help="rewrite the open pull request's title and body even when nothing is new")
    _no_lint(parser)


def _pr(args: argparse.Namespace) -> int:
    repo = repo_root(args.repo)
    if args.dry_run:
        return workflow_output.show_plan(args, "pr", _native.plan_pr(repo, refresh=args.refresh, lint=args.lint))
    result = _native.create_or_update_pr(repo, refresh=args.refresh, lint=args.lint)
    state = "created" if result.created else "updated" if result.updated else "unchanged"
    return workflow_output.finish(args, "pr", result, f"{state} {result.url}", state=state)


def _land_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--strict", action="store_true",
                        help="refuse uncommitted changes instead of committing them")
    how = parser.add_mutually_exclusive_group()
    how.add_argument("--local", dest="local", action="store_true", default=None,
                     help="merge into the default branch here and delete the remote branch, "
                     "instead of queueing the pull request's merge (default: land of .qn/config.yaml)")
    how.add_argument("--gh", dest="local", action="store_false",
                     help="queue the pull request's squash merge with gh (the default unless land of "
                     ".qn/config.yaml is local)")
    _create_pr(parser, "open a pull request when there is none, instead of failing")
    parser.add_argument("--worktree", metavar="NAME|PATH",
                        help="the worktree to land: a path, or a worktree name (ROOT.NAME beside the main one)")
    _no_lint(parser)
    parser.add_argument("-y", "--yes", action="store_true",
                        help="do not ask before landing (without a terminal nobody is asked)")


def _land_locally(root: str, args: argparse.Namespace) -> bool:
    """--local or --gh, else land of the configuration."""
    if args.local is not None:
        return bool(args.local)
    land = _native.workflow_keys(root).land
    if land not in ("gh", "local"):
        raise CommandError(f"land of .qn/config.yaml is '{land}': it is gh or local")
    return land == "local"


def _land(args: argparse.Namespace) -> int:
    repo = repo_root(args.repo)
    local = _land_locally(repo, args)
    options = dict(strict=args.strict, local=local, create_pr=args.create_pr, worktree=args.worktree,
                   lint=args.lint)
    if args.dry_run:
        return workflow_output.show_plan(args, "land", _native.plan_land(repo, **options))
    if not args.yes and _on_terminal():
        # The plan is the question: what would be merged or queued, and where.
        plan = _native.plan_land(repo, **options)
        sys.stderr.write("\n".join(workflow_output.plan_lines("land", plan)) + "\n")
        what = "Merge it here" if local else "Queue its merge"
        if not _ask(f"{what}?"):
            print("nothing landed")
            return 1
    outcome = _native.land(repo, **options)
    status = workflow_output.finish(args, "land", outcome, "landed" if local else "merge queued", local=local)
    sys.stdout.flush()
    branch_care.autoprune(repo)
    return status


def _next_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--block", action="store_true",
                        help="wait until the open pull request is merged (at most ten minutes)")
    _create_pr(parser, "open a pull request when the branch has none")
    parser.add_argument("--no-rebase", dest="rebase", action="store_false",
                        help="do not rebase onto origin's default branch first")
    parser.add_argument("--wave", metavar="NAME", help="the task named in the new branch's name")
    branch_care.ide_arguments(parser)


def _next(args: argparse.Namespace) -> int:
    repo = repo_root(args.repo)
    options = dict(block=args.block, create_pr=args.create_pr, rebase=args.rebase, wave_name=args.wave)
    if args.dry_run:
        return workflow_output.show_plan(args, "next", _native.plan_next(repo, **options))
    result = _native.next_branch(repo, **options)
    status = workflow_output.finish(args, "next", result, result.new_branch, new_branch=result.new_branch)
    sys.stdout.flush()
    branch_care.open_worktree(repo, args)
    branch_care.autoprune(repo)
    return status


def _abandon_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--branch", metavar="NAME", help="the branch to abandon (default: the current one)")
    parser.add_argument("--force", action="store_true", help="also when its worktree has uncommitted changes")
    parser.add_argument("-y", "--yes", action="store_true", help="do not ask for confirmation")


def _on_terminal() -> bool:
    return sys.stdin.isatty() and sys.stderr.isatty()


def _ask(question: str) -> bool:
    sys.stderr.write(f"{question} [y/N] ")
    sys.stderr.flush()
    return sys.stdin.readline().strip().lower() in ("y", "yes")


def _confirmed(args: argparse.Namespace, question: str, refusal: str) -> bool:
    """Whether the user agrees (or gave --yes). Without a terminal to ask
    on, --yes is required: `refusal` says so."""
    if args.yes:
        return True
    if not _on_terminal():
        raise CommandError(refusal)
    return _ask(question)


def _abandon(args: argparse.Namespace) -> int:
    repo = repo_root(args.repo)
    if args.dry_run:
        return workflow_output.show_plan(args, "abandon",
                                         _native.plan_abandon(repo, branch=args.branch, force=args.force))
    return abandon.abandon(args, repo, _confirmed)


def _prune(args: argparse.Namespace) -> int:
    return branch_care.prune(repo_root(args.repo), args)


UNDO_DESCRIPTION = """\
Take back the last qn ops workflow of this worktree. Before a workflow
changes anything, qn records a recovery point: the branch checked out and
its tip, the index, and the files (untracked ones too, and the ignored ones
under scratch/), kept by git under refs/qn/recovery/ (a clone does not
fetch them). undo restores the latest point of this worktree, or of a
worktree that abandon removed (it is added again): the branch checked out,
its tip, the index and the files. Branches made since stay, and are named.
What happened outside the worktree (pushes, pull requests, remote
deletions, other branches moved) is not taken back: undo lists it, with the
command that would take each back. It says what it will do and asks first;
--yes skips the question and is needed without a terminal. The files as
they were just before the undo are kept in a commit whose id it prints.
Each undo uses its point up, so the next one goes a step further back. The
20 newest points of each worktree are kept.

examples:
  qn ops undo             # show what would be restored, ask, restore it
  qn ops undo --list      # the recovery points, newest first
  qn ops undo --yes       # restore without asking (scripts)"""


def _undo_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--list", action="store_true", help="list the recovery points, newest first")
    parser.add_argument("-y", "--yes", action="store_true", help="do not ask for confirmation")


def _when(time_ms: int) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(time_ms / 1000))


def _where(branch: Optional[str], head: str) -> str:
    return f"{branch or 'a detached HEAD'} at {head[:7]}" if head else f"{branch} (no commit yet)"


def _point_record(point: "_native.RecoveryPoint") -> Dict[str, Any]:
    return {"ref": point.ref, "time_ms": point.time_ms, "workflow": point.workflow, "worktree": point.worktree,
            "branch": point.branch, "head": point.head or None}


def _undo(args: argparse.Namespace) -> int:
    repo = repo_root(args.repo)
    if args.list:
        points = _native.recovery_points(repo)
        if args.json:
            print(json.dumps([_point_record(point) for point in points], indent=2))
        for point in points if not args.json else []:
            print(f"{_when(point.time_ms)}  {point.workflow:<8} {_where(point.branch, point.head):<40} "
                  f"{point.worktree}")
        return 0
    plan = _native.undo_plan(repo)
    if plan is None:
        raise CommandError("nothing to undo: no qn ops workflow has recorded a recovery point here")
    point = plan.point
    lines = [f"Undo qn ops {point.workflow} of {_when(point.time_ms)} in {point.worktree}:"]
    if plan.worktree_gone:
        lines.append(f"  add the removed worktree {point.worktree} again")
    now = "" if plan.worktree_gone else f" (now {_where(plan.branch_now, plan.head_now)})"
    lines.append(f"  check out {_where(point.branch, point.head)}{now}")
    lines.append("  put the index and the files back as they were")
    if plan.kept_branches:
        lines.append("Branches made since stay: " + ", ".join(plan.kept_branches))
    if plan.not_undone:
        lines.append("Not taken back (the command that would, where there is one):")
        for what, command in zip(plan.not_undone, plan.not_undone_commands):
            lines.append(f"  {what}" + (f":\n      {command}" if command else ""))
    # With --json the plan is said on standard error, the record alone is the result.
    print("\n".join(lines), file=sys.stderr if args.json else sys.stdout, flush=True)
    if not _confirmed(args, "Go ahead?", "undo changes the worktree: confirm with --yes"):
        print(json.dumps({"workflow": "undo", "undone": False}) if args.json else "nothing undone")
        return 1
    saved = _native.undo(repo, point.ref)
    if args.json:
        print(json.dumps({"workflow": "undo", "undone": True, "point": _point_record(point), "saved": saved,
                          "kept_branches": list(plan.kept_branches),
                          "not_undone": [{"what": what, "command": command or None}
                                         for what, command in zip(plan.not_undone, plan.not_undone_commands)]},
                         indent=2))
    else:
        print(f"undone; the files as they were before the undo are kept in commit {saved}")
    return 0


WORKFLOWS: List[Workflow] = [
    Workflow("commit", "stage, lint (agent repair), commit with an agent-written message",
             COMMIT_DESCRIPTION, _commit_arguments, _commit),
    Workflow("rebase", "rebase the branch, with one agent repair of conflicts, and push",
             REBASE_DESCRIPTION, _rebase_arguments, _rebase),
    Workflow("pr", "open or refresh the branch's pull request, with an agent-written description",
             PR_DESCRIPTION, _pr_arguments, _pr, opens_page=True),
    Workflow("land", "finish the branch: local merge, or the pull request's queued squash merge",
             LAND_DESCRIPTION, _land_arguments, _land, opens_page=True),
    Workflow("next", "queue this branch's merge and start the next branch here",
             NEXT_DESCRIPTION, _next_arguments, _next),
    Workflow("abandon", "close the pull request, delete the branch everywhere, remove its worktree",
             ABANDON_DESCRIPTION, _abandon_arguments, _abandon),
    Workflow("prune", "remove the branches whose pull request has merged, with their worktrees",
             branch_care.PRUNE_DESCRIPTION, branch_care.prune_arguments, _prune),
    Workflow("undo", "take back the last workflow here: branch, index and files as they were",
             UNDO_DESCRIPTION, _undo_arguments, _undo, dry_run=False),
]


def _checked(run: Callable[[argparse.Namespace], int]) -> Callable[[argparse.Namespace], int]:
    """The workflow, after the warnings about its configuration: every
    workflow reads it, and a rejected file means other settings (another
    lint check, another agent)."""
    def checked(args: argparse.Namespace) -> int:
        config_view.check(repo_root(args.repo))
        workflow_output.configure(args)
        return run(args)
    return checked


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    """Adds `ops` and its workflows to qn's subcommands."""
    group = add_command(commands, "ops",
                        "run a repository workflow (commit, rebase, pr, land, next, abandon, prune, stack, sync), or undo one",
                        OPS_DESCRIPTION)
    workflows = group.add_subparsers(dest="workflow", metavar="WORKFLOW", title="workflows")
    workflows.required = True
    for workflow in WORKFLOWS:
        parser = add_command(workflows, workflow.name, workflow.help, workflow.description)
        workflow.add_arguments(parser)
        workflow_output.add_options(parser, dry_run=workflow.dry_run, no_open=workflow.opens_page)
        add_repo(parser)
        parser.set_defaults(handler=_checked(workflow.run))
    stack.add_ops_parsers(workflows, _checked)
