#!/usr/bin/python3
"""One throughput phase of the shared peer benchmark's protocol, for a profiler.

    bench/peer_profile.py N PROGRAM [ARGS...]

Plays the harness's device on a fresh pty: starts PROGRAM [ARGS...] DEVICE, asks it for one
`tput` phase of N messages from the harness's own generator (msggen.py in
../shared/peer-bench beside the tree, or in $PEER_BENCH_DIR), writes them as fast as the pty
takes them, prints msg/s and CPU per message from the reader's result line, then ends the
reader with `quit`, so a profiler in front of it (valgrind --tool=callgrind, perf record)
writes its data. The harness's own runs end readers
less gently and are no place for a profiler.
"""
import json
import os
import pty
import select
import subprocess
import sys
import time

sys.path.insert(0, os.environ.get("PEER_BENCH_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "../../shared/peer-bench"))
import msggen  # noqa: E402

count = int(sys.argv[1])
command = sys.argv[2:]
master, slave = pty.openpty()
reader = subprocess.Popen(command + [os.ttyname(slave)], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)
print(reader.stdout.readline().strip(), file=sys.stderr)
stream = b"".join(msggen.make_messages(count))
reader.stdin.write(f"tput {count} {msggen.BODY_LEN} 600000\n")
reader.stdin.flush()
print(reader.stdout.readline().strip(), file=sys.stderr)  # armed
os.set_blocking(master, False)
written = 0
start = time.monotonic_ns()
while written < len(stream):
    select.select([], [master], [])
    try:
        written += os.write(master, stream[written:written + 65536])
    except BlockingIOError:
        pass
result = json.loads(reader.stdout.readline())
print("msg/s %.0f  CPU us/msg %.2f  good %d of %d" % (
    result["good"] / ((result["t_last"] - start) / 1e9), result["cpu_us"] / max(1, result["good"]),
    result["good"], count), file=sys.stderr)
reader.stdin.write("quit\n")
reader.stdin.flush()
reader.wait()
