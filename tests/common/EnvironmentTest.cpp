// Where the updater and the eject tool it starts find the prefix: one function for both.
#include "common/Environment.h"
#include "support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::ScopedVariable;

// A non-empty TOVRIN_PREFIX is taken verbatim, even when relative. Next comes XDG_DATA_HOME, which
// counts only when absolute and gets /TovrinUpdater appended: /tmp/data gives
// /tmp/data/TovrinUpdater. Otherwise the root lies under HOME.
TEST(Environment, PrefixRoot) {
    struct Case {
        const char* name;
        const char* prefix;
        const char* dataHome;
        std::string root;
    };
    const Case cases[] = {
        {"the prefix variable wins", "/tmp/p", "/tmp/data", "/tmp/p"},
        {"a relative prefix is taken as it is", "rel/p", nullptr, "rel/p"},
        {"an absolute data home", nullptr, "/tmp/data", "/tmp/data/TovrinUpdater"},
        {"a relative data home is ignored", nullptr, "rel/data",
         "/home/alice/.local/share/TovrinUpdater"},
        {"an empty data home is ignored", nullptr, "", "/home/alice/.local/share/TovrinUpdater"},
        {"an empty prefix is ignored", "", nullptr, "/home/alice/.local/share/TovrinUpdater"},
        {"neither", nullptr, nullptr, "/home/alice/.local/share/TovrinUpdater"},
    };
    const ScopedVariable home("HOME", "/home/alice");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made afresh in the loop body, so the guards of one row are destroyed before the next row
        // sets its own values.
        const ScopedVariable prefix("TOVRIN_PREFIX", c.prefix);
        const ScopedVariable data("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(common::prefixRoot(), c.root);
    }
}

TEST(Environment, XdgFolderAndValues) {
    const ScopedVariable home("HOME", "/home/bob");
    {
        const ScopedVariable config("XDG_CONFIG_HOME", "relative");
        // A relative value gives way to the fallback name under HOME, here /home/bob/.config.
        EXPECT_EQ(common::xdgFolder("XDG_CONFIG_HOME", ".config"), "/home/bob/.config");
    }
    {
        const ScopedVariable config("XDG_CONFIG_HOME", "/etc/xdg-bob");
        EXPECT_EQ(common::xdgFolder("XDG_CONFIG_HOME", ".config"), "/etc/xdg-bob");
    }
    const ScopedVariable root("TOVRIN_TEST_ROOT", "");
    EXPECT_EQ(common::environmentValue("TOVRIN_TEST_ROOT", "/proc"), "/proc");
    // A second guard on the same variable. Locals are destroyed in reverse order, so this one goes
    // before the outer one.
    const ScopedVariable set("TOVRIN_TEST_ROOT", "/x");
    EXPECT_EQ(common::environmentValue("TOVRIN_TEST_ROOT", "/proc"), "/x");
}

TEST(Environment, HomeFromThePasswordDatabaseWithoutHome) {
    const ScopedVariable home("HOME", nullptr);
    const ScopedVariable data("XDG_DATA_HOME", nullptr);
    const ScopedVariable prefix("TOVRIN_PREFIX", nullptr);
    // The home folder differs by machine, so the expected path is built from homeFolder() itself.
    // This check comes first because an empty home would make both sides of the next comparison
    // agree.
    EXPECT_FALSE(common::homeFolder().empty());
    EXPECT_EQ(common::prefixRoot(), common::homeFolder() + "/.local/share/TovrinUpdater");
}

} // namespace
