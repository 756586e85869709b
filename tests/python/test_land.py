"""py_land: the worktree found by path or name, pending work saved, the
branch rebased, scratch/ emptied (never anything outside the worktree), then
a local merge or a queued squash merge of the pull request."""

import json
import os
import subprocess

import pytest

import quarnet
from conftest import MESSAGE, gh_calls, git, path_without

land = quarnet.ops.py_land

URL = "https://example.com/pr/7"
OPEN_PR = json.dumps([{"url": URL, "state": "OPEN", "number": 7, "isDraft": True}])
LIST = ("pr", "list")
CLEARED = "qn land: clear scratch/"


def subjects(repo, ref="HEAD"):
    return repo.git("log", "--format=%s", ref).splitlines()


# ---- local landing ----

def test_local_land_merges_and_deletes_the_remote_branch(feature, agent, monkeypatch):
    path_without(monkeypatch, "gh")  # local landing never needs gh
    feature.write("pending.txt", "pending\n")
    assert land(str(feature), local=True, lint=False).merged is True
    assert feature.git("symbolic-ref", "--short", "HEAD") == "main"
    # (The merged branch's tip is the merge's second parent; a log of both
    # sides could list them in either order within one second.)
    assert subjects(feature)[0] == "Merge feature"
    assert subjects(feature, "HEAD^2")[0] == f"qn commit: {MESSAGE['title']}"
    assert (feature.path / "pending.txt").exists()
    assert feature.remote_branches() == ["main"]


def test_refused_remote_deletion_after_the_local_merge(feature, agent):
    git(feature.origin, "config", "receive.denyDeletes", "true")
    with pytest.raises(RuntimeError) as failure:
        land(str(feature), local=True, lint=False)
    first, _, rest = str(failure.value).partition("\n")
    assert first == "command failed: git push origin --delete feature"
    assert "deletion prohibited" in rest
    assert subjects(feature)[0] == "Merge feature"


# ---- scratch/ ----

@pytest.mark.parametrize("layout,cleared", [
    ("absent", False),
    ("empty", False),
    ("tracked", True),
    ("ignored", False),
])
def test_scratch_is_emptied_and_committed_when_tracked(feature, agent, layout, cleared):
    scratch = feature.path / "scratch"
    if layout == "empty":
        scratch.mkdir()
    elif layout == "tracked":
        feature.commit_file("scratch/notes.md", "notes\n")
        feature.commit_file("scratch/deep/plan.md", "plan\n")
        feature.git("push", "-q")
    elif layout == "ignored":
        feature.commit_file(".gitignore", "scratch/\n")
        feature.write("scratch/notes.md", "notes\n")
    land(str(feature), local=True, lint=False)
    assert (CLEARED in subjects(feature)) is cleared
    if layout != "absent":
        assert scratch.is_dir() and list(scratch.iterdir()) == []


def test_links_in_scratch_are_removed_as_links(feature, tmp_path, agent):
    outside_dir = tmp_path / "outside"
    (outside_dir / "keep").mkdir(parents=True)
    (outside_dir / "keep" / "data.txt").write_text("keep\n")
    outside_file = tmp_path / "outside.txt"
    outside_file.write_text("keep\n")
    scratch = feature.path / "scratch"
    (scratch / "sub").mkdir(parents=True)
    (scratch / "to-folder").symlink_to(outside_dir)
    (scratch / "to-file").symlink_to(outside_file)
    (scratch / "sub" / "to-folder").symlink_to(outside_dir)
    land(str(feature), local=True, lint=False)
    assert list(scratch.iterdir()) == []
    assert (outside_dir / "keep" / "data.txt").read_text() == "keep\n"
    assert outside_file.read_text() == "keep\n"


def test_scratch_that_is_a_link_is_left_alone(feature, tmp_path, agent):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "data.txt").write_text("keep\n")
    (feature.path / "scratch").symlink_to(outside)
    land(str(feature), local=True, lint=False)
    assert (outside / "data.txt").read_text() == "keep\n"


