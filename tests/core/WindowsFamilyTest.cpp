/*
 * Pins down two properties of WindowsFamily over the values listed: which of them IsWindows9x
 * accepts, and that streaming a value gives the same text as WindowsFamilyName, different for each
 * family.
 */
#include "core/WindowsFamily.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

TEST(WindowsFamily, OnlyNinetyFiveNinetyEightAndMeIdentifyByTheHelpersFile) {
    const struct {
        WindowsFamily family;
        bool nineX;
    } cases[] = {
        {WindowsFamily::Unknown, false},    {WindowsFamily::Windows95, true},
        {WindowsFamily::Windows98, true},   {WindowsFamily::WindowsMe, true},
        {WindowsFamily::WindowsNT4, false}, {WindowsFamily::Windows2000, false},
        {WindowsFamily::WindowsXP, false},  {WindowsFamily::WindowsVista, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWindows9x(c.family), c.nineX) << c.family;
}

TEST(WindowsFamily, EachFamilyPrintsAsANameOfItsOwn) {
    std::set<std::string> seen;
    for (const WindowsFamily family :
         {WindowsFamily::Unknown, WindowsFamily::Windows95, WindowsFamily::Windows98,
          WindowsFamily::WindowsMe, WindowsFamily::WindowsNT4, WindowsFamily::Windows2000,
          WindowsFamily::WindowsXP, WindowsFamily::WindowsVista}) {
        std::ostringstream printed;
        printed << family;
        EXPECT_EQ(printed.str(), WindowsFamilyName(family));
        // insert reports false in second when the name is in the set already, so two families
        // sharing a name fail here.
        EXPECT_TRUE(seen.insert(printed.str()).second) << printed.str() << " printed twice";
    }
    // One name is fixed literally, as the loop would accept different but wrong names.
    std::ostringstream printed;
    printed << WindowsFamily::Windows2000;
    EXPECT_EQ(printed.str(), "Windows 2000");
}
