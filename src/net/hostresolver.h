// Looks up the host names that the diallers are given, for whoever wants to answer them.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace net {

class HostResolver {
public:
    virtual ~HostResolver() = default;

    // The addresses found, or none and the reason why.
    using Done = std::function<void(const QList<QHostAddress>& addresses, const QString& error)>;
    // `done` runs from the event loop, never inside this call, and not at all once `context`
    // is gone.
    virtual void lookUp(const QString& name, QObject* context, Done done) = 0;
};

} // namespace net
