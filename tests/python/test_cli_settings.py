"""What each key of .qn/config.yaml that shapes a prompt or a run does
through `qn`, against its default, in real repositories with stand-in
agents: context and exclude, --file and --worktree-diff, the product guide,
summaries, budgets and the context window, skill sources, directions,
interactive steps and the step's own model, and how a wrong configuration
is named."""

import json
import os
import re

import pytest

from test_cli import assert_fails, pytestmark, qn  # noqa: F401 (pytestmark: skipped without qn)

WORDS = "lorem ipsum dolor sit amet\n"  # 7 tokens a line


@pytest.fixture
def project(repo):
    """`repo` on branch topic with tracked sources, documents and notes,
    everything committed."""
    repo.git("checkout", "-q", "-b", "topic")
    files = {
        "src/app.py": "print('app')\n",
        "src/util/helpers.py": "def helper():\n    pass\n",
        "src/app.gen.py": "generated = True\n",
        "docs/guide.md": "# Guide\n",
        "docs/api.md": "# API\n",
        "STYLE.md": "Write plainly.\n",
        "SECRET.md": "do not share\n",
        "scratch/plan.md": "The plan.\n",
        "scratch/private/diary.md": "Dear diary.\n",
        "lib/ARCH.md": "Library architecture.\n",
        "lib/core/x.py": "x = 1\n",
        ".gitignore": "*.log\n",
    }
    for path, text in files.items():
        repo.write(path, text)
    repo.git("add", "-A")
    repo.git("commit", "-q", "-m", "project")
    return repo


def configure(repo, text):
    repo.write(".qn/config.yaml", text)


def prompt_of(repo, *options):
    out = qn("prompt", "review", *options, cwd=repo.path)
    assert out.returncode == 0, out.stderr
    return out


def warnings_of(out):
    return [line for line in out.stderr.splitlines() if line.startswith("qn: warning: ")]


def file_blocks(prompt):
    """The paths of the prompt's explicit files, in order."""
    return re.findall(r'<qn:file path="([^"]*)">', prompt)


# ---- context, --file and exclude ---------------------------------------------


def test_context_gathers_files_folders_and_globs_as_explicit_files(project):
    assert file_blocks(prompt_of(project).stdout) == []  # the default: no explicit files
    project.write("src/new.py", "untracked = 1\n")
    project.write("notes.txt", "named, untracked\n")
    project.write("debug.log", "ignored\n")
    configure(project, "context: [src/util, 'docs/*.md', notes.txt, missing.txt, 'lib/**/*.rs', debug.log]\n")
    out = prompt_of(project, "--no-diff")
    # A folder and a glob stand for what git tracks (not src/new.py); a file
    # named on its own is taken as it is.
    assert file_blocks(out.stdout) == ["src/util/helpers.py", "docs/api.md", "docs/guide.md", "notes.txt"]
    assert '<qn:file path="notes.txt">\nnamed, untracked\n\n</qn:file>' in out.stdout
    assert warnings_of(out) == [
        "qn: warning: context missing.txt: not found; the prompt does not have it",
        "qn: warning: context lib/**/*.rs: matches no file git tracks; the prompt does not have it",
        "qn: warning: context debug.log: ignored by .gitignore; the prompt does not have it",
    ]


def test_file_option_adds_files_for_one_run_after_the_configured_ones(project, standins):
    configure(project, "context: [src/app.py]\n")
    options = ["--file", "STYLE.md", "-f", "src/util/", "-f", "src/app.py", "--no-diff"]
    out = prompt_of(project, *options)
    assert file_blocks(out.stdout) == ["src/app.py", "STYLE.md", "src/util/helpers.py"]
    standins.install("claude")
    assert qn("run", "review", *options, cwd=project.path).returncode == 0
    assert standins.argvs("claude")[0][-1] + "\n" == out.stdout
    assert file_blocks(prompt_of(project, "--no-diff").stdout) == ["src/app.py"]


def test_the_repositorys_context_stays_inside_it_and_yours_need_not(project, tmp_path):
    secret = tmp_path / "secret.md"
    secret.write_text("private\n")
    os.symlink(secret, project.path / "src" / "link.md")
    project.git("add", "src/link.md")
    project.git("commit", "-q", "-m", "a tracked link")
    configure(project, f"context: [{secret}, ../secret.md, src/link.md, src/util]\n")
    out = prompt_of(project, "--no-diff", "--file", str(secret))
    assert file_blocks(out.stdout) == ["src/util/helpers.py", str(secret)]
    assert warnings_of(out) == [f"qn: warning: context {entry}: outside the repository; the prompt does not have it"
                                for entry in (secret, "../secret.md", "src/link.md")]


