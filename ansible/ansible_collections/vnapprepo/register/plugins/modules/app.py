#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 VNAppRepo developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: app
short_description: Register an application in the VNAppRepo register, or remove it
version_added: "1.0.0"
description:
  - Makes the managed host's VNAppRepo register hold an application under a product ID (PID)
    with the given version, path, descriptive values and extension values, or hold none.
  - Reports C(changed) only when the register changes. Options left out keep the values the
    register holds (a new registration starts from empty values).
  - Works through the Python binding C(vnapprepo) (package C(python3-vnapprepo)) where it is
    installed, otherwise through the C(apprepo) command. Which register is used follows the
    library, for example C(VNAPPREPO_PREFIX) on Linux (set it with the C(environment) keyword).
author:
  - VNAppRepo developers (@vnapprepo)
options:
  pid:
    description:
      - The application's product ID. Matched exactly, letter case included.
      - Must not be empty nor contain C(;).
    type: str
    required: true
  state:
    description:
      - C(present) registers the application (or changes it); C(absent) removes it with its
        extension values.
    type: str
    choices: [present, absent]
    default: present
  version:
    description: The application's version.
    type: str
  path:
    description:
      - The application's folder. C(%WinDrive%) stands for the root of the Windows drive
        (C(C:\) on Linux) and is stored replaced.
    type: str
  name:
    description: The descriptive value C(Name).
    type: str
  main:
    description: The descriptive value C(Main), the main program; C(%WinDrive%) is replaced as in I(path).
    type: str
  exccmd:
    description: The descriptive value C(Exccmd).
    type: str
  svc_id:
    description: The descriptive value C(SvcID).
    type: str
  svc_bin:
    description: The descriptive value C(SvcBin); C(%WinDrive%) is replaced as in I(path).
    type: str
  event_plan:
    description: The descriptive value C(EventPlan).
    type: str
  ext:
    description:
      - Extension values, name to value. Only the names given are set; an empty value empties
        one. Names are ASCII letters, digits and C(_) and match without regard to case.
      - Setting a value defines the field for every application of the register.
      - Values are stored as text (numbers are converted).
    type: dict
attributes:
  check_mode:
    support: full
    description: Reports what would change without changing the register.
  diff_mode:
    support: full
    description: Shows the registration before and after.
requirements:
  - python3-vnapprepo (the Python binding) or the apprepo command on the managed host
notes:
  - Each change is one call of the library; a task that changes both the descriptive values and
    extension values makes several, and another program may change the register in between.
seealso:
  - module: vnapprepo.register.app_info
'''

EXAMPLES = r'''
- name: Register the editor
  vnapprepo.register.app:
    pid: ed
    version: "1.0"
    path: '%WinDrive%Apps\Ed'
    name: Editor
    main: '%WinDrive%Apps\Ed\ed.exe'
    ext:
      Channel: stable

- name: Move it to version 1.1, keeping everything else
  vnapprepo.register.app:
    pid: ed
    version: "1.1"

- name: Remove it
  vnapprepo.register.app:
    pid: ed
    state: absent
'''

RETURN = r'''
app:
  description: The registration after the task; null when the application is not registered.
  returned: always
  type: dict
  sample:
    pid: ed
    version: "1.0"
    path: 'C:\Apps\Ed'
    name: Editor
    main: 'C:\Apps\Ed\ed.exe'
    exccmd: ""
    svc_id: ""
    svc_bin: ""
    event_plan: ""
    ext: {Channel: stable}
access:
  description: How the register was reached, through the Python binding or the apprepo command.
  returned: always
  type: str
  choices: [binding, cli]
  sample: binding
'''

import copy

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.six import string_types, integer_types
from ansible_collections.vnapprepo.register.plugins.module_utils.access import (
    EXPANDED, INFO_LABELS, RegisterUnavailable, check_ext_name, check_pid, empty_app, open_register)

FIELDS = ("version", "path")
DESCRIPTIVE = tuple(option for option, _label in INFO_LABELS)


def ext_text(module, name, value):
    if isinstance(value, bool) or not isinstance(value, string_types + integer_types + (float,)):
        module.fail_json(msg="the value of extension %r must be a text or a number, not %s" % (name, type(value).__name__))
    return value if isinstance(value, string_types) else str(value)


def checked_ext(module):
    """The extension values asked for, name to text, refused before the register is touched."""
    values = {}
    for name, value in (module.params["ext"] or {}).items():
        reason = check_ext_name(name)
        if reason:
            module.fail_json(msg=reason)
        values[name] = ext_text(module, name, value)
    return values


def desired_app(module, register, current, ext):
    """The registration the task asks for, and the extension values it sets."""
    params = module.params
    wanted = copy.deepcopy(current) if current else empty_app(params["pid"])
    for option in FIELDS + DESCRIPTIVE:
        value = params[option]
        if value is not None:
            wanted[option] = register.expand(value) if option in EXPANDED else value
    ext_changes = []
    for name, value in ext.items():
        # The field's own spelling, where the register has it.
        key = next((known for known in wanted["ext"] if known.lower() == name.lower()), name)
        if wanted["ext"].get(key, "") != value:
            wanted["ext"][key] = value
            ext_changes.append((key, value))
    return wanted, ext_changes


def main():
    module = AnsibleModule(
        argument_spec=dict(
            pid=dict(type="str", required=True),
            state=dict(type="str", default="present", choices=["present", "absent"]),
            version=dict(type="str"),
            path=dict(type="str"),
            name=dict(type="str"),
            main=dict(type="str"),
            exccmd=dict(type="str"),
            svc_id=dict(type="str"),
            svc_bin=dict(type="str"),
            event_plan=dict(type="str"),
            ext=dict(type="dict"),
        ),
        supports_check_mode=True,
    )
    pid = module.params["pid"]
    reason = check_pid(pid)
    if reason:
        module.fail_json(msg=reason)
    for option in FIELDS + DESCRIPTIVE:
        if "\0" in (module.params[option] or ""):
            module.fail_json(msg="%s contains a NUL character" % option)
    ext = checked_ext(module)
    try:
        register = open_register(module)
        current = register.get(pid)
        if module.params["state"] == "absent":
            wanted, ext_changes = None, []
            changed = current is not None
            if changed and not module.check_mode:
                register.remove(pid)
        else:
            wanted, ext_changes = desired_app(module, register, current, ext)
            reinstall = current is None or any(current[o] != wanted[o] for o in DESCRIPTIVE)
            moved = not reinstall and any(current[o] != wanted[o] for o in FIELDS)
            changed = reinstall or moved or bool(ext_changes)
            if not module.check_mode:
                if reinstall:
                    register.install(wanted)
                elif moved:
                    register.update(pid, wanted["version"], wanted["path"])
                for name, value in ext_changes:
                    register.ext_set(pid, name, value)
                if changed:
                    wanted = register.get(pid)
    except RegisterUnavailable as error:
        module.fail_json(msg=str(error))
    result = dict(changed=changed, app=wanted, access=register.name)
    if module._diff:
        result["diff"] = dict(before=current or {}, after=wanted or {},
                              before_header="%s (registered)" % pid if current else "%s (not registered)" % pid,
                              after_header="%s (registered)" % pid if wanted else "%s (not registered)" % pid)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