@pytest.fixture
def unremovable():
    """Makes a path impossible to delete for this process (immutable for
    root, a read-only folder for anyone else); undone at the end."""
    undo = []

    def lock(path):
        if os.geteuid() == 0:
            path.write_text("locked\n")
            if subprocess.run(["chattr", "+i", str(path)], capture_output=True).returncode != 0:
                pytest.skip("no immutable files here")
            undo.append(lambda: subprocess.run(["chattr", "-i", str(path)]))
        else:
            path.mkdir()
            (path / "inside.txt").write_text("locked\n")
            path.chmod(0o500)
            undo.append(lambda: path.chmod(0o700))

    yield lock
    for step in undo:
        step()


def test_entry_that_cannot_be_removed_stops_the_clearing(feature, agent, unremovable):
    feature.commit_file("scratch/a.md", "a\n")
    feature.commit_file("scratch/c.md", "c\n")
    feature.commit_file(".gitignore", "scratch/b-locked\n")
    feature.git("push", "-q")
    unremovable(feature.path / "scratch" / "b-locked")
    with pytest.raises(RuntimeError, match=r"^io error: .+ \(os error \d+\)$"):
        land(str(feature), local=True, lint=False)
    assert sorted(p.name for p in (feature.path / "scratch").iterdir()) == ["b-locked", "c.md"]
    assert CLEARED not in subjects(feature)
    assert feature.git("symbolic-ref", "--short", "HEAD") == "feature"


# ---- which worktree ----

def remote_land_gh(standins, **answers):
    """gh knowing an open draft pull request #7 of the current branch."""
    rules = [(LIST, {"stdout": OPEN_PR}), (("pr", "view", "--json", "url"), {"stdout": URL + "\n"})]
    rules += [(tuple(k.split("_")), v) for k, v in answers.items()]
    standins.install("gh", when=rules)


def remote_land_calls(body=MESSAGE["body"], title=MESSAGE["title"]):
    merge = ["pr", "merge", "--squash", "--auto", "--subject", title]
    if body.strip():
        merge += ["--body", body]
    return [["pr", "edit", "--title", title, "--body", body], ["pr", "ready"], merge,
            ["pr", "view", "--json", "url", "-q", ".url"]]


@pytest.mark.parametrize("how", ["name", "relative-path"])
def test_worktree_by_name_or_path(repo, standins, agent, opener, monkeypatch, how):
    wt = repo.add_worktree("team-fix-x", branch="team/fix-x")
    remote_land_gh(standins)
    if how == "name":
        given = "team/fix-x"
    else:
        monkeypatch.chdir(repo.path.parent)
        given = wt.name
    land(str(repo), worktree=given, lint=False)
    assert {c["cwd"] for c in standins.calls("gh") if c["argv"][:1] == ["pr"]} == {str(wt)}
    assert gh_calls(standins)[-4:] == remote_land_calls()
    assert opener() == [[URL]]


def test_worktree_name_that_matches_nothing(repo, standins, agent):
    repo.write("pending.txt", "pending\n")
    with pytest.raises(RuntimeError, match=r"^worktree not found: team/nope$"):
        land(str(repo), worktree="team/nope", lint=False)
    assert repo.git("status", "--porcelain") == "?? pending.txt"


def test_detached_head(repo):
    repo.git("checkout", "-q", "--detach")
    with pytest.raises(RuntimeError, match=r"^not on a branch$"):
        land(str(repo), lint=False)


# ---- remote landing ----

@pytest.mark.parametrize("body", [MESSAGE["body"], " \n\n "], ids=["body", "blank-body"])
def test_remote_land_queues_a_squash_merge(feature, standins, opener, body):
    standins.install("claude", stdout=json.dumps({"title": MESSAGE["title"], "body": body}))
    remote_land_gh(standins)
    assert land(str(feature), lint=False).merged is True
    assert gh_calls(standins)[-4:] == remote_land_calls(body=body)
    assert opener() == [[URL]]
    assert feature.git("symbolic-ref", "--short", "HEAD") == "feature"


