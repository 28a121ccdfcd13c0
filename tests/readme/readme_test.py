#!/usr/bin/python3
"""Runs every command the README shows, in order, as a reader would.

    readme_test.py README SOURCE_DIR BUILD_DIR

The fenced code blocks of the README are classified by their info string:
  sh (or bash)      commands: run by bash, stopping at the first failure;
  python            a script: run by /usr/bin/python3;
  <lang> FILE       a file to write (```cpp app.cpp, ```cmake ~/x/CMakeLists.txt):
                    written, relative to the current directory or to $HOME, for
                    the commands after it;
  text              output shown to the reader: not run.
Any other block fails the test, so that no command goes unrun.  Indented
(unfenced) code blocks are allowed only for the two commands at the top.

The blocks run in a scratch directory that looks like the top of the source
tree (its entries linked there, `build` the build tree) and holds `home`
($HOME), so that the README's paths work as written.  Each section (a line
beginning with "## ") starts at the top; within a section the current
directory carries over from one block to the next.  What a block exports
(PATH above all) carries over to every later block, as in the reader's
shell; PATH starts as the one this test was given, so that a program is
found only where the README has put it on the PATH.  A file block never
writes through a link.  `make TARGET` runs the project's Makefile on this
build tree; `make test` is not run again (it is the run this test belongs
to, which runs this test after all the others).  Every option kelo_filter
--help lists must appear in the README in backquotes (the table of
options).

`build` is the build tree itself, so the commands run in its demo folder
as a reader's do after `make demo` and `make test`.  At the end everything
they made in build/demo is removed again, and the test fails if they
changed what `make demo` made: the folder is left as `make demo` left it,
for the reader who follows the README after `make test`.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

RUNNERS = {"sh": "bash", "bash": "bash", "python": "python"}

# Variables the shell sets by itself: not carried from block to block.
SHELL_OWN = ("PWD", "OLDPWD", "SHLVL", "_")


def blocks(text):
    """The fenced blocks: (line number, info string, content)."""
    found, lines, k = [], text.split("\n"), 0
    while k < len(lines):
        m = re.match(r"^```(.*)$", lines[k])
        if not m:
            k += 1
            continue
        start, info, body = k + 1, m.group(1).strip(), []
        k += 1
        while k < len(lines) and not lines[k].startswith("```"):
            body.append(lines[k])
            k += 1
        if k == len(lines):
            raise SystemExit(f"README:{start}: code block without its end")
        found.append((start, info, "\n".join(body) + "\n"))
        k += 1
    return found


def indented_commands(text):
    """Commands of indented code blocks (outside fences)."""
    out, fenced = [], False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("    ") and line.strip():
            out.append(line.strip())
    return out


def main():
    readme, source, build = (os.path.abspath(a) for a in sys.argv[1:4])
    text = open(readme, encoding="utf-8").read()

    # The indented block at the top holds `make demo` and `make test`: the
    # first runs before the fenced blocks, the second is this run.
    commands = indented_commands(text)
    for command in commands:
        if not re.match(r"^make (demo|test)\b", command):
            sys.exit(f"README: indented code is not run, fence it: {command}")

    help_text = subprocess.run([os.path.join(build, "kelo_filter"), "--help"], check=True,
                               capture_output=True, text=True).stdout
    options = set()
    for line in help_text.split("\n"):
        m = re.match(r"^  ([-+]\S.*?)(  |$)", line)
        if m:
            for name in m.group(1).split(", "):
                options.add(name.split(" ")[0])
    missing = sorted(o for o in options if f"`{o}" not in text and o not in ("--help", "--version"))
    if missing:
        sys.exit("README: options missing from the table: " + " ".join(missing))

    # `make install PREFIX=...` sets the prefix of the build tree: set back.
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    prefix = re.search(r"^CMAKE_INSTALL_PREFIX:PATH=(.*)$", cache, re.M).group(1)
    try:
        run_blocks(text, source, build, [c for c in commands if c.startswith("make demo")])
    finally:
        subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_INSTALL_PREFIX=" + prefix],
                       stdout=subprocess.DEVNULL, check=False)
    print("every command of the README ran")


def demo_entries(demo):
    """Every entry below demo: relative path -> (size, modification time),
    None for a directory."""
    found = {}
    for top, dirs, files in os.walk(demo):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            is_dir = os.path.isdir(path) and not os.path.islink(path)
            found[os.path.relpath(path, demo)] = None if is_dir else (st.st_size, st.st_mtime_ns)
    return found


def restore_demo(demo, made):
    """Removes from demo what is not among made (the entries `make demo`
    left); returns the entries of made that are changed or gone."""
    now = demo_entries(demo)
    for rel in sorted(now, key=lambda r: r.count(os.sep), reverse=True):
        path = os.path.join(demo, rel)
        if rel in made or not os.path.lexists(path):
            continue
        if now[rel] is None:
            shutil.rmtree(path)
        else:
            os.remove(path)
    return sorted(rel for rel in made if demo_entries(demo).get(rel, "gone") != made[rel])


def run_blocks(text, source, build, first):
    sections = [k + 1 for k, line in enumerate(text.split("\n")) if line.startswith("## ")]
    demo = os.path.join(build, "demo")
    with tempfile.TemporaryDirectory(prefix="kelo_readme_") as scratch:
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        for entry in os.listdir(source):
            if entry not in ("build", "home", "bin") and not entry.startswith("."):
                os.symlink(os.path.join(source, entry), os.path.join(scratch, entry))
        os.symlink(build, os.path.join(scratch, "build"))
        bindir = os.path.join(scratch, "bin")
        os.makedirs(bindir)
        # make on this build tree, without installing packages; make test
        # is this run.
        with open(os.path.join(bindir, "make"), "w") as f:
            f.write("#!/bin/sh\n"
                    'for a in "$@"; do [ "$a" = test ] && { echo "(make test: this run)"; exit 0; }; done\n'
                    f'exec /usr/bin/make -C "{source}" --no-print-directory BUILD_DIR="{build}" '
                    'DEPS=true "$@"\n')
        os.chmod(os.path.join(bindir, "make"), 0o755)
        env = dict(os.environ, HOME=home, LC_ALL="C")
        env["PATH"] = os.pathsep.join([bindir, env.get("PATH", "")])
        cwd = scratch
        state = os.path.join(scratch, ".cwd")
        exported = os.path.join(scratch, ".env")
        section = 0
        made = None  # what make demo left in build/demo, once it ran
        found = [(0, "sh", command + "\n") for command in first] + blocks(text)
        try:
            for line, info, body in found:
                if made is None and line > 0:
                    made = demo_entries(demo)
                if any(section < h <= line for h in sections):
                    section, cwd = max(h for h in sections if h <= line), scratch
                words = info.split()
                kind = words[0] if words else ""
                if kind == "text":
                    continue
                if len(words) == 2 and kind not in RUNNERS:
                    name = words[1]
                    if name.startswith("~/"):
                        name = os.path.join(home, name[2:])
                    path = os.path.join(cwd, name)
                    if os.path.islink(path) or os.path.realpath(path).startswith(source + os.sep):
                        sys.exit(f"README:{line}: {words[1]} would be written into the source tree")
                    with open(path, "w") as f:
                        f.write(body)
                    continue
                if kind not in RUNNERS or len(words) != 1:
                    sys.exit(f"README:{line}: a code block must be sh, python, text or '<lang> FILE'")
                if RUNNERS[kind] == "bash":
                    script = f"set -eo pipefail\n{body}\npwd > '{state}'\nenv -0 > '{exported}'\n"
                    command = ["bash", "-c", script]
                else:
                    command = ["/usr/bin/python3", "-c", body]
                print(f"--- README:{line} ({kind}) in {os.path.relpath(cwd, scratch)}", flush=True)
                # PWD names the directory as the reader's shell does (through
                # the link build), so that $PWD/.. is the build tree.
                result = subprocess.run(command, cwd=cwd, env=dict(env, PWD=cwd),
                                        stdin=subprocess.DEVNULL)
                print(flush=True)  # the block's output may end without a line break
                if result.returncode != 0:
                    sys.exit(f"README:{line}: the block failed with exit code {result.returncode}")
                if RUNNERS[kind] == "bash":
                    cwd = open(state).read().strip()
                    variables = os.fsdecode(open(exported, "rb").read()).split("\0")
                    now = dict(v.split("=", 1) for v in variables if "=" in v)
                    env = {k: v for k, v in now.items() if k not in SHELL_OWN} | \
                          {k: env[k] for k in SHELL_OWN if k in env}
        finally:
            changed = restore_demo(demo, made) if made is not None else []
            if changed:
                print("README: the commands changed what make demo made in build/demo: " +
                      " ".join(changed), file=sys.stderr, flush=True)
        if changed:
            sys.exit(1)


if __name__ == "__main__":
    main()
