"""Shared fixtures: real git repositories with a local bare origin, and
stand-in programs (gh, agents, clipboard) placed first on PATH."""

import json
import os
import shlex
import shutil
import stat
import subprocess
from pathlib import Path

import pytest

GIT_ENV = {
    "GIT_AUTHOR_NAME": "Test Author",
    "GIT_AUTHOR_EMAIL": "author@example.com",
    "GIT_COMMITTER_NAME": "Test Author",
    "GIT_COMMITTER_EMAIL": "author@example.com",
    "GIT_CONFIG_NOSYSTEM": "1",
}


def git(cwd, *args, check=True):
    """Runs git in cwd and returns its trimmed standard output."""
    out = subprocess.run(
        ["git", *args], cwd=cwd, capture_output=True, text=True, check=False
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


class Repo:
    """A working repository cloned from a bare `origin` in a temporary folder."""

    def __init__(self, path: Path, origin: Path):
        self.path = path
        self.origin = origin

    def __str__(self):
        return str(self.path)

    def git(self, *args, check=True):
        return git(self.path, *args, check=check)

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


def make_repo(base: Path, name="repo") -> Repo:
    origin = base / f"{name}-origin.git"
    git(base, "init", "-q", "--bare", "-b", "main", str(origin))
    path = base / name
    git(base, "init", "-q", "-b", "main", str(path))
    repo = Repo(path, origin)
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
    """Stand-in programs first on PATH. Each records every call (argv, cwd and
    selected environment variables) as a JSON line, and answers from a script
    the test sets: exit code, stdout and stderr, optionally per argument
    prefix."""

    def __init__(self, root: Path, monkeypatch):
        self.bin = root / "bin"
        self.bin.mkdir()
        self.log_dir = root / "calls"
        self.log_dir.mkdir()
        monkeypatch.setenv("PATH", f"{self.bin}{os.pathsep}{os.environ['PATH']}")

    def install(self, name, body="", stdout="", stderr="", exit_code=0):
        """Installs `name`. `body` is extra shell run before the default answer
        (it may `exit` itself); by default the program prints stdout/stderr and
        exits with exit_code."""
        log = self.log_dir / f"{name}.jsonl"
        script = f"""#!/bin/sh
python3 - "$@" <<'PYEOF'
import json, os, sys
rec = {{"argv": sys.argv[1:], "cwd": os.getcwd(),
        "env": {{k: os.environ.get(k) for k in ("GEMINI_SYSTEM_MD",)}}}}
with open({str(log)!r}, "a") as f:
    f.write(json.dumps(rec) + "\\n")
PYEOF
{body}
printf '%s' {shlex.quote(stdout)}
printf '%s' {shlex.quote(stderr)} >&2
exit {exit_code}
"""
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
    """PATH holding the stand-ins and a few real tools alone (python3 for the
    stand-ins, git, cat), so no real clipboard program of this machine
    answers."""
    tools = tmp_path / "tools"
    tools.mkdir()
    for tool in ("python3", "git", "cat"):
        os.symlink(shutil.which(tool), tools / tool)
    monkeypatch.setenv("PATH", f"{standins.bin}{os.pathsep}{tools}")
    return standins
