#!/usr/bin/python
# -*- coding: utf-8 -*-
# MIT licence; see the LICENSE file of the collection.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: profile
short_description: Keep a room profile's values
version_added: "1.0.0"
description:
  - Makes a profile file hold the given values, through C(dalmora-cli profile
    init) (when the file is missing) and C(dalmora-cli profile set) (for each
    key whose text differs). Nothing is written when every value is already
    there; every other line of the file is kept byte for byte.
  - A value is compared as text with the file's, so C(ShutdownDelay=5) and
    C(ShutdownDelay=5分钟) differ although both mean five minutes.
  - A value that the command line refuses fails the task with its message and
    exit code; the file keeps what was written before it.
options:
  path:
    description:
      - The profile file on the host the task runs on.
    type: path
    required: true
  values:
    description:
      - The values, keys as in the profile (C(Open), C(Close), C(Video),
        C(Rgb), C(BaudRate), C(Parity), C(ShutdownDelay), C(ScreenLink),
        C(ProjectorLink)), letter case aside. C(true) and C(false) are
        written as C(on) and C(off); a null value fails the task before
        anything is written.
    type: dict
    required: true
  cli:
    description:
      - The command line to run; a name is looked up on the PATH.
    type: path
    default: dalmora-cli
attributes:
  check_mode:
    description: Returns the keys that would be written; writes nothing.
    support: full
  diff_mode:
    description: Shows the profile's values before and after the task.
    support: full
requirements:
  - C(dalmora-cli) (the C(dalmora) package) on the host the task runs on.
notes:
  - Messages are English whatever the host's locale, as whole sentences
    (C(dalmora-cli) runs with C(--lang en)).
  - When the file is plain (each key once, as C(profile init) and
    C(profile set) write it) and holds every value, it is read without
    running C(dalmora-cli); otherwise C(dalmora-cli profile show) reads it.
author:
  - Dalmora developers (@dalmora)
"""

EXAMPLES = r"""
- name: The room's profile from inventory variables
  dalmora.rooms.profile:
    path: "/srv/rooms/{{ inventory_hostname }}.ini"
    values:
      Open: "{{ open_code }}"
      Close: "{{ close_code }}"
      Video: "7E 02"
      Rgb: "7E 03"
      BaudRate: 9600
      ShutdownDelay: "{{ shutdown_delay | default(5) }}"
      ScreenLink: "on"
      ProjectorLink: "off"
"""

RETURN = r"""
created:
  description: True when the file was made with profile init.
  returned: always
  type: bool
keys_set:
  description: The keys written (or to be written, in check mode).
  returned: always
  type: list
  elements: str
values:
  description: The profile's values after the task, keys as in the profile; null for a key
    that the file does not hold.
  returned: always
  type: dict
path:
  description: The profile file, as given in I(path).
  returned: always
  type: str
  sample: /srv/rooms/room12.ini
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.dalmora.rooms.plugins.module_utils.dalmora_cli import (
    CLI_OPTION, diff_text, ensure_profile, wanted_values)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True),
            values=dict(type="dict", required=True),
            cli=CLI_OPTION,
        ),
        supports_check_mode=True,
    )
    path = module.params["path"]
    wanted = wanted_values(module, module.params["values"])
    created = not os.path.exists(path)
    changed, before, after, keys = ensure_profile(module, path, wanted,
                                                  write=not module.check_mode)
    result = dict(changed=changed, created=created, keys_set=keys, values=after, path=path)
    if module._diff:
        result["diff"] = dict(before=diff_text(before), after=diff_text(after),
                              before_header=path, after_header=path)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
