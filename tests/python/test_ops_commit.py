"""The commit workflow through quarnet.ops.py_commit_workflow: staging, the lint
check with its one agent repair (a configured shell command, or real ruff),
the agent-written message, the push and the draft pull request, in real
repositories with a bare origin and stand-in agents and gh."""

import json
import os
import shutil
import signal
import time

import pytest

import quarnet

from conftest import git, make_repo, path_without

ops = quarnet.ops

REQUEST = "\n\nReturn JSON with keys: title, body. No extra text."


def reply(title, body=""):
    """An agent answer that is exactly the requested object."""
    return dict(stdout=json.dumps({"title": title, "body": body}))


def agent(standins, *answers, **default):
    """The configured default agent (claude), answering call by call."""
    return standins.install("claude", answers=answers, read_stdin=True, **default)


def prompt_of(call):
    """The prompt an agent was given: its last argument, or what it read."""
    return call["stdin"] or call["argv"][-1]


def configure(home, text):
    (home / ".qn").mkdir(exist_ok=True)
    (home / ".qn" / "config.yaml").write_text(text)


def message(repo, rev="HEAD"):
    return repo.git("log", "-1", "--format=%B", rev)


def remote_head(repo, branch):
    return git(repo.origin, "rev-parse", "--verify", "-q", f"refs/heads/{branch}", check=False)


# ---- the message ----

def test_commit_with_an_agent_written_message(repo, standins):
    agent(standins, reply("add notes", "Explains the setup."))
    repo.write("README.md", "# project\nchanged\n")
    repo.write("notes.txt", "new file\n")
    assert ops.py_commit_workflow(str(repo)) is True
    assert message(repo) == "qn commit: add notes\n\nExplains the setup."
    assert repo.git("status", "--porcelain") == ""
    [call] = standins.calls("claude")
    assert call["argv"][:-1] == ["--model", "opus", "--print", "--permission-mode", "default"]
    assert call["cwd"] == str(repo.path)
    diff = repo.git("diff", "HEAD~1", "HEAD") + "\n"
    prompt = prompt_of(call)
    assert prompt.startswith(f"<qn:diff>\n{diff}\n</qn:diff>\n\n<qn:task>\n"
                             "Generate a commit message for the staged changes.\n")
    assert prompt.endswith("\n</qn:task>" + REQUEST)
    # Nothing was pushed.
    assert remote_head(repo, "main") == repo.git("rev-parse", "HEAD~1")


# (agent_model, the message agent's arguments before the prompt, the lint
# repair agent's)
AGENT_POWERS = [
    ("claude", ["--model", "opus", "--print", "--permission-mode", "default"],
     ["--chrome", "--model", "opus", "--print", "--dangerously-skip-permissions"]),
    ("codex", ["exec", "-C", "{repo}", "--sandbox", "read-only"],
     ["exec", "-C", "{repo}", "--sandbox", "danger-full-access", "-c", 'approval_policy="never"']),
    ("gemini", ["-m", "2.5-pro"], ["-m", "2.5-pro", "--yolo"]),
]


@pytest.mark.parametrize("model,writer,repairer", AGENT_POWERS, ids=[m for m, _, _ in AGENT_POWERS])
def test_the_message_agent_gets_no_power_to_act(repo, standins, isolated_env, model, writer, repairer):
    """The message's prompt holds the diff, text anyone may have written: the
    agent that only answers with the message may not act, whatever the
    configuration allows; the repair agent, which edits files, may."""
    configure(isolated_env, f"agent_model: {model}\nchrome: true\nyolo: true\nlint_check: test -e fixed\n")
    standins.install(model, answers=[dict(body="touch fixed"), reply("t")], read_stdin=True)
    repo.write("f.txt", "x\n")
    assert ops.py_commit_workflow(str(repo)) is True
    repair, message_run = standins.argvs(model)
    assert repair[:-1] == [a.format(repo=repo.path) for a in repairer]
    assert message_run[:-1] == [a.format(repo=repo.path) for a in writer]


