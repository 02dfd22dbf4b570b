#pragma once

#include <QtGlobal>

#include <deque>
#include <functional>
#include <unordered_map>

namespace velvane {

// Bytes that work in progress may hold at once, handed out in the order they were asked for. A request is
// granted when it fits beside what is held, or when nothing is held: one larger than the whole budget
// still runs (alone), and a large request is never passed over by smaller ones asked for after it, so no
// request waits for ever while the holders finish. Used from one thread.
class ByteBudget
{
public:
    using Id = quint64;

    explicit ByteBudget(qint64 limit) : _limit(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Asks for `bytes`. When they fit now the request is granted before this returns (check with
    // isGranted); otherwise `granted` runs once it is.
    Id request(qint64 bytes, std::function<void()> granted);
    // Holds `bytes` at once, waiting or not: for bytes that are already in memory.
    Id take(qint64 bytes);
    // Gives back the bytes of a granted request, or withdraws one still waiting; 0 and unknown ids
    // are ignored.
    void release(Id id);

    bool isGranted(Id id) const { return _granted.count(id) != 0; }
    qint64 held() const { return _held; }
    // The most held at once since creation.
    qint64 peak() const { return _peak; }
    qint64 limit() const { return _limit; }
    int waiting() const { return int(_queue.size()); }

private:
    struct Waiting
    {
        Id id;
        qint64 bytes;
        std::function<void()> granted;
    };

    bool _fits(qint64 bytes) const { return _held == 0 || _held + bytes <= _limit; }
    void _hold(Id id, qint64 bytes);
    void _grantWaiting();

    qint64 _limit;
    qint64 _held = 0;
    qint64 _peak = 0;
    Id _next = 1;
    std::deque<Waiting> _queue;
    std::unordered_map<Id, qint64> _granted;
    bool _granting = false;
};

} // namespace velvane
