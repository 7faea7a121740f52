#pragma once

#include <QProxyStyle>

// The application's widget style: the platform's own, except that the tool
// bar's overflow arrows are drawn here. The platform style reads them from
// image files through a lookup that loads every image format plugin (and the
// libraries behind them) into the program for good, on the first editor.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
