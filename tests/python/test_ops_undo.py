"""`qn ops undo` and Ctrl-C in the workflows, through the qn command on real
repositories: each workflow records a recovery point before its first
change, and undo brings the branch, the index and the files back (also
after an agent's `git reset --hard`), naming what it cannot take back. A
stand-in agent, gh or git hook that signals qn interrupts a workflow: no
rebase or merge is left in progress and no branch is anywhere unexpected."""

import json
import os
import subprocess
import time

import pytest

from conftest import MESSAGE, git
from test_cli import QN

pytestmark = pytest.mark.skipif(QN is None, reason="needs the installed qn command")

URL = "https://example.com/pr/7"
OPEN_PR = json.dumps([{"url": URL, "state": "OPEN", "number": 7, "isDraft": False}])


def qn(*args, cwd, input=None):
    return subprocess.run([QN, *args], cwd=cwd, capture_output=True, text=True, input=input)


def files(repo):
    """The worktree's files other than .git, with their contents."""
    found = {}
    for folder, dirs, names in os.walk(repo.path):
        dirs[:] = [d for d in dirs if d != ".git"]
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, repo.path)] = open(path).read()
    return found


def snapshot(repo):
    return (repo.git("symbolic-ref", "--short", "HEAD"), repo.head(), repo.git("ls-files", "-s"), files(repo))


@pytest.fixture
def work(feature, standins, opener, isolated_env):
    """`feature` with uncommitted work of every kind: a staged change, an
    unstaged one, an untracked file and an ignored note under scratch/."""
    feature.commit_file(".gitignore", "scratch/private.md\n")
    feature.commit_file("scratch/notes.md", "notes\n")
    feature.git("push", "-q")
    feature.write("staged.txt", "staged\n")
    feature.git("add", "staged.txt")
    feature.write("feature.txt", "feature, edited\n")
    feature.write("untracked.txt", "new\n")
    feature.write("scratch/private.md", "private\n")
    standins.install("claude", stdout=json.dumps(MESSAGE))
    standins.install("gh", when=[(("pr", "list"), {"stdout": OPEN_PR}),
                                 (("pr", "view", "--json", "number"), {"stdout": "7\n"}),
                                 (("pr", "view", "7", "--json", "state"), {"stdout": "OPEN\n"}),
                                 (("pr", "view", "--json", "url"), {"stdout": URL + "\n"})])
    return feature


WORKFLOWS = {
    "commit": ["commit", "--no-lint", "--push"],
    "rebase": ["rebase", "origin/main"],
    "pr": ["pr", "--no-lint", "--refresh"],
    "land": ["land", "--no-lint"],
    "land --local": ["land", "--local", "--no-lint"],
    "next": ["next", "--wave", "w2"],
}


@pytest.mark.parametrize("workflow", list(WORKFLOWS))
def test_undo_brings_back_the_branch_the_index_and_the_files(work, workflow):
    before = snapshot(work)
    if workflow == "rebase":
        work.git("stash", "-q", "-u")  # a rebase needs a clean tree
        before = snapshot(work)
    work.push_from_elsewhere("theirs.txt", "theirs\n")
    out = qn("ops", *WORKFLOWS[workflow], cwd=work.path)
    assert out.returncode == 0, out.stderr
    assert snapshot(work) != before
    undone = qn("ops", "undo", "--yes", cwd=work.path)
    assert undone.returncode == 0, undone.stderr
    assert snapshot(work) == before
    assert "undone; the files as they were before the undo are kept in commit " in undone.stdout


def test_undo_says_what_it_cannot_take_back(work):
    tip, main_before = work.head(), work.git("rev-parse", "main")
    assert qn("ops", "land", "--local", "--no-lint", cwd=work.path).returncode == 0
    merged = work.git("rev-parse", "main")
    plan = qn("ops", "undo", cwd=work.path)  # no terminal, no --yes
    assert (plan.returncode, plan.stderr) == (1, "qn: undo changes the worktree: confirm with --yes\n")
    lines = plan.stdout.splitlines()
    assert lines[0].startswith("Undo qn ops land of ") and lines[0].endswith(f" in {work.path}:")
    assert lines[1:3] == [f"  check out feature at {tip[:7]} (now main at {merged[:7]})",
                          "  put the index and the files back as they were"]
    assert lines[3] == "Not taken back (the command that would, where there is one):"
    assert f"  the move of branch main to {merged[:7]}:\n      git branch -f main {main_before}" in plan.stdout
    assert "  the deletion of feature on origin:\n      git push origin " in plan.stdout
    assert "  the push of feature to origin:\n      git push --force-with-lease=" in plan.stdout
    assert work.git("symbolic-ref", "--short", "HEAD") == "main"  # nothing was done


