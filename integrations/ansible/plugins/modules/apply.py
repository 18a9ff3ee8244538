#!/usr/bin/python
# -*- coding: utf-8 -*-
# MIT licence; see the LICENSE file of the dalmora sources.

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
    type: dict
  force:
    description:
      - Send even when the port's apply record holds the same frames.
    type: bool
    default: false
  retries:
    description:
      - How often a step whose answer does not come in time is sent again
        (C(--retries), 0 to 10).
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
notes:
  - Runs C(dalmora-cli) on the host the task runs on; delegated to
    C(localhost) that is the control node, reaching gateways over the
    network.
  - The apply record is C($XDG_STATE_HOME/dalmora/applied.json)
    (C(~/.local/state/dalmora/applied.json)) of the user the module runs as.
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
author:
  - Dalmora developers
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
  description: The frames of the apply in hex, in sending order.
  returned: always
  type: list
  elements: str
  sample: ["7E 04 00 05 7E 01 0A", "7E 03 00 08 02 01"]
digest:
  description: The SHA-256 of the frames, as the apply record keeps it.
  returned: when the profile could be read
  type: str
last_record:
  description: The port's apply record before the task, or null.
  returned: when the profile could be read
  type: dict
cli:
  description: The JSON object that dalmora-cli printed.
  returned: always
  type: dict
"""

import os
import shutil

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.dalmora.rooms.plugins.module_utils.dalmora_cli import (
    CLI_OPTION, PROFILE_KEYS, diff_text, ensure_profile, fail_from_cli, run_cli, wanted_values)


def record_values(record):
    values = (record or {}).get("values") or {}
    return dict((key, values.get(key)) for key in PROFILE_KEYS)


def applied_values(result):
    values = dict(result.get("codeSet") or {})
    values.update(result.get("linkage") or {})
    return dict((key, values.get(key)) for key in PROFILE_KEYS)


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
    profile = params["profile"]
    wanted = wanted_values(module, params["values"])

    profile_changed = False
    if wanted:
        if profile and not module.check_mode:
            profile_changed = ensure_profile(module, profile, wanted)[0]
        else:
            # A private copy: the named profile is not written in check mode.
            if profile:
                profile_changed = ensure_profile(module, profile, wanted, write=False)[0]
            private = os.path.join(module.tmpdir, "room.ini")
            if profile and os.path.exists(profile):
                shutil.copyfile(profile, private)
            ensure_profile(module, private, wanted)
            profile = private

    common = ["--port", port, "--profile", profile]
    timing = ["--retries", str(params["retries"])]
    if params["timeout"] is not None:
        timing += ["--timeout", repr(params["timeout"])]

    plan = None
    if module.check_mode or module._diff:
        rc, plan, err = run_cli(module, ["apply", "--dry-run"] + common)
        if rc != 0:
            fail_from_cli(module, rc, plan, err)

    result = dict(changed=False, rc=0, skipped_send=False)
    if plan is not None:
        result["frames"] = plan.get("frames", [])
        result["digest"] = plan.get("digest")
        result["last_record"] = plan.get("lastRecord")
        if module._diff:
            result["diff"] = dict(
                before=diff_text(record_values(plan.get("lastRecord"))),
                after=diff_text(applied_values(plan)),
                before_header="%s (apply record)" % plan.get("recordKey", port),
                after_header=params["profile"] or "the values given")
    if module.check_mode:
        same = bool(plan.get("sameAsRecord"))
        result["changed"] = params["force"] or not same or profile_changed
        result["skipped_send"] = same and not params["force"]
        result["cli"] = plan
        result["msg"] = ("would send nothing: the port's record holds these frames"
                         if result["skipped_send"] else
                         "would send %d frames" % len(result["frames"]))
        module.exit_json(**result)

    args = ["apply"] + common + timing
    if not params["force"]:
        args.append("--skip-if-applied")
    rc, applied, err = run_cli(module, args)
    if rc != 0:
        fail_from_cli(module, rc, applied, err, port=port, digest=applied.get("digest"))
    skipped = bool(applied.get("skipped"))
    frames = []
    for step in applied.get("steps") or []:
        frames.extend(step.get("sent") or [])
    result.update(
        changed=not skipped or profile_changed,
        rc=rc,
        skipped_send=skipped,
        frames=frames if not skipped else [],
        digest=applied.get("digest"),
        last_record=applied.get("lastRecord"),
        cli=applied,
        msg=("nothing sent: %s has this profile on record" % applied.get("recordKey", port)
             if skipped else "applied to %s" % applied.get("recordKey", port)),
    )
    for line in err.strip().splitlines():
        module.warn(line)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