@pytest.mark.parametrize("title,body,options,expected", [
    ("fix parser", "", {}, "qn commit: fix parser"),
    ("fix parser", " \n\t", {}, "qn commit: fix parser"),
    ("fix parser", "  indented\nsecond ", {}, "qn commit: fix parser\n\n  indented\nsecond "),
    ("t", "", dict(flow_parents=["a", "b"], task="step"), "qn a b step: t"),
    ("t", "b", dict(flow_parents=("wave",)), "qn wave commit: t\n\nb"),
])
def test_message_composition(repo, standins, title, body, options, expected):
    agent(standins, reply(title, body))
    repo.write("f.txt", "x\n")
    assert ops.py_commit_workflow(str(repo), **options) is True
    # git strips trailing white space of the whole message only.
    assert message(repo) == expected.rstrip()


@pytest.mark.parametrize("answer,title,body", [
    ('{"title": "exact", "body": "b", "extra": 1}', "exact", "b"),
    ('Sure, here it is:\n```json\n{"title": "fenced", "body": ""}\n```\nDone.', "fenced", ""),
    ('Here: {"title": "braces", "body": "keeps {x}"} and a stray }', "braces", "keeps {x}"),
    ('  \n{"title": "no body here"}\nsecond line\n\n  third  \n', '{"title": "no body here"}',
     "second line\nthird"),
    ("just one line of prose\n", "just one line of prose", ""),
    ('```json\n{"title": "unclosed fence", "body": ""}', "unclosed fence", ""),
    ('first {"title": "one", "body": ""} then {"title": "two", "body": ""}', "one", ""),
    ('x {"title": "braces } in \\" strings {", "body": "b"} y }', 'braces } in " strings {', "b"),
])
def test_answer_shapes(repo, standins, answer, title, body):
    agent(standins, dict(stdout=answer))
    repo.write("f.txt", "x\n")
    ops.py_commit_workflow(str(repo))
    assert message(repo) == (f"qn commit: {title}\n\n{body}" if body else f"qn commit: {title}")


def test_answer_that_is_not_utf8(repo, standins):
    agent(standins, dict(body="printf 'caf\\351 \\377\\n'"))
    repo.write("f.txt", "x\n")
    ops.py_commit_workflow(str(repo))
    assert message(repo) == "qn commit: caf\ufffd \ufffd"


def test_blank_answer_is_a_parse_error(repo, standins):
    agent(standins, dict(stdout=" \n\t\n"))
    head = repo.head()
    repo.write("f.txt", "x\n")
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(repo))
    assert e.value.args == ("parse error: empty message output",)
    assert repo.head() == head
    assert repo.git("diff", "--cached", "--name-only") == "f.txt"  # staging stays done


def test_given_message_is_used_verbatim_without_an_agent(repo, standins):
    repo.write("f.txt", "x\n")
    assert ops.py_commit_workflow(str(repo), message="Exact: words\n\nbody") is True
    assert message(repo) == "Exact: words\n\nbody"
    assert standins.calls("claude") == []


def test_diff_too_large_for_the_prompt(repo, standins):
    """A diff over 120000 tokens is cut to its first 420000 characters; the
    prompt is then too long for one argument and reaches the agent on its
    standard input."""
    agent(standins, reply("big"))
    words = " ".join(f"w{i * 7919 % 100003}é" for i in range(110_000))
    repo.write("big.txt", "\n".join(words[i:i + 80] for i in range(0, len(words), 80)) + "\n")
    ops.py_commit_workflow(str(repo))
    diff = repo.git("diff", "HEAD~1", "HEAD") + "\n"
    assert quarnet.engine.py_count_tokens(diff) > 120_000 and len(diff) > 420_000
    [call] = standins.calls("claude")
    assert call["argv"] == ["--model", "opus", "--print", "--permission-mode", "default"]
    assert call["stdin"].startswith(
        f"<qn:diff>\n{diff[:420_000]}\n\n[...diff truncated to fit context limit...]\n</qn:diff>\n\n<qn:task>\n")


# ---- nothing to commit ----

def test_clean_tree_still_pushes(repo, standins):
    repo.git("checkout", "-q", "-b", "topic")
    assert ops.py_commit_workflow(str(repo), push=True, create_draft_pr=False) is False
    assert remote_head(repo, "topic") == repo.head()
    assert standins.calls("claude") == []


def test_untracked_files_without_add(repo, standins):
    repo.git("checkout", "-q", "-b", "topic")
    repo.write("untracked.txt", "x\n")
    assert ops.py_commit_workflow(str(repo), add=False, push=True) is False
    assert remote_head(repo, "topic") == ""  # nothing pushed
    assert standins.calls("claude") == []


