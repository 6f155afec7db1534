// What the tests of files between two copies share: files on disk and a send by the buttons.
#pragma once

#include "twocopies.h"

#include <QFile>
#include <QtTest>

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Bytes that differ from one place to the next, so a piece out of place shows.
inline QByteArray pattern(int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131) ^ (i >> 9));
    return b;
}

// Chooses `path` with "Обзор..." and clicks "Отправить!"; returns when the send has ended.
inline void send(TestCopy& from, const QString& path) {
    from.dialogs.queue({true, path, {}, {}});
    from.files().ui.Search->click();
    from.files().ui.BSend->click();
}
