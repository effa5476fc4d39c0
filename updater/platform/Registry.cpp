/*
 * Keeps a registry hive in memory as a map from case-folded path to key, and mirrors it to a text
 * file in the regedit format. Loading runs the text through the nested Parser, whose result
 * replaces the map only when the whole text was read. Each changing call takes a copy of the map,
 * edits it and hands the copy to commit(), which saves the file or puts the copy back. While a
 * batch is open, commit() only remembers the oldest copy, and endBatch() does the one save. The
 * text that serialize() writes is meant to be read back by the same parser.
 */
#include "platform/Registry.h"

#include "platform/Ansi.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

const QString kMachineRoot = QStringLiteral("HKEY_LOCAL_MACHINE");

namespace {

const QString kHeader4 = QStringLiteral("REGEDIT4");
const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");

// Puts a backslash before each backslash and quote, which readQuoted() takes off again: C:\a
// becomes C:\\a.
QString escape(const QString& s) {
    QString out;
    for (QChar c : s) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Writes bytes as two-digit hex with commas between them. firstLineUsed is the width already taken
// by the name and the type prefix, so that the first line breaks in time. With 11 columns used,
// the 22nd byte brings col to 11 + 3 * 22 = 77 and the line breaks there; a following line starts
// at 2 and holds 25 bytes.
QString hexList(const QByteArray& data, int firstLineUsed) {
    // regedit wraps long hex data at about 80 columns with a backslash.
    QString out;
    int col = firstLineUsed;
    for (int i = 0; i < data.size(); ++i) {
        const QString item =
            QStringLiteral("%1").arg(static_cast<unsigned char>(data[i]), 2, 16, QLatin1Char('0'));
        out += item;
        col += 2;
        // The last byte gets neither a comma nor a break: readHexBytes() would refuse the empty
        // item after a final comma.
        if (i + 1 < data.size()) {
            out += QLatin1Char(',');
            ++col;
            if (col > 76) {
                out += QStringLiteral("\\\n  ");
                col = 2;
            }
        }
    }
    return out;
}

// Joins each pair of bytes with the low one first, so 41 00 gives U+0041, and converts the text to
// ANSI. An odd byte at the end is dropped.
QByteArray utf16ToAnsi(const QByteArray& data) {
    QString s;
    for (int i = 0; i + 1 < data.size(); i += 2)
        s += QChar(static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                         (static_cast<unsigned char>(data[i + 1]) << 8)));
    return toAnsi(s);
}

// Reads a quoted text with \\ and \" escapes from just after its opening quote; pos ends
// after the closing quote. False when the closing quote is missing.
bool readQuoted(const QString& line, int& pos, QString& out) {
    while (pos < line.size()) {
        const QChar c = line[pos++];
        // A backslash takes the next character as it is, whichever it is, so an escaped quote does
        // not end the text. A backslash that ends the line stands for itself, and the text then
        // counts as unclosed.
        if (c == QLatin1Char('\\') && pos < line.size())
            out += line[pos++];
        else if (c == QLatin1Char('"'))
            return true;
        else
            out += c;
    }
    return false;
}

// A string the quoted form can carry: one NUL, at its end, and no line break (a quoted value
// is one line); any other is written as hex(1).
bool isPlainSz(const QByteArray& data) {
    return !data.isEmpty() && data.endsWith('\0') && data.indexOf('\0') == data.size() - 1 &&
           !data.contains('\n') && !data.contains('\r');
}

} // namespace

