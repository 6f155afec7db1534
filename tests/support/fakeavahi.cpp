/*
 * Takes each D-Bus call in handleMessage(), picks the target by object path (the root, an entry
 * group or a browser) and sends the reply itself. Groups collect services and addresses until
 * Commit moves them through states: 0 uncommitted, 1 registering, 2 established, 3 collision.
 * Changes to services go through tell() to the started browsers whose filters match, as ItemNew or
 * ItemRemove signals. The test-side calls feed the same maps and signals, so a client sees both
 * sources alike. start() has to come before signals can go out, because send() drops them while
 * the fake isn't running.
 */
#include "support/fakeavahi.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QHostAddress>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString AvahiName = u"org.freedesktop.Avahi"_s;
const QString GroupInterface = u"org.freedesktop.Avahi.EntryGroup"_s;
const QString BrowserInterface = u"org.freedesktop.Avahi.ServiceBrowser"_s;
const QString Server2Interface = u"org.freedesktop.Avahi.Server2"_s;
// Bits of the flags argument in browser signals: another client's service carries 4, the browser's
// own client's 4 | 16 = 20.
constexpr uint Multicast = 4, OurOwn = 16;

// What the daemon takes for a DNS label: at most 63 bytes of UTF-8, of whole characters.
bool validLabel(const QString& label) {
    // The round trip through UTF-8 refuses text that can't be encoded, such as half a surrogate
    // pair. The limit counts bytes, not characters: 32 two-byte letters make 64 bytes and are
    // refused.
    const QByteArray utf8 = label.toUtf8();
    return !label.isEmpty() && utf8.size() <= 63 && QString::fromUtf8(utf8) == label &&
           !label.contains(QChar::ReplacementCharacter);
}

// -1 on either side means any interface or protocol, so (-1, 2) and (2, -1) match while (2, 3)
// doesn't.
bool matches(int want, int have) {
    return want == -1 || have == -1 || want == have;
}

} // namespace

bool FakeAvahi::start() {
    qDBusRegisterMetaType<QByteArrayList>();
    // The counter gives every start its own connection name, so a restart doesn't pick up a
    // connection left under an earlier one.
    connectionName_ = u"fake-avahi-%1"_s.arg(++starts_);
    QDBusConnection c = QDBusConnection::connectToBus(busAddress_, connectionName_);
    // The object tree is registered before the service name, so a client that sees the name appear
    // finds objects to call. The name isn't requested if the tree can't be registered.
    running_ = c.registerVirtualObject(u"/"_s, this, QDBusConnection::SubPath) &&
               c.registerService(AvahiName);
    return running_;
}

