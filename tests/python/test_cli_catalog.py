"""`qn steps`, `qn directions` and shell completion as a user runs them: the
installed qn, in real repositories, with step and direction files in the
repository and in the home folder."""

import os
import pty
import subprocess

import pytest

from test_cli import QN, assert_fails, pytestmark, qn, qn_is_installed  # noqa: F401


@pytest.fixture
def texts(repo, isolated_env):
    """A repository whose own files add, hide and break steps and directions,
    and a home folder with steps of its own."""
    repo.write(".qn/steps/review.md", "---\ndescription: Review as this team does\n---\nLook closely.\n")
    repo.write(".claude/commands/ship.md", "\n# Ship it\n\nTag and push.\n")
    repo.write(".qn/directions/craft.md", "Our own craft.\n")
    repo.write(".qn/directions/house.md", "Write as the house writes.\n")
    home = isolated_env
    (home / ".qn/steps").mkdir(parents=True)
    (home / ".qn/steps/deploy.md").write_text("Deploy the service.\n")
    (home / ".claude/commands").mkdir(parents=True)
    (home / ".claude/commands/review.md").write_text("Hidden by the repository's review.\n")
    return repo


def listing(out):
    """name -> the rest of its line, split at runs of two spaces."""
    assert out.returncode == 0 and out.stderr == "", out.stderr
    rows = {}
    for line in out.stdout.splitlines():
        name, rest = line.split(" ", 1)
        rows[name] = [part.strip() for part in rest.strip().split("  ") if part.strip()]
    return rows


def test_steps_lists_every_name_with_its_origin_and_description(texts):
    rows = listing(qn("steps", cwd=texts.path))
    assert rows["review"] == ["repository, overrides built-in", "Review as this team does"]
    assert rows["ship"] == ["repository", "Ship it"]
    assert rows["deploy"] == ["home", "Deploy the service."]
    assert rows["implement"] == ["built-in", "Turn the design doc into working code."]
    assert list(rows) == sorted(rows) and len(rows) == 24 + 2
    names = qn("steps", "--names", cwd=texts.path).stdout.split()
    assert names == list(rows)


def test_directions_lists_every_name_with_its_origin_and_description(texts):
    rows = listing(qn("directions", cwd=texts.path))
    assert rows["craft"] == ["repository, overrides built-in", "Our own craft."]
    assert rows["house"] == ["repository", "Write as the house writes."]
    assert rows["ceo"] == ["built-in", "Decide what to build, what to stop, and what you're missing."]
    assert len(rows) == 7 + 1


def test_steps_that_cannot_be_used_are_listed_with_the_reason(repo, tmp_path):
    repo.write(".qn/steps/broken.md", "---\ndirections: [a\n---\nbody\n")
    (repo.path / ".qn/steps/folder.md").mkdir()
    outside = tmp_path / "secret.md"
    outside.write_text("never shown\n")
    os.symlink(outside, repo.path / ".qn/steps/leak.md")
    rows = listing(qn("steps", cwd=repo.path))
    assert rows["broken"][1].startswith("(invalid step: ")
    assert rows["folder"][1].startswith("(io error: Is a directory")
    assert rows["leak"] == ["repository", "(a link to a place outside the repository, not read)"]


@pytest.mark.parametrize("args,expected", [
    (["steps", "show", "review"], "---\ndescription: Review as this team does\n---\nLook closely.\n"),
    (["steps", "show", "deploy"], "Deploy the service.\n"),
    (["steps", "show", "lint"], None),  # built-in: its stored text, front matter included
    (["directions", "show", "craft"], "Our own craft.\n"),
    (["directions", "show", "flow"],
     "Maintain momentum. Ship small, iterate fast, unblock quickly.\n"
     "Prefer simple solutions that work now over perfect solutions later.\n"
     "Consider: what's the smallest useful change? What's blocking progress?\n"),
])
def test_show_prints_the_text_a_name_resolves_to(args, expected, texts, tmp_path):
    out = qn(*args, cwd=texts.path)
    assert (out.returncode, out.stderr) == (0, "")
    if expected is None:
        assert out.stdout.startswith("---\nproduces: passing lint checks\n---\nRun linting and fix any issues.\n")
    else:
        assert out.stdout == expected
    # --repo names the repository from elsewhere, given before or after show.
    kind, action, name = args
    for where in ([kind, "--repo", str(texts.path), action, name], [kind, action, name, "--repo", str(texts.path)]):
        assert qn(*where, cwd=tmp_path).stdout == out.stdout


@pytest.mark.parametrize("args,message", [
    (["steps", "show", "revew"], "step not found: revew (did you mean review?)"),
    (["steps", "show", "shp"], "step not found: shp (did you mean ship?)"),
    (["prompt", "implemnt"], "step not found: implemnt (did you mean implement?)"),
    (["run", "desing"], "step not found: desing (did you mean design?)"),
    (["prompt", "review", "-d", "hose"], "direction not found: hose (did you mean house?)"),
    (["directions", "show", "zzz"], "direction not found: zzz"),
    # Every command that looks a name up says it the same way.
    (["directions", "show", "crft"], "direction not found: crft (did you mean craft?)"),
    (["run", "review", "-d", "crft"], "direction not found: crft (did you mean craft?)"),
])
def test_unknown_names_suggest_the_closest(args, message, texts, standins):
    assert_fails(qn(*args, cwd=texts.path), message)
    assert standins.calls("claude") == []


