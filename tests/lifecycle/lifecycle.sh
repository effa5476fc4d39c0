#!/usr/bin/env bash
# One scenario of a unit's life on the real Linux backend, meant to run as root inside private
# PID and mount namespaces (unshare): an ext2 image on a loop device is the stick, a sysfs tree
# made here says that the loop device is the partition of a USB disk, mounting it is the plug and
# unmounting it the pull. The updater runs headless with its Linux backend against a local
# TovrinUpdateServer; KerrowRmv runs for real with its sysfs ejector.
#
# Usage: lifecycle.sh SCENARIO WORK
#   SCENARIO: plug | pull-before-run | pull-and-replug | pull-during-download
# Environment: LIFECYCLE_UPDATER, LIFECYCLE_EJECTTOOL, LIFECYCLE_SERVER (the built programs),
#              LIFECYCLE_PROXY (slow_proxy.py).
# Leaves in WORK/out: updater.txt (what the updater printed), exit (its exit code), remove (every
# write to the USB device's remove attribute, in order), files (the image's files afterwards,
# mounted read-only), steps (what this script did, in order).
set -euo pipefail
exec 9>"$2/trace"
BASH_XTRACEFD=9
PS4='+ $EPOCHREALTIME '
set -x
scenario=$1
work=$2
out=$work/out
sys=$work/sys
media=$work/media/UNIT
serial=TVR0000001
mkdir -p "$out" "$media"
: >"$out/steps"
step() { printf '%s\n' "$*" >>"$out/steps"; }

loop=
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if mountpoint -q "$media"; then umount -l "$media" || true; fi
    if mountpoint -q "$work/check"; then umount -l "$work/check" || true; fi
    exec 3>&-
    if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
}
trap cleanup EXIT
# As the namespace's first process this shell ignores signals it has no handler for.
trap 'exit 143' TERM INT

