// A HostResolver double: answers the names of its table, and no others, from the event loop.
#pragma once

#include "net/hostresolver.h"

#include <QHash>
#include <QTimer>

class FakeResolver final : public net::HostResolver {
public:
    QHash<QString, QHostAddress> hosts;

    void lookUp(const QString& name, QObject* context, Done done) override {
        const QHostAddress found = hosts.value(name);
        QTimer::singleShot(0, context, [found, done] {
            if (found.isNull())
                done({}, QStringLiteral("Host not found"));
            else
                done({found}, QString());
        });
    }
};
