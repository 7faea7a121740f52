// The application style keeps a tool bar from loading every image format
// plugin, and still gives its overflow button an arrow.
#include "app/AppStyle.h"
#include "support/ImagePlugins.h"

#include <QApplication>
#include <QTest>
#include <QToolBar>

namespace {

bool hasInk(const QIcon& icon, int side)
{
    const QImage image = icon.pixmap(side, side).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

class TestAppStyle : public QObject {
    Q_OBJECT
private slots:
    void toolBarLoadsNoImagePlugin()
    {
        QApplication::setStyle(new AppStyle);
        QVERIFY(!imagePluginsLoaded());
        QToolBar bar;
        bar.addAction(QStringLiteral("one"));
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QVERIFY(!imagePluginsLoaded());
    }

    void overflowArrows_data()
    {
        QTest::addColumn<int>("pixmap");
        QTest::newRow("horizontal") << int(QStyle::SP_ToolBarHorizontalExtensionButton);
        QTest::newRow("vertical") << int(QStyle::SP_ToolBarVerticalExtensionButton);
    }
    void overflowArrows()
    {
        QFETCH(int, pixmap);
        AppStyle style;
        const QIcon icon = style.standardIcon(QStyle::StandardPixmap(pixmap));
        QVERIFY(hasInk(icon, 16));
        QVERIFY(hasInk(icon, 32));
    }
};

QTEST_MAIN(TestAppStyle)
#include "test_app_style.moc"