def test_a_broken_step_file_is_named(texts, standins):
    broken = texts.write(".qn/steps/broken.md", "---\nmodel: [unclosed\n---\nDo it.\n")
    out = qn("prompt", "broken", cwd=texts.path)
    assert (out.returncode, out.stdout) == (1, "")
    assert out.stderr.startswith(f"qn: execution failed: invalid step: {broken}: ")
    assert len(out.stderr.splitlines()) == 1


# ---- shell completion --------------------------------------------------------

COMPLETIONS = [
    # (words up to the one being completed, completions)
    (["qn", ""], ["prompt", "tokens", "run", "ops", "status", "steps", "directions", "summaries", "completion",
                  "config"]),
    (["qn", "st"], ["status", "steps"]),
    (["qn", "run", "--dr"], ["--dry-run"]),
    (["qn", "prompt", "sh"], ["ship"]),
    (["qn", "run", "-d", "h"], ["house"]),
    (["qn", "prompt", "implement", "--direction", "craft", "--wa"], ["--wave"]),
    (["qn", "steps", "show", "dep"], ["deploy"]),
    (["qn", "directions", ""], ["show"]),
    (["qn", "completion", ""], ["bash", "zsh"]),
    (["qn", "tokens", "-a", "REA"], ["README.md"]),
    (["qn", "prompt", "--area", ".q"], [".qn"]),
    (["qn", "ops", "abandon", "--branch", "ma"], ["main"]),
    (["qn", "ops", "rebase", "origin/m"], ["origin/main"]),
    (["qn", "-C", "/nowhere", "ops", "rebase", "m"], []),
]


def complete(shell, words, cwd):
    """What the completion script of `shell`, loaded as its user loads it,
    offers for the last of `words` (the command line so far)."""
    quoted = " ".join(f"'{w}'" for w in words)
    if shell == "bash":
        command = ["bash", "-c", f"""eval "$({QN} completion bash)"
COMP_WORDS=({quoted}); COMP_CWORD={len(words) - 1}
_qn; printf '%s\\n' "${{COMPREPLY[@]}}"
"""]
    else:
        # What zsh's bash layer does before it calls the function, then the
        # call itself; zsh filters the candidates by the typed prefix later.
        command = ["zsh", "-f", "-c", f"""autoload -U compinit && compinit -u
eval "$({QN} completion zsh)"
[[ $_comps[qn] == '_bash_complete -F _qn' ]] || exit 3
words=({quoted}); CURRENT={len(words)}
COMP_WORDS=("${{words[@]}}"); COMP_CWORD=$((CURRENT - 1))
compgen -F _qn -- "${{words[CURRENT]}}"
"""]
    out = subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                         env={**os.environ, "PATH": f"{os.path.dirname(QN)}{os.pathsep}{os.environ['PATH']}"})
    assert out.returncode == 0, out.stderr
    return [w for w in out.stdout.split() if w.startswith(words[-1])]


@pytest.mark.parametrize("words,expected", COMPLETIONS)
def test_bash_completion(words, expected, texts):
    assert complete("bash", words, texts.path) == expected


@pytest.mark.parametrize("words", [
    ["qn", "run", "--repo", "{repo}", "sh"],
    ["qn", "-C", "{repo}", "ops", "abandon", "--branch", "ma"],
])
def test_completion_asks_the_repository_named_by_repo(texts, tmp_path, words):
    words = [w.format(repo=texts.path) for w in words]
    assert complete("bash", words, tmp_path) == (["ship"] if "run" in words else ["main"])


@pytest.mark.parametrize("words,expected", [
    (["qn", "run", "-d", "h"], ["house"]),
    (["qn", "steps", "show", "dep"], ["deploy"]),
])
def test_zsh_completion(words, expected, texts):
    assert complete("zsh", words, texts.path) == expected


# ---- colour ------------------------------------------------------------------


def on_a_terminal(args, cwd, env):
    """Runs qn with standard output on a pseudo-terminal; returns what it
    wrote there."""
    leader, follower = pty.openpty()
    child = subprocess.Popen([QN, *args], cwd=cwd, stdout=follower, stderr=subprocess.PIPE,
                             env={**os.environ, **env})
    os.close(follower)
    chunks = []
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal closed with the child
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(leader)
    assert child.wait() == 0, child.stderr.read()
    return b"".join(chunks).decode()


@pytest.mark.parametrize("env,coloured", [
    ({"TERM": "xterm"}, True),
    ({"TERM": "xterm", "NO_COLOR": "1"}, False),
    ({"TERM": "dumb"}, False),
])
def test_listing_colour_follows_the_terminal_and_no_color(env, coloured, texts, monkeypatch):
    monkeypatch.delenv("NO_COLOR", raising=False)
    shown = on_a_terminal(["steps"], texts.path, env)
    assert ("\x1b[" in shown) == coloured
    assert "ship" in shown
    piped = qn("steps", cwd=texts.path)
    assert "\x1b[" not in piped.stdout
