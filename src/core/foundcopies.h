// The other copies found on the network, as the connect dialog lists them.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

struct FoundCopy {
    QString name;    // the computer's name
    QString address; // as the user would type it in the connect dialog
    bool operator==(const FoundCopy&) const = default;
};

class FoundCopies : public QObject {
    Q_OBJECT
public:
    // Starting: nobody has said yet whether a search runs. Unavailable: there is no system
    // bus or no avahi-daemon on it, so only a typed name or address reaches a peer.
    enum class Search { Starting, Running, Unavailable };

    using QObject::QObject;

    const QList<FoundCopy>& copies() const { return copies_; }
    Search search() const { return search_; }

    // Each emits changed() when it changes something.
    void setCopies(const QList<FoundCopy>& copies);
    void setSearch(Search search);

signals:
    void changed();

private:
    QList<FoundCopy> copies_;
    Search search_ = Search::Starting;
};
