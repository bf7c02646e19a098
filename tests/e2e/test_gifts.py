"""What only the real program does with a gift: keys that reach the system's keyboard input (read under wine
through a low-level hook, on Linux from the X display's raw events), sounds that are heard, calls that trust the
system's certificates, lines on its console."""

import concurrent.futures
import contextlib
import http.client
import json
import os
import random
import signal
import socket
import subprocess
import time
import urllib.parse

import pytest

from . import harness
from .audio import Recording
from .conftest import _Service
from .harness import PRESSED

# How each system names a target's key: Windows by virtual-key code, scan code and extended flag; X by keysym.
KEYS = {name: names[0 if harness.under_wine() else 1] for name, names in {
    "g": ((0x47, 0x22, False), "g"), "space": ((0x20, 0x39, False), "space"), "f1": ((0x70, 0x3B, False), "F1"),
    "f13": ((0x7C, 0x64, False), "F13"), "f14": ((0x7D, 0x65, False), "F14"), "left": ((0x25, 0x4B, True), "Left"), "9": ((0x39, 0x0A, False), "9"),
    "ctrl": ((0xA2, 0x1D, False), "Control_L"), "shift": ((0xA0, 0x2A, False), "Shift_L"),
    "numpad9": ((0x69, 0x49, False), "KP_Prior"), "k": ((0x4B, 0x25, False), "k"), "z": ((0x5A, 0x2C, False), "z"), "c": ((0x43, 0x2E, False), "c")}.items()}  # X names the keypad's 9 by its first keysym
GIFTS = {name: {"action": "key", "target": name} for name in ("G", "space", "f13", "f14", "left", "numpad9", "9", "z")}
GIFTS["Combo"] = {"action": "key", "target": "ctrl+shift+f1"}
GIFTS |= {name: {"action": "key", "target": "f24", "sound": f"sounds/{name}.mp3"} for name in (
    "low", "high", "missing", "broken", "f\u00e9e")}
GIFTS |= {"Rose": {"action": "key", "target": "g", "sound": "sounds/low.mp3", "volume": 80},
          "n": {"action": "key", "target": "n", "repeat": 3}, "Stuck": {"action": "key", "target": "space", "hold": 3000},
          "Jeu": {"action": "key", "target": "k", "window": "koraveljeu"}, "Marche": {"action": "key", "target": "w"},
          "Copie": {"action": "key", "target": "ctrl+c"}}
# Gifts that call a web service, the start of their reply and their line: what a call becomes, each way it ends.
OK, FAILED = '{"message":"Webhook executed successfully","response":', '{"error":"Webhook call failed: '
CALLS = {"http://localhost:8443/ok": (OK + '"win added: /ok"}', "Requete HTTP reussie: http://localhost:8443/ok"),
         "https://localhost:8443/latin1": (OK + '"caf\ufffd"}', None),
         "https://localhost:8443/redirect?to=ok": (OK + '"win added: /ok"}', None),
         "https://localhost:8443/made": (FAILED + 'HTTP status 201"}', "Erreur requete HTTP: 201"),  # not a redirect
         "https://localhost:8443/redirect?to=http%3A%2F%2F127.0.0.1%3A8443%2Fok": (
             FAILED + 'redirect to an address without TLS refused"}',
             "Erreur requete HTTP: 308 (redirection vers une adresse non chiffree refusee)"),
         "https://localhost:8443/loop": (FAILED + 'too many redirects"}', "Erreur requete HTTP: 302 (trop de redirections)"),
         "https://localhost:8443/limit": (FAILED + "no response", "Erreur requete HTTP: 0"),  # a byte past 1 MiB
         "https://localhost:8443/silent": (FAILED + "no response", "Erreur requete HTTP: 0"),
         "https://localhost:8444/ok": (FAILED + "no response", "Erreur requete HTTP: 0")}
GIFTS |= {url: {"action": "webhook", "target": url} for url in CALLS}
GIFTS["Wins"] = {"action": "webhook", "target": "https://localhost:8443/ok?n={count}&v={viewer}"}


