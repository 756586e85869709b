"""Shared fixtures: real git repositories with a local bare origin,
stand-in programs (gh, agents, clipboard) placed first on PATH, and the
reference tokenizer."""

import base64
import json
import os
import shlex
import shutil
import stat
import subprocess
import time
from pathlib import Path

import pytest

from github_standin import github  # noqa: F401  (a fixture: the gh stand-in that keeps pull requests)

GIT_ENV = {
    "GIT_AUTHOR_NAME": "Test Author",
    "GIT_AUTHOR_EMAIL": "author@example.com",
    "GIT_COMMITTER_NAME": "Test Author",
    "GIT_COMMITTER_EMAIL": "author@example.com",
    "GIT_CONFIG_NOSYSTEM": "1",
}


RANK_FILE = (Path(__file__).resolve().parents[2]
             / "engine" / "src" / "tokenizer" / "cl100k_base.tiktoken")
# The cl100k_base split pattern, as the reference publishes it.
PATTERN = (r"""'(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+|"""
           r""" ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s""")


@pytest.fixture(scope="session")
def reference():
    """The reference tokenizer's count of a text (tiktoken's encode_ordinary,
    built from the project's own rank file, so nothing is downloaded), at
    least 1 as the engine's counter gives."""
    import tiktoken

    ranks = {}
    for line in RANK_FILE.read_bytes().splitlines():
        if line:
            token, rank = line.split()
            ranks[base64.b64decode(token)] = int(rank)
    enc = tiktoken.Encoding(name="cl100k_reference", pat_str=PATTERN,
                            mergeable_ranks=ranks, special_tokens={})
    encode = enc.encode_ordinary
    return lambda text: max(1, len(encode(text)))


def git(cwd, *args, check=True, env=None):
    """Runs git in cwd (with `env` added to the environment) and returns its
    trimmed standard output."""
    out = subprocess.run(
        ["git", *args], cwd=cwd, capture_output=True, text=True, check=False,
        env={**os.environ, **env} if env else None,
    )
    if check and out.returncode != 0:
        raise AssertionError(f"git {' '.join(args)} failed: {out.stderr}")
    return out.stdout.strip()


@pytest.fixture(autouse=True)
def isolated_env(tmp_path, monkeypatch):
    """A private HOME with a git identity, so no test reads the user's
    configuration or writes outside its folder."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    for key, value in GIT_ENV.items():
        monkeypatch.setenv(key, value)
    (home / ".gitconfig").write_text(
        "[user]\n\tname = Test Author\n\temail = author@example.com\n"
        "[init]\n\tdefaultBranch = main\n"
    )
    return home


def diff_text(components):
    """The branch diff of a gathered context's prompt, or None."""
    text = components.format()
    marker = "Changes on this branch (diff against main).\n\n<qn:diff>\n"
    if marker not in text:
        return None
    body = text[text.index(marker) + len(marker):]
    return body[:body.rindex("\n</qn:diff>")]


