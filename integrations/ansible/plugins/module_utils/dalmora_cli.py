# -*- coding: utf-8 -*-
# Running dalmora-cli for the modules of dalmora.rooms: the command line does
# the work, the modules turn its JSON into Ansible's result.
# MIT licence; see the LICENSE file of the dalmora sources.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

# The keys of a profile, by section, in the order the tool reads them.
OPTION_KEYS = ("Open", "Close", "Video", "Rgb", "BaudRate", "Parity")
LINKAGE_KEYS = ("ShutdownDelay", "ScreenLink", "ProjectorLink")
PROFILE_KEYS = OPTION_KEYS + LINKAGE_KEYS

CLI_OPTION = dict(type="path", default="dalmora-cli")


def cli_path(module):
    cli = module.params.get("cli") or "dalmora-cli"
    if "/" in cli:
        return cli
    return module.get_bin_path(cli, required=True)


def run_cli(module, args):
    """Runs dalmora-cli ARGS --json; returns (exit code, its JSON object, stderr)."""
    command = [cli_path(module)] + list(args) + ["--json"]
    rc, out, err = module.run_command(command, encoding="utf-8", errors="surrogateescape")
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
            msg="dalmora-cli gave no JSON result (exit code %d): %s" % (rc, err.strip()),
            rc=rc, cmd=command, stderr=err, stdout=out)
    return rc, result, err


def fail_from_cli(module, rc, result, err, **extra):
    """Fails the task with the command line's message, exit code and JSON."""
    message = result.get("message") or err.strip() or "dalmora-cli failed"
    details = result.get("details") or []
    if details:
        message = message + ": " + " ".join(details)
    module.fail_json(msg=message, rc=rc, error=result.get("error"), cli=result, stderr=err,
                     **extra)


def value_text(key, value):
    """A module option's value as the command line takes it (YAML's on/off
    arrive as booleans)."""
    if isinstance(value, bool):
        return "on" if value else "off"
    return str(value)


# The parity digits of a profile, as the tools read them.
PARITY_TEXTS = {"0": u"\u65e0\u6821\u9a8c", "1": u"\u5947\u6821\u9a8c", "2": u"\u5076\u6821\u9a8c"}


def same_value(key, current, wanted):
    """Whether the profile's value (as profile show reads it) is the wanted
    text; a parity digit reads as its text."""
    if key == "Parity":
        wanted = PARITY_TEXTS.get(wanted, wanted)
    return current == wanted


def canonical_key(module, key):
    for name in PROFILE_KEYS:
        if name.lower() == str(key).lower():
            return name
    module.fail_json(msg="'%s' is no key of a profile: %s" % (key, ", ".join(PROFILE_KEYS)))


def section_of(key):
    return "Option" if key in OPTION_KEYS else "Linkage"


def read_profile(module, path):
    """The values of the profile as the tool reads them: {key: text or None}."""
    rc, result, err = run_cli(module, ["profile", "show", path])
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


def ensure_profile(module, path, wanted, write=True):
    """Makes the profile at PATH hold WANTED ({key: text}): `profile init`
    when there is no file, `profile set` for each key whose text differs.
    The keys are written into a private copy that then replaces PATH in one
    rename, so that PATH holds the old values or all the new ones, also when
    the run is stopped half-way. Returns (changed, before, after, the keys
    set). With write=False nothing is written."""
    import os
    import shutil

    before = {}
    created = not os.path.exists(path)
    if not created:
        before = read_profile(module, path)
    after = dict(before)
    changes = []
    for key, text in wanted.items():
        if not same_value(key, before.get(key), text):
            changes.append(key)
        after[key] = text
    if not write or not (created or changes):
        return created or bool(changes), before, after, changes

    work = os.path.join(module.tmpdir, "profile-%d.ini" % os.getpid())
    if created:
        rc, result, err = run_cli(module, ["profile", "init", "--force", work])
        if rc != 0:
            fail_from_cli(module, rc, result, err)
        initial = read_profile(module, work)
        changes = [key for key, text in wanted.items()
                   if not same_value(key, initial.get(key), text)]
    else:
        shutil.copyfile(path, work)
    for key in changes:
        rc, result, err = run_cli(module, ["profile", "set", work, key, wanted[key]])
        if rc != 0:
            fail_from_cli(module, rc, result, err, key=key)
    module.atomic_move(work, path)
    return True, before, after, changes


def wanted_values(module, values):
    return dict((canonical_key(module, key), value_text(key, value))
                for key, value in (values or {}).items())
