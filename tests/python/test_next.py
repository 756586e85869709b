"""py_next_branch: work saved and pushed, the branch rebased, its pull
request set to merge (waited for when asked), and a new branch with a
generated name started in the same worktree."""

import json
import re
import subprocess

import pytest

import quarnet
from conftest import MESSAGE, gh_calls, git, path_without

next_branch = quarnet.ops.py_next_branch

NUMBER = ("pr", "view", "--json", "number")
STATE = ("pr", "view", "12", "--json", "state")
NO_PR = {"stderr": "no pull requests found for branch", "exit_code": 1}


@pytest.fixture
def template(isolated_env):
    """Sets the branch-name template of the home configuration."""
    def set_template(schema):
        config = isolated_env / ".qn" / "config.yaml"
        config.parent.mkdir(exist_ok=True)
        config.write_text(f"branch_names:\n  schema: '{schema}'\n")
    set_template("{user}.{name}")
    return set_template


def auto_merge_calls(number="12", body=MESSAGE["body"]):
    merge = ["pr", "merge", number, "--squash", "--auto", "--subject", MESSAGE["title"]]
    if body.strip():
        merge += ["--body", body]
    return [["pr", "edit", number, "--title", MESSAGE["title"], "--body", body], merge]


@pytest.mark.parametrize("where,wave,expected,number", [
    ("main-worktree", "Login Page", "test-author.login-page", NO_PR),
    ("main-worktree", "", "test-author.user", NO_PR),
    ("main-worktree", None, "test-author.feature", {"stdout": "no pull request here\n"}),
    ("linked-worktree", None, "test-author.search", NO_PR),
])
def test_new_branch_is_created_and_pushed(feature, standins, agent, template, where, wave, expected, number):
    standins.install("gh", when=[(NUMBER, number), (("pr", "list"), {"stdout": "[]"})])
    wt = feature.path if where == "main-worktree" else feature.add_worktree("search", branch="feature-2")
    start = git(wt, "rev-parse", "HEAD")
    result = next_branch(str(wt), rebase=False, wave_name=wave)
    assert result.new_branch == expected
    assert git(wt, "symbolic-ref", "--short", "HEAD") == expected
    assert git(wt, "rev-parse", "HEAD") == start
    assert git(wt, "rev-parse", "--abbrev-ref", "@{upstream}") == f"origin/{expected}"
    assert not [argv for argv in gh_calls(standins) if argv[:2] in (["pr", "edit"], ["pr", "merge"])]


def test_taken_name_gets_a_word_pair(feature, standins, agent, template):
    template("{name}")
    feature.git("branch", "next-up")
    standins.install("gh", when=[(NUMBER, NO_PR), (("pr", "list"), {"stdout": "[]"})])
    name = next_branch(str(feature), rebase=False, wave_name="next-up").new_branch
    assert re.fullmatch(r"next-up\.[a-z]+-[a-z]+", name)


@pytest.mark.parametrize("setup,message", [
    ("on-default", "cannot run next from main"),
    ("detached", "not on a branch"),
])
def test_refused_before_any_change(repo, standins, setup, message):
    standins.install("gh")
    if setup == "detached":
        repo.git("checkout", "-q", "--detach")
    repo.write("pending.txt", "pending\n")
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        next_branch(str(repo))
    assert repo.git("status", "--porcelain") == "?? pending.txt"
    assert gh_calls(standins) == []


def test_gh_missing(feature, agent, monkeypatch):
    path_without(monkeypatch, "gh")
    feature.write("pending.txt", "pending\n")
    with pytest.raises(RuntimeError, match=r"^io error: No such file or directory \(os error 2\)$"):
        next_branch(str(feature))
    assert feature.git("status", "--porcelain") == "?? pending.txt"


