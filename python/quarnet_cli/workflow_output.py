"""How every `qn ops` command speaks, in one place so that each workflow
(and each one added later) follows the same conventions:

- standard output carries only the command's result: its documented line,
  or with --json one JSON object (`record`), or with --dry-run the plan;
- standard error carries the rest: a line as each step starts
  ("qn: push: origin feature", on a terminal or with -v; written by the
  engine as the step starts), then what was done ("qn: committed 1a2b3c4
  ...", "qn: pushed feature to origin", "qn: opened pull request URL");
- on a terminal, a repair agent's work is shown as `qn run` shows it, on
  standard error;
- --dry-run reads the repository (git, and gh's read-only questions) and
  prints the plan, changing nothing and starting no agent.

A workflow command calls `add_options` on its parser, `configure` before
it runs, and `finish` or `show_plan` with what the engine answered."""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any, Dict, List, Optional

from quarnet_cli import _native, style
from quarnet_cli.report import say


def add_options(parser: argparse.ArgumentParser, dry_run: bool = True, no_open: bool = False) -> None:
    parser.add_argument("--json", action="store_true",
                        help="print the result as one JSON object on standard output (fields: see the README)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="print a line on standard error as each step starts (the default on a terminal)")
    if dry_run:
        parser.add_argument("-n", "--dry-run", action="store_true",
                            help="print what would be done, changing nothing and starting no agent")
    if no_open:
        parser.add_argument("--no-open", dest="open_page", action="store_false",
                            help="do not open the pull request's page in the browser")


def configure(args: argparse.Namespace) -> None:
    """Sets the engine's step lines, page opening, and, on a terminal, the
    live view of a repair agent's work (on standard error) for this command."""
    terminal = sys.stderr.isatty()
    _native.workflow_settings(steps=bool(args.verbose or terminal),
                              open_pages=getattr(args, "open_page", True),
                              live_agents=style.use_colour(sys.stderr) if terminal else None)


def _fact_record(fact: "_native.WorkflowFact") -> Dict[str, Any]:
    record: Dict[str, Any] = {"kind": fact.kind, "text": fact.text}
    for name in ("commit", "subject", "branch", "remote", "previous", "url", "path", "reason"):
        value = getattr(fact, name)
        if value:
            record[name] = value
    if fact.number:
        record["number"] = fact.number
    if fact.kind == "push":
        record["forced"] = fact.forced
    if fact.kind == "commit":
        record["by_agent"] = fact.by_agent
    return record


def record(workflow: str, outcome: "_native.WorkflowOutcome", **result: Any) -> Dict[str, Any]:
    """The JSON result of a workflow: what it answered (`result`) and what
    it did, gathered from its facts."""
    facts = list(outcome.facts)
    pull_request: Optional[Dict[str, Any]] = None
    for fact in facts:
        if fact.kind.startswith("pr-") or fact.kind == "merge-queued":
            pull_request = pull_request or {"number": None, "url": None}
            if fact.number:
                pull_request["number"] = fact.number
            if fact.url:
                pull_request["url"] = fact.url
    if outcome.url:
        pull_request = pull_request or {"number": None, "url": None}
        pull_request["url"] = outcome.url
    if pull_request is not None:
        pull_request.update(created=any(f.kind == "pr-created" for f in facts),
                            updated=outcome.updated or any(f.kind == "pr-edited" for f in facts),
                            ready=any(f.kind == "pr-ready" for f in facts),
                            merge_queued=any(f.kind == "merge-queued" for f in facts))
    return {
        "workflow": workflow,
        **result,
        "commits": [{"id": f.commit, "subject": f.subject, "by_agent": f.by_agent}
                    for f in facts if f.kind == "commit"],
        "pushed": [{"remote": f.remote, "branch": f.branch, "commit": f.commit or None, "forced": f.forced}
                   for f in facts if f.kind == "push"],
        "pull_request": pull_request,
        "merged": [{"branch": f.branch, "into": f.previous, "commit": f.commit}
                   for f in facts if f.kind == "merged"],
        "deleted": [{"branch": f.branch, "remote": f.remote or None}
                    for f in facts if f.kind in ("branch-deleted", "remote-branch-deleted")],
        "left": [{"path": f.path, "reason": f.reason} for f in facts if f.kind == "left"],
        "facts": [_fact_record(f) for f in facts],
        "recovery_point": outcome.recovery_point,
    }


def finish(args: argparse.Namespace, workflow: str, outcome: "_native.WorkflowOutcome", line: str,
           **result: Any) -> int:
    """Says on standard error what the workflow did, then prints its result:
    `line`, or with --json its record."""
    for fact in outcome.facts:
        say(fact.text)
    if args.json:
        print(json.dumps(record(workflow, outcome, **result), indent=2))
    else:
        print(line)
    return 0


def plan_lines(workflow: str, plan: "_native.WorkflowPlan") -> List[str]:
    where = f"branch {plan.branch}" if plan.branch else "a detached HEAD"
    lines = [f"qn ops {workflow} would work on {where} in {plan.worktree}:"]
    lines += [f"  {step.name}" + (f": {step.detail}" if step.detail else "") for step in plan.steps]
    if not plan.steps:
        lines.append("  nothing to do")
    if plan.changes:
        lines.append("uncommitted changes:")
        lines += [f"  {change}" for change in plan.changes]
    return lines


def show_plan(args: argparse.Namespace, workflow: str, plan: "_native.WorkflowPlan") -> int:
    """Prints a dry run's plan: the steps, and the changes it would commit."""
    if args.json:
        print(json.dumps({
            "workflow": workflow,
            "dry_run": True,
            "worktree": plan.worktree,
            "branch": plan.branch or None,
            "default_branch": plan.default_branch or None,
            "steps": [{"name": s.name, "detail": s.detail} for s in plan.steps],
            "changes": list(plan.changes),
        }, indent=2))
    else:
        print("\n".join(plan_lines(workflow, plan)))
    return 0
