'''udisks2 with filesystems mounted where the test says

Parameters: "filesystems", a list of {"name": block device name, "mount_point": path,
"busy": true to refuse Unmount as udisks2 does for a busy filesystem, "hold": a file whose
appearance Unmount waits for before it answers (at most 30 s), as when a polkit dialog waits for
the user}.
'''

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
IS_OBJECT_MANAGER = True
SYSTEM_BUS = False

FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
BLOCK = 'org.freedesktop.UDisks2.Block'


def load(mock, parameters):
    for fs in parameters.get('filesystems', []):
        path = '/org/freedesktop/UDisks2/block_devices/' + fs['name']
        point = dbus.ByteArray((fs['mount_point'] + '\0').encode())
        if fs.get('busy'):
            code = ("raise dbus.exceptions.DBusException('Error unmounting: target is busy', "
                    "name='org.freedesktop.UDisks2.Error.DeviceBusy')")
        else:
            code = ("self.props['%s']['MountPoints'] = dbus.Array([], signature='ay')"
                    % FILESYSTEM)
        if fs.get('hold'):
            code = ('import os, time\n'
                    'for _ in range(3000):\n'
                    '    if os.path.exists(%r):\n'
                    '        break\n'
                    '    time.sleep(0.01)\n' % fs['hold']) + code
        mock.AddObject(path, FILESYSTEM,
                       {'MountPoints': dbus.Array([point], signature='ay')},
                       [('Unmount', 'a{sv}', '', code)])
        obj = mockobject.objects[path]
        obj.AddProperties(BLOCK, {
            'Device': dbus.ByteArray(('/dev/' + fs['name'] + '\0').encode()),
        })