@pytest.mark.parametrize("rebase", [True, False])
def test_rebase_onto_the_remote_main_line(feature, standins, agent, template, rebase):
    upstream = feature.push_from_elsewhere("upstream.txt", "upstream\n")
    standins.install("gh", when=[(NUMBER, NO_PR), (("pr", "list"), {"stdout": "[]"})])
    next_branch(str(feature), rebase=rebase, wave_name="w")
    ancestor = subprocess.run(["git", "merge-base", "--is-ancestor", upstream, "HEAD"], cwd=feature.path)
    assert (ancestor.returncode == 0) is rebase


def test_merged_pull_request_starts_from_the_synced_main_line(feature, standins, agent, template):
    upstream = feature.push_from_elsewhere("upstream.txt", "upstream\n")
    standins.install("gh", when=[
        (NUMBER, [{"stdout": "12\n"}, NO_PR]),
        (STATE, {"stdout": "merged\n"}),
        (("pr", "list"), {"stdout": "[]"}),
    ])
    name = next_branch(str(feature), wave_name="w").new_branch
    assert feature.head() == upstream
    assert feature.git("rev-parse", "main") == upstream
    assert feature.git("symbolic-ref", "--short", "HEAD") == name


@pytest.mark.parametrize("body", [MESSAGE["body"], "  \n"], ids=["body", "blank-body"])
def test_open_pull_request_is_set_to_merge(feature, standins, template, body):
    standins.install("claude", stdout=json.dumps({"title": MESSAGE["title"], "body": body}))
    standins.install("gh", when=[(NUMBER, {"stdout": "12\n"}), (STATE, {"stdout": "OPEN\n"}),
                                 (("pr", "edit"), {"exit_code": 1})])
    next_branch(str(feature), wave_name="w")
    assert [argv for argv in gh_calls(standins) if argv[:2] in (["pr", "edit"], ["pr", "merge"])] == \
        auto_merge_calls(body=body)


def test_refused_auto_merge(feature, standins, agent, template):
    standins.install("gh", when=[(NUMBER, {"stdout": "12\n"}), (STATE, {"stdout": "OPEN\n"}),
                                 (("pr", "merge"), {"stderr": "auto-merge is not allowed", "exit_code": 1})])
    with pytest.raises(RuntimeError, match=r"^failed to enable auto-merge$"):
        next_branch(str(feature), wave_name="w")
    assert feature.git("symbolic-ref", "--short", "HEAD") == "feature"


@pytest.mark.parametrize("states,error", [
    (["OPEN\n", "MERGED\n"], None),
    (["OPEN\n", "merged\n"], None),
    (["OPEN\n", "CLOSED\n"], "PR closed without merge"),
])
def test_block_waits_for_the_merge(feature, standins, agent, template, capfd, states, error):
    standins.install("gh", when=[(NUMBER, {"stdout": "12\n"}),
                                 (STATE, [{"stdout": s} for s in states])])
    if error:
        with pytest.raises(RuntimeError, match=f"^{error}$"):
            next_branch(str(feature), block=True, wave_name="w")
    else:
        next_branch(str(feature), block=True, wave_name="w")
    assert capfd.readouterr().err.count("waiting for pull request #12 to merge\n") == 1
    assert gh_calls(standins).count(list(STATE) + ["-q", ".state"]) == 2


def test_created_pull_request_is_set_to_merge_without_waiting(feature, standins, agent, opener, template):
    url = "https://example.com/pr/12"
    standins.install("gh", when=[
        (NUMBER, [NO_PR, NO_PR, {"stdout": "12\n"}]),
        (("pr", "list"), {"stdout": "[]"}),
        (("pr", "create", "--title"), {"stdout": url}),
    ])
    next_branch(str(feature), block=True, create_pr=True, wave_name="w")
    calls = gh_calls(standins)
    assert calls[-2:] == auto_merge_calls()
    assert ["pr", "create", "--title"] in [argv[:3] for argv in calls]
    assert not [argv for argv in calls if argv[:3] == ["pr", "view", "12"] and "state" in argv]
    assert opener() == [[url]]