RegValue RegValue::sz(const QString& text) {
    QByteArray d = toAnsi(text);
    d.append('\0');
    return RegValue{RegType::Sz, d};
}

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
RegValue RegValue::dword(quint32 v) {
    QByteArray d(4, '\0');
    for (int i = 0; i < 4; ++i)
        d[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return RegValue{RegType::Dword, d};
}

RegistryHive::RegistryHive() = default;

RegistryHive::RegistryHive(QString file) : file_(std::move(file)) {
    QFile f(file_);
    if (!f.exists()) {
        const QString tovrin = QStringLiteral("Software\\Quillmoor Devices Ltd\\Tovrin");
        createKey(tovrin);
        setValue(tovrin, QStringLiteral("FirstRun"), RegValue::sz(QStringLiteral("1")));
        return;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr,
                     "TovrinUpdater: cannot read the registry %s; starting with an empty one\n",
                     qPrintable(file_));
        return;
    }
    const QByteArray text = f.readAll();
    f.close();
    try {
        parse(text);
    } catch (const ParseError& e) {
        keys_.clear();
        setAside_ = file_ + QStringLiteral(".corrupt-") +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        const bool moved = QFile::rename(file_, setAside_);
        std::fprintf(stderr,
                     "TovrinUpdater: %s:%d: %s. The file is kept as %s; starting with an empty "
                     "registry.\n",
                     qPrintable(file_), e.line, qPrintable(e.message),
                     moved ? qPrintable(setAside_) : "(could not be renamed)");
        if (!moved)
            file_.clear(); // never overwrite what could not be put aside
    }
}

QString RegistryHive::normalise(const QString& path) {
    QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\'));
}

bool RegistryHive::keyExists(const QString& path) const {
    return keys_.count(fold(normalise(path))) > 0;
}

bool RegistryHive::createKey(const QString& path) {
    const QString norm = normalise(path);
    // An empty path would name the root itself, which has no entry in the map.
    if (norm.isEmpty())
        return false;
    // A key that is already there counts as success and costs no rewrite of the file.
    if (keys_.count(fold(norm)))
        return true;
    // The copy must be taken before the edit, since commit() restores it when the change cannot be
    // stored.
    const auto before = keys_;
    addKeyPath(keys_, norm);
    return commit(before);
}

std::optional<RegValue> RegistryHive::value(const QString& path, const QString& name) const {
    const auto k = keys_.find(fold(normalise(path)));
    if (k == keys_.end())
        return std::nullopt;
    const auto v = k->second.values.find(fold(name));
    if (v == k->second.values.end())
        return std::nullopt;
    return v->second.second;
}

// Creates the key and its parents when they are missing, in the same commit as the value, so a
// refused write takes the new keys away too.
bool RegistryHive::setValue(const QString& path, const QString& name, const RegValue& v) {
    const auto before = keys_;
    const QString norm = normalise(path);
    if (!keys_.count(fold(norm)))
        addKeyPath(keys_, norm);
    auto& slot = keys_[fold(norm)].values[fold(name)];
    // An existing value keeps the spelling it was first written with: setting "firstrun" over
    // "FirstRun" changes the data but not the name. The default value has an empty name, so for it
    // this assignment changes nothing.
    if (slot.first.isEmpty())
        slot.first = name;
    slot.second = v;
    return commit(before);
}

// False means either that there was no such value, in which case nothing is written, or that the
// removal could not be stored.
bool RegistryHive::deleteValue(const QString& path, const QString& name) {
    auto k = keys_.find(fold(normalise(path)));
    if (k == keys_.end() || !k->second.values.count(fold(name)))
        return false;
    const auto before = keys_;
    keys_[fold(normalise(path))].values.erase(fold(name));
    return commit(before);
}

// The names come in the order of their folded forms, not in the order they were set, and the
// default value shows as an empty name. A missing key gives an empty list.
QStringList RegistryHive::valueNames(const QString& path) const {
    QStringList out;
    const auto k = keys_.find(fold(normalise(path)));
    if (k != keys_.end())
        for (const auto& [f, nv] : k->second.values)
            out << nv.first;
    return out;
}

// Ends every change; before is the map as it stood ahead of it. Outside a batch the result tells
// whether the change was stored, and on failure the map is back at before.
bool RegistryHive::commit(const std::map<QString, Key>& before) {
    if (batchDepth_ > 0) {
        // Only the first change of a batch leaves its copy, because undoing the batch must go back
        // past all of its changes. Later copies already contain some of them.
        if (!batchBefore_)
            batchBefore_ = before;
        return true;
    }
    if (writable_ && save())
        return true;
    keys_ = before; // a lost write is not seen by the next read either
    return false;
}

