#!/usr/bin/env python3
"""Crash replay of the updater's writes to its unit.

The real headless updater runs on a unit (a tmpfs of a chosen size in a mount namespace of its
own) under strace; every operation it makes on the unit is recorded, and the states a crash could
leave are rebuilt under two models:

  a  a crash after any call, with everything before it on the device;
  b  a device that may lose or reorder what was not flushed: a file's data reaches it only with an
     fsync of that file, a name (a creation, removal or rename) only with an fsync of its folder;
     until then any subset of them may be there.

Each state is checked against the promise the unit needs: a warn.inf present certifies the
warn.db beside it, and warn.db is the complete old or the complete new database (only the
in-place path, for a unit too small for two copies, may leave a partial warn.db, and then never
with a warn.inf). A violating state is printed with the operations and the ordering that made it.

The kill scenarios stop the updater with SIGKILL (strace's fault injection) at one write to the
unit, check the unit as it is left, and run the updater again, which must repair it.

Usage: crash_replay.py --updater BIN --server BIN [--size small|large] [--what replay|kill|all]
Exit status: 0 all states consistent, 1 a violation or a failed check, 77 cannot run here.
"""
import argparse
import codecs
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SERIAL = "TVR0000001"
SKIP = 77
PAGE = 4096
# Subsets of unflushed operations tried at one crash point: all of them up to this many
# operations, a seeded sample beyond.
EXHAUSTIVE_UP_TO = 12
SAMPLES = 400


def unit_digest_text(data):
    """The digest as warn.inf writes it: lower-case hex, a byte below 0x10 as "0" + upper digit."""
    out = []
    for b in hashlib.md5(data).digest():
        out.append("0" + "%X" % b if b < 0x10 else "%x" % b)
    return "".join(out)


def info_file_for(database):
    return ("version     1.06.3.15\r\nmd5sum      %s\r\n"
            % unit_digest_text(database + SERIAL.encode())).encode()


def pages(size):
    return max(1, (size + PAGE - 1) // PAGE)


# --- the programs --------------------------------------------------------------------------

class Server:
    """The stand-in server on a free port, its regions filled to make the wanted database."""

    def __init__(self, binary, folder, region_lines):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"))
        self.env = env
        for index, lines in enumerate(region_lines):
            data = os.path.join(folder, "region%d.txt" % index)
            with open(data, "w") as f:
                for i in range(lines):
                    f.write("%d.%05d,51.%05d,1,30,%d\n" % (index, i % 100000, (i * 7) % 100000,
                                                          i % 360))
            subprocess.run([binary, "--data-dir", folder, "import-region", str(index),
                            "Region %d" % index, data], env=env, check=True,
                           stdout=subprocess.DEVNULL)
        out = os.path.join(folder, "server.out")
        with open(out, "w") as stdout, open(os.path.join(folder, "server.err"), "w") as stderr:
            self.process = subprocess.Popen(
                [binary, "--listen", "127.0.0.1:0", "--data-dir", folder], env=env,
                stdout=stdout, stderr=stderr)
        # Its first line says where it listens; it is waited for, never long.
        for _ in range(400):
            with open(out) as f:
                m = re.match(r"listening on 127\.0\.0\.1:(\d+)$", f.readline().strip())
            if m or self.process.poll() is not None:
                break
            time.sleep(0.05)
        if not m:
            raise RuntimeError("the server did not start")
        self.address = "http://127.0.0.1:%s/" % m.group(1)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class Run:
    """One headless run on a unit: its exit code, output and the unit's files afterwards."""

    def __init__(self, code, output, files):
        self.code, self.output, self.files = code, output, files


def run_updater(args, place, server, unit_files, unit_kib, strace_options=None, trace=None,
                fat=False):
    """Runs the updater once on a fresh unit holding unit_files. place is a folder of the run's
    own (its prefix and home stay there for a later run on the same place); the unit is a tmpfs
    of unit_kib KiB at place/unit, in mount and process namespaces of the run's own, so that runs
    may go on side by side without seeing each other. With fat the unit is a FAT image of
    unit_kib KiB instead (mkfs.vfat), mounted in user space by fusefat. Returns a Run."""
    os.makedirs(place, exist_ok=True)
    seed = tempfile.mkdtemp(dir=place, prefix="seed.")
    out = tempfile.mkdtemp(dir=place, prefix="after.")
    for name, data in unit_files.items():
        with open(os.path.join(seed, name), "wb") as f:
            f.write(data)
    unit = os.path.join(place, "unit")
    os.makedirs(unit, exist_ok=True)
    prefix = os.path.join(place, "prefix")
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        os.makedirs(prefix, exist_ok=True)
        with open(os.path.join(prefix, "system.reg"), "w", newline="") as f:
            f.write("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quillmoor Devices Ltd\\Tovrin]"
                    "\r\n\"FirstRun\"=\"1\"\r\n")
    home = os.path.join(place, "home")
    os.makedirs(home, exist_ok=True)
    command = [args.updater, "--headless", "--simulate-unit", unit, "--exit-after-run",
               "--server", server.address]
    if strace_options is not None:
        command = ["strace", "-f", "-qq", "-o", trace] + strace_options + command
    mount = 'mount -t tmpfs -o size="$1"k tovrin-unit "$2"'
    size = str(unit_kib)
    if fat:
        size = os.path.join(place, "unit.img")
        if os.path.exists(size):
            os.remove(size)
        subprocess.run(["mkfs.vfat", "-C", size, str(unit_kib)], check=True,
                       stdout=subprocess.DEVNULL)
        mount = 'fusefat -o rw+ "$1" "$2" >/dev/null'
    script = (mount + ' && cp -r "$3"/. "$2"/ || exit 97\n'
              'shift 4\n"$@"\nrc=$?\ncp -r "$0"/. "$OUT"/\numount "$0" 2>/dev/null\nexit $rc\n')
    env = dict(os.environ, TOVRIN_PREFIX=prefix, HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"), OUT=out, no_proxy="127.0.0.1")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    # LeakSanitizer cannot work under ptrace: a sanitized program traced by strace ends with its
    # fatal error instead of its own exit code.
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    p = subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
                        "--mount-proc", "sh", "-c", script, unit, size, unit, seed,
                        "-"] + command,
                       env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    if p.returncode == 97:
        raise RuntimeError("the unit could not be mounted: " + p.stdout.decode(errors="replace"))
    files = {}
    for name in sorted(os.listdir(out)):
        with open(os.path.join(out, name), "rb") as f:
            files[name] = f.read()
    shutil.rmtree(seed)
    shutil.rmtree(out)
    return Run(p.returncode, p.stdout.decode(errors="replace"), files)


# --- what strace recorded ------------------------------------------------------------------

TRACED = ("open,openat,creat,close,read,pread64,write,pwrite64,lseek,copy_file_range,"
          "ftruncate,truncate,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,"
          "dup,dup2,dup3")

LINE = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)(<[^>]*>)?")


