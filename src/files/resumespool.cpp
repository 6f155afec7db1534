/*
 * Holds the beginnings of cut streams as pairs of files sharing one random stem, the bytes in
 * ".part" and the size and name in ".note". A stream is found again by its name and size together.
 * open() rebuilds the list from the folder, keep() adds to it, offer() feeds the held bytes to a
 * digest and take() gives the file away for appending. The list stays oldest first with one entry
 * per stream: trimming drops from the front, and find() stops at the first match.
 */
#include "files/resumespool.h"

#include "files/streamheader.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Prefix = u"resume-"_s;
const QString PartSuffix = u".part"_s;
const QString NoteSuffix = u".note"_s;

// A note is the stream's size, a blank and the header's name.
constexpr qint64 MaxNoteLength = streamheader::SizeDigits + 1 + streamheader::MaxNameLength;

// A name no peer chooses.
QString randomName() {
    return QString::number(QRandomGenerator::system()->generate64(), 16);
}

QByteArray noteOf(const QByteArray& name, qint64 size) {
    return QByteArray::number(size) + ' ' + name;
}

bool readNote(const QString& path, QByteArray& name, qint64& size) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxNoteLength)
        return false;
    const QByteArray note = f.readAll();
    // Only the first blank divides, so a name may hold blanks itself: "1200 a b.txt" gives 1200
    // and "a b.txt".
    const qsizetype blank = note.indexOf(' ');
    if (blank <= 0)
        return false;
    bool ok = false;
    size = note.first(blank).toLongLong(&ok);
    name = note.sliced(blank + 1);
    return ok && size > 0 && size <= streamheader::MaxSize;
}

} // namespace

QString ResumeSpool::privateFolder(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    if (path.isEmpty() || (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST))
        return {};
    struct stat st {};
    // lstat looks at the entry itself, so a link fails the folder test even when it leads to a
    // proper folder. A single permission bit for group or others also refuses it: 0750 & 077
    // leaves 050.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return path;
}

void ResumeSpool::open(const QString& folder) {
    folder_ = folder;
    kept_.clear();
    if (folder.isEmpty())
        return;
    const QDir dir(folder);
    // Time alone sorts newest first; Reversed gives the order that trimming from the front counts
    // on.
    const QFileInfoList parts =
        dir.entryInfoList({Prefix + u'*' + PartSuffix}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& part : parts) {
        Kept k;
        k.path = part.filePath();
        k.held = part.size();
        k.since = part.lastModified().toUTC();
        if (!readNote(notePath(k.path), k.name, k.size) || k.held <= 0 || k.held > k.size ||
            expired(k) || find(k.name, k.size) != kept_.end()) {
            remove(k);
            continue;
        }
        kept_.push_back(k);
    }
    while (kept_.size() > std::size_t(MaxKept)) {
        remove(kept_.front());
        kept_.erase(kept_.begin());
    }
    // Notes whose bytes are gone.
    for (const QFileInfo& note : dir.entryInfoList({Prefix + u'*' + NoteSuffix}, QDir::Files)) {
        const QString part = note.filePath().chopped(NoteSuffix.size()) + PartSuffix;
        if (!QFile::exists(part))
            QFile::remove(note.filePath());
    }
}

void ResumeSpool::keep(const QByteArray& name, qint64 size, QFile& file) {
    const qint64 held = file.size();
    drop(name, size);
    if (!isOpen() || held <= 0 || held > size) {
        file.close();
        QFile::remove(file.fileName());
        return;
    }
    const QString path = folder_ + u'/' + Prefix + randomName() + PartSuffix;
    QFile note(notePath(path));
    const QByteArray text = noteOf(name, size);
    // The note is written before the bytes get their final name, so a run ending between the two
    // steps leaves a lone note, which open() clears, and no ".part" without its note. NewOnly
    // refuses a name already in use.
    const bool noted = note.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       note.write(text) == text.size() && note.flush();
    note.close();
    if (!noted || !file.rename(path)) {
        QFile::remove(note.fileName());
        file.close();
        QFile::remove(file.fileName());
        return;
    }
    kept_.push_back({name, size, path, held, now()});
    while (kept_.size() > std::size_t(MaxKept)) {
        remove(kept_.front());
        kept_.erase(kept_.begin());
    }
}

qint64 ResumeSpool::offer(const QByteArray& name, qint64 size, StreamCheck& check) {
    const auto it = find(name, size);
    if (it == kept_.end())
        return 0;
    QFile f(it->path);
    qint64 done = 0;
    if (!expired(*it) && f.open(QIODevice::ReadOnly) && f.size() == it->held) {
        while (done < it->held) {
            const QByteArray piece = f.read(qMin<qint64>(1024 * 1024, it->held - done));
            if (piece.isEmpty())
                break;
            check.update(piece);
            done += piece.size();
        }
    }
    // A kept entry holds at least one byte, so a file that is expired, unreadable or of another
    // size leaves `done` short and is removed. After a read that broke off, `check` has already
    // taken in some bytes although 0 is returned.
    if (done == it->held)
        return done;
    remove(*it);
    kept_.erase(it);
    return 0;
}

std::unique_ptr<QFile> ResumeSpool::take(const QByteArray& name, qint64 size,
                                         const QString& folder) {
    const auto it = find(name, size);
    if (it == kept_.end())
        return nullptr;
    // A copy, because erasing the entry ends the iterator's life.
    const Kept k = *it;
    kept_.erase(it);
    QFile::remove(notePath(k.path));
    auto file = std::make_unique<QFile>(k.path);
    if (!file->rename(folder + u"/strm-"_s + randomName() + u".part"_s) ||
        !file->open(QIODevice::ReadWrite | QIODevice::Unbuffered) || file->size() != k.held ||
        !file->seek(k.held)) {
        // fileName() follows a successful rename, so this removes the file from whichever folder
        // it is in by now.
        QFile::remove(file->fileName());
        file.reset();
    }
    return file;
}

void ResumeSpool::drop(const QByteArray& name, qint64 size) {
    const auto it = find(name, size);
    if (it == kept_.end())
        return;
    remove(*it);
    kept_.erase(it);
}

qint64 ResumeSpool::heldBytes() const {
    qint64 n = 0;
    for (const Kept& k : kept_)
        n += k.held;
    return n;
}

std::vector<ResumeSpool::Kept>::iterator ResumeSpool::find(const QByteArray& name, qint64 size) {
    return std::find_if(kept_.begin(), kept_.end(),
                        [&](const Kept& k) { return k.size == size && k.name == name; });
}

bool ResumeSpool::expired(const Kept& k) const {
    // An age of exactly 86400 seconds already counts as expired, and so does a time that could not
    // be read.
    return !k.since.isValid() || k.since.secsTo(now()) >= MaxAgeSecs;
}

QString ResumeSpool::notePath(const QString& path) {
    return path.chopped(PartSuffix.size()) + NoteSuffix;
}

void ResumeSpool::remove(const Kept& k) {
    QFile::remove(k.path);
    QFile::remove(notePath(k.path));
}
