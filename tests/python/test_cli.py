"""The `qn` command as a user runs it: the installed console script, started as
a child process in real repositories, with stand-in agent programs on PATH."""

import argparse
import importlib.metadata
import os
import pty
import random
import re
import shutil
import signal
import subprocess
import sys
import sysconfig
import time
from pathlib import Path

import pytest

import quarnet

from conftest import git, path_without, read_terminal, running, stops_running

try:
    from quarnet_cli.parser import build_parser
except ImportError:  # quarnet imported from a build folder: there is no qn (see below)
    build_parser = None

engine = quarnet.engine
README = Path(__file__).resolve().parents[2] / "README.md"


def installed_qn():
    """The `qn` of the installation whose quarnet module these tests import
    (its interpreter's scripts folder first, then PATH); "" when it has none,
    None when the module is not installed."""
    module_dir = Path(quarnet.__file__).resolve().parent
    for paths in (sysconfig.get_paths(), sysconfig.get_paths(f"{os.name}_user")):
        if module_dir in {Path(paths[k]).resolve() for k in ("platlib", "purelib")}:
            search = paths["scripts"] + os.pathsep + os.environ.get("PATH", "")
            return shutil.which("qn", path=search) or ""
    return None


QN = installed_qn()
pytestmark = pytest.mark.skipif(
    QN is None,
    reason="quarnet is imported from a build folder, not an installed wheel, so there is no qn "
    "to test (scripts/test.sh installs it)",
)


@pytest.fixture(autouse=True)
def qn_is_installed():
    if not QN:
        pytest.fail("the quarnet module is installed but its qn command is missing")


def qn(*args, cwd, input=None, env=None):
    return subprocess.run([QN, *args], cwd=cwd, input=input, capture_output=True, text=True, env=env)


def home_config(home, text):
    """Writes the configuration file of the home folder; returns its path."""
    path = home / ".qn" / "config.yaml"
    path.parent.mkdir(exist_ok=True)
    path.write_text(text)
    return path


def assert_fails(out, message):
    """An operational failure: one line on standard error, status 1."""
    assert (out.returncode, out.stderr, out.stdout) == (1, f"qn: {message}\n", "")


@pytest.fixture
def topic(repo):
    """The repository on the branch `topic`, one commit ahead of origin/main,
    with a scratch note, a wave roadmap, area documents and its own direction."""
    repo.git("checkout", "-q", "-b", "topic")
    repo.write("scratch/topic.md", "# Topic design\nAdd the frobnicator.\n")
    repo.write("roadmap/w1/README.md", "# Wave one\n")
    repo.write("roadmap/w1/item.md", "An item of wave one.\n")
    repo.write("src/ARCH.md", "Source architecture.\n")
    repo.write("src/engine/DESIGN.md", "Engine design.\n")
    repo.write("src/engine/prompt/format.py", "")
    repo.write(".qn/directions/house.md", "Write as the house writes.\n")
    repo.commit_file("src/app.py", "print('frobnicate')\n", "add the app")
    return repo


@pytest.fixture
def clipboard(standins):
    standins.install("pbpaste", stdout="copied text\n")
    return standins


# ---- the command line itself ------------------------------------------------


@pytest.mark.parametrize("command", [[], [sys.executable, "-m", "quarnet_cli"]], ids=["qn", "python -m"])
def test_version_is_the_wheels(command, tmp_path):
    argv = command + ["--version"] if command else [QN, "--version"]
    out = subprocess.run(argv, cwd=tmp_path, capture_output=True, text=True)
    assert (out.returncode, out.stdout) == (0, f"qn {importlib.metadata.version('quarnet')}\n")


def command_parsers(parser, path=()):
    """(path, parser) of qn and of every subcommand under it, from qn's own
    parser."""
    yield path, parser
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for name, sub in action.choices.items():
                yield from command_parsers(sub, path + (name,))


@pytest.mark.parametrize("command,parser", command_parsers(build_parser()) if build_parser else [],
                         ids=lambda v: " ".join(v) if isinstance(v, tuple) else "")
def test_help_names_and_explains_every_option(command, parser, tmp_path):
    out = qn(*command, "--help", cwd=tmp_path)
    assert out.returncode == 0 and out.stderr == ""
    assert out.stdout.startswith(" ".join(["usage: qn", *command]))
    # It ends with two or three examples of the command.
    last = out.stdout.rstrip("\n").split("\n\n")[-1].splitlines()
    assert last[0] == "examples:" and 2 <= len(last) - 1 <= 3
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for choice in action._choices_actions:
                assert choice.dest in out.stdout and choice.help, choice.dest
        else:
            assert action.help, action.dest
            for word in action.option_strings or [action.metavar or action.dest]:
                assert word in out.stdout


MISTAKES = [
    ([], "the following arguments are required: COMMAND"),
    (["frobnicate"], "invalid choice: 'frobnicate'"),
    (["prompt"], "the following arguments are required: STEP"),
    (["prompt", "implement", "--no-diff", "--diff"], "not allowed with argument"),
    (["prompt", "implement", "--docs", "--no-docs"], "not allowed with argument"),
    (["prompt", "implement", "--auto", "--interactive"], "not allowed with argument"),
    (["prompt", "implement", "--full-diff"], "unrecognized arguments: --full-diff"),
    (["run", "implement", "--live", "--batch"], "not allowed with argument"),
    (["run", "implement", "--count"], "unrecognized arguments: --count"),
    (["ops"], "the following arguments are required: WORKFLOW"),
    (["ops", "rebase", "a", "b"], "unrecognized arguments: b"),
    (["run", "implement", "--model", "cluade"],
     "unknown backend 'cluade' (did you mean claude?); the backends are claude, codex and gemini"),
    (["run", "implement", "--model", "opus"], "unknown backend 'opus'; the backends are claude, codex and gemini"),
    (["ops", "undo", "--dry-run"], "unrecognized arguments: --dry-run"),
    (["ops", "commit", "--no-push"], "unrecognized arguments: --no-push"),
    (["ops", "land", "--worktree"], "expected one argument"),
    (["ops", "next", "--no-lint"], "unrecognized arguments: --no-lint"),
    (["prompt", "implement", "--count", "--json"], "not allowed with argument"),
    (["completion", "fish"], "invalid choice: 'fish'"),
]


@pytest.mark.parametrize("args,message", MISTAKES)
def test_command_line_mistakes_show_usage(args, message, tmp_path, standins):
    out = qn(*args, cwd=tmp_path)
    assert out.returncode == 2 and out.stdout == ""
    assert out.stderr.startswith("usage: qn") and message in out.stderr
    assert standins.calls("claude") == []


# ---- qn prompt ---------------------------------------------------------------


