"""How `qn ops` speaks, driven as a user runs it in real repositories with
stand-in agents and gh: a line per step and what was done on standard
error, only the result on standard output (pipe-safe), --json records,
dry runs that change nothing, and failures that say why and what next."""

import json
import os
import pty
import subprocess

import pytest

from conftest import MESSAGE, git, path_without, read_terminal
from test_cli import QN, home_config

pytestmark = pytest.mark.skipif(QN is None, reason="needs the installed qn command")

URL = "https://example.com/pr/7"
OPEN_PR = json.dumps([{"url": URL, "state": "OPEN", "number": 7, "isDraft": False}])
NUMBER = ("pr", "view", "--json", "number")
NO_PR = {"stderr": "no pull requests found for branch", "exit_code": 1}
READ_ONLY_GH = (["--version"], ["pr", "list"], ["pr", "view"])


def qn(*args, cwd, input=None):
    return subprocess.run([QN, *args], cwd=cwd, capture_output=True, text=True, input=input,
                          stdin=None if input is not None else subprocess.DEVNULL)


@pytest.fixture
def gh(standins):
    """gh with no open pull request for the branch; creating one answers URL."""
    standins.install("gh", when=[(("pr", "list"), {"stdout": "[]"}), (NUMBER, NO_PR),
                                 (("pr", "create"), {"stdout": URL + "\n"})])
    return standins


def lines(text):
    return text.splitlines()


# ---- progress and results ----

@pytest.mark.parametrize("verbose", [True, False])
def test_commit_says_each_step_and_what_was_done(feature, agent, gh, verbose):
    feature.write("notes.txt", "notes\n")
    out = qn("ops", "commit", "-m", "add notes", "--push", "--no-lint", *(["-v"] if verbose else []),
             cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, "committed\n")
    head = feature.head()
    done = [f"qn: committed {head[:7]} add notes", "qn: pushed feature to origin", f"qn: opened pull request {URL}"]
    steps = ["qn: stage: everything", "qn: commit", "qn: push: origin feature", "qn: pr create: draft"]
    shown = lines(out.stderr)
    assert [line for line in shown if line in done] == done
    # Step lines only when asked for (or on a terminal), each before what it did.
    assert [line for line in shown if line in steps] == (steps if verbose else [])
    if verbose:
        assert shown.index("qn: push: origin feature") < shown.index("qn: pushed feature to origin")


def test_lint_output_goes_to_standard_error(feature, agent, isolated_env):
    home_config(isolated_env, "lint_check: echo lint-says-out; echo lint-says-err >&2\n")
    feature.write("notes.txt", "notes\n")
    out = qn("ops", "commit", "-m", "add notes", cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, "committed\n")
    assert "lint-says-out" in out.stderr and "lint-says-err" in out.stderr


def test_next_prints_only_the_new_branch(feature, agent, standins, isolated_env):
    home_config(isolated_env, "branch_names:\n  schema: '{user}.{name}'\n")
    # gh prints the pull request's address on its standard output.
    standins.install("gh", when=[(NUMBER, {"stdout": "12\n"}), (("pr", "view", "12"), {"stdout": "OPEN\n"}),
                                 (("pr", "edit"), {"stdout": URL + "\n"}),
                                 (("pr", "merge"), {"stdout": URL + "\n"})])
    out = qn("ops", "next", "--no-rebase", cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, "test-author.feature\n")
    assert URL in out.stderr


# ---- --json ----

def facts_of(record, kind):
    return [f for f in record["facts"] if f["kind"] == kind]


def test_json_of_commit_with_push_and_draft_pull_request(feature, agent, gh):
    feature.write("notes.txt", "notes\n")
    out = qn("ops", "commit", "-m", "add notes", "--push", "--no-lint", "--json", cwd=feature.path)
    assert out.returncode == 0
    record = json.loads(out.stdout)
    assert record["workflow"] == "commit" and record["committed"] is True
    assert record["commits"] == [{"id": feature.head(), "subject": "add notes", "by_agent": False}]
    assert record["pushed"] == [{"remote": "origin", "branch": "feature", "commit": feature.head(), "forced": False}]
    assert record["pull_request"]["url"] == URL and record["pull_request"]["created"] is True
    assert record["recovery_point"].startswith("refs/qn/recovery/")


