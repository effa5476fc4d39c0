#include "run/AnswerCleaner.h"

#include <algorithm>
#include <cstring>

namespace {

// Input is taken in pieces of at most kPiece bytes; a piece's output (a CR becomes CR LF, so at
// most two bytes for each, and a last line end) always fits in the room kept free for it.
constexpr std::size_t kPiece = 128 * 1024;
constexpr std::size_t kCapacity = 4 * kPiece;

bool blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

AnswerCleaner::AnswerCleaner(std::function<void(QByteArrayView)> write)
    : write_(std::move(write)), buf_(new char[kCapacity]) {}

AnswerCleaner::~AnswerCleaner() = default;

void AnswerCleaner::feed(QByteArrayView bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (p == end)
        return;
    if (afterCr_) {
        afterCr_ = false;
        if (*p == '\n')
            ++p;
        committed_ = total();
    }
    while (p < end) {
        const char* const pieceEnd = p + std::min<std::size_t>(end - p, kPiece);
        if (used_ + 2 * static_cast<std::size_t>(pieceEnd - p) + 2 > kCapacity)
            flush();
        while (p < pieceEnd) {
            const auto* cr = static_cast<const char*>(std::memchr(p, '\r', pieceEnd - p));
            if (!cr) {
                segment(p, pieceEnd);
                p = pieceEnd;
                break;
            }
            segment(p, cr);
            endLine();
            p = cr + 1;
            if (p == end) {
                afterCr_ = true;
                return;
            }
            if (*p == '\n')
                ++p;
            committed_ = total();
        }
    }
}

// Bytes of one line without a CR among them.
void AnswerCleaner::segment(const char* p, const char* end) {
    if (!content_) {
        while (p < end && blank(*p))
            ++p;
        if (p == end)
            return;
    }
    const char* last = end;
    while (last > p && blank(last[-1]))
        --last;
    if (last == p) {
        pending_ += std::count(p, end, ' ');
        return;
    }
    if (pending_ > 0)
        spaces(pending_);
    char* out = buf_.get() + used_;
    for (;;) {
        const auto* tab = static_cast<const char*>(std::memchr(p, '\t', last - p));
        const char* stop = tab ? tab : last;
        std::memcpy(out, p, stop - p);
        out += stop - p;
        if (!tab)
            break;
        p = tab + 1;
    }
    used_ = out - buf_.get();
    content_ = true;
    pending_ = std::count(last, end, ' ');
}

// Spaces between a line's content and more content that came in a later piece. Written
// through an empty buffer, which is left empty again, so the piece under way still has its
// room.
void AnswerCleaner::spaces(std::int64_t count) {
    pending_ = 0;
    flush();
    while (count > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, kCapacity));
        std::memset(buf_.get(), ' ', n);
        used_ = n;
        flush();
        count -= static_cast<std::int64_t>(n);
    }
}

void AnswerCleaner::endLine() {
    if (content_) {
        buf_[used_++] = '\r';
        buf_[used_++] = '\n';
    }
    content_ = false;
    pending_ = 0;
}

void AnswerCleaner::flush() {
    if (used_ == 0)
        return;
    const std::size_t n = used_;
    used_ = 0;
    written_ += static_cast<std::int64_t>(n);
    write_(QByteArrayView(buf_.get(), static_cast<qsizetype>(n)));
}

void AnswerCleaner::finish() {
    if (used_ + 2 > kCapacity)
        flush();
    endLine();
    afterCr_ = false;
    committed_ = total();
    flush();
}

std::int64_t AnswerCleaner::endAtLastLine() {
    flush();
    return committed_;
}
