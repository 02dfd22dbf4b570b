/*
 * Finds elements in another program's user interface through the AT-SPI accessibility bus.
 * connect() asks the session bus for the address of that bus; application() then picks a program
 * from the registry, and the searches walk the tree below a node breadth first. Every question
 * about a node is a blocking D-Bus call, and a failed one gives an empty, false or missing result,
 * so a node that vanishes during a walk looks like one without a name or children.
 */
#include "atspi_client.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QQueue>
#include <QSet>

namespace velvane::e2e {

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
// Bit of the "showing" state in AT-SPI's state set.
constexpr int stateShowing = 25;
// Enough for the main window with its gallery; a bound against a runaway walk.
constexpr int maxNodes = 5000;

// Waits at most five seconds. A timeout or a refusal comes back as an error message, which is why
// callers check for ReplyMessage before they read arguments.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 5000);
}

} // namespace

std::optional<AtSpiClient> AtSpiClient::connect()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return std::nullopt;
    const QString busService = QStringLiteral("org.a11y.Bus");
    const QString busPath = QStringLiteral("/org/a11y/bus");
    // Asks for accessibility to be switched on, as toolkits may not publish their trees otherwise.
    // The value is wrapped in a QDBusVariant because Set takes a variant; a plain bool would give
    // the call another signature. The reply isn't needed: without a usable bus the next call
    // fails.
    call(session, busService, busPath, QStringLiteral("org.freedesktop.DBus.Properties"),
         QStringLiteral("Set"),
         {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
          QVariant::fromValue(QDBusVariant(true))});
    const QDBusMessage address = call(session, busService, busPath, busService, QStringLiteral("GetAddress"));
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty())
        return std::nullopt;
    // The accessibility bus is separate from the session bus, so it gets a connection under its
    // own name.
    QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().constFirst().toString(),
                                                        QStringLiteral("velvane-e2e-a11y"));
    if (!bus.isConnected())
        return std::nullopt;
    return AtSpiClient(bus);
}

QString AtSpiClient::name(const Node& node) const
{
    const QDBusMessage reply =
        call(_bus, node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {accessibleInterface, QStringLiteral("Name")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // A property arrives inside a D-Bus variant, so it is unwrapped twice: from the argument to
    // the QDBusVariant, and from that to the string.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

QList<AtSpiClient::Node> AtSpiClient::children(const Node& node) const
{
    QList<Node> result;
    const QDBusMessage reply =
        call(_bus, node.service, node.path, accessibleInterface, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString service;
        QDBusObjectPath path;
        // Each child is a pair of bus name and object path, as it may belong to another process
        // than its parent. Both have to be read, in this order, before the structure is closed.
        array.beginStructure();
        array >> service >> path;
        array.endStructure();
        result.append({service, path.path()});
    }
    array.endArray();
    return result;
}

bool AtSpiClient::showing(const Node& node) const
{
    const QDBusMessage reply =
        call(_bus, node.service, node.path, accessibleInterface, QStringLiteral("GetState"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QList<uint> words;
    const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        uint word = 0;
        array >> word;
        words.append(word);
    }
    array.endArray();
    // The states come as 32-bit words with the lowest bits first. State 25 lies in the first word,
    // under the mask 1 << 25 (0x02000000), so the later words don't matter; an empty reply counts
    // as not showing.
    return !words.isEmpty() && (words.constFirst() & (1u << stateShowing)) != 0;
}

std::optional<QRect> AtSpiClient::extents(const Node& node) const
{
    // The argument has to be an unsigned int to match the method's signature. Nodes without the
    // Component interface answer with an error and have no extents.
    const QDBusMessage reply = call(_bus, node.service, node.path, QStringLiteral("org.a11y.atspi.Component"),
                                    QStringLiteral("GetExtents"), {QVariant::fromValue(uint(0))});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    int x = 0, y = 0, width = 0, height = 0;
    const QDBusArgument box = reply.arguments().constFirst().value<QDBusArgument>();
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    return QRect(x, y, width, height);
}

// The registry's root has the running programs as its children. The name must match exactly, and
// the first match wins.
std::optional<AtSpiClient::Node> AtSpiClient::application(const QString& applicationName) const
{
    const Node registry{QStringLiteral("org.a11y.atspi.Registry"),
                        QStringLiteral("/org/a11y/atspi/accessible/root")};
    for (const Node& app : children(registry))
        if (name(app) == applicationName)
            return app;
    return std::nullopt;
}

std::optional<AtSpiClient::Node> AtSpiClient::search(const Node& root,
                                                     const std::function<bool(const Node&)>& match) const
{
    QQueue<Node> queue;
    QSet<QString> seen;
    queue.enqueue(root);
    while (!queue.isEmpty() && seen.size() < maxNodes) {
        const Node node = queue.dequeue();
        // A node can be queued more than once before its first visit, so it is checked when taken
        // out, which also ends cycles. The key joins service and path because two programs can use
        // the same path. After maxNodes different nodes the search gives up, even with nodes still
        // queued.
        if (seen.contains(node.service + node.path))
            continue;
        seen.insert(node.service + node.path);
        if (match(node))
            return node;
        for (const Node& child : children(node))
            queue.enqueue(child);
    }
    return std::nullopt;
}

std::optional<AtSpiClient::Node> AtSpiClient::findShowing(const Node& root, const QString& wanted) const
{
    // The name is compared first, so the second blocking call is made only for nodes whose name
    // fits.
    return search(root, [&](const Node& node) { return name(node) == wanted && showing(node); });
}

std::optional<AtSpiClient::Node> AtSpiClient::find(const Node& root, const QString& wanted) const
{
    // Also finds elements that aren't on screen, unlike findShowing().
    return search(root, [&](const Node& node) { return name(node) == wanted; });
}

} // namespace velvane::e2e
