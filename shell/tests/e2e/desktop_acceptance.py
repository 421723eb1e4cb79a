#!/usr/bin/env python3
"""Starts the real application under a private X server and D-Bus session, in acceptance mode,
and checks its start-up evidence, its window, the single-instance handover (also past local
clients that connect and say nothing), the quit file and that the web engine's helpers end with it.

    desktop_acceptance.py <corvane executable> <work folder>

The outer call re-runs this script under a private X server and dbus-run-session; every wait is bounded.
"""
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwd_image  # noqa: E402

WINDOW_WIDTH, WINDOW_HEIGHT = 1495, 1052


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(check, limit, what):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def read_evidence(path):
    try:
        with open(path, encoding="utf-8") as source:
            return json.load(source)
    except (OSError, ValueError):
        return None


def screenshot(work):
    dump = os.path.join(work, "screen.xwd")
    with open(dump, "wb") as out:
        subprocess.run(["xwd", "-root", "-silent"], stdout=out, check=True, timeout=30)
    with open(dump, "rb") as source:
        width, height, rows = xwd_image.read_xwd(source.read())
    rows = [row[:min(width, WINDOW_WIDTH)] for row in rows[:min(height, WINDOW_HEIGHT)]]
    return rows


def is_blank(rows):
    counts = {}
    for row in rows[::3]:
        for pixel in row[::3]:
            counts[pixel] = counts.get(pixel, 0) + 1
    total = sum(counts.values())
    return len(counts) < 16 or max(counts.values()) > 0.97 * total


def web_helpers(parent):
    """The web engine's helpers that `parent` started and that still run (its web and network
    processes): each as (pid, name)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as source:
                stat = source.read()
        except OSError:
            continue
        # "pid (name) state parent ...": the name may hold spaces and parentheses.
        close = stat.rfind(")")
        state, ppid = stat[close + 2:].split()[:2]
        comm = stat[stat.find("(") + 1:close]
        if int(ppid) == parent and comm.startswith("WebKit") and state != "Z":
            found.append((int(name), comm))
    return found


def outlives(pid, name):
    """Whether the helper still has its process entry: running, or ended but left for the
    system to collect because the application was gone before it."""
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as source:
            return source.read().strip() == name
    except OSError:
        return False


def inner(executable, work):
    for name in ("run", "data", "home", "smoke", "config", "cache", "share"):
        os.makedirs(os.path.join(work, name), exist_ok=True)
    os.chmod(os.path.join(work, "run"), 0o700)
    smoke = os.path.join(work, "smoke")
    token = secrets.token_hex(32)
    env = dict(os.environ)
    env.update({
        "XDG_RUNTIME_DIR": os.path.join(work, "run"),
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_DATA_HOME": os.path.join(work, "share"),
        "HOME": os.path.join(work, "home"),
        "CORVANE_DESKTOP_ACCEPTANCE": "1",
        "CORVANE_DESKTOP_ACCEPTANCE_DATA_DIR": os.path.join(work, "data"),
        "CORVANE_DESKTOP_ACCEPTANCE_HOME": os.path.join(work, "home"),
        "CORVANE_DESKTOP_SMOKE_DIR": smoke,
        "CORVANE_DESKTOP_SMOKE_TOKEN": token,
        # A private X server has no GPU buffers to share with the web process.
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
    })
    if os.geteuid() == 0:
        # The web process sandbox cannot start as root; only this test runs so.
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"

    log = open(os.path.join(work, "first.log"), "w")
    first = subprocess.Popen([executable], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        evidence_path = os.path.join(smoke, "startup.json")
        wanted = ["native_ready", "runtime_ready", "frontend_ready", "window_shown"]

        def started():
            if first.poll() is not None:
                fail(f"the application ended early with {first.returncode}")
            evidence = read_evidence(evidence_path)
            if evidence and all(stage in evidence["stages"] for stage in wanted):
                return evidence
            return None

        evidence = wait_for(started, 90, "the start-up stages " + ", ".join(wanted))
        if evidence["token"] != token or evidence["schema_version"] != 1:
            fail("unexpected evidence document: " + json.dumps(evidence))
        if evidence["stages"][:len(wanted)] != wanted:
            fail("stages out of order: " + json.dumps(evidence["stages"]))
        if os.path.realpath(evidence["executable"]) != os.path.realpath(executable):
            fail("evidence names another executable: " + evidence["executable"])

        def painted():
            rows = screenshot(work)
            return rows if not is_blank(rows) else None

        rows = wait_for(painted, 60, "the window to show the front end")
        xwd_image.write_png(os.path.join(work, "window.png"), len(rows[0]), len(rows), rows)

        # The window is taken off the screen, and a few local clients connect to the
        # instance's socket and say nothing: a second launch still brings the window back,
        # at once and without a complaint.
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Corvane"],
                                capture_output=True, text=True, timeout=10).stdout.split()
        if not window:
            fail("the window cannot be found by its title")
        subprocess.run(["xdotool", "windowunmap", "--sync", window[-1]], check=True, timeout=10)
        wait_for(lambda: is_blank(screenshot(work)), 30, "the window to leave the screen")
        # Sixteen of them: were they answered one after another, each let go of after its half
        # second, the launch would wait 8 s, well beyond what a busy machine adds to its start.
        silent = []
        for _ in range(16):
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.connect(os.path.join(work, "run", "app.corvane.desktop.sock"))
            silent.append(client)
        started = time.monotonic()
        second = subprocess.run([executable], env=env, capture_output=True, timeout=30)
        took = time.monotonic() - started
        for client in silent:
            client.close()
        if second.returncode != 0:
            fail(f"the second instance ended with {second.returncode}: {second.stderr!r}")
        if second.stderr:
            fail(f"the second instance was not answered: {second.stderr!r}")
        if took > 6:
            fail(f"the second instance waited {took:.1f} s behind the silent clients")
        if first.poll() is not None:
            fail("the first instance ended when the second started")
        def back():
            rows = screenshot(work)
            return rows if not is_blank(rows) else None

        rows = wait_for(back, 30, "the second launch to bring the window back")
        xwd_image.write_png(os.path.join(work, "window-back.png"), len(rows[0]), len(rows), rows)

        with open(os.path.join(smoke, "quit"), "w") as quit_file:
            quit_file.write(token + "\n")
        time.sleep(0.5)
        if first.poll() is not None:
            fail("a quit file with a line feed after the token ended the application")
        helpers = web_helpers(first.pid)
        if not any(name.startswith("WebKitWebProc") for _, name in helpers):
            fail("the page has no web process of its own: " + repr(helpers))
        with open(os.path.join(smoke, "quit"), "w") as quit_file:
            quit_file.write(token)
        try:
            code = first.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the application did not end after the quit file")
        if code != 0:
            fail(f"the application ended with {code}")
        # The application ends its helpers and collects them before it goes; left to notice on
        # their own that it is gone, they stay behind it for a second or more.
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline and any(outlives(*helper) for helper in helpers):
            time.sleep(0.02)
        left = [name for pid, name in helpers if outlives(pid, name)]
        if left:
            fail("web engine helpers outlived the application: " + ", ".join(left))
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
        log.close()
    print("desktop acceptance passed; screenshots in " + work)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) != 3:
        fail(__doc__)
    executable, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The X server picks a free display itself, so this test runs beside others that start one.
    display = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts/private-display")
    command = [sys.executable, display, "--screen", "1600x1200x24", "--", "dbus-run-session", "--",
               sys.executable, os.path.abspath(__file__), "--inner", executable, work]
    result = subprocess.run(command, timeout=170)
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
