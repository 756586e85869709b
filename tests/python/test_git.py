"""The git command layer through quarnet.engine.git, against real
repositories with a bare origin and a stand-in gh."""

import os

import pytest

import quarnet

from conftest import git as run_git, make_repo

g = quarnet.engine.git


# ---- queries ----

def test_is_clean_counts_untracked_files(repo):
    assert g.py_git_is_clean(str(repo)) is True
    repo.write("new.txt", "x")
    assert g.py_git_is_clean(str(repo)) is False


def test_default_branch_follows_origin_head(repo):
    assert g.py_git_get_default_branch(str(repo)) == "main"
    repo.git("push", "-q", "origin", "main:release/next")
    repo.git("symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/release/next")
    repo.git("fetch", "-q", "origin")
    assert g.py_git_get_default_branch(str(repo)) == "release/next"


def test_default_branch_without_remote_is_main(tmp_path):
    run_git(tmp_path, "init", "-q", "-b", "trunk", "plain")
    assert g.py_git_get_default_branch(str(tmp_path / "plain")) == "main"


def test_rev_parse(repo):
    assert g.py_git_rev_parse(str(repo), "HEAD") == repo.head()
    with pytest.raises(RuntimeError, match=r"^git command failed: git rev-parse no-such-ref$"):
        g.py_git_rev_parse(str(repo), "no-such-ref")


def test_not_a_repository(tmp_path):
    with pytest.raises(RuntimeError, match=r"^git command failed: git status --porcelain$"):
        g.py_git_is_clean(str(tmp_path))
    assert g.py_git_get_default_branch(str(tmp_path)) == "main"


@pytest.mark.parametrize("name", ["with space", "naïve ünïcode"])
def test_paths_with_spaces_and_non_ascii(tmp_path, name):
    repo = make_repo(tmp_path, name)
    assert g.py_git_is_clean(str(repo)) is True
    wt = tmp_path / f"{name} worktree"
    g.py_git_worktree_add(str(repo), str(wt), "side", "main")
    assert run_git(wt, "branch", "--show-current") == "side"


# ---- git or gh missing from PATH ----

@pytest.fixture
def empty_path(tmp_path, monkeypatch):
    empty = tmp_path / "empty-bin"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))


IO_FAILURES = [
    lambda r: g.py_git_is_clean(r),
    lambda r: g.py_git_get_default_branch(r),
    lambda r: g.py_git_rev_parse(r, "HEAD"),
    lambda r: g.py_git_commit(r, "m"),
    lambda r: g.py_git_sync_main(r),
    lambda r: g.py_git_rebase(r, "main"),
    lambda r: g.py_git_pr_exists(r),
    lambda r: g.py_git_pr_create_draft(r),
]


@pytest.mark.parametrize("call", IO_FAILURES)
def test_missing_program_is_an_io_error(repo, empty_path, call):
    with pytest.raises(RuntimeError, match=r"^io error: No such file or directory \(os error 2\)$"):
        call(str(repo))


# ---- operations ----

def test_commit_message_is_one_argument_shown_verbatim(repo):
    message = 'fix "two" bugs\n\nit\'s done'
    repo.write("a.txt", "a")
    g.py_git_stage_all(str(repo))
    g.py_git_commit(str(repo), message)
    assert repo.git("log", "-1", "--format=%B") == message
    with pytest.raises(RuntimeError) as info:
        g.py_git_commit(str(repo), message)  # nothing left to commit
    assert str(info.value) == "git command failed: git commit -m " + message


def test_create_branch_records_where_it_started(repo):
    head = repo.head()
    info = g.py_git_create_branch(str(repo), "topic")
    assert (info.old_branch, info.old_head, info.new_branch) == ("main", head, "topic")
    assert repo.git("branch", "--show-current") == "topic"
    with pytest.raises(RuntimeError, match=r"^git command failed: git checkout -b topic$"):
        g.py_git_create_branch(str(repo), "topic")


def test_create_branch_on_detached_head(repo):
    repo.git("checkout", "-q", "--detach")
    info = g.py_git_create_branch(str(repo), "from-detached")
    assert info.old_branch == "HEAD" and info.old_head == repo.head()


