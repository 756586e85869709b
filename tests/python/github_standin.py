"""A gh stand-in that keeps pull requests across calls, as the service does.

`GitHub` installs a `gh` program first on PATH whose pull requests live in a
JSON file (number, head, base, title, body, draft, state, the queued merge,
checks). It answers the `pr` subcommands the workflows use (create, list,
view, edit, ready, merge --squash --auto, close, diff) as gh does, including
gh's own texts for a branch without a pull request and for a draft that is
asked to auto-merge. A test merges a pull request with `merge` (a squash
commit on the base branch of the bare origin), makes every call fail with
`fail`, and reads what was asked with `calls`.
"""

from __future__ import annotations

import json
import os
import stat
import subprocess
import sys
from pathlib import Path
from typing import List, Optional

import pytest

SCRIPT = r'''
import json, os, subprocess, sys, tempfile

STATE = os.environ.get("QN_TEST_GH_STATE") or __STATE__

def load():
    with open(STATE) as f:
        return json.load(f)

def save(data):
    with open(STATE + ".tmp", "w") as f:
        json.dump(data, f, indent=1)
    os.replace(STATE + ".tmp", STATE)

def git(*args):
    out = subprocess.run(["git", *args], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None

def fail(text, code=1):
    sys.stderr.write(text + "\n")
    sys.exit(code)

def url(data, pr):
    return "https://github.com/%s/pull/%d" % (data["repo"], pr["number"])

def current_head(pushed=False):
    """The head branch gh takes for the current branch: the remote branch it
    tracks (branch.NAME.merge), else its own name. For a new pull request
    (`pushed`), the tracked branch only when origin has it at HEAD; else the
    branch's own name."""
    branch = git("symbolic-ref", "--short", "HEAD")
    if branch is None:
        fail("could not determine current branch: not on any branch")
    merge = git("config", "--get", "branch.%s.merge" % branch)
    tracked = merge[len("refs/heads/"):] if merge and merge.startswith("refs/heads/") else None
    if tracked and (not pushed or git("rev-parse", "refs/remotes/origin/" + tracked) == git("rev-parse", "HEAD")):
        return tracked
    return branch

def find(data, which):
    """The pull request a command names: a number, a branch, or (none) the
    current branch's; an open one before the newest other."""
    if which is not None and which.isdigit():
        for pr in data["prs"]:
            if pr["number"] == int(which):
                return pr
        fail("GraphQL: Could not resolve to a PullRequest with the number of %s. (repository.pullRequest)" % which)
    head = which if which is not None else current_head()
    found = [pr for pr in data["prs"] if pr["head"] == head]
    found.sort(key=lambda pr: (pr["state"] == "OPEN", pr["number"]))
    if not found:
        fail('no pull requests found for branch "%s"' % head)
    return found[-1]

def options(args, flags=()):
    """(positional arguments, {option: value}) of gh's command line; `flags`
    take no value."""
    rest, opts, i = [], {}, 0
    while i < len(args):
        a = args[i]
        if a.startswith("--") or a in ("-q", "-B", "-t", "-b", "-H", "-d"):
            if a in flags:
                opts[a] = True
                i += 1
            else:
                opts[a] = args[i + 1]
                i += 2
        else:
            rest.append(a)
            i += 1
    return rest, opts

def fields(data, pr):
    return {"number": pr["number"], "state": pr["state"], "isDraft": pr["draft"], "url": url(data, pr),
            "title": pr["title"], "body": pr["body"], "headRefName": pr["head"], "baseRefName": pr["base"],
            "statusCheckRollup": pr.get("checks", [])}

def show(data, pr, opts):
    record = {k: v for k, v in fields(data, pr).items() if k in opts["--json"].split(",")}
    query = opts.get("-q")
    if query:
        value = record[query.lstrip(".")]
        print(json.dumps(value) if isinstance(value, (bool, list, dict)) else value)
    else:
        print(json.dumps(record))

def squash_merge(data, pr, delete_branch):
    """The service's squash merge: one commit on the base branch in origin
    with the head's changes, under the queued subject or the title."""
    subject = (pr.get("auto_merge") or {}).get("subject") or pr["title"]
    with tempfile.TemporaryDirectory() as scratch:
        def run(*args):
            return subprocess.run(["git", *args], cwd=scratch, check=True, capture_output=True,
                                  text=True).stdout.strip()
        run("clone", "-q", "--no-checkout", data["origin"], ".")
        run("checkout", "-q", "-B", pr["base"], "origin/" + pr["base"])
        run("merge", "-q", "--squash", "origin/" + pr["head"])
        run("commit", "-q", "-m", "%s (#%d)" % (subject, pr["number"]))
        run("push", "-q", "origin", pr["base"])
        if delete_branch:
            run("push", "-q", "origin", "--delete", pr["head"])
        print(run("rev-parse", "HEAD"))
    pr["state"], pr["auto_merge"] = "MERGED", None

def main(argv):
    data = load()
    if argv[:1] == ["test-merge"]:
        pr = find(data, argv[1])
        squash_merge(data, pr, "--delete-branch" in argv)
        save(data)
        return
    data["calls"].append(argv)
    save(data)
    if argv == ["--version"]:
        print("gh version 2.40.0 (stand-in)")
        return
    if data.get("failure"):
        fail(data["failure"])
    if argv[:1] != ["pr"] or len(argv) < 2:
        fail("unknown command %r" % argv)
    command, args = argv[1], argv[2:]
    if command == "view":
        rest, opts = options(args)
        pr = find(data, rest[0] if rest else None)
        show(data, pr, opts)
    elif command == "list":
        rest, opts = options(args)
        state = opts.get("--state", "open").upper()
        prs = [pr for pr in data["prs"] if pr["head"] == opts.get("--head", pr["head"])
               and (state == "ALL" or pr["state"] == state)]
        print(json.dumps([{k: v for k, v in fields(data, pr).items() if k in opts["--json"].split(",")}
                          for pr in sorted(prs, key=lambda pr: -pr["number"])]))
    elif command == "create":
        rest, opts = options(args, flags=("--draft", "--fill"))
        head = opts.get("--head") or current_head(pushed=True)
        base = opts.get("--base") or data["default"]
        for pr in data["prs"]:
            if pr["head"] == head and pr["state"] == "OPEN":
                fail('a pull request for branch "%s" into branch "%s" already exists:\n%s'
                     % (head, pr["base"], url(data, pr)))
        if git("ls-remote", "--exit-code", data["origin"], "refs/heads/" + head) is None:
            fail("aborted: you must first push the current branch to a remote, or use the --head flag")
        if git("ls-remote", "--exit-code", data["origin"], "refs/heads/" + base) is None:
            fail("GraphQL: Base ref must be a branch (createPullRequest)")
        if "--fill" in opts:
            log = git("log", "--format=%s", "origin/%s..HEAD" % base) or head
            title, body = log.splitlines()[-1], ""
        else:
            title, body = opts["--title"], opts.get("--body", "")
        pr = {"number": data["next"], "head": head, "base": base, "title": title, "body": body,
              "draft": "--draft" in opts, "state": "OPEN", "auto_merge": None, "checks": []}
        data["next"] += 1
        data["prs"].append(pr)
        save(data)
        print(url(data, pr))
    elif command in ("edit", "ready", "close", "merge", "diff"):
        rest, opts = options(args, flags=("--squash", "--auto", "--delete-branch", "--undo"))
        pr = find(data, rest[0] if rest else None)
        if command == "diff":
            sys.stdout.write(subprocess.run(["git", "diff", "origin/%s...HEAD" % pr["base"]],
                                            capture_output=True, text=True).stdout)
            return
        if pr["state"] != "OPEN" and command != "close":
            fail("Pull request #%d is %s" % (pr["number"], pr["state"].lower()))
        if command == "edit":
            for option, key in (("--title", "title"), ("--body", "body"), ("--base", "base")):
                if option in opts:
                    pr[key] = opts[option]
        elif command == "ready":
            pr["draft"] = False
        elif command == "close":
            if pr["state"] == "OPEN":
                pr["state"] = "CLOSED"
        else:
            if pr["draft"]:
                fail("GraphQL: Pull request is still a draft (enablePullRequestAutoMerge)")
            pr["auto_merge"] = {"subject": opts.get("--subject"), "body": opts.get("--body")}
            if data.get("merge_when_queued"):
                squash_merge(data, pr, False)
        save(data)

main(sys.argv[1:])
'''