@pytest.mark.parametrize("args,expected", [
    (["rebase", "--json"], {"workflow": "rebase", "onto": "origin/main"}),
    (["land", "--local", "--no-lint", "--json"], {"workflow": "land", "local": True}),
    (["abandon", "--yes", "--json"], {"workflow": "abandon", "abandoned": True}),
])
def test_json_of_the_other_workflows(feature, agent, standins, args, expected):
    wt = feature.add_worktree("side") if args[0] == "abandon" else feature.path
    out = qn("ops", *args, cwd=wt)
    assert out.returncode == 0, out.stderr
    record = json.loads(out.stdout)
    assert {k: record[k] for k in expected} == expected
    if args[0] == "land":
        assert [m["branch"] for m in record["merged"]] == ["feature"]
        assert {"branch": "feature", "remote": "origin"} in record["deleted"]
    if args[0] == "abandon":
        assert {"branch": "side", "remote": None} in record["deleted"]


def test_json_of_pr_and_next(feature, agent, standins, opener, isolated_env):
    home_config(isolated_env, "branch_names:\n  schema: '{user}.{name}'\n")
    standins.install("gh", when=[(("pr", "list"), {"stdout": OPEN_PR}), (NUMBER, NO_PR)])
    out = qn("ops", "pr", "--refresh", "--no-lint", "--json", "--no-open", cwd=feature.path)
    record = json.loads(out.stdout)
    assert (record["state"], record["pull_request"]["url"], record["pull_request"]["updated"]) == \
        ("updated", URL, True)
    assert opener() == []
    out = qn("ops", "next", "--no-rebase", "--json", cwd=feature.path)
    record = json.loads(out.stdout)
    assert record["new_branch"] == "test-author.feature"
    assert record["pushed"][-1]["branch"] == "test-author.feature"


def test_json_of_undo(feature, agent):
    feature.write("notes.txt", "notes\n")
    assert qn("ops", "commit", "-m", "add notes", "--no-lint", cwd=feature.path).returncode == 0
    listed = json.loads(qn("ops", "undo", "--list", "--json", cwd=feature.path).stdout)
    assert [p["workflow"] for p in listed] == ["commit"]
    out = qn("ops", "undo", "--yes", "--json", cwd=feature.path)
    record = json.loads(out.stdout)
    assert (record["undone"], record["point"]["ref"]) == (True, listed[0]["ref"])
    assert "Undo qn ops commit" in out.stderr


# ---- --dry-run ----

def state_of(repo, *worktrees):
    """Everything a workflow could change: every ref here and on origin,
    each worktree's HEAD, index and files."""
    state = [repo.git("for-each-ref", "--format=%(refname) %(objectname)"),
             git(repo.origin, "for-each-ref", "--format=%(refname) %(objectname)"),
             repo.git("worktree", "list", "--porcelain")]
    for wt in (repo.path, *worktrees):
        state.append(git(wt, "status", "--porcelain", "--untracked-files=all"))
        state.append(git(wt, "rev-parse", "HEAD"))
        for folder, dirs, names in os.walk(wt):
            dirs[:] = [d for d in dirs if d != ".git"]
            state += [(os.path.join(folder, n), open(os.path.join(folder, n), "rb").read()) for n in names]
    return state


@pytest.mark.parametrize("args,steps", [
    (["commit", "--push"], ["stage", "message", "commit", "push", "pr create"]),
    (["rebase"], ["fetch", "rebase", "push"]),
    (["pr"], ["sync", "stage", "message", "commit", "push", "fetch", "rebase", "message", "pr create"]),
    (["land"], ["stage", "message", "commit", "push", "pr create", "fetch", "rebase", "push", "clear", "message",
                "pr edit", "pr ready", "pr merge"]),
    (["land", "--local"], ["stage", "message", "commit", "push", "pr create", "fetch", "rebase", "push", "clear",
                           "merge", "delete"]),
    (["next"], ["stage", "message", "commit", "push", "pr create", "fetch", "rebase", "message", "pr merge",
                "branch", "push"]),
    (["abandon"], ["delete", "remove", "delete"]),
])
def test_dry_run_changes_nothing_and_starts_no_agent(feature, agent, gh, args, steps):
    feature.commit_file("scratch/old.md", "old notes\n")
    feature.write("notes.txt", "notes\n")
    feature.push_from_elsewhere("other.txt", "other\n")
    if args[0] == "land" and args[1:] != ["--local"]:
        gh.install("gh", when=[(("pr", "list"), {"stdout": OPEN_PR}), (NUMBER, {"stdout": "7\n"})])
        steps = [s for s in steps if s != "pr create"]
    extra = "--force" if args[0] == "abandon" else "--create-pr" if args[0] == "next" else None
    before = state_of(feature)
    out = qn("ops", *args, *([extra] if extra else []), "--dry-run", "--json", cwd=feature.path)
    assert out.returncode == 0, out.stderr
    plan = json.loads(out.stdout)
    assert [s["name"] for s in plan["steps"] if s["name"] != "lint"] == steps
    assert plan["changes"] == ([] if args[0] == "rebase" else ["?? notes.txt"])
    assert state_of(feature) == before
    assert gh.calls("claude") == []
    assert all(any(argv[:len(p)] == p for p in READ_ONLY_GH) for argv in gh.argvs("gh"))


