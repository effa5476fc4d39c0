#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace platform {

enum class RegType : int { None = 0, Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4 };

// A value as the registry stores it: its type and its raw bytes (strings are 8-bit ANSI text
// with their NUL, a DWORD is 4 little-endian bytes).
struct RegValue {
    RegType type = RegType::None;
    QByteArray data;

    static RegValue sz(const QString& text); // ANSI bytes + NUL
    static RegValue dword(quint32 v);
    bool operator==(const RegValue& o) const { return type == o.type && data == o.data; }
};

// The HKEY_LOCAL_MACHINE hive, kept in a text file in the regedit export format and rewritten
// atomically on every change. Key and value names compare without regard to case.
class RegistryHive {
public:
    // Loads the file. A missing file is created holding the first-run marker; a file that cannot
    // be parsed is reported on standard error, renamed aside and replaced by an empty hive.
    explicit RegistryHive(QString file);
    // A hive that lives in memory only (tests).
    RegistryHive();

    // Paths are below HKEY_LOCAL_MACHINE, e.g. "Software\Quillmoor Devices Ltd\Tovrin".
    bool keyExists(const QString& path) const;
    // Creates the key and its missing parents. False when the change could not be stored.
    bool createKey(const QString& path);
    std::optional<RegValue> value(const QString& path, const QString& name) const;
    bool setValue(const QString& path, const QString& name, const RegValue& v);
    bool deleteValue(const QString& path, const QString& name);
    QStringList valueNames(const QString& path) const;

    // A test can make every write fail, as a registry that refuses access does.
    void setWritable(bool on) { writable_ = on; }

    // The changes made while a Batch lives are stored together when the outermost one ends:
    // one rewrite of the file (and its flushes) instead of one for each. Within the batch every
    // change counts as stored; when storing them fails, all of them are undone in memory, as a
    // single refused write is.
    class Batch {
    public:
        explicit Batch(RegistryHive& hive) : hive_(hive) { ++hive_.batchDepth_; }
        ~Batch() { hive_.endBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        RegistryHive& hive_;
    };

    // The regedit text of the whole hive, and its parser. parse() throws ParseError.
    QByteArray serialize() const;
    struct ParseError {
        int line;
        QString message;
    };
    void parse(const QByteArray& text);

    const QString& file() const { return file_; }
    // Where a corrupt file was put aside, if one was.
    const QString& setAside() const { return setAside_; }

private:
    struct Key {
        QString name;                                           // as first written
        std::map<QString, std::pair<QString, RegValue>> values; // folded name -> (name, value)
    };
    static QString fold(const QString& s) { return s.toCaseFolded(); }
    static QString normalise(const QString& path);
    // Adds the key at a normalised path and its missing parents.
    static void addKeyPath(std::map<QString, Key>& keys, const QString& norm);
    class Parser;
    bool commit(const std::map<QString, Key>& before);
    bool save() const;
    void endBatch();

    QString file_;
    bool writable_ = true;
    QString setAside_;
    std::map<QString, Key> keys_; // folded path -> key
    int batchDepth_ = 0;
    std::optional<std::map<QString, Key>> batchBefore_; // the keys before a batch's first change
};

// Where the updater's settings live.
extern const QString kMachineRoot; // "HKEY_LOCAL_MACHINE"

} // namespace platform
