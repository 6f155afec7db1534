#include "discovery/discovery.h"

#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QNetworkInterface>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString ServerPath = u"/"_s;
const QString ServerInterface = u"org.freedesktop.Avahi.Server"_s;
// avahi 0.8's: its browsers start when told, once their signals can be heard.
const QString Server2Interface = u"org.freedesktop.Avahi.Server2"_s;
const QString GroupInterface = u"org.freedesktop.Avahi.EntryGroup"_s;
const QString BrowserInterface = u"org.freedesktop.Avahi.ServiceBrowser"_s;
const QString CollisionError = u"org.freedesktop.Avahi.CollisionError"_s;

constexpr int ProtoInet = 0, ProtoInet6 = 1, Unspecified = -1;
constexpr int ServerRunning = 2;
// The browser's bus connection announced it. That is this copy, or another one sharing the
// connection in this process; the daemon sets it for nothing else of this computer's.
constexpr uint ResultOurOwn = 16;
// The daemon publishes the reverse entry of the computer's own addresses already, and a
// second one for the same address would collide with it.
constexpr uint PublishNoReverse = 16;
// Names another service holds already are replaced by the daemon's alternatives; a network
// full of them must not keep the copy asking for ever.
constexpr int NameAttempts = 16;
// Whatever the TXT records of a peer hold, a listed name stays short.
constexpr qsizetype MaxShownName = 63;
// The bytes of a DNS label, which a service name and a host name's first label are; a bound
// copy's label keeps room for its tag ("-3f2a") beside the computer's name.
constexpr qsizetype MaxLabel = 63, MaxHostLabel = MaxLabel - 10;
constexpr qsizetype MaxTxtValue = 200;

QString service() {
    return QString::fromLatin1(Discovery::Service);
}
QString serviceType() {
    return QString::fromLatin1(Discovery::ServiceType);
}

// The longest start of `s` that is whole characters and at most `bytes` in UTF-8: a name of
// emoji or Cyrillic letters is not cut inside one.
QString leftUtf8(const QString& s, qsizetype bytes) {
    qsizetype end = 0;
    for (qsizetype used = 0; end < s.size();) {
        const char16_t u = s.at(end).unicode();
        const bool pair = QChar::isHighSurrogate(u) && end + 1 < s.size() &&
                          QChar::isLowSurrogate(s.at(end + 1).unicode());
        used += pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (used > bytes)
            break;
        end += pair ? 2 : 1;
    }
    return s.left(end);
}

// The first `units` of `s`, less half a character at the end.
QString leftWhole(const QString& s, qsizetype units) {
    QString out = s.left(units);
    if (out.size() < s.size() && !out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    return out;
}

QByteArray txtEntry(const char* key, const QString& value) {
    return QByteArray(key) + '=' + leftUtf8(value, MaxTxtValue).toUtf8();
}

QString txtValue(const QList<QByteArray>& txt, const QByteArray& key) {
    for (const QByteArray& entry : txt)
        if (entry.startsWith(QByteArray(key + '=')))
            return leftWhole(QString::fromUtf8(entry.mid(key.size() + 1)), MaxShownName);
    return QString();
}

} // namespace

Discovery::Discovery(const QDBusConnection& bus, const Identity& identity, FoundCopies& found,
                     quint16 port, QObject* parent)
    : QObject(parent), bus_(bus), identity_(identity), found_(found), port_(port),
      name_(leftUtf8(identity.hostName, MaxLabel)) {
    qDBusRegisterMetaType<QList<QByteArray>>();
    if (!identity_.bindAddress.isNull()) {
        protocol_ = identity_.bindAddress.protocol() == QAbstractSocket::IPv6Protocol ? ProtoInet6
                                                                                      : ProtoInet;
        // The interface a link-local address names, the one holding the address, or else the
        // one whose network holds it (a copy bound to 127.0.0.2 sits on the loopback, which
        // carries only 127.0.0.1).
        int inNetwork = Unspecified;
        if (const QString scope = identity_.bindAddress.scopeId(); !scope.isEmpty()) {
            const int named = QNetworkInterface::interfaceIndexFromName(scope);
            inNetwork = named > 0 ? named : Unspecified;
        }
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
            for (const QNetworkAddressEntry& e : i.addressEntries()) {
                if (e.ip().isEqual(identity_.bindAddress, QHostAddress::TolerantConversion))
                    interface_ = i.index();
                else if (inNetwork == Unspecified &&
                         identity_.bindAddress.isInSubnet(e.ip(), e.prefixLength()))
                    inNetwork = i.index();
            }
        }
        if (interface_ == Unspecified)
            interface_ = inNetwork;
    }
    if (name_.isEmpty())
        name_ = u"Tolchat"_s;
    if (identity_.bindAddress.isNull())
        return;
    // The computer's own host name may carry other addresses of the interface as well, so the
    // bound one is published under a name of its own. The tag keeps that name the same across
    // runs, and apart from those of the computer's other addresses.
    const QString label = leftUtf8(name_.section(u'.', 0, 0).remove(u'\\'), MaxHostLabel);
    const QByteArray tag = QCryptographicHash::hash(identity_.bindAddress.toString().toUtf8(),
                                                    QCryptographicHash::Sha1);
    hostLabel_ = u"%1-%2"_s.arg(label.isEmpty() ? u"Tolchat"_s : label,
                                QString::fromLatin1(tag.toHex().left(4)));
    // Copies that share a computer are bound to addresses of their own, and the daemon would
    // take them for one service if their names were the same.
    const QString bound = u" (%1)"_s.arg(identity_.bindAddress.toString());
    name_ = leftUtf8(name_, MaxLabel - bound.toUtf8().size()) + bound;
}

