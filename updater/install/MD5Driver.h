#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

namespace platform {
class Clock;
class Files;
class Platform;
} // namespace platform

// MD5 digests (RFC 1321) and the one hexadecimal form every digest leaves in.
namespace MD5Driver {

using Digest = std::array<unsigned char, 16>;

// The state of one digest. OpenSSL's EVP MD5 does the work.
class MD5Context {
public:
    MD5Context();
    ~MD5Context();
    MD5Context(const MD5Context&) = delete;
    MD5Context& operator=(const MD5Context&) = delete;

private:
    friend void MD5Init(MD5Context&);
    friend void MD5Update(MD5Context&, const unsigned char*, std::uint32_t);
    friend void MD5Final(Digest&, MD5Context&);
    friend void MD5Copy(MD5Context&, const MD5Context&);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const unsigned char* bytes, std::uint32_t count);
void MD5Final(Digest& digest, MD5Context& context);
void MD5Update(MD5Context& context, QByteArrayView bytes);
// MD5Final in the one hexadecimal form (DigestToHex).
QString MD5FinalHex(MD5Context& context);
// Makes copy the state of context: both go on from the bytes context has taken so far.
void MD5Copy(MD5Context& copy, const MD5Context& context);

// One byte per character, Windows-1252; a character without a code there becomes "?".
QByteArray TextToAnsiBytes(const QString& text);
// Lower-case hexadecimal, except that a byte below 0x10 is "0" and its digit in upper case.
QString DigestToHex(const Digest& digest);

QString DigestText(const QString& text);
// Every byte of the file (opened for reading only: a missing file fails with platform::Error).
QString DigestFile(platform::Files& files, const QString& path);
QString DigestFile(platform::Platform& platform, const QString& path);
// Every byte of the file, then the text's bytes. A missing file is created empty. Events run
// while it reads, so the window stays responsive on a large file.
QString DigestFileAndText(platform::Files& files, platform::Clock& clock, const QString& path,
                          const QString& text);
QString DigestFileAndText(platform::Platform& platform, const QString& path, const QString& text);

} // namespace MD5Driver
