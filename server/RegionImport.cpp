// Regions from an administrator's file: every line checked before anything is changed.
#include "Codepage.h"
#include "Database.h"
#include "DatabaseWriting.h"

#include <istream>

namespace updateserver {

using storage::ChunkWriter;
using storage::Transaction;

namespace {

// An empty line counts as blank too, because nothing is found in it.
bool blankForUpdater(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string lineRefused(std::int64_t number, const std::string& why) {
    return "line " + std::to_string(number) + " " + why;
}

bool hasControl(std::string_view bytes) {
    for (char c : bytes) {
        // The cast matters where char is signed: 0xE9 would be negative, hence below 0x20, and
        // accented letters would be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// Reads one line without its LF, refusing one too long before it is all in memory.
bool boundedLine(std::istream& in, std::string& line, std::int64_t number) {
    line.clear();
    // Reading from the stream buffer allows the length test before each byte is stored. It also
    // leaves the stream's own state flags untouched, so the end shows only in the return value.
    std::streambuf* buffer = in.rdbuf();
    while (true) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // A last line without an LF is still returned; the end is reported only when nothing
            // was read.
            return !line.empty();
        }
        if (c == '\n') {
            return true;
        }
        // One byte more for the CR of a CR LF file.
        if (line.size() > Database::kMaxLineBytes) {
            throw InputRefused(lineRefused(
                number, "is longer than " + std::to_string(Database::kMaxLineBytes) + " bytes"));
        }
        line += static_cast<char>(c);
    }
}

} // namespace

// Returns the first problem found, or nothing for a usable caption. The limits count Windows-1252
// bytes, one per character: "Köl" takes four bytes in UTF-8 but three here, so it is just long
// enough.
std::optional<std::string> Database::captionProblem(std::string_view caption) {
    if (!Codepage::isValidUtf8(caption)) {
        return "the caption is not valid UTF-8";
    }
    const auto bytes = Codepage::utf8ToWindows1252(caption);
    if (!bytes) {
        return "the caption has a character that Windows-1252 cannot hold";
    }
    // The updater stores only captions longer than two characters.
    if (bytes->size() < 3) {
        return "the caption must be at least three characters long";
    }
    if (bytes->size() > kMaxCaptionCharacters) {
        return "the caption must be at most " + std::to_string(kMaxCaptionCharacters) +
               " characters long";
    }
    if (hasControl(*bytes)) {
        return "the caption must not hold control characters (NUL, TAB, line breaks)";
    }
    if (bytes->front() == ' ' || bytes->back() == ' ') {
        return "the caption must not begin or end with a space";
    }
    // Any of these makes the updater reject the whole list or cut the caption short.
    for (const char* bad : {"**", "Serial", "Error", "<"}) {
        // "**" is what RequestHandler::listBody() puts between caption and size.
        if (bytes->find(bad) != std::string::npos) {
            return std::string("the caption must not contain \"") + bad + "\"";
        }
    }
    return std::nullopt;
}

// Old data is deleted and new data written while lines are still being read, all in one
// transaction. commit() is the last step, so a refused line or a failed read throws before it is
// reached.
ImportResult Database::importRegion(int index, std::string_view caption,
                                    const std::function<bool(std::string&)>& next) {
    if (auto problem = captionProblem(caption)) {
        throw InputRefused(*problem);
    }
    Transaction transaction(*sql_);
    if (sql_->dialect() == SqlDialect::Postgres) {
        // Two imports at once must not both take the next free index.
        sql_->execute("LOCK TABLE regions IN SHARE ROW EXCLUSIVE MODE");
    }
    // Counted after the table lock, so on PostgreSQL no other import can add a region before this
    // one commits.
    const int count = regionCount();
    // The updater asks by position in the list, so indices must stay gap-free.
    if (index < 0 || index > count || index >= kMaxRegions) {
        // With three regions the text reads "replace one of 0 to 2 or add 3"; once kMaxRegions is
        // reached, adding is no longer offered.
        std::string choices = count == 0 ? std::string("the first region is 0")
                                         : "replace one of 0 to " + std::to_string(count - 1);
        if (count > 0 && count < kMaxRegions) {
            choices += " or add " + std::to_string(count);
        }
        throw InputRefused("region index " + std::to_string(index) + " cannot be used: " + choices +
                           " (the updater offers at most " + std::to_string(kMaxRegions) +
                           " regions)");
    }
    {
        // A new region starts with zero sizes, and a replaced one keeps its old sizes until the
        // UPDATE after the loop, because the totals are known only then.
        Query upsert = sql_->query(
            "INSERT INTO regions (idx, caption, size_kb, lines, bytes) VALUES ($1, $2, 0, 0, 0) "
            "ON CONFLICT (idx) DO UPDATE SET caption = excluded.caption");
        upsert->bind(1, index).bindText(2, caption);
        upsert->step();
        // Removes the old data whole; otherwise chunks of a longer earlier import could remain
        // behind a shorter new one.
        Query clear = sql_->query("DELETE FROM region_chunks WHERE region = $1");
        clear->bind(1, index);
        clear->step();
    }
    ImportResult result;
    ChunkWriter chunks(*sql_, index);
    std::string raw;
    std::int64_t lineNumber = 0;
    while (next(raw)) {
        // Blank lines count here but not in result.lines, so messages give the line number an
        // editor shows.
        ++lineNumber;
        // Takes off a single CR. A line ending in two keeps the first and is refused further down
        // as holding a bare CR.
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        // The updater drops such lines anyway.
        if (blankForUpdater(raw)) {
            continue;
        }
        // The exact limit, measured without the CR. The reader behind `next` may let a line
        // through that is one byte longer.
        if (raw.size() > kMaxLineBytes) {
            throw InputRefused(lineRefused(
                lineNumber, "is longer than " + std::to_string(kMaxLineBytes) + " bytes"));
        }
        if (raw.find('\0') != std::string::npos) {
            throw InputRefused(lineRefused(lineNumber, "holds a NUL byte"));
        }
        const auto bytes = Codepage::utf8ToWindows1252(Codepage::guessToUtf8(raw));
        if (!bytes) {
            throw InputRefused(
                lineRefused(lineNumber, "has a character that Windows-1252 cannot hold"));
        }
        // Stored lines end in CR LF, so a CR inside one could be taken for a line end.
        if (bytes->find('\r') != std::string::npos) {
            throw InputRefused(lineRefused(lineNumber, "holds a bare CR"));
        }
        chunks.append(*bytes);
        // The ending is the same whatever the file used, so an LF file and its CR LF twin are
        // stored alike.
        chunks.append("\r\n");
        ++result.lines;
    }
    chunks.finish();
    result.bytes = chunks.bytes();
    // Rounds up to whole kilobytes: 1024 bytes give 1, 1025 give 2, and an import without lines
    // gives 0.
    result.sizeKb = (result.bytes + 1023) / 1024;
    Query size =
        sql_->query("UPDATE regions SET size_kb = $1, lines = $2, bytes = $3 WHERE idx = $4");
    size->bind(1, result.sizeKb).bind(2, result.lines).bind(3, result.bytes).bind(4, index);
    size->step();
    transaction.commit();
    return result;
}

// Adapts a stream to the callback form. `number` rises once per call, in step with lineNumber in
// the other overload, so a line refused while it is being read is reported under the same number
// as one refused after it.
ImportResult Database::importRegion(int index, std::string_view caption, std::istream& in) {
    std::int64_t number = 0;
    return importRegion(index, caption, [&in, &number](std::string& line) {
        return boundedLine(in, line, ++number);
    });
}

} // namespace updateserver
