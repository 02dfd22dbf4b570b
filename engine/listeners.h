#pragma once

#include <QMap>

#include <functional>

namespace velvane {

// The listeners of one plug-in event, by the id that removes each.
template <typename... Args> class Listeners
{
public:
    int add(std::function<void(Args...)> listener)
    {
        _listeners.insert(++_next, std::move(listener));
        return _next;
    }
    void remove(int id) { _listeners.remove(id); }
    qsizetype size() const { return _listeners.size(); }

    // Calls each listener; one may add or remove listeners while it runs.
    void notify(Args... args) const
    {
        const auto listeners = _listeners;
        for (const auto& listener : listeners)
            listener(args...);
    }

private:
    QMap<int, std::function<void(Args...)>> _listeners;
    int _next = 0;
};

} // namespace velvane