def test_push_and_delete_branches(repo):
    g.py_git_create_branch(str(repo), "feature")
    repo.commit_file("f.txt", "f\n")
    with pytest.raises(RuntimeError, match=r"^git command failed: git push$"):
        g.py_git_push(str(repo))  # no upstream yet
    g.py_git_push_with_upstream(str(repo), "origin", "feature")
    repo.commit_file("g.txt", "g\n")
    g.py_git_push(str(repo))
    assert run_git(repo.origin, "rev-parse", "feature") == repo.head()
    repo.git("commit", "-q", "--amend", "-m", "rewritten")
    with pytest.raises(RuntimeError):
        g.py_git_push(str(repo))
    g.py_git_push(str(repo), force_with_lease=True)
    assert run_git(repo.origin, "rev-parse", "feature") == repo.head()

    repo.git("checkout", "-q", "main")
    g.py_git_delete_remote_branch(str(repo), "origin", "feature")
    assert run_git(repo.origin, "branch", "--list", "feature") == ""
    g.py_git_delete_local_branch(str(repo), "feature")  # unmerged: -D
    assert repo.git("branch", "--list", "feature") == ""
    with pytest.raises(RuntimeError, match=r"^git command failed: git branch -D feature$"):
        g.py_git_delete_local_branch(str(repo), "feature")


def test_worktree_add_move_remove(repo, tmp_path):
    wt = tmp_path / "wt"
    g.py_git_worktree_add(str(repo), str(wt), "side", "main")
    # asked again for the same worktree on the same branch: already done
    g.py_git_worktree_add(str(repo), str(wt), "side", "main")
    moved = tmp_path / "moved"
    g.py_git_worktree_move(str(repo), str(wt), str(moved))
    assert (moved / ".git").exists() and not wt.exists()
    (moved / "dirty.txt").write_text("changes are discarded")
    g.py_git_worktree_remove(str(repo), str(moved))
    assert not moved.exists()
    with pytest.raises(RuntimeError, match=r"^git command failed: git worktree add -b x .*/nowhere/deep nope$"):
        g.py_git_worktree_add(str(repo), str(tmp_path / "nowhere" / "deep"), "x", "nope")


@pytest.mark.parametrize("where,branch", [
    ("other-repository", "side"),  # a .git entry, but not this repository's worktree
    ("worktree", "other"),          # this repository's worktree, on another branch
    ("main-worktree", "side"),      # the repository itself, on main
])
def test_worktree_add_that_git_refuses_fails(repo, tmp_path, where, branch):
    g.py_git_worktree_add(str(repo), str(tmp_path / "worktree"), "side", "main")
    make_repo(tmp_path, "other-repository")
    path = repo.path if where == "main-worktree" else tmp_path / where
    with pytest.raises(RuntimeError, match=rf"^git command failed: git worktree add -b {branch} "):
        g.py_git_worktree_add(str(repo), str(path), branch, "main")


# A value that begins with "-" would reach git as an option; each is refused
# before any child starts (git is not even on PATH here).
OPTION_LIKE = [
    (lambda r: g.py_git_sync_main(r, "--upload-pack=touch pwned"), "main_branch", "--upload-pack=touch pwned"),
    (lambda r: g.py_git_push_with_upstream(r, "--receive-pack=x", "b"), "remote", "--receive-pack=x"),
    (lambda r: g.py_git_push_with_upstream(r, "origin", "-f"), "branch", "-f"),
    (lambda r: g.py_git_rev_parse(r, "--git-dir"), "refspec", "--git-dir"),
    (lambda r: g.py_git_worktree_add(r, "-wt", "b", "main"), "path", "-wt"),
    (lambda r: g.py_git_worktree_add(r, "wt", "--orphan", "main"), "branch", "--orphan"),
    (lambda r: g.py_git_worktree_add(r, "wt", "b", "--detach"), "start_point", "--detach"),
    (lambda r: g.py_git_worktree_move(r, "wt", "--force"), "new_path", "--force"),
    (lambda r: g.py_git_worktree_remove(r, "-x"), "path", "-x"),
    (lambda r: g.py_git_create_branch(r, "-D"), "name", "-D"),
    (lambda r: g.py_git_delete_local_branch(r, "--all"), "branch", "--all"),
    (lambda r: g.py_git_delete_remote_branch(r, "origin", "--mirror"), "branch", "--mirror"),
    (lambda r: g.py_git_rebase(r, "--exec=x"), "onto", "--exec=x"),
    (lambda r: g.py_git_rebase(r, "main", "--root"), "base_commit", "--root"),
    (lambda r: g.py_git_land(r, "squash", "--orphan=x"), "main_branch", "--orphan=x"),
]


