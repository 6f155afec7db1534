// Announces this copy by DNS-SD and finds the other copies, through avahi-daemon on a D-Bus bus.
#pragma once

#include "core/foundcopies.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <functional>

class QDBusMessage;
class QDBusServiceWatcher;

class Discovery : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr auto Service = "org.freedesktop.Avahi";
    static constexpr auto ServiceType = "_tolchat._tcp";

    struct Identity {
        QString hostName; // the computer's name: the service's name and its TXT record's
        QString version;  // the program's, in the TXT record
        // Null: announced and looked for on every interface, by both protocols. Otherwise on
        // the interface holding it, by its protocol only, and published under a host name of
        // its own, so that the others dial this address and not another of the computer's.
        QHostAddress bindAddress;
    };

    // Keeps `found` up to date with the copies on `port`, and tells there whether a search runs.
    Discovery(const QDBusConnection& bus, const Identity& identity, FoundCopies& found,
              quint16 port, QObject* parent = nullptr);
    ~Discovery() override;

    // Watches for the daemon and, while it runs, announces and browses. Returns at once:
    // nothing here waits for the bus.
    void start();
    // A new chat port: announced in place of the old, and the port the copies listed listen on.
    void setPort(quint16 port);

    // The name the daemon holds for this copy: the computer's (with the address it is bound
    // to, if any), or the alternative the daemon offered when another service had taken that
    // one. Empty while not announced.
    QString announcedName() const { return isAnnounced() ? name_ : QString(); }
    bool isAnnounced() const { return groupState_ == GroupEstablished; }
    // The host name the bound address is published under ("стол-7-3f2a.local"), or the
    // daemon's alternative; empty while not announced or when not bound.
    QString announcedHost() const { return isAnnounced() ? host() : QString(); }
    quint16 announcedPort() const { return isAnnounced() ? announcedPort_ : 0; }

signals:
    // The announcement stands, or stands no longer.
    void announcementChanged();

private slots:
    // Signals of the daemon's objects, connected by name.
    void serverStateChanged(int state, const QString& error);
    void groupStateChanged(int state, const QString& error);
    void itemNew(int interface, int protocol, const QString& name, const QString& type,
                 const QString& domain, uint flags);
    void itemRemove(int interface, int protocol, const QString& name, const QString& type,
                    const QString& domain, uint flags);

private:
    static constexpr int GroupEstablished = 2, GroupCollision = 3;

    struct Seen {
        QString serviceName;
        QString computer;
        QString address;
        quint16 port = 0;
        bool ipv4 = false;
    };
    using Reply = std::function<void(const QDBusMessage&)>;

    void ownerChanged(const QString& oldOwner, const QString& newOwner);
    void up();
    void down();
    void announce();
    void addAddress(int attemptsLeft);
    void addService(int attemptsLeft);
    // Asks the daemon for an alternative to `name` by `method`, takes it, and goes on.
    void takeAlternative(const QString& method, QString& name, std::function<void()> then);
    QString host() const;
    void browse();
    void resolved(const QString& key, int interface, const QDBusMessage& reply);
    void list();
    void call(const QString& path, const QString& interface, const QString& method,
              const QVariantList& args, Reply done = {});
    void connectSignal(const QString& path, const QString& interface, const QString& name,
                       const char* slot);
    void disconnectSignals();
    QString key(int interface, int protocol, const QString& name, const QString& domain) const;

    QDBusConnection bus_;
    Identity identity_;
    FoundCopies& found_;
    quint16 port_;
    int interface_ = -1; // avahi's "unspecified": all of them
    int protocol_ = -1;
    QDBusServiceWatcher* watcher_ = nullptr;
    // Counts the daemon's comings and goings: a reply from before the last one is stale.
    int epoch_ = 0;
    bool up_ = false;
    bool serverRunning_ = false;
    QString name_;
    QString hostLabel_; // the first label of the bound address's host name; empty if unbound
    QString groupPath_;
    QString browserPath_;
    int groupState_ = -1;
    quint16 announcedPort_ = 0;
    quint16 pendingPort_ = 0;
    struct Hook {
        QString path, interface, name;
        const char* slot;
    };
    QList<Hook> hooks_;
    QMap<QString, Seen> seen_;
};
