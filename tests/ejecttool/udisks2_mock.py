'''udisks2 as KerrowRmv's tests need it: block devices with their drive and mount points,
drives that power off or eject. Parameters (JSON):

  calls   file that gets one line "<object path> <method>" per call of a method
  drives  [{"path": ..., "can_power_off": bool}]
  blocks  [{"name": "sdb1", "drive": path or "/", "mount_points": [...]}]
          (a block with "mount_points", even empty, has a filesystem)
  errors  {"<object path> <method>": "<D-Bus error name>"}: that call fails so
'''

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True

BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'
FILESYSTEM_IFACE = 'org.freedesktop.UDisks2.Filesystem'
DRIVE_IFACE = 'org.freedesktop.UDisks2.Drive'


def method(calls, errors, path, name):
    code = f"open({calls!r}, 'a').write({path!r} + ' ' + {name!r} + '\\n')\n"
    error = errors.get(f'{path} {name}')
    if error:
        code += f"raise dbus.exceptions.DBusException('refused', name={error!r})\n"
    return (name, 'a{sv}', '', code)


def load(mock, parameters):
    calls = parameters['calls']
    errors = parameters.get('errors', {})
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('2.9.4')})
    for drive in parameters.get('drives', []):
        path = drive['path']
        mock.AddObject(path, DRIVE_IFACE,
                       {'CanPowerOff': dbus.Boolean(drive['can_power_off']),
                        'Ejectable': dbus.Boolean(True),
                        'Removable': dbus.Boolean(True)},
                       [method(calls, errors, path, 'PowerOff'),
                        method(calls, errors, path, 'Eject')])
    for block in parameters.get('blocks', []):
        path = '/org/freedesktop/UDisks2/block_devices/' + block['name']
        device = ('/dev/' + block['name']).encode() + b'\0'
        mock.AddObject(path, BLOCK_IFACE,
                       {'Device': dbus.ByteArray(device),
                        'Drive': dbus.ObjectPath(block.get('drive', '/'))},
                       [])
        if 'mount_points' in block:
            obj = mockobject.objects[path]
            points = [dbus.ByteArray(p.encode() + b'\0') for p in block['mount_points']]
            obj.AddProperties(FILESYSTEM_IFACE,
                              {'MountPoints': dbus.Array(points, signature='ay')})
            obj.AddMethods(FILESYSTEM_IFACE,
                           [method(calls, errors, path, 'Unmount'),
                            method(calls, errors, path, 'Mount')])