def test_exclude_applies_to_every_source_of_documents_and_files(project):
    base = "context: [src/]\narea: lib/core\n"
    configure(project, base)
    before = prompt_of(project, "--no-diff").stdout
    for shown in ("<qn:diary>", "<qn:SECRET>", "<qn:ARCH>", 'path="src/app.gen.py"'):
        assert shown in before  # the default excludes nothing
    configure(project, base + "exclude: [scratch/private/, SECRET.md, '*.gen.py', lib/ARCH.md]\n")
    after = prompt_of(project, "--no-diff", "-f", "SECRET.md")
    for left_out in ("<qn:diary>", "<qn:SECRET>", "<qn:ARCH>", 'path="src/app.gen.py"', 'path="SECRET.md"'):
        assert left_out not in after.stdout
    for kept in ("<qn:plan>", "<qn:STYLE>", 'path="src/app.py"'):
        assert kept in after.stdout
    assert warnings_of(after) == ["qn: warning: --file SECRET.md: excluded; the prompt does not have it"]


def test_include_quarnet_doc_false_leaves_out_the_product_guide(project):
    assert prompt_of(project).stdout.startswith("<qn:quarnet>\n# Quarnet\n")
    configure(project, "include_quarnet_doc: false\n")
    out = prompt_of(project).stdout
    assert "<qn:quarnet>" not in out and out.startswith("Run mode is auto")


# ---- the work tree's uncommitted changes --------------------------------------


def test_worktree_diff_puts_staged_and_unstaged_changes_in_the_prompt(project, standins):
    project.write("src/app.py", "print('staged edit')\n")
    project.git("add", "src/app.py")
    project.write("STYLE.md", "Write plainly, unstaged.\n")
    project.write("brand-new.py", "x = 1\n")
    out = prompt_of(project)
    assert out.stdout.count("staged edit") == 0
    assert out.stderr == ("qn: note: the prompt leaves out uncommitted changes to 2 files "
                          "(--worktree-diff adds them)\n")
    with_changes = prompt_of(project, "--worktree-diff")
    block = with_changes.stdout.split("<qn:uncommitted>\n", 1)[1].split("\n</qn:uncommitted>", 1)[0]
    assert "+print('staged edit')" in block and "+Write plainly, unstaged." in block
    assert "brand-new.py" not in block
    assert with_changes.stderr == ("qn: note: the uncommitted changes leave out 1 untracked file "
                                   "(git add them, or name them with --file)\n")
    standins.install("claude")
    assert qn("run", "review", "--worktree-diff", cwd=project.path).returncode == 0
    assert "+print('staged edit')" in standins.argvs("claude")[0][-1]


def test_a_clean_tree_has_no_note(project):
    out = prompt_of(project, "--worktree-diff")
    assert (out.stderr, "<qn:uncommitted>" in out.stdout) == ("", False)


# ---- directions, interactive steps and the step's model ------------------------


def test_configured_directions_come_before_those_given(project, standins):
    assert "<qn:direction" not in prompt_of(project).stdout
    configure(project, "direction: [craft]\n")
    out = prompt_of(project, "-d", "ceo").stdout
    assert out.index("<qn:direction:craft>") < out.index("<qn:direction:ceo>")
    standins.install("claude")
    assert qn("run", "review", "-d", "ceo", cwd=project.path).returncode == 0
    assert "<qn:direction:craft>" in standins.argvs("claude")[0][-1]


@pytest.mark.parametrize("config,step,options,interactive", [
    ("", "review", [], False),
    ("interactive: [review]\n", "review", [], True),
    ("interactive: [review]\n", "review", ["--auto"], False),
    ("", "design", [], True),  # its front matter says interactive: true
    ("", "design", ["--auto"], False),
    ("", "review", ["--interactive"], True),
])
def test_interactive_steps_run_interactively_unless_auto(config, step, options, interactive, project, standins):
    if config:
        configure(project, config)
    standins.install("claude")
    assert qn("run", step, *options, cwd=project.path, input="").returncode == 0
    [argv] = standins.argvs("claude")
    assert ("--print" not in argv) == interactive
    assert ("Run mode is auto" not in argv[-1]) == interactive
    prompt = qn("prompt", step, *options, cwd=project.path).stdout
    assert prompt == argv[-1] + "\n"


