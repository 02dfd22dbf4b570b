/*
 * Turns QVariant trees, method calls and replies into bytes and back. A value is one tag byte
 * followed by its payload, if it has one; writeValue and readValue mirror each other and recurse
 * into lists and maps, and the public functions build calls and reply envelopes on top of them.
 * Decoding also refuses bytes left over after the last value. The round trip keeps contents but
 * not every type: a QStringList returns as a QVariantList, a hash as a map and a float as a
 * double.
 */
#include "engine/standard_method_codec.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringDecoder>

#include <limits>

namespace velvane {

namespace {

enum Tag : quint8 {
    TagNull = 0,
    TagTrue = 1,
    TagFalse = 2,
    TagInt32 = 3,
    TagInt64 = 4,
    TagDouble = 5,
    TagText = 6,
    TagBytes = 7,
    TagList = 8,
    TagMap = 9,
};

constexpr quint8 ReplySuccess = 0;
constexpr quint8 ReplyError = 1;

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
constexpr int MaxDepth = 64;

// Every stream here sets this version, so the byte layout does not follow the default of the Qt in
// use.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_4;

// Writes the length in bytes and then the UTF-8, without a tag. Map keys go out like this, while
// text values need TagText first: "ab" as a value becomes 06 00 00 00 02 61 62.
void writeText(QDataStream& out, const QString& text)
{
    out << text.toUtf8();
}

// On false the stream may already hold part of the value, so callers must discard the buffer. The
// top value has depth 0 and MaxDepth itself is still accepted: an int inside 64 nested lists is
// written, inside 65 it is refused.
bool writeValue(QDataStream& out, const QVariant& value, int depth)
{
    if (depth > MaxDepth)
        return false;
    // This type's id is assigned at run time, so it cannot be a case label. The original bytes go
    // out under TagText, so text that was read as malformed passes through unchanged.
    if (value.userType() == qMetaTypeId<MalformedText>()) {
        out << TagText << value.value<MalformedText>().bytes;
        return true;
    }
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out << TagNull;
        return true;
    case QMetaType::Bool:
        out << (value.toBool() ? TagTrue : TagFalse);
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out << TagInt32 << qint32(value.toInt());
        return true;
    // An unsigned int can exceed qint32, for example 4294967295, and long has 64 bits on some
    // platforms, so these take the wide form whatever their value; a uint 5 returns as a
    // qlonglong.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        out << TagInt64 << qint64(value.toLongLong());
        return true;
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        // There is no unsigned 64-bit tag. 9223372036854775807 still fits; one more would turn
        // negative in the cast, so it is refused.
        if (v > qulonglong(std::numeric_limits<qint64>::max()))
            return false;
        out << TagInt64 << qint64(v);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        out << TagDouble << value.toDouble();
        return true;
    case QMetaType::QString:
        out << TagText;
        writeText(out, value.toString());
        return true;
    case QMetaType::QByteArray:
        out << TagBytes << value.toByteArray();
        return true;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out << TagList << quint32(list.size());
        for (const QVariant& item : list) {
            if (!writeValue(out, item, depth + 1))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out << TagMap << quint32(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writeText(out, it.key());
            if (!writeValue(out, it.value(), depth + 1))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        out << TagMap << quint32(hash.size());
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
            writeText(out, it.key());
            if (!writeValue(out, it.value(), depth + 1))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// Strict: any byte sequence that is not UTF-8 (stray bytes, overlong forms, surrogates,
// truncated sequences) is reported, never replaced.
std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of holding it for a next
    // call, and ConvertInitialBom keeps a leading byte order mark. The conversion runs on
    // assignment to the QString, so hasError must come after it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool readValue(QDataStream& in, QVariant& value, int depth)
{
    if (depth > MaxDepth)
        return false;
    quint8 tag = 0;
    in >> tag;
    if (in.status() != QDataStream::Ok)
        return false;
    switch (tag) {
    case TagNull:
        value = QVariant();
        return true;
    case TagTrue:
        value = true;
        return true;
    case TagFalse:
        value = false;
        return true;
    case TagInt32: {
        qint32 v = 0;
        in >> v;
        value = int(v);
        break;
    }
    case TagInt64: {
        qint64 v = 0;
        in >> v;
        value = qlonglong(v);
        break;
    }
    case TagDouble: {
        double v = 0;
        in >> v;
        value = v;
        break;
    }
    case TagText: {
        QByteArray bytes;
        in >> bytes;
        if (in.status() != QDataStream::Ok)
            return false;
        if (auto text = strictUtf8(bytes))
            value = *text;
        else
            value = QVariant::fromValue(MalformedText{bytes});
        break;
    }
    case TagBytes: {
        QByteArray bytes;
        in >> bytes;
        // A null and an empty byte array are the same value here.
        value = bytes.isNull() ? QByteArray("") : bytes;
        break;
    }
    case TagList: {
        quint32 count = 0;
        in >> count;
        QVariantList list;
        // The count comes from the input and may be far too large, so nothing is reserved for it.
        // With a count of 4294967295 and only two items present, the third readValue finds no tag
        // and ends the read.
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QVariant item;
            if (!readValue(in, item, depth + 1))
                return false;
            list.append(item);
        }
        value = list;
        break;
    }
    case TagMap: {
        quint32 count = 0;
        in >> count;
        QVariantMap map;
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QByteArray keyBytes;
            in >> keyBytes;
            // A key has to be a QString, so unlike a text value a malformed key fails the whole
            // read. If a key occurs twice, the later value wins.
            const auto key = strictUtf8(keyBytes);
            if (!key)
                return false;
            QVariant item;
            if (!readValue(in, item, depth + 1))
                return false;
            map.insert(*key, item);
        }
        value = map;
        break;
    }
    default:
        return false;
    }
    // A number, byte array or count that was cut short has set the status by now, so its
    // placeholder is not taken for data.
    return in.status() == QDataStream::Ok;
}

// Reads a text or a null; false when the value is anything else.
bool readOptionalText(QDataStream& in, std::optional<QString>& text)
{
    QVariant value;
    if (!readValue(in, value, 0))
        return false;
    if (!value.isValid()) {
        text.reset();
        return true;
    }
    if (value.typeId() != QMetaType::QString)
        return false;
    text = value.toString();
    return true;
}

// Writes the kind byte, the code as text, the message as text or null, then the details. Only the
// details can be refused; with `ok` false the bytes end partway and must not be sent.
QByteArray errorEnvelope(const QString& code, const std::optional<QString>& message, const QVariant& details,
                         bool& ok)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << ReplyError << TagText;
    writeText(out, code);
    if (message) {
        out << TagText;
        writeText(out, *message);
    } else {
        out << TagNull;
    }
    ok = writeValue(out, details, 0);
    return bytes;
}

} // namespace

std::optional<QByteArray> StandardMethodCodec::encodeValue(const QVariant& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    if (!writeValue(out, value, 0))
        return std::nullopt;
    return bytes;
}

std::optional<QVariant> StandardMethodCodec::decodeValue(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(StreamVersion);
    QVariant value;
    if (!readValue(in, value, 0) || !in.atEnd())
        return std::nullopt;
    return value;
}

std::optional<QByteArray> StandardMethodCodec::encodeMethodCall(const MethodCall& call)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << TagText;
    writeText(out, call.method);
    if (!writeValue(out, call.arguments, 0))
        return std::nullopt;
    return bytes;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(StreamVersion);
    QVariant method;
    QVariant arguments;
    if (!readValue(in, method, 0) || method.typeId() != QMetaType::QString)
        return std::nullopt;
    if (!readValue(in, arguments, 0) || !in.atEnd())
        return std::nullopt;
    return MethodCall{method.toString(), arguments};
}

