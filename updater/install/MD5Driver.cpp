/*
 * Computes MD5 digests through OpenSSL's EVP interface and hands them out as hexadecimal text. A
 * context goes through init, any number of updates and one final; the text and file functions run
 * that sequence on a context of their own, while MD5Copy lets a caller finish a copy and go on
 * with the original. Text enters a digest as its Windows-1252 bytes, not as UTF-16. An OpenSSL
 * call that fails ends in a std::runtime_error.
 */
#include "install/MD5Driver.h"

#include "common/Digest.h"
#include "install/OpenNumber.h"
#include "platform/Ansi.h"
#include "platform/Error.h"
#include "platform/EventPacer.h"
#include "platform/Files.h"
#include "platform/Platform.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace MD5Driver {

namespace {

// The file layer's blocks are 64 KiB: the clock is read every fourth.
constexpr int kPassesPerCheck = 4;

} // namespace

struct MD5Context::Impl {
    // Null when the allocation fails; MD5Context's constructor turns that into std::bad_alloc, so
    // the functions below need not test it.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

MD5Context::MD5Context() : impl_(std::make_unique<Impl>()) {
    if (!impl_->ctx)
        throw std::bad_alloc();
}

// Defined here, where Impl is complete: unique_ptr cannot delete a type that is only declared.
MD5Context::~MD5Context() = default;

void MD5Init(MD5Context& context) {
    if (EVP_DigestInit_ex(context.impl_->ctx, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

void MD5Update(MD5Context& context, const unsigned char* bytes, std::uint32_t count) {
    // A count of zero succeeds without calling OpenSSL, so an empty view may carry a null pointer.
    if (count > 0 && EVP_DigestUpdate(context.impl_->ctx, bytes, count) != 1)
        throw std::runtime_error("MD5 update failed");
}

void MD5Final(Digest& digest, MD5Context& context) {
    unsigned int length = 0;
    // This ends the digest: the context takes more bytes only after another MD5Init.
    if (EVP_DigestFinal_ex(context.impl_->ctx, digest.data(), &length) != 1 ||
        length != digest.size())
        throw std::runtime_error("MD5 final failed");
}

void MD5Update(MD5Context& context, QByteArrayView bytes) {
    MD5Update(context, reinterpret_cast<const unsigned char*>(bytes.data()),
              static_cast<std::uint32_t>(bytes.size()));
}

QString MD5FinalHex(MD5Context& context) {
    Digest digest{};
    MD5Final(digest, context);
    return DigestToHex(digest);
}

void MD5Copy(MD5Context& copy, const MD5Context& context) {
    // The copy replaces whatever state the target held, so the target needs no MD5Init first.
    if (EVP_MD_CTX_copy_ex(copy.impl_->ctx, context.impl_->ctx) != 1)
        throw std::runtime_error("MD5 copy failed");
}

QByteArray TextToAnsiBytes(const QString& text) {
    return platform::toAnsi(text);
}

QString DigestToHex(const Digest& digest) {
    return QString::fromLatin1(common::digestHex(digest.data(), digest.size()));
}

QString DigestText(const QString& text) {
    MD5Context context;
    MD5Init(context);
    MD5Update(context, TextToAnsiBytes(text));
    return MD5FinalHex(context);
}

QString DigestFile(platform::Files& files, const QString& path) {
    OpenNumber file{files, files.open(path, platform::OpenMode::BinaryRead)};
    MD5Context context;
    MD5Init(context);
    const int n = file.number;
    // An empty block marks the end; an empty file therefore gives the MD5 of no bytes.
    for (QByteArrayView block = files.readBlock(n); !block.isEmpty(); block = files.readBlock(n))
        MD5Update(context, block);
    return MD5FinalHex(context);
}

QString DigestFile(platform::Platform& platform, const QString& path) {
    return DigestFile(platform.files(), path);
}

QString DigestFileAndText(platform::Files& files, platform::Clock& clock, const QString& path,
                          const QString& text) {
    OpenNumber file{files, files.open(path, platform::OpenMode::Binary)};
    MD5Context context;
    MD5Init(context);
    // Events run between blocks, never after the last one, and never while a block is held
    // (what runs might close the file); the clock is read every 256 KiB.
    EventPacer pacer(clock, kPassesPerCheck);
    const int n = file.number;
    for (;;) {
        const QByteArrayView block = files.readBlock(n);
        MD5Update(context, block);
        // The empty block ends the loop for an empty file; atEnd ends it right after the last
        // block, without another read.
        if (block.isEmpty() || files.atEnd(n))
            break;
        pacer.pass();
    }
    // No separator goes in between: a file holding "ab" and the text "c" give the MD5 of "abc".
    MD5Update(context, TextToAnsiBytes(text));
    return MD5FinalHex(context);
}

QString DigestFileAndText(platform::Platform& platform, const QString& path, const QString& text) {
    return DigestFileAndText(platform.files(), platform.clock(), path, text);
}

} // namespace MD5Driver
