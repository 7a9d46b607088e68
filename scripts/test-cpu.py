#!/usr/bin/env python3
"""The CPU seconds of every ctest entry of a build tree.

Runs each entry as ctest would (its command, environment and working
directory, from `ctest --show-only=json-v1`), JOBS at a time, and writes a
line per entry: CPU seconds (user + system of the entry's process and every
descendant it waited for), wall seconds, user, system, exit status, name.
Prints the total and the entries that cost most. CPU time, unlike wall time,
says what an entry costs whatever else the machine runs; an entry whose wall
time is far above its CPU time waits on real time.

  scripts/test-cpu.py build/dev -o dev.txt
  scripts/test-cpu.py build/tsan -L tsan -o tsan.txt
"""
import argparse
import json
import os
import signal
import subprocess
import threading
import time


def entries(args):
    command = ["ctest", "--test-dir", args.build, "--show-only=json-v1", "-LE", "soak"]
    if args.label:
        command += ["-L", args.label]
    if args.regex:
        command += ["-R", args.regex]
    listing = json.loads(subprocess.check_output(command))
    for test in listing["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        environment = dict(os.environ)
        for entry in properties.get("ENVIRONMENT", []):
            name, _, value = entry.partition("=")
            environment[name] = value
        yield {
            "name": test["name"],
            "command": test["command"],
            "environment": environment,
            "directory": properties.get("WORKING_DIRECTORY", args.build),
            "timeout": float(properties.get("TIMEOUT", 1800)),
        }


def run(entry):
    start = time.time()
    process = subprocess.Popen(entry["command"], env=entry["environment"], cwd=entry["directory"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    timer = threading.Timer(entry["timeout"], lambda: os.killpg(process.pid, signal.SIGKILL))
    timer.start()
    _, status, usage = os.wait4(process.pid, 0)
    timer.cancel()
    return usage.ru_utime, usage.ru_stime, time.time() - start, os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("-j", "--jobs", type=int, default=6)
    parser.add_argument("-L", "--label")
    parser.add_argument("-R", "--regex")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--top", type=int, default=40)
    args = parser.parse_args()

    queue = list(entries(args))
    section = threading.Lock()
    results = []
    with open(args.output, "w") as output:
        def worker():
            while True:
                with section:
                    if not queue:
                        return
                    entry = queue.pop(0)
                user, system, wall, code = run(entry)
                with section:
                    results.append((user + system, wall, user, system, code, entry["name"]))
                    output.write("%9.2f %9.2f %9.2f %8.2f %4d %s\n" % results[-1])
                    output.flush()

        started = time.time()
        workers = [threading.Thread(target=worker) for _ in range(args.jobs)]
        for thread in workers:
            thread.start()
        for thread in workers:
            thread.join()

    results.sort(reverse=True)
    for cpu, wall, _, _, code, name in results[:args.top]:
        print("%8.1f CPU s %8.1f s  %s%s" % (cpu, wall, name, "" if code == 0 else "  (exit %d)" % code))
    print("%d entries, %.0f CPU s (%.0f user, %.0f system), %.0f s, load average %s" % (
        len(results), sum(r[0] for r in results), sum(r[2] for r in results), sum(r[3] for r in results),
        time.time() - started, " ".join("%.1f" % x for x in os.getloadavg())))


if __name__ == "__main__":
    main()
