#pragma once

#include "platform/Error.h"
#include "platform/Files.h"

// Closes a file number whatever way the reading of it ends.
struct OpenNumber {
    platform::Files& files;
    int number;
    ~OpenNumber() {
        try {
            files.close(number);
        } catch (const platform::Error&) {
        }
    }
};
