/*
 * Pins how Wallpaper and AppSettings turn JSON into objects and back. Stored records go through
 * fromJson, which is strict about text fields; service entries go through fromApi, which converts
 * odd titles but demands a web address; settings mostly fall back to defaults field by field. Both
 * types have two writers, toJson and writeJson, which are checked against each other. Most JSON is
 * written with single quotes and converted by json and object. The tests share no state, so their
 * order does not matter.
 */
#include "domain/app_failure.h"
#include "domain/wallpaper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace velvane;

// Lets Wallpaper be a column type in wallpaperRoundTrip_data.
Q_DECLARE_METATYPE(velvane::Wallpaper)

namespace {

// Test JSON is written with single quotes (moc cannot read raw string literals).
QString json(const char* text)
{
    // Swaps every single quote, so test JSON cannot hold an apostrophe as data. Running it twice
    // is harmless: many rows are converted when built, and object then finds no single quotes
    // left.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

QJsonObject object(const char* text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json(text).toUtf8(), &error);
    // Aborts the run on malformed test JSON instead of throwing, so a typo in a row cannot pass
    // for the rejection a test expects.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad test JSON: %s", text);
    return doc.object();
}

// QJsonObject keeps its keys sorted, so equal objects give equal text, and a mismatch prints as
// readable JSON.
QString text(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// Text straight from writeJson, in that writer's own key order. Going through toJson and
// QJsonDocument would sort the keys.
QString ordered(const Wallpaper& w)
{
    QString out;
    w.writeJson(out);
    return out;
}

QString ordered(const AppSettings& s)
{
    QString out;
    s.writeJson(out);
    return out;
}

// Gives all ten fields a value. The title holds quotes and a line break to exercise escaping, and
// the two flags differ so that a mix-up between them shows.
Wallpaper fullRecord()
{
    return Wallpaper(Wallpaper::idFor(QStringLiteral("https://img.example/1.jpg")),
                     QStringLiteral("https://img.example/1.jpg"), QStringLiteral("海边 \"日落\"\n"),
                     QStringLiteral("Unsplash"), 1920, 1080, QStringLiteral("/media/a.png"),
                     QStringLiteral("/downloads/a.png"), true, false);
}

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    // The id is the one key a stored record needs. Missing paths come back as no value, which is
    // not the same as an empty path.
    void wallpaperFromJsonDefaults()
    {
        const Wallpaper w = Wallpaper::fromJson(object("{'id':'abc'}"));
        QCOMPARE(w.id(), QStringLiteral("abc"));
        QCOMPARE(w.url(), QString());
        QCOMPARE(w.title(), QString());
        QCOMPARE(w.source(), QStringLiteral("QORV"));
        QCOMPARE(w.width(), 0);
        QCOMPARE(w.height(), 0);
        QVERIFY(!w.localPath());
        QVERIFY(!w.exportPath());
        QVERIFY(!w.favorite());
        QVERIFY(!w.imported());

        // Null is read like a missing key; unknown keys are ignored.
        const Wallpaper n = Wallpaper::fromJson(object("{'id':'x','url':null,'title':null,'source':null,'"
                                                       "localPath':null,'exportPath':null,'extra':[1]}"));
        QCOMPARE(n.url(), QString());
        QCOMPARE(n.source(), QStringLiteral("QORV"));
        QVERIFY(!n.localPath());
    }

    // One badly typed or missing text field per row. The id may be neither missing nor null, while
    // null is accepted for the other text fields.
    void wallpaperFromJsonRejects_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("no id") << json("{'url':'https://a.example/x'}");
        QTest::newRow("null id") << json("{'id':null}");
        QTest::newRow("number id") << json("{'id':12}");
        QTest::newRow("number url") << json("{'id':'a','url':5}");
        QTest::newRow("number title") << json("{'id':'a','title':12}");
        QTest::newRow("bool source") << json("{'id':'a','source':false}");
        QTest::newRow("number localPath") << json("{'id':'a','localPath':1}");
        QTest::newRow("object exportPath") << json("{'id':'a','exportPath':{}}");
    }

    void wallpaperFromJsonRejects()
    {
        // Hides the json helper inside this function; the row's text was already converted when
        // the table was built.
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(FormatFailure, Wallpaper::fromJson(object(json.toUtf8().constData())));
    }

