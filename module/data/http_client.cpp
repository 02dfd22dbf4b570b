/*
 * Runs HTTP GET requests as coroutines, with the body decoded in memory or written to a file.
 * get() and download() check the token and the closed flag, start a reply and hand it to an
 * HttpExchange owned by the coroutine's frame. The exchange turns the reply's signals, two timers,
 * the token and the client's closing() into one outcome: _read() collects pieces, _abort() records
 * a failure and stops the reply, _finish() classifies the result and _end() emits done(). The
 * coroutine then calls take(), which returns the response or throws the failure.
 */
#include "data/http_client.h"

#include <QCoroSignal>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace velvane {

// An empty optional means the text is not valid JSON; a valid `null` comes back as a QJsonValue
// holding Null.
std::optional<QJsonValue> parseJsonValue(const QByteArray& text)
{
    QJsonParseError error{};
    // Objects and arrays, which is what large bodies are, are parsed in place.
    const qsizetype first =
        std::find_if_not(text.cbegin(), text.cend(),
                         [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }) -
        text.cbegin();
    if (first < text.size() && (text.at(first) == '{' || text.at(first) == '[')) {
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError)
            return std::nullopt;
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    }
    // QJsonDocument holds only objects and arrays: read any other value as the one element of an array.
    const QJsonDocument document = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    // Text such as "1,2" turns into the valid array [1,2], and blank text into []; neither is a
    // single value, so both are refused.
    if (array.size() != 1)
        return std::nullopt;
    return array.first();
}