void RegistryHive::endBatch() {
    // An inner batch only lowers the count, and a batch without changes does not touch the file.
    if (--batchDepth_ > 0 || !batchBefore_)
        return;
    // The copy is moved out and the member reset before the commit, so the next batch records a
    // starting point of its own. The depth is 0 by now, so commit() really saves.
    std::map<QString, Key> before = std::move(*batchBefore_);
    batchBefore_.reset();
    commit(before);
}

// Writes parents ahead of their subkeys, since a path sorts before any longer path that begins
// with it. The REGEDIT4 header matters on reading: it tells the parser that strings in hex form
// are ANSI bytes and need no conversion from UTF-16.
QByteArray RegistryHive::serialize() const {
    QString out = kHeader4 + QStringLiteral("\n");
    for (const auto& [folded, key] : keys_) {
        out += QStringLiteral("\n[") + kMachineRoot + QLatin1Char('\\') + key.name +
               QStringLiteral("]\n");
        for (const auto& [fn, nv] : key.values) {
            const auto& [name, v] = nv;
            QString line = name.isEmpty() ? QStringLiteral("@=")
                                          : QLatin1Char('"') + escape(name) + QStringLiteral("\"=");
            if (v.type == RegType::Sz && isPlainSz(v.data)) {
                line += QLatin1Char('"') + escape(fromAnsi(v.data.left(v.data.size() - 1))) +
                        QLatin1Char('"');
            } else if (v.type == RegType::Dword && v.data.size() == 4) {
                // Puts the little-endian bytes back into a number: 1f 00 00 00 is written as
                // dword:0000001f.
                quint32 d = 0;
                for (int i = 0; i < 4; ++i)
                    d |= static_cast<quint32>(static_cast<unsigned char>(v.data[i])) << (8 * i);
                line += QStringLiteral("dword:%1").arg(d, 8, 16, QLatin1Char('0'));
            } else if (v.type == RegType::Binary) {
                line += QStringLiteral("hex:");
                line += hexList(v.data, line.size());
            } else {
                // Takes whatever the shorter forms cannot carry, including a string that is not
                // plain and a DWORD that is not 4 bytes long. The type number is in hex, as
                // readHexType() expects, so type and bytes both survive a reload.
                line += QStringLiteral("hex(%1):").arg(static_cast<int>(v.type), 0, 16);
                line += hexList(v.data, line.size());
            }
            out += line + QLatin1Char('\n');
        }
    }
    return out.toUtf8();
}

namespace {

// The lines of a regedit file: UTF-16 with its byte order mark, or UTF-8 with or without one.
QStringList textLines(const QByteArray& raw) {
    QString text;
    if (raw.startsWith("\xff\xfe") || raw.startsWith("\xfe\xff")) {
        // The decoder picks the byte order from the mark at the start of the data.
        auto decoder = QStringDecoder(QStringDecoder::Utf16);
        text = decoder(raw);
    } else {
        text = QString::fromUtf8(raw.startsWith("\xef\xbb\xbf") ? raw.mid(3) : raw);
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(QLatin1Char('\n'));
}

} // namespace

// Reads a regedit text into keys, a line at a time; the first fault ends it with a ParseError
// naming its line, and nothing is kept.
class RegistryHive::Parser {
public:
    explicit Parser(const QByteArray& raw) : lines_(textLines(raw)) {}

    std::map<QString, Key> run() {
        bool headerSeen = false;
        for (int i = 0; i < lines_.size(); ++i) {
            // Set before continued lines are joined, which moves i on, so a fault in a wrapped
            // value is reported at the line where the value begins.
            lineNo_ = i + 1;
            QString line = lines_[i].trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
                continue;
            // The first line that is neither blank nor a comment must be the header, as it decides
            // how hex strings are read.
            if (!headerSeen) {
                readHeader(line);
                headerSeen = true;
                continue;
            }
            line = joinContinued(std::move(line), i);
            if (line.startsWith(QLatin1Char('[')))
                readKeyLine(line);
            else
                readValueLine(line);
        }
        return std::move(keys_);
    }

private:
    [[noreturn]] void fail(const QString& message) const { throw ParseError{lineNo_, message}; }

