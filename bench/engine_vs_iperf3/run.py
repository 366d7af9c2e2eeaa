#!/usr/bin/env python3
"""The measurement engine against iperf3 on loopback.

Each row runs the engine (tpdrive as client, tpserver as server) and iperf3
(iperf3 -s -1 / iperf3 -c -J) with the same message size (for TCP the
engine's send and receive size, as iperf3's -l sets both) and socket buffer
settings, client and server pinned to the same two cores for both, runs
alternated, and prints the medians and the ratio engine / iperf3.

Rates compared: for TCP the bytes the receiver got per second of the test
(the engine's thruput, iperf3's sum_received); for UDP the receive rate
(the engine's UDP_STREAM thruput is the tpserver's count of datagrams that
arrived, iperf3's sum_received is its server's), never the send rate.

  python3 bench/engine_vs_iperf3/run.py [--build build] [--runs 5] [--seconds 3]
                                        [--quick] [--cores 3,4] [--nice -10] [--window BYTES]
                                        [--rows tcp,udp or e.g. tcp-64K,udp-1472]
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

ROWS = [
    ("tcp", 64 * 1024, "64K"),
    ("tcp", 128 * 1024, "128K"),
    ("tcp", 256 * 1024, "256K"),
    ("tcp", 1024 * 1024, "1M"),
    ("udp", 1472, "1472"),
    ("udp", 8192, "8192"),
    ("udp", 65507, "65507"),
]
PROBE_TIMEOUT = 10.0  # seconds to wait for a server to listen


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    p.add_argument("--build", default=os.path.join(here, "..", "..", "build"),
                   help="build tree with bench/tpdrive and home/tpserver (default: build)")
    p.add_argument("--runs", type=int, default=5, help="runs of each tool per row (default 5)")
    p.add_argument("--seconds", type=int, default=3, help="length of one run (default 3)")
    p.add_argument("--quick", action="store_true", help="3 runs of 2 seconds: a smoke run, not a result")
    p.add_argument("--cores", default="3,4", help="server core,client core (default 3,4)")
    p.add_argument("--nice", type=int, default=-10,
                   help="niceness of both tools' processes (default -10, so that other work on the shared "
                        "machine moves off the two cores rather than halving a run; 0 leaves it)")
    p.add_argument("--window", type=int, default=0,
                   help="socket buffer size for both tools, both ends (default 0: the kernel's defaults)")
    p.add_argument("--rows", default="tcp,udp", help="tcp, udp or row names such as tcp-64K,udp-1472")
    p.add_argument("--verbose", action="store_true", help="print every run")
    a = p.parse_args()
    if a.quick:
        a.runs, a.seconds = 3, 2
    if a.runs < 1 or a.seconds < 1:
        p.error("--runs and --seconds must be at least 1")
    cores = a.cores.split(",")
    if len(cores) != 2 or not all(c.isdigit() for c in cores):
        p.error("--cores takes two core numbers: server,client")
    a.server_core, a.client_core = cores
    return a


def chosen_rows(spec):
    wanted = set(spec.split(","))
    return [r for r in ROWS if r[0] in wanted or "%s-%s" % (r[0], r[2]) in wanted]


def pinned(args, core, argv):
    """The command that runs `argv` on `core` at the chosen niceness."""
    prefix = ["nice", "-n", str(args.nice)] if args.nice else []
    return prefix + ["taskset", "-c", core] + argv


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True when something listens on TCP `port` (read from /proc, so the probe is no connection)."""
    for path in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(path) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        return True
        except OSError:
            pass
    return False


def wait_listening(port, proc, what):
    deadline = time.monotonic() + PROBE_TIMEOUT
    while not listening(port):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("%s did not start listening on port %d" % (what, port))
        time.sleep(0.02)


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Engine:
    """tpserver for the whole benchmark; one tpdrive run per measurement."""

    def __init__(self, args):
        self.args = args
        self.drive = os.path.join(args.build, "bench", "tpdrive")
        server = os.path.join(args.build, "home", "tpserver")
        for path in (self.drive, server):
            if not os.access(path, os.X_OK):
                sys.exit("run.py: %s is missing; build first (bash scripts/build.sh normal)" % path)
        self.port = free_port()
        self.server = subprocess.Popen(pinned(args, args.server_core, [server, "--port", str(self.port)]),
                                       stdout=subprocess.DEVNULL)
        wait_listening(self.port, self.server, "tpserver")

    def close(self):
        stop(self.server)

    def run(self, proto, size):
        a = self.args
        test = "TCP_STREAM" if proto == "tcp" else "UDP_STREAM"
        argv = [self.drive, "-H", "127.0.0.1", "-p", str(self.port),
                "-l", str(a.seconds), "-f", "m", "-P", "0", "-t", test, "--", "-m", str(size)]
        if proto == "tcp":
            argv += ["-M", str(size)]  # iperf3's -l is the length of both its writes and its reads
        if a.window:
            w = "%d,%d" % (a.window, a.window)
            argv += ["-s", w, "-S", w]
        out = subprocess.run(pinned(a, a.client_core, argv), capture_output=True, text=True, timeout=a.seconds + 60)
        for line in out.stdout.splitlines():
            if line.startswith("result "):
                fields = dict(f.split("=", 1) for f in line.split()[2:])
                return float(fields["thruput"]) / 1000.0, float(fields["local_bandwidth"]) / 1000.0
        raise RuntimeError("tpdrive failed (%d): %s%s" % (out.returncode, out.stdout, out.stderr))


