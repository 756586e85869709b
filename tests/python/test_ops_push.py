"""Pushes never overwrite somebody else's work: a refused push is retried
with a lease only when the remote branch has moved on, and then only over
what this clone has integrated; a hook's refusal comes back as it is; every
push publishes the branch under its own name, whatever push.default says."""

import pytest

import quarnet
from conftest import git

ops = quarnet.ops

LEASE = ("git error: git command failed: git push --force-with-lease=refs/heads/topic --force-if-includes "
         "origin refs/heads/topic:refs/heads/topic")


def remote(repo, branch):
    return git(repo.origin, "rev-parse", "--verify", "-q", f"refs/heads/{branch}", check=False)


@pytest.fixture
def topic(repo):
    repo.git("checkout", "-q", "-b", "topic")
    repo.commit_file("mine.txt", "mine\n")
    repo.git("push", "-q", "-u", "origin", "topic")
    return repo


def test_a_fetched_commit_that_was_never_integrated_is_not_overwritten(topic):
    theirs = topic.push_from_elsewhere("theirs.txt", "theirs\n", branch="topic")
    topic.git("fetch", "-q", "origin")  # as an editor's auto-fetch does
    topic.write("f.txt", "x\n")
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(topic), message="m", push=True, create_draft_pr=False)
    assert e.value.args == (LEASE,)
    assert remote(topic, "topic") == theirs


def test_a_branch_rewritten_here_is_pushed_with_lease(topic):
    topic.git("commit", "-q", "--amend", "-m", "rewritten")
    topic.write("f.txt", "x\n")
    assert ops.py_commit_workflow(str(topic), message="m", push=True, create_draft_pr=False) is True
    assert remote(topic, "topic") == topic.head()


def test_a_hooks_refusal_is_returned_as_it_is(topic):
    count = topic.path.parent / "hook-calls"
    hook = topic.origin / "hooks" / "pre-receive"
    hook.write_text(f"#!/bin/sh\necho x >> '{count}'\necho 'policy: no pushes today' >&2\nexit 1\n")
    hook.chmod(0o755)
    topic.write("f.txt", "x\n")
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(topic), message="m", push=True, create_draft_pr=False)
    assert e.value.args == ("git error: git command failed: git push",)
    assert "policy: no pushes today" in e.value.stderr
    assert count.read_text() == "x\n"  # tried once: no push with lease after it


@pytest.mark.parametrize("push_default", [None, "simple", "upstream", "matching"])
@pytest.mark.parametrize("tracks", ["origin/main", "origin/feature-a"])
def test_the_branch_is_published_under_its_own_name(repo, push_default, tracks):
    """A branch made from origin/main, or stacked on feature-a (tracking it),
    goes to origin under its own name and nowhere else."""
    if push_default:
        repo.git("config", "push.default", push_default)
    repo.git("checkout", "-q", "-b", "feature-a")
    repo.commit_file("a.txt", "a\n")
    repo.git("push", "-q", "-u", "origin", "feature-a")
    repo.git("checkout", "-q", "main")
    before = {b: remote(repo, b) for b in ("main", "feature-a")}
    repo.git("checkout", "-q", "-b", "feat", "--track", tracks)
    repo.git("branch", "-u", tracks)
    repo.write("f.txt", "x\n")
    assert ops.py_commit_workflow(str(repo), message="m", push=True, create_draft_pr=False) is True
    repo.git("commit", "-q", "--amend", "-m", "rewritten")  # and once more after a rewrite
    repo.write("g.txt", "y\n")
    assert ops.py_commit_workflow(str(repo), message="m2", push=True, create_draft_pr=False) is True
    assert remote(repo, "feat") == repo.head()
    assert {b: remote(repo, b) for b in before} == before
