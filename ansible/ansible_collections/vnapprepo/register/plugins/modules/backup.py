#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 VNAppRepo developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: backup
short_description: Back the VNAppRepo register up to a file, or restore it from one
version_added: "1.0.0"
description:
  - Keeps a backup file of the managed host's whole VNAppRepo register (C(apprepo backup)), or
    puts the register back from one (C(apprepo restore)).
  - A backup is one state a change left, taken under the register's shared lock. A restore checks
    the file first and replaces the register in one step, so that programs reading it see it
    before or after, never half-written; a change cut short beside the old register is not applied
    to the restored one. A damaged file, or one that is no register, is refused and the task fails
    with the reason.
  - Reports C(changed) only when the file (I(state=present)) or the register (I(state=restored))
    changes; the register is compared with the file through a backup of its own first.
  - Runs the C(apprepo) command on the managed host (the library has no call for either). Which
    register is used follows the library, for example C(VNAPPREPO_PREFIX) on Linux.
author:
  - VNAppRepo developers (@vnapprepo)
options:
  path:
    description: The backup file on the managed host.
    type: path
    required: true
  state:
    description:
      - C(present) makes I(path) a backup of the register as it is now (written when it is missing
        or holds another state).
      - C(restored) makes the register what I(path) holds (restored when it holds another state).
    type: str
    choices: [present, restored]
    default: present
attributes:
  check_mode:
    support: full
    description:
      - Reports whether the file or the register would change, without changing either. With
        I(state=restored) the file is checked too (C(apprepo check)).
  diff_mode:
    support: none
    description: The files are binary; compare them with C(apprepo export).
requirements:
  - the apprepo command on the managed host
seealso:
  - module: vnapprepo.register.app
  - module: vnapprepo.register.app_info
'''

EXAMPLES = r'''
- name: Back the register up before the roll-out
  vnapprepo.register.backup:
    path: /var/backups/vnapprepo/AppRepo.info

- name: Put it back when the roll-out failed
  vnapprepo.register.backup:
    path: /var/backups/vnapprepo/AppRepo.info
    state: restored
'''

RETURN = r'''
msg:
  description: What apprepo did, or why nothing needed doing.
  returned: always
  type: str
  sample: backed up 2 applications (176 bytes) to /var/backups/vnapprepo/AppRepo.info
path:
  description: The backup file.
  returned: always
  type: str
  sample: /var/backups/vnapprepo/AppRepo.info
'''

import filecmp
import os

from ansible.module_utils.basic import AnsibleModule

# apprepo's exit code when there is no register to back up yet, among other causes.
_CLI_NOT_ACCESSIBLE = 3


def _run(module, program, *arguments):
    rc, out, err = module.run_command([program] + list(arguments), encoding="utf-8")
    return rc, out.strip(), err.strip()


def _failed(module, command, rc, err, path):
    reason = err[len("apprepo: "):] if err.startswith("apprepo: ") else err
    module.fail_json(msg="apprepo %s exited with %d: %s" % (command, rc, reason), path=path)


def main():
    module = AnsibleModule(
        argument_spec=dict(path=dict(type="path", required=True),
                           state=dict(type="str", choices=["present", "restored"], default="present")),
        supports_check_mode=True,
    )
    path, state = module.params["path"], module.params["state"]
    program = module.get_bin_path("apprepo")
    if not program:
        module.fail_json(msg="no apprepo command on the PATH (install apprepo)", path=path)

    # The register as it is now, as one consistent state, to compare with the file.
    current = os.path.join(module.tmpdir, "register.now")
    rc, out, err = _run(module, program, "backup", "--", current)
    if rc == _CLI_NOT_ACCESSIBLE and state == "restored" and "no register at" in err:
        current = None  # nothing to compare: any backup differs
    elif rc != 0:
        _failed(module, "backup", rc, err, path)
    same = current is not None and os.path.isfile(path) and filecmp.cmp(current, path, shallow=False)

    if state == "present":
        if same:
            module.exit_json(changed=False, msg="%s already holds the register as it is" % path, path=path)
        if not module.check_mode:
            module.atomic_move(current, path)
        module.exit_json(changed=True, msg=out.replace(current, path), path=path)

    if not os.path.isfile(path):
        module.fail_json(msg="no backup file %s to restore from" % path, path=path)
    if same:
        module.exit_json(changed=False, msg="the register already holds what %s holds" % path, path=path)
    if module.check_mode:
        rc, out, err = _run(module, program, "check", "--", path)
        if rc != 0:
            _failed(module, "check", rc, err or out, path)
        module.exit_json(changed=True, msg="the register would be restored from %s" % path, path=path)
    rc, out, err = _run(module, program, "restore", "--", path)
    if rc != 0:
        _failed(module, "restore", rc, err, path)
    module.exit_json(changed=True, msg=out, path=path)


if __name__ == "__main__":
    main()
