/*
 * Turns picture records and app settings into JSON and back, and holds the fixed lists of choices
 * they draw on. Input from storage goes through strict helpers that throw FormatFailure or fall
 * back to a default, while items from the service go through the more lenient textForm and
 * dimension. Output has two routes, a QJsonObject from toJson and text from writeJson through
 * JsonSink, and both must name the same fields. Wallpaper copies share one block of fields until
 * copyWith changes one; AppSettings holds plain members.
 */
#include "domain/wallpaper.h"

#include "domain/app_failure.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

namespace velvane {

namespace {

// Same text as the default of Fields::source in the header, and the one sourceLabel recognises
// once lower-cased. Change the three together, or pictures with no source of their own lose their
// label.
const QString kDefaultSource = QStringLiteral("QORV");

// Whether a JSON number holds an integer. Qt's parser keeps whole numbers that fit in 64 bits as
// integers and everything else (fractions, huge values) as doubles.
bool isIntegerNumber(const QJsonValue& value)
{
    // isDouble() is true for integers as well, so the variant's type has to tell them apart: 1920
    // gives LongLong, 1920.5 gives Double.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

// The plain text form of any JSON value, as the service's fields are read: a string as itself, a
// number as its digits, true/false, containers as compact JSON. Null and missing are "".
QString textForm(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // Integers take their own path because a double cannot hold them all above 2^53:
        // 9007199254740993 would come out ending in 2.
        if (isIntegerNumber(value))
            return QString::number(value.toInteger());
        // The fewest digits that read back as the same double, so 0.1 stays "0.1".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

// A whole decimal number with an optional sign and nothing else around it.
std::optional<qint64> parseWholeNumber(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Catches the empty text as well as a lone "+" or "-".
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        // Compared with the ASCII digits only, so blanks, units ("1920px") and the digits of other
        // scripts make the whole text invalid.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Beyond the int range is no usable pixel size; stop before overflowing.
        if (value > INT_MAX)
            return std::nullopt;
        // `value` is at most INT_MAX here, so the result is at most 21474836479 and fits in 64
        // bits. It may still exceed the int range: "3000000000" is returned as a number, and
        // dimension turns it down.
        value = value * 10 + (c.unicode() - u'0');
    }
    return negative ? -value : value;
}

// A missing key gives an Undefined value, which is not a string, so it throws just like a wrong
// type. An empty string passes.
QString requireString(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        throw FormatFailure(QStringLiteral("Invalid stored record: \"") + key +
                            QStringLiteral("\" is not a string"));
    return value.toString();
}

// A string, or `fallback` when missing or null; any other type is a damaged record.
QString optionalString(const QJsonObject& json, const QString& key, const QString& fallback)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        throw FormatFailure(QStringLiteral("Invalid stored record: \"") + key +
                            QStringLiteral("\" is not a string"));
    return value.toString();
}

// Like optionalString, but keeps "no path" apart from an empty one: missing or null gives nullopt,
// while "" comes back as a present, empty string.
std::optional<QString> optionalPath(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw FormatFailure(QStringLiteral("Invalid stored record: \"") + key +
                            QStringLiteral("\" is not a string"));
    return value.toString();
}

// For flags that are off by default: a missing key, null, 1 or "true" all count as not true.
bool isTrue(const QJsonValue& value)
{
    return value.isBool() && value.toBool();
}

// The counterpart for flags that are on by default: used as !isFalse(...), so that only a real
// JSON false turns them off.
bool isFalse(const QJsonValue& value)
{
    return value.isBool() && !value.toBool();
}

// Compact JSON writing with keys in a fixed order (QJsonObject sorts its keys). A large library is
// written on every save, on the UI thread: each record reserves its worst-case length once and is
// then written through a pointer.
class JsonSink
{
public:
    // Longest JSON form of a string: every character escaped as \u00XX, plus the quotes.
    static qsizetype bound(const QString& text) { return text.size() * 6 + 2; }
    // 4 is the length of the word null, written for an absent value.
    static qsizetype bound(const std::optional<QString>& text) { return text ? bound(*text) : 4; }
    // The length of "-2147483648", the longest int.
    static constexpr qsizetype numberBound = 11;
    static constexpr qsizetype boolBound = 5;

