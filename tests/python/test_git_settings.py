"""The user's git settings never change an answer of the engine: the same
scenario of queries, operations and the gathered branch diff runs once
without configuration and once under each hostile setting, and every answer
must be the same."""

import stat

import pytest

import quarnet

from conftest import diff_text, git, make_repo

e = quarnet.engine
g = quarnet.engine.git

# A file name git quotes whatever core.quotePath says (a tab), with a letter
# it quotes by default (é).
ODD_NAME = "é\tx.txt"


def observe(base, plain_env):
    """Runs the scenario in a fresh repository under `base` and returns every
    answer. Steps that prepare the scenario run git with `plain_env`, so the
    settings under test reach the engine alone."""
    repo = make_repo(base, env=plain_env)
    r = str(repo)
    prepare = repo.git

    seen = {}
    repo.write("untracked.txt", "u")
    seen["is_clean with an untracked file"] = g.py_git_is_clean(r)
    (repo.path / "untracked.txt").unlink()
    seen["default branch"] = g.py_git_get_default_branch(r)
    seen["rev-parse HEAD"] = g.py_git_rev_parse(r, "HEAD") == prepare("rev-parse", "HEAD")
    seen["sync main"] = g.py_git_sync_main(r)

    # topic changes two files; main then changes the same two.
    seen["old branch"] = g.py_git_create_branch(r, "topic").old_branch
    repo.write(ODD_NAME, "topic\n")
    repo.write("README.md", "topic\n")
    g.py_git_stage_all(r)
    g.py_git_commit(r, "topic change")
    g.py_git_push_with_upstream(r, "origin", "topic")
    seen["full diff"] = diff_text(e.py_gather_context(r, qndocs=False))

    prepare("checkout", "-q", "main")
    repo.write(ODD_NAME, "main\n")
    repo.write("README.md", "main\n")
    prepare("add", "-A")
    prepare("commit", "-q", "-m", "main change")
    prepare("checkout", "-q", "topic")
    result = g.py_git_rebase(r, "main")
    seen["rebase"] = (result.success, sorted(result.conflicts or []))
    repo.write("untracked-work.txt", "keep")
    repo.write("README.md", "uncommitted\n")
    result = g.py_git_rebase(r, "main")
    seen["rebase with changes"] = (result.success, sorted(result.conflicts or []))
    seen["is_clean with changes"] = g.py_git_is_clean(r)
    prepare("checkout", "-q", "--", "README.md")
    (repo.path / "untracked-work.txt").unlink()

    # two small branches landed locally, one each way
    for name, strategy in (("small", "squash"), ("small2", "local")):
        prepare("checkout", "-q", "-b", name, "main")
        repo.write(f"{name}.txt", f"{name}\n")
        prepare("add", "-A")
        prepare("commit", "-q", "-m", f"{name} work")
        g.py_git_land(r, strategy)
        message = prepare("cat-file", "commit", "HEAD").split("\n\n", 1)[1]
        seen[f"land {strategy}"] = message

    # a branch too wide for the full diff: the --stat summary
    prepare("checkout", "-q", "-b", "wide")
    for i in range(21):
        repo.write(f"wide/{i}.txt", "w\n")
    prepare("add", "-A")
    prepare("commit", "-q", "-m", "wide")
    seen["stat diff"] = diff_text(e.py_gather_context(r, qndocs=False))
    return seen


@pytest.fixture
def plain_env(isolated_env):
    """An environment for preparing steps: only the identity of the test
    home's configuration."""
    plain = isolated_env / "plain.gitconfig"
    plain.write_text((isolated_env / ".gitconfig").read_text())
    return {"GIT_CONFIG_GLOBAL": str(plain)}


_baseline = {}


def baseline(tmp_path_factory):
    """The answers without configuration (computed once)."""
    if not _baseline:
        home = tmp_path_factory.mktemp("baseline")
        _baseline.update(observe(home, {}))
    return _baseline


