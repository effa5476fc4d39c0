#!/usr/bin/env python3
"""make_sysfs.py ROOT: a machine's device tree as KerrowRmv reads it, about 4,000 nodes, shaped
like a desktop's /sys/devices: PCI functions, USB controllers with hubs, sticks and disks down to
their partitions, ACPI and platform devices, CPUs with their caches, memory blocks and the
virtual class devices (ttys, consoles, loops, network). Every node has the attribute files and
the power folder its kind has in sysfs, and udev's record in ROOT/run/udev/data. Prints the
number of nodes."""

import os
import sys

root = sys.argv[1]
devices = os.path.join(root, "sys", "devices")
udev = os.path.join(root, "run", "udev", "data")
os.makedirs(udev, exist_ok=True)
nodes = 0

POWER = ["async", "autosuspend_delay_ms", "control", "runtime_active_kids",
         "runtime_active_time", "runtime_enabled", "runtime_status", "runtime_suspended_time",
         "runtime_usage"]


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def node(rel, uevent, attrs=(), links=(), dirs=(), record=None, power=True):
    """A node: its folder, uevent, attribute files, links (driver, subsystem), plain folders
    (queue, holders...) with a few files, and udev's record under the name given."""
    global nodes
    path = os.path.join(devices, rel)
    os.makedirs(path, exist_ok=True)
    write(os.path.join(path, "uevent"), "".join(line + "\n" for line in uevent))
    for name in attrs:
        value = name[1] if isinstance(name, tuple) else "0"
        name = name[0] if isinstance(name, tuple) else name
        write(os.path.join(path, name), value + "\n")
    for name, target in links:
        if not os.path.lexists(os.path.join(path, name)):
            os.symlink(target, os.path.join(path, name))
    if power:
        dirs = list(dirs) + [("power", POWER)]
    for name, files in dirs:
        os.makedirs(os.path.join(path, name), exist_ok=True)
        for f in files:
            write(os.path.join(path, name, f), "0\n")
    if record:
        name, lines = record
        write(os.path.join(udev, name), "".join(line + "\n" for line in lines))
    nodes += 1


def block(rel, name, major, minor, disk, removable="0", model="", parts=0):
    node(rel, ["MAJOR=%d" % major, "MINOR=%d" % minor, "DEVNAME=%s" % name,
               "DEVTYPE=%s" % ("disk" if disk else "partition")],
         [("removable", removable), "size", "ro", "alignment_offset", "discard_alignment",
          "capability", "ext_range", "hidden", "inflight", "range", "stat", "events",
          "events_async", "events_poll_msecs", ("dev", "%d:%d" % (major, minor))]
         if disk else ["size", "ro", ("start", "2048"), ("partition", str(minor % 16)), "stat",
                       "inflight", ("dev", "%d:%d" % (major, minor))],
         [("subsystem", "../../../../../../../../class/block")],
         [("holders", []), ("slaves", []), ("trace", ["act_mask", "enable", "end_lba"])] +
         ([("queue", ["add_random", "chunk_sectors", "dax", "discard_granularity",
                      "hw_sector_size", "io_poll", "iostats", "logical_block_size",
                      "max_hw_sectors_kb", "max_sectors_kb", "minimum_io_size", "nomerges",
                      "nr_requests", "optimal_io_size", "physical_block_size", "read_ahead_kb",
                      "rotational", "rq_affinity", "scheduler", "write_cache"])] if disk else []),
         ("b%d:%d" % (major, minor), ["S:disk/by-id/%s" % name, "E:ID_MODEL_ENC=%s" % model,
                                      "E:ID_PART_TABLE_TYPE=dos", "G:systemd"]))
    for p in range(1, parts + 1):
        block(rel + "/%s%d" % (name, p), "%s%d" % (name, p), major, minor + p, False)


def class_device(rel, subsystem, major=None, minor=None, extra=()):
    uevent = []
    record = None
    if major is not None:
        uevent = ["MAJOR=%d" % major, "MINOR=%d" % minor, "DEVNAME=%s" % rel.split("/")[-1]]
        record = ("c%d:%d" % (major, minor), ["G:systemd", "Q:%d" % minor])
    node(rel, uevent, ["dev"] + list(extra), [("subsystem", "../../../../class/" + subsystem)],
         record=record, power=major is not None)