class Repo:
    """A working repository cloned from a bare `origin` in a temporary folder."""

    def __init__(self, path: Path, origin: Path, env=None):
        self.path = path
        self.origin = origin
        self.env = env  # added to the environment of every git run here

    def __str__(self):
        return str(self.path)

    def git(self, *args, check=True):
        return git(self.path, *args, check=check, env=self.env)

    def write(self, rel, text):
        p = self.path / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
        return p

    def commit_file(self, rel, text, message=None):
        self.write(rel, text)
        self.git("add", "--", rel)
        self.git("commit", "-q", "-m", message or f"change {rel}")
        return self.git("rev-parse", "HEAD")

    def head(self):
        return self.git("rev-parse", "HEAD")

    def branches(self):
        return self.git("branch", "--format=%(refname:short)").split()

    def remote_branches(self):
        return git(self.origin, "branch", "--format=%(refname:short)").split()

    def push_from_elsewhere(self, rel, text, branch="main"):
        """Commits `rel` in another clone and pushes it to origin's `branch`:
        a change this repository has not fetched. Returns the new commit."""
        other = self.path.parent / f"{self.path.name}-elsewhere"
        if not other.exists():
            git(self.path.parent, "clone", "-q", str(self.origin), str(other))
        git(other, "fetch", "-q", "origin")
        git(other, "checkout", "-q", "-B", branch, f"origin/{branch}")
        (other / rel).write_text(text)
        git(other, "add", rel)
        git(other, "commit", "-q", "-m", f"change {rel} elsewhere")
        git(other, "push", "-q", "origin", branch)
        return git(other, "rev-parse", "HEAD")

    def add_worktree(self, name, branch=None, push=True):
        """A linked worktree ROOT.NAME beside this one, on a new branch
        (`name` unless given) from main, pushed with its upstream."""
        branch = branch or name
        path = self.path.parent / f"{self.path.name}.{name}"
        self.git("worktree", "add", "-q", "-b", branch, str(path), "main")
        if push:
            git(path, "push", "-q", "-u", "origin", branch)
        return path


def make_repo(base: Path, name="repo", env=None) -> Repo:
    origin = base / f"{name}-origin.git"
    git(base, "init", "-q", "--bare", "-b", "main", str(origin), env=env)
    path = base / name
    git(base, "init", "-q", "-b", "main", str(path), env=env)
    repo = Repo(path, origin, env)
    repo.commit_file("README.md", "# project\n", "initial commit")
    repo.git("remote", "add", "origin", str(origin))
    repo.git("push", "-q", "-u", "origin", "main")
    repo.git("remote", "set-head", "origin", "main")
    return repo


@pytest.fixture
def repo(tmp_path) -> Repo:
    """A repository on `main` with one commit, pushed to its bare origin."""
    return make_repo(tmp_path)


class StandIns:
    """Stand-in programs first on PATH. Each records every call (argv, cwd,
    selected environment variables and, when asked, its standard input) as a
    JSON line, and answers as the test sets: an exit code, stdout and stderr,
    and optionally a shell body run first. The answer can change from call to
    call (`answers`) and depend on the leading arguments (`when`)."""

    ENV_KEYS = ("GEMINI_SYSTEM_MD",)

    def __init__(self, root: Path, monkeypatch):
        self.bin = root / "bin"
        self.bin.mkdir()
        self.log_dir = root / "calls"
        self.log_dir.mkdir()
        monkeypatch.setenv("PATH", f"{self.bin}{os.pathsep}{os.environ['PATH']}")

    def install(self, name, body="", stdout="", stderr="", exit_code=0, *,
                answers=(), when=(), read_stdin=False):
        """Installs `name`, answering every call the same way unless told
        otherwise. An answer is a dict with any of the keys body, stdout,
        stderr and exit_code (the defaults are the arguments above); `body` is
        shell run before the answer is printed (it may `exit` itself).

        answers: the answers of the first, second, ... call since this
          install; the last one also answers every later call.
        when: (leading arguments, answer) pairs, tried first and in order: a
          call whose arguments begin with the given ones gets that answer; a
          list of answers answers such calls in turn, its last one repeating.
        read_stdin: read standard input to its end first and record it as
          "stdin" (the body then reads the same bytes). Off by default, since
          an agent run in streaming or interactive mode inherits this
          process's own standard input."""
        default = dict(body=body, stdout=stdout, stderr=stderr, exit_code=exit_code)
        when = [(list(args), [a] if isinstance(a, dict) else list(a)) for args, a in when]
        prefixes = [args for args, _ in when]
        firsts = [sum(len(seq) for _, seq in when[:i]) for i in range(len(when))]
        table = [{**default, **answer} for _, seq in when for answer in seq]
        table += [{**default, **answer} for answer in answers]
        table.append(default)
        log = self.log_dir / f"{name}.jsonl"
        stdin_copy = self.log_dir / f"{name}.stdin"
        recorder = self.log_dir / f"{name}-recorder.py"
        recorder.write_text(f"""import json, os, sys
args = sys.argv[1:]
rec = {{"argv": args, "cwd": os.getcwd(),
        "env": {{k: os.environ.get(k) for k in {self.ENV_KEYS!r}}}}}
if {read_stdin!r}:
    data = sys.stdin.buffer.read()
    with open({str(stdin_copy)!r}, "wb") as f:
        f.write(data)
    rec["stdin"] = data.decode("utf-8", "surrogateescape")
with open({str(log)!r}, "a") as f:
    f.write(json.dumps(rec) + "\\n")
with open({str(log)!r}) as f:
    calls = [json.loads(line)["argv"] for line in f][{len(self.calls(name))}:]
prefixes = {prefixes!r}
def rule(argv):
    return next((i for i, p in enumerate(prefixes) if argv[:len(p)] == p), None)
matched = rule(args)
rows = {len(table)}
sequence = {len(answers)}
if matched is not None:
    seen = sum(1 for argv in calls if rule(argv) == matched) - 1
    print({firsts!r}[matched] + min(seen, {[len(seq) for _, seq in when]!r}[matched] - 1))
elif sequence:
    print(rows - 1 - sequence + min(len(calls), sequence) - 1)
else:
    print(rows - 1)
""")
        cases = "".join(
            f"{i})\n{a['body']}\n"
            f"printf '%s' {shlex.quote(a['stdout'])}\n"
            f"printf '%s' {shlex.quote(a['stderr'])} >&2\n"
            f"exit {a['exit_code']} ;;\n"
            for i, a in enumerate(table))
        feed = f"exec <{shlex.quote(str(stdin_copy))}\n" if read_stdin else ""
        script = (f"#!/bin/sh\nanswer=$(python3 {shlex.quote(str(recorder))} \"$@\") || exit 97\n"
                  f"{feed}case $answer in\n{cases}esac\n")
        path = self.bin / name
        path.write_text(script)
        path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        return path

    def calls(self, name):
        log = self.log_dir / f"{name}.jsonl"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines()]

    def argvs(self, name):
        return [c["argv"] for c in self.calls(name)]