@pytest.mark.parametrize("call,name,value", OPTION_LIKE)
def test_option_like_names_are_refused_before_git_runs(repo, empty_path, call, name, value):
    with pytest.raises(RuntimeError) as info:
        call(str(repo))
    assert str(info.value) == f"io error: invalid argument: {name} '{value}' begins with '-'"


def test_names_that_only_contain_a_dash_pass(repo):
    g.py_git_create_branch(str(repo), "fix--x-")
    assert g.py_git_rev_parse(str(repo), "fix--x-") == repo.head()


# ---- sync, rebase, land ----

def diverge(repo, conflicting):
    """Branch `topic` and main both change; conflicting=True makes them edit
    the same lines of two files."""
    repo.git("checkout", "-q", "-b", "topic")
    repo.write("a.txt", "topic a\n")
    repo.git("add", "a.txt")
    repo.commit_file("b.txt", "topic b\n")  # one commit touching both files
    repo.git("checkout", "-q", "main")
    if conflicting:
        repo.commit_file("a.txt", "main a\n")
        repo.commit_file("b.txt", "main b\n")
    else:
        repo.commit_file("c.txt", "main c\n")
    repo.git("checkout", "-q", "topic")


def test_rebase_success(repo):
    diverge(repo, conflicting=False)
    result = g.py_git_rebase(str(repo), "main")
    assert result.success is True and result.conflicts is None
    assert result.new_head == repo.head()
    assert repo.git("merge-base", "--is-ancestor", "main", "HEAD", check=False) == ""


def test_rebase_onto_with_base_commit(repo):
    base = repo.head()
    repo.git("checkout", "-q", "-b", "topic")
    repo.commit_file("skip.txt", "dropped\n")
    skip = repo.head()
    repo.commit_file("keep.txt", "kept\n")
    result = g.py_git_rebase(str(repo), base, skip)
    assert result.success
    assert not (repo.path / "skip.txt").exists() and (repo.path / "keep.txt").exists()


def test_rebase_conflicts_are_reported_and_aborted(repo):
    diverge(repo, conflicting=True)
    tip = repo.head()
    result = g.py_git_rebase(str(repo), "main")
    assert result.success is False and result.new_head is None
    assert sorted(result.conflicts) == ["a.txt", "b.txt"]
    assert repo.head() == tip
    assert not (repo.path / ".git" / "rebase-merge").exists()
    assert not (repo.path / ".git" / "rebase-apply").exists()
    assert g.py_git_is_clean(str(repo))


def test_rebase_onto_missing_ref_has_no_conflicts(repo):
    result = g.py_git_rebase(str(repo), "no-such-ref")
    assert (result.success, result.conflicts, result.new_head) == (False, None, None)


def push_from_clone(repo, tmp_path, rel, text):
    other = tmp_path / "other"
    run_git(tmp_path, "clone", "-q", str(repo.origin), str(other))
    (other / rel).write_text(text)
    run_git(other, "add", rel)
    run_git(other, "commit", "-q", "-m", "upstream change")
    run_git(other, "push", "-q", "origin", "main")
    return run_git(other, "rev-parse", "HEAD")


def test_sync_main_fast_forwards(repo, tmp_path):
    upstream = push_from_clone(repo, tmp_path, "up.txt", "up\n")
    assert g.py_git_sync_main(str(repo)) is True
    assert repo.head() == upstream


def test_sync_main_keeps_local_changes(repo, tmp_path):
    push_from_clone(repo, tmp_path, "up.txt", "up\n")
    repo.write("README.md", "local edit\n")
    before = repo.head()
    assert g.py_git_sync_main(str(repo)) is False
    assert repo.head() == before and (repo.path / "README.md").read_text() == "local edit\n"


def test_sync_main_never_drops_local_only_commits(repo, tmp_path):
    push_from_clone(repo, tmp_path, "up.txt", "up\n")
    local = repo.commit_file("local.txt", "only here\n")
    assert g.py_git_sync_main(str(repo)) is False
    assert repo.head() == local


