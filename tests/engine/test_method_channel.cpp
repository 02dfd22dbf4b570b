/*
 * Checks the method codec, and the channel and messenger that carry its bytes, from single values
 * up to an engine with its own messenger. The codec slots encode, decode and compare directly, and
 * also feed in damaged bytes. The delivery slots each build a messenger and a channel named "c",
 * set a handler, invoke a method and wait for the reply with test::await. Handlers run from the
 * event loop, so whatever a handler records may be read only after that wait. Failures on the way
 * come back as a MethodReply with an error code, which is what the slots compare.
 */
#include "engine/binary_messenger.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/standard_method_codec.h"
#include "tests/support/await.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <limits>
#include <memory>
#include <stdexcept>

using namespace velvane;

namespace {

// Takes a C string, so the bytes end at the first NUL. The array is wrapped in MalformedText
// because a QString could not hold these bytes unchanged.
QVariant malformed(const char* bytes)
{
    return QVariant::fromValue(MalformedText{QByteArray(bytes)});
}

// One value that nests a map and a list in a map, so a single round trip or cut passes through
// several kinds of value. The same sample serves the value, reply, call and truncation checks.
QVariant sample()
{
    QVariantMap inner;
    inner.insert(QStringLiteral("path"), QStringLiteral("C:/壁纸/a b.png"));
    // This number fits in 32 bits but is stored as qlonglong, so the round trip also shows that
    // the integer's type is kept and not narrowed to fit its size.
    inner.insert(QStringLiteral("n"), qlonglong(-2147221164));
    QVariantMap outer;
    // The length 2 is needed: without it the literal would end at its leading NUL and the array
    // would be empty.
    outer.insert(QStringLiteral("list"), QVariantList{1, 2.5, QVariant(), true, QByteArray("\x00\x01", 2)});
    outer.insert(QStringLiteral("inner"), inner);
    // A null QString as key. Qt compares null and empty strings as equal, so the decoded map
    // matches whichever of the two the decoder produces.
    outer.insert(QString(), QStringLiteral("empty key"));
    return outer;
}

} // namespace

// Each slot builds its own messenger and channel and shares nothing with the others, so slots can
// be run alone or in another order. A slot ending in _data supplies the rows for the slot of the
// same name.
class TestMethodChannel : public QObject
{
    Q_OBJECT

private slots:
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void textIsDecodedStrictly_data();
    void textIsDecodedStrictly();
    void unsupportedValuesAreRefused();
    void brokenBytesAreRefused();
    void repliesRoundTrip();

    void deliveryIsQueuedAndInOrder();
    void missingHandlerIsNotImplemented();
    void firstAnswerWins();
    void laterAnswerArrives();
    void throwingHandlerAnswersError();
    void droppedResultAnswersError();
    void messengerGoneAnswersError();
    void engineOwnsMessenger();
};

void TestMethodChannel::valuesRoundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("null") << QVariant();
    QTest::newRow("true") << QVariant(true);
    QTest::newRow("false") << QVariant(false);
    QTest::newRow("int") << QVariant(-7);
    QTest::newRow("int max") << QVariant(std::numeric_limits<int>::max());
    QTest::newRow("int64 min") << QVariant(std::numeric_limits<qlonglong>::min());
    QTest::newRow("hresult") << QVariant(qlonglong(-2147221164));
    QTest::newRow("double") << QVariant(-0.125);
    // An empty string that is not null, unlike the null QVariant of the first row: it has to come
    // back as text, not as no value.
    QTest::newRow("empty text") << QVariant(QString(u""_qs));
    QTest::newRow("text") << QVariant(QStringLiteral("中文 ' \" \\ 😀"));
    QTest::newRow("text with NUL") << QVariant(
        QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")));
    // U+FEFF at the start is part of the text here. A decoder that dropped it as a byte order mark
    // would return just "x" and fail this row.
    QTest::newRow("text with BOM") << QVariant(QString(QChar(0xfeff)) + QStringLiteral("x"));
    QTest::newRow("empty bytes") << QVariant(QByteArray(""));
    // The explicit length keeps the NUL in the middle and the byte after it.
    QTest::newRow("bytes") << QVariant(QByteArray("\xff\x00\xfe", 3));
    QTest::newRow("empty list") << QVariant(QVariantList());
    QTest::newRow("empty map") << QVariant(QVariantMap());
    QTest::newRow("nested") << sample();
    QTest::newRow("malformed text") << malformed("\xff\xfe");
}