void FakeAvahi::stop() {
    // The cleared name marks a stopped fake, which makes a second stop, such as the destructor's,
    // do nothing. After a failed start the name is still set, so the connection is closed here
    // too.
    if (connectionName_.isEmpty())
        return;
    QDBusConnection c(connectionName_);
    c.unregisterService(AvahiName);
    c.unregisterObject(u"/"_s, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(connectionName_);
    connectionName_.clear();
    running_ = false;
    // Only what clients created is forgotten. Remote services, remote host names, the call record
    // and the object counter outlive a restart.
    groups_.clear();
    browsers_.clear();
}

QList<FakeAvahi::Service> FakeAvahi::announced() const {
    QList<Service> out;
    for (const Group& g : groups_)
        if (g.state == 2)
            out += g.services;
    return out;
}

// Counts registering groups as well as established ones, unlike announced(), and puts other
// computers' services first.
QList<FakeAvahi::Service> FakeAvahi::published() const {
    QList<Service> out = remote_;
    for (const Group& g : groups_)
        if (g.state == 1 || g.state == 2)
            out += g.services;
    return out;
}

QList<FakeAvahi::Address> FakeAvahi::addresses() const {
    QList<Address> out;
    for (const Group& g : groups_)
        if (g.state == 2)
            out += g.addresses;
    return out;
}

// What resolving the service gives: its own address, or the one published for its host.
QString FakeAvahi::addressOf(const Service& s) const {
    // An empty owner marks another computer's service. For a client's service with its own host
    // name, the address may sit in a different group from the service, so all groups are searched;
    // an empty result means no active group publishes that host.
    if (s.owner.isEmpty())
        return s.address;
    if (s.host.isEmpty())
        return ownAddress;
    for (const Group& g : groups_)
        for (const Address& a : g.addresses)
            if (a.name == s.host && (g.state == 1 || g.state == 2))
                return a.address;
    return QString();
}

int FakeAvahi::startedBrowsers() const {
    int n = 0;
    for (const Browser& b : browsers_)
        n += b.started ? 1 : 0;
    return n;
}

void FakeAvahi::send(const QDBusMessage& m) {
    if (running_)
        QDBusConnection(connectionName_).send(m);
}

void FakeAvahi::tellOne(const QString& path, const Service& s, const QString& signal) {
    // The path must be that of an existing browser, since operator[] would otherwise insert an
    // empty one.
    const Browser& b = browsers_[path];
    if (!b.started || b.type != s.type || !matches(b.interface, s.interface) ||
        !matches(b.protocol, s.protocol))
        return;
    // As avahi-daemon 0.8 does: everything comes by multicast, the computer's own services
    // too, and "our own" are those of the browser's client, the bus connection, alone.
    uint flags = Multicast;
    if (!s.owner.isEmpty() && s.owner == b.owner)
        flags |= OurOwn;
    QDBusMessage m = QDBusMessage::createSignal(path, BrowserInterface, signal);
    m << s.interface << s.protocol << s.name << s.type << u"local"_s << flags;
    send(m);
}

void FakeAvahi::tell(const Service& s, const QString& signal) {
    for (const QString& path : browsers_.keys())
        tellOne(path, s, signal);
}

// Groups already committed keep their state; a shared name is noticed when a group is next
// committed.
void FakeAvahi::addRemote(const Service& s) {
    remote_.append(s);
    tell(s, u"ItemNew"_s);
}

void FakeAvahi::addRemoteHost(const QString& name) {
    remoteHosts_.append(name);
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        if ((it->state == 1 || it->state == 2) && clashes(*it)) {
            // Withdrawing comes first because withdraw() sends ItemRemove only while the group's
            // state is still 1 or 2.
            withdraw(*it);
            setGroupState(it.key(), 3);
        }
    }
}

void FakeAvahi::removeRemote(const QString& name, int protocol) {
    // Runs backwards so that taking an entry out doesn't shift those still to be looked at. One
    // call can remove several entries, for instance the same service on two interfaces.
    for (qsizetype i = remote_.size() - 1; i >= 0; --i)
        if (remote_[i].name == name && remote_[i].protocol == protocol)
            tell(remote_.takeAt(i), u"ItemRemove"_s);
}

// The state is stored even while the fake is stopped, and GetState reports it after the next
// start.
void FakeAvahi::setServerState(int state) {
    serverState = state;
    QDBusMessage m =
        QDBusMessage::createSignal(u"/"_s, u"org.freedesktop.Avahi.Server"_s, u"StateChanged"_s);
    m << state << QString();
    send(m);
}

void FakeAvahi::setGroupState(const QString& path, int state) {
    groups_[path].state = state;
    QDBusMessage m = QDBusMessage::createSignal(path, GroupInterface, u"StateChanged"_s);
    m << state << QString();
    send(m);
}

// Empties the group but leaves its state to the caller. Browsers hear of it only if the services
// had been made visible, so an uncommitted group goes quietly.
void FakeAvahi::withdraw(Group& g) {
    if (g.state == 1 || g.state == 2)
        for (const Service& s : std::as_const(g.services))
            tell(s, u"ItemRemove"_s);
    g.services.clear();
    g.addresses.clear();
}

