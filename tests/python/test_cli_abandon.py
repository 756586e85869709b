"""qn ops abandon's report: what it warns of before asking, what it did
(each deleted branch with its tip) and what it kept and why, for branches
in the main worktree, in no worktree, and nowhere at all."""

import pytest

from conftest import git
from test_cli import qn


def short(repo, ref):
    return repo.git("rev-parse", "--short=7", ref)


def test_the_main_worktrees_branch_is_kept_and_said_so(feature, github):
    number = github.open_pr("feature")
    tip = short(feature, "feature")
    out = qn("ops", "abandon", "--yes", cwd=feature.path)
    assert (out.returncode, out.stdout) == (1, "")
    assert out.stderr == ("qn: closed the pull request of feature\n"
                          f"qn: deleted feature on origin (was {tip})\n"
                          f"qn: left {feature.path} in place: the main worktree\n"
                          "qn: left branch feature in place: it is checked out in the main worktree\n"
                          "qn: feature still exists\n")
    assert github.pr(number)["state"] == "CLOSED"
    assert "feature" not in feature.remote_branches() and "feature" in feature.branches()


@pytest.mark.parametrize("pushed,warning", [
    (True, ""),
    (False, "qn: warning: old-idea (at {tip}) has 1 commit that no other branch, remote branch or tag has: "
            "abandoning it loses them\n" 'no pull requests found for branch "old-idea"\n'),
], ids=["pushed", "unpushed"])
def test_a_branch_without_a_worktree_is_abandoned(repo, github, pushed, warning):
    repo.git("checkout", "-q", "-b", "old-idea")
    repo.commit_file("idea.txt", "idea\n")
    if pushed:
        repo.git("push", "-q", "-u", "origin", "old-idea")
        number = github.open_pr("old-idea")
    repo.git("checkout", "-q", "main")
    tip = short(repo, "old-idea")
    out = qn("ops", "abandon", "--branch", "old-idea", "--yes", cwd=repo.path)
    assert (out.returncode, out.stdout) == (0, "abandoned\n")
    assert out.stderr.startswith(warning.format(tip=tip))
    lines = out.stderr.splitlines()
    assert lines[-1] == f"qn: deleted branch old-idea (was {tip})"
    assert ("qn: closed the pull request of old-idea" in lines) is pushed
    assert (f"qn: deleted old-idea on origin (was {tip})" in lines) is pushed
    assert "old-idea" not in repo.branches() + repo.remote_branches()
    if pushed:
        assert github.pr(number)["state"] == "CLOSED"


def test_a_name_that_is_no_branch(repo, github):
    out = qn("ops", "abandon", "--branch", "no-such-thing", "--yes", cwd=repo.path)
    assert (out.returncode, out.stdout, out.stderr) == (1, "", "qn: no branch named no-such-thing here or on origin\n")
    assert github.calls() == []
    assert git(repo.path, "branch", "--format=%(refname:short)") == "main"


def test_a_dry_run_plans_the_abandon_of_a_branch_without_a_worktree(repo, github):
    """Planned as the abandon finds the branch: one in no worktree loses its
    branch on origin and its local branch, and nothing changes yet."""
    repo.git("checkout", "-q", "-b", "old-idea")
    repo.commit_file("idea.txt", "idea\n")
    repo.git("push", "-q", "-u", "origin", "old-idea")
    repo.git("checkout", "-q", "main")
    out = qn("ops", "abandon", "--branch", "old-idea", "--dry-run", cwd=repo.path)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines()[1:] == ["  delete: origin old-idea", "  delete: old-idea"]
    assert "old-idea" in repo.branches() and "old-idea" in repo.remote_branches()
    assert [argv for argv in github.calls() if argv[:2] == ["pr", "close"]] == []