    // Just a real JSON true sets a flag. Near misses such as 1 or a quoted "true" read as false
    // and do not throw, unlike wrong types in the text fields.
    void wallpaperFlags_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QStringLiteral("true") << true;
        QTest::newRow("false") << QStringLiteral("false") << false;
        QTest::newRow("string true") << json("'true'") << false;
        QTest::newRow("one") << QStringLiteral("1") << false;
        QTest::newRow("null") << QStringLiteral("null") << false;
    }

    void wallpaperFlags()
    {
        QFETCH(QString, value);
        QFETCH(bool, expected);
        // The value is pasted in without added quotes, so a row decides the JSON type as well as
        // the content. Both flags get the same one.
        const QByteArray json =
            "{\"id\":\"a\",\"favorite\":" + value.toUtf8() + ",\"imported\":" + value.toUtf8() + '}';
        const Wallpaper w = Wallpaper::fromJson(object(json.constData()));
        QCOMPARE(w.favorite(), expected);
        QCOMPARE(w.imported(), expected);
    }

    // A positive whole number, or its decimal text, is taken over. The other rows give 0 without
    // an exception, and dimensions() shows 0 as a size still to be read.
    void dimension_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("number") << QJsonValue(1920) << 1920;
        QTest::newRow("string") << QJsonValue(QStringLiteral("1920")) << 1920;
        QTest::newRow("one") << QJsonValue(1) << 1;
        QTest::newRow("zero") << QJsonValue(0) << 0;
        QTest::newRow("negative") << QJsonValue(-5) << 0;
        QTest::newRow("negative string") << QJsonValue(QStringLiteral("-5")) << 0;
        // Fractions are refused, not rounded: 1920.5 gives 0 and not 1920. In text form even
        // "1920.0" is refused.
        QTest::newRow("fraction") << QJsonValue(1920.5) << 0;
        QTest::newRow("fraction string") << QJsonValue(QStringLiteral("1920.0")) << 0;
        QTest::newRow("letters after digits") << QJsonValue(QStringLiteral("1920px")) << 0;
        QTest::newRow("empty string") << QJsonValue(QString()) << 0;
        // 3,000,000,000 is above the int maximum of 2,147,483,647, and cutting it to 32 bits would
        // give a negative number. The text in the next row does not fit 64 bits either.
        QTest::newRow("beyond int") << QJsonValue(qint64(3000000000)) << 0;
        QTest::newRow("beyond int string") << QJsonValue(QStringLiteral("99999999999999999999")) << 0;
        QTest::newRow("null") << QJsonValue() << 0;
        // Undefined is what QJsonObject::value returns for a missing key, so the result of a
        // lookup can be passed in as it is.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0;
        QTest::newRow("bool") << QJsonValue(true) << 0;
        QTest::newRow("array") << QJsonValue(QJsonArray{1920}) << 0;
    }

    void dimension()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, expected);
        QCOMPARE(Wallpaper::dimension(value), expected);
    }

    void dimensionsFromStoredText()
    {
        // Parsed text, not built values: the parser's number forms must come out the same way.
        const Wallpaper w = Wallpaper::fromJson(object("{'id':'a','width':'1920','height':1080.5}"));
        QCOMPARE(w.width(), 1920);
        // A bad height becomes 0 on its own; the good width of the same record is kept.
        QCOMPARE(w.height(), 0);
        QCOMPARE(Wallpaper::fromJson(object("{'id':'a','width':-5}")).width(), 0);
        QCOMPARE(Wallpaper::fromJson(object("{'id':'a','width':2560}")).height(), 0);
    }

    void wallpaperRoundTrip_data()
    {
        QTest::addColumn<Wallpaper>("record");
        QTest::newRow("full") << fullRecord();
        // The opposite of the full record: both paths without a value, empty texts, size 0.
        QTest::newRow("bare") << Wallpaper(QStringLiteral("0123456789abcdef01234567"), QString(), QString(),
                                           QStringLiteral("本地"), 0, 0, std::nullopt, std::nullopt, false,
                                           true);
        QString everything;
        // Starts at 1, so NUL is left out, and ends at 0x7F: 127 characters, with character n at
        // index n - 1.
        for (char16_t c = 1; c < 0x80; ++c)
            everything += QChar(c);
        // Adds a surrogate pair, U+FFFF, U+D7FF just below the surrogate range, and a backslash
        // followed by a quote.
        everything += QStringLiteral("😀 \uFFFF \uD7FF 海 \\\"");
        // The text fields start at different offsets, so swapped fields would not compare equal.
        // mid(33) begins with character 34, the double quote.
        QTest::newRow("every ascii character and beyond")
            << Wallpaper(QStringLiteral("x\"y"), everything, everything.mid(3), everything.mid(33), 5, 6,
                         everything.mid(1), everything.mid(2), true, true);
        // localPath is an empty text and exportPath has no value; the round trip must keep the two
        // apart.
        QTest::newRow("control characters")
            << Wallpaper(QStringLiteral("id"), QStringLiteral("https://a.example/\u0001"),
                         QStringLiteral("tab\there \\ back\u001f"), QString(), 1, 2, QString(), std::nullopt,
                         false, false);
    }

    void wallpaperRoundTrip()
    {
        QFETCH(Wallpaper, record);
        const Wallpaper back = Wallpaper::fromJson(record.toJson());
        QCOMPARE(back.toJson(), record.toJson());
        // The paths are also compared as optionals, outside JSON. If toJson wrote an empty path as
        // null, the comparison above would still pass, but this one would not.
        QCOMPARE(back.localPath(), record.localPath());
        QCOMPARE(back.exportPath(), record.exportPath());

        // The ordered writer produces the same object as toJson, as valid JSON.
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(ordered(record).toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Comparing parsed objects ignores key order, so this checks content. The order itself is
        // pinned in wallpaperJsonText.
        QCOMPARE(doc.object(), record.toJson());
    }

    void wallpaperJsonText()
    {
        const Wallpaper w(QStringLiteral("id1"), QStringLiteral("https://a.example/p.jpg"),
                          QStringLiteral("t"), QStringLiteral("QORV"), 1920, 1080,
                          QStringLiteral("/m/id1.png"), std::nullopt, true, false);
        // Exact text: the key order, no spaces, and null for a path without a value instead of an
        // omitted key.
        QCOMPARE(ordered(w), json("{'id':'id1','url':'https://a.example/p.jpg','title':'t',"
                                  "'source':'QORV','width':1920,'height':1080,'localPath':'/m/id1.png',"
                                  "'exportPath':null,'favorite':true,'imported':false}"));
    }

    void fromApiRejects_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("ftp") << json("{'url':'ftp://img.example/a.jpg'}");
        QTest::newRow("empty host") << json("{'url':'https:///a.jpg'}");
        QTest::newRow("scheme only") << json("{'url':'https://'}");
        QTest::newRow("port without host") << json("{'url':'http://:80/a.jpg'}");
        QTest::newRow("no url") << json("{'title':'a'}");
        QTest::newRow("null url") << json("{'url':null}");
        QTest::newRow("relative") << json("{'url':'/images/a.jpg'}");
        QTest::newRow("number") << json("{'url':12}");
        QTest::newRow("javascript") << json("{'url':'javascript:alert'}");
        QTest::newRow("file") << json("{'url':'file:///etc/passwd'}");
    }

    void fromApiRejects()
    {
        QFETCH(QString, item);
        try {
            Wallpaper::fromApi(object(item.toUtf8().constData()));
            // QFAIL records the failure and returns. The handler below takes just FormatFailure,
            // so an exception of another type fails the test as well.
            QFAIL("fromApi accepted an unusable address");
        } catch (const FormatFailure& f) {
            // One text for all rows, whatever makes the address unusable.
            QCOMPARE(f.text(), QStringLiteral("Invalid image URL"));
        }
    }

    // The service's favorite and localPath are ignored, so an answer can neither mark a record nor
    // point it at a local file. A numeric title becomes "12" here, whereas fromJson refuses one.
    void fromApiBuildsOnlineRecord()
    {
        const Wallpaper w = Wallpaper::fromApi(
            object("{'url':'HTTPS://Img.Example/"
                   "A.jpg','title':12,'width':'1920','height':1080,'favorite':true,'localPath':'/x'}"));
        QCOMPARE(w.url(), QStringLiteral("HTTPS://Img.Example/A.jpg"));
        // Neither address nor id is normalised: the capitals stay, so the same address in another
        // spelling would be hashed as different text.
        QCOMPARE(w.id(), Wallpaper::idFor(QStringLiteral("HTTPS://Img.Example/A.jpg")));
        QCOMPARE(w.title(), QStringLiteral("12"));
        QCOMPARE(w.source(), QStringLiteral("QORV"));
        QCOMPARE(w.sourceLabel(), QStringLiteral("在线壁纸"));
        QCOMPARE(w.width(), 1920);
        QCOMPARE(w.height(), 1080);
        QVERIFY(!w.localPath());
        QVERIFY(!w.exportPath());
        QVERIFY(!w.favorite());
        QVERIFY(!w.imported());

        const Wallpaper other =
            Wallpaper::fromApi(object("{'url':'http://a.example/b.png','source':7,'title':null,'width':-3}"));
        QCOMPARE(other.source(), QStringLiteral("7"));
        QCOMPARE(other.title(), QString());
        QCOMPARE(other.width(), 0);
    }

    // Pins exact ids of 24 hex digits. fromApi derives a record's id from its address, so a change
    // in how ids are made would give known addresses new ids.
    void idFor_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << QStringLiteral("abc") << QStringLiteral("ba7816bf8f01cfea414140de");
        // Non-ASCII input fixes the text encoding as well; ASCII alone would not tell UTF-8 from
        // Latin-1.
        QTest::newRow("utf-8 path") << QStringLiteral("C:/图片/海.png")
                                    << QStringLiteral("2a7be96403bbf4de4d106648");
    }

    void idFor()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(Wallpaper::idFor(input), expected);
    }

    void derivedTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sourceLabel");
        QTest::addColumn<QString>("dimensions");
        // The title is returned with its outer spaces; trimming matters just for deciding whether
        // it is blank.
        QTest::newRow("online") << QStringLiteral("  海  ") << QStringLiteral("QORV") << 1920 << 1080
                                << QStringLiteral("  海  ") << QStringLiteral("在线壁纸")
                                << QStringLiteral("1920 × 1080");
        // Spaces alone count as no title. " Qorv " is recognised despite its case and outer
        // spaces, and a height of 0 is enough to make the size unknown although the width is set.
        QTest::newRow("blank title") << QStringLiteral("   ") << QStringLiteral(" Qorv ") << 1920 << 0
                                     << QStringLiteral("未命名壁纸") << QStringLiteral("在线壁纸")
                                     << QStringLiteral("尺寸待读取");
        QTest::newRow("imported") << QString() << QStringLiteral("本地") << 0 << 1080
                                  << QStringLiteral("未命名壁纸") << QStringLiteral("本地")
                                  << QStringLiteral("尺寸待读取");
        // A source that is not recognised comes back as stored, spaces included.
        QTest::newRow("other source")
            << QStringLiteral("a") << QStringLiteral(" Unsplash ") << 1 << 1 << QStringLiteral("a")
            << QStringLiteral(" Unsplash ") << QStringLiteral("1 × 1");
    }

    void derivedTexts()
    {
        QFETCH(QString, title);
        QFETCH(QString, source);
        QFETCH(int, width);
        QFETCH(int, height);
        const Wallpaper w(QStringLiteral("id"), QString(), title, source, width, height, std::nullopt,
                          std::nullopt, false, false);
        // QTEST compares with the column of the given name, which is why the three expected texts
        // are not fetched above.
        QTEST(w.name(), "name");
        QTEST(w.sourceLabel(), "sourceLabel");
        QTEST(w.dimensions(), "dimensions");
    }

    void wallpaperCopyWith()
    {
        const Wallpaper w = fullRecord();
        // An explicit false has to differ from a field left unset: favorite changes, while the
        // unset paths and sizes are carried over.
        const Wallpaper f = w.copyWith({.favorite = false});
        QVERIFY(!f.favorite());
        QCOMPARE(f.localPath(), w.localPath());
        QCOMPARE(f.exportPath(), w.exportPath());
        QCOMPARE(f.width(), 1920);
        QCOMPARE(f.height(), 1080);
        QCOMPARE(f.id(), w.id());
        QVERIFY(w.favorite()); // the original is untouched

        const Wallpaper bare = Wallpaper::fromJson(object("{'id':'a'}"));
        const Wallpaper prepared =
            bare.copyWith({.width = 800, .height = 600, .localPath = QStringLiteral("/m/a.png")});
        QCOMPARE(prepared.localPath(), std::optional<QString>(QStringLiteral("/m/a.png")));
        QCOMPARE(prepared.dimensions(), QStringLiteral("800 × 600"));
        // An empty set of changes keeps the path that was set; it does not clear it.
        QCOMPARE(prepared.copyWith({}).localPath(), prepared.localPath());
        QVERIFY(!bare.localPath());
    }

    void settingsDefaults()
    {
        const AppSettings s = AppSettings::fromJson(QJsonObject());
        // Reading an empty object and default construction have to agree, so a changed default
        // must take effect in both.
        QCOMPARE(s.toJson(), AppSettings().toJson());
        QCOMPARE(s.resolution(), QStringLiteral("1920x1080"));
        QCOMPARE(s.fit(), QStringLiteral("fill"));
        QCOMPARE(s.dark(), false);
        QCOMPARE(s.closeToTray(), true);
        QCOMPARE(s.rotationMinutes(), 60);
        QCOMPARE(s.rotationEnabled(), false);
        QCOMPARE(s.rotationRandom(), true);
        QCOMPARE(s.downloadDirectory(), QString());
        QCOMPARE(s.downloadDirectoryBookmark(), QString());
        QCOMPARE(ordered(s), json("{'resolution':'1920x1080','fit':'fill','dark':false,"
                                  "'closeToTray':true,'rotationMinutes':60,'rotationEnabled':false,"
                                  "'rotationRandom':true,'downloadDirectory':'',"
                                  "'downloadDirectoryBookmark':'','rotationPerScreen':false}"));
    }

    // Each row changes one stored key; `expected` lists the fields that differ from the defaults.
    void settingsFromJson_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Leaving out expected means the stored value is ignored and the default stays. The text
        // keeps its single quotes here; object converts it in the test.
        const auto row = [](const char* name, const char* stored, const char* expected = "{}") {
            QTest::newRow(name) << QString::fromUtf8(stored) << QString::fromUtf8(expected);
        };
        row("dark true", "{'dark':true}", "{'dark':true}");
        row("dark string", "{'dark':'true'}");
        row("dark one", "{'dark':1}");
        row("rotationEnabled true", "{'rotationEnabled':true}", "{'rotationEnabled':true}");
        row("rotationEnabled string", "{'rotationEnabled':'yes'}");
        // The default is true, so the bad values in the next rows must not switch it off: the text
        // "false", 0 and null all leave it true.
        row("closeToTray false", "{'closeToTray':false}", "{'closeToTray':false}");
        row("closeToTray string", "{'closeToTray':'false'}");
        row("closeToTray zero", "{'closeToTray':0}");
        row("closeToTray null", "{'closeToTray':null}");
        row("rotationRandom false", "{'rotationRandom':false}", "{'rotationRandom':false}");
        row("rotationRandom string", "{'rotationRandom':'no'}");
        row("rotationPerScreen true", "{'rotationPerScreen':true}", "{'rotationPerScreen':true}");
        row("rotationPerScreen string", "{'rotationPerScreen':'true'}");
        // Matched exactly against known values. 3840X2160 and 800x600 both fall back to 1920x1080.
        row("resolution kept", "{'resolution':'3840x2160'}", "{'resolution':'3840x2160'}");
        row("resolution capital X", "{'resolution':'3840X2160'}");
        row("resolution unknown", "{'resolution':'800x600'}");
        row("resolution number", "{'resolution':1080}");
        row("fit kept", "{'fit':'center'}", "{'fit':'center'}");
        row("fit capital", "{'fit':'Fill'}");
        row("fit unknown", "{'fit':'tile'}");
        row("minutes kept", "{'rotationMinutes':1440}", "{'rotationMinutes':1440}");
        row("minutes 15", "{'rotationMinutes':15}", "{'rotationMinutes':15}");
        // 45 falls back to the default 60 and is not moved to a nearby accepted value. Likewise
        // 30.5 below is not cut to 30.
        row("minutes other", "{'rotationMinutes':45}");
        row("minutes string", "{'rotationMinutes':'30'}");
        row("minutes fraction", "{'rotationMinutes':30.5}");
        row("directory kept", "{'downloadDirectory':'D:/图片'}", "{'downloadDirectory':'D:/图片'}");
        // Null is read as the empty default, while other non-text values throw; see
        // settingsRejectNonStringDirectories.
        row("directory null", "{'downloadDirectory':null}");
        row("bookmark kept", "{'downloadDirectoryBookmark':'opaque'}",
            "{'downloadDirectoryBookmark':'opaque'}");
        // An unknown key is dropped on reading, so it does not turn up in toJson.
        row("unknown key", "{'language':'en'}");
    }

    void settingsFromJson()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // Starts from the complete defaults and overlays the row's changes, so a row also fails
        // when its key disturbs another field.
        QJsonObject want = AppSettings().toJson();
        const QJsonObject changes = object(expected.toUtf8().constData());
        for (auto it = changes.begin(); it != changes.end(); ++it)
            want.insert(it.key(), it.value());
        QCOMPARE(text(AppSettings::fromJson(object(stored.toUtf8().constData())).toJson()), text(want));
    }

    // The two directory fields are the exception to falling back: a number, array or bool throws
    // instead of giving the default.
    void settingsRejectNonStringDirectories_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("directory number") << json("{'downloadDirectory':3}");
        QTest::newRow("directory array") << json("{'downloadDirectory':['a']}");
        QTest::newRow("bookmark bool") << json("{'downloadDirectoryBookmark':true}");
    }

    void settingsRejectNonStringDirectories()
    {
        QFETCH(QString, stored);
        QVERIFY_THROWS_EXCEPTION(FormatFailure, AppSettings::fromJson(object(stored.toUtf8().constData())));
    }

    void settingsCopyWithAndRoundTrip()
    {
        const AppSettings s = AppSettings().copyWith({.resolution = QStringLiteral("2560x1440"),
                                                      .dark = true,
                                                      .closeToTray = false,
                                                      .rotationMinutes = 360,
                                                      .rotationRandom = false,
                                                      .downloadDirectory = QStringLiteral("/home/u/壁纸")});
        QCOMPARE(s.fit(), QStringLiteral("fill"));
        QCOMPARE(s.rotationEnabled(), false);
        QCOMPARE(s.rotationMinutes(), 360);
        // An empty QString is a value to set, not a sign for unchanged, so the directory can be
        // cleared. dark shows that the other settings survive.
        const AppSettings cleared = s.copyWith({.downloadDirectory = QString()});
        QCOMPARE(cleared.downloadDirectory(), QString());
        QCOMPARE(cleared.dark(), true);

        const AppSettings back = AppSettings::fromJson(s.toJson());
        QCOMPARE(back.toJson(), s.toJson());
        // The ordered writer must describe the same object as toJson; non-ASCII text in the
        // directory goes through it too.
        QCOMPARE(QJsonDocument::fromJson(ordered(s).toUtf8()).object(), s.toJson());
    }

    void constants()
    {
        // Compared as a list, so order counts. The default resolution of AppSettings, 1920x1080,
        // has to stay among these.
        QCOMPARE(requestResolutions(),
                 QStringList({QStringLiteral("1280x720"), QStringLiteral("1366x768"),
                              QStringLiteral("1600x900"), QStringLiteral("1920x1080"),
                              QStringLiteral("2560x1440"), QStringLiteral("3840x2160")}));
        // The texts carry the type name as a prefix, and a changed spelling in toString fails
        // here.
        QCOMPARE(toString(LibraryView::discover), QStringLiteral("LibraryView.discover"));
        QCOMPARE(toString(LibraryView::categories), QStringLiteral("LibraryView.categories"));
        QCOMPARE(toString(LibraryView::favorites), QStringLiteral("LibraryView.favorites"));
        QCOMPARE(toString(LibraryView::downloads), QStringLiteral("LibraryView.downloads"));
        QCOMPARE(toString(LibraryView::local), QStringLiteral("LibraryView.local"));
        QCOMPARE(toString(LibraryView::settings), QStringLiteral("LibraryView.settings"));
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