@pytest.fixture
def standins(tmp_path, monkeypatch) -> StandIns:
    return StandIns(tmp_path, monkeypatch)


@pytest.fixture
def only_standins(standins, tmp_path, monkeypatch):
    """PATH holding the stand-ins and two real tools alone (python3 for the
    stand-ins, git), so no real clipboard program of this machine answers."""
    tools = tmp_path / "tools"
    tools.mkdir()
    for tool in ("python3", "git"):
        os.symlink(shutil.which(tool), tools / tool)
    monkeypatch.setenv("PATH", f"{standins.bin}{os.pathsep}{tools}")
    return standins


def path_without(monkeypatch, *programs):
    """Leaves out of PATH every folder that holds one of `programs`, so that
    they are not installed as far as the code under test can tell."""
    kept = [d for d in os.environ["PATH"].split(os.pathsep)
            if not any(os.path.exists(os.path.join(d, p)) for p in programs)]
    monkeypatch.setenv("PATH", os.pathsep.join(kept))


@pytest.fixture
def hostile(repo, tmp_path, monkeypatch):
    """`repo` with settings a user may have that must not change any answer:
    coloured output, an external diff program and a language other than
    English."""
    external = tmp_path / "external-diff"
    external.write_text("#!/bin/sh\necho 'external diff output'\n")
    external.chmod(0o755)
    repo.git("config", "color.ui", "always")
    repo.git("config", "diff.external", str(external))
    monkeypatch.setenv("LANG", "de_DE.UTF-8")
    monkeypatch.setenv("LC_ALL", "de_DE.UTF-8")
    return repo


def gh_calls(standins):
    """The arguments of gh's calls, the --version probes left out."""
    return [argv for argv in standins.argvs("gh") if argv != ["--version"]]


