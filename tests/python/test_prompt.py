"""The prompt text and its token estimate, through PyPromptComponents: the
section order, header sentences, tags and the product guide, character for
character, on components gathered from real repositories."""

import subprocess

import pytest

import quarnet

e = quarnet.engine

AUTO = (
    "Run mode is auto (headless). Proceed without pausing for questions. If you need "
    "clarification, make the best assumption you can and append any open questions to "
    "`scratch/questions.md`."
)
INTERACTIVE = (
    "Run mode is interactive. This is a conversation\u2014ask questions, propose approaches, "
    "and wait for feedback before taking major actions."
)
DOCS_HEADER = (
    "Repository documentation. Follow STYLE carefully. May include design artifacts "
    "(scratch/) and internal docs (reports/)."
)


def bare(root, **kw):
    """Components with nothing gathered but what the test asks for."""
    kw.setdefault("qndocs", False)
    kw.setdefault("diff_files", False)
    return e.py_gather_context(str(root), **kw)


def guide_of(root):
    text = bare(root).format()
    assert text.startswith("<qn:quarnet>\n") and text.endswith("\n</qn:quarnet>")
    return text[len("<qn:quarnet>\n"):-len("\n</qn:quarnet>")]


def raw_git(cwd, *args):
    return subprocess.run(["git", *args], cwd=cwd, capture_output=True, text=True, check=True).stdout


def test_product_guide(tmp_path):
    guide = guide_of(tmp_path)
    assert len(guide.encode()) == 1981 and guide.endswith("\n")
    assert guide.startswith(
        "# Quarnet\n\nRun prompts, hand off cleanly. Each step does one thing and leaves "
        "state for the next.\n"
    )
    headings = [line for line in guide.splitlines() if line.startswith("## ")]
    assert headings == ["## Area", "## Run Modes", "## Where to Write", "## Commits",
                        "## Chaining", "## Quality"]
    # the sections are separated by rules
    assert guide.count("\n---\n") == len(headings)
    for topic in ["scratch/<branch>.md", "scratch/questions.md", "roadmap/", "design",
                  "implement", "review"]:
        assert topic in guide


@pytest.mark.parametrize("run_mode, section", [
    ("auto", AUTO),
    ("interactive", INTERACTIVE),
    ("Auto", None),
    ("INTERACTIVE", None),
    ("batch", None),
    (None, None),
])
def test_run_mode_section(tmp_path, run_mode, section):
    c = bare(tmp_path, run_mode=run_mode)
    guide_section = "<qn:quarnet>\n" + guide_of(tmp_path) + "\n</qn:quarnet>"
    expected = guide_section + ("\n\n" + section if section else "")
    assert c.format() == expected
    assert c.run_mode == run_mode


def test_full_prompt_character_for_character(repo, standins):
    r = repo.path
    repo.write("STYLE.md", "style\n")
    repo.write("scratch/notes.md", "note\n")
    repo.write("roadmap/w1/b.md", "b\n")
    repo.write("roadmap/w1/README.md", "wave readme\n")
    repo.write("src/ARCH.md", "arch\n")
    repo.write(".qn/steps/build.md", "---\ndirections: d1\n---\nDo it.\n")
    repo.write(".qn/directions/d1.md", "one\n")
    repo.write(".qn/directions/d2.md", "two\n")
    repo.git("checkout", "-q", "-b", "feature")
    repo.commit_file("code.txt", "line\n")
    diff = raw_git(r, "diff", "origin/main...HEAD")
    standins.install("pbpaste", stdout="clip text\n")

    c = e.py_gather_context(str(r), step="build", directions=["d2"], run_mode="auto",
                            clipboard=True, area="src/engine/x", wave="w1")
    guide = guide_of(r)
    docs = [("notes", "note\n"), ("README", "wave readme\n"), ("b", "b\n"),
            ("README", "# project\n"), ("STYLE", "style\n")]
    expected = "\n\n".join([
        "<qn:quarnet>\n" + guide + "\n</qn:quarnet>",
        AUTO,
        '<qn:wave name="w1">\nYou are building toward the w1 program of work.\n'
        "Roadmap context is included in docs below.\n</qn:wave>",
        DOCS_HEADER + "\n\n<qn:docs>\n"
        + "\n\n".join(f"<qn:{s}>\n{t}\n</qn:{s}>" for s, t in docs) + "\n</qn:docs>",
        "Area docs for `src/engine/x`. Architectural context from parent directories.\n\n"
        "<qn:area>\n<qn:ARCH>\narch\n\n</qn:ARCH>\n</qn:area>",
        "Directions for this work.\n\n<qn:directions>\n<qn:direction:d1>\none\n\n"
        "</qn:direction:d1>\n<qn:direction:d2>\ntwo\n\n</qn:direction:d2>\n</qn:directions>",
        "The step.\n\n<qn:step:build>\nDo it.\n\n</qn:step:build>",
        "Changes on this branch (diff against main).\n\n<qn:diff>\n" + diff + "\n</qn:diff>",
        "Content from clipboard.\n\n<qn:clipboard>\nclip text\n\n</qn:clipboard>",
    ])
    assert c.format() == expected
    assert (c.run_mode, c.repo_root, c.clipboard, c.wave) == ("auto", str(r), "clip text\n", "w1")

    pieces = [guide, "Do it.\n", "one\n", "two\n", diff] + [t for _, t in docs] + ["arch\n", "clip text\n"]
    assert c.token_count() == sum(e.py_count_tokens(p) for p in pieces)
    # the methods only read: the same answers again
    assert c.format() == expected and c.token_count() == sum(e.py_count_tokens(p) for p in pieces)


def test_one_direction_has_no_wrapper(tmp_path):
    (tmp_path / ".qn/directions").mkdir(parents=True)
    (tmp_path / ".qn/directions/solo.md").write_text("alone")
    text = bare(tmp_path, directions=["solo"]).format()
    assert text.endswith("\n\nDirection for this work.\n\n<qn:direction:solo>\nalone\n</qn:direction:solo>")
    assert "<qn:directions>" not in text


def test_diff_without_files(repo):
    repo.git("checkout", "-q", "-b", "topic")
    repo.commit_file("a.txt", "a\n")
    diff = raw_git(repo.path, "diff", "origin/main...HEAD")
    text = bare(repo.path, diff=True).format()
    assert text.endswith("\n\nChanges on this branch (diff against main).\n\n<qn:diff>\n" + diff + "\n</qn:diff>")


def test_token_count_counts_material_only(tmp_path):
    guide = guide_of(tmp_path)
    only_guide = bare(tmp_path)
    assert only_guide.token_count() == e.py_count_tokens(guide)
    # the wave block, the run mode and the tags are not material
    assert bare(tmp_path, wave="w", run_mode="auto").token_count() == e.py_count_tokens(guide)
    (tmp_path / "empty.md").write_text("")
    with_empty_doc = bare(tmp_path, qndocs=True)
    assert with_empty_doc.token_count() == e.py_count_tokens(guide) + 1  # an empty piece counts 1


def test_methods_take_no_arguments(tmp_path):
    c = bare(tmp_path)
    assert e.PyPromptComponents.format.__text_signature__ == "($self)"
    assert e.PyPromptComponents.token_count.__text_signature__ == "($self)"
    with pytest.raises(TypeError):
        c.format(1)
    with pytest.raises(TypeError):
        c.token_count(x=1)
