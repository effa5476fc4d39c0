/*
 * Sorts Windows families into 9x and the rest and gives each a printable name, which the stream
 * operator reuses so that messages and streamed output agree.
 */
#include "core/WindowsFamily.h"

#include <ostream>

bool IsWindows9x(WindowsFamily family) {
    return family == WindowsFamily::Windows95 || family == WindowsFamily::Windows98 ||
           family == WindowsFamily::WindowsMe;
}

const char* WindowsFamilyName(WindowsFamily family) {
    switch (family) {
    case WindowsFamily::Unknown:
        return "unknown";
    case WindowsFamily::Windows95:
        return "Windows 95";
    case WindowsFamily::Windows98:
        return "Windows 98";
    case WindowsFamily::WindowsMe:
        return "Windows Me";
    case WindowsFamily::WindowsNT4:
        return "Windows NT 4.0";
    case WindowsFamily::Windows2000:
        return "Windows 2000";
    case WindowsFamily::WindowsXP:
        return "Windows XP";
    case WindowsFamily::WindowsVista:
        return "Windows 6.x";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer; the
    // listed families all return above.
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, WindowsFamily family) {
    return out << WindowsFamilyName(family);
}