# ---- the lint check and its repair ----

@pytest.fixture
def lint_check(isolated_env):
    """Configures a lint command; the marker file decides whether it passes."""
    def configure_check(command='grep -q fixed marker.txt && echo checked >> "$HOME/lint.log"'):
        configure(isolated_env, f"lint_check: {json.dumps(command)}\n")
        return isolated_env / "lint.log"
    return configure_check


def test_repair_fixes_are_in_the_commit(repo, standins, lint_check):
    log = lint_check()
    repo.write("marker.txt", "broken\n")
    agent(standins, dict(body="printf 'fixed\\n' > marker.txt"), reply("fix marker"))
    assert ops.py_commit_workflow(str(repo)) is True
    repair, _ = standins.calls("claude")
    assert "<qn:step:lint>" in prompt_of(repair)
    assert repair["argv"][:-1] == ["--model", "opus", "--print", "--dangerously-skip-permissions"]
    # The commit holds what passed the lint; nothing is left over.
    assert repo.git("show", "HEAD:marker.txt") == "fixed"
    assert repo.git("status", "--porcelain") == ""
    assert log.read_text() == "checked\n"


@pytest.mark.parametrize("command", [
    "grep -q fixed marker.txt",
    "if then fi (",  # not valid shell: sh fails every time
])
def test_lint_still_failing_after_the_repair(repo, standins, lint_check, command):
    lint_check(command)
    repo.write("marker.txt", "broken\n")
    agent(standins, dict(body="printf 'still broken\\n' > marker.txt"))
    head = repo.head()
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(repo))
    assert e.value.args == ("lint failed",)
    assert repo.head() == head
    assert len(standins.calls("claude")) == 1


def test_lint_command_runs_through_sh_with_its_output_on_standard_error(repo, standins, lint_check, capfd):
    lint_check("head -c 20000000 /dev/zero | tr '\\0' x && echo && echo passed >&2")
    agent(standins, reply("t"))
    repo.write("f.txt", "x\n")
    assert ops.py_commit_workflow(str(repo)) is True
    shown = capfd.readouterr()
    # Standard output is the caller's result: the checker speaks on standard error.
    assert shown.out == "" and shown.err == "x" * 20_000_000 + "\npassed\n"
    assert len(standins.calls("claude")) == 1  # the message only


@pytest.mark.parametrize("where,source,repaired", [
    ("src/pkg", "import os\n", True),      # ruff check fails
    ("tests/deep/er", "x=1\n", True),     # ruff format --check fails
    ("lib", "import os\n", False),        # neither src/ nor tests/: not linted
])
def test_ruff_on_src_and_tests(repo, standins, where, source, repaired):
    repo.write(f"{where}/mod.py", source)
    repo.write("src/README.md", "no Python here\n")
    fix = dict(body=f"printf 'VALUE = 1\\n' > {where}/mod.py")
    agent(standins, *([fix] if repaired else []), reply("t"))
    assert ops.py_commit_workflow(str(repo)) is True
    assert len(standins.calls("claude")) == (2 if repaired else 1)
    expected = "VALUE = 1" if repaired else source.strip()
    assert repo.git("show", f"HEAD:{where}/mod.py") == expected


def test_lint_skipped_without_ruff(repo, standins, monkeypatch):
    path_without(monkeypatch, "ruff")
    repo.write("src/mod.py", "import os\n")
    agent(standins, reply("t"))
    assert ops.py_commit_workflow(str(repo)) is True
    assert len(standins.calls("claude")) == 1


@pytest.mark.parametrize("phase", ["message", "repair"])
@pytest.mark.parametrize("failure,text", [
    ("missing", "agent failed: io error: No such file or directory (os error 2)"),
    (dict(stderr="out of credits\n", exit_code=3), "agent failed: out of credits\n"),
    (dict(body="printf 'dying\\n' >&2; kill -9 $$"), "agent failed: dying\n"),
])
def test_agent_failures(repo, standins, lint_check, monkeypatch, phase, failure, text):
    if phase == "repair":
        lint_check("false")
    if failure == "missing":
        path_without(monkeypatch, "claude")
    else:
        agent(standins, failure)
    head = repo.head()
    repo.write("f.txt", "x\n")
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(repo))
    assert e.value.args == (text,)
    assert repo.head() == head