    // Makes room for `bound` more characters at the end of `out`.
    JsonSink(QString& out, qsizetype bound) : _out(out), _start(out.size())
    {
        // Must come before data(), as growing the string may move its buffer. None of the writing
        // methods checks for room, so `bound` has to cover all that is written in the sink's
        // lifetime.
        out.resize(_start + bound);
        // The non-const data() also detaches `out` from strings sharing its buffer, so writing
        // through the pointer changes this string alone.
        _begin = reinterpret_cast<char16_t*>(out.data());
        _p = _begin + _start;
    }
    // Cuts `out` back to what was written.
    ~JsonSink() { _out.resize(_p - _begin); }
    // A copy would have its own write position, and both destructors would cut the same string.
    JsonSink(const JsonSink&) = delete;
    JsonSink& operator=(const JsonSink&) = delete;

    // N counts the literal's closing zero, hence N - 1. The text goes out unescaped, so it has to
    // be valid JSON already.
    template <qsizetype N> void raw(const char16_t (&text)[N])
    {
        std::memcpy(_p, text, (N - 1) * sizeof(char16_t));
        _p += N - 1;
    }

    // Copies the stretches that need no escaping in one go and escapes the single character
    // between them. For a"b it copies a, writes \", then copies b.
    void string(const QString& text)
    {
        static const char16_t hex[] = u"0123456789abcdef";
        *_p++ = u'"';
        const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
        const qsizetype size = text.size();
        for (qsizetype run = 0;;) {
            // Equal to `size` when nothing is left to escape; the copy below then writes the tail
            // before the loop ends.
            const qsizetype i = firstToEscape(data, run, size);
            copy(data + run, i - run);
            if (i == size)
                break;
            run = i + 1;
            const char16_t c = data[i];
            *_p++ = u'\\';
            switch (c) {
            case u'"':
            case u'\\':
                *_p++ = c;
                break;
            case u'\b':
                *_p++ = u'b';
                break;
            case u'\f':
                *_p++ = u'f';
                break;
            case u'\n':
                *_p++ = u'n';
                break;
            case u'\r':
                *_p++ = u'r';
                break;
            case u'\t':
                *_p++ = u't';
                break;
            default:
                *_p++ = u'u';
                *_p++ = u'0';
                *_p++ = u'0';
                *_p++ = hex[c >> 4];
                *_p++ = hex[c & 0xf];
            }
        }
        *_p++ = u'"';
    }

    // An absent value becomes null and a present empty string "", the same distinction
    // optionalPath makes when reading.
    void string(const std::optional<QString>& text)
    {
        if (text)
            string(*text);
        else
            raw(u"null");
    }

