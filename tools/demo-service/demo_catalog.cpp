/*
 * Builds a fixed catalogue of pictures from word tables and answers which of them a query selects.
 * The constructor joins an adjective and a subject for each title and varies format, source and
 * known size by simple remainders, so an index has the same properties in every run. matching()
 * returns indexes into that list and relies on its layout: the categories one after another,
 * perCategory pictures in each.
 */
#include "demo_catalog.h"

#include <QStringList>

#include <array>

namespace velvane::demo {

namespace {

struct Word
{
    const char16_t* zh;
    const char16_t* en;
};

constexpr std::array<Word, 12> adjectives{{{u"晨曦", u"Dawn"},
                                           {u"暮色", u"Dusk"},
                                           {u"静谧", u"Quiet"},
                                           {u"璀璨", u"Radiant"},
                                           {u"极光", u"Aurora"},
                                           {u"薄雾", u"Misty"},
                                           {u"流光", u"Flowing"},
                                           {u"深蓝", u"Deep Blue"},
                                           {u"金色", u"Golden"},
                                           {u"霓虹", u"Neon"},
                                           {u"星夜", u"Starry"},
                                           {u"晴空", u"Clear Sky"}}};

// Six subjects for each category, in the order of DemoCatalog::categories().
constexpr std::array<std::array<Word, 6>, 10> subjects{{
    {{{u"山谷", u"Valley"},
      {u"湖泊", u"Lake"},
      {u"森林", u"Forest"},
      {u"海岸", u"Coast"},
      {u"草原", u"Meadow"},
      {u"雪山", u"Peaks"}}},
    {{{u"少年", u"Hero"},
      {u"樱花", u"Sakura"},
      {u"街角", u"Corner"},
      {u"天空城", u"Sky City"},
      {u"夏日", u"Summer"},
      {u"魔法", u"Magic"}}},
    {{{u"关卡", u"Level"},
      {u"像素", u"Pixels"},
      {u"战场", u"Arena"},
      {u"地牢", u"Dungeon"},
      {u"赛道", u"Track"},
      {u"王国", u"Kingdom"}}},
    {{{u"狐狸", u"Fox"},
      {u"鲸鱼", u"Whale"},
      {u"猫咪", u"Cat"},
      {u"飞鸟", u"Birds"},
      {u"小鹿", u"Deer"},
      {u"熊猫", u"Panda"}}},
    {{{u"街道", u"Street"},
      {u"天际线", u"Skyline"},
      {u"大桥", u"Bridge"},
      {u"夜市", u"Night Market"},
      {u"高楼", u"Towers"},
      {u"港口", u"Harbor"}}},
    {{{u"几何", u"Geometry"},
      {u"波纹", u"Ripples"},
      {u"渐变", u"Gradient"},
      {u"棱镜", u"Prism"},
      {u"曲线", u"Curves"},
      {u"光斑", u"Bokeh"}}},
    {{{u"星云", u"Nebula"},
      {u"行星", u"Planet"},
      {u"银河", u"Galaxy"},
      {u"月面", u"Moon"},
      {u"彗星", u"Comet"},
      {u"星环", u"Rings"}}},
    {{{u"跑车", u"Roadster"},
      {u"公路", u"Highway"},
      {u"引擎", u"Engine"},
      {u"赛车", u"Racer"},
      {u"越野", u"Off-road"},
      {u"车灯", u"Headlights"}}},
    {{{u"肖像", u"Portrait"},
      {u"剪影", u"Silhouette"},
      {u"花园", u"Garden"},
      {u"舞者", u"Dancer"},
      {u"窗边", u"Window"},
      {u"雨伞", u"Umbrella"}}},
    {{{u"球场", u"Court"},
      {u"跑道", u"Runway"},
      {u"冲浪", u"Surf"},
      {u"滑雪", u"Ski"},
      {u"攀岩", u"Climb"},
      {u"骑行", u"Ride"}}},
}};

// Twice the number of subjects, so each subject occurs two times in its category. matching() also
// uses it as the distance between the first pictures of neighbouring categories.
constexpr int perCategory = 12;

QString text(const char16_t* chars)
{
    return QString::fromUtf16(chars);
}

} // namespace

const QStringList& DemoCatalog::categories()
{
    static const QStringList keys{QStringLiteral("nature"), QStringLiteral("anime"),
                                  QStringLiteral("game"),   QStringLiteral("animal"),
                                  QStringLiteral("city"),   QStringLiteral("abstract"),
                                  QStringLiteral("space"),  QStringLiteral("car"),
                                  QStringLiteral("girl"),   QStringLiteral("sport")};
    return keys;
}

DemoCatalog::DemoCatalog()
{
    static const std::array<QByteArray, 4> formats{"jpeg", "png", "webp", "bmp"};
    for (int c = 0; c < int(subjects.size()); ++c) {
        for (int i = 0; i < perCategory; ++i) {
            // The shift by 5 starts each category at another adjective: c = 1, i = 0 takes
            // adjectives[5] and gives "Misty Hero". Within a category i runs through all 12
            // adjectives, so the two pictures of one subject differ, as "Dawn Valley" (i = 0) and
            // "Flowing Valley" (i = 6).
            const Word& adjective = adjectives[(i + 5 * c) % adjectives.size()];
            const Word& subject = subjects[c][i % subjects[c].size()];
            DemoPicture picture;
            // Read before the append, so it equals the picture's position, c * perCategory + i: 17
            // for c = 1, i = 5.
            picture.index = int(_pictures.size());
            picture.title = text(adjective.zh) + text(subject.zh) + QStringLiteral(" · ") +
                            text(adjective.en) + QLatin1Char(' ') + text(subject.en);
            picture.category = categories()[c];
            // Shifted by c as well, so the first picture is jpeg in nature, png in anime and webp
            // in game.
            picture.format = formats[(i + c) % formats.size()];
            // In each category, i = 0, 3, 6 and 9 have no source.
            picture.source = i % 3 == 0 ? QString() : QStringLiteral("Velvane 演示图库");
            // False for i = 4 and 9, two of the twelve.
            picture.sizeKnown = i % 5 != 4;
            _pictures.append(picture);
        }
    }
}

QList<int> DemoCatalog::matching(const QString& category, const QString& keyword) const
{
    QList<int> result;
    const QString needle = keyword.trimmed();
    // A keyword wins over the category, which is then ignored; one made only of blanks counts as
    // none.
    if (!needle.isEmpty()) {
        for (const DemoPicture& picture : _pictures) {
            if (picture.title.contains(needle, Qt::CaseInsensitive))
                result.append(picture.index);
        }
        return result;
    }
    if (!category.isEmpty()) {
        for (const DemoPicture& picture : _pictures) {
            if (picture.category == category)
                result.append(picture.index);
        }
        return result;
    }
    // All categories: one of each in turn, so every page is varied.
    const int categoryCount = int(categories().size());
    // The outer loop runs over the place within a category, so the result begins 0, 12, 24 and so
    // on to 108, then 1, 13.
    for (int i = 0; i < perCategory; ++i) {
        for (int c = 0; c < categoryCount; ++c)
            result.append(c * perCategory + i);
    }
    return result;
}

QByteArray DemoCatalog::contentType(const QByteArray& format)
{
    if (format == "jpeg")
        return "image/jpeg";
    if (format == "png")
        return "image/png";
    if (format == "webp")
        return "image/webp";
    return "image/bmp";
}

QString DemoCatalog::extension(const QByteArray& format)
{
    // Only jpeg differs from its file extension; the other formats are used as they are.
    return format == "jpeg" ? QStringLiteral("jpg") : QString::fromLatin1(format);
}

} // namespace velvane::demo
