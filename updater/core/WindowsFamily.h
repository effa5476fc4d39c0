#pragma once

#include <iosfwd>

// Which Windows the updater takes itself to run on (GetOSVersion, once at start-up). It decides
// how a plugged-in unit is identified (the 9x family through the identification helper's file,
// the others through the physical drives) and how a finished unit is let go (NT 4.0 and 2000
// dismount it and start the eject tool; Me asks the user to use the hot-plug icon).
enum class WindowsFamily {
    Unknown, // the version cannot be read, or is none of those below
    Windows95,
    Windows98, // and the other 9x versions between 95 and Me
    WindowsMe,
    WindowsNT4,
    Windows2000,
    WindowsXP,
    WindowsVista, // every 6.x version, which is also what later versions report
};

// 95, 98 and Me.
bool IsWindows9x(WindowsFamily family);

// The family's name ("Windows 2000", "unknown"), for messages.
const char* WindowsFamilyName(WindowsFamily family);
std::ostream& operator<<(std::ostream& out, WindowsFamily family);
