#!/usr/bin/env python3
"""The updater's long steps against the best tools doing the same work, side by side in one run
(see bench.sh). Every figure is a whole process, project and reference run alternately, ROUNDS
times; the table gives medians with their quartiles and the median of the per-round ratios."""

import argparse
import filecmp
import hashlib
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import benchlib as B  # noqa: E402

SERIAL = "TVR0000001"
LOG_LINES = 20000


def digest_text(path, tail):
    """MD5 of a file and a tail in the updater's hex form (a byte below 0x10 is "0" and its
    digit in upper case). Read in pieces: a process started from this one counts this one's
    memory as its own peak (the exec keeps the larger), so this one stays small."""
    md5 = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            md5.update(block)
    md5.update(tail)
    return "".join(("0%X" % b) if b < 16 else ("%02x" % b) for b in md5.digest())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the Release build with the benchmarks")
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--run-rounds", type=int, default=3, help="rounds of the whole run")
    parser.add_argument("--only", default="", help="comma-separated: download,clean,digest,"
                        "copy,log,run,gap,rss")
    args = parser.parse_args()
    only = set(filter(None, args.only.split(",")))

    def wanted(name):
        return not only or name in only

    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)  # nginx's workers read the answers

    def tool(name):
        return os.path.join(build, "bench", "updater", name)

    steps = tool("tovrin_bench_steps")
    updater = os.path.join(build, "updater", "TovrinUpdater")
    env = dict(os.environ, TOVRIN_PREFIX=os.path.join(work, "prefix"), QT_QPA_PLATFORM="offscreen")

    # The answers: 200 MiB, 20 MiB and a small one (no closing animation for either end:
    # the large ones pass the estimate, the small one is under 50000 bytes).
    data = os.path.join(work, "data")
    os.makedirs(data, exist_ok=True)
    answers = {}
    for name, mib in (("big", 200), ("mid", 20)):
        path = os.path.join(data, "answer-%d" % mib)
        if not os.path.exists(path) or os.path.getsize(path) != mib << 20:
            B.run([tool("make_answer"), path, str(mib)])
        answers[name] = path
    answers["small"] = os.path.join(data, "answer-small")
    with open(answers["mid"], "rb") as f, open(answers["small"], "wb") as out:
        out.write(f.read(40000))
    www = os.path.join(work, "www")
    for name, path in answers.items():
        folder = os.path.join(www, name)
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(path, os.path.join(folder, "KerrowCheck.cfm"))
        # The region a run asks for announces nine tenths of the answer: the answer passes the
        # estimate and stays well within the cap the run puts on it (a multiple of the estimate).
        # A run knows the sizes from the list an earlier run brought: the seed folder brings
        # this list with a small answer (see whole_run).
        announced_kb = max(os.path.getsize(path) * 9 // 10 // 1024, 400)
        region_list = b"UK Cameras**%d**\r\nUK Schools**1400**\r\n" % announced_kb
        seed = os.path.join(www, "seed-" + name)
        os.makedirs(seed, exist_ok=True)
        for where in (folder, seed):
            with open(os.path.join(where, "KerrowList.cfm"), "wb") as f:
                f.write(region_list)
            os.chmod(where, 0o755)
        shutil.copyfile(answers["small"], os.path.join(seed, "KerrowCheck.cfm"))

    big = answers["big"]
    table = B.Table("The updater against the best tools, %d rounds (200 MiB answer, %d cores):"
                    % (args.rounds, os.cpu_count()))
    rounds = args.rounds

    with B.Nginx(www, os.path.join(work, "nginx")) as nginx:
        url = nginx.url("/big/KerrowCheck.cfm?z=0&s=%s&v=204&b=0.5&o=0&c=0,1" % SERIAL)

        if wanted("download"):
            ours, curl = os.path.join(work, "dl-ours"), os.path.join(work, "dl-curl")
            t = B.alternate(rounds, {
                "ours": lambda: B.run([steps, "download", url, ours], env).seconds,
                "curl": lambda: B.run(["curl", "-s", "-o", curl, url]).seconds,
            })
            assert filecmp.cmp(ours, big, shallow=False), "the download is not the answer"
            r = B.ratios(t["ours"], t["curl"])
            table.add("download (4 KiB reads)", B.with_spread(t["ours"]),
                      "`curl -s -o`: " + B.with_spread(t["curl"]), B.ratio_text(r), "≤ 1.3×",
                      B.spread(r)[0] <= 1.3)
            os.remove(ours)
            os.remove(curl)

        cleaned = os.path.join(work, "cleaned-ref")
        if wanted("clean") or not os.path.exists(cleaned):
            ours = os.path.join(work, "cleaned-ours")
            t = B.alternate(rounds, {
                "ours": lambda: B.run([steps, "clean", big, ours], env).seconds,
                "c": lambda: B.run([tool("ref_clean"), big, cleaned]).seconds,
            })
            assert filecmp.cmp(ours, cleaned, shallow=False), "the cleanings differ"
            os.remove(ours)
            r = B.ratios(t["ours"], t["c"])
            table.add("cleaning", B.with_spread(t["ours"]),
                      "plain C cleaner: " + B.with_spread(t["c"]), B.ratio_text(r),
                      "≤ 1.25× (throughput ≥ 0.8×)", B.spread(r)[0] <= 1.25)

        if wanted("digest"):
            inf = os.path.join(work, "warn.inf")
            t = B.alternate(rounds, {
                "ours": lambda: B.run([steps, "digest", cleaned, inf, SERIAL], env).seconds,
                "md5sum": lambda: B.run(["md5sum", cleaned]).seconds,
            })
            expected = digest_text(cleaned, SERIAL.encode())
            with open(inf, "rb") as f:
                assert f.read().endswith(("md5sum      %s\r\n" % expected).encode()), "digest"
            r = B.ratios(t["ours"], t["md5sum"])
            table.add("digest and warn.inf", B.with_spread(t["ours"]),
                      "`md5sum`: " + B.with_spread(t["md5sum"]), B.ratio_text(r), "—", None)

        if wanted("copy"):
            units = {side: os.path.join(work, "unit-" + side) for side in ("ours", "cp")}

            def empty(folder):
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)

            def install():
                empty(units["ours"])
                return B.run([steps, "install", cleaned, units["ours"]], env).seconds

            def cp_sync():
                empty(units["cp"])
                target = os.path.join(units["cp"], "warn.db")
                return B.run(["sh", "-c", 'cp "$0" "$1" && sync "$1"', cleaned, target]).seconds

            t = B.alternate(rounds, {"ours": install, "cp": cp_sync})
            assert filecmp.cmp(os.path.join(units["ours"], "warn.db"), cleaned, shallow=False)
            r = B.ratios(t["ours"], t["cp"])
            table.add("copy to the unit with flush", B.with_spread(t["ours"]),
                      "`cp` + `sync` (the file): " + B.with_spread(t["cp"]), B.ratio_text(r), "—",
                      None)

        if wanted("log"):
            logs = {side: os.path.join(work, "log-" + side) for side in ("ours", "c")}

            def lines(side, count):
                if os.path.exists(logs[side]):
                    os.remove(logs[side])
                cmd = [steps, "log", logs[side], str(count)] if side == "ours" else \
                    [tool("ref_log"), logs[side], str(count)]
                return B.run(cmd, env).seconds

            t = B.alternate(rounds, {
                "ours": lambda: lines("ours", LOG_LINES), "ours0": lambda: lines("ours", 0),
                "c": lambda: lines("c", LOG_LINES), "c0": lambda: lines("c", 0),
            })
            ours = [(a - b) / LOG_LINES for a, b in zip(t["ours"], t["ours0"])]
            c = [(a - b) / LOG_LINES for a, b in zip(t["c"], t["c0"])]
            r = B.ratios(ours, c)
            table.add("log on, per log line", B.with_spread(ours, B.us),
                      "open/append/close in C: " + B.with_spread(c, B.us), B.ratio_text(r),
                      "≤ 2×", B.spread(r)[0] <= 2)

        # The whole run: the headless program with a simulated unit on the real clock, every
        # wait of the run included; what the data costs is a run with the 200 MiB answer less
        # a run with a small one (same waits: neither has the closing animation).
        def run_once(program, folder, prefix, unit):
            shutil.rmtree(unit, ignore_errors=True)
            os.makedirs(unit)
            with open(os.path.join(unit, "serial.inf"), "w") as f:
                f.write(SERIAL + "\r\n")
            run_env = dict(env, TOVRIN_PREFIX=prefix, HOME=os.path.join(work, "home"),
                           XDG_DESKTOP_DIR=os.path.join(work, "home"))
            return B.run([program, "--headless", "--exit-after-run", "--simulate-unit", unit,
                          "--server", nginx.url("/%s/" % folder)], run_env)

        # Each measured run starts from a prefix that already knows the regions' sizes, as after
        # an earlier run; without them the run expects a small answer and caps a large one.
        seeded = {}

        def seeded_prefix(answer):
            if answer not in seeded:
                seeded[answer] = os.path.join(work, "seed-prefix-" + answer)
                shutil.rmtree(seeded[answer], ignore_errors=True)
                run_once(updater, "seed-" + answer, seeded[answer], os.path.join(work, "unit"))
            return seeded[answer]

        def whole_run(answer, program=updater):
            unit = os.path.join(work, "unit")
            prefix = os.path.join(work, "run-prefix")
            template = seeded_prefix(answer)
            shutil.rmtree(prefix, ignore_errors=True)
            shutil.copytree(template, prefix, symlinks=True)
            result = run_once(program, answer, prefix, unit)
            expected = os.path.join(work, "cleaned-" + answer)
            if answer == "big":
                expected = cleaned
            if os.path.exists(expected):
                assert filecmp.cmp(os.path.join(unit, "warn.db"), expected, shallow=False)
            return result

        if wanted("run") or wanted("rss"):
            for name in ("small", "mid"):
                B.run([tool("ref_clean"), answers[name], os.path.join(work, "cleaned-" + name)])
            rss = {"big": [], "mid": []}
            cpu = {"big": [], "small": [], "pipe": []}

            def ours(answer):
                result = whole_run(answer)
                if answer in rss:
                    rss[answer].append(result.max_rss_kb * 1024)
                if answer in cpu:
                    cpu[answer].append(result.cpu_seconds)
                return result.seconds

            def pipeline():
                unit = os.path.join(work, "unit-pipe")
                shutil.rmtree(unit, ignore_errors=True)
                os.makedirs(unit)
                script = ('curl -s -o "$1/a" "$0" && "$2" "$1/a" "$1/b" && md5sum "$1/b" >/dev/null'
                          ' && cp "$1/b" "$1/u/warn.db" && sync "$1/u/warn.db"')
                os.makedirs(os.path.join(unit, "u"))
                result = B.run(["sh", "-c", script, url, unit, tool("ref_clean")])
                cpu["pipe"].append(result.cpu_seconds)
                return result.seconds

        if wanted("run"):
            t = B.alternate(args.run_rounds, {
                "big": lambda: ours("big"), "small": lambda: ours("small"), "pipe": pipeline,
            })
            data_cost = [b - s for b, s in zip(t["big"], t["small"])]
            r = B.ratios(data_cost, t["pipe"])
            table.add("whole run beyond the run's own waits (200 MiB run less a 40 kB run; "
                      "the whole 200 MiB run: %s)" % B.ms(B.spread(t["big"])[0]),
                      B.with_spread(data_cost),
                      "curl + C cleaner + md5sum + cp + sync: " + B.with_spread(t["pipe"]),
                      B.ratio_text(r), "≤ 0.6×", B.spread(r)[0] <= 0.6)
            # Processor time of the same runs (the pipeline's tools are its shell's children).
            data_cpu = [b - s for b, s in zip(cpu["big"], cpu["small"])]
            r = B.ratios(data_cpu, cpu["pipe"])
            table.add("processor time of the whole run beyond a 40 kB run's (user + system)",
                      B.with_spread(data_cpu),
                      "curl + C cleaner + md5sum + cp + sync: " + B.with_spread(cpu["pipe"]),
                      B.ratio_text(r), "≤ 1.0×", B.spread(r)[0] <= 1.0)

        if wanted("rss"):
            for _ in range(2):
                ours("mid")
            if not rss["big"]:
                ours("big")
            mid, top = max(rss["mid"]), max(rss["big"])
            table.add("peak RSS, 20 MiB / 200 MiB answer", "%.1f MB / %.1f MB" % (
                mid / 1e6, top / 1e6), "—", "—", "≤ 40 MB, flat", top <= 40e6 and top - mid < 4e6)

        if wanted("gap"):
            # The worst of GAP_RUNS runs, for each phase: the timer's lateness as it was, and
            # less the time the program waited for a processor (the machine is shared).
            wall, own = {}, {}
            for _ in range(int(os.environ.get("GAP_RUNS", "2"))):
                result = whole_run("big", tool("tovrin_gap_probe"))
                for line in result.out.splitlines():
                    if line.startswith("gap ") and not line.startswith("gap 0 "):
                        phase, _, longest, mine, _ = line[4:].split("\t")
                        wall[phase] = max(wall.get(phase, 0.0), float(longest))
                        own[phase] = max(own.get(phase, 0.0), float(mine))
            phase = max(own, key=own.get)
            detail = ", ".join("%s %.1f / %.1f" % (k[2:], wall[k], own[k]) for k in sorted(own))
            table.add("longest event-loop gap, 200 MiB run, less waiting for a processor (ms per "
                      "phase, as measured / less waiting: %s)" % detail,
                      "%.1f ms (%s; as measured %.1f ms)" % (own[phase], phase[2:],
                                                              max(wall.values())),
                      "—", "—", "≤ 20 ms", own[phase] <= 20)

    table.print()


if __name__ == "__main__":
    main()
