"""Gift -> OBS's program scene changed: for each gift, from the moment before its request is sent to the moment a
subscriber of OBS's scene events hears CurrentProgramSceneChanged; p50 and p99 over N gifts, which switch between
two scenes.
  bench/obs.sh [PROGRAM] [--gifts N]"""

import argparse
import json
import statistics
import tempfile
import time
from pathlib import Path

import websocket

from tests.e2e import harness
from tests.e2e.test_stream_obs import GIFTS, OBS_PORT, PASSWORD, SCENES, Obs

SCENE_EVENTS = 1 << 2  # obs-websocket's EventSubscription::Scenes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gifts", type=int, default=50)
    args = parser.parse_args()
    folder = Path(tempfile.mkdtemp())
    (folder / "scenes.json").write_text(json.dumps(SCENES))
    studio = Obs(folder)
    program = None
    try:
        studio.start()
        events = studio.client(SCENE_EVENTS)
        harness.write_config(folder, {"token": "t", "obs": {"address": f"ws://127.0.0.1:{OBS_PORT}",
                                                             "password": PASSWORD}, "gifts": GIFTS})
        program = harness.Program(folder)
        program.wait_until_serving()
        program.wait_for_line("OBS connecte (OBS 29.0.2)", 15)
        took, replied = [], []
        for i in range(args.gifts):
            scene = ("Danse", "Jeu")[i % 2]
            sent = time.perf_counter()
            harness.post_gift(scene)
            replied.append((time.perf_counter() - sent) * 1000)
            while True:
                message = json.loads(events.recv())
                if message["op"] == 5 and message["d"]["eventType"] == "CurrentProgramSceneChanged" and \
                        message["d"]["eventData"]["sceneName"] == scene:
                    break
            took.append((time.perf_counter() - sent) * 1000)
        took.sort()
        print(f"gift -> OBS scene changed over {len(took)} gifts: p50 {statistics.median(took):.1f} ms, "
              f"p99 {took[min(len(took) - 1, int(len(took) * 0.99))]:.1f} ms, max {took[-1]:.1f} ms; "
              f"its reply: p50 {statistics.median(replied):.1f} ms")
    finally:
        if program:
            program.stop()
        studio.stop()
        studio.display.kill()


if __name__ == "__main__":
    main()