    void readHeader(const QString& line) {
        if (line == kHeader4)
            unicode_ = false;
        else if (line == kHeader5)
            unicode_ = true;
        else
            fail(QStringLiteral("the file does not begin with REGEDIT4"));
    }

    // A line ending in a backslash goes on in the next one (long hex data); i ends at the last.
    QString joinContinued(QString line, int& i) const {
        // Key lines are never joined. Trimming the next line removes its indent, so the hex list
        // goes on without a gap.
        while (line.endsWith(QLatin1Char('\\')) && i + 1 < lines_.size() &&
               !line.startsWith(QLatin1Char('['))) {
            line.chop(1);
            line += lines_[++i].trimmed();
        }
        return line;
    }

    // [path] makes the key and its parents current; [-path] removes it with all below it.
    void readKeyLine(const QString& line) {
        if (!line.endsWith(QLatin1Char(']')))
            fail(QStringLiteral("a key line lacks its closing bracket"));
        QString path = line.mid(1, line.size() - 2);
        const bool remove = path.startsWith(QLatin1Char('-'));
        if (remove)
            path = path.mid(1);
        const QString root = path.section(QLatin1Char('\\'), 0, 0);
        if (root.compare(kMachineRoot, Qt::CaseInsensitive) != 0 &&
            root.compare(QLatin1String("HKLM"), Qt::CaseInsensitive) != 0)
            fail(QStringLiteral("only HKEY_LOCAL_MACHINE keys are kept here"));
        // Cuts off the root's name, because paths in the map start below it.
        const QString norm = normalise(path.section(QLatin1Char('\\'), 1));
        // Cleared first, so that after a removed key or the bare root a value line fails instead
        // of landing in the key before it.
        current_.clear();
        if (norm.isEmpty())
            return;
        if (remove) {
            removeKeyTree(fold(norm));
            return;
        }
        addKeyPath(keys_, norm);
        current_ = fold(norm);
    }

    // The backslash added to the prefix keeps siblings apart: removing a\b takes a\b\c along but
    // leaves a\bc.
    void removeKeyTree(const QString& folded) {
        for (auto it = keys_.begin(); it != keys_.end();)
            it = (it->first == folded || it->first.startsWith(folded + QLatin1Char('\\')))
                     ? keys_.erase(it)
                     : std::next(it);
    }

    // "name"=data or @=data; data "-" removes the value.
    void readValueLine(const QString& line) {
        if (current_.isEmpty())
            fail(QStringLiteral("a value stands outside any key"));
        QString name;
        int pos = 0;
        if (line.startsWith(QLatin1Char('@'))) {
            pos = 1;
        } else if (line.startsWith(QLatin1Char('"'))) {
            pos = 1;
            if (!readQuoted(line, pos, name))
                fail(QStringLiteral("a value name lacks its closing quote"));
        } else {
            fail(QStringLiteral("a line is neither a key, a value nor a comment"));
        }
        const QString rest = line.mid(pos).trimmed();
        if (!rest.startsWith(QLatin1Char('=')))
            fail(QStringLiteral("a value name is not followed by ="));
        const QString data = rest.mid(1).trimmed();
        auto& values = keys_[current_].values;
        // Only a bare - removes the value; the string "-" still has its quotes at this point and
        // is stored as text.
        if (data == QLatin1String("-")) {
            values.erase(fold(name));
            return;
        }
        const RegValue v = readData(data);
        auto& slot = values[fold(name)];
        if (slot.first.isEmpty())
            slot.first = name;
        slot.second = v;
    }

