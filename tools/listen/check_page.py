#!/usr/bin/python3
"""Opens a listening page in headless Chromium (through chromedriver) and
checks it as a person would find it: every <audio> player has loaded its
sound (metadata read, no error, a duration above 0) and every picture shows
(decoded, naturalWidth above 0). Exits 0 when all do, 1 otherwise, and
prints what failed.

  check_page.py PAGE.html [--screenshot OUT.png]
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

STATE = """
return {
  audio: Array.from(document.querySelectorAll('audio')).map(a => ({
      src: a.getAttribute('src'), ready: a.readyState, error: a.error ? a.error.code : 0, duration: a.duration})),
  img: Array.from(document.querySelectorAll('img')).map(i => ({
      src: i.getAttribute('src'), complete: i.complete, width: i.naturalWidth})),
};
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("page")
    ap.add_argument("--screenshot")
    ap.add_argument("--timeout", type=float, default=60.0)
    a = ap.parse_args()

    profile = tempfile.mkdtemp(prefix="korvane-listen-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--autoplay-policy=no-user-gesture-required",
                 "--window-size=1280,900", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get("file://" + os.path.abspath(a.page))
        deadline = time.time() + a.timeout
        while True:
            state = driver.execute_script(STATE)
            bad_audio = [x for x in state["audio"] if x["error"] or x["ready"] < 1 or not (x["duration"] or 0) > 0]
            bad_img = [x for x in state["img"] if not x["complete"] or x["width"] <= 0]
            if (not bad_audio and not bad_img) or time.time() > deadline:
                break
            time.sleep(0.25)
        if a.screenshot:
            driver.save_screenshot(a.screenshot)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)

    if not state["audio"] or not state["img"]:
        print(f"check_page: {a.page} has {len(state['audio'])} players and {len(state['img'])} pictures")
        return 1
    for x in bad_audio:
        print(f"check_page: player {x['src']} did not load (readyState {x['ready']}, error {x['error']}, duration {x['duration']})")
    for x in bad_img:
        print(f"check_page: picture {x['src']} does not show")
    print(f"check_page: {len(state['audio']) - len(bad_audio)} of {len(state['audio'])} players loaded, "
          f"{len(state['img']) - len(bad_img)} of {len(state['img'])} pictures shown")
    return 1 if bad_audio or bad_img else 0


if __name__ == "__main__":
    sys.exit(main())