class KeyLog:
    """Each key event the program sends (not the streamer's): its kind, the key (as KEYS names it), its number, the
    time in ms."""

    def __init__(self, folder):
        self.path, self.seen = folder / "keys.txt", 1
        self.process = subprocess.Popen(os.environ["KORAVEL_KEYLOG"].split() + ["keys.txt"], cwd=folder)
        ready = lambda: self.path.exists() and self.path.read_text().startswith("ready")
        harness.wait_until(lambda: ready() or self.process.poll() is not None, 60)
        assert ready(), f"the key logger ended without starting, with exit code {self.process.returncode}"

    def events(self, settle=0.4):
        """The events since the last call, once none has come for `settle` seconds."""
        lines = None
        while lines != (lines := self.path.read_text().splitlines()):
            time.sleep(settle)
        events = []
        for kind, *fields, at in (line.split() for line in lines[self.seen:]):
            if harness.under_wine():
                vk, scan, flags = (int(field, 16) for field in fields)
                if not flags & 0x10:  # not injected
                    continue
                events.append((kind, (vk, scan, bool(flags & 1)), vk, int(at)))
            else:
                events.append((kind, fields[1], int(fields[0]), int(at)))
        self.seen = len(lines)
        return events


def strokes(events):
    """(key, down time, up time) of each press, in the order they went down."""
    down, pressed = {}, []
    for kind, name, code, at in events:
        if kind == "down":
            down[code] = (name, at)
        else:
            pressed.append(down.pop(code) + (at,))
    assert not down, f"left down: {down}"
    return sorted(pressed, key=lambda stroke: stroke[1])


@pytest.fixture(scope="module")
def desktop(tmp_path_factory, mp3s):
    folder = tmp_path_factory.mktemp("desktop")
    (folder / "sounds").mkdir()
    for name, sound in (("low", "low"), ("high", "high"), ("broken", "not_audio"), ("f\u00e9e", "high")):
        (folder / "sounds" / f"{name}.mp3").write_bytes(mp3s[sound])
    keys = KeyLog(folder)
    harness.write_config(folder, {"token": "k0r4v3l-e2e", "gifts": GIFTS})
    harness.wait_for_port_free()
    program = harness.Program(folder)
    program.wait_until_serving()
    yield program, keys
    program.stop()
    keys.process.kill()


def send(program, *gifts):
    """Sends the gifts at once; answers the replies."""
    program.mark()
    with concurrent.futures.ThreadPoolExecutor(len(gifts)) as pool:
        return list(pool.map(harness.post_gift, gifts))


def test_each_target_presses_its_own_key_once_and_a_combo_in_order(desktop):
    program, keys = desktop
    assert send(program, "Rose") == [PRESSED]
    [(name, down, up)] = strokes(keys.events())
    assert name == KEYS["g"] and 40 <= up - down <= 200
    # A capital presses the letter's key; two keys that the keyboard's map lacks each get a key of their own.
    for gift in ("G", "space", "f13", "f14", "left", "numpad9", "9", "z"):
        send(program, gift)
        key = KEYS[gift.lower()]
        assert [(kind, name) for kind, name, _, _ in keys.events()] == [("down", key), ("up", key)]
    send(program, "Combo")  # modifiers down in the order written, all up in reverse
    assert [(kind, name) for kind, name, _, _ in keys.events()] == [("down", KEYS["ctrl"]), ("down", KEYS["shift"]), (
        "down", KEYS["f1"]), ("up", KEYS["f1"]), ("up", KEYS["shift"]), ("up", KEYS["ctrl"])]


@contextlib.contextmanager
def holding(keys, keysym):
    """A key the streamer holds, once the system knows it: wine takes the X display's news a moment after it came."""
    with harness.held_key(keysym) as held:
        if harness.under_wine():  # its hook has seen the key go down, not injected
            harness.wait_until(lambda: any(line.split()[0] == "down" and not int(line.split()[3], 16) & 0x10
                                           for line in keys.path.read_text().splitlines()[keys.seen:]))
        yield held