QString Discovery::host() const {
    return hostLabel_.isEmpty() ? QString() : hostLabel_ + u".local"_s;
}

Discovery::~Discovery() {
    // The bus connection may be shared with other copies in this process, so the daemon would
    // keep our objects until it closed: they go now. Nobody waits for the answers.
    for (const auto& [path, interface] :
         {std::pair{groupPath_, GroupInterface}, std::pair{browserPath_, BrowserInterface}}) {
        if (path.isEmpty())
            continue;
        QDBusMessage m = QDBusMessage::createMethodCall(service(), path, interface, u"Free"_s);
        m.setAutoStartService(false);
        bus_.send(m);
    }
    disconnectSignals();
}

void Discovery::start() {
    if (!bus_.isConnected()) {
        found_.setSearch(FoundCopies::Search::Unavailable);
        return;
    }
    watcher_ =
        new QDBusServiceWatcher(service(), bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                ownerChanged(oldOwner, newOwner);
            });
    // The watcher tells of changes only; whether the daemon runs now, the bus says.
    QDBusMessage m =
        QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                       u"org.freedesktop.DBus"_s, u"NameHasOwner"_s);
    m << service();
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, epoch = epoch_] {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (epoch != epoch_ || up_)
            return;
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool())
            up();
        else
            found_.setSearch(FoundCopies::Search::Unavailable);
    });
}

void Discovery::setPort(quint16 port) {
    if (port == port_)
        return;
    port_ = port;
    list();
    if (up_ && serverRunning_)
        announce();
}

void Discovery::ownerChanged(const QString& oldOwner, const QString& newOwner) {
    // A daemon that went, or one replaced by another: what the old one held is gone.
    if (!oldOwner.isEmpty() && up_)
        down();
    if (!newOwner.isEmpty() && !up_)
        up();
}

void Discovery::up() {
    up_ = true;
    ++epoch_;
    found_.setSearch(FoundCopies::Search::Running);
    connectSignal(ServerPath, ServerInterface, u"StateChanged"_s,
                  SLOT(serverStateChanged(int, QString)));
    call(ServerPath, ServerInterface, u"GetState"_s, {}, [this](const QDBusMessage& reply) {
        if (reply.arguments().value(0).toInt() == ServerRunning)
            serverStateChanged(ServerRunning, QString());
    });
    browse();
}

void Discovery::down() {
    up_ = false;
    serverRunning_ = false;
    ++epoch_;
    disconnectSignals();
    const bool wasAnnounced = isAnnounced();
    groupPath_.clear();
    browserPath_.clear();
    groupState_ = -1;
    seen_.clear();
    found_.setCopies({});
    found_.setSearch(FoundCopies::Search::Unavailable);
    if (wasAnnounced)
        emit announcementChanged();
}

void Discovery::serverStateChanged(int state, const QString&) {
    const bool running = state == ServerRunning;
    if (running == serverRunning_)
        return;
    serverRunning_ = running;
    // While the daemon registers the computer's own name again, it takes back what was
    // announced; once it runs, the copy announces itself anew.
    if (running) {
        announce();
    } else if (!groupPath_.isEmpty()) {
        call(groupPath_, GroupInterface, u"Reset"_s, {});
    }
}

