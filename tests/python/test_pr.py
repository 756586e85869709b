"""py_create_or_update_pr: the main line synced, pending work pushed, the
branch rebased when behind, then a new pull request against the right base
or the open one refreshed, and its page opened."""

import json

import pytest

import quarnet
from conftest import MESSAGE, gh_calls, git, path_without

create_or_update_pr = quarnet.ops.py_create_or_update_pr

URL = "https://example.com/pr/7"
LIST = ("pr", "list")


def listing(*prs):
    return json.dumps(list(prs))


def pr(state="OPEN", draft=False, number=7, url=URL):
    return {"url": url, "state": state, "number": number, "isDraft": draft}


def test_new_pull_request(feature, standins, agent, opener):
    feature.write("pending.txt", "pending\n")
    standins.install("gh", when=[
        (LIST, [{"stdout": "[]"}, {"stdout": listing(pr(draft=True))}]),
        (("pr", "create"), {"stdout": URL + "\n"}),
    ])
    result = create_or_update_pr(str(feature), lint=False)
    assert (result.url, result.created, result.updated) == (URL, True, False)
    lookup = ["pr", "list", "--head", "feature", "--json", "url,state,isDraft,number"]
    assert gh_calls(standins) == [
        lookup,
        ["pr", "create", "--title", MESSAGE["title"], "--body", MESSAGE["body"], "--base", "main"],
        lookup,
        ["pr", "ready", "7"],
    ]
    assert {c["cwd"] for c in standins.calls("gh") if c["argv"] != ["--version"]} == {str(feature.path)}
    assert opener() == [[URL]]
    # The pending file was committed and pushed before the pull request.
    assert feature.git("status", "--porcelain") == ""
    assert feature.git("rev-parse", "origin/feature") == feature.head()


@pytest.mark.parametrize("refresh,draft,expected_calls", [
    (False, False, []),
    (True, False, [["pr", "diff"], ["pr", "edit", "7", "--title", MESSAGE["title"], "--body", MESSAGE["body"]]]),
    (False, True, [["pr", "diff"], ["pr", "edit", "7", "--title", MESSAGE["title"], "--body", MESSAGE["body"]],
                   ["pr", "ready", "7"]]),
], ids=["left-alone", "refreshed", "draft-made-ready"])
def test_open_pull_request(feature, standins, agent, opener, refresh, draft, expected_calls):
    standins.install("gh", when=[(LIST, {"stdout": listing(pr(draft=draft))}),
                                 (("pr", "diff"), {"stdout": "diff --git a/x b/x\n"})])
    result = create_or_update_pr(str(feature), refresh=refresh, lint=False)
    assert (result.url, result.created, result.updated) == (URL, False, bool(expected_calls))
    assert gh_calls(standins)[1:] == expected_calls
    assert opener() == [[URL]]
    if not expected_calls:
        assert standins.calls("claude") == []
    else:
        assert "diff --git a/x b/x" in standins.calls("claude")[0]["argv"][-1]


@pytest.mark.parametrize("output,created", [
    (listing(pr("CLOSED", url="https://example.com/pr/1"), pr()), False),
    (listing(pr(), pr("CLOSED", url="https://example.com/pr/1")), False),
    (listing(pr("open")), False),
    (listing(pr("MERGED")), True),
    ("no pull requests match your search\n", True),
    (listing(pr()) + "\ntrailing words", True),
], ids=["closed-then-open", "open-then-closed", "lower-case", "merged-only", "not-json", "trailing-text"])
def test_listing_decides_between_new_and_open(feature, standins, agent, opener, output, created):
    standins.install("gh", when=[(LIST, {"stdout": output}), (("pr", "create"), {"stdout": URL})])
    result = create_or_update_pr(str(feature), refresh=True, lint=False)
    assert (result.url, result.created, result.updated) == (URL, created, not created)


@pytest.fixture
def stacked(repo):
    """Default branch trunk on origin; feature-a pushed; a linked worktree on
    feature-b, started from feature-a, whose upstream the test sets."""
    repo.git("push", "-q", "origin", "main:trunk")
    repo.git("remote", "set-head", "origin", "trunk")
    repo.git("config", "push.default", "current")
    repo.git("branch", "feature-a")
    repo.git("push", "-q", "origin", "feature-a")
    path = repo.path.parent / "repo.feature-b"
    repo.git("worktree", "add", "-q", "-b", "feature-b", str(path), "feature-a")
    git(path, "commit", "-q", "--allow-empty", "-m", "b")
    return path