def split_args(text):
    """The arguments of one call, split at the commas outside strings, braces and <...>."""
    parts, depth, current, in_string, i = [], 0, [], False, 0
    while i < len(text):
        c = text[i]
        if in_string:
            current.append(c)
            if c == "\\":
                current.append(text[i + 1])
                i += 1
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
            current.append(c)
        elif c in "{[<(":
            depth += 1
            current.append(c)
        elif c in "}]>)":
            depth -= 1
            current.append(c)
        elif c == "," and depth == 0:
            parts.append("".join(current).strip())
            current = []
        else:
            current.append(c)
        i += 1
    if current:
        parts.append("".join(current).strip())
    return parts


def string_arg(arg):
    """A quoted argument's bytes, and whether strace cut it short."""
    m = re.match(r'^"(.*)"(\.\.\.)?$', arg, re.S)
    if not m:
        return None, False
    return codecs.escape_decode(m.group(1).encode("latin-1"))[0], bool(m.group(2))


def fd_arg(arg):
    m = re.match(r"^(-?\d+|AT_FDCWD)(?:<(.*)>)?$", arg, re.S)
    if not m:
        return None, None
    return (m.group(1) if m.group(1) == "AT_FDCWD" else int(m.group(1))), m.group(2)


def read_trace(path):
    """The calls in order, each as (pid, name, args, result), the unfinished ones joined."""
    pending, calls = {}, []
    with open(path, encoding="latin-1") as f:
        for raw in f:
            line = raw.rstrip("\n")
            m = re.match(r"^(\d+)\s+(.*)$", line)
            if not m:
                continue
            pid, rest = m.group(1), m.group(2)
            if rest.endswith("<unfinished ...>"):
                pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
                continue
            r = re.match(r"^<\.\.\. \w+ resumed>\s?(.*)$", rest)
            if r:
                rest = pending.pop(pid, "") + r.group(1)
            m = LINE.match(pid + " " + rest)
            if not m:
                continue
            calls.append((pid, m.group(2), split_args(m.group(3)), int(m.group(4)),
                          m.group(5)))
    return calls


