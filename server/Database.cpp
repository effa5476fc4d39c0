// Connections, units and the reading of regions; the schema, the import of regions and the
// requests table have files of their own.
#include "Database.h"

namespace updateserver {

Database::Database(const std::string& location, Open open) {
    if (isPostgresLocation(location)) {
        sql_ = openPostgres(location);
    } else {
        sql_ = openSqlite(location, open == Open::CreateIfMissing);
        // NORMAL is safe with WAL and spares an fsync on every write.
        sql_->execute("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL");
    }
    if (open == Open::CreateIfMissing) {
        createSchema();
    }
}

Database::~Database() = default;

bool Database::idle() {
    return sql_->idle();
}

std::optional<std::string> Database::serialProblem(std::string_view serial) {
    if (serial.empty()) {
        return "the serial number is empty";
    }
    if (serial.size() > kMaxSerialCharacters) {
        return "the serial number is longer than " + std::to_string(kMaxSerialCharacters) +
               " characters";
    }
    // The updater sends its serial as Windows-1252 bytes; printable ASCII reads the same in
    // every code page and on every terminal.
    for (char c : serial) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7e) {
            return "the serial number may hold only printable ASCII characters";
        }
    }
    return std::nullopt;
}

bool Database::addUnit(std::string_view serial) {
    if (auto problem = serialProblem(serial)) {
        throw InputRefused(*problem);
    }
    Query insert = sql_->query("INSERT INTO units (serial) VALUES ($1) ON CONFLICT DO NOTHING");
    insert->bindText(1, serial);
    insert->step();
    return insert->changes() > 0;
}

bool Database::removeUnit(std::string_view serial) {
    // No form check: a registration an older server let in can still be withdrawn.
    Query remove = sql_->query("DELETE FROM units WHERE serial = $1");
    remove->bindText(1, serial);
    remove->step();
    return remove->changes() > 0;
}

bool Database::hasUnit(std::string_view serial) {
    Query query = sql_->query("SELECT 1 FROM units WHERE serial = $1");
    query->bindText(1, serial);
    return query->step();
}

std::vector<std::string> Database::units() {
    Query query = sql_->query("SELECT serial FROM units ORDER BY serial");
    std::vector<std::string> result;
    while (query->step()) {
        result.push_back(query->columnText(0));
    }
    return result;
}

std::vector<RegionInfo> Database::regions() {
    Query query = sql_->query("SELECT idx, caption, size_kb FROM regions ORDER BY idx");
    std::vector<RegionInfo> result;
    while (query->step()) {
        result.push_back(
            {static_cast<int>(query->columnInt(0)), query->columnText(1), query->columnInt(2)});
    }
    return result;
}

int Database::regionCount() {
    Query query = sql_->query("SELECT COUNT(*) FROM regions");
    query->step();
    return static_cast<int>(query->columnInt(0));
}

bool Database::hasRegion(int index) {
    return regionBytes(index).has_value();
}

std::optional<std::int64_t> Database::regionBytes(int index) {
    Query query = sql_->query("SELECT bytes FROM regions WHERE idx = $1");
    query->bind(1, index);
    if (!query->step()) {
        return std::nullopt;
    }
    return query->columnInt(0);
}

bool Database::regionChunk(int index, std::int64_t seq, std::string& out) {
    Query query = sql_->query("SELECT data FROM region_chunks WHERE region = $1 AND seq = $2");
    query->bind(1, index).bind(2, seq);
    if (!query->step()) {
        return false;
    }
    out.assign(query->columnBytes(0));
    return true;
}

} // namespace updateserver