@pytest.mark.parametrize("options,program,model_args", [
    ([], "codex", ["exec", "-c", 'model="o3"']),
    (["--model", "gemini"], "gemini", ["-m", "2.5-pro"]),
])
def test_the_steps_model_runs_it_unless_model_is_given(options, program, model_args, project, standins):
    project.write(".qn/steps/quick.md", "---\nmodel: codex:o3\n---\nBe quick.\n")
    for name in ("claude", "codex", "gemini"):
        standins.install(name)
    assert qn("run", "quick", *options, cwd=project.path).returncode == 0
    [argv] = standins.argvs(program)
    assert argv[:len(model_args)] == model_args
    assert qn("run", "review", cwd=project.path).returncode == 0
    assert standins.argvs("claude")[0][:2] == ["--model", "opus"]  # no model of its own


# ---- skill sources ---------------------------------------------------------------


def test_skill_sources_add_prefixed_steps_and_directions(project, standins, tmp_path):
    skills = tmp_path / "team-skills"
    (skills / "steps").mkdir(parents=True)
    (skills / "directions").mkdir()
    (skills / "steps" / "deploy.md").write_text("---\ndescription: ship it to production\n---\nDeploy.\n")
    (skills / "directions" / "sre.md").write_text("Keep it running.\n")
    assert_fails(qn("prompt", "team-deploy", cwd=project.path), "step not found: team-deploy")
    configure(project, f"skill_sources:\n  - name: team\n    prefix: team-\n    path: {skills}\n")
    steps = qn("steps", cwd=project.path).stdout
    [line] = [line for line in steps.splitlines() if line.startswith("team-deploy")]
    assert line.split()[1:] == ["skill", "source", "team", "ship", "it", "to", "production"]
    assert "team-sre" in qn("directions", "--names", cwd=project.path).stdout.split()
    assert qn("steps", "show", "team-deploy", cwd=project.path).stdout.endswith("Deploy.\n")
    out = prompt_of_step(project, "team-deploy", "-d", "team-sre")
    assert "<qn:step:team-deploy>\nDeploy.\n" in out and "<qn:direction:team-sre>\nKeep it running.\n" in out


def prompt_of_step(repo, step, *options):
    out = qn("prompt", step, *options, cwd=repo.path)
    assert out.returncode == 0, out.stderr
    return out.stdout


# ---- summaries -----------------------------------------------------------------


@pytest.fixture
def summarised(project, standins):
    """src/util summarised by a stand-in gemini; claude runs the steps."""
    configure(project, "summaries:\n  - path: src/util\n    tokens: 300\n")
    standins.install("gemini", stdout="The helpers module.\n")
    standins.install("claude")
    return project


def test_summaries_are_written_once_and_used_while_the_files_are_unchanged(summarised, standins):
    repo = summarised
    listing = qn("summaries", cwd=repo.path)
    assert listing.stdout.split() == ["src/util", "gemini", "300", "tokens", "stale"]
    # A prompt leaves a stale summary out, and says so.
    out = prompt_of(repo)
    assert "<qn:summaries>" not in out.stdout
    assert warnings_of(out) == ["qn: warning: the summary of src/util is out of date, so the prompt leaves "
                                "it out; `qn summaries refresh` (or qn run) writes it"]
    # A run writes it first, with an agent that may only answer in text.
    assert qn("run", "review", cwd=repo.path).returncode == 0
    [call] = standins.calls("gemini")
    assert call["argv"][:2] == ["-m", "2.5-pro"] and "--yolo" not in call["argv"]
    assert "Keep it within about 300 tokens." in call["argv"][-1]
    assert '<qn:file path="src/util/helpers.py">' in call["argv"][-1]
    sent = standins.argvs("claude")[0][-1]
    assert ('Pre-generated codebase summaries.\n\n<qn:summaries>\n<qn:summary path="src/util">\n'
            'The helpers module.\n</qn:summary>\n</qn:summaries>') in sent
    # Unchanged files: no agent run; the prompt has the summary.
    assert qn("run", "review", cwd=repo.path).returncode == 0
    assert len(standins.calls("gemini")) == 1
    assert prompt_of(repo).stdout == sent + "\n"
    assert qn("summaries", "show", "src/util", cwd=repo.path).stdout == "The helpers module.\n"
    # The cache is in the git folder, not in the work tree.
    assert repo.git("status", "--porcelain", "--untracked-files=all") == "?? .qn/config.yaml"
    # A change makes it stale again; refresh writes only what changed.
    repo.write("src/util/helpers.py", "def helper():\n    return 2\n")
    assert qn("summaries", cwd=repo.path).stdout.split()[-1] == "stale"
    out = qn("summaries", "refresh", cwd=repo.path)
    assert (out.returncode, out.stdout) == (0, "src/util: written\n")
    assert qn("summaries", "refresh", cwd=repo.path).stdout == "src/util: up to date\n"
    assert len(standins.calls("gemini")) == 2


