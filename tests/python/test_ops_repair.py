"""The lint-repair agent cannot make a workflow lie: commits it adds on top of
the branch count as the workflow's commit (and are pushed when asked); a
branch it moves elsewhere or a tree it empties fails the workflow with a
way back; without `add`, only what was staged is staged again, repaired."""

import json

import pytest

import quarnet
from conftest import git

ops = quarnet.ops
REPLY = dict(stdout=json.dumps({"title": "save work", "body": ""}))


@pytest.fixture
def broken(repo, isolated_env):
    """`topic`, pushed, with a lint check that passes once marker.txt says
    fixed, and uncommitted work that fails it."""
    (isolated_env / ".qn").mkdir()
    (isolated_env / ".qn" / "config.yaml").write_text("lint_check: grep -q fixed marker.txt\n")
    repo.git("checkout", "-q", "-b", "topic")
    repo.commit_file("base.txt", "base\n")
    repo.git("push", "-q", "-u", "origin", "topic")
    repo.write("marker.txt", "broken\n")
    repo.write("work.txt", "my work\n")
    return repo


def repair(standins, body, *answers):
    standins.install("claude", answers=[dict(body=body), *answers])


def test_commits_the_agent_makes_are_the_workflows_commit(broken, standins):
    repair(standins, "printf 'fixed\\n' > marker.txt; git add -A; git commit -qm 'lint: fix marker'")
    assert ops.py_commit_workflow(str(broken), push=True, create_draft_pr=False) is True
    assert broken.git("log", "-1", "--format=%s") == "lint: fix marker"
    assert git(broken.origin, "rev-parse", "topic") == broken.head()
    assert broken.git("status", "--porcelain") == ""
    assert len(standins.calls("claude")) == 1  # nothing was left to write a message for


def test_commits_on_top_and_changes_left_over_are_both_kept(broken, standins):
    repair(standins, "printf 'fixed\\n' > marker.txt; git commit -qm 'lint: fix' marker.txt", REPLY)
    assert ops.py_commit_workflow(str(broken), push=True, create_draft_pr=False) is True
    assert broken.git("log", "-2", "--format=%s").splitlines() == ["qn commit: save work", "lint: fix"]
    assert broken.git("show", "HEAD:work.txt") == "my work"
    assert git(broken.origin, "rev-parse", "topic") == broken.head()


@pytest.mark.parametrize("body,says", [
    ("git reset -q --hard; git clean -qfd; printf 'fixed\\n' > marker.txt",
     "the lint repair threw away your uncommitted changes; "),
    ("git stash -q -u; printf 'fixed\\n' > marker.txt", "the lint repair threw away your uncommitted changes; "),
    ("git reset -q --hard HEAD~1; printf 'fixed\\n' > marker.txt", "the lint repair moved topic from "),
    ("git checkout -q -b elsewhere; printf 'fixed\\n' > marker.txt",
     "the lint repair switched the worktree from topic to elsewhere; "),
])
def test_a_repair_that_loses_work_fails_with_the_way_back(broken, standins, body, says):
    head = broken.head()
    repair(standins, body, REPLY)
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(broken), push=True)
    text = str(e.value)
    assert text.startswith(says)
    # The public module names a commit that holds the work as it was.
    saved = text.split("saved as commit ")[1].split(" ")[0]
    assert git(broken.origin, "rev-parse", "topic") == head  # nothing pushed
    broken.git("checkout", "-q", "topic")
    broken.git("reset", "-q", "--hard", head)
    broken.git("checkout", saved, "--", ":/")
    assert (broken.path / "work.txt").read_text() == "my work\n"
    assert (broken.path / "marker.txt").read_text() == "broken\n"


def test_without_add_only_the_staged_files_are_staged_again(broken, standins):
    broken.git("add", "marker.txt")
    repair(standins, "printf 'fixed\\n' > marker.txt; echo agent >> work.txt", REPLY)
    assert ops.py_commit_workflow(str(broken), add=False) is True
    assert broken.git("show", "--name-only", "--format=", "HEAD").splitlines() == ["marker.txt"]
    assert broken.git("show", "HEAD:marker.txt") == "fixed"
    assert broken.git("status", "--porcelain") == "?? work.txt"
    assert (broken.path / "work.txt").read_text() == "my work\nagent\n"