# ---- what children leave behind ----

def hook(repo, name, script):
    path = repo.path / ".git" / "hooks" / name
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(0o755)


@pytest.mark.parametrize("leaver", ["post-commit hook", "repair agent"])
def test_a_process_left_running_does_not_hold_the_workflow(repo, standins, lint_check, tmp_path, leaver):
    """A post-commit hook's background job, or a server the repair agent
    started, keeps the child's output open: the workflow goes on as soon as
    the child itself has exited, as plain git does."""
    leftover = tmp_path / "leftover"
    server = f"sleep 300 & echo $! > {leftover}\n"
    if leaver == "post-commit hook":
        hook(repo, "post-commit", server)
        agent(standins, reply("t"))
    else:
        lint_check("test -e fixed")
        agent(standins, dict(body=server + "touch fixed"), reply("t"))
    repo.write("f.txt", "x\n")
    try:
        start = time.monotonic()
        assert ops.py_commit_workflow(str(repo)) is True
        assert time.monotonic() - start < 120  # not when the leftover ends
    finally:
        os.kill(int(leftover.read_text()), signal.SIGKILL)
    assert message(repo) == "qn commit: t"


def test_a_message_too_long_for_one_argument_is_read_from_standard_input(repo, tmp_path, monkeypatch):
    calls = tmp_path / "git-calls"
    wrapper = tmp_path / "bin" / "git"
    wrapper.parent.mkdir()
    wrapper.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1 $2 $3 $4 $5" >> {calls}\nexec {shutil.which("git")} "$@"\n')
    wrapper.chmod(0o755)
    monkeypatch.setenv("PATH", f"{wrapper.parent}{os.pathsep}{os.environ['PATH']}")
    long = "subject\n\n" + "a long body line\n" * 10000  # 160 KiB
    for text, how in [("short message", "-m short message"), (long, "-F -")]:
        repo.write("f.txt", text)
        assert ops.py_commit_workflow(str(repo), message=text) is True
        assert message(repo) == text.strip()
        assert [c for c in calls.read_text().splitlines() if c.startswith(f"-C {repo.path} commit")] == [
            f"-C {repo.path} commit {how}"]
        calls.unlink()
    # Failing, it reads as the one argument it could not be.
    with pytest.raises(RuntimeError) as e:
        quarnet.engine.git.py_git_commit(str(repo), long)
    assert str(e.value) == "git command failed: git commit -m " + long


# ---- push and draft pull request ----

def test_first_push_sets_the_upstream(repo, standins):
    repo.git("checkout", "-q", "-b", "topic")
    repo.write("f.txt", "x\n")
    assert ops.py_commit_workflow(str(repo), message="m", push=True) is True
    assert remote_head(repo, "topic") == repo.head()
    assert repo.git("rev-parse", "--abbrev-ref", "topic@{upstream}") == "origin/topic"


def test_rejected_push_is_retried_with_lease(repo):
    repo.git("checkout", "-q", "-b", "topic")
    repo.commit_file("f.txt", "one\n")
    repo.git("push", "-q", "-u", "origin", "topic")
    repo.git("commit", "-q", "--amend", "-m", "rewritten")
    repo.write("g.txt", "two\n")
    assert ops.py_commit_workflow(str(repo), message="m", push=True) is True
    assert remote_head(repo, "topic") == repo.head()


LEASE = ("git error: git command failed: git push --force-with-lease=refs/heads/topic --force-if-includes "
         "origin refs/heads/topic:refs/heads/topic")


@pytest.mark.parametrize("branch,error", [
    ("topic", LEASE),  # the retry with lease is refused too
    ("main", "git error: git command failed: git push"),  # the default branch is never forced
])
def test_push_rejected_twice_reports_the_second_error(repo, branch, error):
    if branch != "main":
        repo.git("checkout", "-q", "-b", branch)
        repo.git("push", "-q", "-u", "origin", branch)
    repo.push_from_elsewhere("theirs.txt", "theirs\n", branch=branch)
    repo.write("f.txt", "x\n")
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(repo), message="m", push=True)
    # origin has moved past what this clone knows.
    assert e.value.args == (error,)
    assert message(repo) == "m"  # the commit stays