# (summary model, its program, the summarising agent's arguments before the
# prompt, summary_tokens): the powers of the agent that writes a commit
# message, whatever the home file allows.
SUMMARISER_POWERS = [
    ("codex", "codex", ["exec", "-C", "{repo}", "--sandbox", "read-only"], "123"),
    ("claude:haiku", "claude", ["--model", "haiku", "--print", "--permission-mode", "default"], None),
    ("gemini", "gemini", ["-m", "2.5-pro"], None),
]


@pytest.mark.parametrize("model,program,arguments,length", SUMMARISER_POWERS, ids=[m for m, *_ in SUMMARISER_POWERS])
def test_summarising_agents_get_no_permission_to_act(model, program, arguments, length, project, standins,
                                                     isolated_env):
    (isolated_env / ".qn").mkdir()
    (isolated_env / ".qn" / "config.yaml").write_text("yolo: true\nchrome: true\n")
    summary_tokens = f"summary_tokens: {length}\n" if length else ""
    configure(project, f"{summary_tokens}summaries:\n  - path: src/app.py\n    model: {model}\n")
    standins.install(program, stdout="A summary.\n")
    assert qn("summaries", "refresh", cwd=project.path).stdout == "src/app.py: written\n"
    [argv] = standins.argvs(program)
    assert argv[:-1] == [a.format(repo=project.path) for a in arguments]
    # The entry has no tokens of its own: summary_tokens, else 10000.
    assert f"Keep it within about {length or 10000} tokens." in argv[-1]


def test_a_failing_summariser_stops_the_run(summarised, standins):
    standins.install("gemini", stderr="quota exceeded", exit_code=3)
    out = qn("run", "review", cwd=summarised.path)
    assert (out.returncode, out.stdout) == (1, "")
    assert out.stderr == ("qn: summarising src/util ...\nqn: execution failed: summary of src/util (gemini): "
                          "the agent exited with status 3: quota exceeded\n")
    assert standins.calls("claude") == []


def test_no_summaries_by_default(project):
    assert "<qn:summaries>" not in prompt_of(project).stdout
    assert qn("summaries", cwd=project.path).stdout == "no summaries are configured (summaries of .qn/config.yaml)\n"


# ---- budgets and the context window ------------------------------------------------