    RegValue readData(const QString& data) const {
        if (data.startsWith(QLatin1Char('"')))
            return readString(data);
        if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive))
            return readDword(data.mid(6));
        if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive))
            return readHex(data);
        fail(QStringLiteral("a value's data is neither a string, a dword nor hex"));
    }

    RegValue readString(const QString& data) const {
        QString s;
        int p = 1;
        // The closing quote must be the last character, so text after it is a fault.
        if (!readQuoted(data, p, s) || p != data.size())
            fail(QStringLiteral("a string value is not closed properly"));
        return RegValue::sz(s);
    }

    RegValue readDword(const QString& digits) const {
        bool ok = false;
        const quint32 d = digits.toUInt(&ok, 16);
        // Fewer than 8 digits are accepted, so dword:1f is 31.
        if (!ok || digits.isEmpty() || digits.size() > 8)
            fail(QStringLiteral("a dword value is not 1 to 8 hex digits"));
        return RegValue::dword(d);
    }

    // hex:01,02 is binary; hex(N):… is of type N, its strings UTF-16 in a version 5 file.
    RegValue readHex(const QString& data) const {
        const int colon = data.indexOf(QLatin1Char(':'));
        if (colon < 0)
            fail(QStringLiteral("a hex value lacks its colon"));
        const int type = readHexType(data.left(colon));
        QByteArray bytes = readHexBytes(data.mid(colon + 1).trimmed());
        if (unicode_ && (type == 1 || type == 2 || type == 7))
            bytes = utf16ToAnsi(bytes);
        return RegValue{static_cast<RegType>(type), bytes};
    }

    // A bare hex means binary. Otherwise the number between the brackets is taken: hex(2) has 6
    // characters, so one character from position 4 is read, giving 2.
    int readHexType(const QString& kind) const {
        if (kind.size() <= 3)
            return static_cast<int>(RegType::Binary);
        bool ok = false;
        if (!kind.startsWith(QLatin1String("hex(")) || !kind.endsWith(QLatin1Char(')')))
            fail(QStringLiteral("a hex value has a malformed type"));
        const int type = kind.mid(4, kind.size() - 5).toInt(&ok, 16);
        if (!ok)
            fail(QStringLiteral("a hex value has a malformed type"));
        return type;
    }

    QByteArray readHexBytes(const QString& list) const {
        QByteArray bytes;
        // Nothing after the colon is a valid value of no bytes, which is how serialize() writes
        // one.
        if (list.isEmpty())
            return bytes;
        for (const QString& item : list.split(QLatin1Char(','))) {
            bool ok = false;
            const uint b = item.trimmed().toUInt(&ok, 16);
            if (!ok || b > 0xff)
                fail(QStringLiteral("a hex value holds something that is not a byte"));
            bytes.append(static_cast<char>(b));
        }
        return bytes;
    }

    const QStringList lines_;
    int lineNo_ = 0;
    std::map<QString, Key> keys_;
    bool unicode_ = false;
    QString current_; // folded path of the current key; empty when none or deleted
};

void RegistryHive::parse(const QByteArray& raw) {
    keys_ = Parser(raw).run();
}

// Builds the path part by part, so A\B\C enters A, A\B and A\B\C. Keys that exist keep their
// values and their first spelling, and no key is entered without its parents.
void RegistryHive::addKeyPath(std::map<QString, Key>& keys, const QString& norm) {
    QString sofar;
    for (const QString& part : norm.split(QLatin1Char('\\'))) {
        sofar = sofar.isEmpty() ? part : sofar + QLatin1Char('\\') + part;
        auto& key = keys[fold(sofar)];
        if (key.name.isEmpty())
            key.name = sofar;
    }
}

// Writes the whole text to a temporary file beside the real one, flushes it and renames it over
// the old file. A failure before the rename therefore leaves the old file as it was.
bool RegistryHive::save() const {
    // A hive without a file has nothing to store and counts as saved, so its changes stay in
    // memory.
    if (file_.isEmpty())
        return true;
    const QByteArray data = serialize();
    const QString tmp = file_ + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmp);
    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char* p = data.constData();
    qsizetype left = data.size();
    bool ok = true;
    while (left > 0) {
        // write() may take only part of the data or be interrupted by a signal, so the loop goes
        // on from where it stopped.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    // The calls stand before ok in these two lines so that they run even after a failed write;
    // otherwise the descriptor would stay open.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmpName.constData(), QFile::encodeName(file_).constData()) != 0) {
        ::unlink(tmpName.constData());
        return false;
    }
    // Flushing the directory makes the rename itself last through a power loss. The new file is
    // already in place, so a failure here does not count.
    const int dir = ::open(QFile::encodeName(QFileInfo(file_).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace platform
