"""Headless Chromium for the status site's browser test and screenshots.

Debian's chromium and chromium-driver (scripts/install-deps installs them),
driven through python3-selenium: the driver is /usr/bin/chromedriver, so that
nothing is downloaded, and Chromium runs without any network of its own.
"""
import os
import shutil
import subprocess
import tempfile

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Failure(Exception):
    pass


def run(args, cwd, stdin=None):
    """Runs a command, bounded in time; its failure is a Failure that says why."""
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as given:
        done = subprocess.run(args, cwd=cwd, stdin=given, capture_output=True, timeout=120)
    if done.returncode != 0:
        raise Failure(f"{' '.join(args)} exited with {done.returncode}:\n{done.stderr.decode(errors='replace')}")
    return done.stdout.decode()


def example_site(velmark, work):
    """The example after `velmark add` of its report, as a site in work/example-site."""
    examples = os.path.join(work, "examples")
    shutil.copytree(os.path.join(ROOT, "examples"), examples)
    tarvel = os.path.join(examples, "tarvel")
    run([velmark, "add"], tarvel, stdin=os.path.join(examples, "bounds-report.txt"))
    site = os.path.join(work, "example-site")
    run([velmark, "site", site], tarvel)
    return site


def generated_site(velmark, work):
    """bench/gen's small file (about 300 packages), as a site in work/generated-site."""
    gen = os.path.join(work, "generated")
    run(["python3", os.path.join(ROOT, "bench", "gen"), "--scale", "tiny", gen], work)
    site = os.path.join(work, "generated-site")
    run([velmark, "site", "-s", "../snapshots", site], os.path.join(gen, "tarvel"))
    return site


# Names and reasons that would run as script or break a link if any of them
# went into a page unescaped.
HOSTILE_FILE = """ghc-version: "9.2.5"

packages:
    "Eve <script>alert('e')</script> & `Co` \\"Q\\" @eve":
        - x<script>alert(1)</script>

    "Library and exe bounds failures":
        - x<script>alert(1)</script> < 0 # tried x<script>alert(1)</script>-1.0, but its *library* requires the disabled package: a/b
        - a/b < 0 # tried a/b-2.0, but its *library* requires evil "<img src=x onerror=alert(2)>" <2 and the snapshot contains evil-3.0
        - .. < 0 # tried ..-1.0, but its *library* requires the disabled package: what?#top
        - what?#top < 0 # tried what?#top-1.0, but its *library* requires the disabled package: 100%
    # End of Library and exe bounds failures

skipped-tests:
    # Test bounds issues
    # End of Test bounds issues

skipped-benchmarks:
    # Benchmark bounds issues
    # End of Benchmark bounds issues
"""


def hostile_site(velmark, work):
    """HOSTILE_FILE as a site in work/hostile-site."""
    folder = os.path.join(work, "hostile")
    os.makedirs(folder)
    with open(os.path.join(folder, "build-constraints.yaml"), "w", encoding="utf-8") as f:
        f.write(HOSTILE_FILE)
    site = os.path.join(work, "hostile-site")
    run([velmark, "site", site], folder)
    return site


def start_driver(profile, width=1200, height=900):
    """Chromium, headless, with a new empty profile in `profile`."""
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            raise Failure(f"{path} is missing: install Debian's chromium and chromium-driver (scripts/install-deps)")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        raise Failure(f"python3-selenium is missing ({e}): install it (scripts/install-deps)")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", f"--window-size={width},{height}"):
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox; nobody else needs this.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(10)
    driver.implicitly_wait(0)
    return driver


def scratch():
    return tempfile.mkdtemp(prefix="velmark-browser-")