void Discovery::announce() {
    if (!port_)
        return;
    if (groupPath_.isEmpty()) {
        if (groupState_ == -2)
            return; // a group is on its way; it announces the newest port
        groupState_ = -2;
        call(ServerPath, ServerInterface, u"EntryGroupNew"_s, {}, [this](const QDBusMessage& r) {
            groupState_ = -1;
            if (r.type() != QDBusMessage::ReplyMessage)
                return;
            groupPath_ = qvariant_cast<QDBusObjectPath>(r.arguments().value(0)).path();
            connectSignal(groupPath_, GroupInterface, u"StateChanged"_s,
                          SLOT(groupStateChanged(int, QString)));
            addAddress(NameAttempts);
        });
        return;
    }
    // A group once committed takes a new port only after a reset.
    call(groupPath_, GroupInterface, u"Reset"_s, {},
         [this](const QDBusMessage&) { addAddress(NameAttempts); });
}

void Discovery::addAddress(int attemptsLeft) {
    if (hostLabel_.isEmpty())
        return addService(NameAttempts);
    QHostAddress address = identity_.bindAddress;
    address.setScopeId(QString()); // the interface says it
    call(groupPath_, GroupInterface, u"AddAddress"_s,
         {interface_, protocol_, PublishNoReverse, host(), address.toString()},
         [this, attemptsLeft](const QDBusMessage& r) {
             if (r.type() == QDBusMessage::ReplyMessage)
                 return addService(NameAttempts);
             // Another copy on this computer publishes the name already.
             if (r.errorName() == CollisionError && attemptsLeft > 1)
                 return takeAlternative(u"GetAlternativeHostName"_s, hostLabel_,
                                        [this, attemptsLeft] { addAddress(attemptsLeft - 1); });
             // A daemon that will not publish the address still announces the service, on the
             // computer's own name: found, if perhaps at another of its addresses.
             hostLabel_.clear();
             addService(NameAttempts);
         });
}

void Discovery::takeAlternative(const QString& method, QString& name, std::function<void()> then) {
    call(ServerPath, ServerInterface, method, {name},
         [&name, then = std::move(then)](const QDBusMessage& alt) {
             if (alt.type() != QDBusMessage::ReplyMessage)
                 return;
             name = alt.arguments().value(0).toString();
             then();
         });
}

void Discovery::addService(int attemptsLeft) {
    if (groupPath_.isEmpty() || !port_)
        return;
    const QList<QByteArray> txt{txtEntry("host", identity_.hostName),
                                txtEntry("version", identity_.version)};
    const quint16 port = port_;
    call(groupPath_, GroupInterface, u"AddService"_s,
         {interface_, protocol_, 0u, name_, serviceType(), QString(), host(),
          QVariant::fromValue(port), QVariant::fromValue(txt)},
         [this, attemptsLeft, port](const QDBusMessage& r) {
             if (r.type() == QDBusMessage::ReplyMessage) {
                 pendingPort_ = port;
                 call(groupPath_, GroupInterface, u"Commit"_s, {});
                 return;
             }
             // Another service on this computer holds the name already.
             if (r.errorName() == CollisionError && attemptsLeft > 1)
                 takeAlternative(u"GetAlternativeServiceName"_s, name_,
                                 [this, attemptsLeft] { addService(attemptsLeft - 1); });
         });
}

void Discovery::groupStateChanged(int state, const QString&) {
    if (message().path() != groupPath_)
        return;
    const bool was = isAnnounced();
    groupState_ = state;
    if (state == GroupEstablished)
        announcedPort_ = pendingPort_;
    if (state == GroupCollision) {
        // Another computer announces the same name: take the daemon's alternative. The daemon
        // does not say which of the group's names it was, so a bound copy's host name gives
        // way as well.
        takeAlternative(u"GetAlternativeServiceName"_s, name_, [this] {
            if (hostLabel_.isEmpty())
                announce();
            else
                takeAlternative(u"GetAlternativeHostName"_s, hostLabel_, [this] { announce(); });
        });
    }
    if (was != isAnnounced() || state == GroupEstablished)
        emit announcementChanged();
}