class Op:
    def __init__(self, kind, desc, **fields):
        self.kind, self.desc = kind, desc
        self.__dict__.update(fields)

    def __repr__(self):
        return self.desc


def unit_operations(calls, unit, initial_names, fold=str, processed_name="temptovuz.qd"):
    """The operations on the unit, in the order they were issued, as Ops on names and inodes.
    initial_names maps the unit's names before the run to their inode numbers."""
    names = dict(initial_names)
    next_inode = max(names.values(), default=0) + 1
    fds = {}  # fd -> ("dir",) | ("file", inode) | ("source", name)
    offsets = {}
    last_read = {}
    literals = []
    ops = []

    def unit_name(path):
        if path is None:
            return None
        if os.path.dirname(path) == unit:
            return fold(os.path.basename(path))
        return None

    for pid, name, args, result, annotation in calls:
        if name in ("open", "openat", "creat"):
            if result < 0:
                continue
            path_arg = args[1] if name == "openat" else args[0]
            path, _ = string_arg(path_arg)
            path = path.decode("latin-1") if path is not None else None
            flags = args[2] if name == "openat" else (args[1] if len(args) > 1 else "")
            offsets[result] = 0
            if path == unit:
                fds[result] = ("dir",)
                continue
            n = unit_name(path)
            if n is None:
                if path and os.path.basename(path) == processed_name:
                    fds[result] = ("source", path)
                else:
                    fds.pop(result, None)
                continue
            if n not in names:
                names[n] = next_inode
                next_inode += 1
                ops.append(Op("create", "create %s" % n, name=n, inode=names[n]))
            elif "O_TRUNC" in flags:
                ops.append(Op("truncate", "truncate %s to 0 (open)" % n, inode=names[n],
                              length=0))
            fds[result] = ("file", names[n], n)
        elif name == "close":
            fd, _ = fd_arg(args[0])
            fds.pop(fd, None)
        elif name in ("dup", "dup2", "dup3"):
            fd, _ = fd_arg(args[0])
            if result >= 0 and fd in fds:
                fds[result] = fds[fd]
                offsets[result] = offsets.get(fd, 0)
        elif name == "lseek":
            fd, _ = fd_arg(args[0])
            if result >= 0:
                offsets[fd] = result
        elif name in ("read", "pread64"):
            fd, _ = fd_arg(args[0])
            if result <= 0 or fd not in fds:
                continue
            at = int(args[3]) if name == "pread64" else offsets.get(fd, 0)
            if fds[fd][0] == "source":
                last_read[pid] = (at, result)
            if name == "read":
                offsets[fd] = at + result
        elif name in ("write", "pwrite64"):
            fd, _ = fd_arg(args[0])
            if result <= 0 or fd not in fds or fds[fd][0] != "file":
                if fd in fds and result > 0 and name == "write":
                    offsets[fd] = offsets.get(fd, 0) + result
                continue
            at = int(args[3]) if name == "pwrite64" else offsets.get(fd, 0)
            data, cut = string_arg(args[1])
            if data is not None and not cut:
                literals.append(data[:result])
                source, source_at = ("literal", len(literals) - 1), 0
            elif last_read.get(pid, (0, -1))[1] == result:
                source, source_at = "new", last_read[pid][0]
            else:
                literals.append(None)
                source, source_at = ("unknown", len(literals) - 1), 0
            ops.append(Op("write", "write %d bytes to %s at %d" % (result, fds[fd][2], at),
                          inode=fds[fd][1], offset=at, length=result, source=source,
                          source_at=source_at))
            if name == "write":
                offsets[fd] = at + result
        elif name == "copy_file_range":
            fd_in, _ = fd_arg(args[0])
            fd_out, _ = fd_arg(args[2])
            if result <= 0:
                continue
            at_in, at_out = offsets.get(fd_in, 0), offsets.get(fd_out, 0)
            offsets[fd_in], offsets[fd_out] = at_in + result, at_out + result
            if fd_out in fds and fds[fd_out][0] == "file":
                source = "new" if fds.get(fd_in, ("",))[0] == "source" else ("unknown", -1)
                ops.append(Op("write", "copy %d bytes to %s at %d" % (result, fds[fd_out][2],
                                                                      at_out),
                              inode=fds[fd_out][1], offset=at_out, length=result,
                              source=source, source_at=at_in))
        elif name == "ftruncate":
            fd, _ = fd_arg(args[0])
            if result == 0 and fd in fds and fds[fd][0] == "file":
                length = int(args[1])
                ops.append(Op("truncate", "truncate %s to %d" % (fds[fd][2], length),
                              inode=fds[fd][1], length=length))
        elif name in ("fsync", "fdatasync"):
            fd, _ = fd_arg(args[0])
            if result != 0 or fd not in fds:
                continue
            if fds[fd][0] == "dir":
                ops.append(Op("flush_folder", "fsync of the unit's folder"))
            elif fds[fd][0] == "file":
                ops.append(Op("flush_file", "fsync of %s" % fds[fd][2], inode=fds[fd][1]))
        elif name in ("rename", "renameat", "renameat2"):
            if result != 0:
                continue
            if name == "rename":
                a, b = string_arg(args[0])[0], string_arg(args[1])[0]
            else:
                a, b = string_arg(args[1])[0], string_arg(args[3])[0]
            a, b = unit_name(a.decode("latin-1")), unit_name(b.decode("latin-1"))
            if a is None or b is None or a not in names:
                continue
            ops.append(Op("rename", "rename %s -> %s" % (a, b), name=a, target=b,
                          inode=names[a]))
            names[b] = names.pop(a)
        elif name in ("unlink", "unlinkat"):
            if result != 0:
                continue
            path = string_arg(args[0] if name == "unlink" else args[1])[0].decode("latin-1")
            n = unit_name(path)
            if n is None or n not in names:
                continue
            ops.append(Op("unlink", "remove %s" % n, name=n))
            names.pop(n)
    for i, op in enumerate(ops):
        op.index = i
        op.desc = "#%d %s" % (i, op.desc)
    return ops, literals