void TestMethodChannel::valuesRoundTrip()
{
    QFETCH(QVariant, value);
    const auto bytes = StandardMethodCodec::encodeValue(value);
    // QVERIFY leaves the slot on failure, so the optional is dereferenced below only when it holds
    // a value.
    QVERIFY(bytes);
    const auto decoded = StandardMethodCodec::decodeValue(*bytes);
    QVERIFY(decoded);
    // The type is compared as well as the value, because QVariant's == converts between number
    // types: an int 7 and a qlonglong 7 count as equal.
    QCOMPARE(decoded->userType(), value.userType());
    QCOMPARE(*decoded, value);
}

void TestMethodChannel::textIsDecodedStrictly_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("C:/a.png") << true;
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << true;
    QTest::newRow("stray byte") << QByteArray("a\xff") << false;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    // A two-byte form of a character that fits in one: 0xc0 gives the high bits 0 and 0xaf the low
    // bits 0x2f, which is "/". UTF-8 forbids the longer form.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    // These three bytes work out to U+D800, half of a UTF-16 pair, which is no character by itself
    // and not allowed in UTF-8.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    // The first byte announces three bytes, but only two are there.
    QTest::newRow("truncated") << QByteArray("\xe4\xb8") << false;
    // The bytes work out to 0x110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
}

void TestMethodChannel::textIsDecodedStrictly()
{
    QFETCH(QByteArray, utf8);
    QFETCH(bool, valid);
    // A text value with these bytes on the wire, as another side could send it.
    const auto bytes = StandardMethodCodec::encodeValue(QVariant::fromValue(MalformedText{utf8}));
    QVERIFY(bytes);
    const auto decoded = StandardMethodCodec::decodeValue(*bytes);
    QVERIFY(decoded);
    // Valid bytes come back as a plain QString even though they were sent as MalformedText, so
    // that type after decoding means the text really was not UTF-8. Invalid bytes are handed over
    // unchanged, with no replacement characters.
    if (valid) {
        QCOMPARE(decoded->typeId(), QMetaType::QString);
        QCOMPARE(decoded->toString().toUtf8(), utf8);
    } else {
        QCOMPARE(decoded->userType(), qMetaTypeId<MalformedText>());
        QCOMPARE(decoded->value<MalformedText>().bytes, utf8);
    }
}

void TestMethodChannel::unsupportedValuesAreRefused()
{
    QVERIFY(!StandardMethodCodec::encodeValue(QDateTime::currentDateTimeUtc()));
    // One entry that cannot be encoded makes the whole list fail; it is not skipped or replaced by
    // null.
    QVERIFY(!StandardMethodCodec::encodeValue(QVariantList{1, QDateTime::currentDateTimeUtc()}));
    // 2^64-1 does not fit in a signed 64-bit integer, and it is refused instead of wrapping to -1.
    QVERIFY(!StandardMethodCodec::encodeValue(QVariant(std::numeric_limits<qulonglong>::max())));

    // Each pass wraps the value in one more list, giving 200 levels around the number 1. The
    // encoder gives up on such depth and reports it as a value it cannot encode.
    QVariant deep = 1;
    for (int i = 0; i < 200; ++i)
        deep = QVariantList{deep};
    QVERIFY(!StandardMethodCodec::encodeValue(deep));

    // No handler is set, and a call that reached the other side would be answered "not
    // implemented". Getting invalid_arguments instead shows that the call fails on its arguments.
    BinaryMessenger messenger;
    MethodChannel channel(QStringLiteral("c"), messenger);
    const MethodReply reply =
        test::await(channel.invokeMethod(QStringLiteral("m"), QDateTime::currentDateTimeUtc()));
    QCOMPARE(reply.errorCode(), QStringLiteral("invalid_arguments"));

    // A handler answering with such a value still answers.
    channel.setMethodCallHandler([](MethodCall, MethodResult result) { result.success(QDateTime()); });
    // The handler called success, but its value has no encoding, so the caller gets an error reply
    // and is not left waiting.
    const MethodReply answered = test::await(channel.invokeMethod(QStringLiteral("m")));
    QCOMPARE(answered.errorCode(), QStringLiteral("encoding_failed"));
}