def test_answers_without_configuration(tmp_path_factory):
    seen = baseline(tmp_path_factory)
    assert seen["is_clean with an untracked file"] is False
    assert seen["is_clean with changes"] is False
    assert seen["default branch"] == "main" and seen["rev-parse HEAD"] and seen["sync main"]
    assert seen["old branch"] == "main"
    assert seen["rebase"] == (False, sorted([ODD_NAME, "README.md"]))
    assert seen["rebase with changes"] == (False, [])
    assert seen["land squash"] == "Squash merge small"
    assert seen["land local"] == "Merge small2"
    assert "diff --git a/README.md b/README.md\n" in seen["full diff"]
    assert '+++ "b/é\\tx.txt"\n' in seen["full diff"]
    assert "\x1b" not in seen["full diff"] + seen["stat diff"]
    assert "25 files changed" in seen["stat diff"]


def external_diff(home):
    tool = home / "external-diff"
    tool.write_text("#!/bin/sh\necho 'an external diff program'\n")
    tool.chmod(tool.stat().st_mode | stat.S_IXUSR)
    return str(tool)


HOSTILE = [
    {"status.showUntrackedFiles": "no"},
    {"color.ui": "always"},
    {"color.diff": "always"},
    {"diff.external": external_diff},
    {"core.quotePath": "true"},
    {"diff.noprefix": "true"},
    {"diff.mnemonicPrefix": "true"},
    {"diff.relative": "true"},
    {"log.showSignature": "true"},
    {"status.relativePaths": "false"},
    {"status.branch": "true", "status.showStash": "true"},
    {"core.autocrlf": "true", "core.safecrlf": "true"},
    {"advice.statusHints": "false", "advice.resolveConflict": "false", "advice.detachedHead": "false"},
    {"alias.status": "status --short --branch", "alias.diff": "diff --stat"},
    {"merge.ff": "false"},
    {"merge.log": "true"},
    {"rebase.autoStash": "true"},
]


# Settings that change what the files hold: the preparing steps use them
# too, or they and the engine would see the same files differently.
SHARED = {"core.autocrlf"}


@pytest.mark.parametrize("settings", HOSTILE, ids=lambda s: "+".join(s))
def test_hostile_setting_changes_no_answer(tmp_path, tmp_path_factory, isolated_env, plain_env, settings):
    expected = baseline(tmp_path_factory)
    for key, value in settings.items():
        value = value(isolated_env) if callable(value) else value
        git(isolated_env, "config", "--global", key, value)
        if key in SHARED:
            git(isolated_env, "config", "--global", key, value, env=plain_env)
    assert observe(tmp_path, plain_env) == expected


def test_settings_passed_by_a_git_that_started_us(tmp_path, tmp_path_factory, plain_env, monkeypatch):
    # `git -c ...` hands its settings to the programs it starts this way, and
    # git reads them after any numbered entries.
    monkeypatch.setenv("GIT_CONFIG_PARAMETERS", "'color.diff'='always' 'status.showuntrackedfiles'='no'")
    assert observe(tmp_path, {**plain_env, "GIT_CONFIG_PARAMETERS": ""}) == baseline(tmp_path_factory)


def test_numbered_settings_of_the_environment_still_apply(repo, tmp_path, monkeypatch):
    # Commit signing asked for through the environment, with no signing
    # program: the commit fails at once with the commit's own text.
    monkeypatch.setenv("GIT_CONFIG_COUNT", "2")
    monkeypatch.setenv("GIT_CONFIG_KEY_0", "commit.gpgSign")
    monkeypatch.setenv("GIT_CONFIG_VALUE_0", "true")
    monkeypatch.setenv("GIT_CONFIG_KEY_1", "gpg.program")
    monkeypatch.setenv("GIT_CONFIG_VALUE_1", str(tmp_path / "no-such-gpg"))
    repo.write("a.txt", "a")
    g.py_git_stage_all(str(repo))
    with pytest.raises(RuntimeError, match=r"^git command failed: git commit -m signed$"):
        g.py_git_commit(str(repo), "signed")
    monkeypatch.setenv("GIT_CONFIG_VALUE_0", "false")
    g.py_git_commit(str(repo), "unsigned")
    assert repo.git("log", "-1", "--format=%s") == "unsigned"
