// A media-controls client for the end-to-end test: talks to the running player over the session bus.
//   e2e_mpris wait SECONDS          waits until the player's name is on the bus
//   e2e_mpris get [root.]PROPERTY   prints a property (Metadata as one "key=value" line per entry)
//   e2e_mpris set PROPERTY VALUE    LoopStatus (text), Shuffle (true/false), Volume (number)
//   e2e_mpris call METHOD [ARG]     calls a player method (root.Raise, root.Quit for the root
//                                   interface) with an INT64 or a text argument, then prints for
//                                   250 ms what the player announces: "changed NAME=VALUE" and
//                                   "seeked POSITION" lines; an error reply fails with its message
//   e2e_mpris storm COUNT METHOD [ARG]  sends the call COUNT times at once, waits for every reply,
//                                   and prints one "REPLY COUNT" line per kind of reply ("ok" or
//                                   the error's name)
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QMap>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <vector>

namespace {

// The player's bus name: wait polls for it, and every message below is addressed to it at kPath.
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.korvane");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Unwraps D-Bus wrappers recursively: a QDBusVariant is opened again in case it holds another
// wrapper, an a{sv} argument becomes a QVariantMap, an as argument a QStringList, and an object
// path its path text; any other value, including a QDBusArgument of another signature, comes back
// unchanged.
QVariant Plain(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<QDBusVariant>())
        return Plain(v.value<QDBusVariant>().variant());
    if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument arg = v.value<QDBusArgument>();
        if (arg.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(arg);
        if (arg.currentSignature() == QLatin1String("as"))
            return qdbus_cast<QStringList>(arg);
    }
    if (v.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v;
}

// Maps become one key=value line per entry, with each value converted recursively, so a map nested
// in a value adds lines of its own; string lists are joined with commas, and bools are spelled
// true or false.
QString Text(const QVariant& value) {
    const QVariant v = Plain(value);
    if (v.metaType() == QMetaType::fromType<QVariantMap>()) {
        QStringList lines;
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            lines << it.key() + QLatin1Char('=') + Text(it.value());
        return lines.join(QLatin1Char('\n'));
    }
    if (v.metaType() == QMetaType::fromType<QStringList>())
        return v.toStringList().join(QLatin1Char(','));
    if (v.metaType() == QMetaType::fromType<bool>())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return v.toString();
}

void Print(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    // Flushed on every line so that a script reading a pipe sees each announcement while the event
    // loop is still running.
    std::fflush(stdout);
}

class Listener : public QObject {
    Q_OBJECT
public slots:
    // Only the changed map is printed. Newlines are turned into ';' so that each change stays on
    // one line: a Metadata change with entries a and b prints "changed Metadata=a=1;b=2".
    void changed(const QString&, const QVariantMap& properties, const QStringList&) {
        for (auto it = properties.begin(); it != properties.end(); ++it)
            Print(QStringLiteral("changed ") + it.key() + QLatin1Char('=') +
                  Text(it.value()).replace(QLatin1Char('\n'), QLatin1Char(';')));
    }
    void seeked(qlonglong position) { Print(QStringLiteral("seeked %1").arg(position)); }
};

// Returns 1 so that callers can pass it on directly as the exit status.
int Fail(const QString& why) {
    std::fprintf(stderr, "e2e_mpris: %s\n", why.toUtf8().constData());
    return 1;
}

// "root.Name" is on the root interface, anything else on the player's.
void Split(const QString& name, QString& interfaceName, QString& member) {
    // For example, "root.Raise" gives kRoot and "Raise" (mid(5) drops the five characters of
    // "root."), while "Play" gives kPlayer and "Play".
    interfaceName = name.startsWith(QLatin1String("root.")) ? kRoot : kPlayer;
    member = name.startsWith(QLatin1String("root.")) ? name.mid(5) : name;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments().mid(1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Fail(QStringLiteral("no session bus"));
    if (a.size() == 2 && a[0] == QLatin1String("wait")) {
        QElapsedTimer clock;
        clock.start();
        // The check is a blocking bus call, repeated every 50 ms; text that is not a number reads
        // as 0 seconds, so the wait then fails after the first poll that misses.
        while (!bus.interface()->isServiceRegistered(kService).value()) {
            if (clock.elapsed() > a[1].toDouble() * 1000)
                return Fail(QStringLiteral("the player's name did not appear"));
            QThread::msleep(50);
        }
        return 0;
    }
    QString interfaceName, member;
    if (a.size() == 2 && a[0] == QLatin1String("get")) {
        Split(a[1], interfaceName, member);
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
        // Get takes the interface and the property name; the reply's first argument is a variant,
        // which Text unwraps through Plain.
        call << interfaceName << member;
        const QDBusMessage reply = bus.call(call);
        // An empty reply fails as well, and its error message may be empty.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return Fail(reply.errorMessage());
        Print(Text(reply.arguments().first()));
        return 0;
    }
    if (a.size() == 3 && a[0] == QLatin1String("set")) {
        // The type comes from the property name: Shuffle becomes a bool (any text but "true" is
        // false), Volume a double, and anything else, such as LoopStatus, stays text. Set always
        // targets the player interface, because root. is not split here.
        QVariant value = a[2];
        if (a[1] == QLatin1String("Shuffle"))
            value = a[2] == QLatin1String("true");
        else if (a[1] == QLatin1String("Volume"))
            value = a[2].toDouble();
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Set"));
        // Wrapped in a QDBusVariant so that the value travels as the variant that Properties.Set
        // takes.
        call << kPlayer << a[1] << QVariant::fromValue(QDBusVariant(value));
        const QDBusMessage reply = bus.call(call);
        return reply.type() == QDBusMessage::ReplyMessage ? 0 : Fail(reply.errorMessage());
    }
    if (a.size() >= 2 && a[0] == QLatin1String("call")) {
        Listener listener;
        // Connected before the call is sent, so announcements caused by the call are not missed;
        // the listener lives until exec returns.
        bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), &listener,
                    SLOT(changed(QString, QVariantMap, QStringList)));
        bus.connect(kService, kPath, kPlayer, QStringLiteral("Seeked"), &listener, SLOT(seeked(qlonglong)));
        Split(a[1], interfaceName, member);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interfaceName, member);
        // Each extra argument goes as INT64 when it parses as a whole number ("-5000000") and as
        // text otherwise ("Stopped").
        for (const QString& arg : a.mid(2)) {
            bool number = false;
            const qlonglong n = arg.toLongLong(&number);
            call << (number ? QVariant(n) : QVariant(arg));
        }
        const QDBusMessage reply = bus.call(call);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return Fail(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
        // The 250 ms of listening start only after the reply; exec runs the loop that delivers the
        // signals to the listener.
        QTimer::singleShot(250, &app, &QCoreApplication::quit);
        QCoreApplication::exec();
        return 0;
    }
    if (a.size() >= 3 && a[0] == QLatin1String("storm")) {
        // The method is the third argument here, and every further argument is sent as text, with
        // no INT64 parsing as in call.
        Split(a[2], interfaceName, member);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interfaceName, member);
        for (const QString& arg : a.mid(3))
            call << arg;
        std::vector<QDBusPendingCall> pending;
        // All the calls go out before any reply is awaited, so they are in flight together, each
        // with a 60 s timeout; a COUNT that is not a number reads as 0, which sends nothing and
        // prints nothing.
        for (int i = 0; i < a[1].toInt(); ++i)
            pending.push_back(bus.asyncCall(call, 60000));
        // QMap keeps its keys sorted, so the lines come out in name order, with "ok" sorted among
        // the error names.
        QMap<QString, int> replies;
        for (QDBusPendingCall& p : pending) {
            // Replies are awaited in sending order, so the total wait is set by the slowest call.
            p.waitForFinished();
            ++replies[p.isError() ? p.error().name() : QStringLiteral("ok")];
        }
        for (auto it = replies.begin(); it != replies.end(); ++it)
            Print(it.key() + QStringLiteral(" %1").arg(it.value()));
        return 0;
    }
    // Reached by any unknown command or wrong argument count.
    return Fail(QStringLiteral("usage: see the top of mpris_client.cpp"));
}

#include "mpris_client.moc"