def notes_repo(repo, sizes):
    """Scratch notes of about `sizes` tokens each, committed."""
    for name, tokens in sizes.items():
        repo.write(f"scratch/{name}.md", WORDS * (tokens // 7))
    repo.git("add", "-A")
    repo.git("commit", "-q", "-m", "notes")


def test_a_docs_budget_drops_the_largest_documents_first(project):
    notes_repo(project, {"big": 30000, "medium": 3000, "small": 600})
    assert all(f"<qn:{n}>" in prompt_of(project).stdout for n in ("big", "medium", "small"))  # no budgets
    configure(project, "budgets:\n  docs: 7000\n")
    out = prompt_of(project, "--json")
    shown = json.loads(out.stdout)
    docs = [s["path"] for s in shown["sections"] if s["section"] == "docs"]
    assert "scratch/big.md" not in docs and "scratch/medium.md" in docs and "scratch/small.md" in docs
    assert sum(s["tokens"] for s in shown["sections"] if s["section"] == "docs") <= 7000
    assert re.search(r"</qn:docs>\nLeft out to stay within the docs budget of 7000 tokens: scratch/big\.md "
                     r"\(\d+ tokens\)\.", shown["prompt"])
    [line] = warnings_of(out)
    assert re.fullmatch(r"qn: warning: docs budget 7000 tokens: left out scratch/big\.md \(\d+ tokens\)", line)


def test_area_and_diff_budgets(project):
    project.write("lib/BIG.md", WORDS * 2000)
    project.commit_file("big.txt", WORDS * 500)  # a diff of about 3000 tokens
    project.git("push", "-q", "origin", "HEAD")
    configure(project, "area: lib/core\n")
    full = prompt_of(project).stdout
    assert "<qn:BIG>" in full and "+lorem ipsum" in full  # no budgets
    configure(project, "area: lib/core\nbudgets:\n  area: 1000\n  diff: 1000\n")
    out = prompt_of(project)
    assert "<qn:BIG>" not in out.stdout and "<qn:ARCH>" in out.stdout
    # Too large a diff gives way to its summary.
    assert "+lorem ipsum" not in out.stdout and re.search(r"big\.txt +\| 500 \+", out.stdout)
    assert [w.split(":")[2] for w in warnings_of(out)] == [" area budget 1000 tokens"]


def test_a_prompt_larger_than_the_models_window_is_named_and_not_run(project, standins):
    notes_repo(project, {"huge": 280000})
    for name in ("claude", "gemini"):
        standins.install(name)
    out = prompt_of(project)
    assert out.stdout.count(WORDS) == 40000  # printed whole
    [line] = warnings_of(out)
    assert re.fullmatch(r"qn: warning: the prompt is about \d+ tokens, more than the 200000 that claude:opus "
                        r"takes in; its largest sections: docs \d+ tokens \(largest scratch/huge\.md, \d+\), "
                        r"step \d+ tokens, guide \d+ tokens", line)
    for dry_run in ([], ["--dry-run"]):
        run = qn("run", "review", *dry_run, cwd=project.path)
        assert (run.returncode, run.stdout) == (1, "")
        assert run.stderr.endswith("qn: " + line[len("qn: warning: "):] + "; nothing was started\n")
    assert standins.calls("claude") == []
    # A model with a larger window takes it; budgets keep it within one too.
    assert qn("run", "review", "--model", "gemini", cwd=project.path).returncode == 0
    configure(project, "budgets: {}\n")
    assert qn("run", "review", cwd=project.path).returncode == 0
    assert "<qn:huge>" not in standins.argvs("claude")[0][-1]


# ---- mistakes are named ---------------------------------------------------------


COMMANDS = [
    ["prompt", "review"],
    ["run", "review"],
    ["steps"],
    ["directions"],
    ["summaries"],
    ["ops", "commit", "--no-lint", "-m", "work"],
]


@pytest.mark.parametrize("command", COMMANDS, ids=lambda c: " ".join(c[:2]))
def test_every_command_names_a_rejected_configuration_in_one_line(command, project, standins):
    configure(project, "agent_model: codex\ninteractive: design\n")
    project.write("work.txt", "work\n")
    standins.install("claude", stdout='{"title": "t", "body": ""}')
    out = qn(*command, cwd=project.path)
    assert out.returncode == 0, out.stderr
    config = project.path / ".qn" / "config.yaml"
    assert warnings_of(out) == [
        f"qn: warning: {config} is rejected, so every setting is its default: line 2: interactive: invalid "
        'type: string "design", expected a sequence']
    if command[0] == "run":
        assert standins.calls("claude")  # the default agent, not codex


@pytest.mark.parametrize("text,warning", [
    ("intreactive: [review]\n", "line 1: unknown key intreactive is ignored (did you mean interactive?)"),
    ("budgets:\n  dcos: 5\n", "line 2: unknown key budgets.dcos is ignored (did you mean budgets.docs?)"),
])
def test_a_misspelt_key_gets_the_key_meant(text, warning, project):
    configure(project, text + "theme: dark\n")
    out = prompt_of(project)
    assert warnings_of(out) == [f"qn: warning: {project.path / '.qn' / 'config.yaml'} {warning}"]


def test_a_nested_value_of_the_wrong_type_is_named_by_line_and_key(project):
    configure(project, "agent_model: codex\nbudgets:\n  docs: -5\n")
    out = qn("config", cwd=project.path)
    assert out.returncode == 1
    assert out.stdout.splitlines()[1] == (
        f"# repository file {project.path}/.qn/config.yaml: rejected: line 3: budgets.docs: invalid value: "
        "integer `-5`, expected a non-negative integer")
