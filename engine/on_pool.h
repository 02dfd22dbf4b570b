#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace velvane {

namespace detail {

template <typename T> struct PoolOutcome
{
    std::optional<T> value;
    std::exception_ptr failure;
};

template <> struct PoolOutcome<void>
{
    std::exception_ptr failure;
};

template <typename R, typename F> QFuture<PoolOutcome<R>> startOnPool(QThreadPool* pool, F work)
{
    return QtConcurrent::run(pool, [work = std::move(work)]() mutable -> PoolOutcome<R> {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                return {};
            } else {
                return {std::optional<R>(work()), {}};
            }
        } catch (...) {
            PoolOutcome<R> outcome;
            outcome.failure = std::current_exception();
            return outcome;
        }
    });
}

template <typename R> QCoro::Task<R> awaitPool(QFuture<PoolOutcome<R>> future)
{
    PoolOutcome<R> outcome = co_await future;
    // The future's result store shares what the work returned; let go of it now, not with the task.
    future = QFuture<PoolOutcome<R>>();
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

} // namespace detail

// Runs `work` on `pool` (the global pool when null) and completes on the awaiting thread with what
// it returned; what it threw is rethrown there. The work starts at once, not when awaited.
//
// Keep the task in a named variable and await that: GCC 12 destroys the temporaries of a co_await
// expression twice (a capturing lambda among them), so
//     QCoro::Task<bool> check = onPool([path] { return QFileInfo::exists(path); });
//     const bool exists = co_await std::move(check);
template <typename F> QCoro::Task<std::invoke_result_t<F&>> onPool(F work, QThreadPool* pool = nullptr)
{
    using R = std::invoke_result_t<F&>;
    QFuture<detail::PoolOutcome<R>> future =
        detail::startOnPool<R>(pool ? pool : QThreadPool::globalInstance(), std::move(work));
    return detail::awaitPool<R>(std::move(future));
}

} // namespace velvane
