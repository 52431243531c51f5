"""The collection run as a fleet: several hosts, each with a register of its own (local connection,
its own VNAPPREPO_PREFIX), driven by the playbooks of playbooks/.

Needs VNAPPREPO_LIBRARY (the library under test) and APPREPO_CLI (the apprepo program built with
it); the binding is taken from bindings/python/src.
"""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
PLAYBOOKS = HERE / "playbooks"
BINDING = ROOT / "bindings" / "python" / "src"
FACTS = ROOT / "bindings" / "python" / "facts"
sys.path.insert(0, str(BINDING))
import vnapprepo  # noqa: E402

LIBRARY = os.environ.get("VNAPPREPO_LIBRARY", "")
CLI = os.environ.get("APPREPO_CLI", "apprepo")

# Host, how its module reaches the register, and its own variables after the roll-out: web2 moves
# to 2.0 on the beta channel, db1 drops the editor.
FLEET = {
    "web1": ("binding", {}),
    "web2": ("binding", {"ed_version": "2.0", "ed_channel": "beta"}),
    "web3": ("cli", {}),
    "db1": ("binding", {"ed_state": "absent"}),
}


def host_environment(prefix: Path, access: str) -> dict:
    environment = {"VNAPPREPO_PREFIX": str(prefix), "PYTHONPATH": str(BINDING),
                   "PATH": f"{Path(CLI).resolve().parent}:{os.environ['PATH']}",
                   "VNAPPREPO_LIBRARY": LIBRARY}
    if access == "cli":
        # The binding is there but finds no library: the module falls back to apprepo.
        environment["VNAPPREPO_LIBRARY"] = str(prefix / "no-such-library.so")
    return environment


def write_inventory(path: Path, work: Path, rollout: bool) -> None:
    hosts = {}
    for host, (access, changes) in FLEET.items():
        variables = {"vnapprepo_environment": host_environment(work / host, access),
                     "expected_access": access, "vnapprepo_fact_path": str(FACTS)}
        if rollout:
            variables.update(changes)
        hosts[host] = variables
    unusable = {"unusable_binding": {"vnapprepo_environment": host_environment(work / "unusable", "binding")},
                "unusable_cli": {"vnapprepo_environment": host_environment(work / "unusable", "cli")}}
    inventory = {"all": {
        "vars": {"ansible_connection": "local", "ansible_python_interpreter": "/usr/bin/python3"},
        "children": {"fleet": {"hosts": hosts}, "unusable": {"hosts": unusable}}}}
    # JSON is YAML: no YAML writer needed.
    path.write_text(json.dumps(inventory, indent=2))


@pytest.fixture(scope="module")
def fleet(tmp_path_factory):
    work = tmp_path_factory.mktemp("fleet")
    for host in FLEET:
        # As an installer does: the library creates no folders.
        subprocess.run([CLI, "init"], env={**os.environ, "VNAPPREPO_PREFIX": str(work / host)},
                       check=True, capture_output=True)
    write_inventory(work / "initial.yml", work, rollout=False)
    write_inventory(work / "rollout.yml", work, rollout=True)
    environment = {
        **os.environ,
        "ANSIBLE_COLLECTIONS_PATH": str(ROOT / "ansible"),
        "ANSIBLE_STDOUT_CALLBACK": "fleet_json",
        "ANSIBLE_CALLBACK_PLUGINS": str(HERE / "callback_plugins"),
        "ANSIBLE_LOCAL_TEMP": str(work / "tmp"),
        "ANSIBLE_REMOTE_TEMP": str(work / "tmp"),
        "ANSIBLE_NOCOLOR": "1",
        "ANSIBLE_RETRY_FILES_ENABLED": "0",
        "ANSIBLE_CONFIG": str(work / "no-ansible.cfg"),
        "ANSIBLE_LOCALHOST_WARNING": "0",
    }
    return work, environment


def play(fleet, playbook, inventory, *options):
    """The json callback's document of one ansible-playbook run, after checking it ran."""
    work, environment = fleet
    done = subprocess.run(["ansible-playbook", "-i", str(work / inventory), str(PLAYBOOKS / playbook), *options],
                          env=environment, capture_output=True, text=True)
    assert done.returncode == 0, f"{playbook} failed:\n{done.stdout[-6000:]}\n{done.stderr[-3000:]}"
    return json.loads(done.stdout)


def changed_hosts(document):
    return {host for host, stats in document["stats"].items() if stats["changed"]}


def register_of(fleet, host):
    os.environ["VNAPPREPO_PREFIX"] = str(fleet[0] / host)
    return {app.pid: app for app in vnapprepo.Register(LIBRARY or None).applications()}


def task_results(document, task_name):
    for one_play in document["plays"]:
        for task in one_play["tasks"]:
            if task["task"]["name"] == task_name:
                return task["hosts"]
    raise AssertionError(f"no task {task_name!r} ran")


