#pragma once

// The application's style: the platform's own, except that the overflow
// buttons' icons of menu bars and tool bars are read when first drawn. Qt
// builds those icons in each bar's constructor by decoding bundled PNGs,
// which loads every image-format plugin (and libjpeg with them) before the
// first window is painted; the buttons show only when a bar overflows.

#include <QProxyStyle>

class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppStyle();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
