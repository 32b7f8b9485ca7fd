#!/usr/bin/env python3
"""Writes the ombrel(1) page: the program's own help for the synopsis, the
options and the commands, and the written sections of ombrel.1.in around them.

usage: make_man_page.py PROGRAM TEMPLATE CHANGELOG OUTPUT

The help is read as CLI11 prints it: a description, a "Usage:" line, then
blocks ("Options:", "Positionals:" or "Arguments:", "Subcommands:" or "Commands:") of two-space indented
entries whose description follows after a gap or on deeper indented lines.
The notes after the last block of the program's own help, each a paragraph
that starts "Title: ", become the page's sections of those titles (@NOTES@),
and the formats that -t names fill @FORMATS@: what the page says beside the
written sections of the template is the help's own text.
"""
import re
import subprocess
import sys


def run(program, *arguments):
    result = subprocess.run([program, *arguments], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"make_man_page: {program} {' '.join(arguments)} exited with {result.returncode}")
    return result.stdout


def parse_help(text):
    """Returns (description, usage, {block: [(name, description)]})."""
    description, usage, blocks = [], None, {}
    block = None
    for line in text.splitlines():
        if usage is None:
            if line.startswith("Usage:"):
                usage = line[len("Usage:"):].strip()
            elif line.strip():
                description.append(line.strip())
            continue
        heading = re.fullmatch(r"([A-Z][A-Za-z ]*):", line)
        if heading:
            block = blocks.setdefault(heading.group(1), [])
            continue
        if not line.strip():
            continue
        if line.startswith("    ") and block:
            name, text_so_far = block[-1]
            block[-1] = (name, (text_so_far + " " + line.strip()).strip())
        elif line.startswith("  ") and block is not None:
            entry = re.fullmatch(r"  (\S.*?)(?:\s{2,}(.*))?", line)
            block.append((entry.group(1), entry.group(2) or ""))
        else:
            block = None  # the notes after the last block
            if blocks:
                break
    if usage is None:
        sys.exit("make_man_page: no 'Usage:' line in the program's help")
    return " ".join(description), usage, blocks


def parse_notes(text):
    """The notes of the help: [(title, text)] of each paragraph "Title: text"."""
    notes = []
    for paragraph in re.split(r"\n\s*\n", text):
        # A block's heading ("Options:") has nothing after its colon.
        if not re.match(r"[A-Z][A-Za-z ]*: \S", paragraph):
            continue
        match = re.fullmatch(r"([A-Z][A-Za-z ]*): (\S.*)", " ".join(paragraph.split()))
        if match:
            notes.append((match.group(1), match.group(2)))
    return notes


def note_sections(notes):
    """Each note as a section of its title, its text one roff line."""
    out = ""
    for title, text in notes:
        line = escape(text[0].upper() + text[1:])
        out += f'.SH "{title.upper()}"\n' + ("\\&" if line[0] in ".'" else "") + line + "\n"
    return out


def help_flags(text):
    """Every option the help names at the start of an indented line, read
    apart from parse_help, so that an entry it missed shows."""
    for line in text.splitlines():
        match = re.match(r"\s+(-\S+)", line)
        if match:
            yield from match.group(1).split(",")


def escape(text):
    """roff text: backslashes kept, every minus sign or option dash as \\-."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"(?<![\w.])-+", lambda m: m.group().replace("-", "\\-"), text)
    return text


def option_name(name):
    """'-q,--quiet' -> bold names; '--time MS' -> bold --time, italic MS."""
    words = name.split(" ", 1)
    flags = ", ".join(f"\\fB{escape(flag)}\\fR" for flag in words[0].split(","))
    return flags + (f" \\fI{escape(words[1])}\\fR" if len(words) > 1 else "")


def positional_name(name):
    """'INPUT TEXT REQUIRED' -> INPUT: the type and the requirement are CLI11's."""
    return f"\\fI{escape(name.split(' ', 1)[0])}\\fR"