namespace {

constexpr qint64 pieceLimit = 1024 * 1024;
// At about 1000:1, 8 KiB of compressed input inflates to some 8 MB in one go; a full 1 MiB piece
// could reach about 1 GB.
constexpr qint64 compressedPieceLimit = 8 * 1024;
// Body of a failed download kept for the failure's response.
constexpr qint64 failureBodyLimit = 1024 * 1024;

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The first match wins. A missing header and an empty one look the same to the caller.
QByteArray headerValue(const Headers& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool isJsonContentType(const QByteArray& contentType)
{
    // Parameters and case are dropped first: "Application/Problem+JSON; charset=utf-8" becomes
    // "application/problem+json" and counts as JSON through its suffix.
    const QByteArray mime = contentType.split(';').first().trimmed().toLower();
    return mime == "application/json" || mime == "text/json" || mime.endsWith("+json");
}

QString decodeText(const QByteArray& body, const QByteArray& contentType)
{
    for (const QByteArray& parameter : contentType.split(';').mid(1)) {
        const QByteArray trimmed = parameter.trimmed();
        if (!trimmed.toLower().startsWith("charset="))
            continue;
        // 8 is the length of "charset="; the value may be quoted, as in charset="ISO-8859-1".
        QByteArray charset = trimmed.mid(8).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        QStringDecoder decoder(charset.constData());
        // A charset Qt has no decoder for is passed over, and the text is then read as UTF-8.
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

HttpBody decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    if (isJsonContentType(contentType)) {
        if (body.trimmed().isEmpty())
            return QJsonValue(QJsonValue::Null);
        // A malformed body labelled JSON is no failure: it falls through and is returned as text,
        // so callers must check which alternative they hold.
        if (auto value = parseJsonValue(body))
            return *value;
    }
    return decodeText(body, contentType);
}

// Total to expect from the headers: none without a usable Content-Length, or when the body is
// compressed (the length then counts compressed bytes, not the ones received).
std::optional<qint64> expectedTotal(const Headers& headers)
{
    for (QByteArray coding : headerValue(headers, "Content-Encoding").split(',')) {
        coding = coding.trimmed().toLower();
        if (coding == "gzip" || coding == "x-gzip" || coding == "deflate" || coding == "compress" ||
            coding == "x-compress")
            return std::nullopt;
    }
    const QByteArray length = headerValue(headers, "Content-Length").trimmed();
    if (length.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 value = length.toLongLong(&ok);
    // A malformed or negative length counts as unknown, not as an error.
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

QString withQuery(const QUrl& url, const QUrlQuery& query)
{
    // The URL's own query comes first and the items are appended encoded: "a=1" plus b = "x&y"
    // gives "a=1&b=x%26y".
    QByteArray encoded = url.query(QUrl::FullyEncoded).toLatin1();
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto& [key, value] : items) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return QString::fromLatin1(encoded);
}

} // namespace

// One request in flight: watches the phases for the timeouts, the token and the client's close, and
// keeps everything the caller needs once it is done, so nothing here reaches back into the reply or the
// client afterwards.
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    HttpExchange(QNetworkReply* reply, const HttpTimeouts& timeouts, qint64 bodyLimit, CancelTokenPtr token,
                 HttpClient* client, std::unique_ptr<QFile> file, DownloadProgress progress)
        : _reply(reply), _timeouts(timeouts), _bodyLimit(bodyLimit), _token(std::move(token)),
          _file(std::move(file)), _progress(std::move(progress))
    {
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, &HttpExchange::_timedOut);
        connect(&_progressTimer, &QTimer::timeout, this, &HttpExchange::_checkProgress);
        connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] { _enter(Phase::Connecting); });
        // The next hop needs its own connection, so the connect limit starts afresh, and its head
        // is unknown again, so the piece goes back to the small size.
        connect(reply, &QNetworkReply::redirected, this, [this] {
            _enter(Phase::Connecting);
            if (_reply)
                _reply->setReadBufferSize(compressedPieceLimit);
        });
        connect(reply, &QNetworkReply::requestSent, this, [this] { _enter(Phase::Waiting); });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            _enter(Phase::Receiving);
            _checkAnnounced();
        });
        connect(reply, &QNetworkReply::readyRead, this, &HttpExchange::_read);
        connect(reply, &QNetworkReply::finished, this, &HttpExchange::_finish);
        // Covers a reply that is deleted without finishing, for instance along with its network
        // manager; otherwise the waiting coroutine would not resume.
        connect(reply, &QObject::destroyed, this, [this] {
            if (!_done)
                _end(std::make_exception_ptr(
                    HttpFailure(HttpFailure::Kind::ConnectionError, QStringLiteral("Client closed"))));
        });
        if (_token)
            connect(_token.get(), &CancelToken::cancelled, this,
                    [this] { _abort(std::make_exception_ptr(_token->failure())); });
        connect(client, &HttpClient::closing, this, [this] {
            _abort(std::make_exception_ptr(
                HttpFailure(HttpFailure::Kind::ConnectionError, QStringLiteral("Client closed"))));
        });
        // Qt holds at most one piece ahead of us, so a body we refuse is never buffered whole. Until
        // the head tells whether the body is compressed the piece is small: Qt inflates whatever
        // compressed bytes it has read in one go, and deflate reaches about 1000:1.
        reply->setReadBufferSize(compressedPieceLimit);
        // Starts the connect limit at once, so the time before socketStartedConnecting is bounded
        // too; that signal then restarts it.
        _enter(Phase::Connecting);
    }

    // Ask before awaiting done(): a signal that has already been emitted would not resume the
    // caller.
    bool isDone() const { return _done; }

    // The outcome; throws the failure.
    HttpResponse take()
    {
        // Call once, after done(): a successful body is moved out of the exchange below.
        if (_failure)
            std::rethrow_exception(_failure);
        HttpResponse response;
        response.status = _status;
        response.headers = _headers;
        if (_file) {
            response.body = QString();
        } else {
            // Decoded from the one buffer, which goes as soon as the decoded value stands.
            const QByteArray body = std::exchange(_body, QByteArray());
            response.body = decodeBody(body, headerValue(_headers, "Content-Type"));
        }
        return response;
    }

signals:
    void done();

