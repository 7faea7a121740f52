// A second X client for the copy tests: reads the clipboard, writes its
// "image/png" bytes to the file named by the first argument and prints the
// image it offers as "image=<width>x<height>".
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime)
        return 3;
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly))
        return 4;
    out.write(mime->data(QStringLiteral("image/png")));
    out.close();
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    std::printf("image=%dx%d\n", image.width(), image.height());
    return 0;
}
