"""Runs every bench/bench_*.py and prints one table of tabrix vs the plain way.

Each benchmark module exposes run() -> [(name, tabrix_seconds, plain_seconds, note)],
having checked that both ways give the same result.
"""
import importlib.util
import pathlib
import sys
import time


def timed(fn, repeat=3):
    """Best wall time of `repeat` calls, and the last result."""
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def main(selected):
    here = pathlib.Path(__file__).parent
    sys.path.insert(0, str(here))
    rows = []
    for path in sorted(here.glob("bench_*.py")):
        if selected and not any(s in path.stem for s in selected):
            continue
        spec = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        rows.extend(module.run())
    width = max([len(r[0]) for r in rows] + [9])
    print(f"{'benchmark':<{width}}  {'tabrix s':>10}  {'plain s':>10}  {'speed-up':>8}  note")
    for name, ours, plain, note in rows:
        print(f"{name:<{width}}  {ours:>10.4f}  {plain:>10.4f}  {plain / ours:>7.1f}x  {note}")


if __name__ == "__main__":
    main(sys.argv[1:])