def test_prompt_is_the_assembled_prompt_of_the_repository(topic):
    out = qn("prompt", "implement", "--direction", "craft", cwd=topic.path)
    assert out.returncode == 0 and out.stderr == ""
    expected = engine.py_gather_context(
        str(topic.path), step="implement", directions=["craft"], run_mode="auto").format()
    assert out.stdout == expected + "\n"
    for part in ["<qn:quarnet>", "Run mode is auto (headless).", "<qn:topic>\n# Topic design",
                 "<qn:step:implement>", "<qn:direction:craft>", "<qn:diff>", "+print('frobnicate')"]:
        assert part in out.stdout


PROMPT_OPTIONS = [
    # (options, texts the prompt shows, texts it must not show)
    ([], ["Run mode is auto", "<qn:docs>", "<qn:diff>"],
     ["<qn:wave", "<qn:area>", "<qn:clipboard>", "<qn:direction"]),
    (["--auto"], ["Run mode is auto"], []),
    (["--interactive"], ["<qn:step:review>"], ["Run mode is"]),
    (["--no-docs"], ["<qn:diff>"], ["<qn:docs>", "<qn:topic>"]),
    (["--no-diff"], ["<qn:docs>"], ["<qn:diff>", "Changes on this branch"]),
    (["--diff"], ["<qn:diff>", "+print('frobnicate')"], []),
    (["--area", "src/engine/prompt"],
     ["Area docs for `src/engine/prompt`", "<qn:ARCH>\nSource architecture.", "<qn:DESIGN>\nEngine design."], []),
    (["--wave", "w1"], ['<qn:wave name="w1">', "<qn:README>\n# Wave one", "<qn:item>"], []),
    (["-d", "craft", "--direction", "house"],
     ["Directions for this work.", "<qn:direction:craft>", "<qn:direction:house>\nWrite as the house writes."], []),
    (["--clipboard"], ["<qn:clipboard>\ncopied text\n"], []),
    (["-c", "--no-docs", "--no-diff", "--interactive"], ["<qn:clipboard>"], ["<qn:docs>", "<qn:diff>", "Run mode"]),
]


@pytest.mark.parametrize("options,shown,left_out", PROMPT_OPTIONS)
def test_prompt_options(options, shown, left_out, topic, clipboard):
    out = qn("prompt", "review", *options, cwd=topic.path)
    assert out.returncode == 0, out.stderr
    for text in shown:
        assert text in out.stdout
    for text in left_out:
        assert text not in out.stdout


def test_prompt_count_is_the_count_of_the_printed_prompt(topic):
    out = qn("prompt", "implement", "--count", cwd=topic.path)
    assert out.returncode == 0
    printed = qn("prompt", "implement", cwd=topic.path).stdout
    assert out.stdout == qn("tokens", cwd=topic.path, input=printed).stdout
    smaller = qn("prompt", "implement", "--count", "--no-docs", "--no-diff", cwd=topic.path)
    assert 0 < int(smaller.stdout) < int(out.stdout)


@pytest.mark.parametrize("where", ["absolute", "relative"])
def test_prompt_of_another_folder(where, topic, tmp_path):
    inside = qn("prompt", "implement", cwd=topic.path)
    root = str(topic.path) if where == "absolute" else os.path.relpath(topic.path, tmp_path)
    outside = qn("prompt", "implement", "--repo", root, cwd=tmp_path)
    assert outside.returncode == 0
    assert outside.stdout == inside.stdout


@pytest.mark.parametrize("args,message", [
    (["prompt", "nosuchstep"], "step not found: nosuchstep"),
    (["prompt", "implement", "-d", "nosuch"], "direction not found: nosuch"),
    (["prompt", "implement", "--repo", "missing"], "not a directory: missing"),
])
def test_prompt_failures(args, message, topic):
    assert_fails(qn(*args, cwd=topic.path), message)


