// Stands in for avahi-daemon on a private bus: entry groups, service browsers and resolving,
// with the services of other computers set by the test.
#pragma once

#include <QByteArrayList>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMap>
#include <QStringList>

class FakeAvahi : public QDBusVirtualObject {
public:
    struct Service {
        int interface = -1;
        int protocol = -1;
        QString name;
        QString type = QStringLiteral("_tolchat._tcp");
        QString address;
        quint16 port = 0;
        QByteArrayList txt;
        QString owner = {}; // the client that announced it; empty for another computer's
        QString host = {};  // the host name it is on; empty for the computer's own
    };
    // An address a client publishes under a host name of its own.
    struct Address {
        int interface = -1;
        int protocol = -1;
        uint flags = 0;
        QString name; // "host.local"
        QString address;
    };

    explicit FakeAvahi(const QString& busAddress) : busAddress_(busAddress) {}
    ~FakeAvahi() override { stop(); }

    // The daemon starts (takes its name on the bus) or goes away (forgets every object).
    bool start();
    void stop();
    bool running() const { return running_; }

    // The services this computer's clients have announced and committed.
    QList<Service> announced() const;
    // The addresses this computer's clients have published and committed.
    QList<Address> addresses() const;
    // Another computer announces or withdraws a service.
    void addRemote(const Service& s);
    // Another computer claims a host name: a group that holds it comes into collision.
    void addRemoteHost(const QString& name);
    void removeRemote(const QString& name, int protocol);
    // The browsers that have been started, and the names of the methods called, in order.
    int startedBrowsers() const;
    QStringList calls;

    // What GetState answers: 2 is "running".
    int serverState = 2;
    // AddAddress fails with this error, if one is set.
    QString addressError;
    // The address a client's own service resolves to.
    QString ownAddress = QStringLiteral("192.0.2.1");

    // Tells the clients the server's state changed (and sets it).
    void setServerState(int state);

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    struct Group {
        QString owner;
        QList<Service> services;
        QList<Address> addresses;
        int state = 0;
    };
    struct Browser {
        QString owner;
        int interface = -1;
        int protocol = -1;
        QString type;
        bool started = false;
    };

    QList<Service> published() const;
    void tell(const Service& s, const QString& signal);
    void tellOne(const QString& browser, const Service& s, const QString& signal);
    void setGroupState(const QString& path, int state);
    void withdraw(Group& g);
    bool nameTaken(const QString& name, const QString& exceptGroup) const;
    bool hostTaken(const QString& name, const QString& exceptGroup) const;
    bool clashes(const Group& g) const;
    QString addressOf(const Service& s) const;
    void send(const QDBusMessage& m);

    QString busAddress_;
    QString connectionName_;
    bool running_ = false;
    int objects_ = 0;
    int starts_ = 0;
    QMap<QString, Group> groups_;
    QMap<QString, Browser> browsers_;
    QList<Service> remote_;
    QStringList remoteHosts_;
};
