"""Where `qn prompt` puts the prompt (a file, the clipboard, JSON for
scripts), and qn's output into a pipe that closes early, as a user runs it."""

import json
import os
import subprocess

import pytest

import quarnet
from test_cli import QN, assert_fails, pytestmark, qn, qn_is_installed  # noqa: F401

engine = quarnet.engine


@pytest.fixture
def topic(repo):
    """A branch with a scratch note, a commit and a direction of its own."""
    repo.git("checkout", "-q", "-b", "topic")
    repo.write("scratch/topic.md", "# Topic design\nAdd the frobnicator.\n")
    repo.write(".qn/directions/house.md", "Write as the house writes.\n")
    repo.commit_file("src/app.py", "print('frobnicate')\n", "add the app")
    return repo


def test_prompt_json_breaks_down_the_prompt(topic, clipboard_text):
    args = ["prompt", "implement", "-d", "craft", "-d", "house", "--clipboard"]
    out = qn(*args, "--json", cwd=topic.path)
    assert (out.returncode, out.stderr) == (0, "")
    data = json.loads(out.stdout)
    assert data["prompt"] + "\n" == qn(*args, cwd=topic.path).stdout
    assert data["total"] == int(qn(*args, "--count", cwd=topic.path).stdout)
    # The material alone: the headers and tags between the pieces are left out.
    assert 0 < data["total"] - sum(s["tokens"] for s in data["sections"]) < 400
    rows = [(s["section"], s["label"], s["path"]) for s in data["sections"]]
    assert rows == [
        ("guide", "quarnet", None),
        ("docs", "topic", "scratch/topic.md"),
        ("docs", "README", "README.md"),
        ("directions", "direction:craft", "builtin:craft"),
        ("directions", "direction:house", str(topic.path / ".qn/directions/house.md")),
        ("step", "step:implement", "builtin:implement"),
        ("diff", "diff", None),
        ("clipboard", "clipboard", None),
    ]
    sizes = {s["label"]: s["tokens"] for s in data["sections"]}
    assert sizes["clipboard"] == engine.py_count_tokens("copied text\n")


EDGES = {
    # Notes whose first or last piece runs on into the tags around them (or
    # does not), and notes long enough that their middle is counted once
    # for the total and their section alike.
    "letters": "word",
    "spaces and line breaks": "  indented\n\n\n",
    "trailing spaces": "x" * 5000 + " tail  ",
    "digits": "1234567 and 89",
    "contraction first": "'s own, 中文",
    "lines": "".join(f"line {i}: it's {'é' * (i % 3)} 😀 {{x: {i}}}\n" for i in range(20000)) + " \t",
}


def test_prompt_json_counts_each_note_and_the_whole_prompt_exactly(repo):
    repo.git("checkout", "-q", "-b", "topic")
    names = {f"topic-{i}": text for i, text in enumerate(EDGES.values())}
    for name, text in names.items():
        repo.write(f"scratch/{name}.md", text)
    data = json.loads(qn("prompt", "implement", "--json", cwd=repo.path).stdout)
    assert data["total"] == engine.py_count_tokens(data["prompt"] + "\n")
    sizes = {s["label"]: s["tokens"] for s in data["sections"] if s["label"] in names}
    assert sizes == {name: engine.py_count_tokens(text) for name, text in names.items()}


def test_prompt_json_is_what_pythons_json_writes(topic):
    # The prompt's string is written by the engine itself: escaped exactly
    # as json.dumps escapes it, characters beyond ASCII kept as they are.
    topic.write("scratch/odd.md", 'quote " backslash \\ tab \t cr \r bell \x07 \x1f del \x7f é 😀 \u2028\n')
    out = qn("prompt", "implement", "--json", cwd=topic.path)
    data = json.loads(out.stdout)
    assert "bell \x07" in data["prompt"]
    assert out.stdout == json.dumps(data, indent=2, ensure_ascii=False) + "\n"