@pytest.fixture
def feature(repo) -> Repo:
    """The main worktree on branch feature, one commit ahead of main, pushed
    with its upstream."""
    repo.git("checkout", "-q", "-b", "feature")
    repo.commit_file("feature.txt", "feature\n")
    repo.git("push", "-q", "-u", "origin", "feature")
    return repo


@pytest.fixture
def names(isolated_env):
    """New branches are named after the task alone (the home configuration's
    branch_names)."""
    config = isolated_env / ".qn" / "config.yaml"
    config.parent.mkdir(exist_ok=True)
    config.write_text("branch_names:\n  schema: '{name}'\n")


# The title and body the stand-in agent writes for every message.
MESSAGE = {"title": "add feature", "body": "## Usage\n\n    qn ops pr\n"}


@pytest.fixture
def agent(standins):
    """claude (the default agent) answering every run with MESSAGE as JSON,
    its standard input recorded."""
    standins.install("claude", stdout=json.dumps(MESSAGE), read_stdin=True)
    return standins


@pytest.fixture
def opener(standins):
    """Stand-ins for the URL openers of macOS and of the other systems, so no
    test ever opens a real browser; returns the addresses opened."""
    for name in ("open", "xdg-open"):
        standins.install(name)
    return lambda: [argv for name in ("open", "xdg-open") for argv in standins.argvs(name)]


def read_terminal(main):
    """Everything shown on the pseudo-terminal whose leading end is `main`
    until its other end is closed (line ends as the program wrote them);
    closes `main`."""
    shown = b""
    while True:
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the terminal's other end is closed
            break
        if not chunk:
            break
        shown += chunk
    os.close(main)
    return shown.decode().replace("\r\n", "\n")


def running(pid):
    """Whether the process runs: it exists and has not exited (an exited one
    may wait long for whoever adopted it to reap it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except FileNotFoundError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def stops_running(pid, within=10.0):
    """Whether the process stops running within `within` seconds (a signal
    that ends it takes effect in its own time)."""
    deadline = time.monotonic() + within
    while running(pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


# ---- Every test reaps the children it starts and closes its descriptors ----


def _open_descriptors():
    """This process's open descriptors as (number, what it refers to) pairs."""
    found = set()
    for name in os.listdir("/proc/self/fd"):
        try:
            found.add((int(name), os.readlink(f"/proc/self/fd/{name}")))
        except OSError:  # the listing's own descriptor, closed by now
            pass
    return found


def _has_children():
    """Whether any child process exists, running or not yet reaped (asked
    without reaping it)."""
    try:
        os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        return True
    except ChildProcessError:
        return False


def _children():
    """This process's children, zombies included, as (pid, state and command
    line) pairs."""
    me = str(os.getpid())
    found = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            if stat[stat.rindex(")") + 2:].split()[1] != me:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except (OSError, ValueError, IndexError):
            continue
        state = stat[stat.rindex(")") + 2:].split()[0]
        found.add((int(pid), f"[{state}] {argv or stat[stat.index('('):stat.rindex(')') + 1]}"))
    return found


@pytest.fixture(autouse=True)
def reaps_children_and_closes_descriptors():
    """Fails a test after which this process has a child it started and did
    not reap, or a descriptor it did not have before. Set up before the
    fixtures a test asks for and torn down after them; pytest itself and
    fixtures wider than one test hold the same on both sides."""
    children_before = {pid for pid, _ in _children()} if _has_children() else set()
    descriptors_before = _open_descriptors()
    yield
    leaked = _open_descriptors() - descriptors_before
    if leaked:  # a descriptor only a garbage cycle still holds is not a leak
        import gc

        gc.collect()
        leaked = _open_descriptors() - descriptors_before
    unreaped = {c for c in (_children() if _has_children() else ()) if c[0] not in children_before}
    problems = [f"child process {pid} {what} was not reaped" for pid, what in sorted(unreaped)]
    problems += [f"descriptor {fd} ({target}) was left open" for fd, target in sorted(leaked)]
    if problems:
        pytest.fail("\n".join(problems), pytrace=False)
