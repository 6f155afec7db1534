// Program entry: reads the command line, builds one copy and runs the message loop.
#include "app/chatcopy.h"
#include "app/programfiles.h"
#include "app/singlecopy.h"
#include "core/desktop.h"
#include "core/qtdialogs.h"
#include "core/qttexts.h"
#include "discovery/busgreeting.h"
#include "files/resumespool.h"
#include "net/hostaddress.h"

#include <QApplication>
#include <QDir>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int UsageError = 2;
// How long the system bus has to answer before the copy does without it.
constexpr int BusAnswerMs = 3000;

const char UsageText[] =
    "Usage: tolchat [--bind ADDRESS] [--require-encryption] [--help] [--version]\n"
    "  --bind ADDRESS        listen on and dial from ADDRESS only (for example\n"
    "                        127.0.0.2, to run two copies on one computer)\n"
    "  --require-encryption  refuse peers that do not encrypt the links\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n";

bool isLocalAddress(const QHostAddress& a) {
    if (a.isLoopback())
        return true;
    for (const QHostAddress& own : QNetworkInterface::allAddresses())
        if (net::sameHost(own, a))
            return true;
    return false;
}

struct Options {
    QHostAddress bind;
    bool requireEncryption = false;
    bool exit = false;
    int exitCode = 0;
};

Options parse(int argc, char** argv) {
    Options o;
    auto fail = [&](const QString& message) {
        std::fprintf(stderr, "tolchat: %s\n%s", qPrintable(message), UsageText);
        o.exit = true;
        o.exitCode = UsageError;
        return o;
    };
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == u"--help"_s || arg == u"-h"_s) {
            std::fputs(UsageText, stdout);
            o.exit = true;
            return o;
        }
        if (arg == u"--version"_s) {
            std::printf("tolchat %s\n", TOLCHAT_VERSION);
            o.exit = true;
            return o;
        }
        if (arg == u"--require-encryption"_s) {
            o.requireEncryption = true;
            continue;
        }
        QString value;
        if (arg == u"--bind"_s) {
            if (i + 1 >= argc)
                return fail(u"--bind needs an address"_s);
            value = QString::fromLocal8Bit(argv[++i]);
        } else if (arg.startsWith(u"--bind="_s)) {
            value = arg.mid(7);
        } else {
            return fail(u"unknown option '%1'"_s.arg(arg));
        }
        o.bind = net::typedAddress(value);
        if (o.bind.isNull())
            return fail(u"'%1' is not an IP address"_s.arg(value));
        // A socket bound to the mapped form would take IPv6 peers only.
        o.bind = net::plainAddress(o.bind);
        if (o.bind.isLinkLocal() && o.bind.scopeId().isEmpty())
            return fail(
                u"'%1' is a link-local address and needs its interface, as in fe80::1%eth0"_s.arg(
                    value));
        if (!isLocalAddress(o.bind))
            return fail(u"'%1' is not an address of this computer"_s.arg(value));
    }
    return o;
}

// A signal handler can reach nothing but a global and can safely do little more than write
// a byte: it writes one here, and the event loop reads it and ends the program.
int endSignalPipe[2] = {-1, -1};

void endSignalArrived(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(endSignalPipe[0], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP are held from here on; what they ask for happens once the
// window stands (endOnSignals).
void holdEndSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, endSignalPipe) != 0)
        return; // the signals keep their default: the program ends at once
    ::fcntl(endSignalPipe[0], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = endSignalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// The signals end the program as closing the main window does: the window's close handler
// runs, the message loop ends, and everything is put away as on a normal close.
void endOnSignals(QWidget* mainWindow) {
    if (endSignalPipe[1] < 0)
        return;
    auto* notifier = new QSocketNotifier(endSignalPipe[1], QSocketNotifier::Read, mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, mainWindow, [mainWindow] {
        char bytes[16];
        [[maybe_unused]] const ssize_t n = ::read(endSignalPipe[1], bytes, sizeof bytes);
        mainWindow->close();
        // A box open over the window would keep the program up; this ends every loop.
        QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.exit)
        return options.exitCode;

    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Tolchat"_s);
    // Desktops match the windows to the installed menu entry and its icon by this name.
    QApplication::setDesktopFileName(u"org.tolchat.tolchat"_s);
    QApplication::setStyle(u"Fusion"_s);
    // Before the first window or box: their standard buttons take their texts when made.
    QTranslator qtTexts;
    qttexts::install(qtTexts);
    // A second start on the same address (a second click on the menu entry) brings the
    // running copy forward instead of failing on its ports.
    SingleCopy single(
        SingleCopy::socketPath(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                               SingleCopy::userName(), options.bind));
    if (single.askRunningCopy())
        return 0;
    single.claim(); // unclaimed, this copy runs all the same
    // Before the received-files folder exists: a signal from now on leaves none behind.
    holdEndSignals();

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataDir);
    // Received files wait here until saved; QTemporaryDir makes it owner-only and removes it.
    // Not in the runtime folder: that is usually a small filesystem in memory, where a large
    // file would not fit and any file would cost memory as large as itself.
    QTemporaryDir received(QDir::tempPath() + u"/tolchat-XXXXXX"_s);
    if (!received.isValid()) {
        std::fprintf(stderr, "tolchat: cannot create a folder for received files: %s\n",
                     qPrintable(received.errorString()));
        return 1;
    }

    // Beside it, so that a file moves between the two by a rename; kept between runs.
    const QString spool = ResumeSpool::privateFolder(QDir::tempPath() + u"/tolchat.spool-"_s +
                                                     SingleCopy::userName());

    QtDialogs dialogs;
    QtDesktop desktop;
    Environment env;
    env.bindAddress = options.bind;
    env.requireEncryption = options.requireEncryption;
    env.workDir = QDir::currentPath();
    env.dataDir = dataDir;
    env.readme = programfiles::readme(QCoreApplication::applicationDirPath());
    env.receivedDir = received.path();
    env.spoolDir = spool;
    env.dialogs = &dialogs;
    env.desktop = &desktop;
    env.discoveryBus = [] {
        // A bus that does not answer is not given to Qt's D-Bus thread to wait on.
        if (!busgreeting::answers(busgreeting::systemBusAddress(), BusAnswerMs))
            return QDBusConnection(QString());
        return QDBusConnection::connectToBus(QDBusConnection::SystemBus, u"discovery"_s);
    };

    ChatCopy copy(env);
    endOnSignals(copy.ChatForm.get());
    // The user asked for this window by starting the program again: it takes the keyboard.
    single.onRequest = [window = copy.ChatForm.get()] { WindowTracker::present(window); };
    copy.ChatForm->show();
    return app.exec();
}