def test_undo_after_the_repair_agent_reset_the_tree(work, standins, isolated_env):
    (isolated_env / ".qn").mkdir()
    (isolated_env / ".qn" / "config.yaml").write_text("lint_check: grep -q fixed marker.txt\n")
    work.write("marker.txt", "broken\n")
    before = snapshot(work)
    standins.install("claude", body="git reset -q --hard; git clean -qfd; printf 'fixed\\n' > marker.txt")
    out = qn("ops", "commit", cwd=work.path)
    assert out.returncode == 1
    assert out.stderr == ("qn: the lint repair threw away your uncommitted changes; run qn ops undo to get "
                          "back your work as it was before\n")
    assert qn("ops", "undo", "--yes", cwd=work.path).returncode == 0
    assert snapshot(work) == before


def test_undo_brings_back_an_abandoned_worktree(repo, standins):
    standins.install("gh")
    wt = repo.add_worktree("feature")
    (wt / "notes.txt").write_text("unsaved\n")
    git(wt, "commit", "-q", "--allow-empty", "-m", "local only")
    tip = git(wt, "rev-parse", "HEAD")
    assert qn("ops", "abandon", "--yes", "--force", "--branch", "feature", cwd=repo.path).returncode == 0
    assert not wt.exists() and "feature" not in repo.branches()
    out = qn("ops", "undo", "--yes", cwd=repo.path)
    assert out.returncode == 0, out.stderr
    assert f"add the removed worktree {wt} again" in out.stdout
    assert "gh pr reopen feature" in out.stdout
    assert git(wt, "rev-parse", "HEAD") == tip
    assert git(wt, "symbolic-ref", "--short", "HEAD") == "feature"
    assert (wt / "notes.txt").read_text() == "unsaved\n"


def test_undo_list_and_each_undo_going_one_step_back(repo, standins):
    standins.install("claude", stdout=json.dumps(MESSAGE))
    repo.git("checkout", "-q", "-b", "topic")
    states = []
    for name in ("one.txt", "two.txt"):
        repo.write(name, name)
        states.append(snapshot(repo))
        assert qn("ops", "commit", "--no-lint", cwd=repo.path).returncode == 0
    listed = qn("ops", "undo", "--list", cwd=repo.path).stdout.splitlines()
    assert [line.split()[2] for line in listed] == ["commit", "commit"]
    assert all(line.endswith(str(repo.path)) for line in listed)
    for state in reversed(states):
        assert qn("ops", "undo", "--yes", cwd=repo.path).returncode == 0
        assert snapshot(repo) == state
    out = qn("ops", "undo", "--yes", cwd=repo.path)
    assert (out.returncode, out.stderr) == (
        1, "qn: nothing to undo: no qn ops workflow has recorded a recovery point here\n")
    assert repo.git("for-each-ref", "refs/qn/") == ""


def test_qns_workflows_report_their_steps_and_facts(feature, standins):
    from quarnet_cli import _native
    standins.install("claude", stdout=json.dumps(MESSAGE))
    feature.write("x.txt", "x\n")
    outcome = _native.commit_workflow(str(feature.path), lint=False, push=True, create_draft_pr=False)
    assert outcome.made is True
    assert [(s.name, s.detail) for s in outcome.steps] == [
        ("stage", "everything"), ("message", "commit"), ("commit", ""), ("push", "origin feature")]
    assert [(f.kind, f.commit, f.branch, f.remote) for f in outcome.facts] == [
        ("commit", feature.head(), "", ""), ("push", feature.head(), "feature", "origin")]
    assert outcome.facts[0].text == f"committed {feature.head()[:7]} qn commit: {MESSAGE['title']}"
    assert outcome.recovery_point == feature.git("for-each-ref", "--format=%(refname)", "refs/qn/recovery/")


def test_refused_workflows_record_no_point(repo, standins):
    repo.write("pending.txt", "x\n")
    assert qn("ops", "land", "--no-lint", cwd=repo.path).returncode == 1  # the default branch
    assert repo.git("for-each-ref", "refs/qn/") == ""
    help_text = qn("ops", "undo", "--help", cwd=repo.path).stdout
    assert "qn ops undo --list" in help_text and "--yes" in help_text


# ---- Ctrl-C at several points ----

SIGNAL_QN = 'while [ ! -s "$QN_PIDFILE" ]; do sleep 0.05; done; kill -INT "$(cat "$QN_PIDFILE")"; exec sleep 10\n'


