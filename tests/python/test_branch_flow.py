"""The branch flow against a gh stand-in that keeps pull requests as the
service does: next after a merge and after waiting for one, drafts set to
merge, gh failing, and the base of branches whose names hold a slash."""

import pytest

import quarnet
from conftest import git

next_branch = quarnet.ops.py_next_branch
create_or_update_pr = quarnet.ops.py_create_or_update_pr


def origin_tip(repo, branch="main"):
    return git(repo.origin, "rev-parse", branch)


def changes(github):
    """gh's calls that change a pull request."""
    return [argv[:3] for argv in github.calls() if argv[1] in ("create", "edit", "ready", "merge", "close")]


def test_next_after_a_merge_starts_from_the_synced_main_line(feature, github, agent, names):
    merged = github.merge(github.open_pr("feature"))
    name = next_branch(str(feature), wave_name="after").new_branch
    assert name == "after"
    assert feature.git("symbolic-ref", "--short", "HEAD") == "after"
    assert feature.head() == feature.git("rev-parse", "main") == merged == origin_tip(feature)
    # Nothing was saved, queued or opened for the merged branch or for main.
    assert changes(github) == []
    assert len(github.prs()) == 1
    assert feature.git("config", "--get", "branch.after.qnParent", check=False) == ""


def test_next_after_a_merge_with_changes_fails_before_switching(feature, github, agent, names):
    github.merge(github.open_pr("feature"))
    feature.write("pending.txt", "pending\n")
    with pytest.raises(RuntimeError, match=r"^uncommitted changes, and the pull request of feature is already "
                                           r"merged: commit them on a branch or stash them, then run next again$"):
        next_branch(str(feature), wave_name="after")
    assert feature.git("symbolic-ref", "--short", "HEAD") == "feature"
    assert feature.git("status", "--porcelain") == "?? pending.txt"
    assert "after" not in feature.branches()


def test_next_block_starts_from_the_squashed_work(feature, github, agent, names):
    number = github.open_pr("feature")
    github.merge_when_queued()
    old = feature.head()
    feature.write("pending.txt", "pending\n")
    name = next_branch(str(feature), block=True, wave_name="after").new_branch
    assert github.pr(number)["state"] == "MERGED"
    assert feature.git("symbolic-ref", "--short", "HEAD") == name
    assert feature.head() == origin_tip(feature)
    # The squash commit holds the branch's work, the pending file included;
    # the branch's own commits are not under the new branch.
    assert (feature.path / "pending.txt").read_text() == "pending\n"
    assert git(feature.path, "merge-base", "--is-ancestor", old, "HEAD", check=False) == ""
    assert feature.git("rev-list", "--count", "origin/main..HEAD") == "0"


def test_a_draft_is_marked_ready_before_auto_merge(feature, github, agent, names):
    number = github.open_pr("feature", draft=True)
    next_branch(str(feature), wave_name="after")
    pr = github.pr(number)
    assert not pr["draft"] and pr["auto_merge"]["subject"] == "add feature"
    assert changes(github) == [["pr", "edit", str(number)], ["pr", "ready", str(number)],
                               ["pr", "merge", str(number)]]


@pytest.mark.parametrize("failure", [
    "HTTP 502: Bad Gateway (https://api.github.com/graphql)",
    "To get started with GitHub CLI, please run:  gh auth login",
], ids=["service-failing", "not-signed-in"])
@pytest.mark.parametrize("workflow,asked", [
    (lambda repo: next_branch(repo, block=True, wave_name="after"), "gh pr view"),
    (lambda repo: create_or_update_pr(repo, lint=False), "gh pr list"),
], ids=["next", "pr"])
def test_gh_failing_is_no_answer(feature, github, agent, opener, names, failure, workflow, asked):
    github.open_pr("feature")
    github.fail(failure)
    with pytest.raises(RuntimeError) as raised:
        workflow(str(feature))
    assert str(raised.value) == f"command failed: {asked}\n{failure}"
    assert feature.git("symbolic-ref", "--short", "HEAD") == "feature"
    assert "after" not in feature.branches()
    assert opener() == []


@pytest.fixture
def team_base(repo, github):
    """team/base pushed, with an open pull request."""
    repo.git("branch", "team/base")
    repo.git("push", "-q", "origin", "team/base")
    github.open_pr("team/base")
    return repo


@pytest.mark.parametrize("branch,tracks,base", [
    ("feature/login", "feature/login", "main"),
    ("stacked", "team/base", "team/base"),
], ids=["own-remote-branch", "stacked-on-a-slashed-branch"])
def test_a_slash_in_a_branch_name_is_no_stack(team_base, github, agent, opener, branch, tracks, base):
    team_base.git("checkout", "-q", "-b", branch, "team/base")
    team_base.commit_file("work.txt", "work\n")
    team_base.git("push", "-q", "origin", branch)
    team_base.git("branch", "-q", "--set-upstream-to", f"origin/{tracks}")
    create_or_update_pr(str(team_base), lint=False)
    assert github.pr_of(branch)["base"] == base