def test_a_key_goes_only_into_its_window_and_never_undoes_a_key_the_streamer_holds(desktop):
    program, keys = desktop
    with harness.focused_window("KoravelJeu"):
        assert send(program, "Jeu") == [PRESSED]
        assert [(kind, name) for kind, name, _, _ in keys.events()] == [("down", KEYS["k"]), ("up", KEYS["k"])]
        with holding(keys, "w"):  # held before the gift and after it: the gift neither presses nor releases it
            assert send(program, "Marche") == [PRESSED]
            with holding(keys, "Control_L"):  # a held modifier is not pressed a second time
                assert send(program, "Copie") == [PRESSED]
        assert [(kind, name) for kind, name, _, _ in keys.events()] == [("down", KEYS["c"]), ("up", KEYS["c"])]
        program.wait_for_line("Touche 'ctrl' deja tenue par le streamer : le cadeau ne la presse pas et ne la relache pas")
    if not harness.under_wine():  # the window manager's word on the active window holds over the X focus
        with harness.focused_window("KoravelJeu", framed=True):
            assert send(program, "Jeu") == [PRESSED]
            assert [(kind, name) for kind, name, _, _ in keys.events()] == [("down", KEYS["k"]), ("up", KEYS["k"])]
    with harness.focused_window("Autre fenetre") as window:
        reply = send(program, "Jeu")
        focused = f'"Autre fenetre" ({window})'
        assert json.loads(reply[0]) == {"error": f"Key not sent: the focused window is {focused}, not the gift's window"}
        program.wait_for_line(f'Touche non pressee: k (la fenetre active est {focused}, pas celle de "koraveljeu")')
        assert keys.events() == []


def test_sounds_are_heard_at_their_volume_and_together(desktop):
    program, _ = desktop
    with Recording(4.5) as full:
        send(program, "low")
    with Recording(4.5) as quieter:
        send(program, "Rose")
    assert 2.5 <= full.audible() <= 3.8 and quieter.level() < 0.9 * full.level(), (full.audible(), full.level(), quieter.level())
    with Recording(4.5) as both:
        send(program, "low")
        time.sleep(1.0)
        send(program, "high")
    assert both.level(1.6) > 1.2 * both.level(0.5), both.levels  # two tones at once are louder than one


def test_a_missing_or_broken_file_plays_nothing_and_a_path_with_accents_plays(desktop):
    program, _ = desktop
    with Recording(2.0) as nothing:
        send(program, "missing", "broken")
    assert nothing.audible() == 0 and "Fichier audio non trouve : sounds/missing.mp3" in program.since_mark()
    assert any(line.startswith("Erreur ouverture audio: ") for line in program.since_mark())
    with Recording(4.0) as accents:
        send(program, "f\u00e9e")
    assert accents.audible() > 2.5 and "Lecture audio: sounds/f\u00e9e.mp3 (volume: 100%)" in program.since_mark()


def test_each_way_a_call_ends_has_its_reply_and_line_and_names_print_as_utf8(desktop):
    program, _ = desktop
    for url, (reply, line) in CALLS.items():
        assert send(program, url)[0].startswith(reply), url
        program.wait_for_line(line or program.since_mark()[-1])


def test_a_streak_whose_frames_overtake_each_other_on_eight_connections_is_counted_once(desktop):
    program, _ = desktop
    frames, calls = random.Random(7).sample(range(1, 121), 120), len(_Service.calls)  # one streak, the 120th its end

    def forward(counts):  # one of the relay's connections: each frame once the one before is answered
        connection = http.client.HTTPConnection("127.0.0.1", harness.PORT, timeout=30)
        for n in counts:
            frame = {"giftName": "Wins", "repeatCount": n, "uniqueId": "flux", "groupId": "7001", "repeatEnd": n == 120}
            connection.request("POST", "/webhook", json.dumps(frame), {"Content-Type": "application/json"})
            yield json.loads(connection.getresponse().read())

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        replies = sum(pool.map(lambda part: list(forward(part)), [frames[i::8] for i in range(8)]), [])
    added = [int(urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)["n"][0]) for path in _Service.calls[calls:]]  # n={count}
    assert sum(added) == sum(reply["count"] for reply in replies) == 120, (added, replies)