private:
    enum class Phase { Connecting, Waiting, Receiving };

    void _enter(Phase phase)
    {
        // Signals that arrive late must not restart timers that _abort() or _end() stopped.
        if (_done || _aborting)
            return;
        _phase = phase;
        // The window starts on the first entry to Receiving and is not restarted by later pieces,
        // unlike _timer below. With a receive limit of 10 s and one byte every 5 s, _timer does
        // not fire, but a 30 s window asking for 1000 bytes sees about 6 and aborts.
        if (phase == Phase::Receiving && !_progressTimer.isActive() && _timeouts.progress &&
            _timeouts.progress->window.count() > 0) {
            _windowBytes = 0;
            _progressTimer.start(_timeouts.progress->window);
        } else if (phase != Phase::Receiving) {
            _progressTimer.stop();
        }
        // Waiting and Receiving share the receive limit. Without a limit the timer is stopped,
        // since the one of the previous phase may still be running.
        const auto& limit = phase == Phase::Connecting ? _timeouts.connect : _timeouts.receive;
        if (limit)
            _timer.start(*limit);
        else
            _timer.stop();
    }

    void _timedOut()
    {
        // The limit dereferenced here has a value, because _timer runs only for a phase whose
        // limit is set.
        if (_phase == Phase::Connecting)
            _abort(std::make_exception_ptr(
                HttpFailure(HttpFailure::Kind::ConnectionTimeout,
                            QStringLiteral("No connection within %1 ms").arg(_timeouts.connect->count()))));
        else
            _abort(std::make_exception_ptr(
                HttpFailure(HttpFailure::Kind::ReceiveTimeout,
                            QStringLiteral("No data within %1 ms").arg(_timeouts.receive->count()))));
    }

    void _checkProgress()
    {
        // The timer repeats, and a surplus is not carried over: with a minimum of 1000, a window
        // of 1500 bytes passes and a following one of 999 aborts.
        if (_windowBytes >= _timeouts.progress->bytes) {
            _windowBytes = 0;
            return;
        }
        _abort(std::make_exception_ptr(
            HttpFailure(HttpFailure::Kind::ReceiveTimeout, QStringLiteral("Less than %1 bytes within %2 ms")
                                                               .arg(_timeouts.progress->bytes)
                                                               .arg(_timeouts.progress->window.count()))));
    }

    // The announced size of a body held in memory, checked when the head arrives.
    void _checkAnnounced()
    {
        if (!_reply || _done || _aborting)
            return;
        // Without a content encoding nothing can inflate, so larger pieces are allowed from here
        // on.
        if (_reply->rawHeader("Content-Encoding").trimmed().isEmpty())
            _reply->setReadBufferSize(pieceLimit);
        // The body limit applies to memory only; a download to a file may be of any size.
        if (_file)
            return;
        const int status = _currentStatus();
        // The body of an unsuccessful status is cut to its own limit in _read(), so its announced
        // size does not matter.
        if (status < 200 || status > 299)
            return;
        const auto total = expectedTotal(_reply->rawHeaderPairs());
        if (!total)
            return;
        // A size equal to the limit is accepted. Reserving up front saves regrowing the buffer
        // with each piece.
        if (*total > _bodyLimit)
            _abort(std::make_exception_ptr(HttpBodyTooLarge(_bodyLimit)));
        else if (_body.isEmpty())
            _body.reserve(*total);
    }

    void _abort(std::exception_ptr failure)
    {
        if (_done || _aborting)
            return;
        // Set before abort(), which can emit finished() during the call: _finish() then skips
        // reading and keeps this failure. The first failure wins, as later calls return above.
        _aborting = true;
        _failure = std::move(failure);
        _timer.stop();
        _progressTimer.stop();
        if (_reply)
            _reply->abort();
    }

    int _currentStatus() const
    {
        // 0 stands for no status yet or no reply, which callers treat as unsuccessful.
        return _reply ? _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

    void _read()
    {
        if (_done || _aborting || !_reply)
            return;
        // Restarts the receive limit, so it measures the gap between pieces and not the whole
        // transfer.
        _enter(Phase::Receiving);
        const QByteArray piece = _reply->readAll();
        _windowBytes += piece.size();
        const int status = _currentStatus();
        if (status < 200 || status > 299) {
            // A failed request keeps (the start of) its body for the failure, not in the file.
            if (_body.size() < failureBodyLimit)
                _body += piece.left(failureBodyLimit - _body.size());
            return;
        }
        // The check comes before the append, so a successful body stays within the limit: with a
        // limit of 100 and 60 bytes held, a piece of 40 is added and one of 41 aborts.
        if (!_file) {
            // Counted after decompression: a small compressed body can inflate without bound.
            if (piece.size() > _bodyLimit - _body.size()) {
                _abort(std::make_exception_ptr(HttpBodyTooLarge(_bodyLimit)));
                return;
            }
            _body += piece;
            return;
        }
        // _finish() calls this even when nothing is left to read; an empty piece must not cause
        // another progress report.
        if (piece.isEmpty())
            return;
        if (_file->write(piece) != piece.size()) {
            _abort(std::make_exception_ptr(
                FileSystemFailure(QStringLiteral("Write"), _file->fileName(), _file->errorString())));
            return;
        }
        _received += piece.size();
        // The headers are parsed for the total once, at the first piece written.
        if (!_totalKnown) {
            _total = expectedTotal(_reply->rawHeaderPairs());
            _totalKnown = true;
        }
        if (!_progress)
            return;
        // An exception must not travel through Qt's signal delivery. It becomes the failure that
        // take() rethrows, so a callback can stop the download by throwing.
        try {
            _progress(_received, _total);
        } catch (...) {
            _abort(std::current_exception());
        }
    }

    void _finish()
    {
        if (_done || !_reply)
            return;
        // Takes what is still buffered. Without it the byte count would fall short and _classify()
        // would report a broken connection.
        if (!_aborting)
            _read();
        QNetworkReply* reply = _reply;
        _status = _currentStatus();
        _headers = reply->rawHeaderPairs();
        // A failure recorded by _abort(), perhaps in the _read() just above, takes precedence over
        // the reply's own error.
        if (!_failure)
            _failure = _classify(reply);
        // Deletion is deferred because this runs inside one of the reply's signals; status and
        // headers were copied above for take().
        reply->disconnect(this);
        reply->deleteLater();
        _end(_failure);
    }

    std::exception_ptr _classify(QNetworkReply* reply) const
    {
        using Kind = HttpFailure::Kind;
        const auto error = reply->error();
        const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        const bool success = _status >= 200 && _status <= 299;
        const auto fail = [](Kind kind, QString reason, std::optional<HttpResponseInfo> response = {}) {
            return std::make_exception_ptr(HttpFailure(kind, std::move(reason), std::move(response)));
        };
        // Tested before the status: a refused redirect still carries its 3xx status and would
        // otherwise be reported as BadResponse.
        if (error == QNetworkReply::TooManyRedirectsError || error == QNetworkReply::InsecureRedirectError)
            return fail(Kind::Other, reply->errorString());
        // Any status outside 2xx ends here, whichever error Qt gave it, along with the body kept
        // so far. A 2xx reply that broke off goes on to the switch.
        if (hasStatus && !success)
            return fail(Kind::BadResponse, reply->errorString(), HttpResponseInfo{_status, _headers, _body});
        switch (error) {
        case QNetworkReply::NoError: {
            // Other statuses have returned above, so only a reply without any status gets here.
            if (!success)
                return fail(Kind::Other, QStringLiteral("No HTTP status"));
            // Qt can take a connection closed part-way through a body for its end; an uncompressed
            // body shorter than its Content-Length is a broken connection.
            const auto announced = expectedTotal(_headers);
            const qint64 received = _file ? _received : _body.size();
            // With 1000 bytes announced and 600 received, this reports a ConnectionError. A 204
            // has no body, whatever length it states.
            if (announced && _status != 204 && received != *announced)
                return fail(
                    Kind::ConnectionError,
                    QStringLiteral("Connection closed after %1 of %2 bytes").arg(received).arg(*announced));
            return nullptr;
        }
        // Timeouts reported by Qt itself; those of _timer are recorded by _abort() and do not
        // reach this method.
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError:
            return fail(_phase == Phase::Connecting ? Kind::ConnectionTimeout : Kind::ReceiveTimeout,
                        reply->errorString());
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        // Not our own cancellation: _abort() has set _failure by then, and _finish() skips the
        // classification.
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::BackgroundRequestNotAllowedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
        case QNetworkReply::UnknownProxyError:
            return fail(Kind::ConnectionError, reply->errorString());
        default:
            return fail(Kind::Other, reply->errorString());
        }
    }

    void _end(std::exception_ptr failure)
    {
        _done = true;
        _failure = std::move(failure);
        _timer.stop();
        _progressTimer.stop();
        if (_file) {
            // write() may only have filled a buffer, so a full disk can show up as late as this
            // flush and still turns success into failure.
            if (!_failure && (!_file->flush() || _file->error() != QFileDevice::NoError))
                _failure = std::make_exception_ptr(
                    FileSystemFailure(QStringLiteral("Write"), _file->fileName(), _file->errorString()));
            _file->close();
            if (_failure)
                _file->remove();
        }
        // Stays last: the waiting coroutine may resume inside this emit and destroy the exchange
        // together with its frame.
        emit done();
    }

    // Becomes null when the reply is deleted elsewhere, which is why it is tested before use.
    QPointer<QNetworkReply> _reply;
    HttpTimeouts _timeouts;
    qint64 _bodyLimit;
    CancelTokenPtr _token;
    std::unique_ptr<QFile> _file;
    DownloadProgress _progress;
    QTimer _timer;
    QTimer _progressTimer;
    // Body bytes since the minimum-progress window began.
    qint64 _windowBytes = 0;
    Phase _phase = Phase::Connecting;
    // True from the first _abort() on; _done follows only in _end(), once the outcome is final.
    bool _aborting = false;
    bool _done = false;
    // Null means success once _done is set.
    std::exception_ptr _failure;
    int _status = 0;
    Headers _headers;
    // The body of a get(), or the start of an error body, which is kept here for downloads too.
    QByteArray _body;
    qint64 _received = 0;
    std::optional<qint64> _total;
    bool _totalKnown = false;
};