# --- the stick: an ext2 image holding the unit's serial file, on a loop device --------------
mkdir -p "$work/image"
printf '%s\r\n' "$serial" >"$work/image/serial.inf"
truncate -s 8M "$work/unit.img"
mkfs.ext2 -q -F -L TOVRIN -d "$work/image" "$work/unit.img"
# mount -o loop attaches it with autoclear, and descriptor 3 keeps it between plugs: the loop
# device goes with the last of them, even when everything here is killed.
mount -t ext2 -o loop "$work/unit.img" "$media"
loop=$(findmnt -no SOURCE "$media")
exec 3<>"$loop"
umount "$media"
# The test program detaches it too, should it outlive this namespace.
printf '%s\n' "$loop" >"$work/loop"
major=$((16#$(stat -c %t "$loop")))
minor=$((16#$(stat -c %T "$loop")))

# --- sysfs: the loop device as partition 1 of disk sdx, on a USB stick behind xHCI -----------
# Nodes carry a uevent (DEVTYPE, DRIVER...) and links to their bus and driver, as the kernel
# lays them out; the USB device has the remove attribute the eject tool writes.
node() {
    local rel=$1
    shift
    mkdir -p "$sys/devices/$rel/power"
    printf '%s\n' "$@" >"$sys/devices/$rel/uevent"
}
bound() {
    local rel=$1 bus=$2 driver=${3:-}
    mkdir -p "$sys/bus/$bus/devices"
    ln -sfn "$sys/bus/$bus" "$sys/devices/$rel/subsystem"
    if [ -n "$driver" ]; then
        mkdir -p "$sys/bus/$bus/drivers/$driver"
        ln -sfn "$sys/bus/$bus/drivers/$driver" "$sys/devices/$rel/driver"
    fi
}
controller=pci0000:00/0000:00:14.0
hub=$controller/usb2
stick=$hub/2-1
interface=$stick/2-1:1.0
host=$interface/host6
target=$host/target6:0:0
scsi=$target/6:0:0:0
disk=$scsi/block/sdx
partition=$disk/sdx1
disk_minor=240
node "$controller" DRIVER=xhci_hcd PCI_CLASS=C0330
bound "$controller" pci xhci_hcd
node "$hub" MAJOR=189 MINOR=128 DEVNAME=bus/usb/002/001 DEVTYPE=usb_device DRIVER=usb
bound "$hub" usb usb
echo unknown >"$sys/devices/$hub/removable"
node "$hub/2-0:1.0" DEVTYPE=usb_interface DRIVER=hub
bound "$hub/2-0:1.0" usb hub
# The stick and everything below it, as the kernel adds them when it is plugged in.
add_stick() {
    node "$stick" MAJOR=189 MINOR=134 DEVNAME=bus/usb/002/007 DEVTYPE=usb_device DRIVER=usb
    bound "$stick" usb usb
    echo removable >"$sys/devices/$stick/removable"
    echo Quillmoor >"$sys/devices/$stick/manufacturer"
    echo Tovrin >"$sys/devices/$stick/product"
    : >"$sys/devices/$stick/remove"
    node "$interface" DEVTYPE=usb_interface DRIVER=usb-storage
    bound "$interface" usb usb-storage
    node "$host" DEVTYPE=scsi_host
    bound "$host" scsi
    node "$host/scsi_host/host6"
    node "$target" DEVTYPE=scsi_target
    bound "$target" scsi
    node "$scsi" DEVTYPE=scsi_device DRIVER=sd MODALIAS=scsi:t-0x00
    bound "$scsi" scsi sd
    echo 'Quillmr ' >"$sys/devices/$scsi/vendor"
    echo 'Tovrin          ' >"$sys/devices/$scsi/model"
    : >"$sys/devices/$scsi/delete"
    node "$disk" MAJOR=8 MINOR=$disk_minor DEVNAME=sdx DEVTYPE=disk
    mkdir -p "$sys/class/block" "$sys/devices/$disk/queue"
    ln -sfn "$sys/class/block" "$sys/devices/$disk/subsystem"
    ln -sfn ../../../6:0:0:0 "$sys/devices/$disk/device"
    # The unit answers as a fixed disk of 512-byte sectors, which is what the updater probes.
    echo 0 >"$sys/devices/$disk/removable"
    echo 16384 >"$sys/devices/$disk/size"
    echo 512 >"$sys/devices/$disk/queue/logical_block_size"
    echo "8:$disk_minor" >"$sys/devices/$disk/dev"
    node "$partition" MAJOR=$major MINOR=$minor DEVNAME=sdx1 DEVTYPE=partition PARTN=1
    ln -sfn "$sys/class/block" "$sys/devices/$partition/subsystem"
    echo 1 >"$sys/devices/$partition/partition"
    echo 2048 >"$sys/devices/$partition/start"
    echo "$major:$minor" >"$sys/devices/$partition/dev"
    mkdir -p "$sys/block" "$sys/dev/block"
    ln -sfn "$sys/devices/$disk" "$sys/block/sdx"
    ln -sfn "$sys/devices/$disk" "$sys/dev/block/8:$disk_minor"
    ln -sfn "$sys/devices/$partition" "$sys/dev/block/$major:$minor"
}
# ...and takes them away when it goes (pulled out, or its remove attribute written).
remove_stick() {
    rm -f "$sys/dev/block/$major:$minor" "$sys/dev/block/8:$disk_minor" "$sys/block/sdx"
    rm -rf "${sys:?}/devices/$stick"
}
add_stick

# The disk's node: a partition table with its one entry (an MBR has four slots).
mkdir -p "$work/dev"
python3 - "$work/dev/sdx" <<'PY'
import struct, sys
sector = bytearray(512)
sector[446:462] = struct.pack('<B3sB3sII', 0, b'\0\0\0', 0x83, b'\0\0\0', 2048, 14336)
sector[510:512] = b'\x55\xaa'
open(sys.argv[1], 'wb').write(sector)
PY

# What the kernel does when the remove attribute is written: the stick and its nodes go. Every
# write is kept, in order.
: >"$out/remove"
kernel() {
    while sleep 0.1; do
        if [ -s "$sys/devices/$stick/remove" ]; then
            cat "$sys/devices/$stick/remove" >>"$out/remove"
            remove_stick
        fi
    done
}
kernel &
pids+=($!)

# --- the update server, and for a slow download a proxy that hands its answers on slowly -----
mkdir -p "$work/server" "$work/config"
XDG_CONFIG_HOME=$work/config "$LIFECYCLE_SERVER" --listen 127.0.0.1:0 --data-dir "$work/server" \
    >"$work/server.out" 2>"$work/server.err" &
pids+=($!)
first_line_of() {
    local file=$1 pattern=$2 value=
    for _ in $(seq 200); do
        value=$(sed -n "s/$pattern/\\1/p" "$file" | head -n1)
        [ -n "$value" ] && break
        sleep 0.05
    done
    printf '%s' "$value"
}
port=$(first_line_of "$work/server.out" '^listening on 127\.0\.0\.1:\([0-9]\+\)$')
[ -n "$port" ] || { echo "lifecycle: the server did not start" >&2; cat "$work/server.err" >&2; exit 2; }
if [ "$scenario" = pull-during-download ]; then
    python3 "$LIFECYCLE_PROXY" "$port" 16384 262144 >"$work/proxy.out" &
    pids+=($!)
    port=$(first_line_of "$work/proxy.out" '^\([0-9]\+\)$')
    [ -n "$port" ] || { echo "lifecycle: the proxy did not start" >&2; exit 2; }
fi

# --- the updater: both programs in one folder, as installed, so it finds its eject tool -------
mkdir -p "$work/bin" "$work/prefix" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
cp "$LIFECYCLE_UPDATER" "$work/bin/TovrinUpdater"
cp "$LIFECYCLE_EJECTTOOL" "$work/bin/KerrowRmv"
# The session's first run ends at the first tail of a run; a pull has one of its own, so the
# re-plug's run is waited for here instead.
exit_after_run=(--exit-after-run)
[ "$scenario" = pull-and-replug ] && exit_after_run=()
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quillmoor Devices Ltd\\Tovrin]\r\n"FirstRun"="1"\r\n' \
    >"$work/prefix/system.reg"
env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" \
    TOVRIN_PREFIX="$work/prefix" TOVRIN_SYSFS_ROOT="$sys" TOVRIN_DEV_ROOT="$work/dev" \
    TOVRIN_EJECT_BACKEND=sysfs no_proxy=127.0.0.1 \
    "$work/bin/TovrinUpdater" --headless "${exit_after_run[@]}" --server "http://127.0.0.1:$port/" \
    >"$out/updater.txt" 2>&1 &
updater=$!
pids+=("$updater")

# Waits until the updater has printed a line matching the pattern; 1 when it ended or the time
# ran out first.
wait_for() {
    local pattern=$1 seconds=$2
    for _ in $(seq $((seconds * 20))); do
        grep -q -- "$pattern" "$out/updater.txt" && return 0
        kill -0 "$updater" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}
plug() {
    step "plug"
    [ -d "$sys/devices/$stick" ] || add_stick
    mount -t ext2 "$loop" "$media"
}
pull() {
    step "pull"
    umount "$media" 2>/dev/null || umount -l "$media"
    remove_stick
}
# Ends the updater from outside when it has not ended by itself in the given time.
wait_for_end() {
    local seconds=$1
    for _ in $(seq $((seconds * 20))); do
        kill -0 "$updater" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$updater" 2>/dev/null; then
        step "ended from outside after ${seconds}s"
        kill -TERM "$updater"
    fi
    set +e
    wait "$updater"
    echo $? >"$out/exit"
    set -e
}

wait_for '^status: ' 30 || { echo "lifecycle: the updater did not start" >&2; exit 2; }
case $scenario in
plug)
    plug
    wait_for_end 90
    ;;
pull-before-run)
    # Recognised, the run armed (the bar at 5%), pulled before the run timer fires.
    plug
    wait_for '^progress: 5%$' 30 || step "never armed"
    pull
    wait_for_end 30
    ;;
pull-and-replug)
    plug
    wait_for '^progress: 5%$' 30 || step "never armed"
    pull
    sleep 1
    plug
    # Until the eject, and a little longer for a second one that must not come.
    for _ in $(seq 1800); do
        [ -s "$out/remove" ] && break
        sleep 0.05
    done
    sleep 2
    wait_for_end 0
    ;;
pull-during-download)
    plug
    wait_for '^status: Downloading [1-9][0-9]*%$' 60 || step "no download seen"
    pull
    wait_for_end 60
    ;;
*)
    echo "lifecycle: unknown scenario $scenario" >&2
    exit 2
    ;;
esac

# --- what the unit holds afterwards, and what reached the remove attribute -------------------
sleep 0.3 # the kernel stand-in looks every 100 ms
if mountpoint -q "$media"; then umount "$media" || umount -l "$media"; fi
mkdir -p "$work/check"
mount -t ext2 -o ro "$loop" "$work/check"
(cd "$work/check" && find . -type f -printf '%P %s\n' | sort) >"$out/files"
umount "$work/check"
step "done"
