/*
 * Holds the device layer in use as a plain pointer: InstallDeviceLayer must run before
 * CurrentDeviceLayer, and the layer must outlive its use.
 */
#include "DeviceLayer.h"

#include <cassert>

namespace kerrow {

namespace {
DeviceLayer* installed = nullptr;
}

DeviceLayer& CurrentDeviceLayer() {
    assert(installed != nullptr);
    return *installed;
}

DeviceLayer* InstallDeviceLayer(DeviceLayer* layer) {
    DeviceLayer* previous = installed;
    installed = layer;
    return previous;
}

} // namespace kerrow
