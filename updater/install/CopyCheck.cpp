/*
 * Runs bytes through one XXH3 state block by block, so a file's hash matches that of the same
 * bytes added in pieces of other sizes.
 */
#include "install/CopyCheck.h"

#include "install/OpenNumber.h"

#include <cstdio>
#include <stdexcept>
#include <xxhash.h>

struct CopyCheck::State {
    XXH3_state_t* xxh = XXH3_createState();
    State() {
        if (xxh == nullptr || XXH3_128bits_reset(xxh) != XXH_OK)
            throw std::bad_alloc();
    }
    ~State() { XXH3_freeState(xxh); }
};

CopyCheck::CopyCheck() : state_(new State) {}

// Defined here because unique_ptr can delete State only where the type is complete.
CopyCheck::~CopyCheck() = default;

void CopyCheck::add(QByteArrayView bytes) {
    if (!bytes.isEmpty())
        XXH3_128bits_update(state_->xxh, bytes.data(), static_cast<std::size_t>(bytes.size()));
}

QString CopyCheck::text() const {
    // Taking the digest leaves the state unchanged, so more bytes may be added afterwards.
    const XXH128_hash_t h = XXH3_128bits_digest(state_->xxh);
    // Two zero-padded halves of 16 digits and the terminating null.
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                  static_cast<unsigned long long>(h.low64));
    return QString::fromLatin1(text, 32);
}

QString CopyCheck::ofFile(platform::Files& files, const QString& path) {
    OpenNumber file{files, files.open(path, platform::OpenMode::BinaryRead)};
    CopyCheck check;
    const int n = file.number;
    // An empty block ends the loop.
    for (QByteArrayView block = files.readBlock(n); !block.isEmpty(); block = files.readBlock(n))
        check.add(block);
    return check.text();
}
