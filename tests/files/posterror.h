// What the file tests ask of a send: PostStream's error text, or empty when it succeeded.
#pragma once

#include "core/error.h"
#include "files/streamclient.h"

#include <QIODevice>
#include <QString>

inline QString postError(StreamClient& c, QIODevice& stream, QString* reply = nullptr) {
    try {
        const QString r = c.PostStream(stream);
        if (reply)
            *reply = r;
        return {};
    } catch (const Error& e) {
        return e.message().isEmpty() ? QStringLiteral("(empty error)") : e.message();
    }
}
