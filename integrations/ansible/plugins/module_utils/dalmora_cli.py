# -*- coding: utf-8 -*-
# Running dalmora-cli for the modules of dalmora.rooms: the command line does
# the work, the modules turn its JSON into Ansible's result.
# MIT licence; see the LICENSE file of the collection.
#
# Language: every msg and warning of the modules is English. The command line
# is run with --lang en, and a failure's msg is made of the sentences that it
# writes for people on its standard error (never of the JSON's "message",
# which may be the window's Chinese headline). Values of a profile are quoted
# as the file holds them.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

# The keys of a profile, by section, in the order the tool reads them.
OPTION_KEYS = ("Open", "Close", "Video", "Rgb", "BaudRate", "Parity")
LINKAGE_KEYS = ("ShutdownDelay", "ScreenLink", "ProjectorLink")
PROFILE_KEYS = OPTION_KEYS + LINKAGE_KEYS

CLI_OPTION = dict(type="path", default="dalmora-cli")

# The prefix of every line that dalmora-cli writes on its standard error.
ERR_PREFIX = "dalmora-cli: "


def cli_path(module):
    cli = module.params.get("cli") or "dalmora-cli"
    if "/" in cli:
        return cli
    return module.get_bin_path(cli, required=True)


def sentences(lines):
    """Lines for people as whole sentences in one text: each ends with a full
    stop (or its own ending punctuation)."""
    out = []
    for line in lines:
        line = line.strip()
        if line.startswith(ERR_PREFIX):
            line = line[len(ERR_PREFIX):].strip()
        if not line:
            continue
        if line[-1] not in ".!?:)":
            line += "."
        elif line[-1] == ":":
            line = line[:-1] + "."
        out.append(line)
    return " ".join(out)


def run_cli(module, args, hide=None):
    """Runs dalmora-cli ARGS --json --lang en; returns (exit code, its JSON
    object, its standard error). HIDE is (private path, the name to show
    instead): the module's own copies never appear in what it returns."""
    command = [cli_path(module)] + list(args) + ["--json", "--lang", "en"]
    rc, out, err = module.run_command(command, encoding="utf-8", errors="surrogateescape")
    if hide:
        out = out.replace(hide[0], hide[1])
        err = err.replace(hide[0], hide[1])
    result = None
    for line in reversed(out.splitlines()):
        line = line.strip()
        if line.startswith("{"):
            try:
                result = json.loads(line)
            except ValueError:
                result = None
            break
    if result is None:
        module.fail_json(
            msg="dalmora-cli gave no JSON result (exit code %d). %s" % (rc, sentences(err.splitlines())),
            rc=rc, cmd=[part.replace(hide[0], hide[1]) for part in command] if hide else command,
            stderr=err, stdout=out)
    return rc, result, err


def failure_text(result, err):
    """The sentences of a failure, in English: what dalmora-cli wrote for
    people, else its JSON's details."""
    text = sentences(err.splitlines())
    if not text:
        text = sentences([result.get("message") or "dalmora-cli failed"] + list(result.get("details") or []))
    return text


def fail_from_cli(module, rc, result, err, **extra):
    """Fails the task with the command line's sentences, exit code and JSON."""
    module.fail_json(msg=failure_text(result, err), rc=rc, error=result.get("error"), cli=result,
                     stderr=err, **extra)


def value_text(module, key, value):
    """A module option's value as the command line takes it (YAML's on/off
    arrive as booleans); a null value fails the task."""
    if value is None:
        module.fail_json(msg="The value of %s under values is null: give it a value, or leave the "
                             "key out." % key)
    if isinstance(value, bool):
        return "on" if value else "off"
    return str(value)


# The parity digits of a profile, as the tools read them.
PARITY_TEXTS = {"0": u"\u65e0\u6821\u9a8c", "1": u"\u5947\u6821\u9a8c", "2": u"\u5076\u6821\u9a8c"}


def same_value(key, current, wanted):
    """Whether the profile's value is the wanted text; a parity digit reads
    as its text."""
    if current is None:
        return False
    if key == "Parity":
        current = PARITY_TEXTS.get(current, current)
        wanted = PARITY_TEXTS.get(wanted, wanted)
    return current == wanted


def canonical_key(module, key):
    for name in PROFILE_KEYS:
        if name.lower() == str(key).lower():
            return name
    module.fail_json(msg="'%s' under values is no key of a profile; the keys are %s."
                     % (key, ", ".join(PROFILE_KEYS)))


def section_of(key):
    return "Option" if key in OPTION_KEYS else "Linkage"


