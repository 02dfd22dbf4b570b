/*
 * Builds the texts of failures and carries cancellation. describe composes the developer text of
 * an HttpFailure, and CancelToken stores such a failure to throw it on request. failureText and
 * failureMessage both rethrow a caught exception to learn its type; the first returns developer
 * text, the second a message for the user.
 */
#include "domain/app_failure.h"

namespace velvane {

// Runs while the Failure base is being constructed, so it must stay static and use only its
// arguments. A BadResponse with status 500 and reason "x" gives "Bad response (HTTP 500): x".
QString HttpFailure::describe(Kind kind, const QString& reason,
                              const std::optional<HttpResponseInfo>& response)
{
    QString text;
    switch (kind) {
    case Kind::ConnectionTimeout:
        text = QStringLiteral("Connection timeout");
        break;
    case Kind::SendTimeout:
        text = QStringLiteral("Send timeout");
        break;
    case Kind::ReceiveTimeout:
        text = QStringLiteral("Receive timeout");
        break;
    case Kind::BadResponse:
        text = QStringLiteral("Bad response");
        break;
    case Kind::Cancellation:
        text = QStringLiteral("Request cancelled");
        break;
    case Kind::ConnectionError:
        text = QStringLiteral("Connection error");
        break;
    case Kind::Other:
        text = QStringLiteral("Request failed");
        break;
    }
    if (response)
        text += QStringLiteral(" (HTTP ") + QString::number(response->status) + QLatin1Char(')');
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    return text;
}

void CancelToken::cancel(QString reason)
{
    if (_failure)
        return;
    // Stored before the signal, so slots already see the token as cancelled. A later call changes
    // nothing, and the first reason stays.
    _failure = HttpFailure::cancellation(std::move(reason));
    emit cancelled();
}

void CancelToken::throwIfCancelled() const
{
    if (_failure)
        throw *_failure;
}

QString failureText(const std::exception_ptr& failure)
{
    if (!failure)
        return QStringLiteral("no failure");
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

QString failureMessage(const std::exception_ptr& failure)
{
    QString general = QStringLiteral("操作未完成，请重试。");
    if (!failure)
        return general;
    try {
        std::rethrow_exception(failure);
    } catch (const AppFailure& f) {
        return f.message();
    } catch (const HttpFailure& f) {
        // Without a response the status is empty and equals neither number. The status is tested
        // before the kind, so 429 and 503 get their own text whatever the kind.
        const auto status = f.status();
        if (status == 429)
            return QStringLiteral("请求过于频繁，请稍后再试。");
        if (status == 503)
            return QStringLiteral("壁纸来源暂时不可用，请稍后重试。");
        if (f.kind() == HttpFailure::Kind::Cancellation)
            return QStringLiteral("操作已取消。");
        return QStringLiteral("网络连接失败，请检查网络后重试。");
    } catch (const FileSystemFailure&) {
        return QStringLiteral("文件无法读写，请检查文件是否存在以及目录权限。");
    } catch (const PlatformFailure& f) {
        if (f.message() && !f.message()->isEmpty())
            return *f.message();
        return QStringLiteral("系统操作失败，请重试。");
    } catch (const FormatFailure&) {
        return QStringLiteral("返回的图片数据格式不正确，请稍后重试。");
    } catch (...) {
        // GeneralFailure, NotImplementedFailure and exceptions from elsewhere end here.
        return general;
    }
}

} // namespace velvane

// Kept with this file's object so linking the failures alone does not pull in every other moc.
#include "moc_app_failure.cpp"