def interrupted(args, cwd, tmp_path):
    """Runs qn until a stand-in or hook signals it; its exit status."""
    pidfile = tmp_path / "qn.pid"
    pidfile.write_text("")
    env = {**os.environ, "QN_PIDFILE": str(pidfile)}
    child = subprocess.Popen([QN, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    pidfile.write_text(str(child.pid))
    try:
        child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    return child.returncode


def hook(repo, name, when):
    """A hook of `repo` that signals qn once `when` (shell) holds."""
    path = repo.path / ".git" / "hooks" / name
    path.write_text(f"#!/bin/sh\nif {when}; then\n{SIGNAL_QN}fi\n")
    path.chmod(0o755)


REBASING = '[ -d "$(git rev-parse --git-dir)/rebase-merge" ]'
MERGING = "true"


def diverged(repo):
    """origin's main has moved on, so the workflows rebase."""
    repo.push_from_elsewhere("theirs.txt", "theirs\n")


POINTS = {
    "commit: lint repair": (["commit"], "lint"),
    "commit: message agent": (["commit", "--no-lint"], "message"),
    "rebase: the engine's git rebase": (["rebase", "origin/main"], "rebase hook"),
    "rebase: conflict repair": (["rebase", "origin/main"], "conflict"),
    "pr: gh pr edit": (["pr", "--no-lint", "--refresh"], ("pr", "edit")),
    "land: the engine's git rebase": (["land", "--no-lint"], "rebase hook"),
    "land: gh pr merge": (["land", "--no-lint"], ("pr", "merge")),
    "land --local: the merge": (["land", "--local", "--no-lint"], "merge hook"),
    "next: gh pr merge": (["next"], ("pr", "merge")),
    "abandon: gh pr close": (["abandon"], ("pr", "close")),
}


@pytest.mark.parametrize("point", list(POINTS))
def test_ctrl_c_leaves_no_rebase_or_merge_and_every_branch_where_it_belongs(feature, standins, opener,
                                                                           isolated_env, tmp_path, point):
    args, where = POINTS[point]
    main_before = feature.git("rev-parse", "main")
    agent = dict(stdout=json.dumps(MESSAGE))
    gh_rules = [(("pr", "list"), {"stdout": OPEN_PR}), (("pr", "view", "--json", "number"), {"stdout": "7\n"}),
                (("pr", "view", "7", "--json", "state"), {"stdout": "OPEN\n"})]
    if where == "lint":
        (isolated_env / ".qn").mkdir()
        (isolated_env / ".qn" / "config.yaml").write_text("lint_check: 'false'\n")
        agent = dict(body=SIGNAL_QN)
    elif where == "message":
        agent = dict(body=SIGNAL_QN)
    elif where == "conflict":
        feature.push_from_elsewhere("feature.txt", "theirs\n")
        agent = dict(body=SIGNAL_QN)
    elif where == "rebase hook":
        diverged(feature)
        hook(feature, "prepare-commit-msg", REBASING)
    elif where == "merge hook":
        hook(feature, "pre-merge-commit", MERGING)
    else:
        gh_rules.insert(0, (where, {"body": SIGNAL_QN}))
    standins.install("claude", **agent)
    standins.install("gh", when=gh_rules)
    if "abandon" in point:
        feature.add_worktree("x", branch="feature-x")
        args = ["abandon", "--yes", "--branch", "feature-x"]
        cwd = feature.path
    else:
        feature.write("pending.txt", "pending\n")
        if where in ("rebase hook", "conflict") and args[0] == "rebase":
            feature.git("add", "pending.txt")
            feature.git("commit", "-q", "-m", "pending")
        cwd = feature.path
    started = time.monotonic()
    assert interrupted(["ops", *args], cwd, tmp_path) == 130
    assert time.monotonic() - started < 30
    gitdir = feature.path / ".git"
    assert not any((gitdir / name).exists() for name in ("rebase-merge", "rebase-apply", "MERGE_HEAD"))
    for worktree in feature.git("worktree", "list", "--porcelain").splitlines():
        if worktree.startswith("worktree "):
            path = worktree[len("worktree "):]
            assert git(path, "status", "--porcelain", "--untracked-files=no").count("U") == 0
            git(path, "symbolic-ref", "HEAD")  # on a branch, not in the middle of anything
    # The main branch is as it was; the feature branch is where it was or
    # where the workflow meant it (committed, rebased onto origin's main).
    assert feature.git("rev-parse", "main") == main_before
    feature.git("merge-base", "--is-ancestor", main_before, "feature")
    if "abandon" not in point:
        assert feature.git("symbolic-ref", "--short", "HEAD") == "feature"
        assert qn("ops", "undo", "--yes", cwd=feature.path).returncode == 0
        assert (feature.path / "pending.txt").read_text() == "pending\n"
