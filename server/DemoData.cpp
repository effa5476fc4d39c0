/*
 * Fills a database with made-up camera records for nine regions and one demo unit. seed walks the
 * region table, gives each region its own generator and lets importRegion pull lines from
 * cameraLine until the region's size target is nearly reached. Fixed seeds and integer arithmetic
 * make the records the same on every run and platform.
 */
#include "DemoData.h"

#include <cstdint>
#include <cstdlib>

namespace updateserver {

namespace {

// Fixed decimal form from integer arithmetic: the same text on every platform.
std::string degrees(int value) {
    // The sign is set apart because -12345 / 100000 is 0 and would lose it: -12345 gives
    // "-0.12345", and 5 is padded to "0.00005".
    std::string text = value < 0 ? "-" : "";
    const int magnitude = std::abs(value);
    std::string fraction = std::to_string(magnitude % 100000);
    fraction.insert(0, 5 - fraction.size(), '0');
    return text + std::to_string(magnitude / 100000) + "." + fraction;
}

// std::mt19937 is specified to the bit; the distributions are not, hence plain modulo.
int within(std::mt19937& generator, int low, int high) {
    // Both ends are included, and high must not be below low.
    return low + static_cast<int>(generator() % static_cast<std::uint32_t>(high - low + 1));
}

} // namespace

const std::vector<DemoData::RegionSpec>& DemoData::regions() {
    // Indices must run upwards from 0 without gaps, since importRegion appends only at index ==
    // regionCount().
    static const std::vector<RegionSpec> specs = {
        {0, "UK Cameras", 400, -600000, 175000, 5000000, 5860000, false, true},
        {1, "UK Schools", 1400, -600000, 175000, 5000000, 5860000, true, true},
        {2, "France, Spain, Portugal", 100, -930000, 750000, 3650000, 5090000, false, false},
        {3, "Holland, Belgium, Luxembourg", 250, 250000, 720000, 4940000, 5350000, false, false},
        {4, "Germany, Austria, Switzerland", 250, 590000, 1710000, 4580000, 5500000, false, false},
        {5, "Finland, Denmark, Sweden, Norway", 100, 500000, 3100000, 5460000, 7000000, false,
         false},
        {6, "South Africa", 150, 1650000, 3290000, -3480000, -2210000, false, false},
        {7, "Italy", 200, 660000, 1850000, 3660000, 4710000, false, false},
        {8, "Ireland", 150, -1050000, -600000, 5140000, 5540000, false, false},
    };
    return specs;
}

std::string DemoData::cameraLine(std::mt19937& generator, const RegionSpec& region) {
    static const int kMph[] = {20, 30, 40, 50, 60, 70};
    static const int kKmh[] = {30, 50, 60, 70, 80, 90, 100, 110, 120, 130};
    // Each draw is a statement of its own to fix the order; reordering them changes the generated
    // data.
    const int lon = within(generator, region.lonMin, region.lonMax);
    const int lat = within(generator, region.latMin, region.latMax);
    int type;
    int speed;
    if (region.schools) {
        type = 5;
        speed = within(generator, 0, 3) == 0 ? 30 : 20;
    } else {
        type = within(generator, 1, 4);
        // The mph draw starts at 1, so 20 is left to schools.
        speed = region.mph ? kMph[within(generator, 1, 5)] : kKmh[within(generator, 0, 9)];
    }
    const int heading = within(generator, 0, 359);
    return degrees(lon) + "," + degrees(lat) + "," + std::to_string(type) + "," +
           std::to_string(speed) + "," + std::to_string(heading);
}

void DemoData::seed(Database& db) {
    for (const RegionSpec& spec : regions()) {
        std::mt19937 generator(0x70765200u + static_cast<unsigned>(spec.index));
        const std::int64_t target = std::int64_t{spec.targetKb} * 1024;
        std::int64_t bytes = 0;
        db.importRegion(spec.index, spec.caption, [&](std::string& line) {
            // Records are at most 40 bytes with CR LF: stop while the next one surely fits.
            if (bytes + 40 > target) {
                return false;
            }
            line = cameraLine(generator, spec);
            // The 2 is the CR LF counted with each line; a 400 KB region ends between 409561 and
            // 409600 bytes.
            bytes += static_cast<std::int64_t>(line.size()) + 2;
            return true;
        });
    }
    db.addUnit(kDemoSerial);
}

} // namespace updateserver