# --- the unit's states ---------------------------------------------------------------------

class Content:
    """A file's bytes as pieces: (start, end, source, source_at); a source is "old:<inode>",
    "new", ("literal", n), ("unknown", n) or "zero"."""

    __slots__ = ("size", "pieces")

    def __init__(self, size=0, pieces=()):
        self.size, self.pieces = size, list(pieces)

    def copy(self):
        return Content(self.size, self.pieces)

    def _cut(self, start, end):
        kept = []
        for (s, e, src, at) in self.pieces:
            if e <= start or s >= end:
                kept.append((s, e, src, at))
                continue
            if s < start:
                kept.append((s, start, src, at))
            if e > end:
                kept.append((end, e, src, at + (end - s)))
        return kept

    def write(self, offset, length, source, source_at):
        pieces = self._cut(offset, offset + length)
        if offset > self.size:
            pieces.append((self.size, offset, "zero", 0))
        pieces.append((offset, offset + length, source, source_at))
        pieces.sort(key=lambda p: p[0])
        self.pieces = self._merge(pieces)
        self.size = max(self.size, offset + length)

    def truncate(self, length):
        pieces = self._cut(length, max(length, self.size))
        if length > self.size:
            pieces.append((self.size, length, "zero", 0))
        self.pieces = self._merge(sorted(pieces, key=lambda p: p[0]))
        self.size = length

    @staticmethod
    def _merge(pieces):
        out = []
        for p in pieces:
            if out and out[-1][2] == p[2] and out[-1][1] == p[0] and \
                    out[-1][3] + (out[-1][1] - out[-1][0]) == p[3]:
                out[-1] = (out[-1][0], p[1], p[2], out[-1][3])
            else:
                out.append(p)
        return out

    def is_whole(self, source, size):
        if self.size != size:
            return False
        if size == 0:
            return True
        return self.pieces == [(0, size, source, 0)]

    def bytes(self, sources, literals):
        out = bytearray(self.size)
        for (s, e, src, at) in self.pieces:
            if src == "zero":
                continue
            if isinstance(src, tuple):
                data = literals[src[1]] if src[1] >= 0 else None
                if data is None:
                    return None
            else:
                data = sources[src]
            out[s:e] = data[at:at + (e - s)]
        return bytes(out)

    def key(self):
        return (self.size, tuple(self.pieces))


