"""Gifts that change the stream in the real OBS Studio (Debian's, with its obs-websocket 5), on an X display of its
own, with scenes and a password the test writes; what changed is read back from OBS by the test's own client."""

import base64
import hashlib
import json
import os
import shutil
import socket
import subprocess
import time

import pytest
import websocket
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from . import harness
from .test_page import PAGE, open_browser

PASSWORD = "mot-de-passe-obs"
OBS_PORT = 4455
SCENES = {"name": "Koravel", "current_scene": "Jeu", "current_program_scene": "Jeu", "current_transition": "Cut",
          "scene_order": [{"name": "Jeu"}, {"name": "Danse"}],
          "sources": [{"id": "scene", "versioned_id": "scene", "name": "Jeu", "settings": {"id_counter": 3, "items": [
                          {"name": "Video chat", "id": 1, "visible": False}, {"name": "Camera", "id": 2, "visible": True},
                          {"name": "Dernier cadeau", "id": 3, "visible": True}]}},
                      {"id": "scene", "versioned_id": "scene", "name": "Danse", "settings": {"id_counter": 0, "items": []}},
                      {"id": "color_source_v3", "versioned_id": "color_source_v3", "name": "Video chat", "settings": {}},
                      {"id": "color_source_v3", "versioned_id": "color_source_v3", "name": "Camera", "settings": {},
                       "filters": [{"id": "color_filter_v2", "versioned_id": "color_filter_v2", "name": "Flou",
                                    "enabled": False, "settings": {}}]},
                      {"id": "text_ft2_source_v2", "versioned_id": "text_ft2_source_v2", "name": "Dernier cadeau",
                       "settings": {"text": ""}}]}
GIFTS = {"Danse": {"action": "obs", "obs": {"scene": "Danse"}},
         "Jeu": {"action": "obs", "obs": {"scene": "Jeu"}},
         "Video": {"action": "obs", "obs": {"show": "Video chat", "scene": "Jeu", "seconds": 2}},
         "Flou": {"action": "obs", "obs": [{"filter": "Flou", "source": "Camera", "seconds": 2},
                                           {"text": "Dernier cadeau", "value": "{viewer} : {gift} x{count}"}]},
         "Faux": {"action": "obs", "obs": [{"scene": "Nulle part"}, {"scene": "Danse"}]}}


