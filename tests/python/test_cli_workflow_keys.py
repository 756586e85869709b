"""The configuration keys that shape qn's workflows, through `qn`: push and
pr after a run, land's default, the editor and terminal of ide after `qn
ops next`, and merged branches pruned by `qn ops prune` and by autoprune."""

import json
import time

import pytest

from conftest import MESSAGE, gh_calls, git, path_without
from test_cli import pytestmark, qn  # noqa: F401 (pytestmark: skipped without qn)

URL = "https://example.com/pr/7"
SUBJECT = f"qn implement: {MESSAGE['title']}"


def configure(repo, text):
    repo.write(".qn/config.yaml", text)
    repo.git("add", ".qn/config.yaml")
    repo.git("commit", "-q", "-m", "configure qn")
    repo.git("push", "-q")


def subjects(repo, ref="HEAD"):
    return repo.git("log", "--format=%s", ref).splitlines()


# ---- push and pr after qn run ----

@pytest.fixture
def working_agent(standins):
    """claude doing the step's work (a new file) and answering every run with
    MESSAGE, so that it also writes the commit and pull-request messages."""
    standins.install("claude", body="[ -e work.txt ] || echo work > work.txt",
                     stdout=json.dumps(MESSAGE))
    return standins


@pytest.fixture
def gh_for_pr(standins, opener):
    """gh with no pull request for the branch until one is created."""
    standins.install("gh", when=[
        (("pr", "list"), [{"stdout": "[]"}, {"stdout": json.dumps(
            [{"url": URL, "state": "OPEN", "number": 7, "isDraft": False}])}]),
        (("pr", "create"), {"stdout": URL + "\n"}),
    ])
    return standins


def created_prs(standins):
    return [argv for argv in gh_calls(standins) if argv[:2] == ["pr", "create"]]


@pytest.mark.parametrize("config,options,committed,pushed,pr", [
    ("", (), False, False, False),
    ("push: true\n", (), True, True, False),
    ("push: true\n", ("--no-push",), False, False, False),
    ("pr: true\n", (), True, True, True),
    ("push: true\npr: true\n", ("--no-pr",), True, True, False),
    ("push: true\npr: true\n", ("--no-push",), False, False, False),
], ids=["default", "push", "push-no-push", "pr-pushes-too", "pr-no-pr", "pr-no-push"])
def test_a_successful_run_is_committed_pushed_and_published_as_configured(
        feature, working_agent, gh_for_pr, config, options, committed, pushed, pr):
    if config:
        configure(feature, config)
    before = feature.head()
    out = qn("run", "implement", "--batch", *options, cwd=feature.path)
    assert out.returncode == 0, out.stderr
    assert (subjects(feature)[0] == SUBJECT) == committed
    assert (feature.git("status", "--porcelain") == "") == committed
    assert (feature.git("rev-parse", "origin/feature") != before) == pushed
    assert bool(created_prs(gh_for_pr)) == pr
    if pr:
        assert f"pull request opened {URL}" in out.stderr


def test_nothing_left_to_commit_still_pushes(feature, standins, gh_for_pr):
    standins.install("claude", stdout=json.dumps(MESSAGE))
    configure(feature, "push: true\n")
    unpushed = feature.commit_file("local.txt", "made before the run\n")
    out = qn("run", "implement", "--batch", cwd=feature.path)
    assert out.returncode == 0, out.stderr
    assert "the agent left nothing to commit; the branch is published as it is" in out.stderr
    assert feature.head() == unpushed
    assert feature.git("rev-parse", "origin/feature") == unpushed


@pytest.mark.parametrize("config", ["push: true\n", "pr: true\n"])
def test_on_the_default_branch_the_work_is_committed_but_not_pushed(repo, working_agent, gh_for_pr, config):
    configure(repo, config)
    before = repo.head()
    out = qn("run", "implement", "--batch", cwd=repo.path)
    assert out.returncode == 0, out.stderr
    assert subjects(repo)[0] == SUBJECT
    assert repo.git("rev-parse", "origin/main") == before
    assert "nothing was pushed: push and pr publish feature branches, not the default branch" in out.stderr
    assert created_prs(gh_for_pr) == []


