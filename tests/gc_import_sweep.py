"""Imports the given modules under a sweep of garbage-collector thresholds.

    python gc_import_sweep.py FIRST LAST MODULE...

A module's init must survive a collection at any point. The parent loads once
what the modules need from outside the package, then forks one child per
threshold FIRST..LAST (one per core at a time); each child sets its threshold
and imports the modules, so every init runs with collections landing at a
different step. Prints each failure and exits 1 if any child failed.
"""
import gc
import importlib
import os
import signal
import subprocess
import sys
import traceback


def outside_dependencies(modules):
    """Modules outside the package that importing `modules` loads, in load order."""
    probe = "import importlib, sys\nfor m in sys.argv[1:]: importlib.import_module(m)\nprint(*sys.modules)"
    loaded = subprocess.run([sys.executable, "-c", probe, *modules], check=True, capture_output=True, text=True)
    own = {module.split(".")[0] for module in modules}
    return [name for name in loaded.stdout.split() if name.split(".")[0] not in own]


def preload(names):
    for name in names:
        try:
            importlib.import_module(name)
        except Exception:  # a private module that cannot load on its own: the child will load it
            pass


def child(threshold, modules):
    gc.set_threshold(threshold)
    try:
        for name in modules:
            importlib.import_module(name)
        gc.collect()
    except BaseException:
        print(f"threshold {threshold}:", traceback.format_exc(), file=sys.stderr, flush=True)
        os._exit(1)
    os._exit(0)


def main(first, last, modules):
    preload(outside_dependencies(modules))
    gc.collect()
    gc.freeze()  # children's collections then walk only what their imports create
    failures, running = [], {}
    thresholds = list(range(first, last + 1))
    while thresholds or running:
        while thresholds and len(running) < (os.cpu_count() or 2):
            threshold = thresholds.pop(0)
            pid = os.fork()
            if pid == 0:
                child(threshold, modules)
            running[pid] = threshold
        pid, status = os.wait()
        threshold = running.pop(pid)
        if os.WIFSIGNALED(status):
            failures.append(f"threshold {threshold}: killed by {signal.Signals(os.WTERMSIG(status)).name}")
        elif os.WEXITSTATUS(status):
            failures.append(f"threshold {threshold}: exit status {os.WEXITSTATUS(status)}")
    print("\n".join(failures) or "all imports clean")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]))
