/*
 * Parses a size-capped read of a mountinfo file; a read that yields nothing gives an empty list.
 */
#include "MountInfo.h"

#include "common/SmallFile.h"

namespace kerrow {

std::vector<MountInfoLine> ReadMountInfo(const std::string& path) {
    const std::optional<std::string> text = common::readSmallFile(path, common::kMaxMountInfoBytes);
    return text ? common::parseMountInfo(*text) : std::vector<MountInfoLine>{};
}

} // namespace kerrow