def test_dry_run_text_names_the_branch_and_the_changes(feature, agent):
    feature.write("notes.txt", "notes\n")
    out = qn("ops", "commit", "--no-lint", "-n", cwd=feature.path)
    assert out.stdout == (f"qn ops commit would work on branch feature in {feature.path}:\n"
                          "  stage: everything (1 changed)\n"
                          "  message: commit (written by the agent)\n"
                          "  commit\n"
                          "uncommitted changes:\n"
                          "  ?? notes.txt\n")


@pytest.mark.parametrize("args,message", [
    (["land", "--strict"], "qn: uncommitted changes; commit, stash, or rerun without --strict\n"),
    (["abandon"], "qn: uncommitted changes; use --force\n"),
    (["rebase", "nosuch"], "qn: rebase failed\nnosuch is not a branch or commit git knows here; "
                           "the branch would be left as it is\n"),
])
def test_dry_run_refuses_what_the_workflow_refuses(feature, gh, args, message):
    feature.write("notes.txt", "notes\n")
    out = qn("ops", *args, "--dry-run", cwd=feature.path)
    assert (out.returncode, out.stdout, out.stderr) == (1, "", message)


# ---- land asks first ----

def on_terminal(args, cwd, answer=""):
    """Runs qn with a terminal as its standard input and error and a pipe as
    its standard output, typing `answer`; its status, standard output and
    what the terminal showed."""
    main, child_end = pty.openpty()
    child = subprocess.Popen([QN, *args], cwd=cwd, stdin=child_end, stdout=subprocess.PIPE, stderr=child_end)
    os.close(child_end)
    if answer:
        os.write(main, (answer + "\n").encode())
    shown = read_terminal(main)
    status = child.wait(timeout=60)
    stdout = child.stdout.read().decode()
    child.stdout.close()
    return status, stdout, shown


@pytest.mark.parametrize("answer,landed", [("n", False), ("y", True)])
def test_land_asks_on_a_terminal(feature, agent, answer, landed):
    before = feature.head()
    status, stdout, shown = on_terminal(["ops", "land", "--local", "--no-lint"], feature.path, answer)
    assert status == (0 if landed else 1)
    assert "merge: feature into main" in shown and "Merge it here? [y/N]" in shown
    assert stdout == ("landed\n" if landed else "nothing landed\n")
    assert (feature.git("symbolic-ref", "--short", "HEAD") == "main") is landed
    if not landed:
        assert feature.head() == before


def test_lint_repair_is_shown_live_on_a_terminal(feature, standins, isolated_env, monkeypatch):
    monkeypatch.setenv("NO_COLOR", "1")
    home_config(isolated_env, "lint_check: test -e repaired\n")
    text = '{"type":"assistant","message":{"content":[{"type":"text","text":"Fixing the lint."}]}}'
    standins.install("claude", answers=[
        {"body": f"touch repaired; printf '%s\\n' '{text}'"},
        {"stdout": json.dumps(MESSAGE)}])
    feature.write("notes.txt", "notes\n")
    status, stdout, shown = on_terminal(["ops", "commit"], feature.path)
    assert (status, stdout) == (0, "committed\n")
    assert "qn: lint repair: claude:opus\nFixing the lint.\n" in shown
    assert "--output-format" in standins.argvs("claude")[0]


def test_land_off_a_terminal_goes_on(feature, agent):
    out = qn("ops", "land", "--local", "--no-lint", cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, "landed\n")


# ---- failures: one line, its reason, what next ----

def conflicting(repo):
    """A branch whose change to README.md conflicts with origin's main."""
    repo.git("checkout", "-q", "-b", "feature")
    repo.commit_file("README.md", "# feature\n")
    repo.push_from_elsewhere("README.md", "# elsewhere\n")


def test_rebase_failures_say_why(repo, standins):
    standins.install("claude", stdout="{}")
    repo.git("checkout", "-q", "-b", "feature")
    out = qn("ops", "rebase", "nosuch", "--no-push", cwd=repo.path)
    assert (out.returncode, out.stdout) == (1, "")
    assert lines(out.stderr) == ["qn: rebase failed", "fatal: invalid upstream 'nosuch'", "the branch is unchanged"]