void TestMethodChannel::brokenBytesAreRefused()
{
    // Every cut of a good message, and a list claiming four billion entries, fail cleanly.
    const QByteArray value = *StandardMethodCodec::encodeValue(sample());
    // Tries each length from 0 to one byte short of the whole. The length is printed on failure,
    // which tells where the cut was accepted.
    for (qsizetype n = 0; n < value.size(); ++n)
        QVERIFY2(!StandardMethodCodec::decodeValue(value.left(n)), qPrintable(QString::number(n)));
    // A complete value followed by one extra byte is refused too: the input has to be used up
    // exactly.
    QVERIFY(!StandardMethodCodec::decodeValue(value + QByteArray(1, '\0')));
    QVERIFY(!StandardMethodCodec::decodeValue(QByteArray("\x08\xff\xff\xff\xff", 5)));
    QVERIFY(!StandardMethodCodec::decodeValue(QByteArray("\x63")));

    const QByteArray reply = StandardMethodCodec::encodeReply(
        MethodReply::error(QStringLiteral("code"), QStringLiteral("message"), sample()));
    // decodeReply returns a reply and not an optional, so damage shows as the error code
    // invalid_reply. The cuts start at one byte; the empty reply is not among the broken ones
    // tried here.
    for (qsizetype n = 1; n < reply.size(); ++n)
        QCOMPARE(StandardMethodCodec::decodeReply(reply.left(n)).errorCode(),
                 QStringLiteral("invalid_reply"));

    const QByteArray call = *StandardMethodCodec::encodeMethodCall({QStringLiteral("m"), sample()});
    for (qsizetype n = 0; n < call.size(); ++n)
        QVERIFY(!StandardMethodCodec::decodeMethodCall(call.left(n)));
}

void TestMethodChannel::repliesRoundTrip()
{
    // Neither step returns an optional, so the lambda can chain them without a check.
    const auto roundTrip = [](const MethodReply& reply) {
        return StandardMethodCodec::decodeReply(StandardMethodCodec::encodeReply(reply));
    };
    const MethodReply success = roundTrip(MethodReply::success(sample()));
    QVERIFY(success.isSuccess());
    QCOMPARE(success.value(), sample());

    const MethodReply error = roundTrip(MethodReply::error(QStringLiteral("wallpaper_failed"),
                                                           QStringLiteral("msg"), qlonglong(-2147221164)));
    QVERIFY(error.isError());
    QCOMPARE(error.errorCode(), QStringLiteral("wallpaper_failed"));
    QCOMPARE(error.errorMessage(), std::optional<QString>(QStringLiteral("msg")));
    QCOMPARE(error.errorDetails(), QVariant(qlonglong(-2147221164)));

    // A missing message and missing details must stay missing. An empty string or a valid but
    // empty value in their place would fail here.
    const MethodReply bare = roundTrip(MethodReply::error(QStringLiteral("x")));
    QVERIFY(bare.isError());
    QVERIFY(!bare.errorMessage());
    QVERIFY(!bare.errorDetails().isValid());

    QVERIFY(roundTrip(MethodReply::notImplemented()).isNotImplemented());
}