def plain_profile(path):
    """The [Option] and [Linkage] values of the profile at PATH, read without
    the command line when the file is plain enough that the reading cannot
    differ from the tool's: GBK text, each of these sections once, each key
    once, in its own spelling, no blanks around the equals sign and no key of
    [Linkage] other than the settings. Returns {key: text} (a key missing
    from the file is missing here), or None when the file is not plain: the
    command line reads it then."""
    try:
        with open(path, "rb") as f:
            data = f.read(16 * 1024 * 1024 + 1)
        text = data.decode("gbk")
    except (IOError, OSError, UnicodeDecodeError):
        return None
    if len(data) > 16 * 1024 * 1024:
        return None
    values = {}
    seen = set()
    section = None
    for line in text.split("\n"):
        if line.endswith("\r"):
            line = line[:-1]
        if "\r" in line or "\x00" in line:
            return None
        if not line.strip():
            continue
        if line.startswith("["):
            name = line[1:-1] if line.endswith("]") else None
            if name is None or name.lower() in seen:
                return None
            seen.add(name.lower())
            section = name if name in ("Option", "Linkage") else None
            if section is None and name.lower() in ("option", "linkage"):
                return None
            continue
        if line.startswith(";"):
            if "=" in line:
                return None
            continue
        if section is None:
            continue
        key, equals, value = line.partition("=")
        keys = OPTION_KEYS if section == "Option" else LINKAGE_KEYS
        if not equals or key != key.strip() or value != value.strip() or value.startswith('"'):
            return None
        if key not in keys:
            if key.lower() in [k.lower() for k in PROFILE_KEYS] or section == "Linkage":
                return None
            continue  # a key of [Option] that the tool does not read
        if key in values or len(value.encode("gbk")) > 2047:
            return None
        values[key] = value
    return values


def holds(values, wanted):
    """Whether VALUES ({key: text}) hold every WANTED value."""
    return values is not None and all(same_value(key, values.get(key), text)
                                      for key, text in wanted.items())


def read_profile(module, path, hide=None):
    """The values of the profile as the tool reads them: {key: text or None}."""
    rc, result, err = run_cli(module, ["profile", "show", path], hide)
    sections = result.get("sections")
    # Exit code 3 names values that cannot be sent; the values are read all
    # the same, and apply refuses them later.
    if sections is None or rc not in (0, 3):
        fail_from_cli(module, rc, result, err)
    values = {}
    for key in PROFILE_KEYS:
        item = sections.get(section_of(key), {}).get(key) or {}
        values[key] = item.get("value") if item.get("stored") else None
    return values


def diff_text(values):
    return "".join("%s=%s\n" % (key, values[key]) for key in PROFILE_KEYS
                   if values.get(key) is not None)


def ensure_profile(module, path, wanted, write=True, shown=None):
    """Makes the profile at PATH hold WANTED ({key: text}): `profile init`
    when there is no file, `profile set` for each key whose text differs.
    The keys are written into a private copy that then replaces PATH in one
    rename, so that PATH holds the old values or all the new ones, also when
    the run is stopped half-way. Returns (changed, before, after, the keys
    set). With write=False nothing is written. SHOWN is the name that
    messages give PATH (default: PATH itself)."""
    import shutil

    shown = shown or path
    before = {}
    created = not os.path.exists(path)
    if not created:
        before = plain_profile(path)
        if before is None:
            before = read_profile(module, path, (path, shown))
        else:
            before = dict((key, before.get(key)) for key in PROFILE_KEYS)
    after = dict(before)
    changes = []
    for key, text in wanted.items():
        if not same_value(key, before.get(key), text):
            changes.append(key)
        after[key] = text
    if not write or not (created or changes):
        return created or bool(changes), before, after, changes

    work = os.path.join(module.tmpdir, "profile-%d.ini" % os.getpid())
    hide = (work, shown)
    if created:
        rc, result, err = run_cli(module, ["profile", "init", "--force", work], hide)
        if rc != 0:
            fail_from_cli(module, rc, result, err)
        initial = read_profile(module, work, hide)
        changes = [key for key, text in wanted.items()
                   if not same_value(key, initial.get(key), text)]
    else:
        shutil.copyfile(path, work)
    for key in changes:
        rc, result, err = run_cli(module, ["profile", "set", work, key, wanted[key]], hide)
        if rc != 0:
            fail_from_cli(module, rc, result, err, key=key)
    module.atomic_move(work, path)
    return True, before, after, changes


def wanted_values(module, values):
    wanted = {}
    for key, value in (values or {}).items():
        name = canonical_key(module, key)
        wanted[name] = value_text(module, name, value)
    return wanted