@pytest.fixture
def clipboard_text(standins):
    standins.install("pbpaste", stdout="copied text\n")


@pytest.mark.parametrize("extra", [[], ["--count"], ["--json"]], ids=["prompt", "count", "json"])
def test_prompt_output_to_a_file(extra, topic, tmp_path):
    target = tmp_path / "prompt.txt"
    out = qn("prompt", "implement", *extra, "-o", str(target), cwd=topic.path)
    assert (out.returncode, out.stdout, out.stderr) == (0, "", "")
    assert target.read_text() == qn("prompt", "implement", *extra, cwd=topic.path).stdout


def test_prompt_output_to_a_file_that_cannot_be_written(topic, tmp_path):
    assert_fails(qn("prompt", "implement", "-o", str(tmp_path), cwd=topic.path),
                 f"{tmp_path}: Is a directory")


WRITERS = [
    # (stand-ins: program -> exit status, the program that takes the text, its arguments)
    ({"pbcopy": 0, "wl-copy": 0}, "pbcopy", []),
    ({"wl-copy": 0, "xclip": 0}, "wl-copy", []),
    ({"wl-copy": 1, "xclip": 0}, "xclip", ["-selection", "clipboard", "-in"]),
    ({"xsel": 0}, "xsel", ["--clipboard", "--input"]),
]


@pytest.mark.parametrize("present,taker,argv", WRITERS)
def test_prompt_copy_hands_the_prompt_to_the_clipboard_writer(present, taker, argv, topic, only_standins):
    # Larger than a pipe holds, so the writer must be fed while it reads.
    topic.write("scratch/big.md", "lorem ipsum dolor sit amet\n" * 20000)
    for program, status in present.items():
        only_standins.install(program, exit_code=status, read_stdin=True)
    out = qn("prompt", "implement", "--copy", cwd=topic.path)
    assert (out.returncode, out.stdout, out.stderr) == (0, "", "")
    [call] = only_standins.calls(taker)
    assert call["stdin"] + "\n" == qn("prompt", "implement", cwd=topic.path).stdout
    assert call["argv"] == argv
    tried = [p for p in present if only_standins.calls(p)]
    assert tried == list(present)[:list(present).index(taker) + 1]


@pytest.mark.parametrize("present,message", [
    ({}, "no clipboard writer found (pbcopy, wl-copy, xclip or xsel)"),
    ({"pbcopy": 1, "xclip": 0}, "pbcopy failed with exit status 1"),
    ({"wl-copy": 1, "xsel": 2}, "xsel failed with exit status 2"),
])
def test_prompt_copy_without_a_working_clipboard_writer(present, message, topic, only_standins):
    # More than a pipe holds: writers that leave without reading end the
    # feeding instead of blocking it.
    topic.write("scratch/big.md", "lorem ipsum dolor sit amet\n" * 20000)
    for program, status in present.items():
        only_standins.install(program, exit_code=status)
    assert_fails(qn("prompt", "implement", "--copy", cwd=topic.path), message)


@pytest.mark.parametrize("args", [
    ["prompt", "implement", "--json"],
    ["steps"],
    ["tokens", "-a", "."],
])
def test_output_into_a_pipe_that_closes_early(args, topic):
    """`qn ... | head -1`: qn stops quietly when the reader goes away."""
    # Enough output of each kind that the pipe fills before qn is done.
    for i in range(4000):
        topic.write(f".qn/steps/s{i:04}.md", f"Step number {i}.\n")
    topic.write("scratch/big.md", "lorem ipsum dolor sit amet\n" * 20000)
    topic.git("add", "-A")
    topic.git("commit", "-q", "-m", "steps and notes")
    child = subprocess.Popen([QN, *args], cwd=topic.path, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # One read of the descriptor itself: a buffered read may take in far
    # more than it returns.
    assert os.read(child.stdout.fileno(), 10)
    child.stdout.close()
    stderr = child.stderr.read()
    assert child.wait() == 1
    assert stderr == b""