class Obs:
    """OBS Studio with the test's settings, and the test's own client of its WebSocket server."""

    def __init__(self, folder):
        self.folder = folder / "obs-config"
        studio = self.folder / "obs-studio"
        (studio / "basic" / "scenes").mkdir(parents=True)
        (studio / "basic" / "profiles" / "Koravel").mkdir(parents=True)
        (studio / "global.ini").write_text(
            "[General]\nFirstRun=true\nEnableAutoUpdates=false\nConfirmOnExit=false\n"
            "[Basic]\nProfile=Koravel\nProfileDir=Koravel\nSceneCollection=Koravel\nSceneCollectionFile=Koravel\n"
            f"[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort={OBS_PORT}\nAuthRequired=true\n"
            f"ServerPassword={PASSWORD}\nAlertsEnabled=false\n")
        (studio / "basic" / "profiles" / "Koravel" / "basic.ini").write_text(
            "[General]\nName=Koravel\n[Video]\nBaseCX=320\nBaseCY=180\nOutputCX=320\nOutputCY=180\nFPSCommon=60\n")
        self.display, self.display_name = harness.start_x_display()  # its window stays off the keys' display
        self.process = None

    def start(self):
        shutil.copy(self.folder.parent / "scenes.json", self.folder / "obs-studio" / "basic" / "scenes" / "Koravel.json")
        self.process = subprocess.Popen(["obs", "--disable-updater", "--disable-shutdown-check", "--multi"],
                                        env=dict(os.environ, DISPLAY=self.display_name, XDG_CONFIG_HOME=str(self.folder),
                                                 LIBGL_ALWAYS_SOFTWARE="1"),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_until(lambda: self._listening(), 90)
        self.socket = self.client()

    def client(self, events=0):  # a connection of the test's own, identified, hearing those events
        connection = websocket.create_connection(f"ws://127.0.0.1:{OBS_PORT}", timeout=10)
        hello = json.loads(connection.recv())["d"]["authentication"]
        secret = base64.b64encode(hashlib.sha256((PASSWORD + hello["salt"]).encode()).digest()).decode()
        answer = base64.b64encode(hashlib.sha256((secret + hello["challenge"]).encode()).digest()).decode()
        connection.send(json.dumps({"op": 1, "d": {"rpcVersion": 1, "authentication": answer,
                                                   "eventSubscriptions": events}}))
        assert json.loads(connection.recv())["op"] == 2
        return connection

    def _listening(self):
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", OBS_PORT)) == 0

    def stop(self):
        self.socket.close()
        self.process.kill()
        self.process.wait(timeout=10)

    def ask(self, kind, **data):
        self.socket.send(json.dumps({"op": 6, "d": {"requestType": kind, "requestId": kind, "requestData": data}}))
        while (message := json.loads(self.socket.recv()))["op"] != 7:
            pass
        assert message["d"]["requestStatus"]["result"], message
        return message["d"].get("responseData", {})

    def shown(self):  # what the gifts change, as OBS reports it
        item = self.ask("GetSceneItemId", sceneName="Jeu", sourceName="Video chat")["sceneItemId"]
        return {"scene": self.ask("GetCurrentProgramScene")["currentProgramSceneName"],
                "video": self.ask("GetSceneItemEnabled", sceneName="Jeu", sceneItemId=item)["sceneItemEnabled"],
                "flou": self.ask("GetSourceFilter", sourceName="Camera", filterName="Flou")["filterEnabled"],
                "text": self.ask("GetInputSettings", inputName="Dernier cadeau")["inputSettings"].get("text", "")}


@pytest.fixture(scope="module")
def obs(tmp_path_factory):
    if not shutil.which("obs"):
        pytest.skip("OBS Studio is not installed: scripts/install-deps.sh --tests installs it")
    folder = tmp_path_factory.mktemp("obs")
    (folder / "scenes.json").write_text(json.dumps(SCENES))
    studio = Obs(folder)
    studio.start()
    harness.write_config(folder, {"token": "t", "obs": {"address": f"ws://127.0.0.1:{OBS_PORT}", "password": PASSWORD},
                                  "gifts": GIFTS})
    harness.wait_for_port_free()
    program = harness.Program(folder)
    program.wait_until_serving()
    program.wait_for_line("OBS connecte (OBS 29.0.2)", 15)
    yield program, studio, folder
    program.stop()
    studio.stop()
    studio.display.kill()


def test_each_step_changes_what_obs_reports_and_its_seconds_undo_it(obs):
    program, studio, _ = obs
    assert harness.post_gift("Danse") == '{"message": "OBS updated"}'
    assert studio.shown()["scene"] == "Danse"
    assert harness.post_gift("Jeu") == '{"message": "OBS updated"}'
    shown_at = time.monotonic()
    for gift in ("Video", "Flou"):
        assert harness.relay("POST", "/webhook", json.dumps({"giftName": gift, "uniqueId": "al\u0007"}),
                             "application/json") == '{"count":1,"message":"OBS updated"}'
    assert studio.shown() == {"scene": "Jeu", "video": True, "flou": True, "text": "al? : Flou x1"}
    harness.wait_until(lambda: studio.shown()["video"] is False and studio.shown()["flou"] is False, 10)
    assert time.monotonic() - shown_at >= 2
    # A missing scene is told with OBS's own words, and the next step is done all the same.
    program.mark()
    assert harness.post_gift("Faux").startswith('{"error":"OBS not updated: scene Nulle part : OBS refuse : ')
    assert studio.shown()["scene"] == "Danse"
    harness.wait_until(lambda: any(line.startswith("OBS non mis a jour: scene Nulle part : OBS refuse : No source was")
                                   for line in program.since_mark()), 5)


def test_a_wrong_password_stops_the_tries_and_obs_started_again_is_connected_again(obs):
    program, studio, folder = obs
    program.mark()
    harness.write_config(folder, {"token": "t", "obs": {"address": f"ws://127.0.0.1:{OBS_PORT}", "password": "non"},
                                  "gifts": GIFTS})
    program.wait_for_line("Mot de passe OBS refuse", 10)
    assert json.loads(harness.post_gift("Jeu"))["error"].startswith("OBS not updated: scene Jeu : OBS n'est pas connecte")
    time.sleep(3)  # past the tries there would be
    assert program.since_mark().count("Mot de passe OBS refuse") == 1
    program.mark()
    harness.write_config(folder, {"token": "t", "obs": {"address": f"ws://127.0.0.1:{OBS_PORT}", "password": PASSWORD},
                                  "gifts": GIFTS})
    program.wait_for_line("OBS connecte (OBS 29.0.2)", 10)
    program.mark()
    studio.stop()
    program.wait_for_line(f"OBS injoignable : la connexion s'est fermee (ws://127.0.0.1:{OBS_PORT})", 20)
    studio.start()
    program.wait_for_line("OBS connecte (OBS 29.0.2)", 30)
    assert harness.post_gift("Jeu") == '{"message": "OBS updated"}'
    assert studio.shown()["scene"] == "Jeu"


def test_the_page_shows_obs_offers_its_names_and_tests_and_saves_a_rules_steps(obs):
    program, studio, folder = obs
    browser = open_browser()
    try:
        browser.get(PAGE)
        wait = WebDriverWait(browser, 10)
        wait.until(lambda b: "OBS connecté (OBS 29.0.2)" in b.find_element(By.ID, "status").text)
        browser.find_element(By.CSS_SELECTOR, 'button[aria-label="Modifier Danse"]').click()
        names = browser.find_element(By.ID, "obs-names")
        wait.until(lambda b: names.text.startswith("Scènes d'OBS : "), "no names: " + names.text)
        assert {"Jeu", "Danse"} <= set(names.text.split(" · ")[0].split(" : ")[1].split(", ")), names.text
        assert "Dernier cadeau" in names.text.split(" · ")[1]
        field = browser.find_element(By.ID, "edit-obs")
        assert json.loads(field.get_attribute("value")) == [{"scene": "Danse"}]
        field.clear()
        field.send_keys('[{"text": "Dernier cadeau", "value": "{viewer} teste"}, {"scene": "Jeu"}]')
        browser.find_element(By.ID, "test-obs").click()
        wait.until(lambda b: names.text == "OBS a fait les étapes.")
        assert studio.shown()["text"] == "Testeur teste" and studio.shown()["scene"] == "Jeu"
        program.mark()
        browser.find_element(By.ID, "edit-name").submit()
        program.wait_for_line("Configuration rechargee: 5 cadeaux configures", 5)
        assert json.loads((folder / harness.CONFIG_NAME).read_text())["gifts"]["Danse"] == {
            "action": "obs", "obs": [{"text": "Dernier cadeau", "value": "{viewer} teste"}, {"scene": "Jeu"}]}
    finally:
        browser.quit()