@pytest.mark.parametrize("upstream,state,base", [
    ("feature-a", {"stdout": "OPEN\n"}, "feature-a"),
    ("feature-a", {"stdout": "merged\n"}, "main"),
    ("feature-a", {"stderr": "no pull requests found", "exit_code": 1}, "feature-a"),
    ("main", None, "main"),
    ("trunk", None, "trunk"),
], ids=["upstream-open", "upstream-merged", "upstream-without-pr", "upstream-main", "upstream-default"])
def test_base_of_a_stacked_branch(repo, stacked, standins, agent, opener, upstream, state, base):
    git(stacked, "fetch", "-q", "origin")
    git(stacked, "branch", "-q", "--set-upstream-to", f"origin/{upstream}")
    standins.install("gh", when=[
        (LIST, {"stdout": "[]"}),
        (("pr", "view", upstream), state or {"exit_code": 99}),
        (("pr", "create"), {"stdout": URL}),
    ])
    create_or_update_pr(str(stacked), lint=False)
    views = [["pr", "view", upstream, "--json", "state", "-q", ".state"]] if state else []
    create = ["pr", "create", "--title", MESSAGE["title"], "--body", MESSAGE["body"], "--base", base]
    lookup = ["pr", "list", "--head", "feature-b", "--json", "url,state,isDraft,number"]
    assert gh_calls(standins) == [lookup, *views, create, lookup]


def test_branch_behind_the_main_line_is_rebased_and_pushed_first(feature, standins, agent, opener):
    feature.push_from_elsewhere("upstream.txt", "upstream\n")
    standins.install("gh", when=[(LIST, {"stdout": listing(pr())})])
    create_or_update_pr(str(feature), lint=False)
    assert (feature.path / "upstream.txt").exists()
    assert feature.git("rev-parse", "origin/feature") == feature.head()
    assert feature.git("log", "-1", "--format=%s") == "change feature.txt"


def test_dirty_main_checkout_stops_the_sync(repo, standins, agent, opener):
    wt = repo.add_worktree("feature")
    repo.write("README.md", "local edit\n")
    standins.install("gh")
    with pytest.raises(RuntimeError, match=r"^working tree dirty; sync aborted$"):
        create_or_update_pr(str(wt), lint=False)
    assert gh_calls(standins) == []


def test_gh_missing_fails_before_anything(feature, agent, opener, monkeypatch):
    path_without(monkeypatch, "gh")
    feature.write("pending.txt", "pending\n")
    with pytest.raises(RuntimeError, match=r"^gh CLI not found$"):
        create_or_update_pr(str(feature), lint=False)
    assert feature.git("status", "--porcelain") == "?? pending.txt"


@pytest.mark.parametrize("opener_state", ["failing", "missing", "hanging"])
def test_page_opener_failing_or_missing_is_ignored(feature, standins, agent, monkeypatch, opener_state):
    if opener_state == "failing":
        for name in ("open", "xdg-open"):
            standins.install(name, stderr="no display", exit_code=3)
    elif opener_state == "hanging":  # ended after a few seconds
        for name in ("open", "xdg-open"):
            standins.install(name, body="exec sleep 60")
    else:
        path_without(monkeypatch, "open", "xdg-open")
    standins.install("gh", when=[(LIST, {"stdout": listing(pr())})])
    assert create_or_update_pr(str(feature), lint=False).url == URL


@pytest.mark.parametrize("listed,refused,command", [
    ("[]", ("pr", "create"), "gh pr create"),
    (listing(pr()), ("pr", "edit"), "gh pr edit"),
    (listing(pr(draft=True)), ("pr", "ready"), "gh pr ready"),
])
def test_gh_refusals(feature, standins, agent, opener, listed, refused, command):
    standins.install("gh", when=[
        (LIST, {"stdout": listed}),
        (refused, {"stderr": "To get started with GitHub CLI, please run:  gh auth login\n", "exit_code": 4}),
    ])
    with pytest.raises(RuntimeError) as failure:
        create_or_update_pr(str(feature), refresh=True, lint=False)
    assert str(failure.value) == (
        f"command failed: {command}\nTo get started with GitHub CLI, please run:  gh auth login")
    assert opener() == []


def test_body_too_large_for_an_argument_is_an_error(feature, standins, opener):
    standins.install("claude", stdout=json.dumps({"title": "t", "body": "x" * 300_000}))
    standins.install("gh", when=[(LIST, {"stdout": "[]"})])
    with pytest.raises(RuntimeError, match=r"^io error: Argument list too long \(os error 7\)$"):
        create_or_update_pr(str(feature), lint=False)


def test_diff_too_large_for_an_argument_reaches_the_agent(feature, standins, agent, opener):
    diff = "diff --git a/big b/big\n" + "+line\n" * 60_000
    standins.install("gh", when=[(LIST, {"stdout": listing(pr())}), (("pr", "diff"), {"stdout": diff})])
    result = create_or_update_pr(str(feature), refresh=True, lint=False)
    assert result.updated
    assert "+line\n+line\n" in standins.calls("claude")[0]["stdin"]