void TestMethodChannel::deliveryIsQueuedAndInOrder()
{
    BinaryMessenger messenger;
    MethodChannel channel(QStringLiteral("c"), messenger);
    QStringList seen;
    channel.setMethodCallHandler([&](MethodCall call, MethodResult result) {
        seen << call.method;
        result.success(call.arguments);
    });
    // Both calls are sent before the event loop turns, so two messages are waiting when the first
    // is delivered.
    auto first = channel.invokeMethod(QStringLiteral("one"), 1);
    auto second = channel.invokeMethod(QStringLiteral("two"), QStringList{QStringLiteral("x")});
    // Nothing ran inside the calls: the handler runs from the event loop.
    QVERIFY(seen.isEmpty());
    QCOMPARE(test::await(std::move(first)).value(), QVariant(1));
    // A string list travels as the codec's list.
    QCOMPARE(test::await(std::move(second)).value(), QVariant(QVariantList{QStringLiteral("x")}));
    // Checked after both waits, since waiting for the first reply may or may not have run the
    // second call already.
    QCOMPARE(seen, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}

void TestMethodChannel::missingHandlerIsNotImplemented()
{
    BinaryMessenger messenger;
    MethodChannel channel(QStringLiteral("c"), messenger);
    QVERIFY(test::await(channel.invokeMethod(QStringLiteral("m"))).isNotImplemented());

    channel.setMethodCallHandler([](MethodCall, MethodResult result) { result.success(); });
    QVERIFY(test::await(channel.invokeMethod(QStringLiteral("m"))).isSuccess());
    // An empty handler takes the previous one away, and the channel answers as if none had ever
    // been set.
    channel.setMethodCallHandler({});
    QVERIFY(test::await(channel.invokeMethod(QStringLiteral("m"))).isNotImplemented());

    // A handler can say so itself.
    channel.setMethodCallHandler([](MethodCall, MethodResult result) { result.notImplemented(); });
    QVERIFY(test::await(channel.invokeMethod(QStringLiteral("m"))).isNotImplemented());
}

void TestMethodChannel::firstAnswerWins()
{
    BinaryMessenger messenger;
    MethodChannel channel(QStringLiteral("c"), messenger);
    // Written inside the handler, which runs during the wait below, and read after it.
    bool answeredAfterFirst = false;
    channel.setMethodCallHandler([&](MethodCall, MethodResult result) {
        // A copy of the result answers the call.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
        const MethodResult copy = result;
        copy.success(QStringLiteral("first"));
        // The answer was given through the copy, yet the original already reports it: copies share
        // one answered state. The two answers after this line therefore change nothing.
        answeredAfterFirst = result.answered();
        result.error(QStringLiteral("late"));
        result.notImplemented();
    });
    const MethodReply reply = test::await(channel.invokeMethod(QStringLiteral("m")));
    QVERIFY(answeredAfterFirst);
    QVERIFY(reply.isSuccess());
    QCOMPARE(reply.value(), QVariant(QStringLiteral("first")));
}

void TestMethodChannel::laterAnswerArrives()
{
    BinaryMessenger messenger;
    MethodChannel channel(QStringLiteral("c"), messenger);
    channel.setMethodCallHandler([&](MethodCall call, MethodResult result) {
        // The handler returns before it answers. The timer's lambda holds copies of the call and
        // the result, which keeps the result from being dropped during those 20 ms.
        QTimer::singleShot(20, &messenger, [call, result] { result.success(call.arguments); });
    });
    QCOMPARE(test::await(channel.invokeMethod(QStringLiteral("m"), 42)).value(), QVariant(42));
}

void TestMethodChannel::throwingHandlerAnswersError()
{
    BinaryMessenger messenger;
    MethodChannel channel(QStringLiteral("c"), messenger);
    // The exception does not escape into the event loop; its what() text becomes the message of
    // the error reply.
    channel.setMethodCallHandler([](MethodCall, MethodResult) { throw std::runtime_error("boom"); });
    const MethodReply reply = test::await(channel.invokeMethod(QStringLiteral("m")));
    QCOMPARE(reply.errorCode(), QStringLiteral("handler_failed"));
    QCOMPARE(reply.errorMessage(), std::optional<QString>(QStringLiteral("boom")));

    // Answered before throwing: the answer stands.
    channel.setMethodCallHandler([](MethodCall, MethodResult result) {
        // The reply is settled here, so the throw after it cannot turn it into handler_failed. The
        // thrown int also covers an exception that is not a std::exception.
        result.success(1);
        throw 5;
    });
    QCOMPARE(test::await(channel.invokeMethod(QStringLiteral("m"))).value(), QVariant(1));

    // A raw handler that throws on the messenger is reported as a dropped reply.
    messenger.setMessageHandler(QStringLiteral("c"), [](QByteArray, BinaryMessenger::Reply) { throw 1; });
    QCOMPARE(test::await(channel.invokeMethod(QStringLiteral("m"))).errorCode(),
             QStringLiteral("reply_dropped"));
}

void TestMethodChannel::droppedResultAnswersError()
{
    BinaryMessenger messenger;
    MethodChannel channel(QStringLiteral("c"), messenger);
    std::optional<MethodResult> kept;
    channel.setMethodCallHandler([&](MethodCall, MethodResult result) {
        // This copy outlives the handler, so the call stays open until the timer resets it.
        // Dropping the last copy unanswered is what produces the reply.
        kept = result;
        QTimer::singleShot(10, &messenger, [&] { kept.reset(); });
    });
    const MethodReply reply = test::await(channel.invokeMethod(QStringLiteral("m")));
    QCOMPARE(reply.errorCode(), QStringLiteral("reply_dropped"));

    // Here the result is gone as soon as the handler returns.
    channel.setMethodCallHandler([](MethodCall, MethodResult) {});
    QCOMPARE(test::await(channel.invokeMethod(QStringLiteral("m"))).errorCode(),
             QStringLiteral("reply_dropped"));
}

void TestMethodChannel::messengerGoneAnswersError()
{
    // Gone before delivery.
    auto messenger = std::make_unique<BinaryMessenger>();
    MethodChannel channel(QStringLiteral("c"), *messenger);
    channel.setMethodCallHandler([](MethodCall, MethodResult result) { result.success(); });
    // The message is queued but not delivered, as the event loop has not turned since. Destroying
    // the messenger on the next line has to settle this call, or the wait would find no reply.
    auto pending = channel.invokeMethod(QStringLiteral("m"));
    messenger.reset();
    QCOMPARE(test::await(std::move(pending)).errorCode(), QStringLiteral("reply_dropped"));
    // And afterwards.
    QCOMPARE(test::await(channel.invokeMethod(QStringLiteral("m"))).errorCode(),
             QStringLiteral("reply_dropped"));

    // Gone while the handler still holds the result.
    messenger = std::make_unique<BinaryMessenger>();
    MethodChannel second(QStringLiteral("c"), *messenger);
    std::optional<MethodResult> kept;
    second.setMethodCallHandler([&](MethodCall, MethodResult result) {
        kept = result;
        // The messenger is destroyed from the event loop, after the handler has returned, and not
        // underneath it. The timer has no context object because the one at hand is the object
        // being destroyed.
        QTimer::singleShot(0, [&] { messenger.reset(); });
    });
    QCOMPARE(test::await(second.invokeMethod(QStringLiteral("m"))).errorCode(),
             QStringLiteral("reply_dropped"));
    kept->success(); // answering into a vanished messenger does nothing
}

void TestMethodChannel::engineOwnsMessenger()
{
    Engine engine;
    MethodChannel channel(QStringLiteral("c"), engine.messenger());
    channel.setMethodCallHandler([](MethodCall call, MethodResult result) { result.success(call.method); });
    QCOMPARE(test::await(channel.invokeMethod(QStringLiteral("m"))).value(), QVariant(QStringLiteral("m")));

    // Declared after the engine, so it is destroyed first and the engine outlives its root widget.
    QWidget root;
    QSignalSpy spy(&engine, &Engine::rootWidgetChanged);
    engine.setRootWidget(&root);
    // Setting the same widget again must not emit the signal, hence the count of 1 after two
    // calls.
    engine.setRootWidget(&root);
    QCOMPARE(engine.rootWidget(), &root);
    QCOMPARE(spy.count(), 1);
}

// engineOwnsMessenger creates a QWidget, which needs the QApplication that this macro sets up in a
// widgets build.
QTEST_MAIN(TestMethodChannel)
#include "test_method_channel.moc"
