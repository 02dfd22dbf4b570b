/*
 * Checks when the host window shows itself and who owns the widget it displays. The engine hands a
 * root widget to the window, which takes it as a child and becomes visible once that root has
 * painted. On closing or replacement the root must be let go undeleted, because it belongs to the
 * module.
 */
#include "engine/engine.h"
#include "host/host_window.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace velvane;

namespace {

// A root that counts the frames painted of it.
class Root : public QWidget
{
public:
    int frames = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++frames; }
};

} // namespace

class TestHostWindow : public QObject
{
    Q_OBJECT
private slots:
    void appearsAfterTheFirstFrameOfTheRoot()
    {
        Engine engine;
        // The window deletes itself on close, so it lives on the heap and the QPointer turns null
        // when that happens.
        QPointer<HostWindow> window = new HostWindow(engine);
        QVERIFY(window->createNativeWindow());
        QVERIFY(!window->isVisible());
        QCOMPARE(window->pos(), QPoint(10, 10));
        QCOMPARE(window->size(), QSize(1280, 720));
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));

        QSignalSpy painted(window.data(), &HostWindow::firstFramePainted);
        Root root;
        engine.setRootWidget(&root);
        QVERIFY(!window->isVisible());
        QTRY_COMPARE(painted.size(), 1);
        QVERIFY(root.frames >= 1);
        QVERIFY(window->isVisible());
        QCOMPARE(root.parentWidget(), window.data());

        // Closing destroys the window; the module's root outlives it, hidden and on its own.
        QVERIFY(window->close());
        // Deletion after close is deferred to the event loop, so it has to be waited for.
        QTRY_VERIFY(!window);
        QVERIFY(!root.parentWidget());
        QVERIFY(!root.isVisible());
    }

    void replacedRootsStayWithTheModule()
    {
        Engine engine;
        auto* first = new Root;
        engine.setRootWidget(first);
        HostWindow window(engine);
        QCOMPARE(first->parentWidget(), &window);

        Root second;
        QPointer<Root> guard(first);
        engine.setRootWidget(&second);
        // A null guard would mean that the window had deleted the root it gave up.
        QVERIFY(guard);
        QVERIFY(!first->parentWidget());
        QCOMPARE(second.parentWidget(), &window);
        // Released by the window, the first root is the test's to delete.
        delete first;
        engine.setRootWidget(nullptr);
        QVERIFY(!second.parentWidget());
    }
};

QTEST_MAIN(TestHostWindow)
#include "test_host_window.moc"