void Discovery::browse() {
    // Prepared first and started once its signals are connected, so no copy found in between
    // is missed.
    call(ServerPath, Server2Interface, u"ServiceBrowserPrepare"_s,
         {interface_, protocol_, serviceType(), QString(), 0u}, [this](const QDBusMessage& r) {
             if (r.type() != QDBusMessage::ReplyMessage)
                 return;
             browserPath_ = qvariant_cast<QDBusObjectPath>(r.arguments().value(0)).path();
             connectSignal(browserPath_, BrowserInterface, u"ItemNew"_s,
                           SLOT(itemNew(int, int, QString, QString, QString, uint)));
             connectSignal(browserPath_, BrowserInterface, u"ItemRemove"_s,
                           SLOT(itemRemove(int, int, QString, QString, QString, uint)));
             call(browserPath_, BrowserInterface, u"Start"_s, {});
         });
}

QString Discovery::key(int interface, int protocol, const QString& name,
                       const QString& domain) const {
    return u"%1/%2/%3/%4"_s.arg(interface).arg(protocol).arg(name, domain);
}

void Discovery::itemNew(int interface, int protocol, const QString& name, const QString& type,
                        const QString& domain, uint flags) {
    if (message().path() != browserPath_)
        return;
    // This copy, by the name it holds. The others of this computer are listed, whether in
    // programs of their own or in this one.
    if ((flags & ResultOurOwn) && name == name_)
        return;
    const QString k = key(interface, protocol, name, domain);
    // A bound copy dials from its address, so only an address of that family will do.
    const int addressProtocol = protocol_ == Unspecified ? protocol : protocol_;
    call(ServerPath, ServerInterface, u"ResolveService"_s,
         {interface, protocol, name, type, domain, addressProtocol, 0u},
         [this, k, interface](const QDBusMessage& r) { resolved(k, interface, r); });
}

void Discovery::resolved(const QString& k, int interface, const QDBusMessage& reply) {
    const QVariantList a = reply.arguments();
    if (reply.type() != QDBusMessage::ReplyMessage || a.size() < 11)
        return;
    QHostAddress address(a.at(7).toString());
    if (address.isNull())
        return;
    // A link-local address is dialled through the interface it was seen on.
    if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal())
        address.setScopeId(QNetworkInterface::interfaceNameFromIndex(interface));
    const auto txt = qdbus_cast<QList<QByteArray>>(a.at(9));
    Seen s;
    s.serviceName = leftWhole(a.at(2).toString(), MaxShownName);
    s.computer = txtValue(txt, "host");
    if (s.computer.isEmpty())
        s.computer = s.serviceName;
    s.address = address.toString();
    s.port = quint16(a.at(8).toUInt());
    s.ipv4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    seen_.insert(k, s);
    list();
}

void Discovery::itemRemove(int interface, int protocol, const QString& name, const QString&,
                           const QString& domain, uint) {
    if (message().path() != browserPath_)
        return;
    if (seen_.remove(key(interface, protocol, name, domain)))
        list();
}

void Discovery::list() {
    // One entry per copy, however many interfaces and protocols it was seen on: by IPv4 where
    // it has one, since that is what users type.
    QMap<QString, Seen> copies;
    for (const Seen& s : std::as_const(seen_)) {
        if (s.port != port_)
            continue; // it would not answer on the port this copy dials
        auto it = copies.find(s.serviceName);
        if (it == copies.end())
            copies.insert(s.serviceName, s);
        else if (s.ipv4 && !it->ipv4)
            *it = s;
    }
    QList<FoundCopy> out;
    for (const Seen& s : std::as_const(copies))
        out.append({s.computer, s.address});
    std::stable_sort(out.begin(), out.end(), [](const FoundCopy& x, const FoundCopy& y) {
        return x.name.localeAwareCompare(y.name) < 0;
    });
    found_.setCopies(out);
}

void Discovery::call(const QString& path, const QString& interface, const QString& method,
                     const QVariantList& args, Reply done) {
    QDBusMessage m = QDBusMessage::createMethodCall(service(), path, interface, method);
    m.setArguments(args);
    // A daemon that does not run is not started for us: its going and coming is watched.
    m.setAutoStartService(false);
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
    connect(w, &QDBusPendingCallWatcher::finished, this,
            [this, w, epoch = epoch_, done = std::move(done)] {
                w->deleteLater();
                if (epoch == epoch_ && done)
                    done(w->reply());
            });
}

void Discovery::connectSignal(const QString& path, const QString& interface, const QString& name,
                              const char* slot) {
    if (bus_.connect(service(), path, interface, name, this, slot))
        hooks_.append({path, interface, name, slot});
}

void Discovery::disconnectSignals() {
    for (const Hook& h : std::as_const(hooks_))
        bus_.disconnect(service(), h.path, h.interface, h.name, this, h.slot);
    hooks_.clear();
}
