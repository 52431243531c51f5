#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 VNAppRepo developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: app_info
short_description: Read the VNAppRepo register
version_added: "1.0.0"
description:
  - Returns the applications of the managed host's VNAppRepo register, all of them or those
    whose product ID (PID) matches a glob, with every value and extension value.
  - Works through the Python binding C(vnapprepo) where it is installed, otherwise through the
    C(apprepo) command.
author:
  - VNAppRepo developers (@vnapprepo)
options:
  pid:
    description:
      - A shell-style glob (C(*), C(?), C([...])) the PIDs must match, letter case included.
      - All applications when left out.
    type: str
    default: "*"
attributes:
  check_mode:
    support: full
    description: Reads only; runs the same in check mode.
  diff_mode:
    support: none
    description: Changes nothing, so there is nothing to show.
requirements:
  - python3-vnapprepo (the Python binding) or the apprepo command on the managed host
seealso:
  - module: vnapprepo.register.app
'''

EXAMPLES = r'''
- name: Everything the register holds
  vnapprepo.register.app_info:
  register: apps

- name: The applications whose PID begins with "ed"
  vnapprepo.register.app_info:
    pid: "ed*"
  register: editors

- name: Show their versions
  ansible.builtin.debug:
    msg: "{{ editors.applications | items2dict(key_name='pid', value_name='version') }}"
'''

RETURN = r'''
applications:
  description: The matching applications, the most recently registered first.
  returned: always
  type: list
  elements: dict
  contains:
    pid:
      description: The product ID.
      type: str
    version:
      description: The version.
      type: str
    path:
      description: The application's folder.
      type: str
    name:
      description: The descriptive value Name.
      type: str
    main:
      description: The descriptive value Main.
      type: str
    exccmd:
      description: The descriptive value Exccmd.
      type: str
    svc_id:
      description: The descriptive value SvcID.
      type: str
    svc_bin:
      description: The descriptive value SvcBin.
      type: str
    event_plan:
      description: The descriptive value EventPlan.
      type: str
    ext:
      description: The extension values, name (without C(ext_)) to value.
      type: dict
    installed:
      description: When the register's change log last saw it registered anew (UTC, as apprepo log
        shows it); empty where the log knows none or the apprepo command is not on the host.
      type: str
    changed:
      description: When the change log last saw it change (UTC); empty where it knows none.
      type: str
  sample:
    - pid: ed
      version: "1.0"
      path: 'C:\Apps\Ed'
      name: Editor
      main: 'C:\Apps\Ed\ed.exe'
      exccmd: ""
      svc_id: ""
      svc_bin: ""
      event_plan: ""
      ext: {Channel: stable}
      installed: "2027-01-05T03:30:37.123Z"
      changed: "2027-01-05T03:30:37.123Z"
pids:
  description: The PIDs of I(applications), in the same order.
  returned: always
  type: list
  elements: str
  sample: [ed]
access:
  description: How the register was reached, through the Python binding or the apprepo command.
  returned: always
  type: str
  sample: binding
'''

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vnapprepo.register.plugins.module_utils.access import (
    RegisterUnavailable, add_dates, matching, open_register)

GLOB = re.compile(r"[*?\[]")


def main():
    module = AnsibleModule(
        argument_spec=dict(pid=dict(type="str", default="*")),
        supports_check_mode=True,
    )
    pattern = module.params["pid"]
    try:
        register = open_register(module)
        if GLOB.search(pattern):
            applications = matching(register.all(), pattern)
        else:
            # One PID: one lookup, not the whole register.
            app = register.get(pattern) if pattern and ";" not in pattern else None
            applications = [app] if app else []
        add_dates(module, applications)
    except RegisterUnavailable as error:
        module.fail_json(msg=str(error))
    module.exit_json(changed=False, applications=applications, pids=[app["pid"] for app in applications],
                     access=register.name)


if __name__ == "__main__":
    main()
