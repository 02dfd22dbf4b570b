#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace velvane::test {

namespace detail {

template <typename T> struct AwaitState
{
    QEventLoop* loop = nullptr;
    bool done = false;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
};

// Owns the task and the state it reports to, so a task that ends after await() gave up on it
// writes into live memory.
template <typename T> QCoro::Task<> runToEnd(std::shared_ptr<AwaitState<T>> state, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->result = true;
        } else {
            state->result = co_await std::move(task);
        }
    } catch (...) {
        state->failure = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

} // namespace detail

// Runs the event loop until `task` ends or `timeout` passes; rethrows what the task threw.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QEventLoop loop;
    const auto state = std::make_shared<detail::AwaitState<T>>();
    state->loop = &loop;
    QCoro::Task<> running = detail::runToEnd<T>(state, std::move(task));
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (!state->done)
        loop.exec();
    state->loop = nullptr;
    if (!state->done)
        throw std::runtime_error("timed out waiting for a task");
    if (state->failure)
        std::rethrow_exception(state->failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

// Delivers what is queued on the event loop, and what that queues in turn (up to `rounds`
// generations), without waiting for timers, the thread pool or the network. After it, an effect
// that a queued call would have had has happened.
void drainEvents(int rounds = 10);

} // namespace velvane::test