class Iperf3:
    """One iperf3 server (-1: one test, then it ends) and client per measurement."""

    def __init__(self, args):
        self.args = args
        self.binary = shutil.which("iperf3")
        if self.binary is None:
            sys.exit("run.py: iperf3 is not installed (bash scripts/install-deps.sh)")

    def close(self):
        pass

    def run(self, proto, size):
        a = self.args
        port = free_port()
        server = subprocess.Popen(pinned(a, a.server_core, [self.binary, "-s", "-p", str(port), "-1"]),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_listening(port, server, "iperf3 -s")
            argv = [self.binary, "-c", "127.0.0.1", "-p", str(port), "-t", str(a.seconds), "-l", str(size), "-J"]
            if proto == "udp":
                argv += ["-u", "-b", "0"]
            if a.window:
                argv += ["-w", str(a.window)]
            out = subprocess.run(pinned(a, a.client_core, argv), capture_output=True, text=True,
                                 timeout=a.seconds + 60)
            end = json.loads(out.stdout).get("end", {})
            if "sum_received" not in end:
                raise RuntimeError("iperf3 failed: %s" % out.stdout[-2000:])
            return end["sum_received"]["bits_per_second"] / 1e9, end["sum_sent"]["bits_per_second"] / 1e9
        finally:
            try:
                server.wait(timeout=5)  # a -1 server ends by itself after its test
            except subprocess.TimeoutExpired:
                stop(server)


def measure(args, rows):
    tools = {"engine": Engine(args), "iperf3": Iperf3(args)}
    results = []
    try:
        for proto, size, name in rows:
            got = {"engine": [], "iperf3": []}
            sent = {"engine": [], "iperf3": []}
            for i in range(args.runs):
                order = ("engine", "iperf3") if i % 2 == 0 else ("iperf3", "engine")
                for tool in order:
                    rate, send_rate = tools[tool].run(proto, size)
                    got[tool].append(rate)
                    sent[tool].append(send_rate)
                    if args.verbose:
                        print("  %s %-6s run %d %-6s %8.2f Gbit/s received, %8.2f sent" %
                              (proto, name, i + 1, tool, rate, send_rate), flush=True)
            results.append((proto, name, got, sent))
            print_row(proto, name, got, sent)
    finally:
        for tool in tools.values():
            tool.close()
    return results


def ratio(got):
    base = statistics.median(got["iperf3"])
    return statistics.median(got["engine"]) / base if base > 0 else float("nan")


def paired_ratio(got):
    """Median of the ratios of runs made side by side: less moved by slow drifts of the machine."""
    pairs = [e / i for e, i in zip(got["engine"], got["iperf3"]) if i > 0]
    return statistics.median(pairs) if pairs else float("nan")


def print_header(args):
    print("engine (tpdrive -> tpserver) vs iperf3, loopback, %d runs x %d s each, alternated;"
          " server on core %s, client on core %s, nice %d; socket buffers: %s" %
          (args.runs, args.seconds, args.server_core, args.client_core, args.nice,
           "%d bytes" % args.window if args.window else "kernel defaults"))
    print("Gbit/s received (10^9 bits/s), medians; ratio: of the medians; paired: median of the ratios of"
          " side-by-side runs;\nUDP also shows the median send rates\n")
    print("%-10s %10s %10s %7s %7s   %s" % ("row", "engine", "iperf3", "ratio", "paired", "min-max engine | iperf3"))


def print_row(proto, name, got, sent):
    e, i = got["engine"], got["iperf3"]
    extra = "%.2f-%.2f | %.2f-%.2f" % (min(e), max(e), min(i), max(i))
    if proto == "udp":
        extra += "   sent %.2f | %.2f" % (statistics.median(sent["engine"]), statistics.median(sent["iperf3"]))
    print("%-10s %10.2f %10.2f %7.2f %7.2f   %s" % ("%s %s" % (proto.upper(), name), statistics.median(e),
                                                   statistics.median(i), ratio(got), paired_ratio(got), extra),
          flush=True)


def main():
    args = parse_args()
    rows = chosen_rows(args.rows)
    if not rows:
        sys.exit("run.py: no row matches --rows %s" % args.rows)
    print_header(args)
    try:
        results = measure(args, rows)
    except (RuntimeError, OSError, ValueError, subprocess.SubprocessError) as error:
        sys.exit("run.py: %s" % error)
    short = [("%s %s" % (p.upper(), n)) for p, n, got, _ in results if ratio(got) < 1.0]
    print("\nrows below ratio 1.00: %s" % (", ".join(short) if short else "none"))


if __name__ == "__main__":
    main()
