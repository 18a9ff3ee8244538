#!/usr/bin/python
# -*- coding: utf-8 -*-
# MIT licence; see the LICENSE file of the collection.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: ports_info
short_description: The host's serial ports with their stable names
version_added: "1.0.0"
description:
  - Lists the serial ports of the host the task runs on, as C(dalmora-cli
    ports --json) gives them, with the udev links that stay the same when an
    adapter comes back under another device name
    (C(/dev/serial/by-id/...) after the adapter, C(/dev/serial/by-path/...)
    after its socket). Put a stable name in the inventory as the room's port.
options:
  cli:
    description:
      - The command line to run; a name is looked up on the PATH.
    type: path
    default: dalmora-cli
attributes:
  check_mode:
    description: Lists the ports as in a real run; the module changes nothing.
    support: full
requirements:
  - C(dalmora-cli) (the C(dalmora) package) on the host the task runs on.
notes:
  - Messages are English whatever the host's locale (C(dalmora-cli) runs
    with C(--lang en)).
author:
  - Dalmora developers (@dalmora)
"""

EXAMPLES = r"""
- name: The room PC's serial ports
  dalmora.rooms.ports_info:
  register: serial

- name: The first adapter's stable name
  ansible.builtin.debug:
    msg: "{{ (serial.ports | selectattr('byId') | first).byId[0] }}"
"""

RETURN = r"""
ports:
  description: One entry a port.
  returned: always
  type: list
  elements: dict
  contains:
    name:
      description: The device's name (C(ttyUSB0)).
      type: str
    path:
      description: The device (C(/dev/ttyUSB0)).
      type: str
    description:
      description: The adapter's product, or null.
      type: str
    manufacturer:
      description: The adapter's maker, or null.
      type: str
    vendorId:
      description: The USB vendor id in hex, or null.
      type: str
    productId:
      description: The USB product id in hex, or null.
      type: str
    serialNumber:
      description: The adapter's serial number, or null.
      type: str
    byId:
      description: The device's links in /dev/serial/by-id.
      type: list
      elements: str
    byPath:
      description: The device's links in /dev/serial/by-path.
      type: list
      elements: str
stable_names:
  description: For each port with a stable name, its device and its first by-id (else by-path) link.
  returned: always
  type: dict
  sample: {"/dev/ttyUSB0": "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.dalmora.rooms.plugins.module_utils.dalmora_cli import (
    CLI_OPTION, fail_from_cli, run_cli)


def main():
    module = AnsibleModule(argument_spec=dict(cli=CLI_OPTION), supports_check_mode=True)
    rc, result, err = run_cli(module, ["ports"])
    if rc != 0:
        fail_from_cli(module, rc, result, err)
    ports = result.get("ports") or []
    stable = {}
    for port in ports:
        names = (port.get("byId") or []) + (port.get("byPath") or [])
        if names:
            stable[port.get("path")] = names[0]
    module.exit_json(changed=False, ports=ports, stable_names=stable)


if __name__ == "__main__":
    main()