HttpClient::HttpClient(HttpTimeouts timeouts, QObject* parent)
    : QObject(parent), _timeouts(timeouts), _network(new QNetworkAccessManager(this))
{
}

HttpClient::~HttpClient()
{
    // Ends running exchanges while the client and its network manager still exist, so their
    // coroutines receive a failure.
    close(true);
}

void HttpClient::close(bool force)
{
    // Set before the signal, so a coroutine that resumes during closing() and asks for another
    // request is refused.
    _closed = true;
    if (force)
        emit closing();
}

QNetworkRequest HttpClient::_request(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // Qt's own guess at decompression bombs (a ratio past 10 MiB) fails highly compressible bodies
    // with a bare "Decompression failed" and stalls a reply with a bounded read buffer. Inflated bytes
    // are counted here instead, against the body limit and the caller's download limit.
    request.setDecompressedSafetyCheckThreshold(-1);
    // Cookies are neither attached to requests nor stored from replies.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return request;
}

void HttpClient::_checkOpen(const CancelTokenPtr& token) const
{
    // The token goes first: on a closed client, a cancelled request still reports its
    // cancellation.
    if (token)
        token->throwIfCancelled();
    if (_closed)
        throw HttpFailure(HttpFailure::Kind::Other, QStringLiteral("Client is closed"));
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, QUrlQuery query, CancelTokenPtr token)
{
    _checkOpen(token);
    // The query is already percent-encoded, so strict mode takes it without corrections.
    url.setQuery(withQuery(url, query), QUrl::StrictMode);
    auto exchange = std::make_unique<HttpExchange>(_network->get(_request(url)), _timeouts, _bodyLimit, token,
                                                   this, nullptr, DownloadProgress());
    // From here on `this` may go away; the exchange holds all that is needed.
    if (!exchange->isDone())
        co_await qCoro(exchange.get(), &HttpExchange::done);
    co_return exchange->take();
}

QCoro::Task<HttpResponse> HttpClient::download(QUrl url, QString filePath, CancelTokenPtr token,
                                               DownloadProgress progress)
{
    // Comes before the file is opened, so a request refused here leaves an existing file
    // untouched.
    _checkOpen(token);
    auto file = std::make_unique<QFile>(filePath);
    // Opened before the request is sent: a path that cannot be written costs no traffic. Earlier
    // content is lost from here on, even if the request fails.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemFailure(QStringLiteral("Open"), filePath, file->errorString());
    auto exchange = std::make_unique<HttpExchange>(_network->get(_request(url)), _timeouts, _bodyLimit, token,
                                                   this, std::move(file), std::move(progress));
    if (!exchange->isDone())
        co_await qCoro(exchange.get(), &HttpExchange::done);
    // By now _end() has closed the file, and removed it if the download failed.
    co_return exchange->take();
}

} // namespace velvane

#include "http_client.moc"
