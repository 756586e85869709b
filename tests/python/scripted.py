"""Scripted stand-in programs: each call is answered by the first rule whose
argument prefix matches, from that rule's answers in turn (the last one
repeats), and recorded like the plain stand-ins of conftest."""

import json
import stat


def answer(out="", err="", code=0):
    """One answer of a scripted stand-in: standard output, standard error and
    exit status."""
    return {"out": out, "err": err, "code": code}


def install_scripted(standins, name, rules, default=None):
    """Installs `name` in `standins`. `rules` maps argument prefixes (tuples)
    to an answer or a list of answers; calls no rule matches get `default`
    (exit 0, no output, unless given)."""
    scenario = standins.log_dir / f"{name}.scenario.json"
    state = standins.log_dir / f"{name}.state.json"
    log = standins.log_dir / f"{name}.jsonl"
    table = []
    for prefix, answers in rules.items():
        if isinstance(answers, dict):
            answers = [answers]
        table.append({"prefix": list(prefix), "answers": answers})
    scenario.write_text(json.dumps({"rules": table, "default": default or answer()}))
    state.write_text("{}")
    script = f"""#!/usr/bin/env python3
import json, os, sys
args = sys.argv[1:]
with open({str(log)!r}, "a") as f:
    f.write(json.dumps({{"argv": args, "cwd": os.getcwd()}}) + "\\n")
scenario = json.load(open({str(scenario)!r}))
state = json.load(open({str(state)!r}))
reply = scenario["default"]
for i, rule in enumerate(scenario["rules"]):
    if args[:len(rule["prefix"])] == rule["prefix"]:
        n = state.get(str(i), 0)
        state[str(i)] = n + 1
        reply = rule["answers"][min(n, len(rule["answers"]) - 1)]
        break
json.dump(state, open({str(state)!r}, "w"))
sys.stdout.write(reply["out"])
sys.stderr.write(reply["err"])
sys.exit(reply["code"])
"""
    path = standins.bin / name
    path.write_text(script)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


def only_standins_and(standins, monkeypatch, *programs):
    """Narrows PATH to the stand-ins and links to the named real programs,
    so that every other program (gh, a URL opener, ...) is missing."""
    import os
    import shutil

    real = standins.bin.parent / "real-bin"
    real.mkdir(exist_ok=True)
    for program in programs:
        target = shutil.which(program)
        if target and not (real / program).exists():
            (real / program).symlink_to(target)
    monkeypatch.setenv("PATH", f"{standins.bin}{os.pathsep}{real}")
