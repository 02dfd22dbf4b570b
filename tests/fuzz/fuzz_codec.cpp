// The channel codec on arbitrary bytes: decoding never crashes, and what decodes re-encodes to a
// canonical form that decodes to itself.
#include "engine/standard_method_codec.h"
#include "tests/fuzz/fuzz_driver.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>

using velvane::MethodCall;
using velvane::MethodReply;
using velvane::StandardMethodCodec;

namespace {

// abort() raises SIGABRT, one of the signals the driver handles, so a broken rule saves the input
// just as a crash does.
void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_codec: %s\n", what);
    std::abort();
}

// Gives the same bytes to the three decoders in turn, each on its own. Bytes that a decoder
// refuses are a normal outcome and end that part.
void target(const QByteArray& bytes)
{
    if (const std::optional<QVariant> value = StandardMethodCodec::decodeValue(bytes)) {
        // A value that decodes but cannot be encoded again is passed over, not reported.
        if (const std::optional<QByteArray> encoded = StandardMethodCodec::encodeValue(*value)) {
            const std::optional<QVariant> again = StandardMethodCodec::decodeValue(*encoded);
            if (!again)
                fail("a re-encoded value does not decode");
            // Compares encoded bytes and not values, as a NaN is unequal to itself and would fail
            // a comparison of values. An encoding that fails the second time counts as a
            // difference too.
            if (StandardMethodCodec::encodeValue(*again) != encoded)
                fail("a re-encoded value is not canonical");
        }
    }
    if (const std::optional<MethodCall> call = StandardMethodCodec::decodeMethodCall(bytes)) {
        if (const std::optional<QByteArray> encoded = StandardMethodCodec::encodeMethodCall(*call)) {
            const std::optional<MethodCall> again = StandardMethodCodec::decodeMethodCall(*encoded);
            // Compares the method name; the arguments have to decode but are not compared.
            if (!again || again->method != call->method)
                fail("a re-encoded call does not decode to the same method");
        }
    }
    // Any bytes give some reply, so there is no result to check here. The point is that both steps
    // run through without crashing.
    const MethodReply reply = StandardMethodCodec::decodeReply(bytes);
    (void)StandardMethodCodec::encodeReply(reply);
}

// Valid messages for the mutations to start from, since random bytes would seldom get past a
// decoder's first checks.
QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    const QVariantMap arguments{{QStringLiteral("path"), QStringLiteral("/home/用户/图片/a.png")},
                                {QStringLiteral("fit"), QStringLiteral("fill")}};
    // The kinds of value the codec knows, with integers on both sides of the 32-bit limit: 42, and
    // 2^40 = 1099511627776.
    const QList<QVariant> values{QVariant(),
                                 true,
                                 42,
                                 qint64(1) << 40,
                                 3.25,
                                 QStringLiteral("壁纸"),
                                 QByteArray("\x00\x01\xff", 3),
                                 QVariantList{1, QStringLiteral("a"), QVariantList{}},
                                 arguments};
    for (const QVariant& value : values)
        if (const auto encoded = StandardMethodCodec::encodeValue(value))
            out.append(*encoded);
    // One call with a map as arguments and one with none.
    for (const MethodCall& call : {MethodCall{QStringLiteral("setWallpaper"), arguments},
                                   MethodCall{QStringLiteral("openWebsite"), QVariant()}})
        if (const auto encoded = StandardMethodCodec::encodeMethodCall(call))
            out.append(*encoded);
    out.append(StandardMethodCodec::encodeReply(MethodReply::success(QVariant())));
    out.append(StandardMethodCodec::encodeReply(
        MethodReply::error(QStringLiteral("wallpaper_failed"),
                           QStringLiteral("Windows could not set the wallpaper."), qint64(-2147221164))));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The exit code is the driver's: 0 after a run without failure, 2 for wrong arguments.
    return velvane::fuzz::runFuzzer(argc, argv, seeds(), target);
}