def test_a_failed_run_publishes_nothing(feature, standins, gh_for_pr):
    standins.install("claude", body="echo work > work.txt", exit_code=3)
    configure(feature, "push: true\npr: true\n")
    before = feature.head()
    out = qn("run", "implement", "--batch", cwd=feature.path)
    assert out.returncode == 3
    assert "the agent exited with status 3: nothing was committed or pushed" in out.stderr
    assert feature.head() == before
    assert feature.git("status", "--porcelain") == "?? work.txt"
    assert gh_calls(gh_for_pr) == []


# ---- land ----

OPEN_PR = json.dumps([{"url": URL, "state": "OPEN", "number": 7, "isDraft": False}])


@pytest.mark.parametrize("config,options,how", [
    ("", (), "merge queued"),
    ("land: local\n", (), "landed"),
    ("land: local\n", ("--gh",), "merge queued"),
    ("land: gh\n", ("--local",), "landed"),
])
def test_land_defaults_to_the_configured_way(feature, standins, agent, opener, config, options, how):
    standins.install("gh", when=[(("pr", "list"), {"stdout": OPEN_PR}),
                                 (("pr", "view"), {"stdout": URL + "\n"})])
    if config:
        configure(feature, config)
    out = qn("ops", "land", "--no-lint", *options, cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, how + "\n"), out.stderr
    merges = [argv for argv in gh_calls(standins) if argv[:2] == ["pr", "merge"]]
    assert bool(merges) == (how == "merge queued")
    assert (subjects(feature)[0] == "Merge feature") == (how == "landed")


def test_an_unknown_way_to_land_is_named(feature, standins):
    standins.install("gh")
    configure(feature, "land: rocket\n")
    out = qn("ops", "land", "--no-lint", cwd=feature.path)
    assert (out.returncode, out.stderr) == (1, "qn: land of .qn/config.yaml is 'rocket': it is gh or local\n")
    assert gh_calls(standins) == []


# ---- ide after qn ops next ----

NO_PR = {"stderr": "no pull requests found for branch", "exit_code": 1}


@pytest.fixture
def next_ready(feature, standins, agent, isolated_env):
    """feature without a pull request, and a branch-name template."""
    standins.install("gh", when=[(("pr", "view"), NO_PR), (("pr", "list"), {"stdout": "[]"})])
    config = isolated_env / ".qn" / "config.yaml"
    config.parent.mkdir(exist_ok=True)
    config.write_text("branch_names:\n  schema: '{name}-next'\n")
    return feature


def launched(standins, name, within=10.0):
    """The recorded calls of a program started detached, once they show."""
    deadline = time.monotonic() + within
    while not standins.calls(name) and time.monotonic() < deadline:
        time.sleep(0.05)
    return [(c["argv"], c["cwd"]) for c in standins.calls(name)]


def repo_config(repo, text):
    """The repository's configuration, left uncommitted (next commits it)."""
    repo.write(".qn/config.yaml", text)


@pytest.mark.parametrize("config,options,cursor_opens,warp", [
    ("", (), ".", True),
    ("ide:\n  warp: false\n", (), ".", False),
    ("ide:\n  cursor: false\n", (), None, True),
    ("ide:\n  workspace: app.code-workspace\n", (), "app.code-workspace", True),
    ("", ("--no-ide",), None, False),
], ids=["default", "no-warp", "no-cursor", "workspace", "no-ide"])
def test_next_opens_the_worktree_in_the_configured_editor_and_terminal(
        next_ready, standins, config, options, cursor_opens, warp):
    standins.install("cursor")
    standins.install("warp")
    repo = next_ready
    repo.write("app.code-workspace", "{}\n")
    if config:
        repo_config(repo, config)
    out = qn("ops", "next", "--no-rebase", *options, cwd=repo.path)
    assert (out.returncode, out.stdout) == (0, "feature-next\n"), out.stderr
    root = str(repo.path)
    if cursor_opens:
        target = root if cursor_opens == "." else f"{root}/{cursor_opens}"
        assert launched(standins, "cursor") == [([target], root)]
    if warp:
        assert launched(standins, "warp") == [([f"warp://action/new_tab?path={root}"], root)]
    # Whatever was to be started has shown by now.
    if not cursor_opens:
        assert standins.calls("cursor") == []
    if not warp:
        assert standins.calls("warp") == []


