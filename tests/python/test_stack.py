"""Stacked branches against a gh stand-in that keeps pull requests: the
daily flow through next, a stack of three brought up to date after its
bottom was squash-merged, qn ops stack new and qn status."""

import json

import pytest

import quarnet
from conftest import git
from test_cli import qn

ops = quarnet.ops


def parent_of(repo, branch):
    return repo.git("config", "--get", f"branch.{branch}.qnParent", check=False)


def own_commits(repo, base, branch):
    """The subjects of origin's `branch` that origin's `base` lacks."""
    repo.git("fetch", "-q", "origin")
    return repo.git("log", "--format=%s", f"origin/{base}..origin/{branch}").splitlines()


def test_daily_flow_pr_next_merge_next(feature, github, agent, opener, names):
    ops.py_create_or_update_pr(str(feature), lint=False)
    first = github.pr_of("feature")
    assert (first["base"], first["draft"]) == ("main", False)

    second = ops.py_next_branch(str(feature), wave_name="second").new_branch
    assert github.pr(first["number"])["auto_merge"] is not None
    assert parent_of(feature, second) == "feature"
    # The branch is published under its own name, so gh finds its own pull
    # request (none yet), not its parent's.
    assert feature.git("rev-parse", "--abbrev-ref", "@{upstream}") == "origin/second"
    assert feature.git("rev-parse", "HEAD") == feature.git("rev-parse", "feature")

    feature.commit_file("second.txt", "second\n", "second work")
    ops.py_create_or_update_pr(str(feature), lint=False)
    assert github.pr_of("second")["base"] == "feature"

    github.merge(first["number"])
    third = ops.py_next_branch(str(feature), wave_name="third").new_branch
    assert parent_of(feature, third) == "second"
    second_pr = github.pr_of("second")
    assert second_pr["auto_merge"] is not None and second_pr["base"] == "main"
    # Rebased onto the main line that holds the squashed parent: only its own
    # commit is left on it.
    assert own_commits(feature, "main", "second") == ["second work"]


@pytest.fixture
def stack_of_three(feature, github, agent, opener):
    """feature (pull request #1 against main) <- b (#2) <- c (#3), each with
    one commit of its own, made with qn ops stack new and published with the
    pull-request workflow; the main worktree on c."""
    ops.py_create_or_update_pr(str(feature), lint=False)
    for name, parent in (("b", "feature"), ("c", "b")):
        out = qn("ops", "stack", "new", name, cwd=feature.path)
        assert (out.returncode, out.stdout) == (0, f"{name} {feature.path}\n"), out.stderr
        assert parent_of(feature, name) == parent
        feature.commit_file(f"{name}.txt", f"{name}\n", f"{name} work")
        ops.py_create_or_update_pr(str(feature), lint=False)
        assert github.pr_of(name)["base"] == parent
    return feature


def status(repo):
    out = qn("status", "--json", cwd=repo.path)
    assert out.returncode == 0, out.stderr
    return [(b["branch"], b["parent"], b["ahead"], b["pull_request"]["number"], b["pull_request"]["base"],
             b["pull_request"]["state"]) for b in json.loads(out.stdout)["branches"]]


def test_status_shows_the_stack_under_the_default_branch(stack_of_three, github):
    github.set(2, draft=True, checks=[{"status": "COMPLETED", "conclusion": "FAILURE"}])
    out = qn("status", cwd=stack_of_three.path)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert [line.split() for line in lines] == [
        ["main"], ["feature", "+1", "-0", "#1", "open"], ["b", "+1", "-0", "#2", "open", "draft", "checks", "failing"],
        ["*", "c", "+1", "-0", "#3", "open", str(stack_of_three.path)]]
    # Each child is indented under its parent.
    assert [len(line) - len(line[1:].lstrip()) for line in lines] == [2, 4, 6, 8]


