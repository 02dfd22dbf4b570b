// The online service's answer on arbitrary bytes, as text and as decoded JSON: parsing ends with
// records or with the failures it is allowed to raise (the service's message, a format failure),
// never with anything else. Also the salvage of a damaged preferences file: it never crashes, and
// on a whole file it reads exactly what the JSON parser reads.
#include "data/http_client.h"
#include "data/preference_store.h"
#include "data/qorv_api.h"
#include "tests/fuzz/fuzz_driver.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

using namespace velvane;

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_service_answer: %s\n", what);
    std::abort();
}

void parse(const HttpBody& body)
{
    try {
        const QList<Wallpaper> records = QorvApi::parse(body);
        for (const Wallpaper& record : records)
            if (!Wallpaper::isSafeId(record.id()))
                fail("a record from the service has an id that is not a safe file name");
    } catch (const AppFailure&) {
    } catch (const FormatFailure&) {
    }
}

void target(const QByteArray& bytes)
{
    parse(HttpBody(QString::fromUtf8(bytes)));
    if (const std::optional<QJsonValue> value = parseJsonValue(bytes))
        parse(HttpBody(*value));

    const QHash<QString, QString> salvaged = FilePreferenceStore::salvage(bytes);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        bool strings = true;
        QHash<QString, QString> expected;
        for (auto it = object.begin(); it != object.end(); ++it) {
            strings = strings && it.value().isString();
            expected.insert(it.key(), it.value().toString());
        }
        if (strings && salvaged != expected)
            fail("the salvage of a whole preferences file differs from the file");
    }
}

QList<QByteArray> seeds()
{
    return {
        R"({"code":200,"data":[{"url":"https://pictures.example/a.jpg","title":"湖","source":"QORV","width":1920,"height":1080},{"url":"http://pictures.example/b.png"}]})",
        R"({"code":200,"data":{"url":"https://pictures.example/one.webp","width":"3840","height":2160.0}})",
        R"({"code":200,"data":[]})",
        R"({"code":429,"msg":"too many"})",
        R"({"code":"200","data":[1,"x",null,{"title":"no url"}]})",
        R"({"wallpaper.library.v1":"{\"items\":[],\"cached\":[],\"settings\":{\"fit\":\"fill\"}}","other":"\u00e9\ud83d\ude00"})",
        R"({"a":"b","c":"d\\\"e"})",
    };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return velvane::fuzz::runFuzzer(argc, argv, seeds(), target);
}