@pytest.mark.parametrize("options,opened", [((), True), (("--no-ide",), False)], ids=["ide", "no-ide"])
def test_a_new_stacked_worktree_is_opened_too(feature, standins, options, opened):
    standins.install("cursor")
    repo_config(feature, "ide:\n  warp: false\n")
    out = qn("ops", "stack", "new", "child", "--worktree", *options, cwd=feature.path)
    where = feature.path.parent / f"{feature.path.name}.child"
    assert (out.returncode, out.stdout) == (0, f"child {where}\n"), out.stderr
    if opened:
        assert launched(standins, "cursor") == [([str(where)], str(where))]
    else:
        assert standins.calls("cursor") == []


def test_next_opens_nothing_where_no_editor_is_installed(next_ready, standins, monkeypatch):
    path_without(monkeypatch, "cursor", "warp", "warp-terminal")
    out = qn("ops", "next", "--no-rebase", cwd=next_ready.path)
    assert (out.returncode, out.stdout) == (0, "feature-next\n"), out.stderr
    assert f"opened {next_ready.path} in" not in out.stderr


def test_qn_does_not_wait_for_the_editor(next_ready, standins, tmp_path):
    """An editor that runs on (as a GUI does) neither holds qn nor keeps its
    output open."""
    gate = tmp_path / "gate"
    standins.install("cursor", body=f"while [ ! -e {gate} ]; do sleep 0.1; done")
    repo_config(next_ready, "ide:\n  warp: false\n")
    started = time.monotonic()
    out = qn("ops", "next", "--no-rebase", cwd=next_ready.path)
    assert out.returncode == 0, out.stderr
    assert time.monotonic() - started < 60
    assert launched(standins, "cursor")
    gate.write_text("")


def test_a_path_with_spaces_and_ampersands_is_one_encoded_address(repo, standins, tmp_path):
    odd = tmp_path / "a b&c=d"
    git(tmp_path, "clone", "-q", str(repo.origin), str(odd))
    git(odd, "checkout", "-q", "-b", "topic")
    git(odd, "push", "-q", "-u", "origin", "topic")
    standins.install("gh", when=[(("pr", "view"), NO_PR), (("pr", "list"), {"stdout": "[]"})])
    standins.install("claude", stdout=json.dumps(MESSAGE))
    standins.install("warp")
    out = qn("ops", "next", "--no-rebase", "--wave", "x", cwd=odd)
    assert out.returncode == 0, out.stderr
    encoded = str(odd).replace(" ", "%20").replace("&", "%26").replace("=", "%3D")
    assert launched(standins, "warp") == [([f"warp://action/new_tab?path={encoded}"], str(odd))]


# ---- qn ops prune and autoprune ----

def merged(branch, head="", number=12):
    return {"url": f"https://example.com/pr/{number}", "state": "MERGED", "number": number, "isDraft": False,
            "headRefOid": head}


def prs_of(standins, answers, default="[]"):
    """gh answering `pr list --head BRANCH` from `answers` (branch: list of
    pull requests), and with an empty list for other branches."""
    rules = [(("pr", "list", "--head", branch), {"stdout": json.dumps(prs)}) for branch, prs in answers.items()]
    standins.install("gh", when=rules + [(("pr", "list"), {"stdout": default})])


@pytest.fixture
def branches(repo):
    """Merged and unmerged branches of every kind beside main:
    done       merged, in a clean linked worktree, pushed
    loose      merged, checked out nowhere, pushed
    dirty      merged, in a linked worktree with an untracked file
    ahead      merged, with a commit made after the merge, never pushed
    open       merged once, with an open pull request now
    unmerged   no pull request at all"""
    for name in ("done", "dirty", "ahead"):
        wt = repo.add_worktree(name)
        git(wt, "commit", "-q", "--allow-empty", "-m", f"work on {name}")
        git(wt, "push", "-q")
    (repo.path.parent / "repo.dirty" / "notes.txt").write_text("mine\n")
    git(repo.path.parent / "repo.ahead", "commit", "-q", "--allow-empty", "-m", "after the merge")
    for name in ("loose", "open", "unmerged"):
        repo.git("branch", name, "main")
        repo.git("push", "-q", "-u", "origin", name)
    return repo


ANSWERS = {
    "done": [merged("done")],
    "loose": [merged("loose")],
    "dirty": [merged("dirty")],
    "ahead": [merged("ahead")],
    "open": [{**merged("open", number=13), "state": "OPEN"}, merged("open", number=9)],
}