class Scenario:
    def __init__(self, old_db, new_db, in_place, old_names, old_inodes):
        self.old_db, self.new_db, self.in_place = old_db, new_db, in_place
        self.old_names, self.old_inodes = old_names, old_inodes
        # Worked out once: a 5 MB database is digested in milliseconds, not in every state.
        self.digests = {"new": unit_digest_text(new_db + SERIAL.encode()),
                        "old": unit_digest_text(old_db + SERIAL.encode())}
        self.sources = {"new": new_db}
        for name, inode in old_names.items():
            self.sources["old:%d" % inode] = old_inodes[inode]

    def initial(self):
        names = dict(self.old_names)
        contents = {i: Content(len(d), [(0, len(d), "old:%d" % i, 0)] if d else [])
                    for i, d in self.old_inodes.items()}
        return names, contents

    def database_kind(self, names, contents):
        if "warn.db" not in names:
            return "missing"
        c = contents.get(names["warn.db"])
        if c is None:
            return "partial"
        old_inode = self.old_names.get("warn.db")
        if c.is_whole("new", len(self.new_db)):
            return "new"
        if old_inode is not None and c.is_whole("old:%d" % old_inode, len(self.old_db)):
            return "old"
        return "partial"

    def violation(self, names, contents, literals):
        """Why the state breaks the promise; None when it keeps it."""
        kind = self.database_kind(names, contents)
        if "warn.inf" in names:
            info = contents.get(names["warn.inf"], Content()).bytes(self.sources, literals)
            digest = self.digests.get(kind)
            if info is None or digest is None:
                return "a warn.inf beside a %s warn.db" % kind
            m = re.search(rb"md5sum      (\S+)\r\n", info)
            if not m or m.group(1).decode() != digest:
                return "a warn.inf (%d bytes) that does not certify the %s warn.db" % (
                    len(info), kind)
        if kind in ("old", "new"):
            return None
        if kind == "missing" and "warn.db" not in self.old_names:
            return None
        if self.in_place and "warn.inf" not in names:
            return None  # the documented in-place path: no information file, so not certified
        return "a %s warn.db" % kind


def apply(op, names, contents):
    if op.kind == "create":
        names[op.name] = op.inode
        contents.setdefault(op.inode, Content())
    elif op.kind == "write":
        contents.setdefault(op.inode, Content()).write(op.offset, op.length, op.source,
                                                       op.source_at)
    elif op.kind == "truncate":
        contents.setdefault(op.inode, Content()).truncate(op.length)
    elif op.kind == "rename":
        names.pop(op.name, None)
        names[op.target] = op.inode
    elif op.kind == "unlink":
        names.pop(op.name, None)


def state_key(names, contents):
    return tuple(sorted((n, contents[i].key() if i in contents else None)
                        for n, i in names.items()))


def build(scenario, ops, chosen):
    names, contents = scenario.initial()
    contents = {i: c.copy() for i, c in contents.items()}
    for op in chosen:
        if op.kind in ("write", "truncate") and op.inode in contents:
            contents[op.inode] = contents[op.inode].copy()
        apply(op, names, contents)
    return names, contents


class Tally:
    def __init__(self, model):
        self.model, self.states, self.distinct, self.violating = model, 0, set(), {}

    def add(self, scenario, names, contents, literals, how):
        self.states += 1
        key = state_key(names, contents)
        self.distinct.add(key)
        if key in self.violating:
            return
        why = scenario.violation(names, contents, literals)
        if why:
            self.violating[key] = (why, how)

    def report(self, label):
        lines = ["  model %s: %d crash states, %d distinct, %d violating" % (
            self.model, self.states, len(self.distinct), len(self.violating))]
        for why, how in list(self.violating.values())[:5]:
            lines.append("    VIOLATION (%s): %s\n      %s" % (label, why, how))
        return lines


def model_a(scenario, ops, literals):
    tally = Tally("a")
    names, contents = scenario.initial()
    tally.add(scenario, names, contents, literals, "before the first operation")
    for op in ops:
        if op.kind in ("write", "truncate") and op.inode in contents:
            contents[op.inode] = contents[op.inode].copy()
        apply(op, names, contents)
        tally.add(scenario, names, contents, literals, "a crash right after %s" % op.desc)
    return tally


def persisted_flags(ops, k):
    """Which of ops[:k] a flush before the crash point k has put on the device."""
    flags = [False] * k
    for j in range(k):
        op = ops[j]
        if op.kind == "flush_file":
            for i in range(j):
                if ops[i].kind in ("write", "truncate") and ops[i].inode == op.inode:
                    flags[i] = True
        elif op.kind == "flush_folder":
            for i in range(j):
                if ops[i].kind in ("create", "rename", "unlink"):
                    flags[i] = True
    return flags