    // Fills the buffer from its end, as the digits come out lowest first. For -42, '2' lands at
    // index 10, '4' at 9 and '-' at 8, and the last three characters are copied.
    void number(int value)
    {
        char16_t digits[numberBound];
        qsizetype n = numberBound;
        const bool negative = value < 0;
        // Negated as unsigned, because -value would overflow for INT_MIN; 0u - unsigned(INT_MIN)
        // gives 2147483648.
        unsigned magnitude = negative ? 0u - unsigned(value) : unsigned(value);
        // Runs at least once, so that 0 is written as "0".
        do {
            digits[--n] = char16_t(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative)
            digits[--n] = u'-';
        copy(digits + n, numberBound - n);
    }

    void boolean(bool value)
    {
        if (value)
            raw(u"true");
        else
            raw(u"false");
    }

    // A key and its value: `key` is the raw text before the value (`,"name":`).
    template <qsizetype N, typename T> void field(const char16_t (&key)[N], const T& value)
    {
        raw(key);
        // Picks the writer by the exact type. Any type other than bool and int goes to string(),
        // so a new numeric type needs a branch of its own here.
        if constexpr (std::is_same_v<T, bool>)
            boolean(value);
        else if constexpr (std::is_same_v<T, int>)
            number(value);
        else
            string(value);
    }

private:
    static bool needsEscape(char16_t c) { return c < 0x20 || c == u'"' || c == u'\\'; }

    // Index of the first character from `from` on that JSON must escape, or `size`. Tests four
    // characters at a time: a lane below 0x20, or equal to '"' or '\\', sets its top bit.
    static qsizetype firstToEscape(const char16_t* data, qsizetype from, qsizetype size)
    {
        // One bit at the bottom of each 16-bit lane; multiplying by a character puts that
        // character in all four lanes.
        constexpr quint64 ones = 0x0001000100010001ull;
        constexpr quint64 tops = 0x8000800080008000ull;
        qsizetype i = from;
        for (; i + 4 <= size; i += 4) {
            quint64 x;
            // memcpy reads the four characters as one number without breaking the alignment or
            // aliasing rules.
            std::memcpy(&x, data + i, sizeof(x));
            // XOR turns a lane that equals the character into 0, so the search for a match becomes
            // a search for a zero lane.
            const quint64 quote = x ^ (ones * u'"');
            const quint64 backslash = x ^ (ones * u'\\');
            // Subtracting makes a lane that is too small wrap round and set its top bit: 0x000a -
            // 0x20 is 0xffea, while 0x0041 - 0x20 is 0x0021. The "& ~" part drops lanes whose top
            // bit was set before, such as characters from 0x8000 up.
            const quint64 hits =
                ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
            // A lane that wraps borrows from the next one and can make it look like a hit too.
            // That happens only beside a real hit, so the group is right to stop at, but the exact
            // position is left to the loop below.
            if (hits & tops)
                break;
        }
        // Finds the exact character in the group that stopped the loop above, and tests the last
        // one to three characters that fill no group.
        for (; i < size; ++i)
            if (needsEscape(data[i]))
                return i;
        return size;
    }

    void copy(const char16_t* from, qsizetype count)
    {
        std::memcpy(_p, from, count * sizeof(char16_t));
        _p += count;
    }

    QString& _out;
    qsizetype _start;
    // Start of the whole string, with the text that was there before, so _p - _begin is the final
    // length. This pointer and _p are valid only while nothing else resizes or detaches `out`.
    char16_t* _begin;
    char16_t* _p;
};

// The match is exact, including case: "Fill" is not accepted.
bool isFitMode(const QString& value)
{
    const QList<FitMode>& modes = fitModes();
    return std::any_of(modes.begin(), modes.end(), [&](const FitMode& mode) { return mode.value == value; });
}

// Takes 64 bits so that a stored number can be compared before it is narrowed to int.
bool isRotationInterval(qint64 minutes)
{
    const QList<RotationInterval>& intervals = rotationIntervals();
    return std::any_of(intervals.begin(), intervals.end(),
                       [&](const RotationInterval& interval) { return interval.minutes == minutes; });
}

} // namespace

// Built on the first call and shared from then on, so the reference stays valid. The values are
// what settings store: once one is renamed or removed, fromJson replaces it with the default in
// libraries that hold it.
const QList<FitMode>& fitModes()
{
    static const QList<FitMode> modes{
        {QStringLiteral("fill"), QStringLiteral("填充")},
        {QStringLiteral("fit"), QStringLiteral("适应")},
        {QStringLiteral("stretch"), QStringLiteral("拉伸")},
        {QStringLiteral("center"), QStringLiteral("居中")},
    };
    return modes;
}

// fromJson accepts only these periods; a stored 45 leaves the default of 60 in place.
const QList<RotationInterval>& rotationIntervals()
{
    static const QList<RotationInterval> intervals{
        {15, QStringLiteral("15 分钟")}, {30, QStringLiteral("30 分钟")}, {60, QStringLiteral("1 小时")},
        {360, QStringLiteral("6 小时")}, {1440, QStringLiteral("每天")},
    };
    return intervals;
}

const QList<WallpaperCategory>& wallpaperCategories()
{
    // The first key is a null QString, which compares equal to an empty one.
    static const QList<WallpaperCategory> categories{
        {QString(), QStringLiteral("全部")},
        {QStringLiteral("nature"), QStringLiteral("风景")},
        {QStringLiteral("anime"), QStringLiteral("动漫")},
        {QStringLiteral("game"), QStringLiteral("游戏")},
        {QStringLiteral("animal"), QStringLiteral("动物")},
        {QStringLiteral("city"), QStringLiteral("城市")},
        {QStringLiteral("abstract"), QStringLiteral("抽象")},
        {QStringLiteral("space"), QStringLiteral("宇宙")},
        {QStringLiteral("car"), QStringLiteral("汽车")},
        {QStringLiteral("girl"), QStringLiteral("人像")},
        {QStringLiteral("sport"), QStringLiteral("运动")},
    };
    return categories;
}

// Takes its strings by value and moves them into a new block of fields. Negative sizes become 0,
// which stands for "not known" (see dimensions()).
Wallpaper::Wallpaper(QString id, QString url, QString title, QString source, int width, int height,
                     std::optional<QString> localPath, std::optional<QString> exportPath, bool favorite,
                     bool imported)
    : _d(new Fields)
{
    _d->id = std::move(id);
    _d->url = std::move(url);
    _d->title = std::move(title);
    _d->source = std::move(source);
    _d->width = std::max(width, 0);
    _d->height = std::max(height, 0);
    _d->localPath = std::move(localPath);
    _d->exportPath = std::move(exportPath);
    _d->favorite = favorite;
    _d->imported = imported;
}

// Default-made pictures share one block, so creating many of them allocates nothing more. The
// static keeps its own reference, so a change through copyWith has to detach first and cannot
// alter the shared block.
Wallpaper::Wallpaper()
{
    static const QSharedDataPointer<Fields> empty(new Fields);
    _d = empty;
}

bool Wallpaper::operator==(const Wallpaper& other) const
{
    // Unchanged copies still share their block, so comparing them needs no look at the strings.
    if (_d == other._d)
        return true;
    // Read through const pointers: a non-const access to _d would detach and copy the whole block.
    // A field added to Fields has to be added to the comparison below as well.
    const Fields& a = *_d;
    const Fields& b = *other._d;
    return a.id == b.id && a.url == b.url && a.title == b.title && a.source == b.source &&
           a.width == b.width && a.height == b.height && a.localPath == b.localPath &&
           a.exportPath == b.exportPath && a.favorite == b.favorite && a.imported == b.imported;
}

// Only the id is required. The other strings and the paths may be missing or null but throw on a
// wrong type, whereas a bad size becomes 0 and a bad flag false.
Wallpaper Wallpaper::fromJson(const QJsonObject& json)
{
    return Wallpaper(
        requireString(json, QStringLiteral("id")), optionalString(json, QStringLiteral("url"), {}),
        optionalString(json, QStringLiteral("title"), {}),
        optionalString(json, QStringLiteral("source"), kDefaultSource),
        dimension(json.value(QStringLiteral("width"))), dimension(json.value(QStringLiteral("height"))),
        optionalPath(json, QStringLiteral("localPath")), optionalPath(json, QStringLiteral("exportPath")),
        isTrue(json.value(QStringLiteral("favorite"))), isTrue(json.value(QStringLiteral("imported"))));
}

// An absent path is stored as null, not left out, and reads back as absent. A new field belongs
// here, in writeJson and in fromJson.
QJsonObject Wallpaper::toJson() const
{
    const auto optional = [](const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(); };
    return QJsonObject{
        {QStringLiteral("id"), _d->id},
        {QStringLiteral("url"), _d->url},
        {QStringLiteral("title"), _d->title},
        {QStringLiteral("source"), _d->source},
        {QStringLiteral("width"), _d->width},
        {QStringLiteral("height"), _d->height},
        {QStringLiteral("localPath"), optional(_d->localPath)},
        {QStringLiteral("exportPath"), optional(_d->exportPath)},
        {QStringLiteral("favorite"), _d->favorite},
        {QStringLiteral("imported"), _d->imported},
    };
}

void Wallpaper::writeJson(QString& out) const
{
    // 160 leaves room for the keys and punctuation, 103 characters as they stand. A new field
    // needs its key length covered here and its value's bound added, or the sink writes past the
    // end of the buffer.
    JsonSink w(out, 160 + JsonSink::bound(_d->id) + JsonSink::bound(_d->url) + JsonSink::bound(_d->title) +
                        JsonSink::bound(_d->source) + JsonSink::bound(_d->localPath) +
                        JsonSink::bound(_d->exportPath) + 2 * JsonSink::numberBound +
                        2 * JsonSink::boolBound);
    w.field(u"{\"id\":", _d->id);
    w.field(u",\"url\":", _d->url);
    w.field(u",\"title\":", _d->title);
    w.field(u",\"source\":", _d->source);
    w.field(u",\"width\":", _d->width);
    w.field(u",\"height\":", _d->height);
    w.field(u",\"localPath\":", _d->localPath);
    w.field(u",\"exportPath\":", _d->exportPath);
    w.field(u",\"favorite\":", _d->favorite);
    w.field(u",\"imported\":", _d->imported);
    w.raw(u"}");
}

// Needs an absolute http or https address with a host; a missing "url" reads as "" and throws too.
// Title and sizes are optional, and the new picture starts with no paths and neither flag set.
Wallpaper Wallpaper::fromApi(const QJsonObject& item)
{
    const QString address = textForm(item.value(QStringLiteral("url")));
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        throw FormatFailure(QStringLiteral("Invalid image URL"));

    // Null and missing are handled before textForm, which would turn them into "" and lose the
    // default source. An empty string from the service is kept.
    const QJsonValue source = item.value(QStringLiteral("source"));
    // The id comes from the address exactly as received, so the same text gives the same id on
    // each fetch, and any difference in spelling gives another.
    return Wallpaper(idFor(address), address, textForm(item.value(QStringLiteral("title"))),
                     source.isUndefined() || source.isNull() ? kDefaultSource : textForm(source),
                     dimension(item.value(QStringLiteral("width"))),
                     dimension(item.value(QStringLiteral("height"))), std::nullopt, std::nullopt, false,
                     false);
}

// 24 hex characters are the first 12 bytes of the digest. The length is also fixed in isSafeId,
// and changing the scheme would stop stored ids from matching those of newly fetched pictures.
QString Wallpaper::idFor(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(24));
}

// Exact ASCII ranges, so upper-case hex, dots and path separators are all turned down.
bool Wallpaper::isSafeId(const QString& id)
{
    return id.size() == 24 && std::all_of(id.cbegin(), id.cend(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// Accepts numbers and numeric text alike: 1920, "1920" and "+1920" give 1920, while 1920.5,
// "1920px", -5 and "3000000000" give 0. The range test makes the final cast lossless.
int Wallpaper::dimension(const QJsonValue& value)
{
    std::optional<qint64> parsed;
    if (isIntegerNumber(value))
        parsed = value.toInteger();
    else if (value.isString())
        parsed = parseWholeNumber(value.toString());
    // Fractions, other types, null and a missing value have no whole-number text form.
    if (!parsed || *parsed < 1 || *parsed > INT_MAX)
        return 0;
    return static_cast<int>(*parsed);
}

// `next` starts out sharing this picture's fields. The first write through its non-const _d
// detaches it, so the original stays as it was, and an empty patch copies no strings at all.
Wallpaper Wallpaper::copyWith(const Patch& patch) const
{
    Wallpaper next = *this;
    if (patch.width)
        next._d->width = std::max(*patch.width, 0);
    if (patch.height)
        next._d->height = std::max(*patch.height, 0);
    // An empty optional in the patch means "leave as it is", so a patch can replace a path but
    // cannot set it back to absent.
    if (patch.localPath)
        next._d->localPath = *patch.localPath;
    if (patch.exportPath)
        next._d->exportPath = *patch.exportPath;
    if (patch.favorite)
        next._d->favorite = *patch.favorite;
    return next;
}

// Trimming serves only the test for a blank title; a title with other text is returned with its
// outer spaces.
QString Wallpaper::name() const
{
    if (_d->title.trimmed().isEmpty())
        return QStringLiteral("未命名壁纸");
    return _d->title;
}

// Both sides must be known: 1920 and 0 give the placeholder, not half a size.
QString Wallpaper::dimensions() const
{
    if (_d->width > 0 && _d->height > 0)
        return QString::number(_d->width) + QStringLiteral(" × ") + QString::number(_d->height);
    return QStringLiteral("尺寸待读取");
}

// Ignores case and outer spaces for the default source; any other source is shown as stored.
QString Wallpaper::sourceLabel() const
{
    if (_d->source.trimmed().toLower() == QLatin1String("qorv"))
        return QStringLiteral("在线壁纸");
    return _d->source;
}

// Also the list of values fromJson accepts for "resolution", compared as exact text. A stored
// entry that is no longer here gives way to the default, 1920x1080.
const QStringList& requestResolutions()
{
    static const QStringList list{QStringLiteral("1280x720"),  QStringLiteral("1366x768"),
                                  QStringLiteral("1600x900"),  QStringLiteral("1920x1080"),
                                  QStringLiteral("2560x1440"), QStringLiteral("3840x2160")};
    return list;
}

AppSettings AppSettings::fromJson(const QJsonObject& json)
{
    // Starts from the defaults, so a value that fails its check below is simply not assigned.
    AppSettings settings;

    const QJsonValue resolution = json.value(QStringLiteral("resolution"));
    if (resolution.isString() && requestResolutions().contains(resolution.toString()))
        settings._resolution = resolution.toString();

    const QJsonValue fit = json.value(QStringLiteral("fit"));
    if (fit.isString() && isFitMode(fit.toString()))
        settings._fit = fit.toString();

    settings._dark = isTrue(json.value(QStringLiteral("dark")));
    // On unless stored as false, in line with the member's default of true; rotationRandom below
    // works the same way.
    settings._closeToTray = !isFalse(json.value(QStringLiteral("closeToTray")));

    const QJsonValue minutes = json.value(QStringLiteral("rotationMinutes"));
    // The check runs on the 64-bit value, before the cast: 4294967311 would otherwise narrow to 15
    // and pass as an offered period.
    if (isIntegerNumber(minutes) && isRotationInterval(minutes.toInteger()))
        settings._rotationMinutes = static_cast<int>(minutes.toInteger());

    settings._rotationEnabled = isTrue(json.value(QStringLiteral("rotationEnabled")));
    settings._rotationRandom = !isFalse(json.value(QStringLiteral("rotationRandom")));

    // Missing or null means no directory, given as an empty string. A wrong type throws here,
    // unlike in the fields above, where it falls back to the default.
    const auto directory = [&json](const QString& key) {
        const QJsonValue value = json.value(key);
        if (value.isUndefined() || value.isNull())
            return QString();
        if (!value.isString())
            throw FormatFailure(QStringLiteral("Invalid stored settings: \"") + key +
                                QStringLiteral("\" is not a string"));
        return value.toString();
    };
    settings._downloadDirectory = directory(QStringLiteral("downloadDirectory"));
    settings._downloadDirectoryBookmark = directory(QStringLiteral("downloadDirectoryBookmark"));
    settings._rotationPerScreen = isTrue(json.value(QStringLiteral("rotationPerScreen")));
    const QJsonValue afterChange = json.value(QStringLiteral("afterChange"));
    // A value of another type is ignored and leaves the command empty, which means off.
    if (afterChange.isString())
        settings._afterChange = afterChange.toString();
    return settings;
}

// Leaving out an empty afterChange loses nothing, as fromJson gives the same empty string for a
// missing key.
QJsonObject AppSettings::toJson() const
{
    QJsonObject json{
        {QStringLiteral("resolution"), _resolution},
        {QStringLiteral("fit"), _fit},
        {QStringLiteral("dark"), _dark},
        {QStringLiteral("closeToTray"), _closeToTray},
        {QStringLiteral("rotationMinutes"), _rotationMinutes},
        {QStringLiteral("rotationEnabled"), _rotationEnabled},
        {QStringLiteral("rotationRandom"), _rotationRandom},
        {QStringLiteral("downloadDirectory"), _downloadDirectory},
        {QStringLiteral("downloadDirectoryBookmark"), _downloadDirectoryBookmark},
        {QStringLiteral("rotationPerScreen"), _rotationPerScreen},
    };
    // Written only when set: most libraries never have one.
    if (!_afterChange.isEmpty())
        json.insert(QStringLiteral("afterChange"), _afterChange);
    return json;
}

void AppSettings::writeJson(QString& out) const
{
    // The keys and punctuation take 187 of the 240 characters, afterChange included. Its bound is
    // reserved even when it is not written; the sink cuts off what is left over.
    JsonSink w(out, 240 + JsonSink::bound(_resolution) + JsonSink::bound(_fit) +
                        JsonSink::bound(_downloadDirectory) + JsonSink::bound(_downloadDirectoryBookmark) +
                        JsonSink::bound(_afterChange) + JsonSink::numberBound + 5 * JsonSink::boolBound);
    w.field(u"{\"resolution\":", _resolution);
    w.field(u",\"fit\":", _fit);
    w.field(u",\"dark\":", _dark);
    w.field(u",\"closeToTray\":", _closeToTray);
    w.field(u",\"rotationMinutes\":", _rotationMinutes);
    w.field(u",\"rotationEnabled\":", _rotationEnabled);
    w.field(u",\"rotationRandom\":", _rotationRandom);
    w.field(u",\"downloadDirectory\":", _downloadDirectory);
    w.field(u",\"downloadDirectoryBookmark\":", _downloadDirectoryBookmark);
    w.field(u",\"rotationPerScreen\":", _rotationPerScreen);
    // The same condition as in toJson; the two have to agree for both to give the same content.
    if (!_afterChange.isEmpty())
        w.field(u",\"afterChange\":", _afterChange);
    w.raw(u"}");
}

// Values are taken as given, since the lists of choices are consulted only in fromJson: one
// outside them lasts until the settings are next loaded. An empty string is a real value here and
// clears a directory or the command, while an empty optional changes nothing.
AppSettings AppSettings::copyWith(const Patch& patch) const
{
    AppSettings next = *this;
    if (patch.resolution)
        next._resolution = *patch.resolution;
    if (patch.fit)
        next._fit = *patch.fit;
    if (patch.dark)
        next._dark = *patch.dark;
    if (patch.closeToTray)
        next._closeToTray = *patch.closeToTray;
    if (patch.rotationMinutes)
        next._rotationMinutes = *patch.rotationMinutes;
    if (patch.rotationEnabled)
        next._rotationEnabled = *patch.rotationEnabled;
    if (patch.rotationRandom)
        next._rotationRandom = *patch.rotationRandom;
    if (patch.downloadDirectory)
        next._downloadDirectory = *patch.downloadDirectory;
    if (patch.downloadDirectoryBookmark)
        next._downloadDirectoryBookmark = *patch.downloadDirectoryBookmark;
    if (patch.rotationPerScreen)
        next._rotationPerScreen = *patch.rotationPerScreen;
    if (patch.afterChange)
        next._afterChange = *patch.afterChange;
    return next;
}

QString toString(LibraryView view)
{
    // With no default case, compilers that check switches over enums can warn when a new view is
    // not handled.
    switch (view) {
    case LibraryView::discover:
        return QStringLiteral("LibraryView.discover");
    case LibraryView::categories:
        return QStringLiteral("LibraryView.categories");
    case LibraryView::favorites:
        return QStringLiteral("LibraryView.favorites");
    case LibraryView::downloads:
        return QStringLiteral("LibraryView.downloads");
    case LibraryView::local:
        return QStringLiteral("LibraryView.local");
    case LibraryView::settings:
        return QStringLiteral("LibraryView.settings");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return {};
}

} // namespace velvane