def test_fleet(fleet):
    # Every host gets the editor.
    first = play(fleet, "fleet.yml", "initial.yml")
    assert changed_hosts(first) == set(FLEET)
    for host in FLEET:
        app = register_of(fleet, host)["ed"]
        assert (app.version, app.path, app.main, app.ext) == (
            "1.0", "C:\\Apps\\Ed", "C:\\Apps\\Ed\\ed.exe", {"Channel": "stable"})

    # The roll-out in check mode: reported, shown, not done.
    checked = play(fleet, "fleet.yml", "rollout.yml", "--check", "--diff")
    assert changed_hosts(checked) == {"web2", "db1"}
    diffs = task_results(checked, "Register the editor (or remove it where the inventory says so)")
    assert diffs["web2"]["diff"]["before"]["version"] == "1.0"
    assert diffs["web2"]["diff"]["after"]["version"] == "2.0"
    assert diffs["db1"]["diff"]["after"] == {}
    assert all(register_of(fleet, host)["ed"].version == "1.0" for host in FLEET)

    # The roll-out: one host changes, one drops the editor.
    rolled = play(fleet, "fleet.yml", "rollout.yml")
    assert changed_hosts(rolled) == {"web2", "db1"}
    assert register_of(fleet, "web2")["ed"].version == "2.0"
    assert register_of(fleet, "web2")["ed"].ext == {"Channel": "beta"}
    assert "ed" not in register_of(fleet, "db1")
    assert register_of(fleet, "web3")["ed"].version == "1.0"

    # Again: nothing left to change anywhere.
    again = play(fleet, "fleet.yml", "rollout.yml")
    assert changed_hosts(again) == set()
    assert all(again["stats"][host]["ok"] >= 2 for host in FLEET)

    # Which hosts have the editor below 2.0, from the facts each register gave.
    report = play(fleet, "report.yml", "rollout.yml", "-e", json.dumps({"expected_old_hosts": ["web1", "web3"]}))
    answer = task_results(report, "Hosts with ed below version 2.0")["localhost"]["msg"]
    assert answer == ["web1", "web3"]


def test_failures_name_their_cause(fleet):
    # The unusable hosts have no register folder; the playbook asserts each message.
    document = play(fleet, "failures.yml", "initial.yml")
    assert {host: stats["failures"] for host, stats in document["stats"].items()} == {"unusable_binding": 0, "unusable_cli": 0}
    assert all(stats["ignored"] == 4 for stats in document["stats"].values())


def test_backup_and_restore(fleet):
    # The playbook asserts each step; a backup then a restore leaves every register as it was.
    before = {host: register_of(fleet, host) for host in FLEET}
    document = play(fleet, "backup.yml", "rollout.yml")
    assert all(stats["failures"] == 0 and stats["ignored"] == 1 for stats in document["stats"].values())
    assert {host: register_of(fleet, host) for host in FLEET} == before


@pytest.mark.parametrize("module", ["vnapprepo.register.app", "vnapprepo.register.app_info",
                                    "vnapprepo.register.backup"])
def test_ansible_doc_reads_each_module(fleet, module):
    done = subprocess.run(["ansible-doc", "--json", "-t", "module", module], env=fleet[1],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    documentation = json.loads(done.stdout)[module]
    assert documentation["doc"]["short_description"]
    assert documentation["examples"].strip() and documentation["return"]
    listed = subprocess.run(["ansible-doc", "-l", "vnapprepo.register"], env=fleet[1], capture_output=True, text=True)
    assert module in listed.stdout


# The sanity tests of ansible-test that need nothing from a package index (the others build a
# virtual environment from one).
OFFLINE_SANITY = [
    "action-plugin-docs", "compile", "empty-init", "future-import-boilerplate", "line-endings",
    "metaclass-boilerplate", "no-assert", "no-basestring", "no-dict-iteritems", "no-dict-iterkeys",
    "no-dict-itervalues", "no-get-exception", "no-illegal-filenames", "no-main-display",
    "no-smart-quotes", "no-unicode-literals", "replace-urlopen", "shebang", "symlinks",
    "use-argspec-type-path", "use-compat-six",
]


def test_ansible_test_sanity(tmp_path):
    # On a copy: ansible-test writes its output into the collection.
    collection = tmp_path / "ansible_collections" / "vnapprepo" / "register"
    shutil.copytree(ROOT / "ansible" / "ansible_collections" / "vnapprepo" / "register", collection,
                    ignore=shutil.ignore_patterns("__pycache__"))
    python = "%d.%d" % sys.version_info[:2]
    tests = [option for name in OFFLINE_SANITY for option in ("--test", name)]
    done = subprocess.run(["ansible-test", "sanity", "--local", "--python", python, *tests], cwd=collection,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