def test_missing_pull_request(feature, standins, agent, opener):
    standins.install("gh", when=[(LIST, {"stdout": "[]"})])
    with pytest.raises(RuntimeError, match=r"^no open PR found; run qn ops pr or use --create-pr$"):
        land(str(feature), lint=False)
    assert ["pr", "edit"] not in [argv[:2] for argv in gh_calls(standins)]

    standins.install("gh", when=[
        (LIST, [{"stdout": "[]"}] * 3 + [{"stdout": OPEN_PR}]),
        (("pr", "create", "--title"), {"stdout": URL}),
        (("pr", "view", "--json", "url"), {"stdout": URL}),
    ])
    land(str(feature), create_pr=True, lint=False)
    calls = [argv[:3] for argv in gh_calls(standins)]
    create = calls.index(["pr", "create", "--title"])
    assert calls[create:].count(["pr", "edit", "--title"]) == 1


def test_gh_missing_for_remote_landing(feature, agent, monkeypatch):
    path_without(monkeypatch, "gh")
    with pytest.raises(RuntimeError, match=r"^gh CLI not found$"):
        land(str(feature), lint=False)


@pytest.mark.parametrize("refused", ["edit", "merge"])
def test_refusals_show_the_whole_command_line(feature, standins, agent, opener, refused):
    remote_land_gh(standins, **{f"pr_{refused}": {"stderr": "GraphQL: not allowed\n", "exit_code": 1}})
    with pytest.raises(RuntimeError) as failure:
        land(str(feature), lint=False)
    command = next(argv for argv in remote_land_calls() if argv[1] == refused)
    assert str(failure.value) == "command failed: gh " + " ".join(command) + "\nGraphQL: not allowed"
    assert opener() == []


def test_body_too_large_for_an_argument(feature, standins, opener):
    standins.install("claude", stdout=json.dumps({"title": "t", "body": "x" * 300_000}))
    remote_land_gh(standins)
    with pytest.raises(RuntimeError) as failure:
        land(str(feature), lint=False)
    assert str(failure.value).startswith("command failed: gh pr edit --title t --body xxx")
    assert str(failure.value).endswith("\nArgument list too long (os error 7)")


# ---- strict ----

def test_strict_refuses_a_dirty_tree_before_any_change(feature, standins, agent):
    standins.install("gh", when=[(LIST, {"stdout": OPEN_PR})])
    feature.write("pending.txt", "pending\n")
    with pytest.raises(RuntimeError, match=r"^uncommitted changes; commit, stash, or rerun without --strict$"):
        land(str(feature), strict=True, lint=False)
    assert feature.git("status", "--porcelain") == "?? pending.txt"
    assert gh_calls(standins) == []


@pytest.mark.parametrize("strict", [False, True])
def test_strict_skips_the_commit_workflow(feature, standins, agent, strict):
    standins.install("gh", when=[(LIST, {"stdout": "[]"})])
    land(str(feature), strict=strict, local=True, lint=False)
    drafts = [argv for argv in gh_calls(standins) if argv[:3] == ["pr", "create", "--draft"]]
    assert len(drafts) == (0 if strict else 1)


# ---- nothing outside scratch/, and a usable repository on failure ----

def test_a_nested_repository_in_scratch_is_left_with_its_commits(feature, agent):
    feature.commit_file(".gitignore", "scratch/experiments/\n")
    feature.commit_file("scratch/notes.md", "notes\n")
    feature.git("push", "-q")
    nested = feature.path / "scratch" / "experiments" / "proto"
    nested.mkdir(parents=True)
    git(nested, "init", "-q")
    (nested / "idea.txt").write_text("unpushed work\n")
    git(nested, "add", "idea.txt")
    git(nested, "commit", "-q", "-m", "idea")
    (feature.path / "scratch" / "experiments" / "loose.txt").write_text("loose\n")
    land(str(feature), local=True, lint=False)
    assert git(nested, "log", "--format=%s") == "idea"
    assert sorted(p.name for p in (feature.path / "scratch" / "experiments").iterdir()) == ["proto"]
    assert not (feature.path / "scratch" / "notes.md").exists()
    # The removal is committed; the repository is not added to the branch.
    cleared = feature.git("log", "--format=%H", "--grep", CLEARED, "main")
    assert feature.git("show", "--name-status", "--format=", cleared) == "D\tscratch/notes.md"


