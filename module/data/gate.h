#pragma once

#include <coroutine>
#include <vector>

namespace velvane {

// Opens once; every coroutine waiting on it resumes when it does, in the order they began to wait.
// UI thread only.
class Gate
{
public:
    bool isOpen() const { return _open; }

    void open()
    {
        _open = true;
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(_waiters);
        for (const auto& waiter : waiters)
            waiter.resume();
    }

    auto wait()
    {
        struct Awaiter
        {
            Gate& gate;
            bool await_ready() const noexcept { return gate._open; }
            void await_suspend(std::coroutine_handle<> waiter) { gate._waiters.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool _open = false;
    std::vector<std::coroutine_handle<>> _waiters;
};

} // namespace velvane
