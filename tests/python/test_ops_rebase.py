"""Rebase with recovery through quarnet.ops.py_rebase_with_recovery: the fetch,
the rebase, one agent repair of the conflicts, the second and last rebase,
and the push, in real repositories with a bare origin and a stand-in agent."""

import pytest

import quarnet

from conftest import git

ops = quarnet.ops

TASK = ("\n\n<qn:task>\nResolve git rebase conflicts.\n\nConflicts:\na.txt\nb.txt\n\n"
        "Fix conflicts and ensure the rebase can be retried.\n</qn:task>")


def change_both(repo, text, names=("a.txt", "b.txt")):
    for name in names:
        repo.write(name, text)
    repo.git("add", "--", *names)
    repo.git("commit", "-q", "-m", f"{text.strip()} change")


def conflicting(repo, names=("a.txt", "b.txt")):
    """`topic` changes the files (a.txt and b.txt); origin's main changed
    them too since."""
    change_both(repo, "base\n", names)
    repo.git("push", "-q", "origin", "main")
    repo.git("checkout", "-q", "-b", "topic")
    change_both(repo, "topic\n", names)
    repo.git("checkout", "-q", "main")
    change_both(repo, "main\n", names)
    repo.git("push", "-q", "origin", "main")
    repo.git("reset", "-q", "--hard", "HEAD~1")  # only origin knows the change
    repo.git("checkout", "-q", "topic")
    return repo.head()


def in_rebase(repo):
    gitdir = repo.path / ".git"
    return (gitdir / "rebase-merge").exists() or (gitdir / "rebase-apply").exists()


def agent(standins, **answer):
    return standins.install("claude", read_stdin=True, **answer)


@pytest.mark.parametrize("pushed_before", [False, True])
def test_conflict_repaired_by_the_agent(repo, standins, capfd, pushed_before):
    conflicting(repo)
    if pushed_before:
        repo.git("push", "-q", "-u", "origin", "topic")
    # The agent finishes a rebase of its own; the second rebase then has
    # nothing left to do.
    agent(standins, body="git rebase -X theirs origin/main >/dev/null 2>&1")
    result = ops.py_rebase_with_recovery(str(repo), "origin/main")
    assert type(result) is ops.PyRebaseResult and result.success is True
    [call] = standins.calls("claude")
    assert call["argv"][:-1] == ["--model", "opus", "--print", "--dangerously-skip-permissions"]
    assert call["cwd"] == str(repo.path)
    assert call["argv"][-1].endswith(TASK)
    assert repo.git("rev-parse", "HEAD~1") == repo.git("rev-parse", "origin/main")
    assert repo.git("show", "HEAD:a.txt") == "topic"
    # Pushed: with the upstream set on a first push, with lease after one.
    assert git(repo.origin, "rev-parse", "topic") == repo.head()
    assert "topic" in capfd.readouterr().err  # git status was shown, beside the progress


@pytest.mark.parametrize("body", [
    "true",                                              # changes nothing
    "echo agent > a.txt",                               # leaves uncommitted changes
])
def test_conflict_the_agent_does_not_resolve(repo, standins, body):
    tip = conflicting(repo)
    agent(standins, body=body)
    with pytest.raises(RuntimeError) as e:
        ops.py_rebase_with_recovery(str(repo), "origin/main", push=False)
    assert e.value.args == ("rebase failed",)
    assert len(standins.calls("claude")) == 1
    assert not in_rebase(repo)
    assert repo.git("branch", "--show-current") == "topic"
    assert repo.head() == tip


def test_a_rebase_the_agent_leaves_unfinished_stays_with_its_resolution(repo, standins):
    conflicting(repo)
    agent(standins, body="git rebase origin/main >/dev/null 2>&1; echo resolved > a.txt; git add a.txt; true")
    with pytest.raises(RuntimeError) as e:
        ops.py_rebase_with_recovery(str(repo), "origin/main", push=False)
    assert e.value.args == ("the conflict repair left a rebase in progress, with what it resolved: finish it "
                            "with git rebase --continue, or git rebase --abort, then run this again",)
    assert in_rebase(repo)
    assert (repo.path / "a.txt").read_text() == "resolved\n"
    assert "a.txt" in repo.git("diff", "--cached", "--name-only").split()


def test_each_conflicting_file_is_one_line_of_the_prompt(repo, standins):
    """A name holding a line break would read as two files: it is written
    quoted, as git shows it."""
    conflicting(repo, ("b\nreak.txt", "plain.txt", "tab\tand é.txt"))
    agent(standins)
    with pytest.raises(RuntimeError, match="^rebase failed$"):
        ops.py_rebase_with_recovery(str(repo), "origin/main", push=False)
    prompt = standins.calls("claude")[0]["argv"][-1]
    listed = prompt[prompt.index("Conflicts:\n") + 11:prompt.index("\n\nFix conflicts")]
    assert listed.split("\n") == ['"b\\nreak.txt"', "plain.txt", '"tab\\tand é.txt"']


def test_agent_failure(repo, standins):
    tip = conflicting(repo)
    agent(standins, stderr="no tokens left", exit_code=2)
    with pytest.raises(RuntimeError) as e:
        ops.py_rebase_with_recovery(str(repo), "origin/main")
    assert e.value.args == ("agent failed: no tokens left",)
    assert not in_rebase(repo) and repo.head() == tip


def test_clean_rebase_fetches_first_and_asks_no_agent(repo, standins, tmp_path):
    theirs = repo.push_from_elsewhere("theirs.txt", "theirs\n")
    repo.git("checkout", "-q", "-b", "topic")
    repo.commit_file("mine.txt", "mine\n")
    agent(standins)
    # A local name is not fetched: main is still where this clone left it.
    assert ops.py_rebase_with_recovery(str(repo), "main", push=False).success is True
    assert repo.git("rev-parse", "origin/main") != theirs
    assert ops.py_rebase_with_recovery(str(repo), "origin/main", push=False).success is True
    assert repo.git("rev-parse", "HEAD~1") == theirs
    assert standins.calls("claude") == []
    assert git(repo.origin, "rev-parse", "--verify", "-q", "refs/heads/topic", check=False) == ""


def test_missing_remote_branch(repo, standins):
    agent(standins)
    with pytest.raises(RuntimeError) as e:
        ops.py_rebase_with_recovery(str(repo), "origin/no-such-branch")
    assert e.value.args == ("rebase failed",)
    assert standins.calls("claude") == []


def test_git_missing(repo, tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path / "nothing"))
    with pytest.raises(RuntimeError) as e:
        ops.py_rebase_with_recovery(str(repo), "origin/main")
    assert e.value.args == ("git error: io error: No such file or directory (os error 2)",)


def test_hostile_settings_do_not_change_the_conflicts(hostile, standins):
    tip = conflicting(hostile)
    agent(standins)
    with pytest.raises(RuntimeError, match="^rebase failed$"):
        ops.py_rebase_with_recovery(str(hostile), "origin/main")
    assert standins.calls("claude")[0]["argv"][-1].endswith(TASK)
    assert hostile.head() == tip and not in_rebase(hostile)