def test_prune_removes_merged_branches_and_keeps_work(branches, standins):
    prs_of(standins, ANSWERS)
    base = branches.path.parent
    out = qn("ops", "prune", cwd=branches.path)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        f"pruned done and its worktree {base}/repo.done (pull request #12 merged)",
        "pruned loose (pull request #12 merged)",
        "kept ahead: 1 commit on no remote branch and not in its merged pull request",
        f"kept dirty: uncommitted changes in {base}/repo.dirty",
    ]
    assert sorted(branches.branches()) == ["ahead", "dirty", "main", "open", "unmerged"]
    assert not (base / "repo.done").exists()
    assert (base / "repo.dirty" / "notes.txt").read_text() == "mine\n"
    # Remote branches are not prune's business.
    assert "done" in branches.remote_branches()


def test_notes_git_ignores_under_scratch_keep_a_worktree(repo, standins):
    repo.commit_file(".gitignore", "scratch/\n")
    repo.git("push", "-q")
    wt = repo.add_worktree("notes")
    (wt / "scratch").mkdir()
    (wt / "scratch" / "plan.md").write_text("the plan\n")
    (wt / "build.log").write_text("")  # untracked: kept for that alone
    prs_of(standins, {"notes": [merged("notes")]})
    out = qn("ops", "prune", cwd=repo.path)
    assert out.stdout == f"kept notes: uncommitted changes in {wt}\n", out.stderr
    (wt / "build.log").unlink()
    out = qn("ops", "prune", cwd=repo.path)
    assert out.stdout == f"kept notes: ignored files under scratch/ in {wt}\n", out.stderr
    assert (wt / "scratch" / "plan.md").exists()


def test_a_commit_in_the_merged_pull_request_is_no_unpushed_work(branches, standins):
    ahead = branches.path.parent / "repo.ahead"
    prs_of(standins, {"ahead": [merged("ahead", head=git(ahead, "rev-parse", "HEAD"))]})
    out = qn("ops", "prune", cwd=branches.path)
    assert out.stdout == f"pruned ahead and its worktree {ahead} (pull request #12 merged)\n", out.stderr


def test_dry_run_changes_nothing(branches, standins):
    prs_of(standins, ANSWERS)
    before = branches.git("for-each-ref")
    out = qn("ops", "prune", "--dry-run", cwd=branches.path)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines()[:2] == [
        f"would prune done and its worktree {branches.path.parent}/repo.done (pull request #12 merged)",
        "would prune loose (pull request #12 merged)",
    ]
    assert branches.git("for-each-ref") == before
    assert (branches.path.parent / "repo.done").is_dir()
    assert qn("ops", "undo", "--list", cwd=branches.path).stdout == ""


def test_prune_json_names_what_went_and_what_stayed(branches, standins):
    prs_of(standins, {"loose": [merged("loose")], "dirty": [merged("dirty", number=5)]})
    tip = branches.git("rev-parse", "loose")
    out = qn("ops", "prune", "--json", cwd=branches.path)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout)
    assert result["workflow"] == "prune" and result["dry_run"] is False
    assert result["pruned"] == [{"branch": "loose", "worktree": None, "commit": tip,
                                 "pull_request": {"number": 12, "url": "https://example.com/pr/12"}}]
    assert [(k["branch"], k["reason"]) for k in result["kept"]] == [
        ("dirty", f"uncommitted changes in {branches.path.parent}/repo.dirty")]
    assert result["deleted"] == [{"branch": "loose", "remote": None}]


@pytest.mark.parametrize("where", ["main-worktree", "current-worktree", "default-branch"])
def test_never_the_default_branch_nor_the_one_checked_out_here(repo, standins, where):
    if where == "main-worktree":
        repo.git("checkout", "-q", "-b", "topic")
        run_in = repo.add_worktree("other")
        answers = {"topic": [merged("topic")]}
        expected = f"kept topic: checked out in the main worktree {repo.path}\n"
    elif where == "current-worktree":
        run_in = repo.add_worktree("topic")
        answers = {"topic": [merged("topic")]}
        expected = "nothing to prune\n"
    else:
        run_in = repo.add_worktree("topic")
        answers = {"main": [merged("main")]}
        expected = "nothing to prune\n"
    prs_of(standins, answers)
    out = qn("ops", "prune", cwd=run_in)
    assert (out.returncode, out.stdout) == (0, expected), out.stderr
    assert "topic" in repo.branches()
    assert ["pr", "list", "--head", "main"] not in [argv[:4] for argv in gh_calls(standins)]