def test_land_local_refuses_a_main_checked_out_elsewhere_before_any_change(repo, agent):
    wt = repo.add_worktree("feature")
    (wt / "pending.txt").write_text("pending\n")
    head = git(wt, "rev-parse", "HEAD")
    with pytest.raises(RuntimeError) as failure:
        land(str(wt), local=True, lint=False)
    assert str(failure.value) == (f"cannot land locally: main is checked out in {repo.path}; switch that "
                                  "worktree to another branch, then run this again")
    assert git(wt, "status", "--porcelain") == "?? pending.txt"
    assert git(wt, "rev-parse", "HEAD") == head
    assert git(repo.origin, "rev-parse", "feature") == head


def test_a_conflicting_local_merge_leaves_main_as_it_was(feature, agent):
    feature.git("checkout", "-q", "main")
    local_only = feature.commit_file("feature.txt", "main's own\n")  # never pushed
    feature.git("checkout", "-q", "feature")
    with pytest.raises(RuntimeError) as failure:
        land(str(feature), local=True, lint=False)
    assert str(failure.value) == ("merging feature into main stopped on conflicts in feature.txt; main is as "
                                  "it was and feature is checked out again")
    assert feature.git("rev-parse", "main") == local_only
    assert feature.git("symbolic-ref", "--short", "HEAD") == "feature"
    assert feature.git("status", "--porcelain") == ""
    assert not (feature.path / ".git" / "MERGE_HEAD").exists()


def test_strict_commits_the_lint_repair_before_rebasing(feature, standins, isolated_env):
    (isolated_env / ".qn").mkdir()
    (isolated_env / ".qn" / "config.yaml").write_text("lint_check: grep -q fixed marker.txt\n")
    feature.commit_file("marker.txt", "broken\n")
    feature.git("push", "-q")
    feature.push_from_elsewhere("theirs.txt", "theirs\n")  # the rebase has work to do
    standins.install("claude", answers=[dict(body="printf 'fixed\\n' > marker.txt"),
                                        dict(stdout=json.dumps(MESSAGE))])
    land(str(feature), strict=True, local=True)
    assert feature.git("show", "main:marker.txt") == "fixed"
    assert feature.git("show", "main:theirs.txt") == "theirs"


@pytest.mark.parametrize("mount", ["bind", "tmpfs"])
def test_scratch_mounts_are_left_and_named(feature, agent, tmp_path, mount):
    """A folder of scratch/ mounted from elsewhere, even from the same file
    system (a bind mount), is never entered; land goes on and says so."""
    from test_cli import QN
    if QN is None or subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode != 0:
        pytest.skip("needs qn and mount namespaces")
    feature.commit_file("scratch/notes.md", "notes\n")
    feature.git("push", "-q")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "data.txt").write_text("keep\n")
    (feature.path / "scratch" / "mnt").mkdir()
    source = f"--bind '{outside}'" if mount == "bind" else "-t tmpfs none"
    script = f"mount {source} scratch/mnt && echo inside > scratch/mnt/more.txt; exec '{QN}' ops land --local --no-lint"
    out = subprocess.run(["unshare", "-rm", "sh", "-c", script], cwd=feature.path, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "landed\n"
    assert "qn: left scratch/mnt in place: another file system\n" in out.stderr
    assert (outside / "data.txt").read_text() == "keep\n"
    assert not (feature.path / "scratch" / "notes.md").exists()