def model_b(scenario, ops, literals, seed):
    tally = Tally("b")
    rng = random.Random(seed)
    effective = [op for op in ops if not op.kind.startswith("flush")]
    for k in range(len(ops) + 1):
        flags = persisted_flags(ops, k)
        done = [op for i, op in enumerate(ops[:k]) if flags[i] and op in effective]
        open_ = [op for i, op in enumerate(ops[:k]) if not flags[i] and op in effective]
        n = len(open_)
        if n <= EXHAUSTIVE_UP_TO:
            subsets = range(1 << n)
        else:
            # Every prefix and every "all but one", and a seeded sample of the rest.
            chosen = {(1 << m) - 1 for m in range(n + 1)}
            chosen |= {((1 << n) - 1) & ~(1 << m) for m in range(n)}
            while len(chosen) < SAMPLES + 2 * n:
                chosen.add(rng.getrandbits(n))
            subsets = sorted(chosen)
        for mask in subsets:
            kept = {op.index for b, op in enumerate(open_) if mask >> b & 1}
            chosen_ops = sorted(done + [op for op in open_ if op.index in kept],
                                key=lambda o: o.index)
            names, contents = build(scenario, ops, chosen_ops)
            lost = [op.desc for op in open_ if op.index not in kept]
            reached = [op.desc for op in open_ if op.index in kept]
            how = ("a crash after %s; not flushed and reached the device: %s; lost: %s" % (
                ops[k - 1].desc if k else "nothing", reached or "none", lost or "none"))
            tally.add(scenario, names, contents, literals, how)
    return tally


# --- scenarios -----------------------------------------------------------------------------

