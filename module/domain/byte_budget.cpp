/*
 * Keeps a running total of held bytes and a first-come queue of requests that must wait. request
 * and take add to the total, and release lowers it or drops a waiter, then grants from the front
 * of the queue.
 */
#include "domain/byte_budget.h"

#include <algorithm>

namespace velvane {

ByteBudget::Id ByteBudget::request(qint64 bytes, std::function<void()> granted)
{
    const Id id = _next++;
    bytes = std::max<qint64>(bytes, 0);
    // With a limit of 100 and 60 held, a request for 50 waits, and a later one for 10 waits behind
    // it although it would fit.
    if (_queue.empty() && _fits(bytes))
        _hold(id, bytes);
    else
        _queue.push_back({id, bytes, std::move(granted)});
    return id;
}

ByteBudget::Id ByteBudget::take(qint64 bytes)
{
    const Id id = _next++;
    _hold(id, std::max<qint64>(bytes, 0));
    return id;
}

void ByteBudget::release(Id id)
{
    if (const auto it = _granted.find(id); it != _granted.end()) {
        _held -= it->second;
        _granted.erase(it);
    } else {
        const auto waiting =
            std::find_if(_queue.begin(), _queue.end(), [id](const Waiting& w) { return w.id == id; });
        if (waiting == _queue.end())
            return;
        _queue.erase(waiting);
    }
    // Needed after a withdrawal too, since the removed waiter may have blocked smaller ones behind
    // it.
    _grantWaiting();
}

void ByteBudget::_hold(Id id, qint64 bytes)
{
    _granted.emplace(id, bytes);
    _held += bytes;
    _peak = std::max(_peak, _held);
}

void ByteBudget::_grantWaiting()
{
    // A callback that releases or asks again lands here once more; the loop below carries on.
    if (_granting)
        return;
    _granting = true;
    struct Done
    {
        bool& flag;
        ~Done() { flag = false; }
    } done{_granting};
    while (!_queue.empty() && _fits(_queue.front().bytes)) {
        // Taken off the queue and counted before its callback runs, because the callback may
        // change the queue or the total.
        Waiting next = std::move(_queue.front());
        _queue.pop_front();
        _hold(next.id, next.bytes);
        if (next.granted)
            next.granted();
    }
}

} // namespace velvane