def usage_rest(usage, command):
    """The usage line after the program's path (which becomes its name)."""
    rendered = []
    for word in usage.split()[1:]:
        if word == command:
            rendered.append(f"\\fB{escape(word)}\\fR")
        elif word.strip("[]").isupper():
            rendered.append(f"\\fI{escape(word)}\\fR")
        else:
            rendered.append(escape(word))
    return " ".join(rendered)


def entries(block, name_of, skip=()):
    out = ""
    for name, description in block:
        if name in skip:
            continue
        out += f".TP\n{name_of(name)}\n{escape(description)}\n"
    return out


def main():
    program, template_path, changelog_path, output_path = sys.argv[1:5]
    version = re.search(r"\d+\.\d+[\w.~+-]*", run(program, "--version"))
    if not version:
        sys.exit("make_man_page: no version in the program's --version")
    version = version.group()
    with open(changelog_path) as changelog:
        trailer = next(line for line in changelog if line.startswith(" -- "))
    date = re.search(r"\w{3}, (\d{1,2}) (\w{3}) (\d{4})", trailer)
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    date = f"{date.group(3)}-{months.index(date.group(2)) + 1:02d}-{int(date.group(1)):02d}"

    top_help = run(program, "--help")
    _, _, top = parse_help(top_help)
    # The program names CLI11's "Subcommands" and "Positionals" its own way.
    top.setdefault("Subcommands", top.get("Commands"))
    if "Options" not in top or not top["Subcommands"]:
        sys.exit("make_man_page: the program's help lists no options or no commands")
    global_names = {name for name, _ in top["Options"]}

    every_flag = set(help_flags(top_help))
    helps = {}
    for command, _ in top["Subcommands"]:
        helps[command] = run(program, command, "--help")
        every_flag |= set(help_flags(helps[command]))
    # Options that every command takes are listed once, with the program's own.
    command_options = [parse_help(text)[2].get("Options", []) for text in helps.values()]
    shared = [entry for entry in command_options[0]
              if entry[0] not in global_names
              and all(entry[0] in {name for name, _ in options} for options in command_options)]
    global_names |= {name for name, _ in shared}

    synopsis, commands = "", ""
    for command, summary in top["Subcommands"]:
        _, usage, blocks = parse_help(helps[command])
        rest = usage_rest(usage, command)
        synopsis += f".B ombrel\n{rest}\n.br\n"
        commands += f".SS ombrel {rest}\n{escape(summary)}{'' if summary.endswith('.') else '.'}\n"
        commands += entries(blocks.get("Positionals", blocks.get("Arguments", [])), positional_name)
        commands += entries(blocks.get("Options", []), option_name, skip=global_names)
    synopsis += ".B ombrel\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n"

    notes = parse_notes(top_help)
    if not any(title == "Exit status" for title, _ in notes):
        sys.exit("make_man_page: the program's help has no 'Exit status:' note")
    formats = re.search(r"whatever its name: (.+?) \(", " ".join(helps["render"].split()))
    if not formats:
        sys.exit("make_man_page: the help of render -t names no formats")

    with open(template_path) as template:
        page = template.read()
    page = (page.replace("@VERSION@", version).replace("@DATE@", date)
            .replace("@SYNOPSIS@\n", synopsis)
            .replace("@OPTIONS@\n", entries(top["Options"] + shared, option_name))
            .replace("@COMMANDS@\n", commands)
            .replace("@NOTES@\n", note_sections(notes))
            .replace("@FORMATS@", escape(formats.group(1))))
    if re.search(r"@[A-Z_]+@", page):
        sys.exit("make_man_page: a placeholder is left in " + template_path)
    missing = [flag for flag in sorted(every_flag) if f"\\fB{escape(flag)}\\fR" not in page]
    if missing:
        sys.exit("make_man_page: the page does not list " + ", ".join(missing))
    with open(output_path, "w") as out:
        out.write(page)


main()
