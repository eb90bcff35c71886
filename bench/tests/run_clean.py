#!/usr/bin/env python3
"""run_clean.py BENCHMARK ARG...: runs a benchmark and holds it to leaving
the machine as it found it.

The benchmark runs with TMPDIR set to a folder of this script's own, where
it makes its roots. While it runs, each folder made there is seen and the
key of the run semaphore an engine under it would make (ftok of the folder,
'V') noted. Once it ended, with its own status, the folder must be empty
(every root removed) and no semaphore with a noted key may be left. What
is left is named, then removed, and the status is 1.

A key is 16 bits of the folder's inode: a set another program on the
machine made could bear it too. So, where the machine lets it, the script
runs itself and the benchmark in an IPC namespace of their own, where
every set is the benchmark's.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading

PROJECT = ord("V")


def ftok(path):
    """The key ftok(path, 'V') gives, as the C library makes it."""
    st = os.stat(path)
    return (st.st_ino & 0xFFFF) | ((st.st_dev & 0xFF) << 16) | (PROJECT << 24)


def semaphores():
    """The System V semaphore sets of the machine: {key: id}."""
    with open("/proc/sysvipc/sem") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return {int(row[0]) & 0xFFFFFFFF: int(row[1]) for row in rows}


def watch(folder, keys, done):
    """Notes the semaphore key of every folder made in folder until done."""
    while not done.wait(0.005):
        for name in os.listdir(folder):
            try:
                keys.setdefault(name, ftok(os.path.join(folder, name)))
            except FileNotFoundError:
                pass  # removed meanwhile


def own_ipc_namespace():
    """Runs this script anew in an IPC namespace of its own, where the
    machine lets it (unshare needs the right to make one); returns when it
    does not, or when this is the run in it."""
    if os.environ.get("VEK_RUN_CLEAN_OWN_IPC") == "1":
        return
    probe = subprocess.run(["unshare", "--ipc", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        print("note: no IPC namespace of its own here; a set another program made may bear a noted key")
        return
    env = dict(os.environ, VEK_RUN_CLEAN_OWN_IPC="1")
    sys.exit(subprocess.run(["unshare", "--ipc", sys.executable] + sys.argv, env=env).returncode)


def main():
    own_ipc_namespace()
    folder = tempfile.mkdtemp(prefix="vekbenchclean.")
    keys, done = {}, threading.Event()
    watcher = threading.Thread(target=watch, args=(folder, keys, done))
    watcher.start()
    try:
        status = subprocess.run(sys.argv[1:], env=dict(os.environ, TMPDIR=folder)).returncode
    finally:
        done.set()
        watcher.join()
    left = sorted(os.listdir(folder))
    shutil.rmtree(folder)
    sets = semaphores()
    kept = {name: sets[key] for name, key in keys.items() if key in sets}
    for name in left:
        print("WRONG the benchmark left its folder %s" % name)
    for name, semid in sorted(kept.items()):
        print("WRONG the benchmark left the run semaphore of %s" % name)
        subprocess.run(["ipcrm", "-s", str(semid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not keys:
        print("note: the benchmark made no folder in TMPDIR")
    return status or (1 if left or kept else 0)


if __name__ == "__main__":
    sys.exit(main())