def test_prompt_into_a_pipe_that_closes_early(topic):
    topic.write("scratch/big.md", "lorem ipsum dolor sit amet\n" * 20000)
    child = subprocess.Popen([QN, "prompt", "implement"], cwd=topic.path,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # One read of the descriptor itself: a buffered read may take in far
    # more than it returns.
    assert os.read(child.stdout.fileno(), 100)
    child.stdout.close()
    stderr = child.stderr.read()
    assert child.wait() == 1
    assert stderr == b""


# ---- qn tokens ---------------------------------------------------------------


@pytest.fixture
def texts(tmp_path):
    (tmp_path / "a.txt").write_text("hello world\n")
    (tmp_path / "b.md").write_text("# Title\n\nA paragraph of several words, " * 40)
    (tmp_path / "folder").mkdir()
    return tmp_path


def count_of(path):
    return engine.py_count_tokens(path.read_text())


def test_tokens_of_files_like_wc(texts):
    a, b = count_of(texts / "a.txt"), count_of(texts / "b.md")
    width = len(str(a + b))
    out = qn("tokens", "a.txt", "b.md", cwd=texts)
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout == f"{a:>{width}} a.txt\n{b:>{width}} b.md\n{a + b:>{width}} total\n"
    single = qn("tokens", "b.md", cwd=texts)
    assert single.stdout == f"{b} b.md\n"


def test_tokens_of_standard_input(texts):
    text = (texts / "b.md").read_text()
    n = engine.py_count_tokens(text)
    assert qn("tokens", cwd=texts, input=text).stdout == f"{n}\n"
    named = qn("tokens", "-", "a.txt", cwd=texts, input=text)
    a = count_of(texts / "a.txt")
    assert named.stdout.splitlines() == [f"{n:>{len(str(n + a))}} -", f"{a:>{len(str(n + a))}} a.txt",
                                         f"{n + a} total"]


def test_tokens_reports_unreadable_files_and_counts_the_rest(texts):
    a = count_of(texts / "a.txt")
    out = qn("tokens", "missing.txt", "a.txt", "folder", cwd=texts)
    assert out.returncode == 1
    assert out.stderr == "qn: missing.txt: No such file or directory\n"
    assert out.stdout == f"{a} a.txt\n0 folder\n{a} total\n"


def test_tokens_of_a_folder_outside_a_repository_counts_every_file(texts):
    folder = texts / "folder"
    (folder / "sub").mkdir()
    (folder / "sub" / "c.txt").write_text("hello world\n")
    (folder / "d.md").write_text((texts / "b.md").read_text())
    (folder / ".git").mkdir()  # not a repository: its contents are passed over all the same
    (folder / ".git" / "HEAD").write_text("ref: refs/heads/main\n")
    c, d = count_of(folder / "sub" / "c.txt"), count_of(folder / "d.md")
    out = qn("tokens", "--all", "folder", cwd=texts)
    w = len(str(c + d))
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.splitlines() == [f"{d:>{w}} folder/d.md", f"{c:>{w}} folder/sub/c.txt", f"{c + d} folder"]


@pytest.fixture
def tree(repo):
    """A repository with tracked text files under src/ (an empty one, one
    that is not UTF-8, many small ones), a tracked binary file and link, a
    tracked file deleted since, and untracked and ignored files."""
    src = repo.path / "src"
    repo.write("src/main.py", "def main():\n    return 'hello'\n")
    repo.write("src/empty.txt", "")
    (src / "latin1.txt").write_bytes("café crème\n".encode("latin-1"))
    for i in range(40):
        repo.write(f"src/pkg/m{i:02}.py", f"VALUE_{i} = {i * 7919}  # module {i}\n" * (i + 1))
    (src / "logo.png").write_bytes(b"\x89PNG\r\n\x1a\n\x00\x00binary")
    os.symlink("main.py", src / "link.py")
    repo.write("src/gone.py", "deleted\n")
    repo.write(".gitignore", "*.log\n")
    repo.git("add", "-A")
    repo.git("commit", "-q", "-m", "tree")
    (src / "gone.py").unlink()
    repo.write("src/untracked.py", "not counted\n")
    repo.write("src/debug.log", "ignored\n")
    return repo


def expected_counts(tree):
    """Each tracked text file under src/ and its count, as the engine counts
    a text (an empty file 0)."""
    counts = {}
    for rel in tree.git("ls-files", "src").splitlines():
        path = tree.path / rel
        if path.is_symlink() or not path.exists() or rel.endswith(".png"):
            continue
        data = path.read_bytes()
        counts[rel] = engine.py_count_tokens(data.decode("utf-8", "replace")) if data else 0
    return counts


def test_tokens_of_a_folder_counts_what_git_tracks(tree):
    counts = expected_counts(tree)
    assert len(counts) == 43
    total = sum(counts.values())
    out = qn("tokens", "src", cwd=tree.path)
    assert (out.returncode, out.stdout) == (0, f"{total} src\n")
    assert out.stderr == ("qn: skipped binary file src/logo.png\n"
                          "qn: note: src: 1 untracked file not counted (--untracked counts them)\n")

    every = qn("tokens", "--all", "src/", cwd=tree.path)
    width = len(str(total))
    assert every.stdout.splitlines() == [f"{n:>{width}} {rel}" for rel, n in sorted(counts.items())] + \
        [f"{total} src/"]
    inside = qn("tokens", ".", cwd=tree.path / "src" / "pkg")
    assert inside.stdout == f"{sum(n for rel, n in counts.items() if '/pkg/' in rel)} .\n"


def test_untracked_files_are_named_and_counted_when_asked(tree):
    new = engine.py_count_tokens("not counted\n")
    tracked = sum(expected_counts(tree).values())
    out = qn("tokens", "src", cwd=tree.path)
    assert out.stdout == f"{tracked} src\n"
    assert "qn: note: src: 1 untracked file not counted (--untracked counts them)\n" in out.stderr
    counted = qn("tokens", "--untracked", "src", cwd=tree.path)
    assert (counted.stdout, "untracked" in counted.stderr) == (f"{tracked + new} src\n", False)
    # A folder of new files alone, as a user first meets it.
    tree.write("newdir/a.py", "print('new')\n")
    only_new = qn("tokens", "newdir", cwd=tree.path)
    assert (only_new.stdout, only_new.stderr) == (
        "0 newdir\n", "qn: note: newdir: 1 untracked file not counted (--untracked counts them)\n")


def test_tokens_sorted_largest_first_and_the_top(tree):
    counts = expected_counts(tree)
    ranked = sorted(counts.items(), key=lambda item: -item[1])
    total = sum(counts.values())
    width = len(str(total))
    out = qn("tokens", "--top", "3", "src", cwd=tree.path)
    assert out.stdout.splitlines() == [f"{n:>{width}} {rel}" for rel, n in ranked[:3]] + [f"{total} total"]
    every = qn("tokens", "--sort", "src", cwd=tree.path)
    assert [int(line.split()[0]) for line in every.stdout.splitlines()[:-1]] == [n for _, n in ranked]
    assert qn("tokens", "--top", "0", "src", cwd=tree.path).returncode == 2


def test_folder_files_have_lines_only_when_asked_or_reported(tree, monkeypatch):
    # Without --all, counting a folder makes no line (no Python object) for
    # each file it counts, only for the files it reports.
    from quarnet_cli import _native

    monkeypatch.chdir(tree.path)
    rows = _native.count_paths(["src"])
    assert [(r.path, r.binary, r.folder) for r in rows] == [("src/logo.png", True, False), ("src", False, True)]
    assert len(_native.count_paths(["src"], each_file=True)) == 43 + 2
    assert rows[-1].tokens == sum(expected_counts(tree).values())


def test_tokens_of_folders_files_and_standard_input_together(tree):
    counts = expected_counts(tree)
    main, pkg = counts["src/main.py"], sum(n for rel, n in counts.items() if "/pkg/" in rel)
    out = qn("tokens", "src/pkg", "-", "src/main.py", cwd=tree.path, input="one two three")
    piped = engine.py_count_tokens("one two three")
    total = pkg + piped + main
    w = len(str(total))
    assert out.stdout.splitlines() == [f"{pkg:>{w}} src/pkg", f"{piped:>{w}} -", f"{main:>{w}} src/main.py",
                                       f"{total} total"]


@pytest.mark.parametrize("args,input,expected", [
    ([], "", "0\n"),
    (["-"], "", "0 -\n"),
    (["empty.txt"], None, "0 empty.txt\n"),
    (["nothing"], None, "0 nothing\n"),
])
def test_tokens_of_empty_input_is_zero(args, input, expected, repo):
    repo.write("empty.txt", "")
    (repo.path / "nothing").mkdir()  # a folder without tracked files
    out = qn("tokens", *args, cwd=repo.path, input=input)
    assert (out.returncode, out.stdout, out.stderr) == (0, expected, "")


def test_tokens_of_bytes_that_are_not_utf8(texts):
    (texts / "latin1.txt").write_bytes("café crème\n".encode("latin-1"))
    out = qn("tokens", "latin1.txt", cwd=texts)
    expected = engine.py_count_tokens("café crème\n".encode("latin-1").decode("utf-8", "replace"))
    assert (out.returncode, out.stdout) == (0, f"{expected} latin1.txt\n")


# Standard input and files are read and counted a megabyte at a time, with
# invalid UTF-8 replaced part by part: text whose part ends fall inside a
# character, inside a piece (a word, a run of spaces, a long run of one
# letter), on invalid bytes, and on a sequence cut short.
PART = 1 << 20

AT_PART_ENDS = {
    "inside a character": "中".encode(),
    "inside an emoji": "😀".encode(),
    "inside a word": b"antidisestablishmentarianism",
    "inside a run of spaces": b" " * 300 + b"x",
    "inside a line break run": b"\r\n" * 50 + b"y",
    "on invalid bytes": b"\xff\xfe\x80",
    "on a cut sequence": b"\xe4\xb8" + b"abc",
    "inside a long run": b"z" * 5000,
}


def around_part_ends(unit, rng):
    """Some megabytes of varied text with `unit` over each part's end."""
    filler = "Code and prose, 中文 and emoji 😀, é, 12345;\n    indented\tline ".encode()
    data = bytearray()
    for end in (PART, 2 * PART):
        while len(data) < end - len(unit) // 2:
            data += filler[: rng.randrange(1, len(filler))]
        data = data[: end - len(unit) // 2] + unit
    return bytes(data) + filler


@pytest.mark.parametrize("unit", AT_PART_ENDS.values(), ids=AT_PART_ENDS.keys())
def test_tokens_of_input_longer_than_a_read(unit, tmp_path, reference):
    data = around_part_ends(unit, random.Random(unit))
    (tmp_path / "big.txt").write_bytes(data)
    expected = reference(data.decode("utf-8", "replace"))
    with open(tmp_path / "big.txt", "rb") as stdin:
        piped = subprocess.run([QN, "tokens"], cwd=tmp_path, stdin=stdin, capture_output=True, text=True)
    named = qn("tokens", "big.txt", cwd=tmp_path)
    assert (piped.stdout, named.stdout) == (f"{expected}\n", f"{expected} big.txt\n")


def test_tokens_read_a_tracked_binary_files_head_alone(repo):
    # A NUL among the first 8000 bytes makes a tracked file binary, one
    # after them does not.
    repo.write("text.txt", "a" * 8000 + "\0 more words\n")
    (repo.path / "data.bin").write_bytes(b"head" + b"\0" + b"x" * (3 * PART))
    repo.git("add", "-A")
    repo.git("commit", "-q", "-m", "files")
    text = engine.py_count_tokens("a" * 8000 + "\0 more words\n")
    out = qn("tokens", "--all", ".", cwd=repo.path)
    assert out.stderr == "qn: skipped binary file data.bin\n"
    assert f"{text} text.txt" in out.stdout.splitlines()
    assert "data.bin" not in out.stdout


# ---- qn run ------------------------------------------------------------------


def test_run_prints_what_the_batch_run_captured(topic, standins):
    standins.install("claude", stdout="did the work\n", stderr="a warning\n", exit_code=3)
    out = qn("run", "implement", "-d", "craft", cwd=topic.path)
    assert (out.returncode, out.stdout, out.stderr) == (3, "did the work\n", "a warning\n")
    [call] = standins.calls("claude")
    assert call["cwd"] == str(topic.path.resolve())
    prompt = qn("prompt", "implement", "-d", "craft", cwd=topic.path).stdout
    assert call["argv"] == ["--model", "opus", "--print", "--dangerously-skip-permissions", prompt[:-1]]


@pytest.mark.parametrize("body,status", [("", 0), ("exit 7", 7), ("kill -9 $$", 1)])
def test_run_exits_with_the_agents_status(body, status, repo, standins):
    standins.install("claude", body=body)
    assert qn("run", "review", cwd=repo.path).returncode == status


RUN_OPTIONS = [
    # (options, program, argument vector before the prompt, prompt shows)
    (["--model", "codex:o3"], "codex",
     ["exec", "-c", 'model="o3"', "-C", "{root}", "--sandbox", "workspace-write", "--full-auto"],
     "Run mode is auto"),
    (["--model", "gemini"], "gemini", ["-m", "2.5-pro"], "<qn:step:review>"),
    (["--interactive"], "claude", ["--model", "opus"], "<qn:step:review>"),
    (["--clipboard", "--direction", "house"], "claude",
     ["--model", "opus", "--print", "--dangerously-skip-permissions"], "<qn:clipboard>\ncopied text\n"),
]


@pytest.mark.parametrize("options,program,argv,shown", RUN_OPTIONS)
def test_run_options(options, program, argv, shown, topic, clipboard, tmp_path):
    clipboard.install(program)
    root = str(topic.path.resolve())
    # From outside the repository, which --repo names.
    out = qn("run", "review", *options, "--repo", root, cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    [call] = clipboard.calls(program)
    assert call["argv"][:-1] == [a.replace("{root}", root) for a in argv]
    assert call["cwd"] == root
    assert shown in call["argv"][-1]
    if "--interactive" in options:
        assert "Run mode" not in call["argv"][-1]


def test_run_interactive_gives_the_agent_this_terminal(repo, standins):
    standins.install("claude", body='read line; echo "agent got $line"; exit 4')
    out = qn("run", "design", "--interactive", cwd=repo.path, input="an answer\n")
    assert (out.returncode, out.stdout) == (4, "agent got an answer\n")


def readme_config():
    """The example configuration file of the README."""
    match = re.search(r"```yaml\n(.*?)```", README.read_text(), re.S)
    assert match, "the README has no yaml example"
    return match.group(1)


def test_readme_documents_every_configuration_key(repo):
    keys = [line.split(":")[0] for line in qn("config", cwd=repo.path).stdout.splitlines()
            if line and not line.startswith("#")]
    assert len(keys) > 20
    documented = README.read_text().split("#### Every key")[1]
    assert [key for key in keys if f"`{key}`" not in documented] == []


def test_run_follows_the_readme_configuration(topic, standins):
    topic.write(".qn/config.yaml", readme_config())
    standins.install("codex")
    assert qn("run", "review", cwd=topic.path).returncode == 0
    [call] = standins.calls("codex")
    # agent_model codex:o3 and area src/engine/prompt of the example.
    assert call["argv"][:3] == ["exec", "-c", 'model="o3"']
    assert "<qn:ARCH>" in call["argv"][-1]


def test_run_failures(repo, standins):
    standins.install("claude")
    assert_fails(qn("run", "nosuchstep", cwd=repo.path), "step not found: nosuchstep")
    assert standins.calls("claude") == []


def test_run_interrupted_ends_quietly(repo, standins):
    started, release = repo.path / "started", repo.path / "release"
    standins.install("claude", body=f"touch {started}; while [ ! -e {release} ]; do sleep 0.05; done")
    child = subprocess.Popen([QN, "run", "review"], cwd=repo.path,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not started.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    child.send_signal(signal.SIGINT)
    release.touch()
    _, stderr = child.communicate(timeout=30)
    assert (child.returncode, stderr) == (130, "")


# The agent starts a tool of its own that ignores SIGTERM, and both say they
# have started; neither would ever end by itself.
AGENT_AT_WORK = """
sh -c 'trap "" TERM; echo $$ > {tool}; while :; do sleep 0.1; done' >/dev/null 2>&1 &
echo $$ > {agent}
while :; do sleep 0.1; done
"""


@pytest.mark.parametrize("mode", ["--batch", "--live", "--interactive"])
@pytest.mark.parametrize("signum,status", [(signal.SIGTERM, 143), (signal.SIGHUP, 129)], ids=["TERM", "HUP"])
def test_terminated_qn_ends_its_agent(repo, standins, tmp_path, mode, signum, status):
    """kill, a CI runner or a closed terminal ends qn as Ctrl-C does: the
    agent ends with it, and a batch or live agent's tools too (an
    interactive agent's share the terminal's group, which the terminal
    signals itself)."""
    agent, tool = tmp_path / "agent.pid", tmp_path / "tool.pid"
    standins.install("claude", body=AGENT_AT_WORK.format(agent=agent, tool=tool))
    child = subprocess.Popen([QN, "run", "review", mode], cwd=repo.path, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while not (agent.exists() and agent.read_text().strip() and tool.exists() and tool.read_text().strip()):
            assert time.monotonic() < deadline and child.poll() is None, "the agent never started"
            time.sleep(0.05)
        child.send_signal(signum)  # to qn alone, as kill does
        _, stderr = child.communicate(timeout=30)
        assert (child.returncode, stderr) == (status, "")
        assert stops_running(int(agent.read_text()))
        if mode != "--interactive":
            assert stops_running(int(tool.read_text()))
    finally:
        for pid in (agent, tool):
            if pid.exists() and pid.read_text().strip() and running(int(pid.read_text())):
                os.kill(int(pid.read_text()), signal.SIGKILL)
        if child.poll() is None:
            child.kill()
            child.wait()


# ---- the repository ------------------------------------------------------------


@pytest.mark.parametrize("where", ["subfolder", "linked worktree"])
def test_commands_work_on_the_worktree_top_level(where, topic, standins, tmp_path):
    topic.commit_file(".qn/config.yaml", "agent_model: codex\n")
    root = topic.path
    if where == "linked worktree":
        root = tmp_path / "linked"
        topic.git("worktree", "add", "-q", "-b", "linked", str(root))
    (root / "scratch").mkdir(exist_ok=True)
    (root / "scratch" / "where.md").write_text(f"Notes of the {where}.\n")
    root = str(root.resolve())
    inside = os.path.join(root, "src")
    standins.install("codex")
    out = qn("run", "review", cwd=inside)
    assert out.returncode == 0, out.stderr
    [call] = standins.calls("codex")
    # The repository's configuration chose the agent; it runs at the top level
    # and its prompt carries the top level's notes and documents.
    assert call["cwd"] == root and call["argv"][call["argv"].index("-C") + 1] == root
    assert f"Notes of the {where}." in call["argv"][-1] and "<qn:README>\n# project" in call["argv"][-1]
    assert qn("prompt", "review", cwd=inside).stdout == qn("prompt", "review", "--repo", root, cwd=tmp_path).stdout
    assert qn("prompt", "review", "--repo", inside, cwd=tmp_path).stdout == qn("prompt", "review", cwd=root).stdout
    assert 'agent_model: "codex"' in qn("config", cwd=inside).stdout


@pytest.mark.parametrize("command", [["prompt", "implement"], ["run", "implement"], ["config"]])
def test_a_plain_folder_is_refused(command, tmp_path, standins):
    standins.install("claude")
    plain = tmp_path / "plain"
    plain.mkdir()
    (plain / "README.md").write_text("not a repository\n")
    assert_fails(qn(*command, cwd=plain),
                 f"not a git repository: {plain} (run qn inside one, or name one with --repo DIR)")
    assert_fails(qn(*command, "--repo", "plain", cwd=tmp_path), "not a git repository: plain")
    assert standins.calls("claude") == []


@pytest.mark.parametrize("program,options", [
    ("claude", []), ("codex", ["--model", "codex:o3"]), ("gemini", ["--model", "gemini"])])
def test_missing_agent_program_is_named(program, options, repo, standins, monkeypatch):
    path_without(monkeypatch, program)
    assert_fails(qn("run", "review", *options, cwd=repo.path), f"{program}: not found on PATH")
    dry = qn("run", "review", *options, "--dry-run", cwd=repo.path)
    assert dry.returncode == 0
    assert dry.stderr == f"qn: warning: {program}: not found on PATH\n"


# ---- live output ---------------------------------------------------------------

# What each agent prints in its event stream, and how qn shows it: text on
# standard output, tool uses and the closing line on standard error.
LIVE = [
    ("claude", [], ["--output-format", "stream-json", "--verbose"],
     ['{"type":"system","subtype":"init"}',
      '{"type":"assistant","message":{"content":[{"type":"text","text":"Reading the app.\\n"},'
      '{"type":"tool_use","name":"Read","input":{"file_path":"src/app.py"}}]}}',
      "a line that is no event",
      '{"type":"result","subtype":"success","total_cost_usd":0.5,"duration_ms":65000}'],
     "Reading the app.\n-> Read  src/app.py\na line that is no event\nok (0.50 USD, 1m5s)\n"),
    ("codex", ["--model", "codex"], ["--json"],
     ['{"type":"thread.started"}',
      '{"type":"item.started","item":{"type":"command_execution","command":"ls src"}}',
      '{"type":"item.completed","item":{"type":"agent_message","text":"Listed src.\\n"}}',
      '{"type":"turn.completed","usage":{"input_tokens":5}}'],
     "-> Bash  ls src\nListed src.\nok\n"),
    ("gemini", ["--model", "gemini"], ["--output-format", "stream-json"],
     ['{"type":"init"}', '{"type":"message","role":"assistant","content":"Reading.\\n"}',
      '{"type":"tool_use","tool_name":"read_file","parameters":{"file_path":"a.md"}}',
      '{"type":"result","status":"error"}'],
     "Reading.\n-> read_file  a.md\nfailed\n"),
    # Text that does not end its line is not glued to what follows; a failed
    # run says what it spent after the "failed" line.
    ("claude", [], ["--output-format", "stream-json", "--verbose"],
     ['{"type":"assistant","message":{"content":[{"type":"text","text":"I will read the code first."},'
      '{"type":"tool_use","name":"Read","input":{"file_path":"src/app.py"}}]}}',
      '{"type":"assistant","message":{"content":[{"type":"text","text":"All tests "}]}}',
      '{"type":"assistant","message":{"content":[{"type":"text","text":"pass."}]}}',
      '{"type":"result","subtype":"error","total_cost_usd":0.1234,"duration_ms":75400}'],
     "I will read the code first.\n-> Read  src/app.py\nAll tests pass.\nfailed\n"
     "qn: the run failed after spending 0.12 USD, 1m15s\n"),
    ("codex", ["--model", "codex"], ["--json"],
     ['{"type":"item.completed","item":{"type":"agent_message","text":"Done, no line feed."}}',
      '{"type":"turn.completed","usage":{"input_tokens":5}}'],
     "Done, no line feed.\nok\n"),
]


@pytest.mark.parametrize("program,options,stream_flags,events,shown", LIVE,
                         ids=["claude", "codex", "gemini", "claude-glued-text", "codex-unended-text"])
def test_live_run_shows_the_agents_work(program, options, stream_flags, events, shown, repo, standins):
    standins.install(program, stdout="".join(e + "\n" for e in events), exit_code=5)
    # Both streams into one pipe, to see the lines in the order qn wrote them.
    out = subprocess.run([QN, "run", "review", "--live", *options], cwd=repo.path,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert (out.returncode, out.stdout) == (5, shown)
    [argv] = standins.argvs(program)
    assert all(flag in argv[:-1] for flag in stream_flags)
    # --batch, the default into a pipe: the agent's output unchanged.
    batch = qn("run", "review", *options, cwd=repo.path)
    assert (batch.returncode, batch.stdout) == (5, "".join(e + "\n" for e in events))
    assert not any(flag in standins.argvs(program)[1] for flag in stream_flags)


def run_on_terminal(args, cwd, env):
    """Runs qn with a terminal as its standard output and error; returns its
    exit status and what it showed (line ends as written)."""
    main, child_end = pty.openpty()
    child = subprocess.Popen([QN, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                             stdout=child_end, stderr=child_end)
    os.close(child_end)
    shown = read_terminal(main)
    return child.wait(timeout=30), shown


@pytest.mark.parametrize("no_color", [None, "1"])
def test_on_a_terminal_run_is_live_and_coloured(no_color, repo, standins):
    program, _, flags, events, _ = LIVE[0]
    standins.install(program, stdout="".join(e + "\n" for e in events))
    env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    if no_color:
        env["NO_COLOR"] = no_color
    status, shown = run_on_terminal(["run", "review"], repo.path, env)
    assert status == 0
    assert all(flag in standins.argvs(program)[0] for flag in flags)
    grey, green, end = ("", "", "") if no_color else ("\x1b[90m", "\x1b[32m", "\x1b[0m")
    assert shown == (f"Reading the app.\n{grey}-> Read  src/app.py{end}\na line that is no event\n"
                     f"{green}ok (0.50 USD, 1m5s){end}\n")


def test_ctrl_c_ends_a_live_run_and_keeps_what_was_shown(repo, standins):
    finished = repo.path / "finished"
    standins.install("claude", body=(
        """printf '%s\\n' '{"type":"assistant","message":{"content":[{"type":"text","text":"Step one.\\n"}]}}'\n"""
        "i=0; while [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
        f"""echo 'Step two.'; touch {finished}"""))
    child = subprocess.Popen([QN, "run", "review", "--live"], cwd=repo.path,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "Step one.\n"
        child.send_signal(signal.SIGINT)
        rest, stderr = child.communicate(timeout=15)
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, rest, stderr) == (130, "", "")
    time.sleep(0.5)
    assert not finished.exists()


# ---- qn prompt shows what qn run sends ----------------------------------------


def dry_run_prompt(out):
    """The prompt in the here-document of a dry run's shell command."""
    match = re.search(r"\"\$\(cat <<'(QN_PROMPT_*)'\n(.*)\n\1\n\)\"\n\Z", out, re.S)
    assert match, out
    return match.group(2)


CONFIGURED = "qndocs: false\ndiff: false\ndiff_files: false\narea: src/engine/prompt\n"
OVERRIDES = [
    # (options, texts the prompt shows, texts it must not show), under CONFIGURED
    ([], ["<qn:ARCH>", "Run mode is auto"], ["<qn:docs>", "<qn:diff>"]),
    (["--docs"], ["<qn:docs>", "<qn:topic>", "<qn:ARCH>"], ["<qn:diff>"]),
    (["--diff"], ["<qn:diff>", "+print('frobnicate')"], ["<qn:docs>"]),
    (["--area", "src/engine"], ["<qn:ARCH>"], ["<qn:DESIGN>"]),
    (["--wave", "w1", "--docs", "--no-diff"], ['<qn:wave name="w1">', "<qn:item>"], ["<qn:diff>"]),
    (["--interactive", "-d", "craft"], ["<qn:direction:craft>"], ["Run mode"]),
]


@pytest.mark.parametrize("options,shown,left_out", OVERRIDES)
def test_options_override_the_configuration_alike_for_prompt_and_run(options, shown, left_out, topic, standins):
    topic.write(".qn/config.yaml", CONFIGURED)
    prompt = qn("prompt", "review", *options, cwd=topic.path)
    assert (prompt.returncode, prompt.stderr) == (0, "")
    for text in shown:
        assert text in prompt.stdout
    for text in left_out:
        assert text not in prompt.stdout
    dry = qn("run", "review", *options, "--dry-run", cwd=topic.path)
    assert dry_run_prompt(dry.stdout) + "\n" == prompt.stdout
    standins.install("claude")
    assert qn("run", "review", *options, cwd=topic.path).returncode == 0
    assert standins.argvs("claude")[0][-1] + "\n" == prompt.stdout


DRY_RUNS = [
    # (options, program, a scratch note that shapes the prompt)
    ([], "claude", "QN_PROMPT\n$(touch pwned) `id` 'quoted' \"double\" \\\n"),
    (["--interactive", "--model", "claude:sonnet"], "claude", "Ends in a line feed.\n"),
    (["--model", "codex:o3"], "codex", "# Notes\n"),
    (["--model", "gemini", "--live"], "gemini", "# Notes\n"),
    ([], "claude", "too long for one argument " * 6000),
    (["--model", "codex"], "codex", "a NUL \0 and 100% \\0 printf syntax"),
]


@pytest.mark.parametrize("options,program,note", DRY_RUNS, ids=[
    "shell syntax", "line feed at the end", "codex", "gemini live", "long prompt on stdin", "NUL on stdin"])
def test_dry_run_prints_the_exact_command_and_runs_nothing(options, program, note, topic, standins, tmp_path,
                                                          isolated_env):
    home_config(isolated_env, "yolo: true\n")
    topic.write("scratch/topic.md", note)
    standins.install(program, read_stdin="--interactive" not in options)
    dry = qn("run", "review", *options, "--dry-run", cwd=topic.path / "src")
    assert (dry.returncode, dry.stderr) == (0, "")
    assert standins.calls(program) == []
    assert dry.stdout.startswith(f"cd {topic.path.resolve()} && ")
    # The printed command, run by sh, starts exactly what qn run starts.
    script = tmp_path / "dry-run.sh"
    script.write_text(dry.stdout)
    subprocess.run(["sh", str(script)], cwd="/", check=True, stdin=subprocess.DEVNULL)
    assert qn("run", "review", *options, cwd=topic.path, input="").returncode == 0
    by_shell, by_qn = standins.calls(program)
    assert by_shell == by_qn
    assert not (topic.path / "pwned").exists()


def test_prompt_too_long_for_an_interactive_agent(topic, standins):
    topic.write("scratch/topic.md", "too long for one argument " * 6000)
    standins.install("claude")
    prompt = qn("prompt", "review", "--interactive", cwd=topic.path)
    assert prompt.returncode == 0 and len(prompt.stdout) > 128 * 1024
    for dry_run in ([], ["--dry-run"]):
        out = qn("run", "review", "--interactive", *dry_run, cwd=topic.path)
        assert (out.returncode, out.stdout, out.stderr.count("\n")) == (1, "", 1)
        assert out.stderr.startswith("qn: execution failed: prompt of ")
        assert "too long for an interactive agent's command line" in out.stderr
    assert standins.calls("claude") == []


# ---- qn config and the warnings of prompt and run ------------------------------


def config_rows(text):
    """key -> (value, source) from the lines of qn config."""
    rows = {}
    for line in text.splitlines():
        match = re.match(r"^(#? ?\w+): (.*?)  +# (.+)$", line)
        if match:
            rows[match.group(1)] = (match.group(2), match.group(3))
    return rows


def test_config_shows_each_value_and_where_it_comes_from(repo, isolated_env):
    home_file = home_config(isolated_env, "agent_model: codex\ncontext: [a]\n")
    repo.write(".qn/config.yaml", "context: [b]\narea: src\nagent_modle: gemini\n")
    out = qn("config", cwd=repo.path)
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.splitlines()[:2] == [f"# home file {home_file}: used",
                                           f"# repository file {repo.path}/.qn/config.yaml: used"]
    rows = config_rows(out.stdout)
    assert rows["agent_model"] == ('"codex"', "home file")
    assert rows["context"] == ('["a", "b"]', "home file + repository file")
    assert rows["area"] == ('"src"', "repository file")
    assert rows["yolo"] == ("false", "default")
    assert rows["ide"] == ("{warp: true, cursor: true, workspace: null}", "default")
    assert rows["# agent_modle"] == ('"gemini"', "repository file (did you mean agent_model?)")


def test_config_says_a_repositorys_yolo_is_ignored(repo, isolated_env, standins):
    home_config(isolated_env, "yolo: true\n")
    repo.write(".qn/config.yaml", "yolo: false\ndiff: true\n")
    out = qn("config", cwd=repo.path)
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.splitlines()[2] == (
        "# yolo of the repository's .qn/config.yaml is ignored: only the .qn/config.yaml of your home "
        "folder can let agents act without asking")
    rows = config_rows(out.stdout)
    assert rows["yolo"] == ("true", "home file")
    assert rows["diff"] == ("true", "repository file")
    # Without it in the repository's file, nothing is said.
    repo.write(".qn/config.yaml", "diff: true\n")
    assert "yolo of the" not in qn("config", cwd=repo.path).stdout
    standins.install("claude")
    assert qn("run", "review", cwd=repo.path).stderr == ""


@pytest.mark.parametrize("home_text,reason", [
    ("agent_model: codex\nbad: [a\n", "YAML parse error: did not find expected ',' or ']' at line 3 column 1"),
    ("yolo: yes\n", 'line 1: yolo: invalid type: string "yes", expected a boolean'),
])
def test_config_names_a_rejected_home_file_beside_a_valid_repository_file(home_text, reason, repo, isolated_env):
    home_file = home_config(isolated_env, home_text)
    repo.write(".qn/config.yaml", "agent_model: gemini\n")
    out = qn("config", cwd=repo.path)
    assert out.returncode == 1 and out.stderr == ""
    lines = out.stdout.splitlines()
    assert lines[0].startswith(f"# home file {home_file}: rejected: " + reason)
    assert lines[1].startswith(f"# repository file {repo.path}/.qn/config.yaml: ignored: ")
    assert config_rows(out.stdout)["agent_model"] == ('"claude:opus"', "default")
    assert {source for _, source in config_rows(out.stdout).values()} == {"default"}


WARNINGS = [
    # (repository configuration, options, commands, the warning after "qn: warning: ")
    ("chrome: yes\n", [], ["prompt", "run"],
     '{config} is rejected, so every setting is its default: line 1: chrome: invalid type: string "yes", '
     'expected a boolean'),
    # Only the home file can let the agent act without asking, which matters
    # to a run only.
    ("yolo: true\n", [], ["run"],
     "yolo of the repository's .qn/config.yaml is ignored: only the .qn/config.yaml of your home folder "
     "can let agents act without asking"),
    ("agent_model: Claude\n", [], ["prompt", "run"],
     "unknown agent backend 'Claude' (agent_model Claude) is not claude, codex or gemini; claude runs in "
     "its place"),
    ("", ["--clipboard"], ["prompt", "run"],
     "--clipboard: no clipboard reader program found on PATH; the prompt has no clipboard text"),
    ("", ["--wave", "w9"], ["prompt", "run"],
     "--wave w9: there is no folder roadmap/w9; the prompt has no roadmap documents for it"),
    ("", ["--area", "srcs/engine"], ["prompt", "run"],
     "--area srcs/engine does not exist in the repository; the prompt has no area documents"),
    ("area: lib/core\n", [], ["prompt", "run"],
     "area of .qn/config.yaml: lib/core does not exist in the repository; the prompt has no area documents"),
]


@pytest.mark.parametrize("config,options,commands,warning", WARNINGS)
def test_silent_fallbacks_get_one_warning_line(config, options, commands, warning, topic, standins,
                                               monkeypatch):
    if config:
        topic.write(".qn/config.yaml", config)
    standins.install("claude", stdout="done\n")
    path_without(monkeypatch, "pbpaste", "wl-paste", "xclip", "xsel")
    line = "qn: warning: " + warning.format(config=topic.path / ".qn" / "config.yaml") + "\n"
    for command in commands:
        out = qn(command, "review", *options, cwd=topic.path)
        assert (out.returncode, out.stderr) == (0, line)
        assert "<qn:step:review>" in out.stdout or out.stdout == "done\n"


# ---- qn ops ------------------------------------------------------------------


def remote_head(repo, branch):
    return git(repo.origin, "rev-parse", "--verify", "-q", f"refs/heads/{branch}", check=False)


@pytest.fixture
def work(repo, standins):
    """`topic` with one new file; the agent and gh are stand-ins, the lint
    check is a configured command that fails."""
    repo.git("checkout", "-q", "-b", "topic")
    repo.write(".qn/config.yaml", "lint_check: 'false'\n")
    repo.write("new.txt", "x\n")
    standins.install("claude", stdout='{"title": "add new", "body": ""}')
    standins.install("gh", when=[(["pr", "list"], dict(stdout="[]"))])
    return repo


@pytest.mark.parametrize("options,subject,pushed,gh_create", [
    (["--no-lint"], "qn commit: add new", False, False),
    (["--no-lint", "-m", "given words", "--push"], "given words", True, True),
    (["--no-lint", "--message", "given", "--push", "--no-draft-pr"], "given", True, False),
])
def test_ops_commit(work, standins, options, subject, pushed, gh_create):
    out = qn("ops", "commit", *options, cwd=work.path)
    assert (out.returncode, out.stdout) == (0, "committed\n")
    # What was done is said on standard error, the commit first.
    assert out.stderr.startswith(f"qn: committed {work.head()[:7]} {subject}\n")
    assert work.git("log", "-1", "--format=%s") == subject
    assert (remote_head(work, "topic") == work.head()) is pushed
    assert (["pr", "create", "--draft", "--fill"] in standins.argvs("gh")) is gh_create


def test_ops_commit_failures_and_nothing_to_commit(work, standins, tmp_path):
    out = qn("ops", "commit", "--no-add", "--no-lint", "--repo", str(work.path), cwd=tmp_path)
    assert (out.returncode, out.stdout) == (0, "nothing to commit\n")
    # The lint check still fails after the agent's one repair.
    assert_fails(qn("ops", "commit", cwd=work.path), "lint failed")
    assert len(standins.calls("claude")) == 1
    assert_fails(qn("ops", "commit", cwd=tmp_path),
                 f"not a git repository: {tmp_path} (run qn inside one, or name one with --repo DIR)")


def test_a_failed_git_command_shows_why(work):
    hook = work.path / ".git" / "hooks" / "pre-commit"
    hook.write_text("#!/bin/sh\necho 'pre-commit: secrets found in new.txt' >&2\nexit 1\n")
    hook.chmod(0o755)
    out = qn("ops", "commit", "--no-lint", "-m", "add new", cwd=work.path)
    assert (out.returncode, out.stdout) == (1, "")
    assert out.stderr == ("qn: git error: git command failed: git commit -m add new\n"
                          "pre-commit: secrets found in new.txt\n")


def test_ops_rebase(repo, standins):
    repo.git("checkout", "-q", "-b", "topic")
    repo.commit_file("mine.txt", "mine\n")
    out = qn("ops", "rebase", "origin/main", cwd=repo.path)
    assert (out.returncode, out.stdout, out.stderr) == (0, "rebased onto origin/main\n",
                                                        "qn: pushed topic to origin\n")
    assert remote_head(repo, "topic") == repo.head()
    out = qn("ops", "rebase", "main", "--no-push", cwd=repo.path)
    assert out.returncode == 0
    out = qn("ops", "rebase", "origin/gone", cwd=repo.path)
    assert (out.returncode, out.stdout) == (1, "")
    assert out.stderr.startswith("qn: rebase failed\nfatal: invalid upstream 'origin/gone'\n")
    assert standins.calls("claude") == []


# ---- qn ops pr, land, next, abandon ---------------------------------------------

PR_URL = "https://example.com/pr/7"
OPEN_PR = f'[{{"url": "{PR_URL}", "state": "OPEN", "number": 7, "isDraft": false}}]'


@pytest.mark.parametrize("listed,options,printed", [
    ("[]", [], f"created {PR_URL}\n"),
    (OPEN_PR, [], f"unchanged {PR_URL}\n"),
    (OPEN_PR, ["--refresh"], f"updated {PR_URL}\n"),
])
def test_ops_pr(feature, agent, opener, listed, options, printed):
    agent.install("gh", when=[(["pr", "list"], dict(stdout=listed)), (["pr", "create"], dict(stdout=PR_URL))])
    out = qn("ops", "pr", "--no-lint", *options, cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, printed)
    assert all(line.startswith("qn: ") for line in out.stderr.splitlines())
    assert opener() == [[PR_URL]]


def test_ops_land(feature, agent, opener):
    agent.install("gh", when=[(["pr", "list"], dict(stdout="[]"))])
    assert_fails(qn("ops", "land", "--no-lint", cwd=feature.path),
                 "no open PR found; run qn ops pr or use --create-pr")
    out = qn("ops", "land", "--no-lint", "--local", cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, "landed\n")
    assert feature.git("log", "-1", "--format=%s", "main") == "Merge feature"


def test_ops_next_block_says_what_it_waits_for(feature, agent, isolated_env):
    home_config(isolated_env, "branch_names:\n  schema: '{name}'\n")
    agent.install("gh", when=[(["pr", "view", "--json", "number"], dict(stdout="12\n")),
                              (["pr", "view", "12"], [dict(stdout="OPEN\n"), dict(stdout="MERGED\n")]),
                              (["pr", "list"], dict(stdout="[]"))])
    out = qn("ops", "next", "--block", "--no-rebase", "--wave", "w2", cwd=feature.path)
    assert (out.returncode, out.stdout) == (0, "w2\n")
    assert out.stderr.count("waiting for pull request #12 to merge\n") == 1


def test_ops_next_block_ends_at_once_on_ctrl_c(feature, agent, isolated_env):
    home_config(isolated_env, "branch_names:\n  schema: '{name}'\n")
    agent.install("gh", when=[(["pr", "view", "--json", "number"], dict(stdout="12\n")),
                              (["pr", "view", "12"], dict(stdout="OPEN\n")),
                              (["pr", "list"], dict(stdout="[]"))])
    child = subprocess.Popen([QN, "ops", "next", "--block", "--no-rebase", "--wave", "w2"], cwd=feature.path,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        assert child.stderr.readline() == "waiting for pull request #12 to merge\n"
        time.sleep(0.3)  # into the wait between two polls
        sent = time.monotonic()
        os.killpg(child.pid, signal.SIGINT)
        child.wait(timeout=30)
        assert time.monotonic() - sent < 1.0
    finally:
        if child.poll() is None:
            child.kill()
        child.communicate()
    assert child.returncode == 130
    assert feature.git("symbolic-ref", "--short", "HEAD") == "feature"


def on_terminal(args, cwd, answer):
    """Runs qn with a terminal as its standard streams; answers `answer` once
    it has asked. Returns everything it wrote and its exit status."""
    import pty
    main, child = pty.openpty()
    proc = subprocess.Popen([QN, *args], cwd=cwd, stdin=child, stdout=child, stderr=child, close_fds=True)
    os.close(child)
    seen = b""
    try:
        while b"[y/N]" not in seen and proc.poll() is None:
            seen += os.read(main, 1024)
        os.write(main, answer.encode() + b"\n")
        while True:
            try:
                chunk = os.read(main, 1024)
            except OSError:  # the terminal closed with qn's exit
                break
            if not chunk:
                break
            seen += chunk
    finally:
        os.close(main)
    return seen.decode().replace("\r\n", "\n"), proc.wait(timeout=60)


def test_ops_abandon_asks_first(repo, standins, tmp_path):
    wt = repo.add_worktree("feature")
    standins.install("gh")
    assert_fails(qn("ops", "abandon", cwd=wt), "abandon deletes a worktree and branches: confirm with --yes")
    text, status = on_terminal(["ops", "abandon", "--branch", "feature"], repo.path, "n")
    assert "Abandon branch feature: " in text and "nothing abandoned" in text and status == 1
    assert wt.exists() and standins.calls("gh") == []
    text, status = on_terminal(["ops", "abandon", "--branch", "feature"], repo.path, "y")
    assert text.endswith("abandoned\n") and status == 0
    assert not wt.exists() and repo.branches() == ["main"]


def test_ops_abandon_with_yes(repo, standins):
    wt = repo.add_worktree("feature")
    (wt / "notes.txt").write_text("untracked\n")
    standins.install("gh")
    assert_fails(qn("ops", "abandon", "--yes", cwd=wt), "uncommitted changes; use --force")
    tip = repo.git("rev-parse", "--short=7", "feature")
    out = qn("ops", "abandon", "--yes", "--force", "--repo", str(wt), cwd=repo.path)
    assert (out.returncode, out.stdout) == (0, "abandoned\n")
    assert out.stderr.endswith(f"qn: removed worktree {wt}\nqn: deleted branch feature (was {tip})\n")
    assert not wt.exists()
