"""py_abandon_branch: the pull request closed, the remote branch deleted, the
worktree removed and the local branch deleted; refusals change nothing."""

import pytest

import quarnet
from conftest import path_without

abandon = quarnet.ops.py_abandon_branch


@pytest.mark.parametrize("from_worktree", [False, True], ids=["named", "current"])
def test_abandon_closes_deletes_and_removes(repo, standins, from_worktree):
    wt = repo.add_worktree("feature")
    standins.install("gh")
    if from_worktree:
        assert abandon(str(wt)) is None
    else:
        assert abandon(str(repo), branch="feature") is None
    assert [(c["argv"], c["cwd"]) for c in standins.calls("gh")] == [
        (["pr", "close", "feature"], str(repo.path))]
    assert not wt.exists()
    assert repo.remote_branches() == ["main"]
    assert repo.branches() == ["main"]


@pytest.mark.parametrize("gh", ["refuses", "missing"])
def test_failing_cleanup_steps_do_not_stop_the_others(repo, standins, monkeypatch, gh):
    wt = repo.add_worktree("feature", push=False)
    if gh == "refuses":
        standins.install("gh", stderr="no pull requests found", exit_code=1)
    else:
        path_without(monkeypatch, "gh")
    abandon(str(repo), branch="feature")
    assert not wt.exists()
    assert repo.branches() == ["main"]


def test_uncommitted_changes_need_force(repo, standins):
    wt = repo.add_worktree("feature")
    (wt / "notes.txt").write_text("untracked\n")
    standins.install("gh")
    with pytest.raises(RuntimeError, match=r"^uncommitted changes; use --force$"):
        abandon(str(repo), branch="feature")
    assert standins.calls("gh") == []
    assert (wt / "notes.txt").exists()
    assert "feature" in repo.remote_branches() and "feature" in repo.branches()

    abandon(str(repo), branch="feature", force=True)
    assert not wt.exists()
    assert repo.branches() == ["main"]


@pytest.mark.parametrize("branch", ["parked", "nowhere", ""])
def test_branch_without_worktree_is_refused(repo, standins, branch):
    repo.git("branch", "parked")
    standins.install("gh")
    with pytest.raises(RuntimeError, match=rf"^no worktree found for '{branch}'$"):
        abandon(str(repo), branch=branch)
    assert standins.calls("gh") == []
    assert sorted(repo.branches()) == ["main", "parked"]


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
    assert repo.remote_branches() == ["main"]
    assert repo.path.is_dir()
    assert repo.git("symbolic-ref", "--short", "HEAD") == "feature"
