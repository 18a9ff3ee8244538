"""The dalmora.rooms collection run by Debian's ansible-core against
simulated controllers: one dalmora-sim --link per inventory host, each host
reached with ansible_connection=local. What each simulator received is
counted from its own log ("<- " before every frame it read).

Environment (set by CTest): DALMORA_SOURCE, DALMORA_CLI, DALMORA_SIM.
"""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SOURCE = os.environ.get("DALMORA_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
CLI = os.environ.get("DALMORA_CLI", "dalmora-cli")
SIM = os.environ.get("DALMORA_SIM", "dalmora-sim")
COLLECTION = os.path.join(SOURCE, "integrations", "ansible")
ROOM_PCS = os.path.join(COLLECTION, "examples", "room-pcs")
DESK = os.path.join(COLLECTION, "examples", "desk")
HERE = os.path.dirname(os.path.abspath(__file__))

FRAMES_PER_APPLY = 8  # five of the code set, three linkage settings
RECAP = re.compile(r"^(\S+)\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)"
                   r"\s+skipped=(\d+)\s+rescued=(\d+)\s+ignored=(\d+)", re.M)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Sim:
    """One simulated controller behind a link in the scratch folder."""

    def __init__(self, folder, name, faults=()):
        self.link = os.path.join(folder, name)
        self.log = os.path.join(folder, name + ".sim.log")
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen([SIM, "--link", self.link] + list(faults),
                                            stdout=out, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.islink(self.link):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("dalmora-sim did not start: " + self.text())
            time.sleep(0.02)
        self.device = os.readlink(self.link)

    def text(self):
        with open(self.log, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def frames(self):
        return sum(1 for line in self.text().splitlines() if line.startswith("<- "))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Fleet(unittest.TestCase):
    """A scratch folder with its own state folder, collection path and
    Ansible configuration, and the simulators of the rooms."""

    def setUp(self):
        for tool in ("ansible-playbook", "ansible-doc"):
            if shutil.which(tool) is None:
                self.skipTest("%s is missing: scripts/install-deps.sh --for test" % tool)
        self.folder = tempfile.mkdtemp(prefix="dalmora-ansible-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.sims = {}
        self.addCleanup(self.stopSims)
        collections = os.path.join(self.folder, "collections", "ansible_collections", "dalmora")
        os.makedirs(collections)
        os.symlink(os.path.abspath(COLLECTION), os.path.join(collections, "rooms"))
        self.profiles = os.path.join(self.folder, "profiles")
        self.state = os.path.join(self.folder, "state")
        config = os.path.join(self.folder, "ansible.cfg")
        with open(config, "w") as cfg:
            cfg.write("[defaults]\nlocal_tmp = %s/tmp\nremote_tmp = %s/tmp\n"
                      "interpreter_python = /usr/bin/python3\nretry_files_enabled = false\n"
                      % (self.folder, self.folder))
        self.env = dict(os.environ)
        self.env.update({
            "ANSIBLE_CONFIG": config,
            "ANSIBLE_COLLECTIONS_PATH": os.path.join(self.folder, "collections"),
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_FORCE_COLOR": "0",
            "ANSIBLE_HOME": os.path.join(self.folder, "ansible-home"),
            "XDG_STATE_HOME": self.state,
            "PATH": os.path.dirname(os.path.abspath(CLI)) + os.pathsep + os.environ["PATH"],
            "LANG": "C.UTF-8",
        })

    def stopSims(self):
        for sim in self.sims.values():
            sim.stop()

    def startRooms(self, count, faults=None):
        faults = faults or {}
        for i in range(1, count + 1):
            name = "room%02d" % i
            self.sims[name] = Sim(self.folder, name, faults.get(name, ()))
        return sorted(self.sims)

    def inventory(self, rooms, extra=None):
        """An inventory of the rooms, each on its simulator, with its own codes."""
        extra = extra or {}
        path = os.path.join(self.folder, "inventory.ini")
        with open(path, "w") as inv:
            inv.write("[rooms]\n")
            for i, name in enumerate(rooms, 1):
                port = self.sims[name].link if name in self.sims else "/dev/null"
                line = ('%s ansible_connection=local dalmora_port=%s open_code="7E 01 %02X" '
                        'close_code="7E 02 %02X"' % (name, port, i, i))
                for key, value in extra.get(name, {}).items():
                    line += " %s=%s" % (key, value)
                inv.write(line + "\n")
            inv.write('[rooms:vars]\nvideo_code="7E 03"\ncomputer_code="7E 04"\n'
                      "dalmora_profile_dir=%s\ndalmora_retries=0\n" % self.profiles)
        return path

    def play(self, playbook, inventory, *args, forks=10, timeout=240, check=True):
        command = ["ansible-playbook", "-i", inventory, "-f", str(forks), playbook] + list(args)
        done = subprocess.run(command, env=self.env, cwd=self.folder, capture_output=True,
                              text=True, timeout=timeout)
        self.output = done.stdout + done.stderr
        if check:
            self.assertEqual(done.returncode, 0, self.output)
        return done.returncode, self.recap(self.output)

    def recap(self, output):
        found = {}
        for m in RECAP.finditer(output.split("PLAY RECAP", 1)[-1]):
            found[m.group(1)] = dict(ok=int(m.group(2)), changed=int(m.group(3)),
                                     failed=int(m.group(5)))
        return found

    def frames(self):
        return dict((name, sim.frames()) for name, sim in self.sims.items())

    def cli(self, *args):
        done = subprocess.run([CLI] + list(args) + ["--json"], env=self.env, capture_output=True,
                              text=True, timeout=30)
        return done.returncode, json.loads(done.stdout.strip().splitlines()[-1])


class TenRooms(Fleet):
    def test_apply_then_nothing_sent_then_force_resends(self):
        rooms = self.startRooms(10)
        inventory = self.inventory(rooms)
        site = os.path.join(ROOM_PCS, "site.yml")

        # First run: every room changed, each controller got the eight frames.
        _, recap = self.play(site, inventory, forks=10)
        self.assertEqual(sorted(recap), rooms, self.output)
        for name in rooms:
            self.assertEqual(recap[name]["failed"], 0, self.output)
            self.assertGreaterEqual(recap[name]["changed"], 1, name)
        self.assertEqual(self.frames(), dict.fromkeys(rooms, FRAMES_PER_APPLY))
        rc, state = self.cli("state")
        self.assertEqual(rc, 0)
        self.assertEqual(len(state["records"]), 10)

        # Second run: nothing changed anywhere, nothing sent.
        _, recap = self.play(site, inventory, forks=10)
        for name in rooms:
            self.assertEqual((recap[name]["changed"], recap[name]["failed"]), (0, 0),
                             name + "\n" + self.output)
        self.assertEqual(self.frames(), dict.fromkeys(rooms, FRAMES_PER_APPLY))

        # force: every room again.
        _, recap = self.play(site, inventory, "-e", "dalmora_force=true", forks=10)
        for name in rooms:
            self.assertEqual((recap[name]["changed"], recap[name]["failed"]), (1, 0), name)
        self.assertEqual(self.frames(), dict.fromkeys(rooms, 2 * FRAMES_PER_APPLY))

        # One room's value changes in the inventory: that room alone is sent again.
        inventory = self.inventory(rooms, {"room04": {"shutdown_delay": "9"}})
        _, recap = self.play(site, inventory, forks=10)
        changed = sorted(name for name in rooms if recap[name]["changed"])
        self.assertEqual(changed, ["room04"], self.output)
        expected = dict.fromkeys(rooms, 2 * FRAMES_PER_APPLY)
        expected["room04"] += FRAMES_PER_APPLY
        self.assertEqual(self.frames(), expected)

    def test_one_silent_room_fails_while_nine_succeed(self):
        rooms = self.startRooms(10, {"room07": ["--silent"]})
        inventory = self.inventory(rooms)
        rc, recap = self.play(os.path.join(ROOM_PCS, "site.yml"), inventory, forks=10,
                              check=False)
        self.assertNotEqual(rc, 0)
        self.assertEqual(recap["room07"]["failed"], 1, self.output)
        for name in rooms:
            if name != "room07":
                self.assertEqual(recap[name]["failed"], 0, name + "\n" + self.output)
                self.assertGreaterEqual(recap[name]["changed"], 1, name)
        # The failure carries the command line's exit code and message.
        self.assertRegex(self.output, r'"rc": 5\b')
        self.assertIn("no acknowledgement", self.output)
        # The silent room has no record; the nine have theirs.
        rc, state = self.cli("state")
        recorded = sorted(os.path.basename(r["port"]) for r in state["records"])
        self.assertEqual(recorded, [name for name in rooms if name != "room07"])

    def test_sigint_leaves_no_lock_and_no_half_written_file(self):
        rooms = self.startRooms(10)
        inventory = self.inventory(rooms)
        command = ["ansible-playbook", "-i", inventory, "-f", "10",
                   os.path.join(ROOM_PCS, "site.yml")]
        log = open(os.path.join(self.folder, "playbook.log"), "wb")
        self.addCleanup(log.close)
        # As from a terminal: SIGINT not ignored (a test runner may start us
        # with it ignored, and Python keeps it so), the playbook a process
        # group of its own.
        playbook = subprocess.Popen(command, env=self.env, cwd=self.folder, stdout=log,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True,
                                    preexec_fn=lambda: signal.signal(signal.SIGINT,
                                                                     signal.SIG_DFL))
        # Ctrl-C once the first frames are on their way, as a terminal sends
        # it: to the whole foreground process group.
        deadline = time.monotonic() + 120
        while not any(self.frames().values()):
            self.assertLess(time.monotonic(), deadline, "no frame reached any simulator")
            self.assertIsNone(playbook.poll(), read(log.name).decode())
            time.sleep(0.01)
        os.killpg(playbook.pid, signal.SIGINT)
        playbook.wait(timeout=60)
        out = read(log.name).decode("utf-8", "replace")
        self.assertNotEqual(playbook.returncode, 0, out)
        # Nothing of the run is left running.
        deadline = time.monotonic() + 10
        while True:
            left = [pid for pid in os.listdir("/proc") if pid.isdigit() and self.ours(pid)]
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(left, [], out)

        # No port lock of any room.
        for sim in self.sims.values():
            base = os.path.basename(sim.device)
            for folder in ("/run/lock", "/var/lock"):
                self.assertFalse(os.path.exists(os.path.join(folder, "LCK.." + base)), sim.device)
        # Every profile that is there is whole, and no temporary file is left
        # beside the profiles or the apply record.
        for path in glob.glob(os.path.join(self.profiles, "*")):
            self.assertRegex(os.path.basename(path), r"^room\d\d\.ini$")
            rc, shown = self.cli("profile", "show", path)
            self.assertEqual(rc, 0, shown)
        if os.path.isdir(os.path.join(self.state, "dalmora")):
            self.assertLessEqual(set(os.listdir(os.path.join(self.state, "dalmora"))),
                                 {"applied.json"})
        rc, state = self.cli("state")
        self.assertEqual(rc, 0, state)
        # The rooms that were interrupted are sent again on the next run; the
        # others are on record and get nothing.
        before = self.frames()
        rc, state = self.cli("state")
        recorded = set(os.path.basename(r["port"]) for r in state["records"])
        _, recap = self.play(os.path.join(ROOM_PCS, "site.yml"), inventory, forks=10)
        after = self.frames()
        for name in rooms:
            sent = after[name] - before[name]
            self.assertEqual(sent, 0 if name in recorded else FRAMES_PER_APPLY, name)

    def ours(self, pid):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read()
        except OSError:
            return False
        return (self.folder.encode() in cmdline and b"dalmora-sim" not in cmdline)


class CheckAndDiff(Fleet):
    def test_check_mode_sends_nothing_and_shows_frames_and_diff(self):
        rooms = self.startRooms(3)
        inventory = self.inventory(rooms)
        site = os.path.join(ROOM_PCS, "site.yml")
        _, recap = self.play(site, inventory, "--check", "--diff", "-v")
        for name in rooms:
            self.assertEqual(recap[name]["failed"], 0, self.output)
            self.assertGreaterEqual(recap[name]["changed"], 1, name)
        self.assertEqual(self.frames(), dict.fromkeys(rooms, 0))
        # The frames that would go out, in hex: room02's Open code frame.
        self.assertIn("7E 04 00 05 7E 01 02", self.output)
        self.assertIn("+Open=7E 01 02", self.output)
        self.assertFalse(os.path.exists(self.profiles), "check mode wrote profiles")

        # Applied for real, a check run finds nothing to send; a changed value
        # shows against the record.
        self.play(site, inventory)
        self.assertEqual(self.frames(), dict.fromkeys(rooms, FRAMES_PER_APPLY))
        inventory = self.inventory(rooms, {"room03": {"screen_link": "off"}})
        _, recap = self.play(site, inventory, "--check", "--diff")
        self.assertEqual([recap[n]["changed"] for n in rooms], [0, 0, 1], self.output)
        self.assertIn("-ScreenLink=on", self.output)
        self.assertIn("+ScreenLink=off", self.output)
        self.assertEqual(self.frames(), dict.fromkeys(rooms, FRAMES_PER_APPLY))

    def test_bad_profiles_fail_before_anything_is_sent(self):
        rooms = self.startRooms(4)
        inventory = self.inventory(rooms)
        good = "[Option]\nOpen=7E 01\nClose=7E 02\nVideo=7E 03\nRgb=7E 04\n"
        cases = {
            # A misspelt linkage key.
            "room01": (good + "[Linkage]\nScreenlnk=on\n", 3, "Screenlnk"),
            # A code that is no code.
            "room02": ("[Option]\nOpen=7E 0G\nClose=7E 02\nVideo=7E 03\nRgb=7E 04\n", 3,
                       "is not valid code text"),
            # A profile whose name is misspelt: no such file.
            "room03": (None, 1, "cannot read the profile"),
            # The one that is right.
            "room04": (good + "[Linkage]\nScreenLink=on\n", 0, None),
        }
        extra = {}
        for name, (text, _, _) in cases.items():
            path = os.path.join(self.folder, name + ".ini")
            if text is not None:
                with open(path, "w") as f:
                    f.write(text)
            extra[name] = {"room_profile": path}
        inventory = self.inventory(rooms, extra)
        rc, recap = self.play(os.path.join(HERE, "apply-file.yml"), inventory, "-v", check=False)
        self.assertNotEqual(rc, 0)
        results = self.results(self.output)
        for name, (_, code, words) in cases.items():
            self.assertEqual(results[name]["rc"], code, name)
            self.assertEqual(recap[name]["failed"], 1 if code else 0, name)
            if words:
                self.assertIn(words, results[name]["msg"], name)
        self.assertEqual(self.frames(), dict(room01=0, room02=0, room03=0, room04=6))

    def results(self, output):
        """Each host's task result, as the default callback prints it with -v."""
        found = {}
        for m in re.finditer(r"^(?:ok|changed|fatal): \[(\S+)\](?:: FAILED!)? => (\{.*\})$",
                             output, re.M):
            found[m.group(1)] = json.loads(m.group(2))
        return found


class DeskExample(Fleet):
    def test_desk_applies_each_room_once(self):
        rooms = self.startRooms(3)
        inventory = self.inventory(rooms, {"room02": {"screen_link": "off", "parity": "2"}})
        site = os.path.join(DESK, "site.yml")
        _, recap = self.play(site, inventory)
        for name in rooms:
            self.assertEqual(recap[name]["failed"], 0, name)
            self.assertGreaterEqual(recap[name]["changed"], 1, name)
        self.assertEqual(self.frames(), dict.fromkeys(rooms, FRAMES_PER_APPLY))
        rc, shown = self.cli("profile", "show", os.path.join(self.profiles, "room02.ini"))
        self.assertEqual(rc, 0, shown)
        self.assertEqual(shown["sections"]["Linkage"]["ScreenLink"]["value"], "off")
        self.assertEqual(shown["sections"]["Option"]["Parity"]["value"], "\u5076\u6821\u9a8c")
        # Profiles and controllers already hold it all: nothing written, nothing sent.
        stamps = dict((p, os.stat(p).st_mtime_ns)
                      for p in glob.glob(os.path.join(self.profiles, "*.ini")))
        self.assertEqual(len(stamps), 3)
        _, recap = self.play(site, inventory)
        for name in rooms:
            self.assertEqual((recap[name]["changed"], recap[name]["failed"]), (0, 0), name)
        self.assertEqual(stamps, dict((p, os.stat(p).st_mtime_ns) for p in stamps))
        self.assertEqual(self.frames(), dict.fromkeys(rooms, FRAMES_PER_APPLY))


class ProfileModule(Fleet):
    def test_profile_written_once_and_only_where_it_differs(self):
        rooms = ["room01", "room02"]
        os.makedirs(self.profiles)
        playbook = os.path.join(HERE, "profile.yml")
        paths = [os.path.join(self.profiles, name + ".ini") for name in rooms]

        # Check mode first: nothing is written, each room would change.
        _, recap = self.play(playbook, self.inventory(rooms), "--check")
        self.assertEqual([recap[n]["changed"] for n in rooms], [1, 1])
        self.assertEqual(os.listdir(self.profiles), [])

        _, recap = self.play(playbook, self.inventory(rooms))
        self.assertEqual([recap[n]["changed"] for n in rooms], [1, 1])
        rc, shown = self.cli("profile", "show", paths[1])
        self.assertEqual(rc, 0, shown)
        self.assertEqual(shown["sections"]["Option"]["Open"]["value"], "7E 01 02")
        stamps = [os.stat(p).st_mtime_ns for p in paths]
        contents = [read(p) for p in paths]

        # Again with the same values (the parity digit reads as its text):
        # neither file is written.
        _, recap = self.play(playbook, self.inventory(rooms), "--diff")
        self.assertEqual([recap[n]["changed"] for n in rooms], [0, 0], self.output)
        self.assertEqual([os.stat(p).st_mtime_ns for p in paths], stamps)

        # One value changes in room02: that key alone, the rest byte for byte.
        _, recap = self.play(playbook, self.inventory(rooms, {"room02": {"shutdown_delay": "7"}}),
                             "--diff")
        self.assertEqual([recap[n]["changed"] for n in rooms], [0, 1])
        self.assertIn("+ShutdownDelay=7", self.output)
        self.assertEqual(read(paths[0]), contents[0])
        changed = [a for a, b in zip(read(paths[1]).split(b"\r\n"),
                                     contents[1].split(b"\r\n")) if a != b]
        self.assertEqual(changed, [b"ShutdownDelay=7"])

        # A misspelt key fails the room and writes nothing.
        rc, recap = self.play(playbook, self.inventory(rooms, {"room01": {
            "profile_values": "'{\"Screenlnk\":\"on\"}'"}}), check=False)
        self.assertEqual(recap["room01"]["failed"], 1, self.output)
        self.assertIn("is no key of a profile", self.output)
        self.assertEqual(read(paths[0]), contents[0])


CJK = re.compile("[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]")


def task_results(output):
    """Each host's task result, as the default callback prints it with -v."""
    found = {}
    for m in re.finditer(r"^(?:ok|changed|fatal): \[(\S+)\](?:: FAILED!)? => (\{.*\})$",
                         output, re.M):
        found[m.group(1)] = json.loads(m.group(2))
    return found


def room_values(i, **changes):
    values = {"Open": "7E 01 %02X" % i, "Close": "7E 02 %02X" % i, "Video": "7E 03",
              "Rgb": "7E 04", "ShutdownDelay": 5, "ScreenLink": "on", "ProjectorLink": "off"}
    values.update(changes)
    return values


class RoomsWithValues(Fleet):
    """Rooms whose values come from host_vars files (YAML, so that a null
    value is a null)."""

    def host_vars(self, name, variables):
        folder = os.path.join(self.folder, "host_vars")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".yml"), "w") as f:
            json.dump(variables, f)

    def play_values(self, inventory, *args, env=None):
        saved = self.env
        if env:
            self.env = dict(saved, **env)
        try:
            return self.play(os.path.join(HERE, "apply-values.yml"), inventory, "-v", *args,
                             check=False)
        finally:
            self.env = saved


class Messages(RoomsWithValues):
    def test_failures_and_warnings_are_english_sentences_naming_no_private_file(self):
        rooms = self.startRooms(4)
        own = os.path.join(self.folder, "room02.ini")
        with open(own, "w") as f:
            f.write("[Option]\r\nOpen=7E 01\r\nClose=7E 02\r\nVideo=7E 03\r\nRgb=7E 04\r\n")
        no_linkage = os.path.join(self.folder, "room04.ini")
        with open(no_linkage, "w") as f:
            f.write("[Option]\r\nOpen=7E 01\r\nClose=7E 02\r\nVideo=7E 03\r\nRgb=7E 04\r\n")
        # room01: a port that cannot be opened; room02: a value that is no
        # code, into the integrator's own file; room03: a null value;
        # room04: sent, with a note (a profile without [Linkage]).
        self.host_vars("room01", {"dalmora_port": os.path.join(self.folder, "no-such-port"),
                                  "room_values": room_values(1)})
        self.host_vars("room02", {"room_profile": own, "room_values": {"Open": "7E 0G"}})
        self.host_vars("room03", {"room_values": room_values(3, Close=None)})
        self.host_vars("room04", {"room_profile": no_linkage, "room_values": {"Open": "7E 01"}})
        inventory = self.inventory(rooms)
        # The locale of most automation, and a Chinese one: the same language.
        for env in ({"LANG": "C.UTF-8"}, {"LANGUAGE": "zh_CN:zh", "LANG": "C.UTF-8"}):
            rc, recap = self.play_values(inventory, env=env)
            self.assertNotEqual(rc, 0, self.output)
            results = task_results(self.output)
            for name in rooms:
                result = results[name]
                texts = [result.get("msg", "")] + list(result.get("warnings", []))
                for text in texts:
                    self.assertIsNone(CJK.search(text), "%s %s: %r" % (env, name, text))
                    self.assertNotIn("ansible-tmp", text, name)
                    self.assertNotIn("profile-", text, name)
                self.assertRegex(result.get("msg", ""), r"^[A-Z'].*[.!?)]$", name)
            self.assertEqual(results["room01"]["rc"], 4, self.output)
            self.assertEqual(results["room02"]["rc"], 3, self.output)
            self.assertIn(own, results["room02"]["msg"])
            self.assertIn("7E 0G", results["room02"]["msg"])
            self.assertIn("Close", results["room03"]["msg"])
            self.assertIn("null", results["room03"]["msg"])
            self.assertNotIn("None", results["room03"]["msg"])
            self.assertEqual(recap["room04"]["failed"], 0, self.output)
            # Warnings, as the callback prints them (wrapped at 80 columns).
            warnings = [" ".join(w.split()) for w in re.findall(
                r"^\[WARNING\]: (.*(?:\n(?!\[|PLAY|TASK|ok:|changed:|fatal:).+)*)", self.output, re.M)]
            about = [w for w in warnings if "room04.ini" in w]
            self.assertTrue(about, self.output)
            for text in warnings:
                self.assertIsNone(CJK.search(text), "%s: %r" % (env, text))
                self.assertRegex(text, r"[.!?)]$")
        # The integrator's file keeps its bad value out; the null sent nothing.
        self.assertNotIn(b"7E 0G", read(own))
        self.assertEqual(self.frames()["room02"], 0)
        self.assertEqual(self.frames()["room03"], 0)


class HalfWay(RoomsWithValues):
    def test_changed_with_the_steps_done_when_a_later_step_fails(self):
        # The screen setting (type 10) is never answered: the download and
        # the delay are confirmed, then the room fails.
        rooms = self.startRooms(1, {"room01": ["--no-answer", "10"]})
        self.host_vars("room01", {"room_values": room_values(1), "room_timeout": 0.5})
        rc, recap = self.play_values(self.inventory(rooms))
        self.assertNotEqual(rc, 0)
        result = task_results(self.output)["room01"]
        self.assertEqual(recap["room01"]["failed"], 1, self.output)
        self.assertIs(result["changed"], True, self.output)
        self.assertEqual(result["steps_done"], ["download", "delay"])
        self.assertEqual(len(result["frames"]), 6)
        self.assertEqual(result["rc"], 5)
        self.assertEqual(self.frames()["room01"], 7)

    def test_check_mode_refuses_what_the_real_run_refuses(self):
        rooms = self.startRooms(2)
        for i, name in enumerate(rooms, 1):
            self.host_vars(name, {"room_values": room_values(i), "room_retries": 99 if i == 1 else 1})
        inventory = self.inventory(rooms)
        for mode in (["--check"], []):
            rc, recap = self.play_values(inventory, *mode)
            self.assertNotEqual(rc, 0, mode)
            results = task_results(self.output)
            self.assertEqual((recap["room01"]["failed"], results["room01"]["rc"]), (1, 2),
                             "%s\n%s" % (mode, self.output))
            self.assertEqual(recap["room02"]["failed"], 0, self.output)
        self.assertEqual(self.frames(), {"room01": 0, "room02": FRAMES_PER_APPLY})


class CallsPerRoom(Fleet):
    def test_one_call_a_room_and_no_write_when_the_profile_holds_the_values(self):
        rooms = self.startRooms(3)
        inventory = self.inventory(rooms)
        wrap = os.path.join(self.folder, "wrap")
        os.makedirs(wrap)
        calls = os.path.join(self.folder, "calls.log")
        with open(os.path.join(wrap, "dalmora-cli"), "w") as f:
            f.write('#!/bin/sh\necho "$*" >>"%s"\nexec "%s" "$@"\n' % (calls, os.path.abspath(CLI)))
        os.chmod(os.path.join(wrap, "dalmora-cli"), 0o755)
        self.env["PATH"] = wrap + os.pathsep + self.env["PATH"]
        site = os.path.join(DESK, "site.yml")

        def count():
            if not os.path.exists(calls):
                return []
            with open(calls) as f:
                lines = f.read().splitlines()
            os.remove(calls)
            return lines

        self.play(site, inventory)
        self.assertEqual(self.frames(), dict.fromkeys(rooms, FRAMES_PER_APPLY))
        count()
        stamps = dict((p, os.stat(p).st_mtime_ns)
                      for p in glob.glob(os.path.join(self.profiles, "*.ini")))
        self.assertEqual(len(stamps), 3)
        # Nothing to send, then everything sent again: one call a room each
        # time, the apply itself; no profile written.
        for extra, frames in (([], 1), (["-e", "dalmora_force=true"], 2)):
            _, recap = self.play(site, inventory, *extra)
            made = count()
            self.assertEqual(len(made), len(rooms), made)
            self.assertTrue(all(line.startswith("apply ") for line in made), made)
            self.assertEqual(self.frames(), dict.fromkeys(rooms, frames * FRAMES_PER_APPLY))
            self.assertEqual(stamps, dict((p, os.stat(p).st_mtime_ns) for p in stamps))
        # A value that differs is written, then applied.
        _, recap = self.play(site, self.inventory(rooms, {"room02": {"shutdown_delay": "8"}}))
        self.assertEqual([recap[n]["changed"] for n in rooms], [0, 1, 0], self.output)
        rc, shown = self.cli("profile", "show", os.path.join(self.profiles, "room02.ini"))
        self.assertEqual(shown["sections"]["Linkage"]["ShutdownDelay"]["value"], "8")


class Conventions(Fleet):
    """The collection as a reviewer of collections checks it: the module
    validator, ansible-lint's production profile, the built tarball."""

    def copy_collection(self):
        root = os.path.join(self.folder, "tree")
        target = os.path.join(root, "ansible_collections", "dalmora", "rooms")
        shutil.copytree(COLLECTION, target,
                        ignore=shutil.ignore_patterns("__pycache__", "*.tar.gz", ".ansible"))
        return root, target

    def test_module_validator_is_clean(self):
        if shutil.which("ansible-test") is None:
            self.skipTest("ansible-test is missing: scripts/install-deps.sh --for test")
        python = "/usr/bin/python3"
        version = subprocess.run([python, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                                 capture_output=True, text=True).stdout.strip()
        if subprocess.run([python, "-c", "import voluptuous, yaml, jinja2"]).returncode != 0:
            self.skipTest("python3-voluptuous is missing: scripts/install-deps.sh --for test")
        root, target = self.copy_collection()
        home = os.path.join(self.folder, "home")
        # ansible-test runs the validator in a virtual environment of its own
        # that it fills from PyPI; here it is made in advance, where
        # ansible-test looks for it, over Debian's packages.
        label = subprocess.run([python, "-c", VENV_HASH % version], capture_output=True, text=True)
        self.assertEqual(label.returncode, 0, label.stderr)
        venv = os.path.join(home, ".ansible", "test", "venv", "sanity.validate-modules", version,
                            label.stdout.strip())
        subprocess.run([python, "-m", "venv", "--system-site-packages", "--without-pip", venv],
                       check=True)
        for name, text in (("marker.txt", ""), ("meta.install.json", "[]"),
                           ("meta.yaml.json", "true")):
            with open(os.path.join(venv, name), "w") as f:
                f.write(text)
        env = dict(self.env, HOME=home)
        done = subprocess.run(["ansible-test", "sanity", "--test", "validate-modules", "--python",
                               version, "--color", "no"], cwd=target, env=env,
                              capture_output=True, text=True, timeout=300)
        out = done.stdout + done.stderr
        self.assertEqual(done.returncode, 0, out)
        self.assertIn('Running sanity test "validate-modules"', out)
        self.assertNotIn("Skipping", out)
        # Every ignored error has its reason.
        with open(os.path.join(COLLECTION, "tests", "sanity", "ignore-2.14.txt")) as f:
            for line in f.read().splitlines():
                self.assertRegex(line, r"^\S+ validate-modules:\S+ # \w", line)

    def test_ansible_lint_production_profile_is_clean(self):
        if shutil.which("ansible-lint") is None:
            self.skipTest("ansible-lint is missing: scripts/install-deps.sh --for test")
        root, target = self.copy_collection()
        env = dict(self.env, HOME=os.path.join(self.folder, "home"),
                   ANSIBLE_COLLECTIONS_PATH=root)
        done = subprocess.run(["ansible-lint", "--offline", "--profile", "production", "--nocolor"],
                              cwd=target, env=env, capture_output=True, text=True, timeout=300)
        out = done.stdout + done.stderr
        self.assertEqual(done.returncode, 0, out)
        self.assertRegex(out, r"Passed with production profile: 0 failure\(s\), 0 warning\(s\)")
        # run-once[task] (a rule of later ansible-lint releases): no
        # example task runs once.
        import yaml
        for folder in (ROOM_PCS, DESK):
            with open(os.path.join(folder, "site.yml")) as f:
                for play in yaml.safe_load(f):
                    for task in play.get("tasks", []):
                        self.assertNotIn("run_once", task, folder)

    def test_built_tarball_holds_licence_changelog_and_sanity_ignores(self):
        if shutil.which("ansible-galaxy") is None:
            self.skipTest("ansible-galaxy is missing: scripts/install-deps.sh --for test")
        import tarfile
        out = os.path.join(self.folder, "built")
        done = subprocess.run(["ansible-galaxy", "collection", "build", "--output-path", out,
                               COLLECTION], env=self.env, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        (tarball,) = glob.glob(os.path.join(out, "dalmora-rooms-*.tar.gz"))
        with tarfile.open(tarball) as tar:
            names = set(tar.getnames())
            for name in ("LICENSE", "CHANGELOG.md", "tests/sanity/ignore-2.14.txt",
                         "plugins/modules/apply.py"):
                self.assertIn(name, names)
            self.assertEqual(tar.extractfile("LICENSE").read(), read(os.path.join(SOURCE, "LICENSE")))
            self.assertFalse([n for n in names if "__pycache__" in n or n.endswith(".tar.gz")])


# The folder name of ansible-test's virtual environment for the validator,
# as ansible-test derives it from the requirements it would install.
VENV_HASH = """
from ansible_test._internal.python_requirements import collect_requirements
from ansible_test._internal.host_configs import NativePythonConfig
from ansible_test._internal.commands.sanity import hash_pip_commands
python = NativePythonConfig(version='%s', path='/usr/bin/python3')
print(hash_pip_commands(collect_requirements(
    python=python, controller=True, virtualenv=False, command=None, ansible=False,
    cryptography=False, coverage=False, minimize=False, sanity='validate-modules')))
"""



class Documentation(Fleet):
    def test_examples_pass_the_syntax_check(self):
        for folder in (ROOM_PCS, DESK):
            done = subprocess.run(
                ["ansible-playbook", "--syntax-check", "-i", os.path.join(folder, "inventory.ini"),
                 os.path.join(folder, "site.yml")],
                env=self.env, cwd=folder, capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_every_module_has_its_documentation(self):
        listed = subprocess.run(["ansible-doc", "-t", "module", "-l", "dalmora.rooms"],
                                env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        modules = sorted(line.split()[0] for line in listed.stdout.splitlines() if line.strip())
        self.assertEqual(modules, ["dalmora.rooms.apply", "dalmora.rooms.ports_info",
                                   "dalmora.rooms.profile"])
        for module in modules:
            done = subprocess.run(["ansible-doc", "--json", module], env=self.env,
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertNotIn("WARNING", done.stderr, module)
            doc = json.loads(done.stdout)[module]
            self.assertTrue(doc["doc"]["short_description"], module)
            self.assertTrue(doc["examples"].strip(), module)
            self.assertTrue(doc["return"], module)

    def test_ports_info_gives_the_ports_of_the_command_line(self):
        done = subprocess.run(["ansible", "localhost", "-m", "dalmora.rooms.ports_info",
                               "-e", "ansible_connection=local"],
                              env=self.env, cwd=self.folder, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        result = json.loads(done.stdout[done.stdout.index("{"):])
        rc, ports = self.cli("ports")
        self.assertEqual(result["ports"], ports["ports"])
        self.assertFalse(result["changed"])


if __name__ == "__main__":
    unittest.main()
