#pragma once

// The program's version: the caption shows 2.0.4, the server request sends "204", --version
// prints the version block's "2.00.0004".
constexpr int kAppMajor = 2;
constexpr int kAppMinor = 0;
constexpr int kAppRevision = 4;
constexpr const char* kAppVersionText = "2.00.0004";
