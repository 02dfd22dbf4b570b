#pragma once

#include <QDBusConnection>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace velvane::e2e {

// Finds controls of a running program through the accessibility bus (AT-SPI over D-Bus), by the
// accessible names the program gives them. The test only locates controls this way; it presses
// them with real pointer input.
class AtSpiClient
{
public:
    struct Node
    {
        QString service;
        QString path;
    };

    // Switches accessibility on for programs started afterwards on this session bus and connects
    // to the accessibility bus; none when the session has no accessibility bus.
    static std::optional<AtSpiClient> connect();

    // The root of the first application registered under `name`.
    std::optional<Node> application(const QString& name) const;
    // The first node below `root` (breadth first, `root` included) whose name is `name` and that is
    // on screen, if any.
    std::optional<Node> findShowing(const Node& root, const QString& name) const;
    // The first node below `root` whose name is `name`, shown or not.
    std::optional<Node> find(const Node& root, const QString& name) const;

    QString name(const Node& node) const;
    QList<Node> children(const Node& node) const;
    bool showing(const Node& node) const;
    // The node's rectangle in screen coordinates.
    std::optional<QRect> extents(const Node& node) const;

private:
    explicit AtSpiClient(QDBusConnection bus) : _bus(std::move(bus)) {}
    std::optional<Node> search(const Node& root, const std::function<bool(const Node&)>& match) const;

    QDBusConnection _bus;
};

} // namespace velvane::e2e