// Groups in any state count, so a name is reserved from AddService on, before Commit. The asking
// group is left out, which lets it add one name several times, say once per protocol.
bool FakeAvahi::nameTaken(const QString& name, const QString& exceptGroup) const {
    for (auto it = groups_.cbegin(); it != groups_.cend(); ++it)
        if (it.key() != exceptGroup)
            for (const Service& s : it.value().services)
                if (s.name == name)
                    return true;
    return false;
}

bool FakeAvahi::hostTaken(const QString& name, const QString& exceptGroup) const {
    for (auto it = groups_.cbegin(); it != groups_.cend(); ++it)
        if (it.key() != exceptGroup)
            for (const Address& a : it.value().addresses)
                if (a.name == name)
                    return true;
    return false;
}

// Whether another computer holds one of the group's names.
bool FakeAvahi::clashes(const Group& g) const {
    for (const Service& s : g.services)
        for (const Service& r : remote_)
            if (r.name == s.name)
                return true;
    for (const Address& a : g.addresses)
        if (remoteHosts_.contains(a.name))
            return true;
    return false;
}

// Returns true on every path, errors included, which tells QtDBus that the call has been answered.
// The member is recorded before dispatch, so refused calls appear in the record too.
bool FakeAvahi::handleMessage(const QDBusMessage& m, const QDBusConnection& c) {
    const QString path = m.path();
    const QString member = m.member();
    const QVariantList a = m.arguments();
    calls.append(member);
    auto reply = [&](const QVariantList& out = {}) { c.send(m.createReply(out)); };
    auto fail = [&](const QString& name) { c.send(m.createErrorReply(name, u"fake"_s)); };

    if (path == u"/"_s) {
        if (member == u"GetState"_s) {
            reply({serverState});
        } else if (member == u"EntryGroupNew"_s) {
            // Groups and browsers share one counter that stop() doesn't reset, so a path from
            // before a restart isn't handed out again.
            const QString p = u"/Client1/EntryGroup%1"_s.arg(++objects_);
            groups_.insert(p, {m.service(), {}, {}, 0});
            reply({QVariant::fromValue(QDBusObjectPath(p))});
        } else if (member == u"GetAlternativeServiceName"_s) {
            const QString name = a.value(0).toString();
            const qsizetype hash = name.lastIndexOf(u" #"_s);
            // "Ann" has no suffix, counts as 1 and becomes "Ann #2"; "Ann #2" gives 2 and becomes
            // "Ann #3".
            const int n = hash < 0 ? 1 : name.mid(hash + 2).toInt();
            reply(
                {QString((hash < 0 ? name : name.left(hash)) + u" #"_s + QString::number(n + 1))});
        } else if (member == u"GetAlternativeHostName"_s) {
            // "name" becomes "name-2", "name-2" "name-3"; a host name is one label.
            const QString name = a.value(0).toString();
            if (name.contains(u'.'))
                return fail(u"org.freedesktop.Avahi.InvalidHostNameError"_s), true;
            const qsizetype dash = name.lastIndexOf(u'-');
            bool numbered = false;
            // A dash alone isn't a number: in "my-pc" the tail "pc" fails to parse, so the whole
            // name is kept and becomes "my-pc-2".
            const int n = dash < 0 ? 1 : name.mid(dash + 1).toInt(&numbered);
            reply({QString((numbered ? name.left(dash) : name) + u'-' +
                           QString::number((numbered ? n : 1) + 1))});
        } else if (member == u"ServiceBrowserPrepare"_s && m.interface() == Server2Interface) {
            const QString p = u"/Client1/ServiceBrowser%1"_s.arg(++objects_);
            // The caller's bus name is kept as owner, to be compared with a service's owner for
            // the "our own" flag. The browser stays silent until Start.
            browsers_.insert(p, {m.service(), a.value(0).toInt(), a.value(1).toInt(),
                                 a.value(2).toString(), false});
            reply({QVariant::fromValue(QDBusObjectPath(p))});
        } else if (member == u"ResolveService"_s) {
            for (const Service& s : published()) {
                // Interface and protocol must be equal here; -1 is no wildcard as it is in
                // matches().
                if (s.name != a.value(2).toString() || s.interface != a.value(0).toInt() ||
                    s.protocol != a.value(1).toInt())
                    continue;
                reply({s.interface, s.protocol, s.name, s.type, u"local"_s,
                       s.host.isEmpty() ? QString(s.name + u".local"_s) : s.host, s.protocol,
                       addressOf(s), QVariant::fromValue(s.port), QVariant::fromValue(s.txt), 0u});
                return true;
            }
            fail(u"org.freedesktop.Avahi.TimeoutError"_s);
        } else {
            fail(u"org.freedesktop.DBus.Error.UnknownMethod"_s);
        }
        return true;
    }
    if (groups_.contains(path)) {
        Group& g = groups_[path];
        if (member == u"AddService"_s) {
            const QString name = a.value(3).toString();
            if (!validLabel(name))
                return fail(u"org.freedesktop.Avahi.InvalidServiceNameError"_s), true;
            if (nameTaken(name, path))
                return fail(u"org.freedesktop.Avahi.CollisionError"_s), true;
            // The address is left empty because addressOf() works it out when the service is
            // resolved.
            g.services.append({a.value(0).toInt(), a.value(1).toInt(), name, a.value(4).toString(),
                               QString(), quint16(a.value(7).toUInt()),
                               qdbus_cast<QByteArrayList>(a.value(8)), g.owner,
                               a.value(6).toString()});
            reply();
        } else if (member == u"AddAddress"_s) {
            if (!addressError.isEmpty())
                return fail(addressError), true;
            const QString name = a.value(3).toString();
            // QHostAddress accepts a scope, as in "fe80::1%eth0", so the percent sign is refused
            // separately.
            if (!name.endsWith(u".local"_s) || QHostAddress(a.value(4).toString()).isNull() ||
                a.value(4).toString().contains(u'%'))
                return fail(u"org.freedesktop.Avahi.InvalidAddressError"_s), true;
            if (!validLabel(name.section(u'.', 0, 0)))
                return fail(u"org.freedesktop.Avahi.InvalidHostNameError"_s), true;
            if (hostTaken(name, path))
                return fail(u"org.freedesktop.Avahi.CollisionError"_s), true;
            g.addresses.append({a.value(0).toInt(), a.value(1).toInt(), a.value(2).toUInt(), name,
                                a.value(4).toString()});
            reply();
        } else if (member == u"Commit"_s) {
            // The reply goes out ahead of the state signals, so the caller sees Commit succeed
            // even when a collision follows.
            reply();
            if (clashes(g)) {
                // The group keeps its entries in collision; they stay reserved until Reset or Free
                // empties it.
                setGroupState(path, 3);
                return true;
            }
            setGroupState(path, 1);
            for (const Service& s : std::as_const(groups_[path].services))
                tell(s, u"ItemNew"_s);
            setGroupState(path, 2);
        } else if (member == u"Reset"_s) {
            withdraw(g);
            reply();
            setGroupState(path, 0);
        } else if (member == u"Free"_s) {
            // Must precede the removal, since g refers into the map and is dangling afterwards.
            withdraw(g);
            groups_.remove(path);
            reply();
        } else {
            fail(u"org.freedesktop.DBus.Error.UnknownMethod"_s);
        }
        return true;
    }
    if (browsers_.contains(path)) {
        if (member == u"Start"_s) {
            // Set before the loop because tellOne() skips browsers that aren't started. The loop
            // then reports services that were there already, so a late browser catches up.
            browsers_[path].started = true;
            reply();
            for (const Service& s : published())
                tellOne(path, s, u"ItemNew"_s);
        } else if (member == u"Free"_s) {
            browsers_.remove(path);
            reply();
        } else {
            fail(u"org.freedesktop.DBus.Error.UnknownMethod"_s);
        }
        return true;
    }
    // Paths of freed objects, and those from before a stop, end up here.
    fail(u"org.freedesktop.DBus.Error.UnknownObject"_s);
    return true;
}
