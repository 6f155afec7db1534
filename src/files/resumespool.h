// What the receiver keeps of streams between two copies that were cut short, so that the
// sender, sending the same file again, sends only the rest. Each is a file in a private spool
// folder kept between runs, readable by the owner only, beside a note of the stream it belongs
// to: the size and the header's name. None is kept longer than a day, and a start removes
// whatever an earlier run left that is older. The spool lies beside the received folder, on
// the disk whose free space the disk check measures, so the check counts the kept bytes, and
// a file moves between the two folders by a rename.
#pragma once

#include "files/streamcheck.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class ResumeSpool {
public:
    static constexpr qint64 MaxAgeSecs = 24 * 60 * 60;
    // Streams kept at once; one more removes the oldest.
    static constexpr int MaxKept = 4;

    // `path` as an owner-only folder of ours, made when it is not there; empty when something
    // else is there (another user's, a link, a file), which is left alone.
    static QString privateFolder(const QString& path);

    // Takes up what is kept in `folder`, removing what is a day old or has lost its note or
    // its bytes. Until then, or with no folder, nothing is kept.
    void open(const QString& folder);
    bool isOpen() const { return !folder_.isEmpty(); }

    // Keeps `file`, the first file.size() bytes of the stream of `size` bytes under `name`,
    // in place of whatever was kept of that stream before. The file is renamed and closed.
    // Nothing is kept of an empty file, or past the bounds: the file is removed then.
    void keep(const QByteArray& name, qint64 size, QFile& file);
    // The bytes held of that stream, fed into `check` as they are read; 0 when nothing is
    // held (or what was is a day old, or cannot be read, and is gone now).
    qint64 offer(const QByteArray& name, qint64 size, StreamCheck& check);
    // The kept file of that stream, moved into `folder` under a new name and open for reading
    // and writing at its end, no longer kept; null when there is none.
    std::unique_ptr<QFile> take(const QByteArray& name, qint64 size, const QString& folder);
    // Whatever is kept of that stream goes.
    void drop(const QByteArray& name, qint64 size);

    int count() const { return int(kept_.size()); }
    qint64 heldBytes() const;

    // Read for every age; a test moves it on.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

private:
    struct Kept {
        QByteArray name;
        qint64 size = 0;
        QString path; // the bytes; the note is beside it
        qint64 held = 0;
        QDateTime since;
    };

    std::vector<Kept>::iterator find(const QByteArray& name, qint64 size);
    bool expired(const Kept& k) const;
    static QString notePath(const QString& path);
    static void remove(const Kept& k);

    QString folder_;
    std::vector<Kept> kept_; // oldest first
};
