// The budget that loads share: what is granted when, and that nothing waits for ever.

#include "domain/byte_budget.h"

#include <QTest>

#include <vector>

using namespace velvane;

class TestByteBudget : public QObject
{
    Q_OBJECT
private slots:
    void grantsInOrder_data();
    void grantsInOrder();
};

// `script` is a list of steps: "r<bytes>" asks, "R<bytes>" asks and gives the bytes back as soon as they
// are granted, "t<bytes>" takes at once, "x<n>" releases (or withdraws) the n-th ask or take. `order`
// lists the asks and takes in the order they were granted.
void TestByteBudget::grantsInOrder_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("order");
    QTest::addColumn<qint64>("held");
    QTest::addColumn<qint64>("peak");
    QTest::newRow("asks that fit are granted at once") << "r4 r4 r4 x0"
                                                       << "0 1 2" << 8ll << 8ll;
    QTest::newRow("larger than the budget runs alone") << "r3 r25 r1 x0 x1"
                                                       << "0 1 2" << 1ll << 25ll;
    QTest::newRow("a small ask does not pass a large one") << "r6 r8 r2 x0"
                                                           << "0 1 2" << 10ll << 10ll;
    QTest::newRow("a withdrawn ask is never granted") << "r10 r5 r5 x1 x0"
                                                      << "0 2" << 5ll << 10ll;
    QTest::newRow("a take counts at once and holds back asks") << "r8 t8 r1 x1"
                                                               << "0 1 2" << 9ll << 16ll;
    QTest::newRow("released inside its grant lets the next in") << "r10 R6 r4 x0"
                                                                << "0 1 2" << 4ll << 10ll;
    QTest::newRow("releasing twice or unknown does nothing") << "r6 x0 x0 x7 r10"
                                                             << "0 1" << 10ll << 10ll;
}

void TestByteBudget::grantsInOrder()
{
    QFETCH(QString, script);
    QFETCH(QString, order);
    QFETCH(qint64, held);
    QFETCH(qint64, peak);
    ByteBudget budget(10);
    std::vector<ByteBudget::Id> ids;
    QStringList granted;
    for (const QString& step : script.split(u' ')) {
        const qint64 n = step.mid(1).toLongLong();
        const int index = int(ids.size());
        const QString name = QString::number(index);
        if (step.startsWith(u'x')) {
            budget.release(n < qint64(ids.size()) ? ids[size_t(n)] : 9999);
        } else if (step.startsWith(u't')) {
            ids.push_back(budget.take(n));
            granted.append(name);
        } else {
            const bool giveBack = step.startsWith(u'R');
            ids.push_back(0);
            ids.back() = budget.request(n, [&, index, name, giveBack] {
                granted.append(name);
                if (giveBack)
                    budget.release(ids[size_t(index)]);
            });
            if (budget.isGranted(ids.back()))
                granted.append(name);
        }
    }
    QCOMPARE(granted.join(u' '), order);
    QCOMPARE(budget.held(), held);
    QCOMPARE(budget.peak(), peak);
}

QTEST_GUILESS_MAIN(TestByteBudget)
#include "test_byte_budget.moc"
