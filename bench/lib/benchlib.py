"""What the bench/*/bench.py scripts share: timing a process with its peak memory, running the
project and its reference alternately, medians with their spread, the table, and nginx serving
a folder on a free loopback port."""

import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time


class Result:
    def __init__(self, seconds, max_rss_kb, code, out, cpu_seconds=0.0):
        self.seconds = seconds
        self.cpu_seconds = cpu_seconds  # user and system time, its waited-for children's too
        self.max_rss_kb = max_rss_kb
        self.code = code
        self.out = out


def run(cmd, env=None, check=True, cwd=None):
    """Runs cmd to its end: wall time, processor time, peak resident memory (kB) and standard
    output."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        process = subprocess.Popen(cmd, stdout=out, stderr=err, env=env, cwd=cwd)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        text = out.read().decode("utf-8", "replace")
        if check and process.returncode != 0:
            sys.stderr.write(err.read().decode("utf-8", "replace"))
            sys.stderr.write(text[-4000:])
            raise RuntimeError("%s ended with %d" % (" ".join(cmd), process.returncode))
        return Result(seconds, usage.ru_maxrss, process.returncode, text,
                      usage.ru_utime + usage.ru_stime)


def spread(values):
    """Median and the quartiles around it."""
    values = sorted(values)
    if len(values) < 2:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return statistics.median(values), q[0], q[2]


def alternate(rounds, sides):
    """sides: {name: function returning seconds}. Each round runs every side once, the order
    turning round by round, so that a change in the machine's load falls on all sides alike.
    Returns {name: [seconds per round]}."""
    names = list(sides)
    times = {name: [] for name in names}
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            times[name].append(sides[name]())
    return times


def ratios(project, reference):
    """Per-round ratios of two series measured in the same rounds."""
    return [p / r for p, r in zip(project, reference) if r > 0]


def ms(value):
    return "%.0f ms" % (value * 1000) if value >= 0.01 else "%.2f ms" % (value * 1000)


def us(value):
    return "%.1f µs" % (value * 1e6)


def with_spread(values, unit=ms):
    m, lo, hi = spread(values)
    return "%s (%s–%s)" % (unit(m), unit(lo).split()[0], unit(hi))


def ratio_text(values):
    m, lo, hi = spread(values)
    return "%.2f× (%.2f–%.2f)" % (m, lo, hi)


class Table:
    def __init__(self, title):
        self.title = title
        self.rows = []

    def add(self, step, project, reference, ratio, goal, met):
        self.rows.append((step, project, reference, ratio, goal,
                          "met" if met else ("missed" if met is not None else "")))

    def print(self):
        print()
        print(self.title)
        print()
        print("| step | project | reference | ratio | goal | |")
        print("|---|---|---|---|---|---|")
        for row in self.rows:
            print("| " + " | ".join(row) + " |")
        sys.stdout.flush()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx serving root on a free loopback port, with its own configuration and files in
    work; sendfile, no keep-alive (one request per connection, as the updater makes them)."""

    def __init__(self, root, work):
        self.root = root
        self.work = work
        self.port = free_port()
        self.process = None

    def __enter__(self):
        os.makedirs(self.work, exist_ok=True)
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""worker_processes 1;
pid %(w)s/nginx.pid;
error_log %(w)s/error.log;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    keepalive_timeout 0;
    default_type text/plain;
    client_body_temp_path %(w)s;
    proxy_temp_path %(w)s;
    fastcgi_temp_path %(w)s;
    uwsgi_temp_path %(w)s;
    scgi_temp_path %(w)s;
    server {
        listen 127.0.0.1:%(p)d;
        root %(r)s;
    }
}
""" % {"w": self.work, "p": self.port, "r": self.root})
        self.process = subprocess.Popen(
            ["nginx", "-p", self.work, "-c", conf, "-g", "daemon off;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("nginx did not start")

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()