@pytest.mark.parametrize("answer,message", [
    ({"stderr": "no pull requests found for branch \"loose\"", "exit_code": 1}, None),
    ({"stderr": "HTTP 401: Bad credentials", "exit_code": 1}, "HTTP 401: Bad credentials"),
], ids=["none-found", "gh-fails"])
def test_only_ghs_own_word_means_no_pull_request(repo, standins, answer, message):
    repo.git("branch", "loose")
    standins.install("gh", when=[(("pr", "list"), answer)])
    out = qn("ops", "prune", cwd=repo.path)
    if message is None:
        assert (out.returncode, out.stdout) == (0, "nothing to prune\n"), out.stderr
    else:
        assert out.returncode == 1
        assert message in out.stderr
    assert "loose" in repo.branches()


def test_prune_needs_gh(repo, monkeypatch):
    path_without(monkeypatch, "gh")
    out = qn("ops", "prune", cwd=repo.path)
    assert (out.returncode, out.stderr) == (1, "qn: gh CLI not found\n")


def test_undo_brings_back_the_first_worktree_and_names_the_rest(branches, standins):
    prs_of(standins, {"loose": [merged("loose")], "done": [merged("done")]})
    done, loose = branches.git("rev-parse", "done"), branches.git("rev-parse", "loose")
    assert qn("ops", "prune", cwd=branches.path).returncode == 0
    undo = qn("ops", "undo", "--yes", cwd=branches.path)
    assert undo.returncode == 0, undo.stderr
    assert git(branches.path.parent / "repo.done", "rev-parse", "HEAD") == done
    assert f"git branch loose {loose}" in undo.stdout


@pytest.mark.parametrize("config,prunes", [
    ("", False),
    ("autoprune: true\n", True),
    ("autoprune:\n  enabled: false\n", False),
], ids=["default-off", "on", "off"])
def test_autoprune_after_land(feature, standins, agent, config, prunes):
    feature.git("branch", "loose", "main")
    prs_of(standins, {"loose": [merged("loose")]})
    if config:
        configure(feature, config)
    out = qn("ops", "land", "--local", "--no-lint", cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, "landed\n"), out.stderr
    assert ("loose" in feature.branches()) != prunes
    assert ("qn: autoprune: pruned loose (pull request #12 merged)" in out.stderr) == prunes


def test_autoprune_waits_its_poll_interval(next_ready, standins):
    repo = next_ready
    repo_config(repo, "autoprune:\n  enabled: true\n  poll_interval_seconds: 3600\nide:\n  warp: false\n"
                "  cursor: false\n")
    repo.git("branch", "loose", "main")
    standins.install("gh", when=[(("pr", "view"), NO_PR), (("pr", "list", "--head", "loose"), {
        "stdout": json.dumps([merged("loose")])}), (("pr", "list"), {"stdout": "[]"})])
    first = qn("ops", "next", "--no-rebase", "--wave", "one", cwd=repo.path)
    assert first.returncode == 0, first.stderr
    assert "loose" not in repo.branches()
    repo.git("branch", "loose", "main")
    asked = len(gh_calls(standins))
    second = qn("ops", "next", "--no-rebase", "--wave", "two", cwd=repo.path)
    assert second.returncode == 0, second.stderr
    assert "loose" in repo.branches()
    assert ["pr", "list", "--head", "loose"] not in [argv[:4] for argv in gh_calls(standins)[asked:]]


def test_a_failing_autoprune_leaves_the_workflow_done(feature, standins, agent):
    feature.git("branch", "loose", "main")
    standins.install("gh", when=[(("pr", "list"), {"stderr": "HTTP 502", "exit_code": 1})])
    configure(feature, "autoprune: true\n")
    out = qn("ops", "land", "--local", "--no-lint", cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, "landed\n"), out.stderr
    assert "qn: warning: autoprune: " in out.stderr and "HTTP 502" in out.stderr
    assert "loose" in feature.branches()
