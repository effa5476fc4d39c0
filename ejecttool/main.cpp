#include "KerrowRmv.h"
#include "linux/LinuxDeviceLayer.h"

#include <QCoreApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The arguments as given, before Qt sees them.
    std::vector<std::string> arguments(argv, argv + argc);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    // QtDBus wants an application object; there is no display and no event loop.
    QCoreApplication application(argc, argv);
    kerrow::LinuxDeviceLayer layer(kerrow::LinuxRoots::FromEnvironment(),
                                   kerrow::LinuxDeviceLayer::BackendFromEnvironment());
    kerrow::InstallDeviceLayer(&layer);
    return kerrow::KerrowRmvMain(static_cast<int>(arguments.size()), pointers.data());
}
