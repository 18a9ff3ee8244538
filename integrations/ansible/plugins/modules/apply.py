#!/usr/bin/python
# -*- coding: utf-8 -*-
# MIT licence; see the LICENSE file of the collection.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: apply
short_description: Apply a room's profile to its central control unit
version_added: "1.0.0"
description:
  - Sends a room's code set and linkage settings to the central control unit
    on I(port) through C(dalmora-cli apply --json), and fails the task with the
    command line's message and exit code when a step fails.
  - The controller cannot be read back. The command line keeps, on the host
    that drives the port, a record of the last apply whose every step was
    confirmed (the digest of the frames sent, when, the tool's version). When
    that record holds the same frames, the task reports C(ok) and sends
    nothing, unless I(force) is true. The record does not know of a
    controller that was replaced or reset since, nor of changes made with the
    window; use I(force) then.
  - In check mode the profile and the port name are checked and the frames
    that would be sent are returned in hex; the port is not opened.
  - In diff mode the values are shown against those of the port's record.
options:
  port:
    description:
      - The port the controller is on, as C(dalmora-cli --port) takes it, on
        the host the task runs on; a device (C(/dev/ttyUSB0), C(ttyUSB0)), a
        stable name (C(/dev/serial/by-id/...)), or a gateway
        (C(tcp://HOST:PORT), C(rfc2217://HOST:PORT)).
    type: str
    required: true
  profile:
    description:
      - The profile file to apply, on the host the task runs on.
      - With I(values), the values are written into this file first (it is
        made with C(profile init) when missing; only keys whose text differs
        are written). In check mode the file is not written.
    type: path
  values:
    description:
      - The profile's values as a dictionary, keys as in the profile
        (C(Open), C(Close), C(Video), C(Rgb), C(BaudRate), C(Parity),
        C(ShutdownDelay), C(ScreenLink), C(ProjectorLink)).
      - Without I(profile) they are written to a private profile made for the
        run (its other keys the defaults of C(profile init)).
      - A null value fails the task before anything is written or sent.
    type: dict
  force:
    description:
      - Send even when the port's apply record holds the same frames.
    type: bool
    default: false
  retries:
    description:
      - How often a step whose answer does not come in time is sent again
        (C(--retries), 0 to 10; check mode refuses other numbers as the real
        run does).
    type: int
    default: 0
  timeout:
    description:
      - Seconds to wait for each answer (C(--timeout)); the command line's
        default when not given.
    type: float
  cli:
    description:
      - The command line to run; a name is looked up on the PATH.
    type: path
    default: dalmora-cli
requirements:
  - C(dalmora-cli) (the C(dalmora) package) on the host the task runs on.
notes:
  - Runs C(dalmora-cli) on the host the task runs on; delegated to
    C(localhost) that is the control node, reaching gateways over the
    network. One call of C(dalmora-cli) a room when the profile already
    holds I(values); a profile is written only when a value differs.
  - Messages are English whatever the host's locale, as whole sentences;
    C(dalmora-cli) runs with C(--lang en), and a failure's C(msg) is its
    explanation on standard error. Values of a profile are quoted as the
    file holds them.
  - A failure after some steps were confirmed reports C(changed), with
    those steps in I(steps_done).
  - The apply record is C($XDG_STATE_HOME/dalmora/applied.json)
    (C(~/.local/state/dalmora/applied.json)) of the user the module runs as.
attributes:
  check_mode:
    description: Checks the profile, the port name and every option as the
      real run does, and returns the frames that would be sent; opens no port
      and writes no profile.
    support: full
  diff_mode:
    description: Shows the profile's values against those of the port's
      apply record.
    support: full
author:
  - Dalmora developers (@dalmora)
"""

EXAMPLES = r"""
- name: Apply the room's profile to its local adapter
  dalmora.rooms.apply:
    port: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
    profile: /etc/dalmora/room.ini

- name: Apply values from the inventory through the room's gateway
  dalmora.rooms.apply:
    port: "tcp://{{ gateway }}:3001"
    values:
      Open: "{{ open_code }}"
      Close: "{{ close_code }}"
      Video: "7E 02"
      Rgb: "7E 03"
      ShutdownDelay: 5
      ScreenLink: "on"
    retries: 1
  delegate_to: localhost

- name: Send again after the controller was replaced
  dalmora.rooms.apply:
    port: ttyUSB0
    profile: room12.ini
    force: true
"""

RETURN = r"""
rc:
  description: The exit code of dalmora-cli (0 also when nothing was sent).
  returned: always
  type: int
skipped_send:
  description: True when the port's record held the same frames and nothing was sent.
  returned: always
  type: bool
frames:
  description: The frames in hex, in sending order, that the controller confirmed (in check
    mode, that would be sent).
  returned: always
  type: list
  elements: str
  sample: ["7E 04 00 05 7E 01 0A", "7E 03 00 08 02 01"]
digest:
  description: The SHA-256 of the frames, as the apply record keeps it; null when the
    profile could not be read.
  returned: always
  type: str
last_record:
  description: The port's apply record before the task; null when there is none or the
    profile could not be read.
  returned: always
  type: dict
steps_done:
  description: The steps that the controller confirmed (C(download), C(delay), C(screen),
    C(projector)), also when a later step failed; empty in check mode and when nothing was sent.
  returned: always
  type: list
  elements: str
  sample: ["download", "delay"]
profile_changed:
  description: True when the values were (or, in check mode, would be) written into I(profile).
  returned: always
  type: bool
cli:
  description: The JSON object that dalmora-cli printed.
  returned: always
  type: dict
"""


import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.dalmora.rooms.plugins.module_utils.dalmora_cli import (
    CLI_OPTION, PROFILE_KEYS, diff_text, ensure_profile, failure_text, holds, plain_profile,
    run_cli, same_value, sentences, wanted_values)

# What messages call the profile made for a run from values alone.
MADE_FROM_VALUES = "the profile made from the values given"


def record_values(record):
    values = (record or {}).get("values") or {}
    return dict((key, values.get(key)) for key in PROFILE_KEYS)


def applied_values(result):
    values = dict(result.get("codeSet") or {})
    values.update(result.get("linkage") or {})
    return dict((key, values.get(key)) for key in PROFILE_KEYS)


def json_text(text):
    return json.dumps(text, ensure_ascii=False)[1:-1]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            port=dict(type="str", required=True),
            profile=dict(type="path"),
            values=dict(type="dict"),
            force=dict(type="bool", default=False),
            retries=dict(type="int", default=0),
            timeout=dict(type="float"),
            cli=CLI_OPTION,
        ),
        required_one_of=[("profile", "values")],
        supports_check_mode=True,
    )
    params = module.params
    port = params["port"]
    named = params["profile"]
    wanted = wanted_values(module, params["values"])
    shown = named or MADE_FROM_VALUES

    # The profile that is applied: the named one when it holds the values
    # (nothing written, one call of dalmora-cli), else the named one written
    # first, or in check mode (and without a name) a private copy.
    profile = named
    hide = None
    profile_changed = False
    if wanted and not (named and holds(plain_profile(named), wanted)):
        if named and not module.check_mode:
            profile_changed = ensure_profile(module, named, wanted)[0]
        else:
            if named:
                profile_changed = ensure_profile(module, named, wanted, write=False)[0]
            profile = os.path.join(module.tmpdir, "room.ini")
            if named and os.path.exists(named):
                import shutil
                shutil.copyfile(named, profile)
            ensure_profile(module, profile, wanted, shown=shown)
            hide = (json_text(profile), json_text(shown))

    common = ["--port", port, "--profile", profile]
    # The same options in check mode as in the real run, so that check mode
    # refuses what the real run refuses.
    timing = ["--retries", str(params["retries"])]
    if params["timeout"] is not None:
        timing += ["--timeout", repr(params["timeout"])]

    if module.check_mode:
        args = ["apply", "--dry-run"] + common + timing
    else:
        args = ["apply"] + common + timing
        if not params["force"]:
            args.append("--skip-if-applied")
    rc, out, err = run_cli(module, args, hide)
    if hide and isinstance(out.get("codeSet"), dict):
        out["codeSet"]["file"] = shown
    steps = out.get("steps") or []
    done = [step for step in steps if step.get("confirmed")]
    frames = []
    for step in done:
        frames.extend(step.get("sent") or [])
    record_key = out.get("recordKey", port)

    result = dict(rc=rc, cli=out, digest=out.get("digest"), last_record=out.get("lastRecord"),
                  profile_changed=profile_changed)
    if module._diff and "codeSet" in out:
        result["diff"] = dict(
            before=diff_text(record_values(out.get("lastRecord"))),
            after=diff_text(applied_values(out)),
            before_header="%s (apply record)" % record_key,
            after_header=named or MADE_FROM_VALUES)

    if rc != 0:
        # Whatever was confirmed before the failure is on the controller:
        # the task changed it.
        module.fail_json(msg=failure_text(out, err), changed=profile_changed or bool(done),
                         error=out.get("error"), port=port, steps_done=[s.get("name") for s in done],
                         frames=frames, skipped_send=False, stderr=err, **result)

    # The tool's own reading of the profile must be the wanted values.
    read = applied_values(out)
    differ = sorted(key for key, text in wanted.items() if not same_value(key, read.get(key), text))
    if differ:
        module.fail_json(
            msg="dalmora-cli read other values from %s than those given: %s." % (shown, ", ".join(differ)),
            changed=profile_changed or bool(done), steps_done=[s.get("name") for s in done],
            frames=frames, skipped_send=False, **result)

    if module.check_mode:
        same = bool(out.get("sameAsRecord"))
        skipped = same and not params["force"]
        result.update(changed=not skipped or profile_changed, skipped_send=skipped,
                      frames=out.get("frames", []), steps_done=[])
        if skipped:
            result["msg"] = "Would send nothing: the record of %s holds these frames." % record_key
        else:
            result["msg"] = "Would send %d frames to %s." % (len(result["frames"]), record_key)
        module.exit_json(**result)

    skipped = bool(out.get("skipped"))
    result.update(changed=not skipped or profile_changed, skipped_send=skipped, frames=frames,
                  steps_done=[s.get("name") for s in done])
    if skipped:
        result["msg"] = "Nothing sent: the record of %s holds these frames." % record_key
    else:
        result["msg"] = "Applied to %s: %d %s confirmed." % (
            record_key, len(done), "step" if len(done) == 1 else "steps")
    for line in err.strip().splitlines():
        module.warn(sentences([line]))
    if (out.get("linkage") or {}).get("section") is False:
        module.warn("%s has no [Linkage] section: the code set alone was applied." % shown)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