QByteArray StandardMethodCodec::encodeReply(const MethodReply& reply)
{
    switch (reply.kind()) {
    case MethodReply::Kind::NotImplemented:
        // The other kinds start with a kind byte, so an empty reply is unambiguous. The
        // messenger's empty answer for a channel without a handler therefore also decodes as not
        // implemented.
        return {};
    case MethodReply::Kind::Success: {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(StreamVersion);
        out << ReplySuccess;
        if (writeValue(out, reply.value(), 0))
            return bytes;
        break;
    }
    case MethodReply::Kind::Error: {
        bool ok = false;
        QByteArray bytes = errorEnvelope(reply.errorCode(), reply.errorMessage(), reply.errorDetails(), ok);
        if (ok)
            return bytes;
        break;
    }
    }
    bool ok = false;
    // Reached when the value or the details could not be written; the partial bytes were local to
    // their case and are gone. The details here are null, which can be written, so `ok` needs no
    // check.
    return errorEnvelope(QStringLiteral("encoding_failed"),
                         QStringLiteral("The reply holds a value the codec cannot carry."), {}, ok);
}

MethodReply StandardMethodCodec::decodeReply(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return MethodReply::notImplemented();
    const auto invalid = [] {
        return MethodReply::error(QStringLiteral("invalid_reply"),
                                  QStringLiteral("The reply could not be decoded."));
    };
    QDataStream in(bytes);
    in.setVersion(StreamVersion);
    quint8 kind = 0;
    in >> kind;
    if (kind == ReplySuccess) {
        QVariant value;
        if (!readValue(in, value, 0) || !in.atEnd())
            return invalid();
        return MethodReply::success(value);
    }
    if (kind != ReplyError)
        return invalid();
    std::optional<QString> code;
    std::optional<QString> message;
    QVariant details;
    // readOptionalText also lets a null through, which is fine for the message but not for the
    // code, hence the extra check.
    if (!readOptionalText(in, code) || !code || !readOptionalText(in, message) ||
        !readValue(in, details, 0) || !in.atEnd())
        return invalid();
    return MethodReply::error(*code, message, details);
}

} // namespace velvane
