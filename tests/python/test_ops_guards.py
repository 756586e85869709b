"""The workflows never start amid the user's own operation (a merge, a
rebase, a cherry-pick, a revert, unmerged paths) and never treat the default
branch as a feature branch: each refusal is one line that names the state
and what to do, and nothing changes. Real repositories with a bare origin;
stand-in agents and gh."""

import json

import pytest

import quarnet
from conftest import MESSAGE, git, make_repo

ops = quarnet.ops
g = quarnet.engine.git


def conflict(repo, name="a.txt"):
    """`topic` and `main` change `name` differently; `topic` is checked out."""
    repo.commit_file(name, "base\n")
    repo.git("push", "-q", "origin", "main")
    repo.git("checkout", "-q", "-b", "topic")
    repo.commit_file(name, "topic\n")
    repo.git("checkout", "-q", "main")
    repo.commit_file(name, "main\n")
    repo.git("checkout", "-q", "topic")


def user_rebase(repo):
    """The user's own rebase, stopped on a conflict, its resolution staged."""
    conflict(repo)
    repo.git("rebase", "main", check=False)
    repo.write("a.txt", "resolved\n")
    repo.git("add", "a.txt")


def user_merge(repo):
    conflict(repo)
    repo.git("merge", "main", check=False)


def user_cherry_pick(repo):
    conflict(repo)
    repo.git("cherry-pick", "main", check=False)


def user_revert(repo):
    repo.commit_file("a.txt", "one\n")
    repo.commit_file("a.txt", "two\n")
    repo.commit_file("a.txt", "three\n")
    repo.git("revert", "--no-edit", "HEAD~1", check=False)


def stash_pop_conflict(repo):
    """A conflicted `git stash pop`: unmerged paths, no operation."""
    repo.commit_file("a.txt", "base\n")
    repo.write("a.txt", "stashed\n")
    repo.git("stash", "-q")
    repo.commit_file("a.txt", "committed\n")
    repo.git("stash", "pop", check=False)


AGAIN = ", then run this again"
STATES = {
    "rebase": (user_rebase, "a rebase is in progress: finish it with git rebase --continue, or git rebase --abort"),
    "merge": (user_merge, "a merge is in progress: finish it with git commit, or git merge --abort"),
    "cherry-pick": (user_cherry_pick,
                    "a cherry-pick is in progress: finish it with git cherry-pick --continue, or "
                    "git cherry-pick --abort"),
    "revert": (user_revert, "a revert is in progress: finish it with git revert --continue, or git revert --abort"),
    "stash pop": (stash_pop_conflict,
                  "unmerged paths (a.txt): resolve the conflicts and stage the files with git add"),
}


def state_of(repo):
    """Everything a refusal must leave as it was."""
    gitdir = repo.path / ".git"
    files = sorted(p.name for p in gitdir.iterdir()
                   if p.name in ("MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-merge", "sequencer"))
    return (repo.git("rev-parse", "HEAD"), repo.git("status", "--porcelain"),
            repo.git("ls-files", "-s"), (repo.path / "a.txt").read_text(), files)


@pytest.mark.parametrize("state", list(STATES))
def test_commit_refuses_the_users_unfinished_operation(repo, agent, state):
    make, message = STATES[state]
    make(repo)
    before = state_of(repo)
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(repo), push=True)
    assert e.value.args == (message + AGAIN,)
    assert state_of(repo) == before
    assert agent.calls("claude") == []


WORKFLOWS = {
    "rebase": lambda r: ops.py_rebase_with_recovery(r, "origin/main"),
    "land": lambda r: ops.py_land(r, lint=False),
    "land --local": lambda r: ops.py_land(r, local=True, lint=False),
    "next": lambda r: ops.py_next_branch(r),
    "pr": lambda r: ops.py_create_or_update_pr(r, lint=False),
    "commit --no-add": lambda r: ops.py_commit_workflow(r, add=False, lint=False),
}