class GitHub:
    """The pull requests of one repository whose origin is the bare
    repository `origin`, served by a gh stand-in first on PATH."""

    def __init__(self, root: Path, origin: Path, monkeypatch, default="main"):
        self.origin = origin
        self.state = root / "github.json"
        self.state.write_text(json.dumps({
            "repo": "team/project", "origin": str(origin), "default": default,
            "next": 1, "prs": [], "calls": [], "failure": None}))
        bin_dir = root / "github-bin"
        bin_dir.mkdir()
        script = self.script = bin_dir / "gh"
        script.write_text(f"#!{sys.executable}\n" + SCRIPT.replace("__STATE__", repr(str(self.state))))
        script.chmod(script.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        monkeypatch.setenv("PATH", f"{bin_dir}{os.pathsep}{os.environ['PATH']}")

    def _data(self) -> dict:
        return json.loads(self.state.read_text())

    def _save(self, data: dict) -> None:
        self.state.write_text(json.dumps(data, indent=1))

    def prs(self) -> List[dict]:
        return self._data()["prs"]

    def pr(self, number: int) -> dict:
        return next(pr for pr in self.prs() if pr["number"] == number)

    def pr_of(self, head: str) -> Optional[dict]:
        """The newest pull request whose head is `head`."""
        found = [pr for pr in self.prs() if pr["head"] == head]
        return found[-1] if found else None

    def calls(self) -> List[List[str]]:
        """gh's calls, the --version probes left out."""
        return [argv for argv in self._data()["calls"] if argv != ["--version"]]

    def fail(self, stderr: Optional[str]) -> None:
        """Every later call (but --version) fails with `stderr`; None ends it."""
        data = self._data()
        data["failure"] = stderr
        self._save(data)

    def set(self, number: int, **changes) -> None:
        data = self._data()
        for pr in data["prs"]:
            if pr["number"] == number:
                pr.update(changes)
        self._save(data)

    def open_pr(self, head: str, base: str = "main", draft: bool = False, title: str = "") -> int:
        """A pull request opened on the service itself; its number."""
        data = self._data()
        number = data["next"]
        data["next"] += 1
        data["prs"].append({"number": number, "head": head, "base": base, "title": title or head, "body": "",
                            "draft": draft, "state": "OPEN", "auto_merge": None, "checks": []})
        self._save(data)
        return number

    def merge(self, number: int, delete_branch: bool = False) -> str:
        """Merges the pull request as the service's squash merge does: one
        commit on its base branch in origin holding the head's changes, with
        the queued subject or the title; the head branch is deleted only when
        asked. Returns the new commit."""
        args = [str(self.script), "test-merge", str(number)] + (["--delete-branch"] if delete_branch else [])
        done = subprocess.run(args, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout.strip()

    def merge_when_queued(self) -> None:
        """Checks pass at once: a queued squash merge happens as it is asked for."""
        data = self._data()
        data["merge_when_queued"] = True
        self._save(data)


@pytest.fixture
def github(repo, tmp_path, monkeypatch) -> GitHub:
    """The pull requests of `repo`'s origin, served by a gh stand-in."""
    return GitHub(tmp_path, repo.origin, monkeypatch)