def usb_device(rel, bus, port, vendor, product, manufacturer, removable, interfaces, kind):
    name = rel.split("/")[-1]
    node(rel, ["DEVTYPE=usb_device", "DRIVER=usb", "PRODUCT=%s/%s/100" % (vendor, product),
               "TYPE=0/0/0", "BUSNUM=%03d" % bus, "DEVNUM=%03d" % port,
               "MAJOR=189", "MINOR=%d" % (bus * 128 + port)],
         [("removable", removable), ("manufacturer", manufacturer), ("product", kind),
          ("idVendor", vendor), ("idProduct", product), "bcdDevice", "bDeviceClass",
          "bMaxPower", "bNumConfigurations", "bNumInterfaces", "busnum", "devnum", "devpath",
          "maxchild", "quirks", "speed", "version", "urbnum", "authorized", "avoid_reset_quirk",
          "bConfigurationValue", "bDeviceProtocol", "bDeviceSubClass", "bMaxPacketSize0",
          "bmAttributes", "configuration", "ltm_capable", "rx_lanes", "tx_lanes", "serial"],
         [("driver", "../../../../../bus/usb/drivers/usb"),
          ("subsystem", "../../../../../bus/usb")],
         [("ep_00", ["bEndpointAddress", "bInterval", "bLength", "bmAttributes", "direction",
                     "interval", "type", "wMaxPacketSize"])],
         ("c189:%d" % (bus * 128 + port),
          ["E:ID_MODEL_ENC=%s" % kind.replace(" ", "\\x20"), "E:ID_VENDOR_ENC=%s" % manufacturer,
           "E:ID_MODEL_FROM_DATABASE=%s" % kind, "G:systemd"]))
    # A root hub's interface is named after its bus.
    prefix = "%d-0" % bus if name.startswith("usb") else name
    for i in range(interfaces):
        interface = "%s/%s:1.%d" % (rel, prefix, i)
        node(interface, ["DEVTYPE=usb_interface", "DRIVER=%s" % kind.split()[0].lower(),
                         "INTERFACE=8/6/80", "MODALIAS=usb:v%sp%s" % (vendor, product)],
             ["bAlternateSetting", "bInterfaceClass", "bInterfaceNumber", "bInterfaceProtocol",
              "bInterfaceSubClass", "bNumEndpoints", "authorized", "modalias",
              "supports_autosuspend"],
             [("driver", "../../../../../../bus/usb/drivers/usb-storage"),
              ("subsystem", "../../../../../../bus/usb")],
             [("ep_81", ["bEndpointAddress", "bInterval", "bLength", "direction", "type"]),
              ("ep_02", ["bEndpointAddress", "bInterval", "bLength", "direction", "type"])])
    return rel