def test_detached_head_without_upstream(repo):
    repo.git("checkout", "-q", "--detach")
    repo.write("f.txt", "x\n")
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(repo), message="m", push=True)
    assert e.value.args == ("not on a branch",)
    assert message(repo) == "m"


PR_LIST = ["pr", "list", "--head", "topic", "--json", "url,state,isDraft,number"]
CLOSED = {"url": "https://h/pr/1", "state": "CLOSED", "number": 1}
OPEN = {"url": "https://h/pr/2", "state": "open", "number": 2, "isDraft": True}


@pytest.mark.parametrize("listing,created", [
    (dict(stdout=json.dumps([CLOSED, OPEN])), False),
    (dict(stdout=json.dumps([CLOSED])), True),
    (dict(stdout="[]"), True),
    (dict(stdout="not json, yet exit 0"), True),
    (dict(stderr="no pull requests", exit_code=1), True),
])
@pytest.mark.parametrize("create", [dict(stdout="https://h/pr/3\n"), dict(stderr="refused", exit_code=1)])
def test_draft_pull_request_after_the_push(repo, standins, listing, created, create):
    repo.git("checkout", "-q", "-b", "topic")
    repo.write("f.txt", "x\n")
    standins.install("gh", when=[(["pr", "list"], listing), (["pr", "create"], create)])
    # A refused `gh pr create` is not a failure of the workflow.
    assert ops.py_commit_workflow(str(repo), message="m", push=True) is True
    expected = [["--version"], PR_LIST] + ([["pr", "create", "--draft", "--fill"]] if created else [])
    assert standins.argvs("gh") == expected
    assert {c["cwd"] for c in standins.calls("gh")[1:]} == {str(repo.path)}


@pytest.mark.parametrize("options", [dict(push=False), dict(push=True, create_draft_pr=False)])
def test_no_pull_request_unless_pushed_and_asked(repo, standins, options):
    standins.install("gh")
    repo.write("f.txt", "x\n")
    ops.py_commit_workflow(str(repo), message="m", **options)
    assert standins.calls("gh") == []


def test_gh_missing_or_failing_its_probe(repo, standins, monkeypatch):
    repo.git("checkout", "-q", "-b", "topic")
    standins.install("gh", exit_code=1)  # --version fails: not usable
    repo.write("f.txt", "x\n")
    assert ops.py_commit_workflow(str(repo), message="m", push=True) is True
    assert standins.argvs("gh") == [["--version"]]
    path_without(monkeypatch, "gh")
    repo.write("g.txt", "x\n")
    assert ops.py_commit_workflow(str(repo), message="m2", push=True) is True
    assert remote_head(repo, "topic") == repo.head()


# ---- failures of git ----

def test_git_missing(repo, tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path / "nothing"))
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(repo))
    assert e.value.args == ("git error: io error: No such file or directory (os error 2)",)


def test_hostile_settings_do_not_change_the_answers(hostile, standins):
    repo = hostile
    repo.git("checkout", "-q", "-b", "topic")
    agent(standins, reply("t"))
    repo.write("README.md", "# project\nchanged\n")
    assert ops.py_commit_workflow(str(repo), push=True, create_draft_pr=False) is True
    diff = repo.git("-c", "color.ui=never", "diff", "--no-ext-diff", "HEAD~1", "HEAD") + "\n"
    assert prompt_of(standins.calls("claude")[0]).startswith(f"<qn:diff>\n{diff}\n</qn:diff>")
    assert remote_head(repo, "topic") == repo.head()


def test_signing_without_gpg_fails_the_commit(repo, tmp_path):
    repo.git("config", "commit.gpgsign", "true")
    repo.git("config", "gpg.program", str(tmp_path / "no-gpg"))
    repo.write("f.txt", "x\n")
    with pytest.raises(RuntimeError) as e:
        ops.py_commit_workflow(str(repo), message="signed words")
    assert e.value.args == ("git error: git command failed: git commit -m signed words",)


def test_repository_in_a_folder_with_spaces(tmp_path, standins):
    repo = make_repo(tmp_path, "with space")
    agent(standins, reply("t"))
    repo.write("f.txt", "x\n")
    assert ops.py_commit_workflow(str(repo), push=True, create_draft_pr=False) is True
    assert remote_head(repo, "main") == repo.head()