class Trickle:  # a connection that sends a header byte every 2 s, and when the program answered and ended it
    def __init__(self, source=None):
        self.socket = socket.create_connection(("127.0.0.1", harness.PORT), source_address=source and (source, 0))
        self.answered = self.closed = None

    def open(self, now):
        try:
            while self.socket.recv(4096, socket.MSG_DONTWAIT):
                self.answered = self.answered or now
            self.closed = self.closed or now
        except BlockingIOError:
            pass
        except OSError:
            self.closed = self.closed or now
        return self.closed is None


def test_connections_from_another_machine_are_bounded_and_never_hold_the_relay(desktop):
    # Other computers, as the program sees them: 100 connections from one, 64 held; then 60 from each of seven more.
    sources = [f"10.9.9.{n}" for n in range(1, 9)]
    subprocess.run(" && ".join(f"ip addr add {source}/32 dev lo" for source in sources), shell=True, capture_output=True)
    elsewhere = [Trickle(source) for source in sources[-1:] * 100 + sources[:-1] * 60]
    trickles = elsewhere + [Trickle()]  # and one of this machine's
    started, held, line = time.monotonic(), [], b"POST /webhook HTTP/1.1\r\nX-Slow: "
    assert harness.post_gift("G", timeout=3) == PRESSED  # at once, not after the 10 s the others may take
    while time.monotonic() - started < 40 and any(trickle.closed is None for trickle in trickles):
        now = time.monotonic() - started  # each read comes in time, the request does not
        held.append((sum(t.open(now) for t in elsewhere[:100]), sum(t.open(now) for t in elsewhere[100:]), trickles[-1].open(now)))
        for trickle in trickles:
            with contextlib.suppress(OSError):
                trickle.socket.send(line if len(held) == 1 else b"P")
        time.sleep(2)
    assert held[1] == (64, 384, True), held
    # Each one held is answered (a 400) once 10 s have passed since its first byte, and ends with that answer:
    # reading on would give the bytes that keep coming a deadline of their own, 10 s more. (Wine sometimes delivers
    # the end of a few of them some 12 s late, in about one run in five: under wine, they must end by the 40 s.)
    answered, slack = [(t.answered, t.closed) for t in trickles if t.answered], 40 if harness.under_wine() else 4
    late = [(at, closed) for at, closed in answered if at < 9 or closed is None or closed - at > slack]
    assert len(answered) == 449 and not late, (len(answered), late[:5])
    list(map(socket.socket.close, (trickle.socket for trickle in trickles)))


def test_routes_other_than_gifts_and_oversized_requests(desktop):
    connection = http.client.HTTPConnection("::1", harness.PORT)  # Windows resolves localhost to ::1 first
    for method, target, body, status in (("OPTIONS", "/webhook", None, 200), ("GET", "/webhook", None, 200),
                                         ("HEAD", "/webhook", None, 405),
                                         ("POST", "/other", None, 404), ("POST", "/webhook", "x" * 70000, 413)):
        connection.request(method, target, body)
        (reply := connection.getresponse()).read()
        assert reply.status == status, (method, target)
        # A relay in a web page may read every reply to a gift, refusals included.
        assert reply.getheader("Access-Control-Allow-Origin") == ("*" if target == "/webhook" else None)
        assert reply.getheader("X-Content-Type-Options") == "nosniff"
        if method == "OPTIONS":
            assert reply.getheader("Access-Control-Allow-Methods") == "POST, GET, OPTIONS"
            assert reply.getheader("Access-Control-Allow-Headers") == "Content-Type, X-Webhook-Secret"


def test_ending_the_program_in_the_middle_of_a_hold_releases_the_key(desktop):
    """Last of the module: it ends the module's program."""
    program, keys = desktop
    keys.events()
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        pool.submit(harness.post_gift, "Stuck", 10)
        harness.wait_until(lambda: len(keys.path.read_text().splitlines()) > keys.seen, 10)
        events = keys.events(settle=0.05)
        os.killpg(program.process.pid, signal.SIGINT)
        program.process.wait(timeout=30)
    [(_, down, up)] = strokes(events + keys.events())
    assert up - down < 2000