def test_stack_after_its_bottom_merged_by_squash(stack_of_three, github):
    repo = stack_of_three
    assert status(repo) == [("feature", "main", 1, 1, "main", "OPEN"), ("b", "feature", 1, 2, "feature", "OPEN"),
                            ("c", "b", 1, 3, "b", "OPEN")]
    github.merge(1)
    repo.git("checkout", "-q", "b")  # sync works from any branch of the stack
    out = qn("ops", "sync", cwd=repo.path)
    assert (out.returncode, out.stdout) == (0, "synced\n"), out.stderr
    assert "qn: retargeted pull request #2 from feature to main\n" in out.stderr
    assert repo.git("symbolic-ref", "--short", "HEAD") == "b"
    assert github.pr(2)["base"] == "main" and github.pr(3)["base"] == "b"
    assert own_commits(repo, "main", "b") == ["b work"]
    assert own_commits(repo, "b", "c") == ["c work"]
    assert parent_of(repo, "b") == "" and parent_of(repo, "c") == "b"
    repo.git("checkout", "-q", "c")
    assert status(repo) == [("b", "main", 1, 2, "main", "OPEN"), ("c", "b", 1, 3, "b", "OPEN")]
    # The service merges the child now: only its own change lands.
    github.merge(2)
    assert git(repo.origin, "diff", "--name-only", "main~1", "main") == "b.txt"


def test_sync_moves_children_onto_a_parent_that_moved_on(stack_of_three, github):
    repo = stack_of_three
    repo.git("checkout", "-q", "feature")
    repo.commit_file("more.txt", "more\n", "more feature work")
    repo.git("push", "-q")
    out = qn("ops", "sync", cwd=repo.path)
    assert out.returncode == 0, out.stderr
    assert repo.git("symbolic-ref", "--short", "HEAD") == "feature"
    assert own_commits(repo, "feature", "b") == ["b work"]
    assert own_commits(repo, "b", "c") == ["c work"]
    assert [argv for argv in github.calls() if argv[:3] == ["pr", "edit", "--base"]] == []


def test_sync_stops_at_a_conflict_the_agent_cannot_repair(stack_of_three, github, standins):
    repo = stack_of_three
    repo.git("checkout", "-q", "feature")
    repo.commit_file("c.txt", "feature's own c\n", "conflicting work")
    repo.git("push", "-q")
    repo.git("checkout", "-q", "c")
    c_before = repo.head()
    standins.install("claude")  # the repair changes nothing
    out = qn("ops", "sync", cwd=repo.path)
    assert out.returncode == 1
    assert out.stderr.endswith("qn: sync stopped at c: rebase failed\nup to date: feature b\n")
    assert repo.git("symbolic-ref", "--short", "HEAD") == "c" and repo.head() == c_before
    assert repo.git("status", "--porcelain") == ""
    assert own_commits(repo, "feature", "b") == ["b work"]


@pytest.mark.parametrize("worktree", [False, True], ids=["here", "new-worktree"])
def test_stack_new(feature, worktree):
    args = ["ops", "stack", "new", "team/child"] + (["--worktree"] if worktree else [])
    out = qn(*args, cwd=feature.path)
    where = feature.path.parent / f"{feature.path.name}.team-child" if worktree else feature.path
    assert (out.returncode, out.stdout) == (0, f"team/child {where}\n"), out.stderr
    assert git(where, "symbolic-ref", "--short", "HEAD") == "team/child"
    assert git(where, "rev-parse", "HEAD") == feature.git("rev-parse", "feature")
    assert parent_of(feature, "team/child") == "feature"
    assert feature.git("symbolic-ref", "--short", "HEAD") == ("feature" if worktree else "team/child")


def test_stack_new_refuses_a_taken_name(feature):
    out = qn("ops", "stack", "new", "main", cwd=feature.path)
    assert (out.returncode, out.stderr) == (1, "qn: a branch named main exists already\n")
    assert feature.git("symbolic-ref", "--short", "HEAD") == "feature"