def test_sync_main_on_other_branch_only_fetches(repo, tmp_path):
    upstream = push_from_clone(repo, tmp_path, "up.txt", "up\n")
    repo.git("checkout", "-q", "-b", "topic")
    before = repo.head()
    assert g.py_git_sync_main(str(repo)) is True
    assert repo.head() == before
    assert repo.git("rev-parse", "origin/main") == upstream


def test_sync_main_fetch_failure_is_an_error(repo):
    with pytest.raises(RuntimeError, match=r"^git command failed: git fetch origin nope$"):
        g.py_git_sync_main(str(repo), "nope")


@pytest.mark.parametrize("strategy,subject,parents", [
    ("squash", "Squash merge topic", 1),
    ("squash_merge", "Squash merge topic", 1),
    ("local", "Merge topic", 2),
    ("local_merge", "Merge topic", 2),
])
def test_land(repo, strategy, subject, parents):
    diverge(repo, conflicting=False)
    result = g.py_git_land(str(repo), strategy)
    assert repo.git("branch", "--show-current") == "main"
    assert result.merged_commit == repo.head()
    assert repo.git("log", "-1", "--format=%s") == subject
    assert len(repo.git("log", "-1", "--format=%P").split()) == parents
    # a merge commit makes the branch merged, so it is deleted; a squash does not
    assert result.branch_deleted is (parents == 2)


def test_land_conflict_leaves_main_checked_out(repo):
    diverge(repo, conflicting=True)
    with pytest.raises(RuntimeError, match=r"^git command failed: git merge --squash topic$"):
        g.py_git_land(str(repo), "squash")
    assert repo.git("branch", "--show-current") == "main"


# ---- pull-request primitives (gh stand-in) ----

def test_pr_exists(repo, standins):
    standins.install("gh", stdout="OPEN\n")
    assert g.py_git_pr_exists(str(repo)) is True
    assert standins.calls("gh")[0] == {
        "argv": ["pr", "view", "--json", "state", "-q", ".state"],
        "cwd": str(repo.path), "env": {"GEMINI_SYSTEM_MD": None}}
    standins.install("gh", stdout="  \n")
    assert g.py_git_pr_exists(str(repo)) is False
    standins.install("gh", stderr="no pull requests found", exit_code=1)
    assert g.py_git_pr_exists(str(repo)) is False


def test_pr_create_draft_and_merge(repo, standins):
    standins.install("gh", stdout="https://example.com/pr/7\n")
    assert g.py_git_pr_create_draft(str(repo)) == "https://example.com/pr/7"
    assert g.py_git_pr_merge_squash_auto(str(repo)) is None
    assert standins.argvs("gh") == [["pr", "create", "--draft", "--fill"],
                                    ["pr", "merge", "--squash", "--auto"]]
    standins.install("gh", stderr="boom", exit_code=1)
    with pytest.raises(RuntimeError, match=r"^git command failed: gh pr create --draft --fill$"):
        g.py_git_pr_create_draft(str(repo))
    with pytest.raises(RuntimeError, match=r"^git command failed: gh pr merge --squash --auto$"):
        g.py_git_pr_merge_squash_auto(str(repo))


# ---- the process primitive, seen from Python ----

def test_large_output_on_both_streams_does_not_deadlock(repo, standins):
    size = 20 * 1024 * 1024
    standins.install("gh", body=f"""
head -c {size} /dev/zero | tr '\\0' 'e' >&2 &
head -c {size} /dev/zero | tr '\\0' 'o'
wait
exit 0""")
    url = g.py_git_pr_create_draft(str(repo))
    assert len(url) == size and set(url) == {"o"}


def test_non_utf8_output_becomes_replacement_characters(repo, standins):
    standins.install("gh", body="printf 'caf\\351 \\377ok\\n'; exit 0")
    assert g.py_git_pr_create_draft(str(repo)) == "caf\ufffd \ufffdok"


def test_many_calls_leak_no_descriptors_and_no_zombies(repo):
    fds = len(os.listdir("/proc/self/fd"))
    for _ in range(500):
        g.py_git_is_clean(str(repo))
    assert len(os.listdir("/proc/self/fd")) == fds
    with pytest.raises(ChildProcessError):
        os.waitpid(-1, os.WNOHANG)
