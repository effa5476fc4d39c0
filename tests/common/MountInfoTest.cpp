// The one mountinfo reader of the updater and the eject tool.
#include "common/MountInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(MountInfo, Lines) {
    // Rows for refused lines give only the line and false. The members left out are then zero and
    // null, so they must not be compared.
    struct Case {
        const char* line;
        bool valid;
        unsigned id, major, minor;
        const char* root;
        const char* mountPoint;
        const char* fsType;
        const char* source;
    };
    // The optional fields before the lone dash may be absent, as in the /run rows. Escapes are
    // three octal digits: \040 is 32, a space, and \134 is 92, a backslash, so the mount point
    // reads /media/a b\c. A missing source is accepted as empty, but a line that ends at the dash,
    // without a type, is refused. The major number 1234567890 is refused although it would fit in
    // 32 bits.
    const Case cases[] = {
        {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw", true, 36, 98, 0,
         "/mnt1", "/mnt/parent", "ext3", "/dev/root"},
        {"40 22 8:17 / /media/a\\040b\\134c rw shared:40 - vfat /dev/sdb1 rw", true, 40, 8, 17, "/",
         "/media/a b\\c", "vfat", "/dev/sdb1"},
        {"41 22 0:52 / /run rw - tmpfs tmpfs rw", true, 41, 0, 52, "/", "/run", "tmpfs", "tmpfs"},
        {"41 22 0:52 / /run rw - tmpfs", true, 41, 0, 52, "/", "/run", "tmpfs", ""},
        {"41 22 0:52 / /run rw - tmpfs tmpfs rw\r", true, 41, 0, 52, "/", "/run", "tmpfs", "tmpfs"},
        {"41  22 0:52 /  /run rw - tmpfs tmpfs rw", true, 41, 0, 52, "/", "/run", "tmpfs", "tmpfs"},
        // An escape cut short or not octal stays as it stands.
        {"1 2 8:1 / /a\\04 rw - vfat s rw", true, 1, 8, 1, "/", "/a\\04", "vfat", "s"},
        {"1 2 8:1 / /a\\089 rw - vfat s rw", true, 1, 8, 1, "/", "/a\\089", "vfat", "s"},
        {"1 2 8:1 / /a\\-12 rw - vfat s rw", true, 1, 8, 1, "/", "/a\\-12", "vfat", "s"},
        {"x 22 8:17 / /run rw - tmpfs tmpfs rw", false},
        {"41 22 8-17 / /run rw - tmpfs tmpfs rw", false},
        {"41 22 8: / /run rw - tmpfs tmpfs rw", false},
        {"41 22 8:+1 / /run rw - tmpfs tmpfs rw", false},
        {"41 22 1234567890:1 / /run rw - tmpfs tmpfs rw", false},
        {"41 22 8:17 / /run rw shared:1", false},
        {"41 22 8:17 / /run rw -", false},
        {"garbage line", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = common::parseMountInfoLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.valid);
        // Refused rows end here: going on would read an empty optional and compare strings with
        // null pointers.
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->id, c.id);
        EXPECT_EQ(parsed->major, c.major);
        EXPECT_EQ(parsed->minor, c.minor);
        EXPECT_EQ(parsed->root, c.root);
        EXPECT_EQ(parsed->mountPoint, c.mountPoint);
        EXPECT_EQ(parsed->fsType, c.fsType);
        EXPECT_EQ(parsed->source, c.source);
    }
}

TEST(MountInfo, TextKeepsTheOrderAndSkipsBadLines) {
    // The last line has no line end and still counts. Mounts 90 and 91 share /media/a, and 91
    // names 90 as its parent, so it lies on top; keeping the file's order lets a caller tell which
    // came later.
    const auto mounts = common::parseMountInfo("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                               "bad\n"
                                               "\n"
                                               "90 22 8:17 / /media/a rw - vfat /dev/sdb1 rw\n"
                                               "91 90 0:50 / /media/a rw - tmpfs none rw");
    // Five lines go in, and the bad one and the empty one drop out. Fatal, because the indexing
    // below needs all three.
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].id, 22u);
    EXPECT_EQ(mounts[1].id, 90u);
    EXPECT_EQ(mounts[2].id, 91u);
    EXPECT_EQ(mounts[2].source, "none");
}

} // namespace
