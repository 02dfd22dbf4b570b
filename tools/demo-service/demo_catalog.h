#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace velvane::demo {

// One picture of the demo catalogue. Its pixels are painted on request (see PicturePainter).
struct DemoPicture
{
    int index = 0;
    QString title;         // Chinese, then the English words: "晨曦山谷 · Dawn Valley"
    QString category;      // one of the service's category keys
    QByteArray format;     // "jpeg", "png", "webp" or "bmp"
    QString source;        // empty: the answer leaves "source" out
    bool sizeKnown = true; // false: the answer leaves "width" and "height" out
};

// 120 pictures, 12 in each of the ten categories, in a fixed order.
class DemoCatalog
{
public:
    DemoCatalog();

    const QList<DemoPicture>& pictures() const { return _pictures; }
    static const QStringList& categories();

    // Indexes of the pictures a query asks for: a keyword matches titles (case-insensitive); otherwise
    // a category key selects its pictures and the empty key all of them, the categories interleaved.
    QList<int> matching(const QString& category, const QString& keyword) const;

    static QByteArray contentType(const QByteArray& format);
    static QString extension(const QByteArray& format);

private:
    QList<DemoPicture> _pictures;
};

} // namespace velvane::demo