@pytest.mark.parametrize("workflow", list(WORKFLOWS))
def test_every_workflow_keeps_the_users_rebase_and_resolution(repo, standins, workflow):
    standins.install("claude", stdout=json.dumps(MESSAGE))
    standins.install("gh", when=[(("pr", "list"), {"stdout": "[]"})])
    user_rebase(repo)
    before = state_of(repo)
    with pytest.raises(RuntimeError) as e:
        WORKFLOWS[workflow](str(repo))
    assert e.value.args == (STATES["rebase"][1] + AGAIN,)
    assert state_of(repo) == before
    assert standins.calls("claude") == []


def test_rebase_primitive_leaves_a_rebase_it_did_not_start(repo):
    user_rebase(repo)
    before = state_of(repo)
    result = g.py_git_rebase(str(repo), "main")
    assert (result.success, result.conflicts) == (False, None)
    assert state_of(repo) == before


# ---- the default branch ----

def test_land_and_abandon_refuse_the_default_branch(repo, standins, agent):
    standins.install("gh", when=[(("pr", "list"), {"stdout": "[]"})])
    repo.write("half-done.txt", "edit\n")
    head = repo.head()
    for call in (lambda: ops.py_land(str(repo), lint=False), lambda: ops.py_land(str(repo), local=True, lint=False)):
        with pytest.raises(RuntimeError, match="^cannot land the default branch main$"):
            call()
    wt = repo.add_worktree("feature")
    for where in (str(repo), str(wt)):
        with pytest.raises(RuntimeError, match="^cannot abandon the default branch main$"):
            ops.py_abandon_branch(where, branch="main", force=True)
    with pytest.raises(RuntimeError, match="^cannot abandon the default branch main$"):
        ops.py_abandon_branch(str(repo), force=True)
    assert (repo.head(), repo.git("status", "--porcelain")) == (head, "?? half-done.txt")
    assert "main" in repo.remote_branches()
    assert agent.calls("claude") == [] and [a for a in standins.argvs("gh") if a[:2] == ["pr", "close"]] == []


@pytest.mark.parametrize("remote_branches,expected", [
    (["main"], "main"),
    (["master"], "master"),
    (["main", "master"], "main"),
    ([], "main"),
])
def test_default_branch_without_origin_head(tmp_path, remote_branches, expected):
    """A repository made with `git init` and `git remote add` has no
    origin/HEAD: origin's main, else origin's master, else "main"."""
    repo = make_repo(tmp_path)
    repo.git("remote", "set-head", "origin", "-d")
    repo.git("branch", "-m", "main", "trunk")
    repo.git("push", "-q", "origin", "trunk")
    git(repo.origin, "symbolic-ref", "HEAD", "refs/heads/trunk")
    repo.git("push", "-q", "origin", "--delete", "main")
    for name in remote_branches:
        repo.git("push", "-q", "origin", f"trunk:{name}")
    repo.git("fetch", "-q", "--prune", "origin")
    assert g.py_git_get_default_branch(str(repo)) == expected


def test_next_refuses_master_when_origin_has_no_head(tmp_path, standins, agent):
    repo = make_repo(tmp_path)
    repo.git("branch", "-m", "main", "master")
    repo.git("push", "-q", "-u", "origin", "master")
    git(repo.origin, "symbolic-ref", "HEAD", "refs/heads/master")
    repo.git("push", "-q", "origin", "--delete", "main")
    repo.git("remote", "set-head", "origin", "-d")
    repo.git("fetch", "-q", "--prune", "origin")
    repo.write("pending.txt", "edit\n")
    with pytest.raises(RuntimeError, match="^cannot run next from master$"):
        ops.py_next_branch(str(repo))
    assert git(repo.origin, "rev-parse", "master") == repo.head()
    assert repo.git("status", "--porcelain") == "?? pending.txt"
