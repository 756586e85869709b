"""py_abandon_branch: the pull request closed, the remote branch deleted, the
worktree removed and the local branch deleted; refusals change nothing."""

import pytest

import quarnet
from conftest import git

abandon = quarnet.ops.py_abandon_branch


def add_worktree(repo, name, branch=None, push=True):
    """A linked worktree ROOT.NAME on a new branch, pushed with upstream."""
    branch = branch or name
    path = repo.path.parent / f"{repo.path.name}.{name}"
    repo.git("worktree", "add", "-q", "-b", branch, str(path), "main")
    if push:
        git(path, "push", "-q", "-u", "origin", branch)
    return path


def remote_branches(repo):
    return git(repo.origin, "branch", "--format=%(refname:short)").split()


def local_branches(repo):
    return repo.git("branch", "--format=%(refname:short)").split()


@pytest.mark.parametrize("from_worktree", [False, True], ids=["named", "current"])
def test_abandon_closes_deletes_and_removes(repo, standins, from_worktree):
    wt = add_worktree(repo, "feature")
    standins.install("gh")
    if from_worktree:
        assert abandon(str(wt)) is None
    else:
        assert abandon(str(repo), branch="feature") is None
    assert [(c["argv"], c["cwd"]) for c in standins.calls("gh")] == [
        (["pr", "close", "feature"], str(repo.path))]
    assert not wt.exists()
    assert remote_branches(repo) == ["main"]
    assert local_branches(repo) == ["main"]


@pytest.mark.parametrize("gh", ["refuses", "missing"])
def test_failing_cleanup_steps_do_not_stop_the_others(repo, standins, gh):
    wt = add_worktree(repo, "feature", push=False)
    if gh == "refuses":
        standins.install("gh", stderr="no pull requests found", exit_code=1)
    else:
        standins.only_with("git")
    abandon(str(repo), branch="feature")
    assert not wt.exists()
    assert local_branches(repo) == ["main"]


def test_uncommitted_changes_need_force(repo, standins):
    wt = add_worktree(repo, "feature")
    (wt / "notes.txt").write_text("untracked\n")
    standins.install("gh")
    with pytest.raises(RuntimeError, match=r"^uncommitted changes; use --force$"):
        abandon(str(repo), branch="feature")
    assert standins.calls("gh") == []
    assert (wt / "notes.txt").exists()
    assert "feature" in remote_branches(repo) and "feature" in local_branches(repo)

    abandon(str(repo), branch="feature", force=True)
    assert not wt.exists()
    assert local_branches(repo) == ["main"]


@pytest.mark.parametrize("branch", ["parked", "nowhere", ""])
def test_branch_without_worktree_is_refused(repo, standins, branch):
    repo.git("branch", "parked")
    standins.install("gh")
    with pytest.raises(RuntimeError, match=rf"^no worktree found for '{branch}'$"):
        abandon(str(repo), branch=branch)
    assert standins.calls("gh") == []
    assert sorted(local_branches(repo)) == ["main", "parked"]


def test_detached_head_without_branch(repo):
    repo.git("checkout", "-q", "--detach")
    with pytest.raises(RuntimeError, match=r"^not on a branch$"):
        abandon(str(repo))


def test_branch_of_the_main_worktree_keeps_worktree_and_local_branch(repo, standins):
    repo.git("checkout", "-q", "-b", "feature")
    repo.git("push", "-q", "-u", "origin", "feature")
    standins.install("gh")
    abandon(str(repo))
    assert standins.argvs("gh") == [["pr", "close", "feature"]]
    assert remote_branches(repo) == ["main"]
    assert repo.path.is_dir()
    assert repo.git("symbolic-ref", "--short", "HEAD") == "feature"