# PCI functions.
pci = "pci0000:00"
node(pci, [], power=True)
for f in range(64):
    rel = "%s/0000:%02x:%02x.%d" % (pci, f // 32, f // 4 % 8, f % 4)
    node(rel, ["DRIVER=pcieport", "PCI_CLASS=60400", "PCI_ID=8086:%04X" % (0xA300 + f),
               "PCI_SLOT_NAME=0000:%02x:%02x.%d" % (f // 32, f // 4 % 8, f % 4)],
         ["ari_enabled", "broken_parity_status", "class", "config", "consistent_dma_mask_bits",
          "d3cold_allowed", "device", "dma_mask_bits", "driver_override", "enable", "irq",
          "local_cpulist", "local_cpus", "modalias", "msi_bus", "numa_node", "power_state",
          "remove", "rescan", "resource", "revision", "subsystem_device", "subsystem_vendor",
          ("vendor", "0x8086")],
         [("driver", "../../../bus/pci/drivers/pcieport"), ("subsystem", "../../../bus/pci")],
         [("msi_irqs", ["24", "25"]), ("link", [])],
         ("+pci:0000:%02x:%02x.%d" % (f // 32, f // 4 % 8, f % 4),
          ["E:ID_MODEL_FROM_DATABASE=Cannon Lake PCH Root Port #%d" % (f + 1), "G:systemd"]))

# USB: controllers, root hubs with their ports, hubs, sticks, disks, keyboards and mice.
disk_minor = 16
for controller in range(8):
    ctl = "%s/0000:00:14.%d" % (pci, controller)
    bus = controller + 1
    hub = "%s/usb%d" % (ctl, bus)
    usb_device(hub, bus, 1, "1d6b", "0002", "Linux Foundation", "unknown", 1, "Root Hub")
    for port in range(1, 9):
        node("%s/%d-0:1.0/usb%d-port%d" % (hub, bus, bus, port), ["DEVTYPE=usb_port"],
             ["connect_type", "disable", "location", "over_current_count", "quirks"],
             [("subsystem", "../../../../../../bus/usb")])
    for port in range(1, 5):
        dev = "%s/%d-%d" % (hub, bus, port)
        if port == 1:  # a hub with four devices of its own
            usb_device(dev, bus, port + 1, "05e3", "0610", "Genesys", "fixed", 1, "USB2.0 Hub")
            for sub in range(1, 5):
                usb_device("%s/%d-%d.%d" % (dev, bus, port, sub), bus, 10 + sub, "046d",
                           "c52b", "Logitech", "removable", 3, "USB Receiver")
                for i in range(3):
                    base = "%s/%d-%d.%d/%d-%d.%d:1.%d" % (dev, bus, port, sub, bus, port, sub, i)
                    event = 3 + controller * 20 + sub * 4 + i
                    node("%s/0003:046D:C52B.%04X" % (base, event), ["DRIVER=hid-generic",
                         "HID_ID=0003:0000046D:0000C52B"], ["country", "report_descriptor"],
                         [("subsystem", "../../../../../../../../../bus/hid")])
                    class_device("%s/0003:046D:C52B.%04X/hidraw/hidraw%d" % (base, event, event),
                                 "hidraw", 240, event)
                    inp = "%s/0003:046D:C52B.%04X/input/input%d" % (base, event, event)
                    node(inp, ["PRODUCT=3/46d/c52b/111", "NAME=\"Logitech USB Receiver\""],
                         ["name", "phys", "properties", "uniq", "modalias"],
                         [("subsystem", "../../../../../../../../../../../class/input")],
                         [("capabilities", ["abs", "ev", "ff", "key", "led", "msc", "rel", "snd",
                                            "sw"]), ("id", ["bustype", "product", "vendor",
                                                            "version"])])
                    class_device(inp + "/event%d" % event, "input", 13, 64 + event)
                    class_device(inp + "/mouse%d" % event, "input", 13, 32 + event)
        else:  # sticks and disks down to their partitions
            usb_device(dev, bus, port + 1, "0781", "5567", "SanDisk",
                       "removable" if port != 4 else "fixed", 1,
                       "Cruzer Blade" if port != 4 else "Expansion Desk")
            host = 2 + controller * 4 + port
            scsi = "%s/%d-%d:1.0/host%d/target%d:0:0/%d:0:0:0" % (dev, bus, port, host, host,
                                                                     host)
            node("%s/%d-%d:1.0/host%d" % (dev, bus, port, host), ["DEVTYPE=scsi_host"], [],
                 [("subsystem", "../../../../../../../bus/scsi")])
            class_device("%s/%d-%d:1.0/host%d/scsi_host/host%d" % (dev, bus, port, host, host),
                         "scsi_host", extra=["active_mode", "can_queue", "host_busy",
                                             "proc_name", "sg_tablesize", "state"])
            node("%s/%d-%d:1.0/host%d/target%d:0:0" % (dev, bus, port, host, host),
                 ["DEVTYPE=scsi_target"], [], [("subsystem", "../../../../../../../../bus/scsi")])
            node(scsi, ["DEVTYPE=scsi_device", "DRIVER=sd", "MODALIAS=scsi:t-0x00"],
                 [("vendor", "SanDisk"), ("model", "Cruzer Blade"), "rev", "state", "timeout",
                  "type", "queue_depth", "device_blocked", "iocounterbits", "iodone_cnt",
                  "ioerr_cnt", "iorequest_cnt", "scsi_level", ("delete", "")],
                 [("driver", "../../../../../../../../../../bus/scsi/drivers/sd"),
                  ("subsystem", "../../../../../../../../../../bus/scsi")])
            for kind in ("scsi_disk", "scsi_device", "scsi_generic", "bsg"):
                class_device("%s/%s/%d:0:0:0" % (scsi, kind, host), kind)
            name = "sd" + chr(ord("b") + controller * 3 + port - 2)
            block("%s/block/%s" % (scsi, name), name, 8, disk_minor, True,
                  "1" if port != 4 else "0", "Cruzer\\x20Blade", parts=2)
            disk_minor += 16

# ACPI devices.
acpi = "LNXSYSTM:00"
node(acpi, ["MODALIAS=acpi:LNXSYSTM:"], ["hid", "modalias", "path"])
for bus_no in range(6):
    sb = "%s/LNXSYBUS:%02d" % (acpi, bus_no)
    node(sb, ["MODALIAS=acpi:LNXSYBUS:"], ["hid", "modalias", "path"])
    for d in range(100):
        node("%s/PNP0C0F:%02d" % (sb, d), ["MODALIAS=acpi:PNP0C0F:"],
             ["hid", "modalias", "path", "status", "uid", "adr"],
             [("subsystem", "../../../../bus/acpi")],
             record=("+acpi:PNP0C0F:%02d" % d, ["G:systemd"]))

# Platform devices, the serial ports and the keyboard controller among them.
node("platform", [], power=False)
for d in range(400):
    node("platform/device%d.%d" % (d // 10, d), ["DRIVER=platform", "MODALIAS=platform:dev%d" % d],
         ["driver_override", "modalias"], [("subsystem", "../../../bus/platform")],
         record=("+platform:device%d.%d" % (d // 10, d), ["G:systemd"]))
    if d % 5 == 0:
        class_device("platform/device%d.%d/tty/ttyS%d" % (d // 10, d, d // 5), "tty", 4,
                     64 + d // 5)

# CPUs with their caches, memory blocks.
node("system", [], power=False)
node("system/cpu", [], power=False)
for cpu in range(64):
    node("system/cpu/cpu%d" % cpu, [], ["crash_notes", "crash_notes_size", "online"],
         [("subsystem", "../../../../bus/cpu")], [("topology", ["core_id", "die_id",
                                                                "package_cpus", "thread_siblings"])])
    for index in range(4):
        node("system/cpu/cpu%d/cache/index%d" % (cpu, index), [],
             ["coherency_line_size", "id", "level", "number_of_sets", "shared_cpu_list",
              "shared_cpu_map", "size", "type", "ways_of_associativity"])
node("system/memory", [], power=False)
for block_no in range(768):
    node("system/memory/memory%d" % block_no, [],
         ["online", "phys_device", "phys_index", "removable", "state", "valid_zones"],
         [("subsystem", "../../../../bus/memory")])

# Virtual class devices.
node("virtual", [], power=False)
for n in range(64):
    class_device("virtual/tty/tty%d" % n, "tty", 4, n, ["active"])
for n in range(1, 64):
    for kind, base in (("vcs", 0), ("vcsa", 128), ("vcsu", 64)):
        class_device("virtual/vc/%s%d" % (kind, n), "vc", 7, base + n)
for n in range(48):
    class_device("virtual/misc/misc%d" % n, "misc", 10, 100 + n)
for n in range(8):
    block("virtual/block/loop%d" % n, "loop%d" % n, 7, n, True)
for n in range(12):
    class_device("virtual/mem/mem%d" % n, "mem", 1, n)
for n in range(512):
    class_device("virtual/workqueue/wq%d" % n, "workqueue", extra=["cpumask", "max_active",
                                                                  "nice", "per_cpu"])
for net in ("lo", "eth0", "docker0", "wlan0"):
    node("virtual/net/%s" % net, ["INTERFACE=%s" % net, "IFINDEX=1"],
         ["addr_assign_type", "addr_len", "address", "broadcast", "carrier", "dev_id",
          "dormant", "flags", "ifindex", "mtu", "operstate", "speed", "tx_queue_len", "type"],
         [("subsystem", "../../../../class/net")],
         [("queues", []), ("statistics", ["rx_bytes", "rx_packets", "tx_bytes", "tx_packets"])],
         record=("n1", ["G:systemd"]))

print(nodes)