def old_pair(size):
    old = b"".join(b"OLD,%07d,camera\r\n" % i for i in range(max(1, size // 18)))
    return old, info_file_for(old)


def unit_with(old_db, old_info):
    return {"serial.inf": (SERIAL + "\r\n").encode(), "warn.db": old_db, "warn.inf": old_info}


def replay(args, place, server, label, old_db, unit_kib, in_place, new_db=None, fat=False,
           files=None):
    """Records one run and checks every crash state of both models: (problems, report, the new
    database)."""
    lines = []
    trace = os.path.join(place, "trace.txt")
    # FAT names are the same whatever their case.
    fold = str.lower if fat else str
    files = files or unit_with(old_db, info_file_for(old_db))
    run = run_updater(args, place, server, files, unit_kib,
                      ["-y", "-x", "-s", "512", "-e", "trace=" + TRACED], trace, fat)
    if len({fold(k) for k in run.files}) != len(run.files):
        lines.append("  FAILED: two names for one file on the unit: %s" % sorted(run.files))
        return 1, lines, b""
    run.files = {fold(k): v for k, v in run.files.items()}
    files = {fold(k): v for k, v in files.items()}
    new = run.files.get("warn.db", b"")
    lines.append("%s: unit of %d KiB, old warn.db %d bytes, new %d bytes, exit %d" % (
        label, unit_kib, len(old_db), len(new), run.code))
    problems = 0
    if run.code != 0 or new_db is not None and new != new_db:
        lines.append("  FAILED: the recorded run did not update the unit:\n" + run.output[-3000:])
        return 1, lines, new
    unit = os.path.join(place, "unit")
    old_names = {name: i + 1 for i, name in enumerate(sorted(files))}
    old_inodes = {old_names[n]: files[n] for n in files}
    ops, literals = unit_operations(read_trace(trace), unit, old_names, fold)
    kinds = {}
    for op in ops:
        kinds[op.kind] = kinds.get(op.kind, 0) + 1
    lines.append("  %d operations on the unit: %s" % (
        len(ops), ", ".join("%d %s" % (v, k) for k, v in sorted(kinds.items()))))
    wrote_in_place = any(op.kind == "truncate" and op.inode == old_names["warn.db"]
                         for op in ops)
    if wrote_in_place != in_place:
        lines.append("  FAILED: expected the %s path" % (
            "in-place" if in_place else "beside-the-old"))
        problems += 1
    scenario = Scenario(old_db, new, in_place, old_names, old_inodes)
    names, contents = build(scenario, ops, ops)
    if sorted(names) != sorted(run.files) or scenario.database_kind(names, contents) != "new":
        lines.append("  FAILED: the replay ends with %s, the unit with %s" % (
            sorted(names), sorted(run.files)))
        problems += 1
    for tally in (model_a(scenario, ops, literals), model_b(scenario, ops, literals, args.seed)):
        lines += tally.report(label)
        problems += len(tally.violating)
    os.remove(trace)
    return problems, lines, new


def check_unit(files, old_db, new_db, in_place_allowed):
    """Why a unit as a stopped run left it breaks the promise; None when it keeps it."""
    db = files.get("warn.db")
    kind = "new" if db == new_db else "old" if db == old_db else "missing" if db is None \
        else "partial"
    if "warn.inf" in files:
        database = {"new": new_db, "old": old_db}.get(kind)
        m = re.search(rb"md5sum      (\S+)\r\n", files["warn.inf"])
        if database is None or not m or \
                m.group(1).decode() != unit_digest_text(database + SERIAL.encode()):
            return "a warn.inf (%d bytes) beside a %s warn.db" % (len(files["warn.inf"]), kind)
    if kind == "partial" and not (in_place_allowed and "warn.inf" not in files):
        return "a partial warn.db"
    return None


def certified_new_pair(files, new_db):
    info = files.get("warn.inf", b"")
    return files.get("warn.db") == new_db and \
        unit_digest_text(new_db + SERIAL.encode()).encode() in info and \
        sorted(files) == ["serial.inf", "warn.db", "warn.inf"]


RENAMES = "rename,renameat,renameat2"
# Where the kill comes: (what, the unit's name strace matches, the calls). strace matches a
# rename by its first path only.
KILLS = [
    ("warn.inf's write", "warninf.tmp", "write"),
    ("warn.inf's fsync", "warninf.tmp", "fsync"),
    ("warn.inf's rename", "warninf.tmp", RENAMES),
    ("the temporary database's fsync", "warndb.tmp", "fsync"),
    ("the database's rename", "warndb.tmp", RENAMES),
    ("warn.db written in place", "warn.db", "write,copy_file_range"),
]


def kill_case(args, place, server, old_db, new_db, unit_kib, in_place, what, path, calls):
    """SIGKILL at one call on the unit, then a second run that must repair it."""
    lines, problems = [], 0
    label = "kill at %s" % what
    files = unit_with(old_db, info_file_for(old_db))
    killed = run_updater(args, place, server, files, unit_kib,
                         ["-P", os.path.join(place, "unit", path), "-e", "trace=" + calls,
                          "-e", "inject=%s:signal=SIGKILL" % calls],
                         os.path.join(place, "kill-trace.txt"))
    was_killed = killed.code == 137 and "run over" not in killed.output
    why = check_unit(killed.files, old_db, new_db, in_place)
    # The next run on the unit as the kill left it, on the same machine.
    rerun = run_updater(args, place, server, killed.files, unit_kib)
    repaired = rerun.code == 0 and certified_new_pair(rerun.files, new_db)
    lines.append("%s: killed %s, left %s; the next run %s" % (
        label, "yes" if was_killed else "NO",
        ", ".join("%s %d B" % (k, len(v)) for k, v in sorted(killed.files.items())),
        "repaired it" if repaired else "did NOT repair it (exit %d, %s)" % (
            rerun.code, sorted(rerun.files))))
    if not was_killed:
        lines.append("  FAILED: the kill never came\n" + killed.output[-2000:])
        problems += 1
    if why:
        lines.append("  VIOLATION: " + why)
        problems += 1
    if not repaired:
        lines.append(rerun.output[-2000:])
        problems += 1
    return problems, lines


def no_room_case(args, place, server, old_db, new_db, unit_kib, what, calls):
    """A unit with room for the database but not for its information file (the file system
    refuses the file's name or its bytes): the run fails and leaves no warn.inf."""
    files = unit_with(old_db, info_file_for(old_db))
    run = run_updater(args, place, server, files, unit_kib,
                      ["-P", os.path.join(place, "unit", "warninf.tmp"), "-e", "trace=" + calls,
                       "-e", "inject=%s:error=ENOSPC" % calls],
                      os.path.join(place, "enospc-trace.txt"))
    ok = run.code == 1 and "warn.inf" not in run.files and "warninf.tmp" not in run.files \
        and run.files.get("warn.db") == new_db and "run over: the unit was not updated" in \
        run.output
    lines = ["no room for %s: exit %d, the unit holds %s: %s" % (
        what, run.code, sorted(run.files), "as it must" if ok else "WRONG")]
    if not ok:
        lines.append(run.output[-2000:])
    return (0 if ok else 1), lines


def fat_unit(args):
    """The unit's real file system: a FAT image (this kernel has no vfat; fusefat mounts it in
    user space), holding an upper-case SERIAL.INF and a WARN.DB and WARN.INF another system
    wrote. The run must replace that database, not add a second one beside it, and every crash
    state of its recorded run must keep the promise."""
    lines = 150 if args.size == "small" else 190000
    work = tempfile.mkdtemp(prefix="tovrin-crash-fat.")
    try:
        server = Server(args.server, os.path.join(work, "server"), [lines] + [5] * 8)
        try:
            old_db, _ = old_pair(3000 if args.size == "small" else 4500000)
            files = {"SERIAL.INF": (SERIAL + "\r\n").encode(), "WARN.DB": old_db,
                     "WARN.INF": info_file_for(old_db)}
            problems, report, new_db = replay(args, os.path.join(work, "fat"), server,
                                              "%s database on a FAT image" % args.size, old_db,
                                              32 * 1024, in_place=False, fat=True, files=files)
            print("\n".join(report))
        finally:
            server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("crash replay on FAT: %s" % ("every state consistent" if problems == 0
                                       else "%d problem(s)" % problems))
    return 0 if problems == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--updater", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--size", choices=("small", "large"), default="small")
    parser.add_argument("--what", choices=("replay", "kill", "all", "fat"), default="all",
                        help="the replay of recorded runs, the kills and the full units, both, "
                             "or the replay on a FAT image (fusefat)")
    parser.add_argument("--seed", type=int, default=20261218)
    parser.add_argument("--jobs", type=int, default=4, help="runs side by side (they mostly wait)")
    args = parser.parse_args()
    # Ended from outside (a test's timeout): the server and the work folder still go.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    if os.geteuid() != 0:
        print("crash replay: SKIPPED, it mounts the unit and needs root")
        return SKIP
    for tool in ("strace", "unshare"):
        if shutil.which(tool) is None:
            print("crash replay: SKIPPED, %s is not installed" % tool)
            return SKIP
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
                            "--mount-proc", "sh", "-c", "mount -t tmpfs none /mnt"],
                           capture_output=True)
    if probe.returncode != 0:
        print("crash replay: SKIPPED, no mount or process namespace here: " +
              probe.stderr.decode())
        return SKIP

    if args.what == "fat":
        for tool in ("fusefat", "mkfs.vfat"):
            if shutil.which(tool) is None:
                print("crash replay: SKIPPED, %s is not installed (packages fusefat, dosfstools)"
                      % tool)
                return SKIP
        if not os.path.exists("/dev/fuse"):
            print("crash replay: SKIPPED, no /dev/fuse here for fusefat")
            return SKIP
        return fat_unit(args)

    # The small database is a few KiB, the large one about 5 MiB, both mostly region 0 (every
    # other region gets a handful of lines: whichever the unit asks for, the size is close).
    lines = 150 if args.size == "small" else 190000
    old_size = 3000 if args.size == "small" else 4500000
    work = tempfile.mkdtemp(prefix="tovrin-crash.")
    problems = 0
    try:
        server = Server(args.server, os.path.join(work, "server"), [lines] + [5] * 8)
        try:
            old_db, _ = old_pair(old_size)
            big_kib = 64 * 1024
            # The first run gives the new database, which sizes the unit too small for two.
            if args.what == "kill":
                first = run_updater(args, os.path.join(work, "first"), server,
                                    unit_with(old_db, info_file_for(old_db)), big_kib)
                new_db = first.files.get("warn.db", b"")
                if first.code != 0:
                    print("the first run failed:\n" + first.output[-3000:])
                    return 1
            else:
                more, report, new_db = replay(args, os.path.join(work, "beside"), server,
                                              "%s database, beside the old" % args.size,
                                              old_db, big_kib, in_place=False)
                problems += more
                print("\n".join(report), flush=True)
            # Room for one copy only: serial.inf, the old pair and the new database's blocks.
            small_kib = (1 + pages(len(old_db)) + 1 + pages(len(new_db))) * PAGE // 1024
            jobs = []
            with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
                if args.what != "kill":
                    jobs.append(pool.submit(
                        lambda: replay(args, os.path.join(work, "in-place"), server,
                                       "%s database, in place" % args.size, old_db, small_kib,
                                       in_place=True, new_db=new_db)[:2]))
                if args.what != "replay":
                    for n, (what, path, calls) in enumerate(KILLS):
                        in_place = path == "warn.db"
                        jobs.append(pool.submit(
                            kill_case, args, os.path.join(work, "kill%d" % n), server, old_db,
                            new_db, small_kib if in_place else big_kib, in_place, what, path,
                            calls))
                    for n, (what, calls) in enumerate((("warn.inf's bytes", "write"),
                                                       ("warn.inf's name",
                                                        "open,openat,creat"))):
                        jobs.append(pool.submit(
                            no_room_case, args, os.path.join(work, "full%d" % n), server,
                            old_db, new_db, big_kib, what, calls))
                for job in jobs:
                    more, report = job.result()
                    problems += more
                    print("\n".join(report), flush=True)
        finally:
            server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("crash replay: %s" % ("every state consistent" if problems == 0
                                else "%d problem(s)" % problems))
    return 0 if problems == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
