#pragma once

#include "Database.h"

#include <random>
#include <string>
#include <vector>

namespace updateserver {

// The database a fresh server starts with: nine regions of synthetic camera records and the
// demo unit. The generator is seeded per region, so every installation gets the same data.
class DemoData {
public:
    static constexpr const char* kDemoSerial = "TVR0000001";

    struct RegionSpec {
        int index;
        const char* caption;
        int targetKb;
        // Bounding box in units of 1e-5 degrees.
        int lonMin, lonMax, latMin, latMax;
        bool schools;
        bool mph;
    };

    static const std::vector<RegionSpec>& regions();

    // One record: longitude,latitude,type,speed,heading (see docs/server-admin.md).
    static std::string cameraLine(std::mt19937& generator, const RegionSpec& region);

    // Fills an empty database.
    static void seed(Database& db);
};

} // namespace updateserver