def test_rebase_conflict_names_the_files(repo, standins):
    standins.install("claude", stdout="{}")  # the repair changes nothing
    conflicting(repo)
    tip = repo.head()
    out = qn("ops", "rebase", "--no-push", cwd=repo.path)
    assert (out.returncode, out.stdout) == (1, "")
    shown = lines(out.stderr)
    assert shown[-4:] == ["qn: rebase failed", "conflicts with origin/main in:", "  README.md",
                          "the rebase was backed out; the branch is as the repair left it (qn ops undo brings it back)"]
    assert repo.head() == tip


@pytest.mark.parametrize("missing,args", [
    ("gh", ["next"]),
    ("gh", ["next", "--dry-run"]),
    ("gh", ["pr", "--no-lint"]),
    ("gh", ["land", "--no-lint", "--dry-run"]),
    ("claude", ["commit", "--no-lint"]),
])
def test_a_missing_program_is_named(feature, standins, monkeypatch, missing, args):
    standins.install("gh", when=[(NUMBER, NO_PR), (("pr", "list"), {"stdout": "[]"})])
    feature.write("notes.txt", "notes\n")
    (standins.bin / missing).unlink(missing_ok=True)
    path_without(monkeypatch, missing)
    out = qn("ops", *args, cwd=feature.path)
    assert (out.returncode, out.stdout, out.stderr) == (1, "", f"qn: {missing}: not found on PATH\n")


def test_dirty_main_worktree_is_named(repo, agent, gh):
    wt = repo.add_worktree("feature")
    repo.write("README.md", "local edit\n")
    out = qn("ops", "pr", "--no-lint", cwd=wt)
    assert (out.returncode, out.stdout) == (1, "")
    assert lines(out.stderr) == [
        "qn: working tree dirty; sync aborted",
        f"the worktree {repo.path}, where main is brought up to date, has uncommitted changes; "
        "commit or stash them there, then run this again"]


@pytest.mark.parametrize("args,setup,said", [
    (["land", "--no-lint"], "gh", "merge refused by the stand-in"),
    (["land", "--local", "--no-lint"], "deny-deletes", "deletion prohibited"),
])
def test_a_failed_command_says_its_reason_once(feature, agent, standins, args, setup, said):
    if setup == "gh":
        standins.install("gh", when=[(("pr", "list"), {"stdout": OPEN_PR}),
                                     (("pr", "merge"), {"stderr": said + "\n", "exit_code": 1})])
    else:
        git(feature.origin, "config", "receive.denyDeletes", "true")
    out = qn("ops", *args, "--no-open" if setup == "gh" else "--yes", cwd=feature.path)
    assert out.returncode == 1
    assert out.stderr.count(said) == 1


# ---- the options shared by the commands ----

def test_global_directory_option(feature, agent, tmp_path):
    feature.write("notes.txt", "notes\n")
    out = qn("-C", str(feature.path), "ops", "commit", "--no-lint", "--dry-run", cwd=tmp_path)
    assert out.returncode == 0 and "branch feature" in out.stdout
    out = qn("-C", str(tmp_path / "nowhere"), "ops", "commit", cwd=tmp_path)
    assert out.returncode == 2 and "nowhere" in out.stderr


def test_rebase_defaults_to_origins_default_branch(feature):
    new = feature.push_from_elsewhere("other.txt", "other\n")
    out = qn("ops", "rebase", "--no-push", cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, "rebased onto origin/main\n")
    assert feature.git("merge-base", "HEAD", new) == new


def test_page_is_not_opened_with_no_open(feature, agent, standins, opener):
    standins.install("gh", when=[(("pr", "list"), {"stdout": OPEN_PR})])
    out = qn("ops", "pr", "--no-lint", "--no-open", cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, f"unchanged {URL}\n")
    assert opener() == []
    assert qn("ops", "pr", "--no-lint", cwd=feature.path).returncode == 0
    assert opener() != []


def test_an_empty_agent_answer_says_what_to_do(feature, standins):
    standins.install("claude", stdout="")
    feature.write("notes.txt", "notes\n")
    out = qn("ops", "commit", "--no-lint", cwd=feature.path)
    assert (out.returncode, out.stdout) == (1, "")
    assert lines(out.stderr) == [
        "qn: parse error: empty message output",
        "the agent answered nothing (see agent_model of the configuration); run this again, or give the message "
        "yourself (qn ops commit -m TEXT)"]
