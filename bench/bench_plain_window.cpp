// The baseline program of the window benchmarks: a plain Qt Widgets
// application that shows one titled window (--window) or idles without one.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Plain Window"));
    window.resize(680, 560);
    if (QCoreApplication::arguments().contains(QStringLiteral("--window")))
        window.show();
    return QApplication::exec();
}
